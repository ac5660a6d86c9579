#include <gtest/gtest.h>

#include "config/config_loader.h"
#include "config_test_util.h"

using namespace KestrovanV4;

namespace {

// Computed independently of this code base (a few lines of Python over the documented byte stream).
constexpr uint32_t kDefaultHash = 0xA99CCA78;

TEST(ConfigHash, DefaultConfigurationIsPinned) {
    EXPECT_EQ(overlay_codegen_config_hash(GameConfig{}), kDefaultHash);
    kvtest::TempProject p;
    const auto path = p.write("game.toml",
                              "[game]\nname = \"x\"\nexe = \"m\"\nload_address = \"0\"\nentry_pc = \"0\"\ntext_size = \"0\"\n"
                              "stack_base = \"0\"\n[recompiler]\nseeds = \"s\"\nhot_funcs = [\"0x10\"]\n"
                              "[widescreen]\nfull_2d = true\nsprite_anchor_addr = \"0x80\"\n[widescreen.dome]\ncall_sites = [\"1\"]\n");
    // Keys outside the hashed set leave the value alone, and reading twice gives the same value.
    EXPECT_EQ(overlay_codegen_config_hash(load_game_config(path)), kDefaultHash);
    EXPECT_EQ(overlay_codegen_config_hash(load_game_config(path)), kDefaultHash);
}

TEST(ConfigHash, PlainGroupsIgnoreOrderAndRepeats) {
    GameConfig a, b;
    a.sprite_tag_funcs = {0x80010000, 0x80020000, 0x80010000};
    b.sprite_tag_funcs = {0x80020000, 0x80010000};
    EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
    EXPECT_EQ(overlay_codegen_config_hash(a), 0xE853FB99u);   // also from the independent computation

    uint32_t s1 = 1, s2 = 1;
    ConfigHash::words(s1, "g", {5, 3, 5});
    ConfigHash::words(s2, "g", {3, 5});
    EXPECT_EQ(s1, s2);
}

TEST(ConfigHash, SensitiveWhereItMatters) {
    const uint32_t base = overlay_codegen_config_hash(GameConfig{});
    auto changed = [&](auto edit) {
        GameConfig c;
        edit(c);
        return overlay_codegen_config_hash(c) != base;
    };
    EXPECT_TRUE(changed([](GameConfig& c) { c.cull_bias = {0x10}; }));
    // Moving a site from one list to another changes the value.
    GameConfig in_bias, in_range;
    in_bias.cull_bias = {0x10};
    in_range.cull_range = {0x10};
    EXPECT_NE(overlay_codegen_config_hash(in_bias), overlay_codegen_config_hash(in_range));
    EXPECT_TRUE(changed([](GameConfig& c) { c.auto_backdrop = true; }));
    EXPECT_TRUE(changed([](GameConfig& c) { c.bg2d.init_func = 1; }));
    EXPECT_TRUE(changed([](GameConfig& c) { c.aspect_cone.queue_type_masks[2] = 1; }));
    EXPECT_TRUE(changed([](GameConfig& c) { c.load_charge_batch = true; }));
    EXPECT_FALSE(changed([](GameConfig& c) { c.hot_funcs = {1}; c.dome_call_sites = {2}; c.bg2d.ring_cols = 8; c.native_wide = false; }));

    // Record lists: order does not matter, contents do.
    GameConfig k1, k2, k3;
    k1.cull_keep = {{0x100, 0x2A, 0}, {0x200, 0x2B, 1}};
    k2.cull_keep = {{0x200, 0x2B, 1}, {0x100, 0x2A, 0}};
    k3.cull_keep = {{0x200, 0x2B, 1}, {0x100, 0x2A, 1}};
    EXPECT_EQ(overlay_codegen_config_hash(k1), overlay_codegen_config_hash(k2));
    EXPECT_NE(overlay_codegen_config_hash(k1), overlay_codegen_config_hash(k3));

    // Patches hash by physical address; ids and notes do not count.
    GameConfig p1, p2;
    p1.patches = {{"a", 0x80010000, 1, 2, "x"}};
    p2.patches = {{"b", 0x00010000, 1, 2, ""}};
    EXPECT_EQ(overlay_codegen_config_hash(p1), overlay_codegen_config_hash(p2));

    // The load-charge list keeps repeats.
    GameConfig l1, l2;
    l1.load_charge_batch_funcs = {5, 5};
    l2.load_charge_batch_funcs = {5};
    EXPECT_NE(overlay_codegen_config_hash(l1), overlay_codegen_config_hash(l2));
}

}  // namespace
