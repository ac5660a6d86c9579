/*
 * Emulates the console GPU's command ports, registers and VRAM, and describes the picture it
 * displays. Words for GP0 pass through a state machine that collects a command, streams an upload
 * or follows a polyline; a complete command is decoded, placed for widescreen, tested against the
 * size limit and draw area, and handed to the gr_ renderer. GP1 words set the display, and the
 * vblank tick raises the interrupt and runs or defers the present. The registers are file-scope
 * variables shared by all these steps, and snapshots save and restore them.
 */
#include "gpu/gpu.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/host_pages.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/cpu_state.h"
#include "core/dirty_ram_interp.h"
#include "core/exceptions.h"
#include "core/pst_cursor.h"
#include "core/psx_cycles.h"
#include "core/trace_hooks.h"
#include "devices/gte.h"
#include "devices/pgxp.h"
#include "devices/sio.h"
#include "gpu/color_lut.h"
#include "gpu/gpu_debug.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_hw_placeholders.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_vram_dirty.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_state.h"
#include "gpu/ws_ui_group.h"

namespace {

constexpr int kVramW = 1024;
constexpr int kVramH = 512;
// The value g_exec_phase holds while a GP0 word is handled; the earlier value is put back
// afterwards.
constexpr int kExecPhaseGpu = 4;
// Stands for a command whose RAM address is not known. Depth lookups for texture correction need
// an address and are skipped for it.
constexpr uint32_t kSourceUnknown = 0xFFFFFFFF;
constexpr uint32_t kPolylineEnd = 0x50005000;  // terminator pattern under mask 0xF000F000

// GPUSTAT (0x1F801814) bit positions.
enum : int {
    // A field of several bits is named by its lowest bit: STAT_DEPTH, for one, covers bits 7 and
    // 8.
    STAT_TEXPAGE_Y = 4,
    STAT_SEMI = 5,
    STAT_DEPTH = 7,
    STAT_DITHER = 9,
    STAT_DRAW_TO_DISPLAY = 10,
    STAT_SET_MASK = 11,
    STAT_CHECK_MASK = 12,
    STAT_FIELD = 13,
    STAT_REVERSE = 14,
    STAT_TEX_DISABLE = 15,
    STAT_HRES2 = 16,
    STAT_HRES1 = 17,
    STAT_VRES = 19,
    STAT_PAL = 20,
    STAT_DEPTH24 = 21,
    STAT_INTERLACE = 22,
    STAT_DISPLAY_OFF = 23,
    STAT_IRQ1 = 24,
    STAT_DMA_REQ = 25,
    STAT_READY_CMD = 26,
    STAT_READY_VRAM_SEND = 27,
    STAT_READY_DMA = 28,
    STAT_DMA_DIR = 29,
    STAT_LCF = 31,
};

// GP0 machine states.
enum : int { GP0_IDLE = 0, GP0_COLLECT = 1, GP0_UPLOAD = 2, GP0_POLY_MONO = 3, GP0_POLY_SHADED = 4 };

// What one frame's draw areas showed: whether the left and right halves were covered, and the
// picture size that was measured against. A width of 0 means nothing was noted.
struct SplitRecord {
    uint8_t left, right;
    uint16_t w, h;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// State

// VRAM and slack after it: the rasteriser's vector texel reads take 32 bits from a cell's address,
// so the last cell's read runs two bytes past VRAM's end.
alignas(64) static struct {
    uint16_t px[kVramW * kVramH];
    uint16_t slack[16];
} s_vram_store;
// A reference to the array, so sizeof(vram) is the full 1 MiB of VRAM without the slack. The cell
// at (x, y) is vram[y * 1024 + x].
static uint16_t (&vram)[kVramW * kVramH] = s_vram_store.px;

// Registers (GP0 E1h-E6h and GP1).
static int texpage_x, texpage_y, semi_transparency, texpage_colors;
static int dither_enabled, draw_to_display, texture_disable;
static uint32_t texture_window_value;
static int draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
static int draw_offset_x, draw_offset_y;
static int set_mask_bit, check_mask_bit;
static int hres1, hres2, vres, video_mode, display_depth, vertical_interlace, reverse_flag;
static int display_disabled = 1;
static int dma_direction;
static int irq1_flag;
static int display_area_x, display_area_y;
// The range is in GPU clocks, not pixels: 2560 clocks at 10 per pixel are 256 pixels.
static int h_display_x1 = 512, h_display_x2 = 3072;
static int v_display_y1 = 16, v_display_y2 = 256;
static int lcf;
static int interlace_field;
// What GPUREAD returns while no VRAM read is running: the last GP1 info reply or the last word of
// a finished transfer.
static uint32_t gpuread_latch;

// GP0 machine.
static int gp0_state;
// The longest collected command, a shaded textured quad, takes 12 of these words.
static uint32_t gp0_cmd_buf[16];
static int gp0_words_collected, gp0_words_needed;
// The address for the coming word. It is copied to gp0_cmd_source_addr at a command's first word,
// so that command's word k came from that address plus 4 * k.
static uint32_t gp0_next_source_addr = kSourceUnknown;
static uint32_t gp0_cmd_source_addr = kSourceUnknown;

static uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
// Counts 32-bit words still expected, not pixels.
static int vram_write_remaining;
static uint16_t vram_write_pixels[kVramW * kVramH];  // the largest rectangle GP0(A0h) describes

static int vram_read_active;
// Position and size of the running read. The column and row count from the rectangle's corner and
// are wrapped into VRAM only when a pixel is fetched.
static uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;

static uint16_t polyline_color, polyline_prev_c;
static int polyline_prev_x, polyline_prev_y;
static int polyline_semi_trans;
// Progress of the polyline: 0 before the first vertex and 1 after it. For a flat line, 2 means a
// segment has been handled. For a shaded line, 2 means a colour has come and its vertex is due,
// and 3 that a segment has been handled.
static int polyline_has_prev;

// For 24-bit pictures: the right edge, in VRAM cells, that wide uploads have reached, the presents
// still to be held back, and the last valid display height.
static int s_d24_upload_x1, s_d24_present_hold, s_d24_prev_disp_h;

static void (*vblank_callback)() = nullptr;
// Filled by the layer above (the mod runtime): see gpu_set_upload_hook / gpu_set_vblank_hook.
static GpuUploadHook s_upload_hook = nullptr;
static void (*s_vblank_hook)() = nullptr;
// The number of presents owed; the guard below is set while they run, so that a flush from inside
// the callback returns at once.
static int s_present_pending;
static int s_flushing_present;

static int gpustat_poll_count;
// Holds -1 until the environment variable has been read, then 0 or 1.
static int s_pollhack_switch = -1;
static uint64_t g_pollhack_vblank_count;

// Counts the empty nodes met in the current linked list; -1 before the first.
static int16_t gp0_ot_rank = -1;

// Up to four different display start columns, oldest first. They serve as the known frame buffers
// for the widescreen margins.
static uint32_t ws_fb_base[4];
static int ws_fb_n;

static SplitRecord split_trace_this, split_trace_last;
// Vblanks since each half was last covered. The count stops at 255, which also means not seen.
static uint8_t split_recent_left_age = 255, split_recent_right_age = 255;
static uint16_t split_recent_display_w, split_recent_display_h;

// An empty range: the minimum starts at the top and the maximum at the bottom, so the first offset
// of a frame sets both.
static int g_doff_min_this = 0x7FFFFFFF, g_doff_max_this = static_cast<int>(0x80000001u), g_doff_cnt_this;
static int g_doff_min_last, g_doff_max_last, g_doff_cnt_last;

// Both tables are indexed by hres1: the nominal width in pixels and the GPU clocks per pixel.
static const int hres_lut[4] = {256, 320, 512, 640};
static const int cyc_lut[4] = {10, 8, 5, 4};

// Per-frame drawing statistics.
static uint32_t s_bg_phase_frame = 0xFFFFFFFF;
static int s_bg_phase_over;
// Starts 1000 frames before frame 0 in wrapping arithmetic, so the first frames after a start do
// not look as if 3D had just been drawn.
static uint32_t ws_last_3d_stamp = static_cast<uint32_t>(-1000);
static uint32_t ws_ovh_frame = 0xFFFFFFFF;
static int ws_ovh_count, ws_ovh_prev;
static uint32_t ws_last_ovh_stamp = static_cast<uint32_t>(-1000), ws_sust_ovh_stamp = static_cast<uint32_t>(-1000);

static int s_texture_correction_enabled;

// Screen colour model.
static int s_screen_kind_cfg;
static ColorLut* s_screen_lut;
// While this is 0, the next 15-bit display pixel rebuilds the table.
static int s_screen_lut_init;

// ---------------------------------------------------------------------------------------------
// Helpers

static inline int sext11(uint32_t v) { return static_cast<int>(v << 21) >> 21; }

// Keeps the top five bits of each byte, red lowest. 0xFF8040 has red 0x40, green 0x80 and blue
// 0xFF, which become 8, 16 and 31, packed as 0x7E08.
static inline uint16_t rgb24_to_15(uint32_t c) {
    return static_cast<uint16_t>(((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10));
}

// A vertex word holds x in bits 0 to 10 and y in bits 16 to 26, both signed, so each ranges from
// -1024 to 1023 and 0x7FF is -1.
static inline int vx(uint32_t w) { return sext11(w & 0x7FF); }
static inline int vy(uint32_t w) { return sext11((w >> 16) & 0x7FF); }

// Packs the current page in the layout load_texpage_attr reads. Rectangles need it because their
// commands carry no page of their own.
static inline uint16_t cur_texpage() {
    return static_cast<uint16_t>(texpage_x | (texpage_y << 4) | (semi_transparency << 5) | (texpage_colors << 7));
}

static inline uint32_t frame_now() { return static_cast<uint32_t>(s_frame_count); }

// Used by the draw mode command and by textured polygons, so a polygon's page stays current for
// the rectangles after it.
static void load_texpage_attr(uint32_t attr) {
    texpage_x = attr & 15;
    texpage_y = (attr >> 4) & 1;
    semi_transparency = (attr >> 5) & 3;
    texpage_colors = (attr >> 7) & 3;
}

// Restores the phase on each way out of the function that holds it, including the early returns.
struct PhaseGuard {
    int saved;
    PhaseGuard() : saved(g_exec_phase) { g_exec_phase = kExecPhaseGpu; }
    ~PhaseGuard() { g_exec_phase = saved; }
};

static bool present_43() { return ws_present_43() != 0; }
// In this mode the picture gains ws_nw_offset() columns on each side, so full-width shapes and
// horizontal bounds are widened.
static bool native_wide() { return ws_mode() == 2 && !present_43(); }
// In this mode shapes are narrowed or widened by the ratio ws_xnum() / ws_xden() instead.
static bool stretch_active() { return ws_xnum() != ws_xden() && !present_43(); }

// Display rows for the full-picture tests: 240 when the display reports none.
static int visible_rows_or_240() { return ws_geom().rows; }

// ---------------------------------------------------------------------------------------------
// Word counts

// Words of each opcode's command (-1: a polyline, 0: no command), looked up once per command.
static constexpr int gp0_word_count_of(uint32_t op) {
    // The tests run upward, so each covers the opcodes left by the one above. A textured quad at
    // 0x2C takes 9 words: the colour, then four pairs of vertex and texture coordinates.
    if (op <= 0x01) return 1;
    if (op == 0x02) return 3;
    if (op <= 0x1F) return 1;
    if (op <= 0x23) return 4;
    if (op <= 0x27) return 7;
    if (op <= 0x2B) return 5;
    if (op <= 0x2F) return 9;
    if (op <= 0x33) return 6;
    if (op <= 0x37) return 9;
    if (op <= 0x3B) return 8;
    if (op <= 0x3F) return 12;
    if (op <= 0x47) return 3;
    if (op <= 0x4F) return -1;
    if (op <= 0x57) return 4;
    if (op <= 0x5F) return -1;
    if (op <= 0x63) return 3;
    if (op <= 0x67) return 4;
    if (op <= 0x6B) return 2;
    if (op <= 0x6F) return 3;
    if (op <= 0x73) return 2;
    if (op <= 0x77) return 3;
    if (op <= 0x7B) return 2;
    if (op <= 0x7F) return 3;
    if (op <= 0x9F) return 4;
    if (op <= 0xDF) return 3;
    if (op <= 0xEF) return 1;
    // A count of 0 makes gp0_word stop the run with an error.
    if (op <= 0xFE) return 0;
    return 1;
}

// Built at compile time. The entries are signed so that they can hold the -1 of a polyline.
static constexpr auto kGp0WordCounts = [] {
    std::array<int8_t, 256> t{};
    for (uint32_t op = 0; op < 256; op++) t[op] = static_cast<int8_t>(gp0_word_count_of(op));
    return t;
}();

static int gp0_command_word_count(uint32_t op) { return kGp0WordCounts[op & 0xFF]; }

static void gp0_execute_command();
static void gp0_dispatch(uint32_t op);

// ---------------------------------------------------------------------------------------------
// Reset and init

void gpu_reset_state(int clear) {
    // GP1(00h) passes 0 and keeps the picture in VRAM; a boot passes 1. The renderer is told
    // before VRAM is overwritten, and the rows are marked dirty afterwards.
    if (clear) {
        gr_vram_will_write(0, 0, kVramW, kVramH);
        host_pages_zero(vram, sizeof(vram));
        gpu_vram_dirty_mark_all();
    }
    gr_init(vram);
    texpage_x = texpage_y = semi_transparency = texpage_colors = 0;
    dither_enabled = draw_to_display = texture_disable = 0;
    texture_window_value = 0;
    draw_area_left = draw_area_top = draw_area_right = draw_area_bottom = 0;
    draw_offset_x = draw_offset_y = 0;
    set_mask_bit = check_mask_bit = 0;
    hres1 = hres2 = vres = video_mode = display_depth = vertical_interlace = reverse_flag = 0;
    display_disabled = 1;
    dma_direction = 0;
    irq1_flag = 0;
    display_area_x = display_area_y = 0;
    h_display_x1 = 512, h_display_x2 = 3072;
    v_display_y1 = 16, v_display_y2 = 256;
    lcf = 0;
    interlace_field = 0;
    gpuread_latch = 0;
    // A half-collected command, an upload or a polyline in progress is dropped here. The
    // frame-buffer list, the screen kind and the owed presents keep their values.
    gp0_state = GP0_IDLE;
    std::memset(gp0_cmd_buf, 0, sizeof(gp0_cmd_buf));
    gp0_words_collected = gp0_words_needed = 0;
    gp0_next_source_addr = gp0_cmd_source_addr = kSourceUnknown;
    vram_write_x = vram_write_y = vram_write_w = vram_write_h = vram_write_col = vram_write_row = 0;
    vram_write_remaining = 0;
    vram_read_active = 0;
    vram_read_x = vram_read_y = vram_read_w = vram_read_h = vram_read_col = vram_read_row = 0;
    polyline_color = polyline_prev_c = 0;
    polyline_prev_x = polyline_prev_y = 0;
    polyline_semi_trans = polyline_has_prev = 0;
    s_d24_upload_x1 = s_d24_present_hold = s_d24_prev_disp_h = 0;
    split_trace_this = split_trace_last = SplitRecord{};
    split_recent_left_age = split_recent_right_age = 255;
    split_recent_display_w = split_recent_display_h = 0;
    gpustat_poll_count = 0;
    // These follow the register changes, because the widescreen geometry depends on the display
    // and draw-area values just reset.
    gpu_ws_reset_frame_cache();
    gpu_ws_geometry_changed();
}

// A boot starts the frame count again: the last session's sprite tags would look fresh when it
// comes back to their frames.
void gpu_init() {
    gpu_reset_state(1);
    gpu_ws_forget_sprite_tags();
}

// ---------------------------------------------------------------------------------------------
// CPU-to-VRAM upload

static void gp0_commit_cpu_to_vram() {
    // GP0(A0h) gives at most 1024 x 512; a restored snapshot may hold anything.
    const int x = vram_write_x, y = vram_write_y;
    const int w = std::min<int>(vram_write_w, kVramW), h = std::min<int>(vram_write_h, kVramH);
    for (int r = 0; r < h; r++) {
        // The pixels are read back from VRAM, where gp0_upload_word has already put them, so cells
        // kept by the mask check go to the renderer with their kept value. Rows and columns wrap
        // at the edges of VRAM.
        const uint16_t* src = vram + ((y + r) & 511) * kVramW;
        uint16_t* dst = vram_write_pixels + static_cast<size_t>(r) * w;
        for (int c = 0; c < w; c++) dst[c] = src[(x + c) & 1023];
    }
    gr_vram_transfer_in(x, y, w, h, vram_write_pixels);
    // Only uploads at least 256 cells wide made in 24-bit mode extend the span, and none do while
    // presents are being held. A rectangle at x 0 that is 480 cells wide moves the edge to 480.
    if (display_depth && w >= 256 && s_d24_present_hold <= 0)
        s_d24_upload_x1 = std::max(s_d24_upload_x1, std::min(x + w, 1024));
    gp0_state = GP0_IDLE;
    vram_write_remaining = 0;
    gpu_debug_upload_end();
    // The hook comes last, when the machine is idle again and VRAM holds the whole rectangle.
    if (s_upload_hook) s_upload_hook(x, y, w, h);
}

// Each word carries two pixels, the low half first. They go straight into VRAM, and the renderer
// gets the rectangle in one piece when the last one has arrived.
static void gp0_upload_word(uint32_t word) {
    gpu_debug_upload_word(word);
    for (int half = 0; half < 2; half++) {
        const uint16_t px = static_cast<uint16_t>(half ? word >> 16 : word & 0xFFFF);
        const int x = (vram_write_x + vram_write_col) & 1023;
        const int y = (vram_write_y + vram_write_row) & 511;
        // With the mask check on, a cell whose bit 15 is set keeps its value, but the position
        // still moves on to the next cell.
        if (!(check_mask_bit && (gr_vram_read(x, y) & 0x8000))) {
            vram[y * kVramW + x] = static_cast<uint16_t>(px | (set_mask_bit ? 0x8000 : 0));
            gpu_vram_dirty_mark_row(static_cast<unsigned>(y));
        }
        if (++vram_write_col >= vram_write_w) {
            vram_write_col = 0;
            if (++vram_write_row >= vram_write_h) {
                // Returning here drops the unused high half when the pixel count is odd: a 3 x 1
                // upload takes two words and ignores the last 16 bits.
                gp0_commit_cpu_to_vram();
                return;
            }
        }
    }
    // A rectangle with consistent counters ends at its last pixel above. This word count also ends
    // an upload whose counters disagree, as a restored snapshot's may.
    if (--vram_write_remaining <= 0) gp0_commit_cpu_to_vram();
}

// ---------------------------------------------------------------------------------------------
// Polylines

static void polyline_segment(int x, int y, bool shaded) {
    // A segment longer than 1023 by 511 is not drawn, but its end still becomes the start of the
    // next one.
    int dx = x - polyline_prev_x, dy = y - polyline_prev_y;
    if (std::abs(dx) <= 1023 && std::abs(dy) <= 511) {
        if (shaded) gr_draw_shaded_line(polyline_prev_x, polyline_prev_y, polyline_prev_c, x, y, polyline_color);
        else gr_draw_line(polyline_prev_x, polyline_prev_y, x, y, polyline_color);
    }
    polyline_prev_x = x;
    polyline_prev_y = y;
}

static void gp0_polyline_mono(uint32_t word) {
    // The end pattern is accepted only once a segment has been handled; before that the same word
    // is taken as a vertex.
    if (polyline_has_prev >= 2 && (word & 0xF000F000) == kPolylineEnd) {
        gp0_state = GP0_IDLE;
        return;
    }
    const int x = vx(word) + draw_offset_x, y = vy(word) + draw_offset_y;
    // The first vertex draws nothing and only gives the start point.
    if (polyline_has_prev == 0) {
        polyline_prev_x = x;
        polyline_prev_y = y;
        polyline_has_prev = 1;
        return;
    }
    polyline_segment(x, y, false);
    polyline_has_prev = 2;
}

// Colours and vertices alternate, and the command word already gave the first vertex its colour.
// The states run 0, 1, 2, 3 and then 2, 3 again for each further vertex.
static void gp0_polyline_shaded(uint32_t word) {
    switch (polyline_has_prev) {
    case 0:
        polyline_prev_x = vx(word) + draw_offset_x;
        polyline_prev_y = vy(word) + draw_offset_y;
        polyline_prev_c = polyline_color;
        polyline_has_prev = 1;
        break;
    case 1:
    case 3:
        // The end pattern is looked for only where a colour is due and after at least one segment,
        // so a vertex word with the same bits does not end the line.
        if (polyline_has_prev == 3 && (word & 0xF000F000) == kPolylineEnd) {
            gp0_state = GP0_IDLE;
            return;
        }
        polyline_color = rgb24_to_15(word);
        polyline_has_prev = 2;
        break;
    default:
        polyline_segment(vx(word) + draw_offset_x, vy(word) + draw_offset_y, true);
        // The end colour becomes the next segment's start colour. This must follow the draw, which
        // still needs the old one.
        polyline_prev_c = polyline_color;
        polyline_has_prev = 3;
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// GP0 port

// Every state but a command's parameter words before its last, which gpu_write_gp0 stores itself.
[[gnu::noinline]] static void gp0_word(uint32_t word) {
    PhaseGuard phase;
    switch (gp0_state) {
    case GP0_UPLOAD:
        gp0_upload_word(word);
        return;
    case GP0_POLY_MONO:
        gp0_polyline_mono(word);
        return;
    case GP0_POLY_SHADED:
        gp0_polyline_shaded(word);
        return;
    case GP0_COLLECT:
        if (gp0_words_collected < 16) gp0_cmd_buf[gp0_words_collected] = word;
        if (++gp0_words_collected >= gp0_words_needed) {
            // Set before the command runs: an upload command moves the state on to GP0_UPLOAD, and
            // setting it to idle afterwards would lose that.
            gp0_state = GP0_IDLE;
            gp0_execute_command();
        }
        return;
    default:
        break;
    }
    const uint32_t op = word >> 24;
    const int n = gp0_command_word_count(op);
    if (n == 0) {
        static char msg[96];
        std::snprintf(msg, sizeof(msg), "GPU GP0 unknown command 0x%02X (word 0x%08X)", op, word);
        psx_fatal(msg);
    }
    if (n < 0) {
        // A polyline has no fixed length, so its words are used as they come and not collected.
        // Blending is set here because the later steps do not set it, and bit 28 chooses between
        // shaded and flat.
        polyline_has_prev = 0;
        polyline_semi_trans = (word >> 25) & 1;
        polyline_color = polyline_prev_c = rgb24_to_15(word);
        gr_set_semi_transparency(polyline_semi_trans, semi_transparency);
        gp0_state = (word & (1u << 28)) ? GP0_POLY_SHADED : GP0_POLY_MONO;
        gpu_debug_command(&word, 1, gp0_cmd_source_addr, gp0_ot_rank);
        return;
    }
    gp0_cmd_buf[0] = word;
    // Taken at the first word only, so source addresses set for the parameter words do not move
    // it.
    gp0_cmd_source_addr = gp0_next_source_addr;
    gp0_words_collected = 1;
    gp0_words_needed = n;
    // A command of one word has nothing to collect and runs at once.
    if (n == 1) {
        gp0_execute_command();
    } else {
        gp0_state = GP0_COLLECT;
    }
}

void gpu_write_gp0(uint32_t word) {
    gpu_debug_word();
    // A parameter word before the command's last is only stored: kept apart from the states that
    // call out, it costs no saved registers.
    if (gp0_state == GP0_COLLECT && gp0_words_collected + 1 < gp0_words_needed) {
        // The phase is saved and restored by hand here, matching what PhaseGuard does on the
        // longer path.
        const int saved = g_exec_phase;
        g_exec_phase = kExecPhaseGpu;
        if (gp0_words_collected < 16) gp0_cmd_buf[gp0_words_collected] = word;
        gp0_words_collected++;
        g_exec_phase = saved;
        return;
    }
    gp0_word(word);
}

void gpu_set_gp0_source(uint32_t addr) { gp0_next_source_addr = addr; }

// The rank goes back to -1 at both ends of a list, so commands written outside one carry no rank.
void gpu_ws_begin_linked_list() { gp0_ot_rank = -1; }
void gpu_ws_end_linked_list() { gp0_ot_rank = -1; }
// An empty node raises the rank by one; nodes with words keep the rank of the last empty node
// before them. With empty, words, words, empty, words, the drawing nodes have ranks 0, 0 and 1.
void gpu_set_gp0_linked_list_node(uint32_t node_addr, uint32_t word_count) {
    if (word_count == 0) gp0_ot_rank++;
    gpu_ws_validate_linked_list_node(node_addr, word_count);
}
void gpu_ws_restore_linked_list_rank(int rank) { gp0_ot_rank = static_cast<int16_t>(rank); }

// ---------------------------------------------------------------------------------------------
// Read ports

uint32_t gpu_read_gpuread() {
    // Without a running transfer, reading again gives the same latched word.
    if (!vram_read_active) return gpuread_latch;
    uint32_t v = 0;
    // The loop also stops when the rectangle ends, so an odd pixel count leaves the high half of
    // the last word zero.
    for (int half = 0; half < 2 && vram_read_active; half++) {
        uint16_t px = gr_vram_read((vram_read_x + vram_read_col) & 1023, (vram_read_y + vram_read_row) & 511);
        v |= static_cast<uint32_t>(px) << (16 * half);
        if (++vram_read_col >= vram_read_w) {
            vram_read_col = 0;
            if (++vram_read_row >= vram_read_h) vram_read_active = 0;
        }
    }
    gpu_debug_readout_word(v, !vram_read_active);
    gpuread_latch = v;
    return v;
}

uint32_t gpu_read_gpustat() {
    // The count goes back to 0 at each vblank, so reaching 1000 means the guest is polling within
    // one frame. With PSX_POLLHACK_VBLANK set to 1, the line flag is toggled and a vblank
    // interrupt raised, which lets such a wait end.
    if (++gpustat_poll_count >= 1000) {
        gpustat_poll_count = 0;
        if (s_pollhack_switch < 0) {
            const char* v = std::getenv("PSX_POLLHACK_VBLANK");
            s_pollhack_switch = (v && v[0] == '1') ? 1 : 0;
        }
        if (s_pollhack_switch) {
            g_pollhack_vblank_count++;
            lcf ^= 1;
            psx_irq_raise(PSX_IRQ_VBLANK, 0);
            psx_trace_event(10, 16, 0xFFFFFFFFu);
        }
    }
    // The status word is put together from the separate registers at each read. Bits 26 and 28 are
    // constantly set, so the guest finds the GPU ready for commands and DMA.
    uint32_t s = static_cast<uint32_t>(texpage_x & 15);
    s |= static_cast<uint32_t>(texpage_y & 1) << STAT_TEXPAGE_Y;
    s |= static_cast<uint32_t>(semi_transparency & 3) << STAT_SEMI;
    s |= static_cast<uint32_t>(texpage_colors & 3) << STAT_DEPTH;
    s |= static_cast<uint32_t>(dither_enabled & 1) << STAT_DITHER;
    s |= static_cast<uint32_t>(draw_to_display & 1) << STAT_DRAW_TO_DISPLAY;
    s |= static_cast<uint32_t>(set_mask_bit & 1) << STAT_SET_MASK;
    s |= static_cast<uint32_t>(check_mask_bit & 1) << STAT_CHECK_MASK;
    s |= static_cast<uint32_t>(interlace_field & 1) << STAT_FIELD;
    s |= static_cast<uint32_t>(reverse_flag & 1) << STAT_REVERSE;
    s |= static_cast<uint32_t>(texture_disable & 1) << STAT_TEX_DISABLE;
    s |= static_cast<uint32_t>(hres2 & 1) << STAT_HRES2;
    s |= static_cast<uint32_t>(hres1 & 3) << STAT_HRES1;
    s |= static_cast<uint32_t>(vres & 1) << STAT_VRES;
    s |= static_cast<uint32_t>(video_mode & 1) << STAT_PAL;
    s |= static_cast<uint32_t>(display_depth & 1) << STAT_DEPTH24;
    s |= static_cast<uint32_t>(vertical_interlace & 1) << STAT_INTERLACE;
    s |= static_cast<uint32_t>(display_disabled & 1) << STAT_DISPLAY_OFF;
    s |= static_cast<uint32_t>(irq1_flag & 1) << STAT_IRQ1;
    // Set for any direction other than 0; the direction itself goes into bits 29 and 30.
    s |= static_cast<uint32_t>((dma_direction & 3) != 0) << STAT_DMA_REQ;
    s |= 1u << STAT_READY_CMD;
    s |= static_cast<uint32_t>(vram_read_active & 1) << STAT_READY_VRAM_SEND;
    s |= 1u << STAT_READY_DMA;
    s |= static_cast<uint32_t>(dma_direction & 3) << STAT_DMA_DIR;
    s |= static_cast<uint32_t>(lcf & 1) << STAT_LCF;
    return s;
}

// ---------------------------------------------------------------------------------------------
// GP1 port

void (*g_gpu_gp1_observer)(uint32_t word);

void gpu_write_gp1(uint32_t word) {
    // The observer sees the word before it takes effect, even one that is then refused.
    if (g_gpu_gp1_observer) g_gpu_gp1_observer(word);
    // Bits 30 and 31 are ignored, so 0x45 acts as 0x05.
    const uint32_t cmd = (word >> 24) & 0x3F;
    if ((cmd >= 0x09 && cmd <= 0x0F) || cmd >= 0x20) {
        static char msg[96];
        std::snprintf(msg, sizeof(msg), "GPU GP1 unknown command 0x%02X (word 0x%08X)", cmd, word);
        psx_fatal(msg);
    }
    switch (cmd) {
    case 0x00:  // reset
        gpu_reset_state(0);
        break;
    case 0x01:  // command buffer reset
        // Abandons a command, upload or polyline part way. Registers stay as they are, and so do
        // pixels an upload has already written.
        gp0_state = GP0_IDLE;
        gp0_words_collected = gp0_words_needed = 0;
        vram_write_remaining = 0;
        break;
    case 0x02:  // acknowledge GPU interrupt
        irq1_flag = 0;
        break;
    case 0x03: {  // display enable
        int off = word & 1;
        // Runs only on the change from shown to blanked, in native-wide mode with at least one
        // known frame buffer. Further blanking writes do not clear the margins again.
        if (off && !display_disabled && ws_clear_reveal() && ws_mode() == 2 && ws_fb_n > 0)
            for (int i = 0; i < ws_fb_n; i++) gr_wide_clear_margins(static_cast<int>(ws_fb_base[i]), 0, 512, 0, 3);
        display_disabled = off;
        break;
    }
    case 0x04:  // DMA direction
        dma_direction = word & 3;
        break;
    case 0x05: {  // display start
        display_area_x = word & 0x3FF;
        display_area_y = (word >> 10) & 0x1FF;
        const uint32_t x = static_cast<uint32_t>(display_area_x);
        bool listed = false;
        // Only the column identifies a frame buffer, so two buffers one above the other count as
        // one entry.
        for (int i = 0; i < ws_fb_n; i++) listed |= ws_fb_base[i] == x;
        if (!listed) {
            // A full list drops its oldest entry: 0, 320, 640, 512 followed by 256 becomes 320,
            // 640, 512, 256.
            if (ws_fb_n == 4) {
                std::memmove(ws_fb_base, ws_fb_base + 1, 3 * sizeof(uint32_t));
                ws_fb_base[3] = x;
            } else {
                ws_fb_base[ws_fb_n++] = x;
            }
        }
        break;
    }
    case 0x06:  // horizontal display range
        h_display_x1 = word & 0xFFF;
        h_display_x2 = (word >> 12) & 0xFFF;
        break;
    case 0x07: {  // vertical display range
        const int y1 = word & 0x3FF, y2 = (word >> 10) & 0x3FF;
        if (y1 < y2) {
            // A new height in 24-bit mode, such as 240 followed by 224, forgets the uploaded span
            // and holds the next three presents. The first height seen does neither, since there
            // is nothing to compare it with.
            if (display_depth && s_d24_prev_disp_h != 0 && s_d24_prev_disp_h != y2 - y1) {
                s_d24_upload_x1 = 0;
                s_d24_present_hold = 3;
            }
            s_d24_prev_disp_h = y2 - y1;
        } else if (display_depth && s_d24_prev_disp_h != 0) {
            s_d24_upload_x1 = 0;
            s_d24_present_hold = 3;
        }
        v_display_y1 = y1;
        v_display_y2 = y2;
        break;
    }
    case 0x08: {  // display mode
        hres1 = word & 3;
        vres = (word >> 2) & 1;
        video_mode = (word >> 3) & 1;
        const int depth = (word >> 4) & 1;
        // The span was measured for the other pixel depth and means nothing in the new one.
        if (depth != display_depth) s_d24_upload_x1 = 0;
        display_depth = depth;
        vertical_interlace = (word >> 5) & 1;
        // The vblank tick updates the field only while interlaced, so without this the old field
        // would stay visible in the status word.
        if (!vertical_interlace) interlace_field = 0;
        hres2 = (word >> 6) & 1;
        reverse_flag = (word >> 7) & 1;
        break;
    }
    default:  // 10h-1Fh: GPU info
        // The replies go into the latch and are fetched through GPUREAD. A number not handled here
        // leaves the latch unchanged.
        switch (word & 15) {
        case 2:
            gpuread_latch = texture_window_value;
            break;
        case 3:
            gpuread_latch = static_cast<uint32_t>(draw_area_top << 10 | draw_area_left);
            break;
        case 4:
            gpuread_latch = static_cast<uint32_t>(draw_area_bottom << 10 | draw_area_right);
            break;
        case 5:
            // Packed as in the GP0(E5h) word, with 11 bits each in two's complement: an offset of
            // (-1, 2) reads back as 0x17FF.
            gpuread_latch = ((static_cast<uint32_t>(draw_offset_y) << 11) & 0x3FF800) |
                            (static_cast<uint32_t>(draw_offset_x) & 0x7FF);
            break;
        case 7:
            gpuread_latch = 2;
            break;
        case 8:
            gpuread_latch = 0;
            break;
        default:
            break;
        }
        break;
    }
    gpu_ws_geometry_changed();  // display mode, range, start or enable, or the frame-buffer list
}

// ---------------------------------------------------------------------------------------------
// Vblank and deferred present

void gpu_vblank_tick() {
    // While interlaced, the field takes the line flag's value from before the toggle.
    const int before = lcf;
    lcf ^= 1;
    if (vertical_interlace) interlace_field = before;

    // A frame that set no drawing offset keeps the figures of the last frame that did.
    if (g_doff_cnt_this > 0) {
        g_doff_cnt_last = g_doff_cnt_this;
        g_doff_min_last = g_doff_min_this;
        g_doff_max_last = g_doff_max_this;
    }
    g_doff_min_this = 0x7FFFFFFF;
    g_doff_max_this = static_cast<int>(0x80000001u);
    g_doff_cnt_this = 0;

    split_trace_last = split_trace_this;
    // Ages measured for another picture size do not carry over, so both restart from 255. With an
    // unchanged size, a half covered this frame goes to 0 and the other grows by one up to 255.
    if (split_trace_this.w != 0 &&
        (split_trace_this.w != split_recent_display_w || split_trace_this.h != split_recent_display_h)) {
        split_recent_display_w = split_trace_this.w;
        split_recent_display_h = split_trace_this.h;
        split_recent_left_age = split_recent_right_age = 255;
        if (split_trace_this.left) split_recent_left_age = 0;
        if (split_trace_this.right) split_recent_right_age = 0;
    } else {
        if (split_trace_this.left) split_recent_left_age = 0;
        else if (split_recent_left_age != 255) split_recent_left_age++;
        if (split_trace_this.right) split_recent_right_age = 0;
        else if (split_recent_right_age != 255) split_recent_right_age++;
    }
    split_trace_this = SplitRecord{};
    gpu_ws_geometry_changed();

    gpustat_poll_count = 0;
    // The hook runs before the interrupt is raised and before the present.
    if (s_vblank_hook) s_vblank_hook();
    sio_zeq_card_unstick_pump();
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
    // In a netplay session the present is only noted, at most once, and gpu_vblank_flush_present
    // runs it later. Otherwise it runs here, inside the tick.
    if (vblank_callback) {
        if (!psx_session_netplay()) vblank_callback();
        else if (s_present_pending < 1) s_present_pending = 1;
    }
}

void gpu_set_vblank_callback(void (*fn)()) { vblank_callback = fn; }
void gpu_set_upload_hook(GpuUploadHook fn) { s_upload_hook = fn; }
void gpu_set_vblank_hook(void (*fn)()) { s_vblank_hook = fn; }

// Makes one present owed if there is none; calling it again does not add more.
void gpu_vblank_arm_deferred_present() {
    if (s_present_pending <= 0) s_present_pending = 1;
}
int gpu_vblank_present_pending() { return s_present_pending > 0 ? 1 : 0; }

void gpu_vblank_flush_present() {
    // Nothing is shown while a flush is already running or while the guest is inside an exception.
    // The owed present stays counted for a later call.
    if (s_flushing_present || s_present_pending < 1 || psx_get_in_exception()) return;
    // Networked play only: holding presents across card transfers and at two fixed game PCs
    // needs the rollback's resume PCs, which exist only with netplay.
    if (psx_session_netplay() && sio_hold_present_for_card()) return;
    s_flushing_present = 1;
    // With no callback the debt is dropped, or it would remain pending.
    if (!vblank_callback) s_present_pending = 0;
    while (vblank_callback && s_present_pending >= 1) {
        // Counted down before the call, so a present armed from inside the callback is seen by the
        // loop and run as well.
        s_present_pending--;
        vblank_callback();
    }
    s_flushing_present = 0;
}

// If a callback leaves without returning to the flush, the guard stays set and later flushes do
// nothing until it is cleared, here or in the function below.
void gpu_vblank_release_present_flush_guard() { s_flushing_present = 0; }
void gpu_vblank_clear_deferred_present() {
    s_present_pending = 0;
    s_flushing_present = 0;
}

uint16_t* gpu_get_vram() {
    gr_vram_will_write(0, 0, kVramW, kVramH);  // the caller may write through the pointer
    return vram;
}
uint16_t* gpu_get_vram_ptr() { return gpu_get_vram(); }

// Gives the rectangle of an upload still in progress as x, y, width and height. Otherwise it
// returns 0 and leaves out untouched.
int gpu_upload_rect(int out[4]) {
    if (gp0_state != GP0_UPLOAD || vram_write_remaining <= 0) return 0;
    out[0] = vram_write_x, out[1] = vram_write_y, out[2] = vram_write_w, out[3] = vram_write_h;
    return 1;
}
uint32_t gpu_get_vram_bytes() { return 0x100000; }

// Both halves must have been covered within the last eight vblanks, so a game may draw them in
// different frames. An age of 255 fails the test.
int gpu_last_frame_vertical_split_screen() { return split_recent_left_age <= 8 && split_recent_right_age <= 8; }

void gpu_vertical_split_debug(int* active, int* left_age, int* right_age) {
    if (active) *active = gpu_last_frame_vertical_split_screen();
    if (left_age) *left_age = split_recent_left_age;
    if (right_age) *right_age = split_recent_right_age;
}

void gpu_ws_frame_stats(GpuWsFrameStats* out) {
    if (!out) return;
    *out = GpuWsFrameStats{s_bg_phase_frame, s_bg_phase_over, ws_last_3d_stamp, ws_ovh_frame, ws_ovh_count,
                           ws_ovh_prev, ws_last_ovh_stamp, ws_sust_ovh_stamp};
}

uint64_t gpu_pollhack_vblank_count() { return g_pollhack_vblank_count; }

void gpu_get_doff_stats(int* min_last, int* max_last, int* cnt_last) {
    if (min_last) *min_last = g_doff_min_last;
    if (max_last) *max_last = g_doff_max_last;
    if (cnt_last) *cnt_last = g_doff_cnt_last;
}

// ---------------------------------------------------------------------------------------------
// Display description

namespace {
struct VisibleWidth {
    int raw, width;
};
struct VisibleRows {
    bool invalid, empty;
    int rows, first, cut, centre;
};
}  // namespace

static VisibleWidth visible_width() {
    // The nominal width is used only when the display range is empty or reversed.
    const int nominal = hres2 ? 368 : hres_lut[hres1 & 3];
    const int div = hres2 ? 7 : cyc_lut[hres1 & 3];
    if (static_cast<unsigned>(h_display_x1) < static_cast<unsigned>(h_display_x2)) {
        // Clocks become pixels, rounded to a multiple of four: 2560 clocks at 8 give 320, and at 7
        // give 365, which becomes 364.
        int raw = ((h_display_x2 - h_display_x1) / div + 2) & ~3;
        if (raw == 0) raw = 4;
        // The raw width is kept beside the one capped at 640, because the split-screen test needs
        // it uncapped.
        return {raw, std::min(raw, 640)};
    }
    return {nominal, nominal};
}

static VisibleRows visible_rows() {
    const int LO = video_mode ? 20 : 16, HI = video_mode ? 308 : 256, CTR = video_mode ? 326 : 272;
    const int y1 = v_display_y1, y2 = v_display_y2;
    VisibleRows r{};
    if (static_cast<unsigned>(y1) >= static_cast<unsigned>(y2)) {
        r.invalid = true;
        return r;
    }
    // Both ends are moved into the window, so a range wholly above it, such as 0 to 10, becomes 16
    // to 16 and counts as empty. A reversed range was already reported as invalid.
    const int top = std::max(LO, std::min(y1, HI)), bottom = std::max(LO, std::min(y2, HI));
    if (bottom <= top) {
        r.empty = true;
        return r;
    }
    r.rows = bottom - top;
    r.first = top - LO;
    r.cut = y1 < LO ? LO - y1 : 0;
    r.centre = (top + bottom - CTR) / 2;
    return r;
}

void gpu_get_display_info(GpuDisplayInfo* out) {
    if (!out) return;
    const int F = video_mode ? 288 : 240, F2 = video_mode ? 576 : 480;
    GpuDisplayInfo d{};
    d.display_x = display_area_x;
    d.display_y = display_area_y;
    d.depth24 = display_depth & 1;
    d.disabled = display_disabled;
    d.width = visible_width().width;
    const VisibleRows r = visible_rows();
    if (r.invalid) {
        d.height = d.frame_rows = vres ? 480 : 240;
    } else if (r.empty) {
        d.height = 0;
        // An empty 24-bit display still has a full frame of rows, while a 15-bit one has none.
        d.frame_rows = d.depth24 ? (vres ? F2 : F) : 0;
    } else if (!d.depth24) {
        if (!vres) {
            d.height = d.frame_rows = r.rows;
            d.screen_offset_y = r.centre;
        } else {
            // With vres set each line counts as two rows, held to the 512 rows of VRAM.
            d.height = d.frame_rows = std::min(2 * r.rows, 512);
            d.screen_offset_y = 2 * r.centre;
        }
    } else if (!vres) {
        d.height = r.first < F ? std::min(r.rows, F - r.first) : 0;
        d.frame_rows = F;
        d.first_row = std::min(r.first, F);
        d.skip_rows = r.cut;
        d.screen_offset_y = r.centre;
    } else {
        d.height = 2 * r.first < F2 ? std::min(2 * r.rows, F2 - 2 * r.first) : 0;
        d.frame_rows = F2;
        d.first_row = std::min(2 * r.first, F2);
        d.skip_rows = 2 * r.cut;
        d.screen_offset_y = 2 * r.centre;
    }
    *out = d;
}

int gpu_display_is_depth24() { return display_depth & 1; }

static void screen_lut_rebuild() {
    // Marked as done before the work, so a table that could not be made is not tried again for
    // each pixel; the plain expansion is used.
    s_screen_lut_init = 1;
    if (s_screen_lut) color_lut_destroy(s_screen_lut);
    s_screen_lut = nullptr;
    int kind = s_screen_kind_cfg;
    // The environment variable wins over the configured kind. A name that is not known leaves the
    // configured kind in place.
    if (const char* env = std::getenv("PSX_SCREEN")) screen_kind_from_name(env, &kind);
    if (kind != 0) {
        // A strength of -1 asks for the kind's own default, and colour space 0 is sRGB.
        ColorLutParams p{kind, -1.0, 0};
        s_screen_lut = color_lut_create(&p);
        if (s_screen_lut && color_lut_is_passthrough(s_screen_lut)) {
            color_lut_destroy(s_screen_lut);
            s_screen_lut = nullptr;
        }
    }
}

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g, uint8_t* b) {
    const int row = (y + info->display_y) & 511;
    if (info->depth24) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(vram + row * kVramW);
        // Packed pixels take three bytes while display_x counts two-byte cells: pixel 10 from cell
        // 8 starts at byte 46. Pixels past the row's 2048 bytes are black and do not wrap.
        const int64_t d = 3 * static_cast<int64_t>(x) + 2 * (info->display_x & 1023);
        if (d < 0 || d + 2 > 2047) {
            *r = *g = *b = 0;
            return;
        }
        *r = bytes[d];
        *g = bytes[d + 1];
        *b = bytes[d + 2];
        return;
    }
    // In 15-bit mode the column wraps to the left edge of VRAM, unlike the 24-bit case above.
    const uint16_t p = vram[row * kVramW + ((info->display_x + x) & 1023)];
    if (!s_screen_lut_init) screen_lut_rebuild();
    if (s_screen_lut) {
        color_lut_map555(s_screen_lut, p, r, g, b);
        return;
    }
    *r = static_cast<uint8_t>((p & 0x1F) << 3);
    *g = static_cast<uint8_t>(((p >> 5) & 0x1F) << 3);
    *b = static_cast<uint8_t>(((p >> 10) & 0x1F) << 3);
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int y) {
    uint8_t r, g, b;
    gpu_display_pixel_rgb(info, x, y, &r, &g, &b);
    return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
}

void gpu_set_screen_kind(int kind) {
    // The unsigned comparison also catches negative kinds; anything outside 0 to 3 becomes the raw
    // picture.
    if (static_cast<unsigned>(kind) >= 4u) kind = 0;
    if (kind != s_screen_kind_cfg) {
        s_screen_kind_cfg = kind;
        // The table is not rebuilt here but at the next pixel that needs it.
        s_screen_lut_init = 0;
    }
}

void gpu_depth24_present_row(const GpuDisplayInfo* info, int row, uint32_t* out, int count) {
    if (!out || count <= 0) return;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(vram + ((info->display_y + row) & 511) * kVramW);
    const int dx = info->display_x & 1023;
    int n = 0;
    // At column 1023 only two bytes of the row remain. The division below rounds toward zero and
    // would still count one pixel, so this case is kept out.
    if (dx != 1023) {
        const int e = 2 * dx;
        // The last pixel may start no later than byte 2045, so display_x 0 gives at most 2045 / 3
        // + 1 = 682 pixels.
        n = std::min(count, (2045 - e) / 3 + 1);
        for (int i = 0; i < n; i++) {
            const int d = e + 3 * i;
            out[i] = 0xFF000000u | static_cast<uint32_t>(bytes[d]) << 16 | static_cast<uint32_t>(bytes[d + 1]) << 8 |
                     bytes[d + 2];
        }
    }
    // The rest of the row is opaque black, so out is filled for the whole count.
    for (int i = n; i < count; i++) out[i] = 0xFF000000u;
}

int gpu_depth24_rgb_limit(uint32_t x, int count) {
    // For 15-bit pictures the count passes through unchanged.
    if (!display_depth || count == 0) return count;
    const int x0 = static_cast<int>(x & 1023);
    if (x0 >= s_d24_upload_x1) return 0;
    // Turns the uploaded cells right of x into bytes and then into whole pixels: 480 cells from x
    // 0 are 960 bytes, or 320 pixels.
    const int c = 2 * (s_d24_upload_x1 - x0);
    if (c <= 3) return 0;
    return std::min(count, c / 3);
}

void gpu_depth24_upload_span_reset() { s_d24_upload_x1 = 0; }

// Returns 1 for each present to be held and counts it off. While the count is above 0, uploads do
// not extend the span either.
int gpu_depth24_present_hold_tick() {
    if (s_d24_present_hold > 0) {
        s_d24_present_hold--;
        return 1;
    }
    return 0;
}

void gpu_depth24_on_savestate_loaded() { s_d24_present_hold = 0; }

void gpu_get_draw_area(int out[6]) {
    out[0] = draw_area_left;
    out[1] = draw_area_top;
    out[2] = draw_area_right;
    out[3] = draw_area_bottom;
    out[4] = draw_offset_x;
    out[5] = draw_offset_y;
}

uint16_t gpu_vram_peek(uint32_t x, uint32_t y) {
    // Coordinates outside VRAM read as 0 and do not wrap.
    if (x >= 1024 || y >= 512) return 0;
    return gr_vram_read(static_cast<int>(x), static_cast<int>(y));
}

void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* h1, uint32_t* h2) {
    if (x1) *x1 = static_cast<uint32_t>(h_display_x1);
    if (x2) *x2 = static_cast<uint32_t>(h_display_x2);
    if (y1) *y1 = static_cast<uint32_t>(v_display_y1);
    if (y2) *y2 = static_cast<uint32_t>(v_display_y2);
    if (h1) *h1 = static_cast<uint32_t>(hres1);
    if (h2) *h2 = static_cast<uint32_t>(hres2);
}

// Notes whether a new draw area covers the left or right half of the displayed picture.
static void split_trace_note_draw_area() {
    const VisibleWidth vw = visible_width();
    const VisibleRows vr = visible_rows();
    // An invalid range is taken as 240 rows, and vres doubles the visible ones.
    int rows = vr.invalid ? 240 : (vr.empty ? 0 : vr.rows * (vres ? 2 : 1));
    // Only a shown 15-bit picture of at least 256 by 128 is judged, and the next test also
    // requires it to lie inside VRAM without wrapping.
    if (display_depth || vw.raw < 256 || rows < 128 || display_disabled) return;
    if (display_area_x + vw.width > 1024 || display_area_y + std::min(rows, 512) > 512) return;
    if (static_cast<unsigned>(draw_area_left) >= static_cast<unsigned>(draw_area_right) ||
        static_cast<unsigned>(draw_area_top) >= static_cast<unsigned>(draw_area_bottom))
        return;
    const int h = std::min(rows, 512);
    // A change of picture size within the frame discards the halves noted for the old one.
    if (split_trace_this.w != 0 && (split_trace_this.w != vw.width || split_trace_this.h != h))
        split_trace_this.left = split_trace_this.right = 0;
    split_trace_this.w = static_cast<uint16_t>(vw.width);
    split_trace_this.h = static_cast<uint16_t>(h);
    // The tolerance is 8 pixels up to a raw width of 287 and a 32nd of the width above that: 10
    // pixels for 320.
    const int g = vw.raw > 287 ? vw.width >> 5 : 8;
    // For a picture 320 wide at x 0, the left half needs a left edge of at most 10 and a right
    // edge from 149 to 169. The right half needs a left edge from 150 to 170 and a right edge of
    // at least 309.
    const int mid = display_area_x + vw.width / 2;
    if (draw_area_left <= display_area_x + g && draw_area_right >= mid - 1 - g && draw_area_right <= mid - 1 + g)
        split_trace_this.left = 1;
    if (draw_area_left >= mid - g && draw_area_left <= mid + g && draw_area_right >= display_area_x + vw.width - 1 - g)
        split_trace_this.right = 1;
}

// ---------------------------------------------------------------------------------------------
// GP0 decode: rejection and preparation

static bool over_limit(const int* xs, const int* ys, int n) {
    // The limit is on the distance between the outermost vertices: 1023 across and 511 down are
    // still drawn, one more is not.
    const auto [xmin, xmax] = std::minmax_element(xs, xs + n);
    const auto [ymin, ymax] = std::minmax_element(ys, ys + n);
    return *xmax - *xmin > 1023 || *ymax - *ymin > 511;
}

// Rectangle overlap with the draw area (horizontal bounds widened for native-wide targets).
static bool rect_visible(int x, int y, int w, int h) {
    int left, right;
    draw_area_host_x_bounds(&left, &right);
    // The draw area includes its right and bottom edges, while x + w and y + h lie one past the
    // shape. The sums are made in 64 bits so that they cannot overflow.
    return left < static_cast<int64_t>(x) + w && x <= right && draw_area_top < static_cast<int64_t>(y) + h &&
           y <= draw_area_bottom;
}

// True only when the box around the points lies wholly to one side of the area. The box may still
// touch the area where the shape itself does not.
static bool bbox_outside(const int* xs, const int* ys, int n, int left, int right) {
    const auto [xmin, xmax] = std::minmax_element(xs, xs + n);
    const auto [ymin, ymax] = std::minmax_element(ys, ys + n);
    return *xmax < left || *xmin > right || *ymax < draw_area_top || *ymin > draw_area_bottom;
}

static bool quad_outside(const int xs[4], const int ys[4]) {
    int left = draw_area_left, right = draw_area_right;
    const int off = ws_nw_offset();
    // The wide bounds come from the left edge, the margin and the display width, not from the draw
    // area's own right edge. With left 0, width 320 and a margin of 50 they are -50 and 369.
    if (off > 0) {
        left = draw_area_left - off;
        right = draw_area_left + off + ws_disp_w() - 1;
    }
    return bbox_outside(xs, ys, 4, left, right);
}

// The blend mode comes from the current texture page, so a polygon that carries a page must load
// it before this call.
static void set_semi() { gr_set_semi_transparency((gp0_cmd_buf[0] >> 25) & 1, semi_transparency); }

// Bits 0 to 23 hold the modulation colour, and bit 24 is passed on as the flag.
static void set_modulation() {
    const uint32_t c = gp0_cmd_buf[0];
    gr_set_color_modulation(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, (c >> 24) & 1);
}

// Perspective is switched off first, so a triangle does not inherit the weights of the one before.
// For a textured triangle, prepare_texture_triangle must come after this call to set its own.
static void prepare_precise_triangle(int i0, int i1, int i2, const int xs[3], const int ys[3]) {
    gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
    if (!gte_geometry_correction_enabled()) {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        return;
    }
    const int idx[3] = {i0, i1, i2};
    int P[6];
    bool any = false;
    for (int k = 0; k < 3; k++) {
        const uint32_t word = gp0_cmd_buf[idx[k]];
        const int rx = vx(word), ry = vy(word);
        const uint32_t addr =
            gp0_cmd_source_addr == kSourceUnknown ? kSourceUnknown : gp0_cmd_source_addr + 4u * static_cast<uint32_t>(idx[k]);
        // Positions in 16.16 fixed point. The whole-pixel position stands in for a vertex that has
        // no precise one, and a single precise vertex is enough to use the precise path.
        int32_t px = rx * 65536, py = ry * 65536;
        int16_t flags = 0;
        if (pgxp_get_precise_vertex(addr, word, rx, ry, &px, &py, &flags)) any = true;
        // The precise position is moved by the same amount as the vertex was moved by placement
        // and offset: raw 100, precise 100.25 and placed 120 give 120.25. The unsigned arithmetic
        // avoids signed overflow.
        P[2 * k] = static_cast<int>(static_cast<uint32_t>(px) + (static_cast<uint32_t>(xs[k] - rx) << 16));
        P[2 * k + 1] = static_cast<int>(static_cast<uint32_t>(py) + (static_cast<uint32_t>(ys[k] - ry) << 16));
    }
    if (any) gr_set_precise_triangle(1, P[0], P[1], P[2], P[3], P[4], P[5]);
    else gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
}

static void prepare_texture_triangle(int i0, int i1, int i2) {
    // Correction stays off at each early return below. All three vertices need a depth other than
    // zero, or the triangle is drawn without it.
    gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
    if (!s_texture_correction_enabled) {
        gpu_debug_texcorr(&GpuTexCorrStats::no_correction);
        return;
    }
    if (gp0_cmd_source_addr == kSourceUnknown) {
        gpu_debug_texcorr(&GpuTexCorrStats::no_source);
        return;
    }
    const int idx[3] = {i0, i1, i2};
    float w[3];
    for (int k = 0; k < 3; k++) {
        uint16_t z = 0;
        // Reduced to a word address within 2 MiB of RAM, the form the depth lookup is given.
        const uint32_t addr = (gp0_cmd_source_addr + 4u * static_cast<uint32_t>(idx[k])) & 0x1FFFFC;
        if (!gte_precision_load_word(addr, gp0_cmd_buf[idx[k]], nullptr, nullptr, &z) || z == 0) {
            gpu_debug_texcorr(&GpuTexCorrStats::no_depth);
            return;
        }
        w[k] = 1.0f / static_cast<float>(z);
    }
    gpu_debug_texcorr(&GpuTexCorrStats::armed);
    // Only the ratios between the weights matter, so the largest is scaled to 1: depths of 100,
    // 200 and 400 give 1, 0.5 and 0.25.
    const float m = std::max({w[0], w[1], w[2]});
    gr_set_perspective_triangle(1, w[0] / m, w[1] / m, w[2] / m);
}

// Raw vertices of a polygon command: count, word index of each vertex.
static int polygon_vertices(uint32_t op, int idx[4], int xs[4], int ys[4]) {
    const int n = (op & 0x08) ? 4 : 3;
    // A vertex is followed by a texture word if bit 2 is set and by the next vertex's colour if
    // bit 4 is set. Opcode 0x3C has both, so its vertices are words 1, 4, 7 and 10.
    const int stride = 1 + ((op >> 2) & 1) + ((op >> 4) & 1);
    for (int k = 0; k < n; k++) {
        idx[k] = 1 + k * stride;
        xs[k] = vx(gp0_cmd_buf[idx[k]]);
        ys[k] = vy(gp0_cmd_buf[idx[k]]);
    }
    return n;
}

static void add_offset(int* xs, int* ys, int n) {
    for (int i = 0; i < n; i++) xs[i] += draw_offset_x, ys[i] += draw_offset_y;
}

// Returns false when the triangle is dropped; otherwise xs/ys are final.
static bool triangle_flow(int xs[3], int ys[3]) {
    // The size limit is tested on the raw vertices, so neither the widescreen shift nor the offset
    // can change which triangles are drawn.
    if (over_limit(xs, ys, 3)) return false;
    if (ws_anchor_addr() == 0) ws_nw_hud_shift_vertices(xs);
    add_offset(xs, ys, 3);
    return !draw_area_out_bbox(xs, ys);
}

// The palette's column is stored in steps of 16 cells and its row as is, both in the upper half of
// the first texture word.
static inline uint16_t tex_clut_x(uint32_t w) { return static_cast<uint16_t>(((w >> 16) & 0x3F) * 16); }
static inline uint16_t tex_clut_y(uint32_t w) { return static_cast<uint16_t>((w >> 22) & 0x1FF); }
static inline int tex_u(uint32_t w) { return w & 0xFF; }
static inline int tex_v(uint32_t w) { return (w >> 8) & 0xFF; }

// Rounds halves away from zero, so shapes stay symmetrical about their anchor: at a ratio of 3/4,
// 10 becomes 8 and -10 becomes -8.
static int round_scaled(int rel) {
    const int64_t p = static_cast<int64_t>(rel) * ws_xnum(), d = ws_xden();
    return static_cast<int>(p >= 0 ? (p + d / 2) / d : -((d / 2 - p) / d));
}

// ---------------------------------------------------------------------------------------------
// Quads and the variable textured rectangle

// The step the four quad commands share: the vertices (stride words apart from word 1), which of
// the two triangles 0-1-2 and 2-1-3 fit the size limit, and, after any kind's own early case,
// the widescreen placement (each kind takes its own steps), the drawing offset and the draw-area
// test; then each fitting triangle with its precise-vertex set-up.
struct Quad {
    int idx[4];  // command word of each vertex
    int xs[4], ys[4];
    // Which of the two triangles are within the size limit; the other is left out when drawing.
    bool fits[2];
};
// The two triangles share the edge between vertices 1 and 2, and this order makes both turn the
// same way.
constexpr int kQuadTriangles[2][3] = {{0, 1, 2}, {2, 1, 3}};

// False when neither triangle fits: nothing of the quad is drawn.
static bool quad_decode(int stride, Quad& q) {
    for (int k = 0; k < 4; k++) {
        q.idx[k] = 1 + k * stride;
        q.xs[k] = vx(gp0_cmd_buf[q.idx[k]]), q.ys[k] = vy(gp0_cmd_buf[q.idx[k]]);
    }
    // Each half is tested alone on the raw vertices, so a quad can lose one triangle and still
    // show the other.
    for (int t = 0; t < 2; t++) {
        const int* v = kQuadTriangles[t];
        const int tx[3] = {q.xs[v[0]], q.xs[v[1]], q.xs[v[2]]}, ty[3] = {q.ys[v[0]], q.ys[v[1]], q.ys[v[2]]};
        q.fits[t] = !over_limit(tx, ty, 3);
    }
    return q.fits[0] || q.fits[1];
}

// Placement steps a quad command can ask for; quad_place applies them in this order, before the
// shift for fixed screen elements and the drawing offset.
enum : unsigned { kQuadTagAnchor = 1, kQuadAutoUi = 2, kQuadBackdrop = 4 };

// False when the placed quad lies outside the draw area.
static bool quad_place(unsigned steps, Quad& q) {
    int* const xs = q.xs;
    int* const ys = q.ys;
    int anchor = 0;
    // Distances from the anchor are scaled, so a vertex on the anchor stays where it is.
    if ((steps & kQuadTagAnchor) && ws_tagged_anchor(&anchor))
        for (int& x : q.xs) x = anchor + round_scaled(x - anchor);
    if (steps & kQuadAutoUi) ws_auto_ui_transform_quad(xs, ys);
    if ((steps & kQuadBackdrop) && ws_nw_backdrop() && native_wide()) ws_nw_backdrop_stretch_quad(xs, ys);
    if (ws_anchor_addr() == 0 && native_wide()) {
        const auto [mn, mx] = std::minmax_element(xs, xs + 4);
        // One shift is worked out from the quad's whole extent and given to all four vertices, so
        // its shape does not change.
        const int shift = ws_nw_hud_shift(*mn, *mx - *mn);
        for (int& x : q.xs) x += shift;
    }
    add_offset(xs, ys, 4);
    return !quad_outside(xs, ys);
}

// draw(v, tx, ty) for each fitting triangle: v its vertex numbers, tx/ty its placed corners.
template <class Draw>
static void quad_triangles(const Quad& q, bool textured, Draw&& draw) {
    for (int t = 0; t < 2; t++) {
        if (!q.fits[t]) continue;
        const int* v = kQuadTriangles[t];
        const int tx[3] = {q.xs[v[0]], q.xs[v[1]], q.xs[v[2]]}, ty[3] = {q.ys[v[0]], q.ys[v[1]], q.ys[v[2]]};
        // The precise and perspective settings apply to the next triangle drawn, so they are made
        // again for each half immediately before its draw.
        prepare_precise_triangle(q.idx[v[0]], q.idx[v[1]], q.idx[v[2]], tx, ty);
        if (textured) prepare_texture_triangle(q.idx[v[0]], q.idx[v[1]], q.idx[v[2]]);
        draw(v, tx, ty);
    }
}

static void gp0_exec_mono_quad() {
    const uint32_t* w = gp0_cmd_buf;
    Quad q;
    if (!quad_decode(1, q)) return;
    const int* xs = q.xs;
    const int* ys = q.ys;
    const uint16_t colour = rgb24_to_15(w[0]);
    // A rectangle that covers the whole display is recognised from its raw vertices and drawn as
    // one flat rectangle, without the usual placement.
    if (xs[2] == xs[0] && xs[3] == xs[1] && ys[1] == ys[0] && ys[3] == ys[2] && xs[0] < xs[1] && ys[0] < ys[2] &&
        xs[0] <= 0 && ys[0] <= 0 && xs[1] >= ws_disp_w() && ys[2] >= visible_rows_or_240()) {
        int x0 = xs[0], wdt = xs[1] - xs[0];
        const int h = ys[2] - ys[0];
        if (native_wide()) {
            int lx = 0;
            // With a local viewport in use, the quad must also cover that viewport before it is
            // widened.
            bool covers = true;
            if (ws_local_viewport_layout(&lx, nullptr, nullptr, nullptr))
                covers = lx >= xs[0] && xs[1] >= lx + ws_disp_w();
            if (covers) {
                // Widened by the margin on both sides: with a margin of 50, a quad from 0 to 320
                // becomes -50 to 370.
                x0 -= ws_nw_offset();
                wdt += 2 * ws_nw_offset();
            }
        }
        set_semi();
        gr_draw_flat_rect(x0 + draw_offset_x, ys[0] + draw_offset_y, wdt, h, colour);
        return;
    }
    if (!quad_place(kQuadBackdrop, q)) return;
    set_semi();
    // A blended upright quad is drawn as one rectangle, which has no diagonal shared by two
    // triangles where pixels could be blended twice.
    if (((w[0] >> 25) & 1) && ws_axis_aligned_quad(q.xs, q.ys)) {
        const auto [mnx, mxx] = std::minmax_element(xs, xs + 4);
        const auto [mny, mxy] = std::minmax_element(ys, ys + 4);
        // A quad with no width or no height goes on to the triangle path.
        if (*mxx - *mnx > 0 && *mxy - *mny > 0) {
            gr_draw_flat_rect(*mnx, *mny, *mxx - *mnx, *mxy - *mny, colour);
            return;
        }
    }
    quad_triangles(q, false, [&](const int*, const int tx[3], const int ty[3]) {
        gr_draw_flat_triangle(tx[0], ty[0], tx[1], ty[1], tx[2], ty[2], colour);
    });
}

static void gp0_exec_textured_quad() {
    const uint32_t* w = gp0_cmd_buf;
    Quad q;
    int us[4], vs[4];
    for (int k = 0; k < 4; k++) us[k] = tex_u(w[2 + 2 * k]), vs[k] = tex_v(w[2 + 2 * k]);
    const uint16_t clut_x = tex_clut_x(w[2]), clut_y = tex_clut_y(w[2]);
    const uint16_t texpage = static_cast<uint16_t>((w[4] >> 16) & 0x1FF);
    // The page is loaded before any rejection, so even a quad that is not drawn leaves its page
    // for later commands. set_semi also needs the new blend mode.
    load_texpage_attr(texpage);
    if (!quad_decode(2, q)) return;
    if (!quad_place(kQuadTagAnchor | kQuadAutoUi | kQuadBackdrop, q)) return;
    set_modulation();
    set_semi();
    const int* xs = q.xs;
    const int* ys = q.ys;
    // An upright quad whose texture runs parallel to its sides is drawn as a rectangle. A quad
    // without width or height does not qualify.
    if (ys[0] == ys[1] && ys[2] == ys[3] && xs[0] == xs[2] && xs[1] == xs[3] && us[0] == us[2] && us[1] == us[3] &&
        vs[0] == vs[1] && vs[2] == vs[3] && xs[1] != xs[0] && ys[2] != ys[0]) {
        const int rw = std::abs(xs[1] - xs[0]), rh = std::abs(ys[2] - ys[0]);
        const int rx = std::min(xs[0], xs[1]), ry = std::min(ys[0], ys[2]);
        // The corners are sorted, and the texture ends are swapped with them so that mirroring is
        // kept. With x from 100 to 60 and u from 0 to 40, the rectangle starts at 60 with u
        // running from 40 to 0.
        const bool left0 = xs[0] < xs[1], top0 = ys[0] < ys[2];
        const int u_start = left0 ? us[0] : us[1], u_end = left0 ? us[1] : us[0];
        const int v_start = top0 ? vs[0] : vs[2], v_end = top0 ? vs[2] : vs[0];
        const uint16_t page = cur_texpage();
        // One texel per pixel in both directions needs no scaling. A mirrored quad has a negative
        // difference and takes the scaled call.
        if (u_end - u_start == rw && v_end - v_start == rh)
            gr_draw_textured_rect(rx, ry, rw, rh, u_start, v_start, clut_x, clut_y, page);
        else
            gr_draw_textured_rect_scaled(rx, ry, rw, rh, u_start, v_start, u_end, v_end, clut_x, clut_y, page);
        return;
    }
    quad_triangles(q, true, [&](const int* v, const int tx[3], const int ty[3]) {
        gr_draw_textured_triangle(tx[0], ty[0], us[v[0]], vs[v[0]], tx[1], ty[1], us[v[1]], vs[v[1]], tx[2], ty[2],
                                  us[v[2]], vs[v[2]], clut_x, clut_y, texpage);
    });
}

static void gp0_exec_shaded_quad() {
    const uint32_t* w = gp0_cmd_buf;
    Quad q;
    uint32_t rgb[4];
    for (int k = 0; k < 4; k++) rgb[k] = w[2 * k] & 0xFFFFFF;
    if (!quad_decode(2, q) || !quad_place(kQuadBackdrop, q)) return;
    gpu_debug_shaded_quad(q.xs, q.ys, rgb);
    set_semi();
    uint16_t c[4];
    // Reduced to 15 bits only for drawing; the debug record above gets the full colours.
    for (int k = 0; k < 4; k++) c[k] = rgb24_to_15(rgb[k]);
    quad_triangles(q, false, [&](const int* v, const int tx[3], const int ty[3]) {
        gr_draw_gouraud_triangle(tx[0], ty[0], c[v[0]], tx[1], ty[1], c[v[1]], tx[2], ty[2], c[v[2]]);
    });
}

static void gp0_exec_shaded_textured_quad() {
    const uint32_t* w = gp0_cmd_buf;
    Quad q;
    int us[4], vs[4], rgb[4];
    for (int k = 0; k < 4; k++) {
        // The vertex colours keep all 24 bits here, since they are passed on to tint the texture
        // and not converted to a 15-bit pixel.
        rgb[k] = static_cast<int>(w[3 * k] & 0xFFFFFF);
        us[k] = tex_u(w[2 + 3 * k]), vs[k] = tex_v(w[2 + 3 * k]);
    }
    const uint16_t clut_x = tex_clut_x(w[2]), clut_y = tex_clut_y(w[2]);
    const uint16_t texpage = static_cast<uint16_t>((w[5] >> 16) & 0x1FF);
    const int raw = (w[0] >> 24) & 1;
    load_texpage_attr(texpage);
    if (!quad_decode(3, q) || !quad_place(kQuadAutoUi, q)) return;
    set_semi();
    quad_triangles(q, true, [&](const int* v, const int tx[3], const int ty[3]) {
        gr_draw_shaded_textured_triangle(tx[0], ty[0], us[v[0]], vs[v[0]], rgb[v[0]], tx[1], ty[1], us[v[1]], vs[v[1]],
                                         rgb[v[1]], tx[2], ty[2], us[v[2]], vs[v[2]], rgb[v[2]], clut_x, clut_y, texpage,
                                         raw);
    });
}

static void gp0_exec_textured_rect() {
    const uint32_t* w = gp0_cmd_buf;
    int x = vx(w[1]), y = vy(w[1]);
    const int u = tex_u(w[2]), v = tex_v(w[2]);
    const uint16_t clut_x = tex_clut_x(w[2]), clut_y = tex_clut_y(w[2]);
    const int wdt = w[3] & 0x3FF, h = (w[3] >> 16) & 0x1FF;
    int new_w = wdt;
    bool resized = false;
    // The native-wide shift further down is chosen by the original position, so that is kept
    // before any scaling moves x.
    const int x_before = x;
    if (stretch_active() && wdt != 0) {
        int anchor = 0, tw = 0;
        // The first method that applies decides: a tagged anchor, then a recognised interface
        // group, then the general rule for screen overlays.
        if (ws_tagged_anchor(&anchor)) {
            x = anchor + round_scaled(x - anchor);
            // The width is scaled to the nearest pixel and kept at 1 or more: 10 at a ratio of 3/4
            // gives (30 + 2) / 4 = 8.
            new_w = std::max(1, (ws_xnum() * wdt + ws_xden() / 2) / ws_xden());
            resized = new_w != wdt;
        } else if (tw = wdt, ws_auto_ui_transform_rect(&x, y, &tw, h)) {
            if (tw != 0 && tw != wdt) new_w = tw, resized = true;
        } else if (ws_hud_sprt()) {
            int base = 0, W = 0, lx = 0, total = 0;
            if (ws_local_viewport_layout(&lx, nullptr, &total, nullptr)) base = lx, W = total;
            else {
                GpuDisplayInfo d;
                gpu_get_display_info(&d);
                W = d.width ? d.width : 320;
            }
            const int rel = x - base;
            int anchor2 = base;
            // The anchor depends on where the rectangle's middle lies: the left edge for the first
            // third of the picture, the centre for the second and the right edge for the last. For
            // W 320, a width of 16 at x 290 gives 596 * 3 = 1788, above 1280, so the right edge is
            // used.
            if ((wdt + 2 * rel) * 3 >= 2 * W) anchor2 = base + W / 2;
            if ((wdt + 2 * rel) * 3 > 4 * W) anchor2 = base + W;
            x = anchor2 + round_scaled(x - anchor2);
            new_w = std::max(1, (ws_xnum() * wdt + ws_xden() / 2) / ws_xden());
            resized = new_w != wdt;
        }
    }
    if (native_wide()) x += ws_nw_hud_shift(x_before, wdt);
    x += draw_offset_x;
    y += draw_offset_y;
    if (new_w <= 0 || h == 0) return;
    int left = draw_area_left, right = draw_area_right;
    // The same widened bounds as in quad_outside, applied to a rectangle whose width may have been
    // scaled.
    if (ws_nw_offset() > 0) {
        left = draw_area_left - ws_nw_offset();
        right = draw_area_left + ws_nw_offset() + ws_disp_w() - 1;
    }
    if (!(left < static_cast<int64_t>(x) + new_w && x <= right && draw_area_top < y + h && y <= draw_area_bottom))
        return;
    set_modulation();
    set_semi();
    // The scaled call keeps the original range of texels and spreads it over the new width.
    if (!resized) gr_draw_textured_rect(x, y, wdt, h, u, v, clut_x, clut_y, cur_texpage());
    else gr_draw_textured_rect_scaled(x, y, new_w, h, u, v, u + wdt, v + h, clut_x, clut_y, cur_texpage());
}

// ---------------------------------------------------------------------------------------------
// Other command groups

static void exec_triangle(uint32_t op) {
    const uint32_t* w = gp0_cmd_buf;
    int idx[4], xs[4], ys[4];
    polygon_vertices(op, idx, xs, ys);
    if (op & 0x04) {  // textured: the page attribute comes first
        // The page is in the texture word after the second vertex: word 4 for a flat textured
        // triangle and word 5 for a shaded one.
        const int tex1 = idx[1] + 1;
        load_texpage_attr((w[tex1] >> 16) & 0x1FF);
    }
    // The page loaded above stays current even when the triangle is dropped here.
    if (!triangle_flow(xs, ys)) return;
    // Four layouts are told apart by opcode: flat, flat textured, shaded and shaded textured. Each
    // set-up call names the vertices by their word numbers, which also give their RAM addresses.
    if (op <= 0x23) {
        set_semi();
        prepare_precise_triangle(idx[0], idx[1], idx[2], xs, ys);
        gr_draw_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], rgb24_to_15(w[0]));
    } else if (op <= 0x27) {
        set_modulation();
        set_semi();
        prepare_precise_triangle(1, 3, 5, xs, ys);
        prepare_texture_triangle(1, 3, 5);
        gr_draw_textured_triangle(xs[0], ys[0], tex_u(w[2]), tex_v(w[2]), xs[1], ys[1], tex_u(w[4]), tex_v(w[4]),
                                  xs[2], ys[2], tex_u(w[6]), tex_v(w[6]), tex_clut_x(w[2]), tex_clut_y(w[2]),
                                  static_cast<uint16_t>((w[4] >> 16) & 0x1FF));
    } else if (op <= 0x33) {
        set_semi();
        prepare_precise_triangle(1, 3, 5, xs, ys);
        gr_draw_gouraud_triangle(xs[0], ys[0], rgb24_to_15(w[0]), xs[1], ys[1], rgb24_to_15(w[2]), xs[2], ys[2],
                                 rgb24_to_15(w[4]));
    } else {
        set_semi();
        prepare_precise_triangle(1, 4, 7, xs, ys);
        prepare_texture_triangle(1, 4, 7);
        gr_draw_shaded_textured_triangle(
            xs[0], ys[0], tex_u(w[2]), tex_v(w[2]), static_cast<int>(w[0] & 0xFFFFFF), xs[1], ys[1], tex_u(w[5]),
            tex_v(w[5]), static_cast<int>(w[3] & 0xFFFFFF), xs[2], ys[2], tex_u(w[8]), tex_v(w[8]),
            static_cast<int>(w[6] & 0xFFFFFF), tex_clut_x(w[2]), tex_clut_y(w[2]),
            static_cast<uint16_t>((w[5] >> 16) & 0x1FF), (w[0] >> 24) & 1);
    }
}

static void exec_line(uint32_t op) {
    const uint32_t* w = gp0_cmd_buf;
    const bool shaded = op >= 0x50;
    // A shaded line has a second colour between its vertices, which moves the second vertex from
    // word 2 to word 3.
    const int i0 = 1, i1 = shaded ? 3 : 2;
    int xs[2] = {vx(w[i0]), vx(w[i1])}, ys[2] = {vy(w[i0]), vy(w[i1])};
    if (std::abs(xs[1] - xs[0]) > 1023 || std::abs(ys[1] - ys[0]) > 511) return;
    if (ws_anchor_addr() == 0 && native_wide()) {
        // The shift is chosen from the line's left end and its width, then applied to both ends so
        // that the slope stays the same.
        const int shift = ws_nw_hud_shift(std::min(xs[0], xs[1]), std::abs(xs[1] - xs[0]));
        if (shift) xs[0] += shift, xs[1] += shift;
    }
    add_offset(xs, ys, 2);
    int left, right;
    draw_area_host_x_bounds(&left, &right);
    if (bbox_outside(xs, ys, 2, left, right)) return;
    set_semi();
    if (shaded) gr_draw_shaded_line(xs[0], ys[0], rgb24_to_15(w[0]), xs[1], ys[1], rgb24_to_15(w[2]));
    else gr_draw_line(xs[0], ys[0], xs[1], ys[1], rgb24_to_15(w[0]));
}

static void exec_flat_rect() {
    const uint32_t* w = gp0_cmd_buf;
    int x = vx(w[1]), y = vy(w[1]);
    int wdt = std::min<int>(w[2] & 0xFFFF, 1023);
    const int h = std::min<int>(w[2] >> 16, 511);
    if (native_wide()) {
        // A rectangle that covers the whole display in native-wide mode is extended by the margin
        // on both sides, as a full-screen flat quad is.
        if (x <= ws_disp_x() && x + wdt >= ws_disp_x() + ws_disp_w() && y <= 0 && y + h >= visible_rows_or_240()) {
            x -= ws_nw_offset();
            wdt += 2 * ws_nw_offset();
        }
    }
    if (stretch_active() && wdt > 0) {
        // The transform works on copies, so a call that declines leaves the position and width
        // alone.
        int nx = x, nw = wdt;
        if (ws_auto_ui_transform_rect(&nx, y, &nw, h)) x = nx, wdt = nw;
    }
    if (native_wide()) x += ws_nw_hud_shift(x, wdt);
    if (wdt <= 0 || h == 0) return;
    x += draw_offset_x;
    y += draw_offset_y;
    if (!rect_visible(x, y, wdt, h)) return;
    set_semi();
    gr_draw_flat_rect(x, y, wdt, h, rgb24_to_15(w[0]));
}

static void exec_dot(uint32_t op) {
    const uint32_t* w = gp0_cmd_buf;
    int x = vx(w[1]), y = vy(w[1]);
    const bool textured = op >= 0x6C;
    // A dot may be moved but is not resized: the result is ignored and both drawing calls below
    // use 1 by 1.
    if (stretch_active()) ws_sprt_fixed_transform(&x, y, 1);
    if (!textured && native_wide()) x += ws_nw_hud_shift(x, 1);
    x += draw_offset_x;
    y += draw_offset_y;
    if (!textured) {
        int left, right;
        draw_area_host_x_bounds(&left, &right);
        if (x < left || x > right || y < draw_area_top || y > draw_area_bottom) return;
        set_semi();
        gr_draw_flat_rect(x, y, 1, 1, rgb24_to_15(w[0]));
        return;
    }
    set_modulation();
    set_semi();
    gr_draw_textured_rect(x, y, 1, 1, tex_u(w[2]), tex_v(w[2]), tex_clut_x(w[2]), tex_clut_y(w[2]), cur_texpage());
}

static void exec_sprite(uint32_t op) {
    const uint32_t* w = gp0_cmd_buf;
    const int s = (op & 0x18) == 0x10 ? 8 : 16;  // 70h-77h: 8x8, 78h-7Fh: 16x16
    const bool textured = op & 0x04;
    int x = vx(w[1]), y = vy(w[1]);
    int wdt = s;
    if (stretch_active()) {
        // A result of 0 or of the original size leaves the width as it was; any other value is the
        // new width.
        const int r = ws_sprt_fixed_transform(&x, y, s);
        if (r != 0 && r != s) {
            wdt = r;
            if (wdt <= 0 && (op & 0xFC) != 0x78) return;
        }
    }
    // The shift is chosen with the original size, not with the scaled width.
    if (native_wide()) x += ws_nw_hud_shift(x, s);
    x += draw_offset_x;
    y += draw_offset_y;
    const bool flat16 = (op & 0xFC) == 0x78;
    if (!flat16 && !rect_visible(x, y, wdt, s)) return;
    if (textured) {
        set_modulation();
        set_semi();
        if (wdt == s)
            gr_draw_textured_rect(x, y, s, s, tex_u(w[2]), tex_v(w[2]), tex_clut_x(w[2]), tex_clut_y(w[2]),
                                  cur_texpage());
        else
            gr_draw_textured_rect_scaled(x, y, wdt, s, tex_u(w[2]), tex_v(w[2]), tex_u(w[2]) + s, tex_v(w[2]) + s,
                                         tex_clut_x(w[2]), tex_clut_y(w[2]), cur_texpage());
    } else {
        set_semi();
        gr_draw_flat_rect(x, y, wdt, s, rgb24_to_15(w[0]));
    }
}

static void exec_transfer(uint32_t op) {
    const uint32_t* w = gp0_cmd_buf;
    if (op <= 0x9F) {
        const int sx = w[1] & 0x3FF, sy = (w[1] >> 16) & 0x1FF, dx = w[2] & 0x3FF, dy = (w[2] >> 16) & 0x1FF;
        int cw = w[3] & 0x3FF, ch = (w[3] >> 16) & 0x1FF;
        // A size field of 0 stands for the full extent, 1024 columns or 512 rows. The upload and
        // read commands below follow the same rule.
        if (cw == 0) cw = 1024;
        if (ch == 0) ch = 512;
        gr_copy_rect(sx, sy, dx, dy, cw, ch);
        return;
    }
    const int x = w[1] & 0x3FF, y = (w[1] >> 16) & 0x1FF;
    int tw = w[2] & 0x3FF, th = (w[2] >> 16) & 0x1FF;
    if (tw == 0) tw = 1024;
    if (th == 0) th = 512;
    if (op <= 0xBF) {
        vram_write_x = static_cast<uint16_t>(x), vram_write_y = static_cast<uint16_t>(y);
        vram_write_w = static_cast<uint16_t>(tw), vram_write_h = static_cast<uint16_t>(th);
        vram_write_col = vram_write_row = 0;
        // Two pixels go into a word, rounded up: 3 x 1 pixels need two words.
        vram_write_remaining = (tw * th + 1) / 2;
        // Announced before the first pixel arrives, because gp0_upload_word writes into VRAM
        // directly.
        gr_vram_will_write(x, y, tw, th);
        gp0_state = GP0_UPLOAD;
        gpu_debug_upload_begin(x, y, tw, th);
    } else {
        vram_read_x = static_cast<uint16_t>(x), vram_read_y = static_cast<uint16_t>(y);
        vram_read_w = static_cast<uint16_t>(tw), vram_read_h = static_cast<uint16_t>(th);
        vram_read_col = vram_read_row = 0;
        // Nothing is copied here. GPUREAD fetches each pixel when it is asked for, so drawing done
        // in between shows in the words still to be read.
        vram_read_active = 1;
        gpu_debug_readout_begin(x, y, tw, th);
    }
}

static void exec_environment(uint32_t op) {
    const uint32_t w = gp0_cmd_buf[0];
    switch (op) {
    case 0xE1:  // draw mode
        load_texpage_attr(w);
        dither_enabled = (w >> 9) & 1;
        draw_to_display = (w >> 10) & 1;
        texture_disable = (w >> 11) & 1;
        break;
    case 0xE2:  // texture window
        // The whole 20-bit value is kept as well, because GP1 info request 2 returns it.
        texture_window_value = w & 0xFFFFF;
        gr_set_texture_window(texture_window_value);
        break;
    case 0xE3:  // draw area top-left
    case 0xE4:  // draw area bottom-right
        // Each command changes one corner, and the renderer is then given the complete area.
        // Between the two commands the area mixes a new corner with an old one.
        if (op == 0xE3) draw_area_left = w & 0x3FF, draw_area_top = (w >> 10) & 0x3FF;
        else draw_area_right = w & 0x3FF, draw_area_bottom = (w >> 10) & 0x3FF;
        // Must follow the register update, as it reads the new corners.
        split_trace_note_draw_area();
        gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
        gpu_ws_geometry_changed();
        ws_nw_sync_target();
        break;
    case 0xE5:  // drawing offset
        draw_offset_x = sext11(w & 0x7FF);
        draw_offset_y = sext11((w >> 11) & 0x7FF);
        // The vertical offset's range and count are gathered over the frame and passed on at the
        // vblank.
        g_doff_min_this = std::min(g_doff_min_this, draw_offset_y);
        g_doff_max_this = std::max(g_doff_max_this, draw_offset_y);
        g_doff_cnt_this++;
        gr_set_draw_offset(draw_offset_x, draw_offset_y);
        break;
    case 0xE6:  // mask bits
        set_mask_bit = w & 1;
        check_mask_bit = (w >> 1) & 1;
        gr_set_mask_bits(set_mask_bit, check_mask_bit);
        break;
    default:
        break;
    }
}

static void exec_fill() {
    const uint32_t* w = gp0_cmd_buf;
    // A fill starts on a 16-pixel boundary and its width is rounded up to a multiple of 16: x 20
    // becomes 16, and a width of 17 becomes 32.
    const int x = w[1] & 0x3F0, y = (w[1] >> 16) & 0x1FF;
    const int fw = ((w[2] & 0x3FF) + 15) & ~15, fh = (w[2] >> 16) & 0x1FF;
    const uint16_t colour = rgb24_to_15(w[0]);
    gr_fill_rect(x, y, fw, fh, colour);
    if (native_wide()) {
        bool fb = false;
        // In native-wide mode the margins are cleared too, but only when the fill starts at a
        // known display column or at the local viewport being drawn to.
        for (int i = 0; i < ws_fb_n; i++) fb |= ws_fb_base[i] == static_cast<uint32_t>(x);
        int lx = 0;
        if (!fb && ws_local_viewport_draw_target(&lx)) fb = lx == x;
        if (fb) gr_wide_clear(x, y, fh, colour);
    }
}

// ---------------------------------------------------------------------------------------------
// Preamble statistics

static void census_note(uint32_t op, uint32_t frame) {
    GpuCensusRecord rec{};
    rec.frame = frame;
    rec.src_addr = gp0_cmd_source_addr;
    rec.cam_x = static_cast<int16_t>(psx_read_half(0x1F800176));
    rec.cam_y = static_cast<int16_t>(psx_read_half(0x1F800186));
    rec.x = static_cast<int16_t>(vx(gp0_cmd_buf[1]));
    rec.y = static_cast<int16_t>(vy(gp0_cmd_buf[1]));
    // Lines and rectangles record their first vertex as the whole extent; polygons replace it with
    // the range of all their vertices.
    rec.xmin = rec.xmax = rec.x;
    if (op <= 0x3F) {
        int idx[4], xs[4], ys[4];
        const int n = polygon_vertices(op, idx, xs, ys);
        const auto [mn, mx] = std::minmax_element(xs, xs + n);
        rec.xmin = static_cast<int16_t>(*mn);
        rec.xmax = static_cast<int16_t>(*mx);
    }
    rec.base_x = static_cast<int16_t>(draw_area_left);
    rec.opcode = static_cast<uint8_t>(op);
    rec.tagged = psx_ws_prim_is_tagged() ? 1 : 0;
    ws_census_record(rec);
}

static void overhang_note(uint32_t op, uint32_t frame) {
    // With widescreen active, tagged primitives are not counted as overhanging.
    if (ws_mode() != 0 && gp0_cmd_source_addr != kSourceUnknown && psx_ws_prim_is_tagged()) return;
    int idx[4], xs[4], ys[4];
    const int n = polygon_vertices(op, idx, xs, ys);
    const auto [mn, mx] = std::minmax_element(xs, xs + n);
    // Only a polygon that reaches more than 24 pixels past either side counts: for a width of 320,
    // below -24 or above 344.
    if (!(*mn < -24 || *mx > ws_disp_w() + 24)) return;
    if (ws_ovh_frame == frame) {
        ws_ovh_count++;
        // The fourth such polygon marks the frame, once. When the frame before was marked as well,
        // this one is also recorded as sustained.
        if (ws_ovh_count > 3 && ws_last_ovh_stamp != frame) {
            if (ws_last_ovh_stamp == frame - 1) ws_sust_ovh_stamp = frame;
            ws_last_ovh_stamp = frame;
        }
    } else {
        // The previous count is kept only if it belongs to the frame just before; after a gap it
        // is 0.
        ws_ovh_prev = ws_ovh_frame == frame - 1 ? ws_ovh_count : 0;
        ws_ovh_count = 1;
        ws_ovh_frame = frame;
    }
}

static void gp0_execute_command() {
    const uint32_t op = gp0_cmd_buf[0] >> 24;
    gpu_debug_command(gp0_cmd_buf, gp0_words_needed, gp0_cmd_source_addr, gp0_ot_rank);
    const uint32_t frame = frame_now();
    // The flag is cleared at the first command of each new frame.
    if (frame != s_bg_phase_frame) {
        s_bg_phase_frame = frame;
        s_bg_phase_over = 0;
    }
    // Shaded polygons are taken as the sign of a 3D scene, and the frame they were last seen in is
    // kept.
    if (op >= 0x30 && op <= 0x3F) {
        ws_last_3d_stamp = frame;
        s_bg_phase_over = 1;
    }
    if (op >= 0x20 && op <= 0x7F && gpu_ws_census_on()) census_note(op, frame);
    if (op >= 0x20 && op <= 0x3F) overhang_note(op, frame);

    // These two calls bracket the drawing of one command, so the end call must be reached; the
    // handlers return normally when they reject a shape.
    gpu_ws_command_begin();
    gp0_dispatch(op);
    gpu_ws_command_end();
}

static void gp0_dispatch(uint32_t op) {
    // The ranges are tested upward, and each test relies on those above it. Opcode 0x2C passes the
    // triangle and flat-quad tests and so reaches the textured quad.
    if (op <= 0x01) return;
    if (op == 0x02) exec_fill();
    else if (op < 0x20) return;
    else if (op <= 0x27 || (op >= 0x30 && op <= 0x37)) exec_triangle(op);
    else if (op <= 0x2B) gp0_exec_mono_quad();
    else if (op <= 0x2F) gp0_exec_textured_quad();
    else if (op <= 0x3B) gp0_exec_shaded_quad();
    else if (op <= 0x3F) gp0_exec_shaded_textured_quad();
    else if (op <= 0x47 || (op >= 0x50 && op <= 0x57)) exec_line(op);
    else if (op <= 0x5F) return;  // polylines run word by word in the state machine
    else if (op <= 0x63) exec_flat_rect();
    else if (op <= 0x67) gp0_exec_textured_rect();
    else if (op <= 0x6F) exec_dot(op);
    else if (op <= 0x7F) exec_sprite(op);
    else if (op <= 0xDF) exec_transfer(op);
    else if (op <= 0xEF) exec_environment(op);
}

// ---------------------------------------------------------------------------------------------
// Snapshot

#define S32(x) pst_s32(c, x, #x)
#define U32(x) pst_u32(c, x, #x)
#define U16(x) pst_u16(c, x, #x)

// One routine for sizing, writing, reading and the text dump, so all four see the same fields.
void gpu_snapshot_fields(PstCursor& c) {
    // The order of these calls is the layout of the saved data, so moving, adding or removing one
    // makes older snapshots unreadable or wrongly read. The pixels of VRAM are not among the
    // fields.
    S32(texpage_x), S32(texpage_y), S32(semi_transparency), S32(texpage_colors), S32(dither_enabled);
    S32(draw_to_display), S32(texture_disable), U32(texture_window_value), S32(set_mask_bit), S32(check_mask_bit);
    S32(interlace_field), S32(reverse_flag);
    S32(draw_area_left), S32(draw_area_top), S32(draw_area_right), S32(draw_area_bottom), S32(draw_offset_x);
    S32(draw_offset_y);
    S32(hres1), S32(hres2), S32(vres), S32(video_mode), S32(display_depth), S32(vertical_interlace);
    S32(display_disabled), S32(irq1_flag), S32(dma_direction), S32(lcf), S32(display_area_x), S32(display_area_y);
    S32(h_display_x1), S32(h_display_x2), S32(v_display_y1), S32(v_display_y2), U32(gpuread_latch);
    S32(gp0_state);
    for (int i = 0; i < 16; i++) {
        // The words have no variable names of their own, so the dump prints a numbered label for
        // each.
        if (c.mode == PstCursor::Dump)
            pst_dump_printf(c, " gp0_cmd_buf%d %08x", i, gp0_cmd_buf[i]);
        else
            pst_u32(c, gp0_cmd_buf[i]);
    }
    S32(gp0_words_collected), S32(gp0_words_needed), U32(gp0_next_source_addr), U32(gp0_cmd_source_addr);
    U16(polyline_color), S32(polyline_prev_x), S32(polyline_prev_y), U16(polyline_prev_c), S32(polyline_semi_trans);
    S32(polyline_has_prev);
    U16(vram_write_x), U16(vram_write_y), U16(vram_write_w), U16(vram_write_h), U16(vram_write_col);
    U16(vram_write_row), S32(vram_write_remaining);
    S32(vram_read_active), U16(vram_read_x), U16(vram_read_y), U16(vram_read_w), U16(vram_read_h);
    U16(vram_read_col), U16(vram_read_row);
    if (c.mode == PstCursor::Dump) return;  // the text dump leaves out the 24-bit fields
    S32(s_d24_upload_x1), S32(s_d24_present_hold), S32(s_d24_prev_disp_h);
}

#undef S32
#undef U32
#undef U16

uint32_t gpu_snapshot_bytes() { return pst_size_of(gpu_snapshot_fields); }

void gpu_snapshot_write(uint8_t* buf) { pst_write(gpu_snapshot_fields, buf); }

int gpu_snapshot_read(const uint8_t* buf, uint32_t size) {
    const bool ok = pst_read(gpu_snapshot_fields, buf, size);
    // Called before the result is checked, so cached geometry is refreshed after a failed read
    // too.
    gpu_ws_geometry_changed();
    if (!ok) return 0;
    // A restored word count must index the 16-word command buffer.
    gp0_words_collected = std::clamp(gp0_words_collected, 0, 16);
    gp0_words_needed = std::clamp(gp0_words_needed, 0, 16);
    // A state outside the known range becomes idle, and the next word then starts a new command.
    if (gp0_state < GP0_IDLE || gp0_state > GP0_POLY_SHADED) gp0_state = GP0_IDLE;
    // The renderer and the widescreen target are given the draw area separately, so the restored
    // one must be passed on.
    gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
    ws_nw_sync_target();
    return 1;
}

uint32_t gpu_gp0_command_source() { return gp0_cmd_source_addr; }
// The pointer leads to the live command buffer, so the words are valid only until the next command
// overwrites them.
const uint32_t* gpu_gp0_command_words(int* count) {
    if (count) *count = gp0_words_needed;
    return gp0_cmd_buf;
}
int gpu_gp0_word_count(uint32_t op) { return gp0_command_word_count(op & 0xFF); }
int gpu_ws_fb_bases(uint32_t out[4]) {
    // All four entries are copied, but only as many as the returned count are in use.
    std::memcpy(out, ws_fb_base, sizeof ws_fb_base);
    return ws_fb_n;
}
int gpu_gp0_ot_rank() { return gp0_ot_rank; }

// ---------------------------------------------------------------------------------------------
// Texture correction switch

static void pgxp_decide() {
    // Precise vertex tracking is needed by texture correction, by geometry correction and by the
    // precise culling test, so it is switched off only when all three are off.
    pgxp_set_enabled(s_texture_correction_enabled ? 1
                                                  : (gte_geometry_correction_enabled() || gpu_ws_precise_nclip_enabled()));
}

void gpu_texture_correction_set(int flag) {
    s_texture_correction_enabled = flag ? 1 : 0;
    pgxp_decide();
}

// For use after one of the other two switches has changed, since only the texture switch makes
// this decision by itself.
void gpu_pgxp_rederive_enable() { pgxp_decide(); }
int gpu_texture_correction_enabled() { return s_texture_correction_enabled; }
