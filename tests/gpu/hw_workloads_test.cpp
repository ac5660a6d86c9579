// The differential workloads themselves, through the software rasteriser: each one draws, runs the
// same twice, and the read-out returns what VRAM holds.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "hw_workloads.h"

namespace {

// The second run starts from whatever the first left behind, so state that survives the reset and
// affects drawing shows up as a difference. The count of nonzero pixels keeps two blank images
// from passing as equal.
TEST(HwWorkloads, EachDrawsAndRepeatsExactly) {
    for (const HwWorkload& w : hw_workloads()) {
        SCOPED_TRACE(w.name);
        const HwRun a = hw_run_software(w);
        const HwRun b = hw_run_software(w);
        const HwDiff d = hw_diff_vram(a.vram.data(), b.vram.data(), 0);
        EXPECT_EQ(d.over, 0);
        EXPECT_EQ(d.max_delta, 0);
        int drawn = 0;
        for (uint16_t p : a.vram) drawn += p != 0;
        EXPECT_GT(drawn, 200);
    }
}

TEST(HwWorkloads, ReadoutMatchesVram) {
    for (const HwWorkload& w : hw_workloads()) {
        if (w.readout_w <= 0) continue;
        SCOPED_TRACE(w.name);
        const HwRun r = hw_run_software(w);
        // Checked with ASSERT because the loop below indexes the read-out; a short one would be
        // read past its end.
        ASSERT_EQ(r.readout.size(), static_cast<size_t>((w.readout_w * w.readout_h + 1) / 2));
        for (int i = 0; i < w.readout_w * w.readout_h; i++) {
            const int x = (w.readout_x + i % w.readout_w) & 1023, y = (w.readout_y + i / w.readout_w) & 511;
            // Even pixels sit in the low half. Pixel 49 of the 48-wide read-out is (197, 199), in
            // the high half of word 24.
            const uint16_t got = static_cast<uint16_t>(r.readout[i / 2] >> (i & 1 ? 16 : 0));
            ASSERT_EQ(got, r.vram[y * 1024 + x]) << "pixel " << i;
        }
    }
}

TEST(HwWorkloads, WrapCasesLandAcrossTheEdges) {
    // The lambda's explicit return type keeps it handing out a reference into the static list, not
    // a copy. An unknown name throws, which fails the test.
    const auto find = [](const char* name) -> const HwWorkload& {
        for (const HwWorkload& w : hw_workloads())
            if (std::string(w.name) == name) return w;
        throw std::runtime_error(name);
    };
    const HwRun fill = hw_run_software(find("fill_wrap"));
    EXPECT_EQ(fill.vram[100 * 1024 + 15], fill.vram[100 * 1024 + 1008]);  // wrapped to column 0..15
    EXPECT_NE(fill.vram[100 * 1024 + 15], 0);
    EXPECT_EQ(fill.vram[100 * 1024 + 16], 0);
    EXPECT_NE(fill.vram[10 * 1024 + 520], 0);  // rows 500.. continue at 0
    const HwRun copy = hw_run_software(find("copy_edge"));
    // The copy starts at column 1000, so column 1023 is its 24th and comes from source column 100
    // + 23 = 123.
    EXPECT_EQ(copy.vram[200 * 1024 + 1023], copy.vram[400 * 1024 + 123]);
    EXPECT_EQ(copy.vram[200 * 1024 + 0], copy.vram[400 * 1024 + 124]);  // wrapped past column 1023
}

}  // namespace
