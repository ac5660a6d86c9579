// The selected game file and the disc set: size text, deselection, stem matching, sibling
// autofill, the default identity, and the hash identity of cartridge profiles.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "launcher/sha1.h"
#include "model_test_util.h"

using namespace lm_test;

namespace {

TEST(LauncherMedia, SizeTextAndDeselection) {
    TempDir dir;
    // 1572864 bytes are 1.5 times 1048576, shown as 1.50 MB, and times 8 that makes 12 Mbit.
    write_size(dir.path / "game.bin", 1572864);
    auto m = new_model();
    RecompLauncherCGameInfo g = psx_game();
    launcher_model_init(m.get(), nullptr, &g, (dir.path / "game.bin").c_str());
    EXPECT_STREQ(m->rom_size_text, "1.50 MB (12 Mbit)");
    EXPECT_STREQ(m->rom_name, "game.bin");
    EXPECT_EQ(m->rom_selected, 1);
    // Null and the empty string both mean deselection. The cast gives both list elements the same
    // type, without which the loop's list could not be deduced.
    for (const char* none : {static_cast<const char*>(nullptr), ""}) {
        // Planted anew in each round, so the empty text below proves that deselecting clears it.
        std::strcpy(m->job_error, "old error");
        launcher_model_set_rom(m.get(), none);
        EXPECT_EQ(m->rom_selected, 0);
        EXPECT_STREQ(m->rom_name, "(none)");
        EXPECT_STREQ(m->rom_size_text, "--");
        EXPECT_EQ(m->disc_check.verdict, 0);
        EXPECT_STREQ(m->job_error, "");
    }
    // An empty and a missing file have no size to show, yet the missing one still counts as
    // selected: selection follows the path, not the file.
    write_size(dir.path / "empty.bin", 0);
    launcher_model_set_rom(m.get(), (dir.path / "empty.bin").c_str());
    EXPECT_STREQ(m->rom_size_text, "--");
    launcher_model_set_rom(m.get(), (dir.path / "missing.bin").c_str());
    EXPECT_STREQ(m->rom_size_text, "--");
    EXPECT_EQ(m->rom_selected, 1);
}

TEST(LauncherMedia, DefaultIdentityWithoutAHostCheck) {
    TempDir dir;
    write_size(dir.path / "game.cue", 100);
    auto m = new_model();
    RecompLauncherCGameInfo g = psx_game();
    launcher_model_init(m.get(), nullptr, &g, (dir.path / "game.cue").c_str());
    EXPECT_STREQ(m->disc_check.serial, "KQXT-52817");
    EXPECT_STREQ(m->disc_check.region, "NTSC-U");
    EXPECT_EQ(m->disc_check.iso9660, 1);
    EXPECT_EQ(m->disc_check.verdict, 1);
    // Each init builds the check afresh from g, so one model serves all four set-ups of this test.
    g.region_text = "(Europe)";
    launcher_model_init(m.get(), nullptr, &g, (dir.path / "game.cue").c_str());
    EXPECT_STREQ(m->disc_check.region, "(Europe");  // the first seven characters
    // A host check that answers 0 counts as no check.
    g.verify_disc = [](const char*, RecompLauncherCDiscVerify*) { return 0; };
    launcher_model_init(m.get(), nullptr, &g, (dir.path / "game.cue").c_str());
    EXPECT_EQ(m->disc_check.verdict, 1);
    // Answering 1 makes the host's result count: the verdict 3 is passed on as it is, while
    // iso9660 is reduced to a flag, so 7 becomes 1.
    g.verify_disc = [](const char*, RecompLauncherCDiscVerify* v) {
        std::strcpy(v->serial, "SLUS-00001");
        v->verdict = 3;
        v->iso9660 = 7;
        return 1;
    };
    launcher_model_init(m.get(), nullptr, &g, (dir.path / "game.cue").c_str());
    EXPECT_EQ(m->disc_check.verdict, 3);
    EXPECT_EQ(m->disc_check.iso9660, 1);
    EXPECT_STREQ(m->disc_check.serial, "SLUS-00001");
}

// g points at roster, and roster at the strings in paths, so a Set must stay where it was built
// and its paths must not change. It creates no disc files; a test writes those it wants found.
struct Set {
    TempDir dir;
    std::string paths[3];
    RecompLauncherCDiscEntry roster[3];
    RecompLauncherCGameInfo g = psx_game();
    std::unique_ptr<LauncherModel> m = new_model();
    explicit Set(const char* const names[3], int count = 3) {
        // Only the first count entries are filled, and disc_roster_count keeps the model to them.
        // Disc numbers start at 1, indexes at 0.
        for (int i = 0; i < count; ++i) {
            paths[i] = (dir.path / names[i]).string();
            roster[i] = RecompLauncherCDiscEntry{i + 1, nullptr, paths[i].c_str()};
        }
        g.disc_roster = roster;
        g.disc_roster_count = count;
    }
};

TEST(LauncherMedia, DiscSetMatchesByExactPathOrStem) {
    const char* names[] = {"game (disc 1).cue", "game (disc 2).cue", "game (disc 3).cue"};
    Set s(names);
    launcher_model_init(s.m.get(), nullptr, &s.g, nullptr);
    EXPECT_EQ(s.m->disc_selected, 0);
    // Differs from the roster's second path in folder, letter case and extension. Only the stem
    // agrees, which is enough to select index 1, disc number 2.
    const fs::path pick = s.dir.path / "elsewhere" / "Game (Disc 2).BIN";
    fs::create_directories(pick.parent_path());
    write_size(pick, 2048);
    launcher_model_set_rom(s.m.get(), pick.c_str());
    EXPECT_EQ(s.m->disc_selected, 1);
    EXPECT_STREQ(s.m->disc_paths[1], "");  // the located path is left as it was
    EXPECT_EQ(s.m->settings.disc_number, 2);
    // A file of no disc becomes the located path of the current one.
    const fs::path other = s.dir.path / "other.bin";
    write_size(other, 2048);
    // No stem matches "other", so the selection stays at index 1 and the file is stored as that
    // disc's path, ahead of the roster's own.
    launcher_model_set_rom(s.m.get(), other.c_str());
    EXPECT_EQ(s.m->disc_selected, 1);
    EXPECT_EQ(std::string(s.m->disc_paths[1]), other.string());
    EXPECT_EQ(std::string(launcher_model_disc_path(s.m.get(), 1)), other.string());
    // Queries.
    EXPECT_EQ(launcher_model_disc_count(s.m.get()), 3);
    // The roster gives no label, so one is made from the number: index 2 becomes "Disc 3". Index 3
    // is past the end and gives an empty string.
    EXPECT_STREQ(launcher_model_disc_label(s.m.get(), 2), "Disc 3");
    EXPECT_STREQ(launcher_model_disc_label(s.m.get(), 3), "");
    EXPECT_STREQ(launcher_model_disc_suggested_name(s.m.get(), 0), "game (disc 1).cue");
    EXPECT_EQ(launcher_model_disc_number(s.m.get(), 2), 3);
    EXPECT_EQ(launcher_model_disc_number(s.m.get(), -1), 0);
    // Disc 2 is ready through the located other.bin; the first disc's roster path names a file
    // that was never written.
    EXPECT_EQ(launcher_model_disc_ready(s.m.get(), 1), 1);
    EXPECT_EQ(launcher_model_disc_ready(s.m.get(), 0), 0);
    EXPECT_EQ(launcher_model_discs_ready_count(s.m.get()), 1);
    // Selecting another disc selects its path.
    launcher_model_select_disc(s.m.get(), 0);
    EXPECT_EQ(s.m->disc_selected, 0);
    // The first disc has no located path, so the roster's path is used, even though no file is
    // there.
    EXPECT_EQ(std::string(s.m->rom_path), s.paths[0]);
    EXPECT_EQ(s.m->settings.disc_number, 1);
    // A null model gives -1, since 0 is a valid index.
    EXPECT_EQ(launcher_model_disc_selected(nullptr), -1);
}

TEST(LauncherMedia, AutofillFindsSiblingsAfterDiscOrCd) {
    struct Case {
        const char* names[3];
        const char* located;  // the file that exists for disc 1
        const char* sibling;  // the file that exists for disc 2, or null
        // Number of discs the autofill is to fill. No case writes a file for disc 3, so it is at
        // most 1.
        int found;
    } cases[] = {
        {{"a1.cue", "a2.cue", "a3.cue"}, "Game (Disc 1).cue", "Game (Disc 2).cue", 1},
        {{"a1.cue", "a2.cue", "a3.cue"}, "Game Disc1.bin", "Game Disc2.bin", 1},
        {{"a1.cue", "a2.cue", "a3.cue"}, "game cd 1.iso", "game cd 2.iso", 1},
        {{"a1.cue", "a2.cue", "a3.cue"}, "Game CD1.bin", "Game CD2.bin", 1},
        {{"a1.cue", "a2.cue", "a3.cue"}, "Game disc10.bin", "Game disc20.bin", 0},
        {{"a1.cue", "a2.cue", "a3.cue"}, "Game disc 1.bin", nullptr, 0},
    };
    // The roster names share no stem with the files, so a sibling can only be found by changing
    // the number after "disc" or "cd" in the located name. In "disc10" that number is 10, not 1:
    // swapping just the first digit would reach the existing "disc20", which must not be taken.
    for (const Case& c : cases) {
        // A new Set per case brings its own folder, so files of one case cannot satisfy the next.
        Set s(c.names);
        const fs::path located = s.dir.path / c.located;
        write_size(located, 16);
        if (c.sibling) write_size(s.dir.path / c.sibling, 16);
        launcher_model_init(s.m.get(), nullptr, &s.g, located.c_str());
        // The autofill starts from a located disc, so the case means nothing unless init stored
        // the file for disc 1.
        ASSERT_EQ(std::string(s.m->disc_paths[0]), located.string());
        EXPECT_EQ(launcher_model_autofill_sibling_discs(s.m.get()), c.found) << c.located;
        const std::string expected = c.found ? (s.dir.path / c.sibling).string() : std::string();
        EXPECT_EQ(std::string(s.m->disc_paths[1]), expected) << c.located;
    }
    EXPECT_EQ(launcher_model_autofill_sibling_discs(nullptr), 0);
}

TEST(LauncherMedia, CartridgeIdentityHashesWithoutHeaders) {
    TempDir dir;
    // 1 MiB of data behind a 512-byte copier header.
    std::vector<uint8_t> data(1048576 + 512);
    // The pattern repeats every 256 bytes, so the data behind the 512-byte header begins at the
    // pattern's start again.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    std::ofstream(dir.path / "game.sfc", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    uint8_t d[20];
    // 20 bytes give 40 hex digits, plus the terminator.
    char hex[41];
    tesselui_sha1_compute(data.data() + 512, 1048576, d);
    tesselui_sha1_hex(d, hex);
    std::string upper = hex;
    // An upper-case entry must still match, so the comparison ignores case. The cast matters
    // because toupper is undefined for negative char values.
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    // The match stands second, so a model that compared only the first entry would fail here.
    const char* sha1_list[] = {"0000000000000000000000000000000000000000", upper.c_str()};
    RecompLauncherCGameInfo g{};
    g.system_label = "SUPER NINTENDO";
    g.rom_sha1 = sha1_list;
    g.rom_sha1_count = 2;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &g, (dir.path / "game.sfc").c_str());
    EXPECT_STREQ(m->rom_sha1_hex, hex);
    EXPECT_EQ(m->rom_sha1_ok, 1);
    EXPECT_EQ(launcher_model_rom_verified(m.get()), 1);
    EXPECT_EQ(launcher_model_can_launch(m.get()), 1);

    // 40 bytes beginning "NES" 0x1A lose their 16-byte header.
    std::vector<uint8_t> nes(40, 0x33);
    nes[0] = 'N', nes[1] = 'E', nes[2] = 'S', nes[3] = 0x1A;
    std::ofstream(dir.path / "game.nes", std::ios::binary).write(reinterpret_cast<const char*>(nes.data()), 40);
    // 40 bytes less the 16 of the header leave 24 to hash.
    tesselui_sha1_compute(nes.data() + 16, 24, d);
    tesselui_sha1_hex(d, hex);
    // Points into hex, so the buffer must keep this digest until init has compared it.
    const char* nes_list[] = {hex};
    g.system_label = "NINTENDO ENTERTAINMENT SYSTEM";
    g.rom_sha1 = nes_list;
    g.rom_sha1_count = 1;
    launcher_model_init(m.get(), nullptr, &g, (dir.path / "game.nes").c_str());
    EXPECT_EQ(m->rom_sha1_ok, 1);
    // A file with no identity defined is not "verified", and a failed check blocks Play.
    g.rom_sha1 = nullptr;
    g.rom_sha1_count = 0;
    // With the SHA-1 list gone, the CRC-32 is the only identity left, and the expected value 1
    // does not match this file.
    g.rom_crc32_check = 1;
    g.rom_crc32 = 1;
    launcher_model_init(m.get(), nullptr, &g, (dir.path / "game.nes").c_str());
    EXPECT_EQ(m->rom_crc_ok, 0);
    EXPECT_EQ(launcher_model_rom_verified(m.get()), 0);
    EXPECT_EQ(launcher_model_can_launch(m.get()), 0);
    // A null model gives an empty string rather than a null pointer.
    EXPECT_STREQ(launcher_model_effective_rom_path(nullptr), "");
}

}  // namespace
