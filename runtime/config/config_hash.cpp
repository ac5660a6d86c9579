/*
 * Boils the recompilation-relevant part of a GameConfig down to one 32-bit number. Sections go in
 * under a name, and lists also carry a count, so values can't drift from one section into the
 * next. Site, function and patch lists are sorted on copies first, which makes the order of
 * entries in game.toml irrelevant. Names, section order and word layout are part of the result, so
 * editing them changes the hash of unchanged settings.
 */
#include "config/config_loader.h"

#include <algorithm>
#include <tuple>

namespace KestrovanV4 {
namespace {

// 32-bit FNV-1a over names (with their zero byte) and little-endian words.
void feed_byte(uint32_t& state, uint8_t byte) {
    // Xor before multiply is what makes this FNV-1a; the reverse order is FNV-1 and gives other
    // values. The product wraps modulo 2^32.
    state ^= byte;
    state *= 16777619u;
}

void feed_name(uint32_t& state, std::string_view name) {
    for (char c : name) feed_byte(state, uint8_t(c));
    // Ends the name, so that its last letters can't merge with the bytes fed next.
    feed_byte(state, 0);
}

void feed_word(uint32_t& state, uint32_t w) {
    // Shifts make the byte order independent of the host: 0x11223344 goes in as 44, 33, 22, 11.
    for (int i = 0; i < 4; ++i) feed_byte(state, uint8_t(w >> (8 * i)));
}

void feed_count(uint32_t& state, size_t n) { feed_word(state, uint32_t(n)); }

uint32_t bits(int32_t v) { return uint32_t(v); }

}  // namespace

// Takes the list by value, so the caller's copy stays as it was. {5, 3, 5} is fed as count 2, then
// 3 and 5.
void ConfigHash::words(uint32_t& state, std::string_view name, std::vector<uint32_t> values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    feed_name(state, name);
    feed_count(state, values.size());
    for (uint32_t v : values) feed_word(state, v);
}

uint32_t overlay_codegen_config_hash(const GameConfig& c) {
    uint32_t h = 0x811C9DC5u;
    feed_name(h, "kestrovan-overlay-config-v1");

    // The order of this table is hashed too; append or reorder only if a new hash is wanted.
    const std::pair<const char*, const std::vector<uint32_t>*> groups[] = {
        {"sprite_tag_funcs", &c.sprite_tag_funcs},
        {"mod_function_entry_funcs", &c.mod_function_entry_funcs},
        {"cull_bias", &c.cull_bias},
        {"cull_range", &c.cull_range},
        {"cull_a1", &c.cull_a1},
        {"cull_screen_x", &c.cull_screen_x},
        {"cull_slti", &c.cull_slti},
        {"cull_slti_lower", &c.cull_slti_lower},
        {"cull_bltz", &c.cull_bltz},
        {"cull_negsub", &c.cull_negsub},
        {"cull_vxrange", &c.cull_vxrange},
        {"cull_depth", &c.cull_depth},
        {"cull_plane_nx", &c.cull_plane_nx},
        {"cull_xclip_load", &c.cull_xclip_load},
        {"cull_nclip_keep", &c.cull_nclip_keep},
        {"cull_nclip_exact", &c.cull_nclip_exact},
        {"cull_branch_keep", &c.cull_branch_keep},
        {"cull_w_imms", &c.cull_w_imms},
        {"cull_h_imms", &c.cull_h_imms},
        {"backdrop_x", &c.backdrop_x},
        {"backdrop_unsquash", &c.backdrop_unsquash},
    };
    for (const auto& [name, list] : groups) ConfigHash::words(h, name, *list);

    feed_name(h, "flags");
    feed_word(h, c.auto_screen_x);
    feed_word(h, c.auto_backdrop);
    feed_word(h, c.bg2d.init_func);
    feed_word(h, bits(c.guard_pixels));
    feed_word(h, bits(c.activation_guard_pixels));

    auto bounds = c.signed_x_bounds;
    // The key covers both fields fed below, so entries that tie feed the same bytes. Repeated
    // entries are kept, unlike in words().
    std::sort(bounds.begin(), bounds.end(), [](const auto& a, const auto& b) {
        return std::tie(a.address, a.expected) < std::tie(b.address, b.expected);
    });
    feed_name(h, "signed_x_bounds");
    feed_count(h, bounds.size());
    for (const auto& s : bounds) {
        feed_word(h, s.address);
        feed_word(h, s.expected);
    }

    auto keep = c.cull_keep;
    std::sort(keep.begin(), keep.end(), [](const auto& a, const auto& b) {
        return std::tie(a.address, a.expected, a.result) < std::tie(b.address, b.expected, b.result);
    });
    feed_name(h, "cull_keep");
    feed_count(h, keep.size());
    for (const auto& s : keep) {
        feed_word(h, s.address);
        feed_word(h, s.expected);
        feed_word(h, bits(s.result));
    }

    auto angle = c.cull_angle;
    std::sort(angle.begin(), angle.end(), [](const auto& a, const auto& b) {
        return std::tie(a.address, a.expected) < std::tie(b.address, b.expected);
    });
    feed_name(h, "cull_angle");
    feed_count(h, angle.size());
    for (const auto& s : angle) {
        feed_word(h, s.address);
        feed_word(h, s.expected);
    }

    const auto& cone = c.aspect_cone;
    auto sites = cone.sites;
    // The key leaves out threshold and registers. The loader refuses two sites at one physical
    // address, so loaded sites can't tie.
    std::sort(sites.begin(), sites.end(), [](const auto& a, const auto& b) {
        return std::tie(a.address, a.expected) < std::tie(b.address, b.expected);
    });
    feed_name(h, "aspect_cone");
    feed_count(h, sites.size());
    for (const auto& s : sites) {
        for (uint32_t w : {s.address, s.expected, bits(s.cosine_threshold), bits(s.object_reg), bits(s.x_reg),
                           bits(s.z_reg), bits(s.y_reg), uint32_t(s.queue_guard)})
            feed_word(h, w);
    }
    for (uint32_t w : {cone.forward_addr, bits(cone.object_type_offset), bits(cone.object_reg), bits(cone.x_reg),
                       bits(cone.z_reg), bits(cone.y_reg), bits(cone.hysteresis_pixels), bits(cone.queue_reserve)})
        feed_word(h, w);
    // Left unsorted on purpose: index q ties address, capacity and mask to the same queue.
    for (uint32_t w : cone.queue_count_addrs) feed_word(h, w);
    for (int32_t w : cone.queue_capacities) feed_word(h, bits(w));
    for (uint32_t w : cone.queue_type_masks) feed_word(h, w);

    struct PatchKey {
        uint32_t phys, expected, replacement;
    };
    std::vector<PatchKey> patches;
    patches.reserve(c.patches.size());
    // Aliases hash alike: 0x80012340 and 0xA0012340 both become 0x00012340. The patch id and note
    // stay out.
    for (const auto& p : c.patches) patches.push_back({p.address & 0x1FFFFFFFu, p.expected, p.replacement});
    std::sort(patches.begin(), patches.end(), [](const PatchKey& a, const PatchKey& b) {
        return std::tie(a.phys, a.expected, a.replacement) < std::tie(b.phys, b.expected, b.replacement);
    });
    feed_name(h, "instruction_patches");
    feed_count(h, patches.size());
    for (const auto& p : patches) {
        feed_word(h, p.phys);
        feed_word(h, p.expected);
        feed_word(h, p.replacement);
    }

    auto batch = c.load_charge_batch_funcs;
    // Includes functions the loader copied from hot_funcs when batching is on without a list.
    std::sort(batch.begin(), batch.end());
    feed_name(h, "load_charge_batch");
    feed_word(h, c.load_charge_batch);
    feed_count(h, batch.size());
    for (uint32_t w : batch) feed_word(h, w);
    return h;
}

}  // namespace KestrovanV4
