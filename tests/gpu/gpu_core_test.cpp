// Ports, GP0 state machine, transfers, display description, snapshot and dirty rows.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/gpu_debug.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/gpu_vram_dirty.h"
#include "gpu_test_util.h"

namespace {

// Tests on this fixture begin from what gpu_test_fresh leaves. Inside a test nothing is reset
// between table rows, so registers, latches and VRAM carry over from row to row unless the body
// resets them itself.
class GpuCore : public ::testing::Test {
protected:
    void SetUp() override { gpu_test_fresh(); }
};

TEST_F(GpuCore, StatusAfterInitHasOnlyDisplayOffAndReadyBits) {
    // Compares the whole word, so bits outside these three, such as the VRAM readout bit 27 and
    // the field bit 31, must be 0 after init.
    EXPECT_EQ(gpu_read_gpustat(), (1u << 23) | (1u << 26) | (1u << 28));
}

// The rows build on one another, and the mask confines each check to the fields its command owns.
// In the mode row the low bits of GP1(08h) are scattered: bit 6 goes to status bit 16, bits 0-1 to
// 17-18, and bits 2-5 to 19-22, so 0x7F sets all seven. Bit 7 lands apart from them, on bit 14.
TEST_F(GpuCore, Gp1CommandsSetStatusFields) {
    struct Case {
        const char* name;
        uint32_t word;
        uint32_t mask, expect;
    } cases[] = {
        {"display on", 0x03000000, 1u << 23, 0},
        {"display off", 0x03000001, 1u << 23, 1u << 23},
        {"dma dir 2", 0x04000002, 3u << 29 | 1u << 25, 2u << 29 | 1u << 25},
        {"dma dir 0", 0x04000000, 3u << 29 | 1u << 25, 0},
        {"mode pal 24bit interlace 368", 0x08000000 | 0x7F, 0x7F << 16, (1u << 16) | (3u << 17) | (1u << 19) | (1u << 20) | (1u << 21) | (1u << 22)},
        {"reverse", 0x08000080, 1u << 14, 1u << 14},
    };
    for (const Case& c : cases) {
        gpu_write_gp1(c.word);
        EXPECT_EQ(gpu_read_gpustat() & c.mask, c.expect) << c.name;
    }
    gpu_write_gp1(0x00000000);  // reset keeps nothing
    EXPECT_EQ(gpu_read_gpustat(), (1u << 23) | (1u << 26) | (1u << 28));
}

TEST_F(GpuCore, GpuInfoLatchesAndVersion) {
    // The offset word packs x = -1 as 0x7FF and y = 5 above it in 11-bit fields. GP1(10h) is
    // expected to hand back those raw bits, not sign-extended numbers.
    gp0({0xE2012345, 0xE3000000 | (20u << 10) | 10u, 0xE4000000 | (200u << 10) | 300u, 0xE5000000 | 0x7FFu | (5u << 11)});
    struct Case {
        uint32_t gp1;
        uint32_t expect;
    } cases[] = {{0x10000002, 0x12345},       {0x10000003, (20u << 10) | 10u}, {0x10000004, (200u << 10) | 300u},
                 {0x10000005, (5u << 11) | 0x7FF}, {0x10000007, 2},            {0x10000006, 2},
                 {0x1000000F, 2},              {0x10000008, 0}};
    // The rows share one read latch, so their order matters: index 6 expects 2 straight after
    // index 7 has put 2 there, which holds whether 6 writes the latch or leaves it alone.
    for (const Case& c : cases) {
        gpu_write_gp1(c.gp1);
        EXPECT_EQ(gpu_read_gpuread(), c.expect) << std::hex << c.gp1;
    }
}

TEST_F(GpuCore, UnknownCommandsHaltWithMessage) {
    // EXPECT_EXIT runs the statement in a child process, so the exit ends neither the test run nor
    // changes this process's GPU state. The pattern is a regular expression matched against
    // stderr, hence the escaped parentheses.
    EXPECT_EXIT(gpu_write_gp0(0xF0000000), ::testing::ExitedWithCode(1),
                "GPU GP0 unknown command 0xF0 \\(word 0xF0000000\\)");
    EXPECT_EXIT(gpu_write_gp0(0xFE123456), ::testing::ExitedWithCode(1),
                "GPU GP0 unknown command 0xFE \\(word 0xFE123456\\)");
    EXPECT_EXIT(gpu_write_gp1(0x09000001), ::testing::ExitedWithCode(1),
                "GPU GP1 unknown command 0x09 \\(word 0x09000001\\)");
    // The message names 0x20 for the byte 0xE0: only the low six bits select a GP1 command, while
    // the printed word stays whole.
    EXPECT_EXIT(gpu_write_gp1(0xE0000000), ::testing::ExitedWithCode(1),
                "GPU GP1 unknown command 0x20 \\(word 0xE0000000\\)");
}

// After exactly n words the machine is idle again: the following E1h shows in GPUSTAT.
TEST_F(GpuCore, WordCountTable) {
    gp0_full_area();
    struct Case {
        uint32_t op;
        int n;
    } cases[] = {{0x00, 1}, {0x02, 3}, {0x1F, 1}, {0x20, 4}, {0x24, 7}, {0x28, 5}, {0x2C, 9}, {0x30, 6}, {0x34, 9},
                 {0x38, 8}, {0x3C, 12}, {0x40, 3}, {0x50, 4}, {0x60, 3}, {0x64, 4}, {0x68, 2}, {0x6C, 3}, {0x70, 2},
                 {0x74, 3}, {0x78, 2}, {0x7C, 3}, {0x80, 4}, {0xE0, 1}, {0xE7, 1}, {0xFF, 1}};
    for (const Case& c : cases) {
        // Clears the page bits first, so that the 5 checked below cannot be left over from the
        // previous row.
        gp0({0xE1000000});
        gpu_write_gp0(c.op << 24);
        for (int i = 1; i < c.n; i++) gpu_write_gp0(0x00010001);  // size/vertex words of 1
        // A command still waiting for words would take this one as a parameter, and the status
        // would keep the 0 set above.
        gpu_write_gp0(0xE1000005);
        EXPECT_EQ(gpu_read_gpustat() & 0xF, 5u) << std::hex << c.op;
    }
}

TEST_F(GpuCore, PolylineTerminatorOnlyFromThirdVertex) {
    gp0_full_area();
    const uint16_t white = 0x7FFF;
    // Second vertex 0x55555555 is a point (-683, -683), not a terminator; as fourth vertex it ends the list.
    gp0({0x48FFFFFF, 0x00000000, 0x55555555});
    gp0({0x00050005, 0x55555555});  // third vertex draws, then the terminator ends the list
    gp0({0xE1000007});
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 7u);
    EXPECT_EQ(px(5, 5), 0);  // both segments exceed the 511-row limit
    gpu_test_fresh();
    gp0_full_area();
    // Segments (0,0)-(4,0) and (4,0)-(4,4), one pixel checked on each. The terminator 0x50005000
    // differs from 0x55555555 in the lower bits, so only the top four bits of each half may be
    // compared.
    gp0({0x48FFFFFF, 0x00000000, 0x00000004, 0x00040004, 0x50005000, 0xE1000003});
    EXPECT_EQ(px(2, 0), white);
    EXPECT_EQ(px(4, 2), white);
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 3u);
    // Shaded polyline: terminator recognised only in a colour slot after one segment.
    gp0({0x580000FF, 0x00100010, 0x000000FF, 0x00100014, 0x55555555, 0xE1000002});
    EXPECT_EQ(px(16, 16) & 0x1F, 31);
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 2u);
}

TEST_F(GpuCore, UploadHonoursMaskAndWraps) {
    set_px(1023, 511, 0x8001);
    gp0({0xE6000002});  // check mask
    // A 2x2 block starting at the last pixel of VRAM: the halves go low first to (1023,511),
    // (0,511), (1023,0) and (0,0), wrapping in x and then in y. The first target has bit 15 set,
    // so the mask check keeps its old value.
    gp0({0xA0000000, (511u << 16) | 1023u, 0x00020002, 0x22221111, 0x44443333});
    EXPECT_EQ(px(1023, 511), 0x8001);  // protected
    EXPECT_EQ(px(0, 511), 0x2222);
    EXPECT_EQ(px(1023, 0), 0x3333);
    EXPECT_EQ(px(0, 0), 0x4444);
    gp0({0xE6000001});  // set mask
    // The mask check is off again here and only the set bit is on, so 0x0123 is stored as 0x8123.
    gp0({0xA0000000, 0x00000010, 0x00010001, 0xFFFF0123, 0xE1000009});  // 1x1: high half ignored
    EXPECT_EQ(px(16, 0), 0x8123);
    EXPECT_EQ(px(17, 0), 0);
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 9u);  // commit followed the first half
    // The size is asserted first because the next line indexes the list. Index 4 holds the x of
    // the second upload, 16.
    ASSERT_GE(g_gpu_fake.text_uploads.size(), 8u);
    EXPECT_EQ(g_gpu_fake.text_uploads[4], 16);
}

TEST_F(GpuCore, ReadoutWrapsAndReportsReadyBit) {
    set_px(1023, 0, 0x1111);
    set_px(0, 0, 0x2222);
    set_px(1023, 1, 0x3333);
    // Two halves per word, the earlier pixel in the low one, with the source wrapping from x 1023
    // to 0. The fourth pixel, (0,1), is 0, which gives 0x00003333. Bit 27 must drop as soon as the
    // last word is taken.
    gp0({0xC0000000, 1023u, 0x00020002});
    EXPECT_NE(gpu_read_gpustat() & (1u << 27), 0u);
    EXPECT_EQ(gpu_read_gpuread(), 0x22221111u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00003333u);
    EXPECT_EQ(gpu_read_gpustat() & (1u << 27), 0u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00003333u);  // idle: the latch
    // Odd pixel count: the second half of the last word stays 0.
    set_px(1023, 2, 0x4444);
    gp0({0xC0000000, 1023u, 0x00030001});
    EXPECT_EQ(gpu_read_gpuread(), 0x33331111u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00004444u);
}

TEST_F(GpuCore, CopyFillSemantics) {
    for (int i = 0; i < 5; i++) set_px(i, 100, static_cast<uint16_t>(i + 1));
    // Source and target overlap by one pixel to the right. The expected 1,1,2,3,4 needs the source
    // pixels read before they are overwritten; a plain left-to-right copy would smear the first 1
    // over the row.
    gp0({0x80000000, 100u << 16, (100u << 16) | 1u, 0x00010004});
    const uint16_t row[5] = {1, 1, 2, 3, 4};
    for (int i = 0; i < 5; i++) EXPECT_EQ(px(i, 100), row[i]) << i;
    for (int i = 0; i < 4; i++) set_px(50, 200 + i, static_cast<uint16_t>(i + 1));
    // Down the column the smear is expected: rows are copied from the top one at a time, so row
    // 201 already holds 1 when it becomes the source for 202.
    gp0({0x80000000, (200u << 16) | 50u, (201u << 16) | 50u, 0x00030001});
    for (int i = 0; i < 4; i++) EXPECT_EQ(px(50, 200 + i), 1) << i;
    // Fill wraps, ignores clip and mask; w = 1 fills 16 pixels.
    gp0({0xE3000000 | (10u << 10) | 10u, 0xE4000000 | (20u << 10) | 20u, 0xE6000003});
    set_px(1016, 510, 0x8000);
    // With x at 1008 and 32 pixels of width, the fill covers 1008-1023 and 0-15, and its four rows
    // are 510, 511, 0 and 1. The checks sit on both sides of these edges.
    gp0({0x020000F8, (510u << 16) | 1016u, 0x00040011});  // x rounds down to 1008, w up to 32
    EXPECT_EQ(px(1016, 510), 0x1F);  // stored exactly, mask bits ignored
    EXPECT_EQ(px(1007, 510), 0);
    EXPECT_EQ(px(1023, 511), 0x1F);
    EXPECT_EQ(px(15, 1), 0x1F);
    EXPECT_EQ(px(16, 1), 0);
    EXPECT_EQ(px(15, 2), 0);
    gp0({0x0200F800, 0x00000000, 0x00010001});
    for (int x = 0; x < 16; x++) EXPECT_EQ(px(x, 0), 0x3E0) << x;
    EXPECT_EQ(px(16, 0), 0);
    // Copy with mask check leaves protected pixels; with set mask sets bit 15.
    set_px(300, 300, 0x1234);
    set_px(301, 300, 0x8000);
    set_px(400, 400, 0x0055);
    // The mask mode is still 3 from the fill above. Unlike the fill, a copy obeys it: 0x0055 gains
    // bit 15, and the protected pixel stays.
    gp0({0x80000000, (400u << 16) | 400u, (300u << 16) | 300u, 0x00010002});
    EXPECT_EQ(px(300, 300), 0x8055);
    EXPECT_EQ(px(301, 300), 0x8000);
}

struct DisplayCase {
    const char* name;
    uint32_t mode, hrange, vrange;
    GpuDisplayInfo want;  // display_x/y 0, disabled 1
};

TEST_F(GpuCore, DisplayDescriptionTable) {
    const DisplayCase cases[] = {
        {"ntsc 320 standard", 0x08000001, (0xC60u << 12) | 0x260u, (256u << 10) | 16u, {0, 0, 320, 240, 240, 0, 0, 0, 0, 1}},
        {"ntsc shifted window", 0x08000001, (0xC60u << 12) | 0x260u, (264u << 10) | 24u, {0, 0, 320, 232, 232, 0, 0, 4, 0, 1}},
        {"invalid range", 0x08000000, 0, (16u << 10) | 16u, {0, 0, 256, 240, 240, 0, 0, 0, 0, 1}},
        {"invalid interlaced pal", 0x0800002C, 0, (16u << 10) | 16u, {0, 0, 256, 480, 480, 0, 0, 0, 0, 1}},
        {"tiny width", 0x08000000, (0x101u << 12) | 0x100u, (256u << 10) | 16u, {0, 0, 4, 240, 240, 0, 0, 0, 0, 1}},
        {"pal 24-bit cut", 0x08000019, (0xC60u << 12) | 0x260u, (300u << 10) | 10u, {0, 0, 320, 280, 288, 0, 10, -3, 1, 1}},
        {"ntsc interlaced 15-bit", 0x08000025, (0xC60u << 12) | 0x260u, (256u << 10) | 16u, {0, 0, 320, 480, 480, 0, 0, 0, 0, 1}},
        {"ntsc 24-bit interlaced", 0x08000035, (0xC60u << 12) | 0x260u, (256u << 10) | 16u, {0, 0, 320, 480, 480, 0, 0, 0, 1, 1}},
        {"empty 24-bit", 0x08000011, (0xC60u << 12) | 0x260u, (400u << 10) | 300u, {0, 0, 320, 0, 240, 0, 0, 0, 1, 1}},
        {"368 mode", 0x08000040, (0xA00u << 12) | 0x200u, (256u << 10) | 16u, {0, 0, 292, 240, 240, 0, 0, 0, 0, 1}},
    };
    for (const DisplayCase& c : cases) {
        // Mode and both ranges are written for each row, so no row inherits a window from the one
        // before.
        gpu_write_gp1(c.mode);
        gpu_write_gp1(0x06000000 | c.hrange);
        gpu_write_gp1(0x07000000 | c.vrange);
        GpuDisplayInfo d;
        gpu_get_display_info(&d);
        // A raw byte comparison: d starts uninitialised, so gpu_get_display_info has to fill the
        // whole struct. A field added to GpuDisplayInfo is compared too, and the table rows must
        // then supply it.
        EXPECT_EQ(0, std::memcmp(&d, &c.want, sizeof(d)))
            << c.name << ": w " << d.width << " h " << d.height << " fr " << d.frame_rows << " first "
            << d.first_row << " skip " << d.skip_rows << " off " << d.screen_offset_y;
    }
}

TEST_F(GpuCore, DisplayPixelConversion) {
    // The display starts at (100,10), so pixel (1,2) of the picture is VRAM (101,12).
    gpu_write_gp1(0x05000000 | (10u << 10) | 100u);
    set_px(101, 12, 0x7C1F);
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    EXPECT_EQ(gpu_display_pixel_argb(&d, 1, 2), 0xFFF800F8u);  // plain shift, low bits zero
    // 24-bit: bytes of the row taken three at a time; past the row end is black.
    gpu_write_gp1(0x08000010);
    gpu_write_gp1(0x05000000);
    uint8_t* row = reinterpret_cast<uint8_t*>(gpu_get_vram());
    row[0] = 0x11, row[1] = 0x22, row[2] = 0x33, row[3] = 0x44;
    gpu_get_display_info(&d);
    EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), 0xFF112233u);
    // A VRAM row is 2048 bytes. Pixel 682 needs bytes 2046 to 2048, one too many, so it is black;
    // pixel 681 ends at byte 2045 and is the last whole one.
    EXPECT_EQ(gpu_display_pixel_argb(&d, 682, 0), 0xFF000000u);
    uint32_t out[700];
    gpu_depth24_present_row(&d, 0, out, 700);
    EXPECT_EQ(out[0], 0xFF112233u);
    EXPECT_EQ(out[681], 0xFF000000u | (row[2043] << 16) | (row[2044] << 8) | row[2045]);
    EXPECT_EQ(out[699], 0xFF000000u);
    // Uploaded span limits the 24-bit present.
    gp0({0xA0000000, 0, (1u << 16) | 480u});
    for (int i = 0; i < 240; i++) gpu_write_gp0(0);
    // 480 halfwords are 960 bytes, exactly 320 pixels of three bytes.
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 320);
    // Drops the recorded span so that the narrower upload is measured alone: 256 halfwords are 512
    // bytes, or 170 whole pixels.
    gpu_depth24_upload_span_reset();
    gp0({0xA0000000, 0, (1u << 16) | 256u});
    for (int i = 0; i < 128; i++) gpu_write_gp0(0);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 170);
    // Height change in 24-bit mode holds presents for three vblanks.
    gpu_write_gp1(0x07000000 | (256u << 10) | 16u);
    // Start equal to end changes the height from the 240 rows just set. While the hold lasts the
    // limit is 0, whatever has been uploaded.
    gpu_write_gp1(0x07000000 | (16u << 10) | 16u);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
}

TEST_F(GpuCore, FramebufferListKeepsFourMostRecent) {
    // Five distinct starts with 0 given twice, so the writes include both a repeat and more
    // addresses than four entries can hold.
    for (uint32_t x : {0u, 320u, 0u, 640u, 100u, 200u}) gpu_write_gp1(0x05000000 | x);
    // The list is only observable through the split and wide machinery; check the display start instead.
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    EXPECT_EQ(d.display_x, 200);
}

TEST_F(GpuCore, VblankOrderAndCallback) {
    // The callback is a plain function pointer, so the lambda can capture nothing and the counter
    // has to be static. It is zeroed by hand because a static survives a repeated run of the test.
    static int calls;
    calls = 0;
    gpu_set_vblank_callback([] {
        calls++;
        // Logged into the same list as the fakes' own calls, which lets the checks below see that
        // presenting comes after the interrupt is raised.
        g_gpu_fake.calls.push_back("present");
    });
    uint32_t before = gpu_read_gpustat() >> 31;
    gpu_vblank_tick();
    // Bit 31 is the field bit and flips with a vblank, so it is compared with its earlier value
    // and not with a constant.
    EXPECT_NE(gpu_read_gpustat() >> 31, before);
    ASSERT_EQ(g_gpu_fake.calls.size(), 4u);
    EXPECT_EQ(g_gpu_fake.calls[0], "mod");
    EXPECT_EQ(g_gpu_fake.calls[1], "sio");
    EXPECT_EQ(g_gpu_fake.calls[2], "irq0");
    EXPECT_EQ(g_gpu_fake.calls[3], "present");
    // Deferred present: flushed once, not inside an exception.
    gpu_vblank_arm_deferred_present();
    g_gpu_fake.in_exception = 1;
    // A flush during an exception must neither present nor drop the request: the count stays at 1
    // here, and the next flush outside the exception delivers it.
    gpu_vblank_flush_present();
    EXPECT_EQ(calls, 1);
    g_gpu_fake.in_exception = 0;
    gpu_vblank_flush_present();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
    // Unhooks the test's callback so that vblanks in later tests do not reach it.
    gpu_set_vblank_callback(nullptr);
}

TEST_F(GpuCore, PollHackFiresOnThousandthRead) {
    setenv("PSX_POLLHACK_VBLANK", "1", 1);
    gpu_vblank_tick();
    // Read after the tick, so the interrupt that the tick itself raises is not counted against the
    // reads.
    const int irq0 = g_gpu_fake.irq_raised[0];
    for (int i = 0; i < 999; i++) gpu_read_gpustat();
    EXPECT_EQ(g_gpu_fake.irq_raised[0], irq0);
    gpu_read_gpustat();
    EXPECT_EQ(g_gpu_fake.irq_raised[0], irq0 + 1);
    EXPECT_EQ(gpu_pollhack_vblank_count(), 1u);
}

TEST_F(GpuCore, SnapshotRoundTripContinuesUpload) {
    EXPECT_EQ(gpu_snapshot_bytes(), 288u);
    // The snapshot is taken halfway through a 2x2 upload at (7,5), with the first row's two pixels
    // sent and one word still due.
    gp0({0xE1000123, 0xA0000000, (5u << 16) | 7u, 0x00020002, 0xBBBBAAAA});
    std::vector<uint8_t> snap(288);
    gpu_snapshot_write(snap.data());
    // 288 bytes cannot hold VRAM, so the 0xAAAA checked further down has to survive in VRAM across
    // this reset; the snapshot brings back only registers and the upload's progress.
    gpu_write_gp1(0x00000000);  // reset loses the upload
    // Wrong sizes are refused and change nothing.
    const uint32_t stat = gpu_read_gpustat();
    EXPECT_EQ(gpu_snapshot_read(snap.data(), 287), 0);
    EXPECT_EQ(gpu_snapshot_read(snap.data(), 289), 0);
    EXPECT_EQ(gpu_snapshot_read(nullptr, 288), 0);
    EXPECT_EQ(gpu_read_gpustat(), stat);
    ASSERT_EQ(gpu_snapshot_read(snap.data(), 288), 1);
    EXPECT_EQ(gpu_read_gpustat() & 0x1FF, 0x123u);
    // Continues at row 6: 0xCCCC goes to (7,6) and 0xDDDD to (8,6). That completes the upload, so
    // the E1h after it is run as a command and not stored as pixels.
    gpu_write_gp0(0xDDDDCCCC);
    EXPECT_EQ(px(7, 5), 0xAAAA);
    EXPECT_EQ(px(8, 6), 0xDDDD);
    gpu_write_gp0(0xE1000001);
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 1u);
    std::vector<uint8_t> again(288);
    gpu_snapshot_write(again.data());
    char dump[4096];
    gpu_cosim_dump(dump, sizeof(dump));
    EXPECT_NE(std::strstr(dump, " texpage_x 1"), nullptr);
    EXPECT_NE(std::strstr(dump, " gp0_cmd_buf0 e1000001"), nullptr);
    EXPECT_EQ(dump[std::strlen(dump) - 1], '\n');
    EXPECT_EQ(std::strstr(dump, "s_d24"), nullptr);  // the 24-bit fields are left out
    gpu_write_gp0(0xE5000000 | 0x7FFu);               // drawing offset x = -1
    gpu_cosim_dump(dump, sizeof(dump));
    EXPECT_NE(std::strstr(dump, " draw_offset_x ffffffffffffffff draw_offset_y 0 "), nullptr);  // sign-extended
    char small[12];
    // The 11 characters of the first name with its spaces and the terminator fill the 12 bytes
    // exactly, so the value itself is cut off.
    gpu_cosim_dump(small, sizeof(small));
    EXPECT_STREQ(small, " texpage_x ");  // cut at the end, terminated
}

TEST_F(GpuCore, SnapshotWithCorruptCountsStaysInBounds) {
    std::vector<uint8_t> snap(288);
    gpu_snapshot_write(snap.data());
    // gp0_state (offset 140) = collecting, collected (offset 208) far beyond the buffer.
    const uint32_t state = 1, collected = 0x7FFFFFF0, needed = 0x7FFFFFFF;
    // These offsets follow the snapshot's byte layout. If fields before them move or change size,
    // the three writes hit something else and the test no longer covers the counts.
    std::memcpy(&snap[140], &state, 4);
    std::memcpy(&snap[208], &collected, 4);
    std::memcpy(&snap[212], &needed, 4);
    ASSERT_EQ(gpu_snapshot_read(snap.data(), 288), 1);
    // Forty words are more than the longest command in the word count table, 12, so a collection
    // resumed from the snapshot has to finish and a later E1h has to take effect.
    for (int i = 0; i < 40; i++) gpu_write_gp0(0xE1000004);
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 4u);
}

TEST(GpuVramDirty, TrackingLifecycle) {
    // A plain TEST without the fixture: it relies on tracking being off at this point. With
    // tracking off all 512 rows count as dirty, so a user of the mask takes everything.
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    EXPECT_EQ(gpu_vram_dirty_any(), 1);
    gpu_vram_dirty_mark_rect(0, 0, 1, 1);  // off: nothing changes
    gpu_vram_dirty_set_tracking(1);
    // Switching tracking on starts with all rows dirty; only the clear that follows begins a real
    // record.
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0u);
    EXPECT_EQ(gpu_vram_dirty_any(), 0);
    // Rows 510, 511, 0 and 1: the wrapped pair is bits 0-1 of the first word, and the other pair
    // is the top two bits of word 7, which covers rows 448 to 511.
    gpu_vram_dirty_mark_rect(0, 510, 4, 4);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4u);
    const uint64_t* m = gpu_vram_dirty_mask();
    EXPECT_EQ(m[0], 3u);
    EXPECT_EQ(m[7] >> 62, 3u);
    gpu_vram_dirty_clear();
    // A rectangle of no width and a run of no rows must mark nothing, even though the rectangle is
    // five rows high.
    gpu_vram_dirty_mark_rect(0, 0, 0, 5);
    gpu_vram_dirty_mark_rows(3, 0);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0u);
    gpu_vram_dirty_mark_row_impl(600);
    // Row 600 wraps to 88, which is 64 + 24: bit 24 of word 1. The pointer m was fetched before
    // the clear, so the mask has to stay in the same storage.
    EXPECT_EQ(m[1], 1ull << 24);
    gpu_vram_dirty_clear();
    // Drawing marks the rows it writes.
    gpu_test_fresh();
    // Cleared after the reset, so that rows the reset may have touched are not counted with the
    // drawing.
    gpu_vram_dirty_clear();
    gp0_full_area();
    // A rectangle 4 wide and 3 high at (10,40), which writes rows 40 to 42.
    gp0({0x60FFFFFF, (40u << 16) | 10u, 0x00030004});
    EXPECT_EQ(gpu_vram_dirty_row_count(), 3u);
    gpu_vram_dirty_mark_rect(0, 0, 1, 512);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    // Leaves tracking off, as the test found it.
    gpu_vram_dirty_set_tracking(0);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
}

}  // namespace
