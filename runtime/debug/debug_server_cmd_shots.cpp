// Screenshot and frame-capture commands. Every file they write follows the output rule
// (debug_server_files.cpp) and is published whole once written.
#include <iterator>
#include <cstdlib>
#include <cstring>

#include "debug/debug_server.h"
#include "debug/debug_server_cmd_util.h"
#include "debug/debug_server_cmds.h"
#include "debug/debug_server_internal.h"
#include "debug/debug_server_rings.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_vk_renderer.h"
#include "gpu/gpu_ws.h"

namespace {
// Reads "path" (511 characters at most) with its default; the reply echoes the name as given.
const char* path_key(const DebugRequest& req, char (&out)[512], const char* def) {
    // The parameter is a reference to a 512-byte array, so sizeof gives the full size here; with a
    // plain pointer it would give the pointer's size and cut the default name short.
    if (!req.get_str("path", out)) std::snprintf(out, sizeof out, "%s", def);
    return out;
}

// The family's text for a file that cannot be written (the reason goes to stdout); a name the path
// rules refuse is answered with the rule.
constexpr const char* kCannotOpen = "cannot open file";
constexpr DebugFileTexts kShotFile{kCannotOpen, true};

// Sends the error reply itself on every failure, so callers add a reply only when it returns true.
// The pixels are w * h * 3 bytes in row order and remain the caller's to free.
bool write_png(int id, const char* path, const uint8_t* rgb, int w, int h) {
    const char* err = nullptr;
    FILE* f = debug_server_open_output(path, "wb", &err, kShotFile);
    if (!f) {
        debug_server_send_error(id, err);
        return false;
    }
    const int ok = png_write_rgb(f, rgb, w, h);
    // The && means fclose runs only after a good encode; a failed encode goes to
    // debug_server_discard_output instead, so the handle is handed to one of the two and not both.
    // A failing fclose counts as not written, because buffered bytes may reach the disk only then.
    const bool written = ok && std::fclose(f) == 0;
    if (!ok) debug_server_discard_output(f);
    if (!ok) debug_server_send_error(id, "png encode failed");
    else if (!written) debug_server_send_error(id, kCannotOpen);
    return ok && written;
}

// Drops the top byte and stores red, green, blue: 0xFF804020 becomes 80 40 20. The target needs 3
// * n bytes.
void rgb_of_argb(const uint32_t* px, uint8_t* rgb, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        rgb[3 * i] = uint8_t(px[i] >> 16);
        rgb[3 * i + 1] = uint8_t(px[i] >> 8);
        rgb[3 * i + 2] = uint8_t(px[i]);
    }
}

void reply_shot(int id, const char* path, int w, int h, bool unsigned_size) {
    JsonReply r(id);
    r.str("path", path);
    if (unsigned_size)
        r.num("width", unsigned(w)).num("height", unsigned(h));
    else
        r.num("width", w).num("height", h);
    r.send();
}
}  // namespace

// For the other capture commands (debug_server_cmd_util.h).
bool debug_server_write_png(int id, const char* path, const uint8_t* rgb, int w, int h) { return write_png(id, path, rgb, w, h); }
void debug_server_rgb_of_argb(const uint32_t* px, uint8_t* rgb, size_t n) { rgb_of_argb(px, rgb, n); }

DBG_CMD(screenshot_file) {
    char path[512];
    path_key(req, path, "psx_screenshot.png");
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.disabled || d.width <= 0 || d.height <= 0) return debug_server_send_error(id, "display disabled");
    // The sync calls must come before the pixel loop, which reads the displayed picture; a 24-bit
    // display is read without them.
    if (!d.depth24) {
        gl_renderer_sync_cpu();
        vk_renderer_sync_cpu();
    }
    // Larger displays are cropped, not scaled: a width of 700 keeps columns 0 to 639. The buffer
    // is sized from the cropped values, so it takes at most 640 * 512 * 3 = 983040 bytes.
    const int w = d.width > 640 ? 640 : d.width, h = d.height > 512 ? 512 : d.height;
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc(size_t(w) * size_t(h) * 3));
    if (!rgb) return debug_server_send_error(id, "alloc failed");
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = rgb + (size_t(y) * size_t(w) + size_t(x)) * 3;
            gpu_display_pixel_rgb(&d, x, y, p, p + 1, p + 2);
        }
    // On failure write_png has already replied, so the success reply depends on ok; the pixels are
    // freed in both cases.
    const bool ok = write_png(id, path, rgb, w, h);
    std::free(rgb);
    if (ok) reply_shot(id, path, w, h, true);
}

DBG_CMD(wide_shot) {
    char path[512];
    path_key(req, path, "psx_wide.png");
    gl_renderer_sync_cpu();
    if (!gr_wide_supported()) return debug_server_send_error(id, "active backend has no wide compositor");
    const int e = ws_nw_extra();
    if (e <= 0) return debug_server_send_error(id, "native-wide not engaged (extra=0; need a wide game frame)");
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.disabled || d.width <= 0 || d.height <= 0) return debug_server_send_error(id, "display disabled");
    const int s = gr_scale() < 1 ? 1 : gr_scale();
    // The extra columns are added before scaling: scale 2, width 320 and extra 106 give W = 852,
    // and height 240 gives H = 480.
    const int W = s * (d.width + e), H = s * d.height;
    // Zeroed memory makes pixels the compositor leaves untouched come out black.
    uint32_t* px = static_cast<uint32_t*>(std::calloc(size_t(W) * size_t(H), 4));
    if (!px) return debug_server_send_error(id, "alloc failed");
    if (gr_render_wide_display(px, W * 4, d.display_x, d.display_y, d.height) <= 0) {
        std::free(px);
        return debug_server_send_error(id, "no wide surface for displayed buffer");
    }
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc(size_t(W) * size_t(H) * 3));
    if (!rgb) {
        std::free(px);
        return debug_server_send_error(id, "alloc failed");
    }
    rgb_of_argb(px, rgb, size_t(W) * size_t(H));
    std::free(px);
    const bool ok = write_png(id, path, rgb, W, H);
    std::free(rgb);
    if (ok) reply_shot(id, path, W, H, false);
}

// Passes the request on unchanged, so the default file name depends on the branch taken. Once the
// wide branch is chosen, its errors are final: a disabled display or a lacking wide surface does
// not fall back to the plain screenshot.
DBG_CMD(screenshot) {
    if (gr_wide_supported() && ws_nw_extra() > 0)
        handle_wide_shot(id, req);
    else
        handle_screenshot_file(id, req);
}

// Saves a fixed area 512 pixels wide and 240 rows high from column 0 and row "y", whatever the
// display currently shows. It does so by filling in a display description of its own for
// gpu_display_pixel_rgb.
DBG_CMD(dump_buffer) {
    char path[512];
    path_key(req, path, "psx_buffer.png");
    const long y0 = req.get_int("y", 0);
    gl_renderer_sync_cpu();
    vk_renderer_sync_cpu();
    const char* err = nullptr;
    FILE* f = debug_server_open_output(path, "wb", &err, kShotFile);
    if (!f) return debug_server_send_error(id, err);
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc(512 * 240 * 3));
    if (!rgb) {
        // The file is already open at this point, unlike in the other screenshot commands, so this
        // exit has to give it up as well.
        debug_server_discard_output(f);
        return debug_server_send_error(id, "alloc failed");
    }
    GpuDisplayInfo d{};
    d.display_x = 0;
    d.display_y = int32_t(y0);
    d.width = 512;
    d.height = 240;
    for (int y = 0; y < 240; ++y) {
        // Each output row is read as row 0 of a display moved to that row, which lets the start
        // wrap: y = 500 reads rows 500 to 511 and then 0 to 227, and y = -1 starts at 511. The
        // reply still shows y as it was given.
        d.display_y = int32_t((uint64_t(y0) + uint64_t(y)) & 511);  // any y wraps at 512, also far out of range
        for (int x = 0; x < 512; ++x) {
            uint8_t* p = rgb + (size_t(y) * 512 + size_t(x)) * 3;
            gpu_display_pixel_rgb(&d, x, 0, p, p + 1, p + 2);
        }
    }
    const int ok = png_write_rgb(f, rgb, 512, 240);
    const bool written = ok && std::fclose(f) == 0;
    if (!ok) debug_server_discard_output(f);
    std::free(rgb);
    if (!ok) return debug_server_send_error(id, "png encode failed");
    if (!written) return debug_server_send_error(id, kCannotOpen);
    JsonReply(id).str("path", path).num("y", y0).send();
}

namespace {
// The checks both display-ring readers make, in their order; the slot or null after an error.
const DispRingSlot* ring_slot(int id, const DebugRequest& req, long* frame, char (&path)[512]) {
    *frame = req.get_int("frame", -1);
    if (*frame < 0) {
        debug_server_send_error(id, "missing frame");
        return nullptr;
    }
    if (!req.get_str("path", path)) {
        debug_server_send_error(id, "missing path");
        return nullptr;
    }
    if (!g_dbg.disp_px) {
        debug_server_send_error(id, "display ring not started");
        return nullptr;
    }
    // Frames that differ by kDispRingSlots share a slot, so the stored frame number must match
    // too; otherwise a newer or older picture would be returned under the requested number. The
    // result points into the ring and is not a copy.
    const DispRingSlot& s = g_dbg.disp[uint64_t(*frame) % kDispRingSlots];
    if (!s.valid || s.frame != uint32_t(*frame)) {
        debug_server_send_error(id, "frame not in display ring");
        return nullptr;
    }
    return &s;
}
}  // namespace

DBG_CMD(display_ring_get) {
    long frame;
    char path[512];
    const DispRingSlot* s = ring_slot(id, req, &frame, path);
    if (!s) return;
    if (s->depth24) return debug_server_send_error(id, "frame is 24bpp scanout (unsupported)");
    // The extra byte keeps the request above zero for an empty picture, since malloc(0) may return
    // null and would be reported as a failed allocation.
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc(size_t(s->width) * s->height * 3 + 1));
    if (!rgb) return debug_server_send_error(id, "alloc failed");
    for (int y = 0; y < s->height; ++y)
        for (int x = 0; x < s->width; ++x) {
            const uint16_t v = g_dbg.disp_word(*s, s->x + x, s->y + y);
            uint8_t* p = rgb + (size_t(y) * s->width + size_t(x)) * 3;
            // Five bits per channel, red lowest, shifted up without filling the low bits: 0x7FFF
            // becomes 248, 248, 248 and 0x001F becomes 248, 0, 0.
            p[0] = uint8_t((v & 31) << 3);
            p[1] = uint8_t(((v >> 5) & 31) << 3);
            p[2] = uint8_t(((v >> 10) & 31) << 3);
        }
    const bool ok = write_png(id, path, rgb, s->width, s->height);
    std::free(rgb);
    if (!ok) return;
    JsonReply(id).num("frame", frame).str("path", path).num("width", s->width).num("height", s->height).send();
}

DBG_CMD(display_ring_aux) {
    long frame;
    char path[512];
    const DispRingSlot* s = ring_slot(id, req, &frame, path);
    if (!s) return;
    const char* err = nullptr;
    FILE* f = debug_server_open_output(path, "wb", &err, kShotFile);
    if (!f) return debug_server_send_error(id, err);
    size_t words = 0;
    // Walks 1024 columns by 512 rows in row order, so i = 1025 is column 1 of row 1. A complete
    // file is 1048576 bytes with no header.
    for (size_t i = 0; i < 1024 * 512; ++i) {
        const uint16_t v = g_dbg.disp_word(*s, uint32_t(i & 1023), uint32_t(i >> 10));
        // Split by hand so the file is little-endian on any host.
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        if (std::fwrite(b, 1, 2, f) != 2) break;
        ++words;
    }
    if (std::fclose(f) != 0) return debug_server_send_error(id, kCannotOpen);
    JsonReply(id).num("frame", frame).str("path", path).num("vram_words", words).send();
}

DBG_CMD(display_ring_stats) {
    uint32_t valid = 0, lo = 0, hi = 0;
    for (const DispRingSlot& s : g_dbg.disp) {
        if (!g_dbg.disp_px || !s.valid) continue;
        // The first valid slot sets both bounds because valid is still 0: frames 70, 65, 68 give
        // 65 and 70. With no valid slot, or before the ring is started, both stay 0, so clients
        // must look at "valid" first.
        if (!valid || s.frame < lo) lo = s.frame;
        if (!valid || s.frame > hi) hi = s.frame;
        ++valid;
    }
    JsonReply(id).num("capacity", 64).num("valid", valid).num("oldest_frame", lo).num("newest_frame", hi).send();
}

namespace {
// A command's name here is the text clients send; the table has to stand above the DBG_FAMILY line
// that uses it.
const DebugCommand kCommands[] = {
    {"screenshot", handle_screenshot},
    {"screenshot_file", handle_screenshot_file},
    {"display_ring_get", handle_display_ring_get},
    {"display_ring_aux", handle_display_ring_aux},
    {"display_ring_stats", handle_display_ring_stats},
    {"dump_buffer", handle_dump_buffer},
    {"wide_shot", handle_wide_shot},
};
}  // namespace

DBG_FAMILY(shots, kCommands);
