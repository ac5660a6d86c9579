// The [widescreen] tree of game.toml handed to the GPU core and the GTE, list by list.
#include <vector>

#include "devices/gte.h"
#include "frontend_state.h"
#include "gpu/gpu_hw_placeholders.h"
#include "gpu/gpu_ws_config.h"
#include "startup_config.h"

namespace {

// Copies one member of each list element into its own array, because the sinks take parallel
// arrays instead of structs. Order and length follow the list, so index i means the same site in
// all columns built from one list: sites {A, 1} and {B, 2} give the addresses {A, B} and the
// expected words {1, 2}.
template <class T, class F>
std::vector<uint32_t> field(const std::vector<T>& list, F get) {
    std::vector<uint32_t> out;
    out.reserve(list.size());
    for (const T& e : list) out.push_back(uint32_t(get(e)));
    return out;
}

// The signed twin of field, for columns whose receiver takes int32_t; a register of -1 stays -1
// here.
template <class T, class F>
std::vector<int32_t> sfield(const std::vector<T>& list, F get) {
    std::vector<int32_t> out;
    out.reserve(list.size());
    for (const T& e : list) out.push_back(int32_t(get(e)));
    return out;
}

// The count that goes with each data() pointer. An empty vector may return a null data(), so a
// receiver has to go by the count of 0, not by the pointer.
int n(const auto& list) { return int(list.size()); }

}  // namespace

// The table that connects the push to the real GPU and GTE setters. Designated initializers must
// follow the member order of WsConfigSink, so a new entry belongs at its member's position. The
// push calls entries without a null check, so a pointer left out here, with no default in the
// struct, would be called as null.
const WsConfigSink kGpuWsConfigSink = {
    .gpu_ws_set_auto_ui_squash = gpu_ws_set_auto_ui_squash,
    .gpu_ws_set_full_2d = gpu_ws_set_full_2d,
    .gpu_ws_bg2d_configure = gpu_ws_bg2d_configure,
    .gpu_ws_set_gte_game_mode = gpu_ws_set_gte_game_mode,
    .gpu_ws_set_precise_nclip = gpu_ws_set_precise_nclip,
    .gpu_ws_set_gameplay_state_gate = gpu_ws_set_gameplay_state_gate,
    .gpu_ws_set_nw_hud_corners = gpu_ws_set_nw_hud_corners,
    .gpu_ws_set_nw_left_hud_packet_range = gpu_ws_set_nw_left_hud_packet_range,
    .gpu_ws_set_nw_backdrop = gpu_ws_set_nw_backdrop,
    .gpu_ws_set_nw_flat_backdrop = gpu_ws_set_nw_flat_backdrop,
    .gpu_ws_set_nw_phase_backdrop = gpu_ws_set_nw_phase_backdrop,
    .gpu_ws_set_nw_textured_edges = gpu_ws_set_nw_textured_edges,
    .gl_renderer_set_wide_fast = gl_renderer_set_wide_fast,
    .gpu_ws_set_signed_x_bound_sites = gpu_ws_set_signed_x_bound_sites,
    .gpu_ws_set_clear_reveal = gpu_ws_set_clear_reveal,
    .gpu_ws_set_cull_guard_pixels = gpu_ws_set_cull_guard_pixels,
    .gpu_ws_set_activation_guard_pixels = gpu_ws_set_activation_guard_pixels,
    .gpu_ws_set_explicit_cull_sites = gpu_ws_set_explicit_cull_sites,
    .gpu_ws_set_slti_lower_cull_sites = gpu_ws_set_slti_lower_cull_sites,
    .gpu_ws_set_negsub_cull_sites = gpu_ws_set_negsub_cull_sites,
    .gpu_ws_set_vxrange_cull_sites = gpu_ws_set_vxrange_cull_sites,
    .gpu_ws_set_depth_cull_sites = gpu_ws_set_depth_cull_sites,
    .gpu_ws_set_plane_nx_sites = gpu_ws_set_plane_nx_sites,
    .gpu_ws_set_xclip_load_sites = gpu_ws_set_xclip_load_sites,
    .gpu_ws_set_cull_keep_sites = gpu_ws_set_cull_keep_sites,
    .gpu_ws_set_angle_sites = gpu_ws_set_angle_sites,
    .gpu_ws_set_aspect_cone = gpu_ws_set_aspect_cone,
    .gte_ws_configure_dome_sites = gte_ws_configure_dome_sites,
    .gpu_ws_set_auto_hooks = gpu_ws_set_auto_hooks,
    .gpu_ws_set_cull_imms = gpu_ws_set_cull_imms,
    .psx_ws_set_backdrop_sites = psx_ws_set_backdrop_sites,
};

// Sends the config through the sink's pointers, so a caller can pass a different table to receive
// the same calls. Lists are sent even when empty, with a count of 0, except for the two guarded
// calls at the end.
void push_widescreen_config(const KestrovanV4::GameConfig& c, const WsConfigSink& sink) {
    using namespace KestrovanV4;
    sink.gpu_ws_set_auto_ui_squash(c.auto_ui_squash);
    sink.gpu_ws_set_full_2d(c.full_2d);
    const WidescreenBg2d& b = c.bg2d;
    // The casts keep the bits of a 32-bit address: one at 0x80000000 or above arrives as a
    // negative int and must be turned back to unsigned before use.
    sink.gpu_ws_bg2d_configure(int(b.layer_base), int(b.ring_base), int(b.map_size_addr), int(b.layer_stride_addr),
                          int(b.ring_cols), int(b.layer_count), int(b.layer_struct_stride), int(b.packet_cap));
    sink.gpu_ws_set_gte_game_mode(c.gte_game_mode);
    sink.gpu_ws_set_precise_nclip(c.precise_nclip);
    sink.gpu_ws_set_gameplay_state_gate(c.gameplay_state_addr, c.gameplay_state_values.data(), n(c.gameplay_state_values));
    // Written straight to the global settings, not through the sink, so a push into a substitute
    // sink changes this setting too.
    g_settings.ws.native_wide = c.native_wide;
    sink.gpu_ws_set_nw_hud_corners(c.nw_hud_corners);
    sink.gpu_ws_set_nw_left_hud_packet_range(c.nw_left_hud_packet_lo, c.nw_left_hud_packet_hi);
    sink.gpu_ws_set_nw_backdrop(c.nw_backdrop);
    sink.gpu_ws_set_nw_flat_backdrop(c.nw_flat_backdrop);
    sink.gpu_ws_set_nw_phase_backdrop(c.nw_phase_backdrop);
    sink.gpu_ws_set_nw_textured_edges(c.nw_textured_edges, c.nw_textured_edge_scale);
    // The sense is inverted: a full mirror sends 0, its absence sends 1.
    sink.gl_renderer_set_wide_fast(c.nw_full_mirror ? 0 : 1);

    // These columns are locals and are freed on return, so a receiver can use the pointers only
    // during the push unless it copies the contents. The lists passed directly from c live as long
    // as the config does.
    const auto sxb_addr = field(c.signed_x_bounds, [](auto& s) { return s.address; });
    const auto sxb_exp = field(c.signed_x_bounds, [](auto& s) { return s.expected; });
    sink.gpu_ws_set_signed_x_bound_sites(sxb_addr.data(), sxb_exp.data(), n(c.signed_x_bounds));
    sink.gpu_ws_set_clear_reveal(c.clear_reveal);
    sink.gpu_ws_set_cull_guard_pixels(c.guard_pixels);
    sink.gpu_ws_set_activation_guard_pixels(c.activation_guard_pixels);
    sink.gpu_ws_set_explicit_cull_sites(c.cull_bias.data(), n(c.cull_bias), c.cull_slti.data(), n(c.cull_slti),
                                   c.cull_range.data(), n(c.cull_range));
    sink.gpu_ws_set_slti_lower_cull_sites(c.cull_slti_lower.data(), n(c.cull_slti_lower));
    sink.gpu_ws_set_negsub_cull_sites(c.cull_negsub.data(), n(c.cull_negsub));
    sink.gpu_ws_set_vxrange_cull_sites(c.cull_vxrange.data(), n(c.cull_vxrange));
    sink.gpu_ws_set_depth_cull_sites(c.cull_depth.data(), n(c.cull_depth));
    sink.gpu_ws_set_plane_nx_sites(c.cull_plane_nx.data(), n(c.cull_plane_nx));
    sink.gpu_ws_set_xclip_load_sites(c.cull_xclip_load.data(), n(c.cull_xclip_load));

    // Three columns of one list share a single count; the result goes through sfield because its
    // column is signed.
    const auto keep_addr = field(c.cull_keep, [](auto& s) { return s.address; });
    const auto keep_exp = field(c.cull_keep, [](auto& s) { return s.expected; });
    const auto keep_res = sfield(c.cull_keep, [](auto& s) { return s.result; });
    sink.gpu_ws_set_cull_keep_sites(keep_addr.data(), keep_exp.data(), keep_res.data(), n(c.cull_keep));
    const auto angle_addr = field(c.cull_angle, [](auto& s) { return s.address; });
    const auto angle_exp = field(c.cull_angle, [](auto& s) { return s.expected; });
    sink.gpu_ws_set_angle_sites(angle_addr.data(), angle_exp.data(), n(c.cull_angle));

    // A site's register of -1 means the cone's register of the same name.
    const WidescreenAspectCone& cone = c.aspect_cone;
    // Only -1 falls back. With a cone register of 4, a site's -1 becomes 4, while a site's 0 stays
    // 0, since 0 is a register number too. If the cone's register is also -1, -1 is what reaches
    // the sink.
    auto reg = [](int32_t site, int32_t cone_reg) { return site == -1 ? cone_reg : site; };
    const auto& sites = cone.sites;
    const auto ac_addr = field(sites, [](auto& s) { return s.address; });
    const auto ac_exp = field(sites, [](auto& s) { return s.expected; });
    const auto ac_cos = sfield(sites, [](auto& s) { return s.cosine_threshold; });
    const auto ac_obj = sfield(sites, [&](auto& s) { return reg(s.object_reg, cone.object_reg); });
    const auto ac_x = sfield(sites, [&](auto& s) { return reg(s.x_reg, cone.x_reg); });
    // Z is built and passed before Y. The register columns all have the same type, so the compiler
    // would not notice a swap in the call below.
    const auto ac_z = sfield(sites, [&](auto& s) { return reg(s.z_reg, cone.z_reg); });
    const auto ac_y = sfield(sites, [&](auto& s) { return reg(s.y_reg, cone.y_reg); });
    const auto ac_guard = sfield(sites, [](auto& s) { return s.queue_guard ? 1 : 0; });
    // The eight site columns share the count n(sites). The three queue tables at the end go
    // without a count, so their length must be agreed between the config type and the receiver.
    sink.gpu_ws_set_aspect_cone(ac_addr.data(), ac_exp.data(), ac_cos.data(), ac_obj.data(), ac_x.data(), ac_z.data(),
                           ac_y.data(), ac_guard.data(), n(sites), cone.forward_addr, cone.object_type_offset,
                           cone.hysteresis_pixels, cone.queue_reserve, cone.queue_count_addrs.data(),
                           cone.queue_capacities.data(), cone.queue_type_masks.data());

    sink.gte_ws_configure_dome_sites(c.dome_call_sites.data(), n(c.dome_call_sites));
    sink.gpu_ws_set_auto_hooks(c.auto_screen_x, c.auto_backdrop);
    // One filled list is enough for the call: two width entries and no height entries send the
    // counts 2 and 0. With both empty there is no call, and this push leaves the receiver's state
    // as it was.
    if (!c.cull_w_imms.empty() || !c.cull_h_imms.empty())
        sink.gpu_ws_set_cull_imms(c.cull_w_imms.data(), n(c.cull_w_imms), c.cull_h_imms.data(), n(c.cull_h_imms));
    // Likewise skipped when empty, so an empty list does not reach the receiver as a count of 0.
    if (!c.backdrop_x.empty()) sink.psx_ws_set_backdrop_sites(c.backdrop_x.data(), n(c.backdrop_x));
}
