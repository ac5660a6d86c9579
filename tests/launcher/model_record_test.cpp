// The launcher model record: profile choice, initialisation clamps and the copy back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "launcher/launcher_model.h"

namespace {

struct Model {
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    LauncherModel* operator->() { return m.get(); }
    LauncherModel* get() { return m.get(); }
};

RecompLauncherCGameInfo psx_info() {
    RecompLauncherCGameInfo g{};
    g.title = "Demo";
    g.system_label = "PLAYSTATION";
    g.system_id = "psx";
    g.players = 2;
    return g;
}

TEST(LauncherModelRecord, SettingsRecordKeepsItsContractSize) {
    EXPECT_EQ(sizeof(RecompLauncherCSettings), 10972u);
    EXPECT_EQ(offsetof(RecompLauncherCSettings, disc_number), 10964u);
}

TEST(LauncherModelRecord, ProfileChosenByLabelInAnyCaseElseBySwitches) {
    struct Case {
        const char* label;
        int pad_modes;
        const char* id;
    } cases[] = {
        {"PLAYSTATION", 0, "psx"},  {"playstation", 0, "psx"},   {"PlayStation", 0, "psx"},
        {"PLAYSTATION 2", 0, "snes"}, {"PLAYSTATION 2", 1, "psx"}, {"genesis", 0, "genesis"},
        {"Nintendo", 0, "nes"},       {"GAME BOY", 0, "gb"},       {nullptr, 0, "snes"},
        {"", 1, "psx"},
    };
    for (const Case& c : cases) {
        Model m;
        RecompLauncherCGameInfo g{};
        g.system_label = c.label;
        g.pad_modes_offered = c.pad_modes;
        launcher_model_init(m.get(), nullptr, &g, nullptr);
        EXPECT_STREQ(m->profile->id, c.id) << (c.label ? c.label : "(null)");
    }
}

TEST(LauncherModelRecord, NoGameInfoGivesTheFallbacks) {
    Model m;
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    EXPECT_STREQ(m->title, "Unknown Game");
    EXPECT_STREQ(m->media_noun, "ROM");
    EXPECT_STREQ(m->profile->id, "snes");
    EXPECT_EQ(m->max_players, 2);
    EXPECT_EQ(m->disc_selected, -1);
    EXPECT_STREQ(m->rom_name, "(none)");
    EXPECT_STREQ(m->rom_size_text, "--");
}

TEST(LauncherModelRecord, CommitCopiesTheWorkingSettingsWhole) {
    Model m;
    RecompLauncherCGameInfo g = psx_info();
    RecompLauncherCSettings s{};
    std::strcpy(s.player_name, "kes");
    launcher_model_init(m.get(), &s, &g, nullptr);
    m->settings.volume = 77;
    RecompLauncherCSettings out{};
    launcher_model_commit(m.get(), &out);
    EXPECT_EQ(std::memcmp(&out, &m->settings, sizeof out), 0);
    launcher_model_commit(m.get(), nullptr);  // nothing to copy into
}

}  // namespace
