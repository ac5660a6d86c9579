// The demo disc built at build time (build/demo): its image checked sector by sector and by
// isoinfo, its game.toml against the program it describes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "disc/disc_fixture.h"
#include "disc/disc_identity.h"
#include "disc/iso_reader_c.h"

namespace fs = std::filesystem;

namespace {

const fs::path kDemoDir = KESTROVAN_DEMO_DIR;

std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The image and its configuration.
// ---------------------------------------------------------------------------------------------

// Every ordinary file sector of track 1 is a Mode 2 Form 1 sector whose EDC and ECC the disc
// fixture's encoder (written independently of the disc writer) reproduces byte for byte; the
// movie's audio sectors are Form 2 with the XA subheader; track 2 is audio after its pregap.
TEST(DemoDisc, SectorsAreSealedAndTheTracksAreWhereTheCueSays) {
    const std::vector<uint8_t> bin = read_bytes(kDemoDir / "kvdemo.bin");
    ASSERT_EQ(bin.size() % 2352, 0u);
    PS1::ISOReader* disc = iso_open((kDemoDir / "kvdemo.cue").c_str());
    ASSERT_NE(disc, nullptr);
    ASSERT_EQ(iso_track_count(disc), 2);
    EXPECT_FALSE(iso_track_is_audio(disc, 1));
    EXPECT_TRUE(iso_track_is_audio(disc, 2));
    const uint32_t pregap = iso_track_pregap_lba(disc, 2), audio = iso_track_start_lba(disc, 2);
    iso_close(disc);
    EXPECT_EQ(audio - pregap, 150u);
    EXPECT_EQ(bin.size() / 2352 - audio, (20u * 44100 * 4 + 2351) / 2352);

    int form1 = 0, form2 = 0;
    for (uint32_t lba = 0; lba < pregap; ++lba) {
        const uint8_t* s = bin.data() + size_t(lba) * 2352;
        ASSERT_EQ(s[15], 2) << "sector " << lba;
        ASSERT_EQ(std::memcmp(s + 16, s + 20, 4), 0) << "subheader copies differ in sector " << lba;
        if (s[18] & 0x20) {
            EXPECT_EQ(s[18] & 0x64, 0x64) << "sector " << lba;  // real time, form 2, audio
            EXPECT_EQ(s[16], 1);
            EXPECT_EQ(s[17], 1);
            ++form2;
            continue;
        }
        uint8_t sealed[2352];
        disc_fixture::encode_mode2_form1(lba, s + 24, s[18], sealed);
        if (s[16] == 0 && s[17] == 0) {
            ASSERT_EQ(std::memcmp(sealed, s, 2352), 0) << "sector " << lba;
        } else {
            ASSERT_EQ(std::memcmp(sealed, s, 16), 0) << "sector " << lba;  // sync and address
        }
        ++form1;
    }
    EXPECT_EQ(form2, 24);  // one XA sector per 32 of the movie
    EXPECT_GT(form1, 700);
    const std::vector<uint8_t> silence(150 * 2352, 0);
    EXPECT_EQ(std::memcmp(bin.data() + size_t(pregap) * 2352, silence.data(), silence.size()), 0);
}

// isoinfo, which nobody here wrote, reads the file system: the tree, SYSTEM.CNF and the program.
TEST(DemoDisc, IsoinfoListsTheTreeAndExtractsTheProgram) {
    const std::vector<uint8_t> bin = read_bytes(kDemoDir / "kvdemo.bin");
    const fs::path dir = fs::absolute("demo-iso");
    fs::create_directories(dir);
    {
        std::ofstream iso(dir / "track1.iso", std::ios::binary);
        PS1::ISOReader* disc = iso_open((kDemoDir / "kvdemo.cue").c_str());
        const uint32_t sectors = iso_track_pregap_lba(disc, 2);
        iso_close(disc);
        for (uint32_t lba = 0; lba < sectors; ++lba) iso.write(reinterpret_cast<const char*>(bin.data()) + lba * 2352 + 24, 2048);
    }
    const std::string isoinfo = std::string(KV_ISOINFO) + " -i " + disc_fixture::shell_quote((dir / "track1.iso").string());
    const std::string list = disc_fixture::capture(isoinfo + " -l");
    for (const char* name : {"SYSTEM.CNF;1", "KVDM_000.01;1", "ASSETS.BIN;1", "SCENE.DAT;1", "INTRO.STR;1",
                             "Directory listing of /DATA/", "Directory listing of /MOVIE/"})
        EXPECT_NE(list.find(name), std::string::npos) << name << "\n" << list;
    const std::string exe = disc_fixture::capture(isoinfo + " -x '/KVDM_000.01;1'");
    const std::vector<uint8_t> built = read_bytes(std::string(KESTROVAN_GUEST_DIR) + "/demo.exe");
    EXPECT_EQ(std::vector<uint8_t>(exe.begin(), exe.end()), built);
    EXPECT_EQ(disc_fixture::capture(isoinfo + " -x '/SYSTEM.CNF;1'").find("BOOT = cdrom:\\KVDM_000.01;1"), 0u);
    const KestrovanV4::DiscIdentity id =
        KestrovanV4::identify_disc((kDemoDir / "kvdemo.cue").string(), "KVDM-00001", 0, false, false, nullptr);
    EXPECT_TRUE(id.image_opened);
    EXPECT_TRUE(id.iso_header_found);
    EXPECT_EQ(id.boot_serial, "KVDM-00001");
    EXPECT_TRUE(id.serial_match);
    EXPECT_EQ(id.volume_id, "KVDEMO");
}

// game.toml is the program's own description: its layout matches the EXE header and each
// widescreen site holds the compare it names; it lives beside the disc, not beside kestrovan.
TEST(DemoDisc, GameTomlNamesTheProgramsLayoutAndItsWidescreenSites) {
    const KestrovanV4::GameConfig c = KestrovanV4::load_game_config(kDemoDir / "game.toml");
    const std::vector<uint8_t> exe = read_bytes(std::string(KESTROVAN_GUEST_DIR) + "/demo.exe");
    ASSERT_GT(exe.size(), 0x800u);
    EXPECT_EQ(c.name, "Kestrovan Demo");
    EXPECT_EQ(c.id, "KVDM-00001");
    EXPECT_EQ(read_bytes(c.exe_path), exe);
    ASSERT_EQ(c.discs.size(), 1u);
    EXPECT_EQ(c.discs[0], kDemoDir / "kvdemo.cue");
    EXPECT_EQ(c.load_address, le32(exe, 0x18));
    EXPECT_EQ(c.entry_pc, le32(exe, 0x10));
    EXPECT_EQ(c.text_size, (le32(exe, 0x1C) + 0xFFF) & ~0xFFFu);
    EXPECT_EQ(c.stack_base, 0x801FFF00u);
    EXPECT_TRUE(c.runtime.idle_skip);
    EXPECT_FALSE(fs::exists(fs::path(KESTROVAN_EXE).parent_path() / "game.toml"));

    auto insn = [&](uint32_t address) { return le32(exe, 0x800 + (address - c.load_address)); };
    auto slti = [](uint32_t w, int16_t imm) { return (w >> 26) == 10 && int16_t(w & 0xFFFF) == imm; };
    ASSERT_EQ(c.cull_slti_lower.size(), 1u);
    EXPECT_TRUE(slti(insn(c.cull_slti_lower[0]), 0)) << std::hex << insn(c.cull_slti_lower[0]);
    ASSERT_EQ(c.cull_slti.size(), 2u);
    for (uint32_t site : c.cull_slti) EXPECT_TRUE(slti(insn(site), 320)) << std::hex << site;
    ASSERT_EQ(c.cull_bltz.size(), 1u);
    EXPECT_EQ(insn(c.cull_bltz[0]) & 0xFC1F0000u, 0x04000000u);  // BLTZ
    EXPECT_EQ(c.cull_bltz[0] + 4, c.cull_slti[1]);                 // its delay slot: the width compare
    EXPECT_TRUE(c.auto_screen_x);
    EXPECT_EQ(c.nw_left_hud_packet_hi - c.nw_left_hud_packet_lo, 2u * 3000 * 4);
    EXPECT_FALSE(c.nw_hud_corners) << "only the HUD range moves with the edges; the scene and the captions stay";
    // The demo's texts are Japanese; English is offered from the tables beside game.toml.
    EXPECT_EQ(c.runtime.language, "jp");
    ASSERT_EQ(c.runtime.languages.size(), 2u);
    EXPECT_EQ(c.runtime.languages[1].code, "en");
    EXPECT_TRUE(fs::is_regular_file(kDemoDir / "translations" / "demo.toml"));
}
