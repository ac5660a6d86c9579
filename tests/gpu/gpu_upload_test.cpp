// CPU-to-VRAM upload staging: a restored snapshot whose upload size is beyond what GP0(A0h) can
// describe still commits inside VRAM and the staging buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/gpu_snapshot.h"
#include "gpu_test_util.h"

namespace {

TEST(GpuUpload, RestoredOversizedUploadCommitsWithinVram) {
    gpu_test_fresh();
    // An upload of 0x3A7 x 0x1B3 at (0x123, 0x145), left open after its first word.
    gp0({0xA0000000, 0x0145FD23, 0x01B3FFA7, 0x11112222});  // spare bits set: unlike the fields
    std::vector<uint8_t> snap(gpu_snapshot_bytes());
    gpu_snapshot_write(snap.data());

    // Find the four upload fields (x, y, w, h as consecutive little-endian halves) and widen w, h.
    const uint8_t fields[8] = {0x23, 0x01, 0x45, 0x01, 0xA7, 0x03, 0xB3, 0x01};
    size_t at = 0;
    int found = 0;
    for (size_t i = 0; i + sizeof fields <= snap.size(); i++)
        if (std::memcmp(snap.data() + i, fields, sizeof fields) == 0) at = i, found++;
    ASSERT_EQ(found, 1);
    std::memset(snap.data() + at + 4, 0xFF, 4);
    ASSERT_EQ(gpu_snapshot_read(snap.data(), static_cast<uint32_t>(snap.size())), 1);

    // The remaining word count came back unchanged, so the upload commits after it.
    const int remaining = (0x3A7 * 0x1B3 + 1) / 2 - 1;
    for (int i = 0; i < remaining; i++) gpu_write_gp0(0x7FFF7FFF);
    EXPECT_EQ(gpu_read_gpustat() & (1u << 26), 1u << 26);
    gpu_write_gp0(0x200000FF);  // the next word is decoded as a command again: a red triangle
    gp0({0x00000000, 0x00000004, 0x00040000});
    EXPECT_EQ(px(0, 0), 0x001F);  // draw area 0..0 after reset
}

}  // namespace
