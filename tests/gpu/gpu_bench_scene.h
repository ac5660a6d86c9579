#pragma once
// The GPU benchmark's frame (bench/gpu), shared with the fingerprint tests so that the pictures
// they pin are the ones the benchmark times: a few hundred textured, shaded and blended
// triangles and sprites at 320x240, and the same frame as a linked list in guest RAM.
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "fakes/gpu_fakes.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"

// A 4-bit texture page at x 512 and a colour table at (0,496), written into VRAM.
inline void gpu_bench_textures() {
    uint16_t* v = gpu_get_vram();
    std::mt19937 rng(7);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 64; x++) v[y * 1024 + 512 + x] = static_cast<uint16_t>(rng());
    for (int i = 0; i < 16; i++) v[496 * 1024 + i] = static_cast<uint16_t>(i ? 0x8000 | (rng() & 0x7FFF) : 0);
    gr_vram_transfer_in(0, 0, 1024, 512, v);
}

inline std::vector<uint32_t> gpu_bench_frame_words() {
    std::mt19937 gen(1234);
    auto rng = [&gen]() { return static_cast<uint32_t>(gen()); };
    auto xy = [&](int cx, int cy, int r) {
        int x = cx + static_cast<int>(rng() % (2 * r)) - r, y = cy + static_cast<int>(rng() % (2 * r)) - r;
        return static_cast<uint32_t>((y & 0x7FF) << 16 | (x & 0x7FF));
    };
    std::vector<uint32_t> w = {0xE1000208, 0xE3000000, 0xE4000000 | (239u << 10) | 319u, 0xE5000000,
                               0x02302010, 0x00000000, 0x00F00140};
    for (int i = 0; i < 300; i++) {
        const int cx = static_cast<int>(rng() % 320), cy = static_cast<int>(rng() % 240);
        const uint32_t semi = (i % 4 == 0) ? 0x02000000 : 0;
        switch (i % 4) {
        case 0:  // shaded textured triangle, clut at (0,496), page 8
            w.insert(w.end(), {0x34000000 | semi | (rng() & 0xFFFFFF), xy(cx, cy, 30), 0x7C000000 | (rng() & 0xFFFF),
                               rng() & 0xFFFFFF, xy(cx, cy, 30), 0x00080000 | (rng() & 0xFFFF), rng() & 0xFFFFFF,
                               xy(cx, cy, 30), rng() & 0xFFFF});
            break;
        case 1:  // Gouraud triangle
            w.insert(w.end(), {0x30000000 | (rng() & 0xFFFFFF), xy(cx, cy, 25), rng() & 0xFFFFFF, xy(cx, cy, 25),
                               rng() & 0xFFFFFF, xy(cx, cy, 25)});
            break;
        case 2:  // textured triangle with flat modulation
            w.insert(w.end(), {0x24808080, xy(cx, cy, 30), 0x7C000000 | (rng() & 0xFFFF), xy(cx, cy, 30),
                               0x00080000 | (rng() & 0xFFFF), xy(cx, cy, 30), rng() & 0xFFFF});
            break;
        default:  // 16x16 textured sprite, half of them blended
            w.insert(w.end(), {0x7C808080 | ((i & 4) ? 0x02000000u : 0u), xy(cx, cy, 8), 0x7C000000 | (rng() & 0xF0F0)});
            break;
        }
    }
    return w;
}

// One kind of primitive alone, for timing each span path by itself: flat and Gouraud triangles,
// textured triangles (flat and Gouraud modulated) and sprites (16x16 and 8..63 wide), with texels
// of 4, 8 or 15 bits. A quarter of each kind is blended, in the four modes in turn.
enum class BenchKind { Flat, Gouraud, Tex4, Tex8, Tex15, Sprite4, Sprite8, Sprite15 };
constexpr int kBenchKinds = 8;
inline const char* gpu_bench_kind_name(int k) {
    static const char* const kNames[kBenchKinds] = {"flat", "gouraud", "tex4", "tex8", "tex15", "sprite4", "sprite8", "sprite15"};
    return kNames[k];
}

// A page of 256 x 256 VRAM words at x 512 (read as 4-, 8- or 15-bit texels) and a 256-entry colour
// table at (0,497), every seventh entry transparent; some texels of the page are 0 too.
inline void gpu_bench_kind_textures() {
    uint16_t* v = gpu_get_vram();
    std::mt19937 rng(11);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) {
            const uint16_t t = static_cast<uint16_t>(rng());
            v[y * 1024 + 512 + x] = (x * 7 + y) % 23 == 0 ? 0 : t;
        }
    for (int i = 0; i < 256; i++) v[497 * 1024 + i] = static_cast<uint16_t>(i % 7 == 0 ? 0 : (rng() & 0xFFFF));
    gr_vram_transfer_in(0, 0, 1024, 512, v);
}

inline std::vector<uint32_t> gpu_bench_kind_words(BenchKind kind) {
    std::mt19937 gen(4321 + static_cast<int>(kind));
    auto rng = [&gen]() { return static_cast<uint32_t>(gen()); };
    auto xy = [&](int cx, int cy, int r) {
        int x = cx + static_cast<int>(rng() % (2 * r)) - r, y = cy + static_cast<int>(rng() % (2 * r)) - r;
        return static_cast<uint32_t>((y & 0x7FF) << 16 | (x & 0x7FF));
    };
    int depth = 0;
    if (kind == BenchKind::Tex8 || kind == BenchKind::Sprite8) depth = 1;
    if (kind == BenchKind::Tex15 || kind == BenchKind::Sprite15) depth = 2;
    const uint32_t page = 8u | static_cast<uint32_t>(depth) << 7;  // x 512, texel depth
    const uint32_t clut = (497u << 6) << 16;                       // colour table at (0,497)
    std::vector<uint32_t> w = {0xE1000200 | page, 0xE3000000, 0xE4000000 | (239u << 10) | 319u, 0xE5000000,
                               0x02302010, 0x00000000, 0x00F00140};
    for (int i = 0; i < 300; i++) {
        const int cx = static_cast<int>(rng() % 320), cy = static_cast<int>(rng() % 240);
        const uint32_t semi = (i % 4 == 0) ? 0x02000000 : 0;
        const uint32_t mode = static_cast<uint32_t>((i / 4) % 4) << 5;  // blend mode of the page word
        if (semi && (kind >= BenchKind::Sprite4)) w.push_back(0xE1000200 | page | mode);
        switch (kind) {
        case BenchKind::Flat:
            if (semi) w.push_back(0xE1000200 | page | mode);
            w.insert(w.end(), {0x20000000 | semi | (rng() & 0xFFFFFF), xy(cx, cy, 30), xy(cx, cy, 30), xy(cx, cy, 30)});
            break;
        case BenchKind::Gouraud:
            if (semi) w.push_back(0xE1000200 | page | mode);
            w.insert(w.end(), {0x30000000 | semi | (rng() & 0xFFFFFF), xy(cx, cy, 30), rng() & 0xFFFFFF, xy(cx, cy, 30),
                               rng() & 0xFFFFFF, xy(cx, cy, 30)});
            break;
        case BenchKind::Tex4:
        case BenchKind::Tex8:
        case BenchKind::Tex15:
            if (i % 2) {  // Gouraud modulated
                w.insert(w.end(), {0x34000000 | semi | (rng() & 0xFFFFFF), xy(cx, cy, 30), clut | (rng() & 0xFFFF),
                                   rng() & 0xFFFFFF, xy(cx, cy, 30), (page | mode) << 16 | (rng() & 0xFFFF),
                                   rng() & 0xFFFFFF, xy(cx, cy, 30), rng() & 0xFFFF});
            } else {  // flat modulated, a few raw
                const uint32_t raw = (i % 10 == 2) ? 0x01000000 : 0;
                w.insert(w.end(), {0x24000000 | semi | raw | (0x606060 + (rng() & 0x3F3F3F)), xy(cx, cy, 30),
                                   clut | (rng() & 0xFFFF), xy(cx, cy, 30), (page | mode) << 16 | (rng() & 0xFFFF),
                                   xy(cx, cy, 30), rng() & 0xFFFF});
            }
            break;
        default:
            if (i % 2) {  // 16x16
                w.insert(w.end(), {0x7C000000 | semi | (0x606060 + (rng() & 0x3F3F3F)), xy(cx, cy, 8), clut | (rng() & 0xF0F0)});
            } else {  // 8..63 wide, 8..47 high, a few raw
                const uint32_t raw = (i % 10 == 2) ? 0x01000000 : 0;
                w.insert(w.end(), {0x64000000 | semi | raw | (0x606060 + (rng() & 0x3F3F3F)), xy(cx, cy, 20),
                                   clut | (rng() & 0xFFFF), (8 + rng() % 40) << 16 | (8 + rng() % 56)});
            }
            break;
        }
    }
    return w;
}

// The frame as a linked list at 0x10000 in the fake guest RAM, one node per command and an
// empty ordering-table node before the last 40 commands (the HUD rank); returns the node addresses.
inline std::vector<uint32_t> gpu_bench_linked_list(const std::vector<uint32_t>& frame) {
    std::vector<std::pair<size_t, int>> cmds;  // first word, count
    for (size_t i = 0; i < frame.size();) {
        const int n = gpu_gp0_word_count(frame[i] >> 24);
        cmds.emplace_back(i, n);
        i += static_cast<size_t>(n);
    }
    uint8_t* ram = gpu_fake_ram();
    auto put = [ram](uint32_t a, uint32_t v) { std::memcpy(ram + a, &v, 4); };
    std::vector<uint32_t> nodes;
    uint32_t at = 0x10000;
    for (size_t c = 0; c <= cmds.size(); c++) {
        if (c + 40 == cmds.size()) {
            nodes.push_back(at);
            at += 4;
        }
        if (c == cmds.size()) break;
        nodes.push_back(at);
        put(at, static_cast<uint32_t>(cmds[c].second) << 24);
        for (int k = 0; k < cmds[c].second; k++) put(at + 4 + 4 * k, frame[cmds[c].first + k]);
        at += 4 + 4 * cmds[c].second;
    }
    for (size_t i = 0; i < nodes.size(); i++) {
        uint32_t h;
        std::memcpy(&h, ram + nodes[i], 4);
        put(nodes[i], (h & 0xFF000000u) | (i + 1 < nodes.size() ? nodes[i + 1] : 0xFFFFFFu));
    }
    return nodes;
}

// Feeds the list as the DMA walker does: the widescreen prepass, node checks and source addresses.
inline void gpu_bench_walk_linked_list(const std::vector<uint32_t>& nodes) {
    const uint8_t* ram = gpu_fake_ram();
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(nodes[0]);
    for (uint32_t node : nodes) {
        uint32_t h;
        std::memcpy(&h, ram + node, 4);
        gpu_ws_validate_linked_list_header(node, h);
        gpu_set_gp0_linked_list_node(node, h >> 24);
        for (uint32_t k = 0; k < (h >> 24); k++) {
            uint32_t w;
            std::memcpy(&w, ram + node + 4 + 4 * k, 4);
            gpu_set_gp0_source(node + 4 + 4 * k);
            gpu_write_gp0(w);
        }
    }
    gpu_ws_end_linked_list();
}
