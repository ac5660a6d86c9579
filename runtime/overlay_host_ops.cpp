/*
 * Binds the table of host operations to the GTE, widescreen and PGXP symbols of the same names,
 * for overlay_startup_worker_body to hand to overlay_loader_set_host_ops before the loader is
 * initialised.
 */
#include "overlay_host_ops.h"

#include "devices/gte.h"
#include "devices/pgxp.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_sites.h"

OverlayHostOps overlay_default_host_ops() {
    // Designated initialisers must follow the declaration order of OverlayHostOps, so an entry
    // added there goes in at the same place here.
    return {.gte_execute = gte_execute,
            .psx_ws_backdrop_x = psx_ws_backdrop_x,
            .psx_ws_x_margin = psx_ws_x_margin,
            .psx_ws_sprite_tag = psx_ws_sprite_tag,
            .psx_ws_backdrop_value = psx_ws_backdrop_value,
            .gte_read_data = gte_read_data,
            .gte_read_ctrl = gte_read_ctrl,
            .gte_write_data = gte_write_data,
            .gte_write_ctrl = gte_write_ctrl,
            .psx_ws_player_x_bound = psx_ws_player_x_bound,
            .gte_precision_store_word = gte_precision_store_word,
            .psx_ws_depth_bound = psx_ws_depth_bound,
            .psx_ws_plane_nx = psx_ws_plane_nx,
            .psx_ws_xclip_bound = psx_ws_xclip_bound,
            .psx_ws_cull_keep_result = psx_ws_cull_keep_result,
            .psx_ws_aspect_cone_result = psx_ws_aspect_cone_result,
            .psx_ws_angle_widen = psx_ws_angle_widen,
            .pgxp_hooks_table = &pgxp_hooks_table};
}
