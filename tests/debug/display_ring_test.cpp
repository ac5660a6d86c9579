// The display ring against the GPU it copies: every frame's slot holds that frame's whole VRAM,
// though only tiles that may have changed are copied again, and keeps it while later frames reuse
// the copies of unchanged tiles.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "core/psx_cycles.h"
#include "debug/debug_server_internal.h"
#include "debug/debug_server_rings.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"

namespace {

// Folds a whole 16-bit word in one step, and the result depends on order. Two hashes agree only
// when both sides walk VRAM in the same order.
uint64_t fnv(uint64_t h, uint16_t v) { return (h ^ v) * 1099511628211ull; }

uint64_t vram_now() {
    std::vector<uint16_t> v(1024 * 512);
    sw_finish();
    gr_vram_transfer_out(0, 0, 1024, 512, v.data());
    uint64_t h = 1469598103934665603ull;
    for (uint16_t w : v) h = fnv(h, w);
    return h;
}

// The slot is chosen by frame modulo the ring size, so a slot already reused would still hash. The
// check of its number is what tells a wrong frame from wrong pixels.
uint64_t slot_hash(uint64_t frame) {
    const DispRingSlot& s = g_dbg.disp[frame % kDispRingSlots];
    EXPECT_TRUE(s.valid && s.frame == uint32_t(frame)) << "frame " << frame;
    uint64_t h = 1469598103934665603ull;
    // Row by row from the top left, the order in which vram_now receives its words.
    for (uint32_t y = 0; y < 512; ++y)
        for (uint32_t x = 0; x < 1024; ++x) h = fnv(h, g_dbg.disp_word(s, x, y));
    return h;
}

void gp0(const std::vector<uint32_t>& words) {
    for (uint32_t w : words) gpu_write_gp0(w);
}

// Packs sizes as well as positions: xy(16, 8) is 0x00080010, 16 wide and 8 high. Nothing is
// masked, so x must stay below 65536.
uint32_t xy(uint32_t x, uint32_t y) { return y << 16 | x; }

struct Frames {
    uint64_t saved = s_frame_count;
    std::map<uint64_t, uint64_t> want;  // frame -> VRAM hash
    uint64_t next = 1000;
    ~Frames() { s_frame_count = saved; }

    // The frame counter is set first because the recorder is given no frame number. VRAM is hashed
    // with no GPU command in between, so the slot and the expected hash describe the same moment.
    void record() {
        s_frame_count = next;
        GpuDisplayInfo d{};
        d.width = 320;
        d.height = 240;
        debug_server_disp_ring_record(d);
        want[next] = vram_now();
        EXPECT_EQ(slot_hash(next), want[next]) << "frame " << next;
        ++next;
    }
};

TEST(DisplayRing, EachSlotHoldsItsFramesVramWhateverChanged) {
    gr_set_backend(0);
    gpu_init();
    Frames f;
    f.record();

    struct Step {
        const char* what;
        std::vector<uint32_t> words;
    };
    // The steps build on each other. The area set here spans x 320 to 639 and y 256 to 495, so the
    // next step's rectangle at (300, 250) loses its left 20 columns and top 6 rows.
    const Step steps[] = {
        {"nothing drawn", {}},
        {"a fill inside one tile", {0x02112233, xy(80, 40), xy(16, 8)}},
        {"a fill across tile edges", {0x02445566, xy(48, 20), xy(40, 30)}},
        {"an upload", {0xA0000000, xy(700, 100), xy(4, 2), 0x11112222, 0x33334444, 0x55556666, 0x77778888}},
        {"a copy wrapping at VRAM's corner", {0x80000000, xy(48, 20), xy(1000, 500), xy(40, 20)}},
        {"a drawing area set", {0xE3000000 | 256u << 10 | 320u, 0xE4000000 | 495u << 10 | 639u, 0xE5000000}},
        {"a rectangle clipped to it", {0x60FFFFFF, xy(300, 250), xy(100, 50)}},
        {"a triangle", {0x200000FF, xy(330, 300), xy(630, 310), xy(400, 480)}},
        {"a shaded triangle", {0x30FF0000, xy(500, 260), 0x3000FF00, xy(600, 300), 0x300000FF, xy(520, 400)}},
        {"a line", {0x4000FFFF, xy(321, 490), xy(638, 257)}},
        {"a textured rectangle", {0x64808080, xy(340, 420), 0, xy(64, 32)}},
        {"drawn in one area, then in another", {0x60FF00FF, xy(600, 480), xy(30, 10), 0xE3000000 | 0u << 10 | 0u,
                                                0xE4000000 | 239u << 10 | 319u, 0x6000FF00, xy(10, 10), xy(100, 100)}},
        {"a point write through an upload of one", {0xA0000000, xy(1023, 511), xy(1, 1), 0x00007FFF}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        gp0(s.words);
        f.record();
    }

    {
        SCOPED_TRACE("an upload cut by the frame");
        // 8 by 40 pixels take 160 data words, 4 a row. Frames are recorded after 80 and 120 words,
        // and the upload is given up at 140, five rows short.
        gp0({0xA0000000, xy(200, 60), xy(8, 40)});
        for (int i = 0; i < 80; ++i) gpu_write_gp0(0x12340000u + uint32_t(i));
        f.record();
        for (int i = 80; i < 120; ++i) gpu_write_gp0(0x56780000u + uint32_t(i));
        f.record();
        for (int i = 120; i < 140; ++i) gpu_write_gp0(0x9ABC0000u + uint32_t(i));
        gpu_write_gp1(0x01000000);  // given up: what came stays in VRAM
        f.record();
    }
    {
        SCOPED_TRACE("more frames than the ring holds");
        // A fixed seed makes each run draw the same fills.
        uint32_t r = 12345;
        for (int k = 0; k < 90; ++k) {
            r = r * 1103515245u + 12345u;
            // Each third frame draws nothing and so leaves its tiles unchanged. The fills start at
            // multiples of 16 and are 16 to 79 wide and 1 to 32 high.
            if (k % 3) gp0({0x02000000u | (r & 0xFFFFFF), xy(r >> 8 & 1008, r >> 4 & 511), xy(16 + (r >> 20 & 63), 1 + (r >> 12 & 31))});
            f.record();
        }
    }
    // Every slot still holds its own frame after the copies of later frames.
    for (uint64_t fr = f.next - kDispRingSlots; fr < f.next; ++fr) EXPECT_EQ(slot_hash(fr), f.want.at(fr)) << "frame " << fr;
}

}  // namespace
