// Capture commands beside the screenshot family: the high-resolution shot, the whole wide surface
// and the presenter's shots of the presented image.
#include <iterator>
#include <cstdlib>
#include <memory>
#include <new>

#include "debug/debug_frontend_ops.h"
#include "debug/debug_server_cmd_util.h"
#include "debug/debug_server_cmds.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"

using namespace dbgcmd;

namespace {
// Turns the guest display and the presenter's picture into image files on request, answering with
// a JSON reply. The high-resolution and wide shots render into a temporary 0x00RRGGBB buffer, pass
// it through write_argb and reply only once the file is written. The presented image takes another
// route: the frontend is handed the path and the reply says only that the shot is staged, so the
// client follows it up with the sequence query. A request without a path gets a default name that
// differs per command.
void path_or(const DebugRequest& req, char (&out)[512], const char* def) {
    if (!req.get_str("path", out)) std::snprintf(out, sizeof out, "%s", def);
}

// Writes w x h pixels 0x00RRGGBB as a PNG; false when an error reply went out.
bool write_argb(int id, const char* path, const uint32_t* px, int w, int h) {
    std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[size_t(w) * size_t(h) * 3]);
    if (!rgb) {
        debug_server_send_error(id, "alloc failed");
        return false;
    }
    debug_server_rgb_of_argb(px, rgb.get(), size_t(w) * size_t(h));
    return debug_server_write_png(id, path, rgb.get(), w, h);
}
}  // namespace

DBG_CMD(screenshot_hires) {
    char path[512];
    path_or(req, path, "psx_screenshot_hires.png");
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.disabled || d.width <= 0 || d.height <= 0) return debug_server_send_error(id, "display disabled");
    if (d.depth24) return debug_server_send_error(id, "24bpp scanout (unsupported)");
    int s = gr_scale() < 1 ? 1 : gr_scale();
    const int w = d.width > 640 ? 640 : d.width, h = d.height > 512 ? 512 : d.height;
    // Zero-filled and sized for the scaled picture, so the native fallback below, at w * 4 bytes
    // per row, fits the same buffer. A 320x240 display at scale 4 needs 1280x960, or 1228800
    // pixels; a lower count from the hires renderer sets s to 1, and the native pass must then
    // yield 76800.
    std::unique_ptr<uint32_t[]> px(new (std::nothrow) uint32_t[size_t(w * s) * size_t(h * s)]());
    if (!px) return debug_server_send_error(id, "alloc failed");
    if (gr_render_display_hires(px.get(), w * s * 4, d.display_x, d.display_y, w, h) < (w * s) * (h * s)) {
        s = 1;
        if (gr_render_display(px.get(), w * 4, d.display_x, d.display_y, w, h) < w * h)
            return debug_server_send_error(id, "no display surface");
    }
    if (!write_argb(id, path, px.get(), w * s, h * s)) return;
    JsonReply(id).str("path", path).num("width", unsigned(w * s)).num("height", unsigned(h * s)).num("scale", s)
        .send();
}

DBG_CMD(wide_full) {
    char path[512];
    path_or(req, path, "psx_wide_full.png");
    const long base_x = req.get_int("base_x", 0);
    gl_renderer_sync_cpu();
    constexpr int kCap = 4194304;
    std::unique_ptr<uint32_t[]> px(new (std::nothrow) uint32_t[kCap]);
    if (!px) return debug_server_send_error(id, "alloc failed");
    int w = 0, h = 0;
    // kCap counts pixels, not bytes, so the buffer takes 16 MiB; w * h is checked against it in 64
    // bits before write_argb reads that many.
    if (gr_wide_dump_full(px.get(), kCap, &w, &h, int(base_x)) <= 0 || w <= 0 || h <= 0 || int64_t(w) * h > kCap)
        return debug_server_send_error(id, "no wide surface (SW backend? native-wide engaged?)");
    if (!write_argb(id, path, px.get(), w, h)) return;
    JsonReply(id).str("path", path).num("width", w).num("height", h).send();
}

DBG_CMD(present_shot) {
    char path[512];
    path_or(req, path, "psx_present_shot.png");
    if (const char* bad = debug_server_check_output_name(path, {"cannot open file", true})) return debug_server_send_error(id, bad);
    const DebugFrontendOps& fe = g_debug_frontend;
    // Read before the request, so the reply carries the number from before this shot and a later
    // present_shot_seq can be compared with it; an absent hook gives 0.
    const uint32_t seq = fe.present_shot_seq ? fe.present_shot_seq() : 0;
    if (!fe.present_shot_request || !fe.present_shot_request(path))
        return debug_server_send_error(id, "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
    JsonReply(id).str("path", path).flag("staged", true).num("seq", seq).send();
}

DBG_CMD(present_shot_seq) {
    const DebugFrontendOps& fe = g_debug_frontend;
    JsonReply(id).num("seq", fe.present_shot_seq ? fe.present_shot_seq() : 0)
        .num("wrote", fe.present_shot_ok ? fe.present_shot_ok() : 0).send();
}

namespace {
const DebugCommand kCommands[] = {
    {"screenshot_hires", handle_screenshot_hires},
    {"present_shot", handle_present_shot},
    {"present_shot_seq", handle_present_shot_seq},
    {"wide_full", handle_wide_full},
};
}  // namespace

DBG_FAMILY(capture, kCommands);
