#include "fake_mod_disc_patch.h"

#include "disc/iso_reader_c.h"

static std::vector<FakeDiscPatchCall> s_calls;
static int s_marker = -1;

std::vector<FakeDiscPatchCall>& fake_disc_patch_calls() { return s_calls; }
void fake_disc_patch_set_marker(int marker) { s_marker = marker; }

static void fake_patch(uint32_t lba, int raw, uint8_t* data, size_t length) {
    s_calls.push_back({lba, raw, length});
    if (s_marker >= 0 && data && length) data[0] = uint8_t(s_marker);
}

// Registered as the reader's sector hook before the tests run, as the mod runtime does.
static const bool s_registered = (iso_set_sector_hook(fake_patch), true);
