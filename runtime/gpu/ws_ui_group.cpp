/*
 * Sorts screen rectangles into groups that move together and picks the left edge, centre or right
 * edge of a W-wide screen as anchor for each. Grouping is a union-find over record pairs, so
 * rectangles chain together through neighbours. The anchor then comes from the span of the whole
 * group, which keeps its parts from being pulled to different sides.
 */
#include "gpu/ws_ui_group.h"

#include <algorithm>
#include <new>
#include <vector>

int ws_axis_aligned_quad(const int xs[4], const int ys[4]) {
    const auto [x0, x1] = std::minmax({xs[0], xs[1], xs[2], xs[3]});
    const auto [y0, y1] = std::minmax({ys[0], ys[1], ys[2], ys[3]});
    if (x0 == x1 || y0 == y1) return 0;
    int seen = 0;
    for (int i = 0; i < 4; i++) {
        if ((xs[i] != x0 && xs[i] != x1) || (ys[i] != y0 && ys[i] != y1)) return 0;
        // One bit per corner, bottom as 2 and right as 1. A repeated corner leaves another bit
        // clear, so four points with a duplicate fail the 0xF test.
        seen |= 1 << ((ys[i] == y1) * 2 + (xs[i] == x1));
    }
    return seen == 0xF;
}

int ws_ui_anchor_for_bounds(int x, int w, int W) {
    // Six times the centre, which keeps the thirds in integers. With W 320, x 10 and w 40 give
    // 180, below 640, so the anchor is 0; x 140 gives 960 and anchor 160.
    const int t = 6 * x + 3 * w;
    return t < 2 * W ? 0 : t > 4 * W ? W : W / 2;
}

namespace {

int64_t root_of(std::vector<int64_t>& parent, int64_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// Distance between two spans; 0 when they overlap or touch.
int gap(int a, int aw, int b, int bw) { return std::max(0, std::max(a, b) - std::min(a + aw, b + bw)); }

}  // namespace

void ws_ui_group_assign(WsUiRecord* records, int n, int W, int dense) {
    if (!records || n <= 0 || W < 1) return;
    if (dense) {
        for (int i = 0; i < n; i++) records[i].anchor = W / 2, records[i].group = i;
        return;
    }
    std::vector<int64_t> parent;
    try {
        parent.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        // Without memory for the grouping, each record is anchored by its own bounds.
        for (int i = 0; i < n; i++) {
            records[i].anchor = ws_ui_anchor_for_bounds(records[i].x, records[i].w, W);
            records[i].group = i;
        }
        return;
    }
    for (int i = 0; i < n; i++) parent[i] = i;
    for (int i = 0; i < n; i++) {
        const WsUiRecord& a = records[i];
        for (int j = i + 1; j < n; j++) {
            const WsUiRecord& b = records[j];
            const bool x_overlap = a.x < b.x + b.w && b.x < a.x + a.w;
            const int gx = gap(a.x, a.w, b.x, b.w), gy = gap(a.y, a.h, b.y, b.h);
            const bool same_key = a.key == b.key;
            // Rectangles that share columns join when at most 4 apart vertically, or at any height
            // with the same key. Others need a sideways gap of at most 24 and either the same key
            // or adjacent places in the list with a vertical gap of at most 4.
            bool join;
            if (x_overlap)
                join = gy <= 4 || same_key;
            else
                join = (same_key && gx <= 24) || (j == i + 1 && gx <= 24 && gy <= 4);
            if (!join) continue;
            const int64_t ri = root_of(parent, i), rj = root_of(parent, j);
            if (ri != rj) parent[rj] = ri;
        }
    }
    // Each group's span, gathered at its root.
    std::vector<int> lo(static_cast<size_t>(n)), hi(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) lo[i] = records[i].x, hi[i] = records[i].x + records[i].w;
    for (int i = 0; i < n; i++) {
        const int64_t r = root_of(parent, i);
        lo[r] = std::min(lo[r], lo[i]);
        hi[r] = std::max(hi[r], hi[i]);
    }
    for (int i = 0; i < n; i++) {
        const int64_t r = root_of(parent, i);
        const int t = 3 * (lo[r] + hi[r]);
        records[i].anchor = t < 2 * W ? 0 : t > 4 * W ? W : W / 2;
        // The id is the root's index, not always the lowest: if 0 joins 2 and then 1 joins 2, all
        // three report 1.
        records[i].group = static_cast<int32_t>(r);
    }
}
