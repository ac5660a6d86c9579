#pragma once
// HUD geometry: axis-aligned quads, screen-thirds anchors and the grouping of HUD rectangles.
#include <cstdint>

// One HUD rectangle: key groups rectangles of one texture and band; anchor and group are outputs.
struct WsUiRecord {
    int32_t key, x, w, y, h;
    int32_t anchor, group;
};
static_assert(sizeof(WsUiRecord) == 7 * sizeof(int32_t));

int ws_axis_aligned_quad(const int xs[4], const int ys[4]);
int ws_ui_anchor_for_bounds(int x, int w, int W);
void ws_ui_group_assign(WsUiRecord* records, int n, int W, int dense);
