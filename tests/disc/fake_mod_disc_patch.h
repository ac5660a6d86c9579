#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Every call of the reader's sector hook, in order (the fake registers itself as the hook).
struct FakeDiscPatchCall {
    uint32_t lba;
    int raw;
    size_t length;
};
std::vector<FakeDiscPatchCall>& fake_disc_patch_calls();
// When set, the fake writes this byte at offset 0 of each buffer, as a disc patch would.
void fake_disc_patch_set_marker(int marker);
