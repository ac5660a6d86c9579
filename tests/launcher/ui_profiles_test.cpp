// The other consoles' panels and controller-page sections, which a PlayStation run never shows:
// Transfer Pak tiles and dialog, the motion meter, the generic binding table and the solar slider.
#include <gtest/gtest.h>

#include "launcher/launcher_model_extras.h"
#include "ui_test_util.h"

using namespace ui_test;

TEST(OtherProfiles, Tables) {
    // Transfer Pak tiles share the row: half the width less half the spacing with two slots.
    EXPECT_FLOAT_EQ(tpak_tile_width(600, 8, 2), 296);
    EXPECT_FLOAT_EQ(tpak_tile_width(600, 8, 4), 144);
    EXPECT_FLOAT_EQ(tpak_tile_width(600, 8, 1), 600);
    // The motion meter: -128 x rate x sensitivity within +-1536.
    const struct {
        float rate, sensitivity, out;
    } gyro[] = {{4, 4, -1536}, {-4, 4, 1536}, {1, 1, -128}, {0, 2, 0}, {-2, 0.25f, 64}};
    for (const auto& c : gyro) EXPECT_FLOAT_EQ(gyro_output(c.rate, c.sensitivity), c.out) << c.rate;
    // The generic table: columns of floor(width / column) within 1..4. A 100-wide label column
    // with single key slots makes 270-wide columns.
    const struct {
        float width, column;
        int columns;
    } cols[] = {{900, 270, 3}, {2000, 270, 4}, {200, 270, 1}, {540, 270, 2}, {500, 0, 1}};
    for (const auto& c : cols) EXPECT_EQ(generic_bind_columns(c.width, c.column), c.columns) << c.width;
    // The solar full-sun slider starts at 900 when nothing is stored.
    EXPECT_EQ(solar_full_sun_shown(0), 900);
    EXPECT_EQ(solar_full_sun_shown(-3), 900);
    EXPECT_EQ(solar_full_sun_shown(450), 450);
}

// A Transfer Pak with a cartridge and a battery save: the tile opens the dialog, whose
// "Use default" clears the save path.
TEST(OtherProfiles, TransferPakUseDefault) {
    ModelFixture f;
    f.info.system_label = "NINTENDO 64";
    f.info.system_id = "n64";
    f.info.tpak_slot_count = 2;
    f.info.players = 2;
    f.init(false);
    ASSERT_EQ(f.m->tpak_slot_count, 2);
    launcher_model_set_tpak_rom(f.m.get(), 0, f.dir.write("red.gb", "x").c_str());
    launcher_model_set_tpak_save(f.m.get(), 0, f.dir.write("red.sav", "x").c_str());
    ASSERT_STRNE(f.m->settings.tpak_save_path[0], "");
    HeadlessUi ui;
    ui.resize(1100, 1300);
    ui.frames(f.m.get(), 4);
    ImGuiWindow* tile = HeadlessUi::window("/tpp0_");
    ASSERT_TRUE(tile);
    const ImVec2 at = ui.find_id(f.m.get(), "/tpp0_", item_id(tile->ID, {0}, "Configure"));
    ASSERT_GE(at.x, 0.0f);
    ui.click(at, f.m.get());
    ui.frames(f.m.get(), 2);
    ASSERT_TRUE(HeadlessUi::window("Transfer Pak"));
    ASSERT_TRUE(ui.click_item(f.m.get(), "Transfer Pak", "Use default"));
    EXPECT_STREQ(f.m->settings.tpak_save_path[0], "");
    EXPECT_STRNE(f.m->settings.tpak_rom_path[0], "");
}
