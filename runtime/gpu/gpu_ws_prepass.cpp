// Automatic HUD detection: a prepass over the GPU linked list finds the rectangles of the top
// ordering-table rank and anchors them in groups; the walker's nodes are checked against what
// the prepass read, so a primitive is only squashed about an anchor computed from its own words.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_state.h"
#include "gpu/ws_ui_group.h"

// Reset when the squash setting changes and copied out by ws_prepass_debug; the prepass itself
// does not count here.
uint64_t ws_auto_ui_transform_count;

namespace {

constexpr int kMaxNodes = 8192;
constexpr int kMaxItems = 2048;
constexpr uint32_t kSourceUnknown = 0xFFFFFFFFu;
constexpr uint16_t kNoRank = 0xFFFF;

// What the prepass read of one list node. The header covers the link and the length, the hash
// covers the body, so the two validators can detect a change to either.
struct PrepassNode {
    uint32_t addr, header;
    int32_t words;
    uint64_t hash;
};
// One candidate rectangle. x is relative to the left of the local viewport, while anchor is in
// display coordinates once finish_list has added the base. src, words and hash identify the
// command again when it is drawn.
struct PrepassItem {
    uint32_t key;
    int32_t x, w, y, h, anchor;
    uint32_t root, src;
    uint16_t rank;
    uint8_t op;
    int32_t words;
    uint64_t hash;
};
struct RankDrop {
    int32_t x, y, w, h;
    uint16_t rank;
    uint8_t op;
};
// The values index ws_ui_reject, and psx_ws_ui_groups_json prints the slots 0 to 6 under fixed
// labels, so a change of order must be made in both places.
enum Reject { kOpcode, kNotAxis, kDegenerate, kTooBig, kCap, kRank, kStale };

PrepassNode ws_ui_prepass_nodes[kMaxNodes];
int ws_ui_prepass_node_count;
PrepassItem ws_ui_prepass[kMaxItems];
int ws_ui_prepass_count;
uint16_t ws_ui_prepass_rank = kNoRank;
int ws_auto_ui_dense;
uint64_t ws_auto_ui_candidate_count;
uint32_t ws_ui_reject[7];
RankDrop ws_ui_rankdrop[8];
int ws_ui_rankdrop_count;
int s_validate_cursor;  // the walker visits nodes in prepass order: try the next record first

// Sign-extends an 11-bit coordinate by moving its top bit to bit 31 and back: 0x7FF becomes -1 and
// 0x400 becomes -1024.
inline int sext11(uint32_t v) { return static_cast<int>(v << 21) >> 21; }

// Forgets the items and nodes but leaves the reject counts and the dropped samples, so the debug
// output can still show why a list yielded nothing.
void discard() {
    ws_ui_prepass_count = 0;
    ws_ui_prepass_node_count = 0;
    ws_ui_prepass_rank = kNoRank;
    ws_auto_ui_dense = 0;
}

// One mismatch drops all items, not just the changed one, because their anchors were assigned
// together from the same set of rectangles.
void stale() {
    ++ws_ui_reject[kStale];
    discard();
}

// Leaves the cursor just past the record it found, which makes an in-order walk cost one compare
// per node. An address out of order falls back to a linear search; a miss leaves the cursor alone.
int find_node(uint32_t addr) {
    addr &= 0x1FFFFC;
    if (s_validate_cursor < ws_ui_prepass_node_count && ws_ui_prepass_nodes[s_validate_cursor].addr == addr)
        return s_validate_cursor++;
    for (int i = 0; i < ws_ui_prepass_node_count; i++)
        if (ws_ui_prepass_nodes[i].addr == addr) {
            s_validate_cursor = i + 1;
            return i;
        }
    return -1;
}

// The count must not exceed 256. Each word's address is resolved separately, exactly as the
// prepass does, since otherwise the two hashes could not be compared.
uint64_t hash_guest(uint32_t addr, int count) {
    uint32_t w[256];
    for (int i = 0; i < count; i++) w[i] = psx_read_word(psx_mod_gpu_dma_resolve_address(addr + 4u * i));
    return ws_packet_hash(w, count);
}

// One GP0 command of a node body at rank `rank`; records an item or counts a reject.
void classify(const uint32_t* w, int words, uint32_t src, uint16_t rank) {
    if (ws_ui_prepass_count >= kMaxItems) {
        ++ws_ui_reject[kCap];
        return;
    }
    const uint32_t op = w[0] >> 24;
    int x, y, wd, ht;
    uint32_t t = 0, c = 0, family;
    if (op >= 0x20 && op <= 0x3F) {
        // Bit 2 marks a textured polygon and bit 3 one with four corners; both are required, so
        // triangles and plain coloured quads are rejected.
        if ((op & 0x0C) != 0x0C) {
            ++ws_ui_reject[kOpcode];
            return;
        }
        const bool shaded = op & 0x10;
        // A textured vertex takes two words, position and texture coordinate; shading adds a
        // colour word. The second vertex's texture word, which carries the texture page, is thus
        // word 4 or word 5.
        const int stride = shaded ? 3 : 2;
        int xs[4], ys[4];
        for (int k = 0; k < 4; k++) {
            xs[k] = sext11(w[1 + k * stride] & 0x7FF);
            ys[k] = sext11((w[1 + k * stride] >> 16) & 0x7FF);
        }
        if (!ws_axis_aligned_quad(xs, ys)) {
            ++ws_ui_reject[kNotAxis];
            return;
        }
        const auto [x0, x1] = std::minmax({xs[0], xs[1], xs[2], xs[3]});
        const auto [y0, y1] = std::minmax({ys[0], ys[1], ys[2], ys[3]});
        x = x0, y = y0, wd = x1 - x0, ht = y1 - y0;
        t = ((w[shaded ? 5 : 4] >> 16) & 0x1FF) << 11;
        c = (w[2] >> 16) * 0x9E3779B1u;
        family = 1;
    } else if (op >= 0x60 && op <= 0x7F) {
        x = sext11(w[1] & 0x7FF);
        y = sext11((w[1] >> 16) & 0x7FF);
        static const int kSize[4] = {0, 1, 8, 16};
        const int code = (op >> 3) & 3;
        const bool textured = op & 4;
        // Codes 1 to 3 are fixed squares of 1, 8 and 16 pixels. Code 0 carries a size word, which
        // is word 3 after a texture word and word 2 without one.
        if (code) {
            wd = ht = kSize[code];
        } else if (textured) {
            wd = w[3] & 0x3FF;
            ht = (w[3] >> 16) & 0x1FF;
        } else {
            wd = std::min<int>(w[2] & 0xFFFF, 1023);
            ht = std::min<int>(w[2] >> 16, 511);
        }
        if (wd == 0 || ht == 0) {
            ++ws_ui_reject[kDegenerate];
            return;
        }
        if (textured) c = (w[2] >> 16) * 0x9E3779B1u;
        family = 2;
    } else {
        ++ws_ui_reject[kOpcode];
        return;
    }
    int L = 0;
    ws_local_viewport_layout(&L, nullptr, nullptr, nullptr);
    const int W = ws_disp_w();
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    const int H = d.height ? d.height : 240;
    // Rejects what covers the whole viewport, or is wider than half of it and taller than a
    // quarter. On a 320 by 240 display, something 200 wide and 80 high is out, while a bar 200
    // wide and 20 high stays.
    if ((x <= L && x + wd >= L + W && y <= 0 && y + ht >= H) || (wd > W / 2 && ht > H / 4)) {
        ++ws_ui_reject[kTooBig];
        return;
    }
    const int mid = y + ht / 2;
    // Groups by the vertical centre in steps of 24 pixels: y 200 with height 16 has its centre at
    // 208, step 8, which is stored as 64. The mask keeps 32 distinct steps, after which they
    // repeat.
    const uint32_t band = mid < 0 ? 0 : ((static_cast<uint32_t>(mid / 24) << 3) & 0xFF);
    const uint32_t N = band ^ t ^ c;
    const int i = ws_ui_prepass_count++;
    // The key mixes row, texture page, palette and primitive family, so equal keys suggest parts
    // of one element. A key that would come out as 0 is replaced by 1.
    ws_ui_prepass[i] = PrepassItem{N == family ? 1u : N ^ family, x - L, wd, y, ht, 0, static_cast<uint32_t>(i),
                                   src & 0x1FFFFC, rank, static_cast<uint8_t>(op), words, ws_packet_hash(w, words)};
}

// The list ended: keep the top rank and anchor its groups.
void finish_list() {
    if (ws_ui_prepass_count == 0) return;
    // The highest rank belongs to the part of the list that is drawn last and therefore lies on
    // top.
    uint16_t top = 0;
    for (int i = 0; i < ws_ui_prepass_count; i++) top = std::max(top, ws_ui_prepass[i].rank);
    int kept = 0;
    uint32_t dropped = 0;
    for (int i = 0; i < ws_ui_prepass_count; i++) {
        const PrepassItem& it = ws_ui_prepass[i];
        if (it.rank == top) {
            // Compacts the array in place; kept cannot run ahead of i, so no item is overwritten
            // before it has been looked at. The root field still holds the index from before this
            // step.
            ws_ui_prepass[kept++] = it;
            continue;
        }
        if (ws_ui_rankdrop_count < 8) ws_ui_rankdrop[ws_ui_rankdrop_count++] = RankDrop{it.x, it.y, it.w, it.h, it.rank, it.op};
        ++dropped;
    }
    ws_ui_prepass_count = kept;
    ws_ui_prepass_rank = top;
    ws_ui_reject[kRank] = dropped;
    ws_auto_ui_dense = kept >= 32 && !g_ws.gte_game_mode;
    // Static to keep 2048 records off the stack, which also means this function must not run twice
    // at once.
    static WsUiRecord recs[kMaxItems];
    for (int i = 0; i < kept; i++) {
        const PrepassItem& it = ws_ui_prepass[i];
        recs[i] = WsUiRecord{static_cast<int32_t>(it.key), it.x, it.w, it.y, it.h, 0, 0};
    }
    const int W = ws_disp_w();
    ws_ui_group_assign(recs, kept, W, ws_auto_ui_dense);
    const int base = ws_disp_x();
    // The grouping worked in viewport coordinates, so the display's left edge is added to each
    // result.
    for (int i = 0; i < kept; i++) ws_ui_prepass[i].anchor = base + recs[i].anchor;
}

}  // namespace

// Xors in one byte at a time, lowest first, and multiplies by the 64-bit FNV prime. The length is
// mixed in last, and an empty packet is valid input.
uint64_t ws_packet_hash(const uint32_t* words, int count) {
    constexpr uint64_t kPrime = 0x100000001B3ull;
    uint64_t h = 0x14650FB0739D0383ull;
    for (int i = 0; i < count; i++)
        for (int b = 0; b < 4; b++) {
            h ^= (words[i] >> (8 * b)) & 0xFF;
            h *= kPrime;
        }
    h ^= static_cast<uint64_t>(count);
    return h * kPrime;
}

void gpu_ws_set_auto_ui_squash(int on) {
    g_ws.auto_ui_squash = on ? 1 : 0;
    discard();
    ws_auto_ui_candidate_count = 0;
    ws_auto_ui_transform_count = 0;
}

// Has to run before the same list is walked for drawing. The old results are cleared ahead of the
// early return, so nothing from a previous list survives when squashing is off or the picture is
// not widened.
void gpu_ws_prepass_linked_list(uint32_t head) {
    discard();
    s_validate_cursor = 0;
    std::fill(std::begin(ws_ui_reject), std::end(ws_ui_reject), 0u);
    ws_ui_rankdrop_count = 0;
    if (!g_ws.auto_ui_squash || g_ws.xnum == g_ws.xden || gpu_ws_present_native_43()) return;
    // Each empty node, as an ordering table consists of, raises the rank by one. Primitives ahead
    // of the first empty node have no rank and are not classified.
    int rank = -1;
    uint32_t node = head;
    uint32_t body[256];
    for (int walked = 0; walked < 0x40001; walked++) {
        const uint32_t addr = psx_mod_gpu_dma_resolve_address(node);
        const uint32_t header = psx_read_word(addr);
        // A partial record could not vouch for the rest of the list, so the whole prepass is
        // dropped. A list that loops back on itself ends here too.
        if (ws_ui_prepass_node_count >= kMaxNodes) {
            ++ws_ui_reject[kCap];
            discard();
            return;
        }
        const int n = static_cast<int>(header >> 24);
        for (int i = 0; i < n; i++) body[i] = psx_read_word(psx_mod_gpu_dma_resolve_address(addr + 4u + 4u * i));
        // Empty nodes are recorded as well, because the walker's headers are checked for them too.
        // The length comes from one byte, so at most 255 words go into the 256-word buffer.
        ws_ui_prepass_nodes[ws_ui_prepass_node_count++] = PrepassNode{addr & 0x1FFFFC, header, n, ws_packet_hash(body, n)};
        if (n == 0) {
            ++rank;
        } else if (rank != -1) {
            for (int pos = 0; pos < n;) {
                const uint32_t op = body[pos] >> 24;
                const int cnt = gpu_gp0_word_count(op);
                // Gives up on the rest of the node when a command has no length, runs past the
                // node's end, or is in the range 0xA0 to 0xBF, where pixel data follows. Items
                // already found in the node stay.
                if (cnt < 1 || pos + cnt > n || (op >= 0xA0 && op <= 0xBF)) break;
                classify(body + pos, cnt, addr + 4u + 4u * pos, static_cast<uint16_t>(rank));
                pos += cnt;
            }
        }
        if ((header & 0xFFFFFF) == 0xFFFFFF) {
            finish_list();
            return;
        }
        node = header & 0xFFFFFF;
    }
    discard();
}

// Runs before gpu_ws_validate_linked_list_node for the same node, which steps the cursor back by
// one to find this record again. Without items there is no anchor to protect, so both return at
// once.
void gpu_ws_validate_linked_list_header(uint32_t addr, uint32_t header) {
    if (ws_ui_prepass_count == 0) return;
    const int i = find_node(addr);
    if (i < 0 || ws_ui_prepass_nodes[i].header != header) stale();
}

void gpu_ws_validate_linked_list_node(uint32_t addr, uint32_t count) {
    if (ws_ui_prepass_count == 0) return;
    // The header check already advanced past this node's record.
    if (s_validate_cursor > 0) --s_validate_cursor;
    const int i = find_node(addr);
    // Comparing the length first also bounds the read below: a stored length is at most 255, which
    // fits the buffer in hash_guest.
    if (i < 0 || ws_ui_prepass_nodes[i].words != static_cast<int32_t>(count)) {
        stale();
        return;
    }
    if (hash_guest(addr + 4, static_cast<int>(count)) != ws_ui_prepass_nodes[i].hash) stale();
}

// Returns 1 and the anchor only if the command being drawn comes from a recorded address and still
// has the same words. An unrecorded address simply gives 0; changed words discard the whole
// prepass.
int ws_auto_ui_anchor(int* anchor) {
    if (!g_ws.auto_ui_squash || g_ws.xnum == g_ws.xden || gpu_ws_present_native_43()) return 0;
    const uint32_t src = gpu_gp0_command_source();
    if (src == kSourceUnknown) return 0;
    const uint32_t key = src & 0x1FFFFC;
    for (int i = 0; i < ws_ui_prepass_count; i++) {
        const PrepassItem& it = ws_ui_prepass[i];
        if (it.src != key) continue;
        int count;
        const uint32_t* w = gpu_gp0_command_words(&count);
        if (count == it.words && ws_packet_hash(w, count) == it.hash) {
            ++ws_auto_ui_candidate_count;
            if (anchor) *anchor = it.anchor;
            return 1;
        }
        stale();
        return 0;
    }
    return 0;
}

void ws_prepass_debug(GpuWsDebug* out) {
    out->auto_squash = g_ws.auto_ui_squash;
    out->dense = ws_auto_ui_dense;
    out->prepass_rank = ws_ui_prepass_rank == kNoRank ? -1 : ws_ui_prepass_rank;
    out->auto_candidates = ws_auto_ui_candidate_count;
    out->auto_transforms = ws_auto_ui_transform_count;
}

// Writes the members of a JSON object without the enclosing braces, which the caller has to
// supply. The return value is a length, and the header part reports size - 1 when it was cut
// short.
int psx_ws_ui_groups_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const int active = g_ws.xnum != g_ws.xden && !gpu_ws_present_native_43();
    int half;
    int vw;
    if (ws_local_viewport_layout(nullptr, &half, nullptr, nullptr)) {
        vw = half;
    } else {
        GpuDisplayInfo d;
        gpu_get_display_info(&d);
        vw = d.width ? d.width : 320;
    }
    int len = std::snprintf(
        buf, static_cast<size_t>(size),
        "\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
        "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
        "\"stale\":%u},\"n\":%u,",
        active, g_ws.auto_ui_squash, ws_auto_ui_dense, ws_ui_prepass_rank == kNoRank ? -1 : ws_ui_prepass_rank,
        ws_disp_x(), vw, 24, ws_ui_reject[0], ws_ui_reject[1], ws_ui_reject[2], ws_ui_reject[3], ws_ui_reject[4],
        ws_ui_reject[5], ws_ui_reject[6], static_cast<unsigned>(ws_ui_prepass_count));
    const auto room = [&] { return size - len; };
    if (room() <= 1) return size - 1;
    len += std::snprintf(buf + len, static_cast<size_t>(room()), "\"rank_dropped\":[");
    // Asks for 120 bytes before each entry, and the item loop for 220, because snprintf returns
    // the length it wanted to write; a cut entry would push len past the buffer and break the
    // JSON.
    for (int i = 0; i < ws_ui_rankdrop_count && room() >= 120; i++) {
        const RankDrop& r = ws_ui_rankdrop[i];
        len += std::snprintf(buf + len, static_cast<size_t>(room()),
                             "%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "", r.op,
                             r.rank, r.x, r.w, r.y, r.h);
    }
    if (room() <= 1) return len;
    len += std::snprintf(buf + len, static_cast<size_t>(room()), "],\"items\":[");
    for (int i = 0; i < ws_ui_prepass_count && room() >= 220; i++) {
        const PrepassItem& it = ws_ui_prepass[i];
        const int mid = it.y + it.h / 2;
        // Shows the row as a plain step number: a centre at 208 prints 8, where the key holds the
        // shifted 64.
        const unsigned band = mid < 0 ? 0u : static_cast<unsigned>(mid / 24) & 31u;
        len += std::snprintf(buf + len, static_cast<size_t>(room()),
                             "%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,"
                             "\"h\":%d,\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
                             i ? "," : "", static_cast<unsigned>(i), it.op, it.key, it.root, it.x, it.w, it.y, it.h,
                             band, it.op < 0x60 ? 1u : 2u, it.anchor, it.src);
    }
    if (room() > 1) len += std::snprintf(buf + len, static_cast<size_t>(room()), "]");
    return len;
}
