#include "overlay_host_ops.h"

#include "devices/gte.h"
#include "devices/pgxp.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_sites.h"

template <typename F>
static void* op(F* f) {
    return reinterpret_cast<void*>(f);
}

OverlayHostOps overlay_default_host_ops() {
    OverlayHostOps o{};
    o.gte_execute = op(&gte_execute);
    o.psx_ws_backdrop_x = op(&psx_ws_backdrop_x);
    o.psx_ws_x_margin = op(&psx_ws_x_margin);
    o.psx_ws_sprite_tag = op(&psx_ws_sprite_tag);
    o.psx_ws_backdrop_value = op(&psx_ws_backdrop_value);
    o.gte_read_data = op(&gte_read_data);
    o.gte_read_ctrl = op(&gte_read_ctrl);
    o.gte_write_data = op(&gte_write_data);
    o.gte_write_ctrl = op(&gte_write_ctrl);
    o.psx_ws_player_x_bound = op(&psx_ws_player_x_bound);
    o.gte_precision_store_word = op(&gte_precision_store_word);
    o.psx_ws_depth_bound = op(&psx_ws_depth_bound);
    o.psx_ws_plane_nx = op(&psx_ws_plane_nx);
    o.psx_ws_xclip_bound = op(&psx_ws_xclip_bound);
    o.psx_ws_cull_keep_result = op(&psx_ws_cull_keep_result);
    o.psx_ws_aspect_cone_result = op(&psx_ws_aspect_cone_result);
    o.psx_ws_angle_widen = op(&psx_ws_angle_widen);
    o.pgxp_hooks_table = &pgxp_hooks_table;
    return o;
}
