// The launcher hand-off: the host checks with files made here, the game-info record, the settings
// record both ways, and a whole launcher phase with a stand-in launcher that edits the record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "frontend_state.h"
#include "host_osd.h"
#include "launcher_handoff.h"
#include "launcher_settings.h"
#include "psx_netplay.h"
#include "startup_cmdline.h"
#include "startup_config.h"

namespace fs = std::filesystem;

namespace {

// Each object owns one uniquely named folder and deletes it with everything in it, including what
// the tested code wrote there. Anything a test wants to inspect must be read before the object
// goes out of scope.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kv_handoff_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the caller hands its path to a check.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened yields an empty string, so comparing against non-empty text also
// fails when the file is absent.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The reflected CRC-32 table, for forging the last four bytes of a buffer to a wanted CRC.
uint32_t crc_entry(uint32_t i) {
    // One table entry is worked out on demand: eight steps, each shifting right by one and folding
    // in the polynomial when the bit shifted out was 1. The 256 entries have 256 different top
    // bytes, which forge_crc relies on.
    for (int k = 0; k < 8; ++k) i = (i & 1) ? 0xEDB88320u ^ (i >> 1) : i >> 1;
    return i;
}

// Hashes only the first n bytes, so that forge_crc can stop before the four it is about to
// replace. The register starts as all ones and is inverted at the end, as in the standard CRC-32.
uint32_t crc32_of(const std::vector<uint8_t>& b, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = crc_entry((c ^ b[i]) & 0xFF) ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Sets the last 4 bytes so the whole buffer's CRC-32 is `want`.
void forge_crc(std::vector<uint8_t>& b, uint32_t want) {
    // The buffer must hold at least four bytes, since the subtraction is unsigned and would wrap.
    // The old values of those four bytes do not matter.
    const size_t n = b.size() - 4;
    uint32_t idx[4];
    // Undoes the final inversion, giving the raw register that must stand after the last byte.
    uint32_t r = want ^ 0xFFFFFFFFu;
    // Walks the last four CRC steps backwards. A step computes entry ^ (c >> 8), and the shift
    // leaves the top byte zero, so the register's top byte comes from the entry alone and
    // identifies it. Removing the entry and shifting left restores the upper three bytes of the
    // previous register. The unknown low byte never reaches the top within four steps.
    for (int k = 3; k >= 0; --k) {
        uint32_t i = 0;
        while ((crc_entry(i) >> 24) != (r >> 24)) ++i;
        idx[k] = i;
        r = (r ^ crc_entry(i)) << 8;
    }
    // Going forwards again needs the raw register after the first n bytes, so the inversion done
    // by crc32_of is taken back.
    uint32_t state = crc32_of(b, n) ^ 0xFFFFFFFFu;
    for (int k = 0; k < 4; ++k) {
        // A CRC step picks entry (state ^ byte) & 0xFF, so the byte that picks idx[k] is state ^
        // idx[k]. The state then advances as crc32_of would, because the next byte depends on it.
        b[n + size_t(k)] = uint8_t((state ^ idx[k]) & 0xFF);
        state = crc_entry(idx[k]) ^ (state >> 8);
    }
}

TEST(LauncherHandoff, BiosVerifyWithMadeFiles) {
    TempDir dir;
    // Only the path's folder matters: no program with this name is created.
    g_lnch_argv0 = (dir.path / "kestrovan").string();
    write_bytes(dir.path / "one.bin", {0x42});
    // 524288 bytes are the 512 KiB the size check demands, so this buffer gets past it and is
    // judged by its CRC.
    std::vector<uint8_t> forged(524288, 0x5A);
    forge_crc(forged, 0x37157331);
    // Checks the forging itself first, so that a mistake in it is not reported as a wrong verdict
    // from ae_bios_verify.
    ASSERT_EQ(crc32_of(forged, forged.size()), 0x37157331u);
    write_bytes(dir.path / "forged.bin", forged);
    // Same size and fill as the forged file, differing only in the last four bytes. The different
    // unvalidated value in the table below can therefore only come from those bytes.
    write_bytes(dir.path / "plain.bin", std::vector<uint8_t>(524288, 0x5A));

    const std::string generate =
        "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS).";
    struct Case {
        std::string path;
        int ok, unvalidated, needs_rebuild;
        std::string message;
    } cases[] = {
        {"", 1, 0, 0, "Using bundled OpenBIOS."},
        {(dir.path / "one.bin").string(), 0, 0, 0, "BIOS must be exactly 512 KiB (got 1). Use SCPH1001.BIN."},
        {(dir.path / "forged.bin").string(), 0, 0, 1, generate},
        {(dir.path / "plain.bin").string(), 0, 1, 1, generate},
        {(dir.path / "missing.bin").string(), 0, 0, 0, "BIOS file not found."},
    };
    for (const Case& c : cases) {
        RecompLauncherCBiosVerify v;
        // Starting from 0xCC bytes instead of zeros exposes a field that ae_bios_verify does not
        // write: a result expected to be 0 would read as garbage.
        std::memset(&v, 0xCC, sizeof v);
        // The return value says only that the record was filled, so it is 1 even for a missing
        // file. The verdict is in the fields, and 0 is returned when there is no record to fill.
        ASSERT_EQ(ae_bios_verify(c.path.c_str(), &v), 1);
        EXPECT_EQ(v.ok, c.ok) << c.path;
        EXPECT_EQ(v.unvalidated, c.unvalidated) << c.path;
        EXPECT_EQ(v.needs_rebuild, c.needs_rebuild) << c.path;
        EXPECT_EQ(std::string(v.message), c.message) << c.path;
    }
    EXPECT_EQ(ae_bios_verify("", nullptr), 0);
}

TEST(LauncherHandoff, DiscVerifyOnAPlainFileAndOnTheDemoDisc) {
    TempDir dir;
    // The expected identity reaches ae_disc_verify through globals, which outlive a test, so all
    // three are set here.
    g_lnch_expected_serial = "KVDM-00001";
    g_lnch_expected_crc = 0;
    g_lnch_has_crc = false;
    // 65536 zero bytes are 32 sectors of 2048. The file is long enough to hold sector 16, where an
    // ISO 9660 volume descriptor would begin, but has no signature there.
    write_bytes(dir.path / "plain.iso", std::vector<uint8_t>(65536, 0));
    RecompLauncherCDiscVerify v{};
    ASSERT_EQ(ae_disc_verify((dir.path / "plain.iso").c_str(), &v), 1);
    EXPECT_EQ(v.iso9660, 0);
    EXPECT_EQ(v.verdict, 3);
    // Zero bytes contain no serial, so the one reported here is the expected one from the global.
    EXPECT_STREQ(v.serial, "KVDM-00001");
    EXPECT_EQ(v.netplay_ok, 1);

    const fs::path demo = fs::path(KESTROVAN_DEMO_DIR) / "kvdemo.cue";
    ASSERT_TRUE(fs::exists(demo)) << demo;
    // Clears what the plain file left behind, so that the values below can only come from the demo
    // disc.
    v = RecompLauncherCDiscVerify{};
    ASSERT_EQ(ae_disc_verify(demo.c_str(), &v), 1);
    EXPECT_EQ(v.iso9660, 1);
    EXPECT_EQ(v.verdict, 1);
    EXPECT_STREQ(v.serial, "KVDM-00001");
    EXPECT_STREQ(v.fingerprint, "");  // netplay facts stay empty while netplay is unavailable

    g_lnch_expected_serial = "SLUS-99999";
    // The record still holds verdict 1 from the call before, so reading 3 afterwards proves that
    // it was written again.
    ASSERT_EQ(ae_disc_verify(demo.c_str(), &v), 1);
    EXPECT_EQ(v.verdict, 3);  // the serial the game expects is not this disc's
    EXPECT_EQ(ae_disc_verify("", &v), 0);
    EXPECT_EQ(ae_disc_verify(demo.c_str(), nullptr), 0);
}

TEST(LauncherHandoff, MemcardInspect) {
    TempDir dir;
    // A card image is 131072 bytes: 16 blocks of 8 KiB. Block 0 holds the directory in 128-byte
    // frames, and frame n describes block n, hence the writes at multiples of 128. block_used
    // leaves out block 0, so block 3 is reported at index 2.
    std::vector<uint8_t> card(131072, 0);
    card[0] = 'M';
    card[1] = 'C';
    card[128] = 0x51;      // block 1 in use
    card[128 * 3] = 0x53;  // block 3 in use
    card[128 * 4] = 0xA0;  // free
    write_bytes(dir.path / "mc.mcd", card);
    // Only the signature is broken and the directory still marks two blocks as used. The zero
    // counts expected for this file show that the directory is not consulted without a valid
    // signature.
    card[0] = 'X';
    write_bytes(dir.path / "nomc.mcd", card);

    RecompLauncherCMemcard m{};
    ASSERT_EQ(ae_memcard_inspect((dir.path / "mc.mcd").c_str(), &m), 1);
    EXPECT_EQ(m.formatted, 1);
    EXPECT_EQ(m.blocks_used, 2);
    EXPECT_EQ(m.block_used[0], 1);
    EXPECT_EQ(m.block_used[1], 0);
    EXPECT_EQ(m.block_used[2], 1);
    EXPECT_EQ(m.block_used[3], 0);
    // m keeps the two used blocks from the first card, so the zeros below also prove that a failed
    // inspection clears old results.
    ASSERT_EQ(ae_memcard_inspect((dir.path / "nomc.mcd").c_str(), &m), 1);
    EXPECT_EQ(m.formatted, 0);
    EXPECT_EQ(m.blocks_used, 0);
    for (uint8_t b : m.block_used) EXPECT_EQ(b, 0);
    // A missing file still fills the record and returns 1, while an empty path or a null record
    // returns 0.
    ASSERT_EQ(ae_memcard_inspect((dir.path / "missing.mcd").c_str(), &m), 1);
    EXPECT_EQ(m.formatted, 0);
    EXPECT_EQ(ae_memcard_inspect("", &m), 0);
    EXPECT_EQ(ae_memcard_inspect((dir.path / "mc.mcd").c_str(), nullptr), 0);
}

// A stand-in conversion script: records its argument vector and writes the cue the launcher expects
// (or fails when the dump's name says so).
void make_prepare_tree(const fs::path& root) {
    // The script is searched for relative to the executable's folder: with the executable in
    // root/bin, it is found in root/tools.
    fs::create_directories(root / "tools");
    fs::create_directories(root / "bin");
    // The script opens its log in append mode, so a second run adds a record and the runs can be
    // counted. Arguments are joined with NUL, the one byte an argument cannot contain, which keeps
    // a name with spaces, quotes or a newline in one piece.
    std::ofstream(root / "tools" / "prepare_disc.py") << R"(import sys, os
open(os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "argv.txt"), "a").write(
    "\x00".join(sys.argv[1:]) + "\n--\n")
if "fail" in os.path.basename(sys.argv[1]):
    sys.exit(3)
out = sys.argv[sys.argv.index("--out-dir") + 1]
open(os.path.join(out, "Velmorra (USA).cue"), "w").write("FILE x BINARY\n")
)";
}

TEST(LauncherHandoff, PrepareDiscPassesAnyNameThroughUnchanged) {
    TempDir dir;
    const fs::path root = dir.path / "proj";
    make_prepare_tree(root);
    g_lnch_argv0 = (root / "bin" / "kestrovan").string();
    // A shell would create the mark in the working folder (the test's) from either substitution.
    const fs::path mark = fs::current_path() / "kv_handoff_MARK";
    // A mark left by an earlier run would look like a substitution that had been carried out, so
    // it is removed first.
    fs::remove(mark);
    // The name mixes both quote styles, two forms of command substitution and a newline. It
    // survives only if it reaches the script as a single argument, without a shell parsing it.
    const std::string name = "dump \"q\" $(touch kv_handoff_MARK) `touch kv_handoff_MARK` 'x'\nline.bin";
    const fs::path dump = dir.path / name;
    write_bytes(dump, {1, 2, 3});

    char out[512], err[256];
    ASSERT_EQ(ae_prepare_disc(dump.c_str(), out, sizeof out, err, sizeof err), 1) << err;
    EXPECT_FALSE(fs::exists(mark));
    const std::string argv = read_text(root / "argv.txt");
    // The explicit length 11 counts the two NULs around the nine characters of --out-dir. Without
    // it, the string would end at its leading NUL.
    EXPECT_EQ(argv, dump.string() + std::string("\0--out-dir\0", 11) + (root / "vlra").string() + "\n--\n");
    EXPECT_TRUE(fs::exists(root / "vlra" / "Velmorra (USA).cue"));
    EXPECT_NE(std::string(out).find("Velmorra (USA)"), std::string::npos) << out;

    // Both interpreters fail: the message carries the second run's raw status.
    fs::remove(root / "argv.txt");
    // The word "fail" in the file name makes the script exit with 3. The log was removed just
    // before, so it will hold only the runs for this dump.
    const fs::path failing = dir.path / "fail.bin";
    write_bytes(failing, {1});
    ASSERT_EQ(ae_prepare_disc(failing.c_str(), out, sizeof out, err, sizeof err), 0);
    // 768 is the raw wait status, which keeps the exit code in its second byte: 3 * 256 = 768.
    EXPECT_STREQ(err, "prepare_disc.py failed (exit 768). Check the dump is 2448 bytes/sector.");
    const std::string runs = read_text(root / "argv.txt");
    size_t count = 0;
    // Steps over the four characters of the separator after each hit, or the search would find the
    // same one for ever.
    for (size_t p = 0; (p = runs.find("\n--\n", p)) != std::string::npos; p += 4) ++count;
    EXPECT_EQ(count, 2u);  // python3, then python

    ASSERT_EQ(ae_prepare_disc((dir.path / "none.bin").c_str(), out, sizeof out, err, sizeof err), 0);
    EXPECT_STREQ(err, "Source dump not found.");
    // The dump exists here, so the missing script is the only possible reason for the error.
    g_lnch_argv0 = (dir.path / "elsewhere" / "kestrovan").string();
    ASSERT_EQ(ae_prepare_disc(dump.c_str(), out, sizeof out, err, sizeof err), 0);
    EXPECT_STREQ(err, "tools/prepare_disc.py not found near the executable.");
    EXPECT_EQ(ae_prepare_disc("", out, sizeof out, err, sizeof err), 0);
}

TEST(LauncherHandoff, SourceFromDeviceAndRegionLabel) {
    struct Source {
        const char* text;
        // Surrounding spaces and letter case are ignored. Empty and "none" mean no device,
        // "keyboard" is 1, and the other texts here, a gamepad GUID included, are 2.
        int source;
    } sources[] = {{"", 0},  {" none ", 0}, {"Keyboard ", 1}, {"KEYBOARD", 1}, {"auto", 2},
                   {"gamepad", 2}, {"03000000de280000ff11000001000000", 2}};
    for (const Source& s : sources) EXPECT_EQ(KestrovanV4::launcher_source_from_device(s.text), s.source) << s.text;
    struct Region {
        const char* region;
        const char* id;
        // A region that is given wins over the ID. Otherwise the ID's prefix decides in either
        // case, and an unlisted or too short prefix such as "SL" gives an empty label.
        const char* label;
    } regions[] = {{"", "SLUS-01234", "(USA)"},   {"", "lsp-1", "(USA)"},    {"", "SCES-1", "(Europe)"},
                   {"", "slpm-1", "(Japan)"},     {"", "KVDM-00001", ""},    {"", "SL", ""},
                   {"(World)", "SLUS-1", "(World)"}};
    for (const Region& r : regions) EXPECT_EQ(launcher_region_label(r.region, r.id), r.label) << r.id;
}

TEST(LauncherHandoff, GameInfoFill) {
    const char* labels[] = {"English", "Fran\u00e7ais"};
    for (int vulkan = 0; vulkan < 2; ++vulkan) {
        RecompLauncherCGameInfo g{};
        ae_fill_psx_launcher_game_info(&g, "Demo", "(USA)", 2, vulkan, 1, 1, 2, labels, 2);
        EXPECT_STREQ(g.system_label, "PLAYSTATION");
        EXPECT_STREQ(g.system_id, "psx");
        EXPECT_STREQ(g.media_noun, "Disc");
        // The list grows from two to three entries only when Vulkan is offered, while OpenGL stays
        // at index 1 in both rounds.
        EXPECT_EQ(g.renderer_label_count, vulkan ? 3 : 2);
        EXPECT_STREQ(g.renderer_labels[1], "OpenGL (Recommended)");
        EXPECT_EQ(g.pad_modes_offered, 0);  // the mode is locked
        EXPECT_EQ(g.device_locked, 1);
        EXPECT_EQ(g.default_pad_mode, 2);
        EXPECT_EQ(g.language_count, 2);
        EXPECT_EQ(g.assist_count, 4);
        EXPECT_STREQ(g.assist_labels[3], "Fast-forward toggle");
        // The launcher does its checks through these pointers, so they must be the same host
        // functions the tests above call directly.
        EXPECT_EQ(g.verify_bios, &ae_bios_verify);
        EXPECT_EQ(g.verify_disc, &ae_disc_verify);
        EXPECT_EQ(g.inspect_memcard, &ae_memcard_inspect);
        EXPECT_EQ(g.interp_fps_offered, 0);
        EXPECT_EQ(g.skip_fmv_offered, 0);
        EXPECT_EQ(g.fmv_filter_offered, 1);
    }
    RecompLauncherCGameInfo g{};
    // The label array is passed with a count of 0, so the null pointer expected below depends on
    // the count and not on the array.
    ae_fill_psx_launcher_game_info(&g, nullptr, nullptr, 1, 0, 0, 0, 0, labels, 0);
    EXPECT_EQ(g.languages, nullptr);
    EXPECT_EQ(g.language_count, 0);
    EXPECT_EQ(g.pad_modes_offered, 1);
    // Analog pads are allowed unless the game forces digital ones (the launcher then offers no mode).
    for (const int forced : {0, 1}) {
        // This switch is not a parameter: the fill reads it from the live settings, so it has to
        // be set before the call.
        g_settings.input.force_digital_pads = forced;
        g = RecompLauncherCGameInfo{};
        ae_fill_psx_launcher_game_info(&g, nullptr, nullptr, 1, 0, 0, 0, 0, nullptr, 0);
        EXPECT_EQ(g.analog_allowed, forced ? 0 : 1);
    }
    // g_settings is shared by the tests in this program, so the last loop value must not stay
    // behind.
    g_settings.input.force_digital_pads = 0;
}

// The live switches the record is built from, set to known values.
LaunchConfig fresh_launch(const fs::path& dir) {
    // Part of the state is in the returned object and part in the global g_settings. Tests must
    // call this before changing single switches, because a later call would overwrite their
    // changes. It sets only the switches listed here: video.fullscreen, for one, keeps the value
    // an earlier test gave it.
    LaunchConfig l;
    l.state_dir = dir;
    g_settings.video.renderer = 1;
    g_settings.video.scale = 2;
    g_settings.video.win_w = 1280;
    g_settings.video.aa = 1;
    g_settings.video.texfilter = 1;
    g_settings.video.fmv_filter = 2;
    g_settings.video.aspect_num = 4;
    g_settings.video.aspect_den = 3;
    g_settings.rewind.depth = 50;
    g_settings.rewind.interval = 15;
    g_settings.hotkey_pad.rewind = 1272;
    g_settings.hotkey_pad.save_state_menu = 2040;
    g_settings.hotkey_pad.fast_forward = 1528;
    g_settings.hotkey_pad.fast_forward_toggle = 0;
    g_settings.input.force_digital_pads = 0;
    // Clears a path an earlier test may have left, which would belong to a folder that has since
    // been deleted.
    g_settings.active_config_path.clear();
    return l;
}

TEST(LauncherSettingsRecord, BuiltFromTheEffectiveSettings) {
    TempDir dir;
    struct Width {
        int width, scale;
    } widths[] = {{1000, 3}, {1280, 4}, {1920, 4}, {300, 1}, {640, 2}};
    for (const Width& w : widths) {
        LaunchConfig l = fresh_launch(dir.path);
        g_settings.video.win_w = w.width;
        RecompLauncherCSettings r;
        launcher_build_settings_record(launcher_settings_snapshot(l), l, &r);
        EXPECT_EQ(r.window_scale, w.scale) << w.width;
        EXPECT_EQ(r.window_width, w.width);
    }
    struct Aspect {
        // The ratio is compared, not the two numbers: 21:9 and 7:3 are equal (21 * 3 = 9 * 7) and
        // share code 2. An unlisted ratio such as 16:10 falls back to 0, and only 16:9 sets
        // widescreen.
        int num, den, aspect, widescreen;
    } aspects[] = {{21, 9, 2, 0}, {7, 3, 2, 0}, {16, 9, 1, 1}, {16, 10, 0, 0}, {4, 3, 0, 0}};
    for (const Aspect& a : aspects) {
        LaunchConfig l = fresh_launch(dir.path);
        g_settings.video.aspect_num = a.num;
        g_settings.video.aspect_den = a.den;
        RecompLauncherCSettings r;
        launcher_build_settings_record(launcher_settings_snapshot(l), l, &r);
        EXPECT_EQ(r.aspect, a.aspect) << a.num << ":" << a.den;
        EXPECT_EQ(r.widescreen, a.widescreen) << a.num << ":" << a.den;
    }

    LaunchConfig l = fresh_launch(dir.path);
    l.device_name[0] = "Keyboard ";
    l.device_name[1] = "auto";
    // 3277 of 32767 is just over 10 percent, and the record stores whole percents.
    l.pad_deadzone[0] = 3277;
    // The value 50 is not accepted for a shortcut, so the record gets 1272 instead, while the 1500
    // set next passes unchanged.
    g_settings.hotkey_pad.rewind = 50;
    g_settings.hotkey_pad.fast_forward = 1500;
    g_settings.video.renderer = 2;
    // Renderer 2 needs Vulkan to be offered. Without the offer, the record falls back to 1, an
    // entry the launcher's list does contain.
    l.offer_vulkan = false;
    RecompLauncherCSettings r;
    launcher_build_settings_record(launcher_settings_snapshot(l), l, &r);
    EXPECT_EQ(r.player_source[0], 1);
    EXPECT_EQ(r.player_source[1], 2);
    // "auto" counts as a gamepad source but names no particular pad, so the GUID stays empty.
    EXPECT_STREQ(r.gamepad_guid[1], "");
    EXPECT_EQ(r.deadzone_pct[0], 10);
    EXPECT_EQ(r.shortcut_pads[0], 1272);
    EXPECT_EQ(r.shortcut_pads[2], 1500);
    EXPECT_EQ(r.renderer, 1);
    EXPECT_EQ(r.display_mode, 2);
    EXPECT_EQ(r.reserved_one, 1);
    EXPECT_EQ(r.linear_filter, 1);
    // The record numbers this filter one higher than the live setting: 2 becomes 3 here, and the 4
    // set by play_edits comes back as 3.
    EXPECT_EQ(r.fmv_filter, 3);
    EXPECT_EQ(r.memcard1_enabled, 1);
    // No card path was configured, so the default file in the state folder is used.
    EXPECT_EQ(std::string(r.memcard1_path), (dir.path / "card1.mcd").string());
    EXPECT_EQ(r.player_source[2], 0);
    EXPECT_EQ(r.shortcut_keys[0], 0);

    // A renderer of 0 stays software only when settings.toml named it.
    g_settings.video.renderer = 0;
    launcher_build_settings_record(launcher_settings_snapshot(l), l, &r);
    EXPECT_EQ(r.renderer, 1);
    l.settings_named_renderer = true;
    launcher_build_settings_record(launcher_settings_snapshot(l), l, &r);
    EXPECT_EQ(r.renderer, 0);
}

// What the stand-in launcher does on Play.
const char* s_play_disc;
// Null means that Play is pressed with the record untouched. This is a plain function pointer, so
// lambdas assigned to it cannot capture anything. It and s_play_disc outlast a test, so each test
// sets both before relying on them.
int (*s_edit)(RecompLauncherCSettings*) = nullptr;
RecompLauncherCGameInfo s_seen_info;
int s_calls;

int stub_launcher(const char*, RecompLauncherCSettings* s, RecompLauncherCGameInfo* info, const char*, const char*,
                  char* out, size_t out_size) {
    ++s_calls;
    // Copies the info during the call, so that a test can look at it after launcher_run_phase has
    // returned.
    s_seen_info = *info;
    const int result = s_edit ? s_edit(s) : RECOMP_LAUNCHER_PLAY;
    // out is left alone when no disc is set or the result is not Play, so the host has to decide
    // what an absent path means.
    if (result == RECOMP_LAUNCHER_PLAY && s_play_disc) std::snprintf(out, out_size, "%s", s_play_disc);
    return result;
}

// The values are picked to exercise the way back: some are plain changes, some need converting
// (fmv_filter, deadzone_pct), some must be refused (the shortcut 50, a rewind depth of 0), and
// some must not reach settings.toml at all (skip_fmv, turbo_loads, the shader and the BIOS path).
int play_edits(RecompLauncherCSettings* s) {
    s->fullscreen = 2;
    s->renderer = 0;
    s->supersampling = 3;
    s->volume = 35;
    s->aspect = 1;
    s->fmv_filter = 4;
    s->texture_filtering = 0;
    s->skip_fmv = 1;
    s->turbo_loads = 1;
    s->player_source[0] = 2;
    std::snprintf(s->gamepad_guid[0], sizeof s->gamepad_guid[0], "03000000de280000ff11000001000000");
    s->player_source[1] = 0;
    s->deadzone_pct[0] = 10;
    s->pad_mode[0] = 2;
    s->shortcut_pads[0] = 50;
    s->shortcut_pads[2] = 1500;
    s->rewind = 1;
    s->rewind_depth = 0;
    s->rewind_interval = 8;
    s->skip_launcher = 1;
    // The file does not exist, and the test expects the built-in BIOS all the same.
    std::snprintf(s->bios_path, sizeof s->bios_path, "/nowhere/SCPH1001.BIN");
    std::snprintf(s->player_name, sizeof s->player_name, "Ada");
    std::snprintf(s->shader_path, sizeof s->shader_path, "/shaders/crt.glslp");
    return RECOMP_LAUNCHER_PLAY;
}

TEST(LauncherSettingsRecord, PlayReadsTheRecordBackAndKeepsOtherKeys) {
    TempDir dir;
    const fs::path exe = dir.path / "kestrovan";
    // None of these keys is changed by play_edits. They are here to prove that saving merges the
    // record into the existing file and does not write a new one from the record alone.
    std::ofstream(dir.path / "settings.toml") << "[video]\nlow_latency_input = false\nvsync = \"adaptive\"\n"
                                                 "adaptive_view = true\nfast_boot = true\n\n[tolvane_timing]\n"
                                                 "mode = \"easy\"\nextra_early = 4\n\n[controller]\np3_device = \"keyboard\"\n";
    LaunchConfig l = fresh_launch(dir.path);
    StartupChoices c;
    PsxNetplayConfig net{};
    const fs::path demo = fs::path(KESTROVAN_DEMO_DIR) / "kvdemo.cue";
    // s_play_disc only borrows the characters, so demo has to live until the phase has run.
    s_play_disc = demo.c_str();
    s_edit = play_edits;
    s_calls = 0;
    std::string relaunch;
    ASSERT_EQ(launcher_run_phase(l, c, &net, exe.c_str(), stub_launcher, &relaunch), RECOMP_LAUNCHER_PLAY);
    EXPECT_EQ(s_calls, 1);
    EXPECT_STREQ(s_seen_info.system_id, "psx");
    EXPECT_EQ(s_seen_info.setup_needed, 1);  // no disc was chosen before the launcher

    // Live switches.
    EXPECT_EQ(g_settings.video.fullscreen, 2);
    EXPECT_EQ(g_settings.video.renderer, 0);
    EXPECT_EQ(g_settings.video.scale, 3);
    EXPECT_EQ(g_settings.video.aspect_num, 16);
    EXPECT_EQ(g_settings.video.aspect_den, 9);
    // The record's 4 is one higher than the live numbering, which gives 3.
    EXPECT_EQ(g_settings.video.fmv_filter, 3);
    EXPECT_EQ(g_settings.fmv.auto_skip, 0);  // mod-owned, switched off
    EXPECT_EQ(g_settings.turbo.loads_enabled, 0);
    // The refused 50 turned into 1272, whereas the valid 1500 below arrives unchanged.
    EXPECT_EQ(g_settings.hotkey_pad.rewind, 1272);
    EXPECT_EQ(g_settings.hotkey_pad.fast_forward, 1500);
    // A depth of 0 is not taken over, so the 50 from fresh_launch stands, while the interval does
    // change.
    EXPECT_EQ(g_settings.rewind.depth, 50);
    EXPECT_EQ(g_settings.rewind.interval, 8);
    EXPECT_EQ(host_volume_get(), 35);
    // Source 2 with a GUID stores the GUID as the device name, and source 0 stores "none".
    EXPECT_EQ(l.device_name[0], "03000000de280000ff11000001000000");
    EXPECT_EQ(l.device_name[1], "none");
    // 10 * 32767 / 100 is 3276.7, and the fraction is dropped. A configured 3277 therefore comes
    // back as 3276 after one trip through whole percents.
    EXPECT_EQ(l.pad_deadzone[0], 3276);
    EXPECT_EQ(l.pad_mode[0], 2);
    // No BIOS besides the built-in one can be chosen here: the built-in one boots.
    EXPECT_EQ(c.bios_arg, "bios/openbios.bin");
    EXPECT_FALSE(c.bios_named);

    // A lone newline is an empty path, so the rejected BIOS choice is not remembered for the next
    // start.
    EXPECT_EQ(read_text(dir.path / "bios.cfg"), "\n");
    const std::string disc_cfg = read_text(dir.path / "disc.cfg");
    // Compared with l.selected_disc and not with demo, so the file must agree with the path the
    // phase itself settled on.
    EXPECT_EQ(disc_cfg, l.selected_disc.string() + "\n");
    EXPECT_NE(disc_cfg.find("kvdemo"), std::string::npos);

    const std::string text = read_text(dir.path / "settings.toml");
    EXPECT_EQ(text.find("auto_skip_fmv"), std::string::npos) << text;
    EXPECT_EQ(text.find("turbo_loads"), std::string::npos);
    EXPECT_EQ(text.find("[bios]"), std::string::npos);
    EXPECT_EQ(text.find("crt.glslp"), std::string::npos);  // the shader choice stays in the launcher
    // Reading back with the real loader checks what the file means and not how it is laid out. The
    // has_ flags tell a key that is present from a default with the same value.
    const KestrovanV4::UserSettings s = KestrovanV4::load_user_settings(dir.path / "settings.toml");
    EXPECT_FALSE(s.had_syntax_error);
    EXPECT_TRUE(s.has_low_latency_input && !s.low_latency_input);
    // "adaptive" is loaded as -1.
    EXPECT_TRUE(s.has_vsync && s.vsync == -1);
    EXPECT_TRUE(s.has_adaptive_view && s.adaptive_view);
    EXPECT_TRUE(s.has_fast_boot && s.fast_boot);
    EXPECT_TRUE(s.has_tolvane_mode && s.tolvane_mode == "easy");
    EXPECT_TRUE(s.has_tolvane_extra_early && s.tolvane_extra_early == 4);
    // Players are counted from 0 in the array, so p3_device is at index 2.
    EXPECT_TRUE(s.has_pad_device[2] && s.pad_device[2] == "keyboard");
    EXPECT_TRUE(s.has_renderer && s.renderer == 0);
    EXPECT_EQ(s.fullscreen, 2u);
    EXPECT_EQ(s.aspect_w, 16);
    EXPECT_EQ(s.fmv_filter, 3);
    EXPECT_EQ(s.texture_filtering, 0);
    EXPECT_TRUE(s.skip_launcher);
    EXPECT_EQ(s.player_name, "Ada");
    EXPECT_EQ(s.rewind_pad, 1272u);
    EXPECT_EQ(s.fast_forward_pad, 1500u);
    EXPECT_EQ(s.pad_device[1], "none");
    EXPECT_EQ(s.pad_deadzone[0], 3276u);
    EXPECT_TRUE(s.has_disc_path);
    EXPECT_EQ(s.disc_path, demo);
    // The files were renamed into place: nothing temporary is left beside them.
    for (const auto& e : fs::directory_iterator(dir.path))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST(LauncherSettingsRecord, AutoDeviceStaysAutoAndNoWindowChangesNothing) {
    TempDir dir;
    const fs::path exe = dir.path / "kestrovan";
    LaunchConfig l = fresh_launch(dir.path);
    l.device_name[1] = "auto";
    StartupChoices c;
    s_play_disc = nullptr;
    s_edit = nullptr;  // Play with the record as it came
    std::string relaunch;
    ASSERT_EQ(launcher_run_phase(l, c, nullptr, exe.c_str(), stub_launcher, &relaunch), RECOMP_LAUNCHER_PLAY);
    EXPECT_EQ(l.device_name[1], "auto");
    // Play without a path leaves no disc selected, so there is no choice to store.
    EXPECT_FALSE(fs::exists(dir.path / "disc.cfg"));

    // No window: nothing is read back, nothing is written.
    TempDir other;
    LaunchConfig l2 = fresh_launch(other.path);
    l2.selected_disc = other.path / "missing.cue";
    // Changes the record before reporting that no window opened, so the unchanged fullscreen
    // setting below proves that the record is ignored on this result.
    s_edit = [](RecompLauncherCSettings* s) {
        s->fullscreen = 2;
        return int(RECOMP_LAUNCHER_NO_WINDOW);
    };
    // fresh_launch does not touch this switch and an earlier test leaves it at 2, so it must be
    // cleared for the check below to mean anything.
    g_settings.video.fullscreen = 0;
    StartupChoices c2;
    ASSERT_EQ(launcher_run_phase(l2, c2, nullptr, (other.path / "kestrovan").c_str(), stub_launcher, &relaunch),
              RECOMP_LAUNCHER_NO_WINDOW);
    EXPECT_EQ(g_settings.video.fullscreen, 0);
    EXPECT_EQ(l2.selected_disc, other.path / "missing.cue");
    // Covers settings.toml, bios.cfg and disc.cfg at once: none may be created on this path.
    EXPECT_TRUE(fs::is_empty(other.path));

    // Relaunch without a path falls back to the disc the launcher was given.
    s_edit = [](RecompLauncherCSettings*) { return int(RECOMP_LAUNCHER_RELAUNCH); };
    LaunchConfig l3 = fresh_launch(other.path);
    l3.selected_disc = fs::path(KESTROVAN_DEMO_DIR) / "kvdemo.cue";
    ASSERT_EQ(launcher_run_phase(l3, c2, nullptr, (other.path / "kestrovan").c_str(), stub_launcher, &relaunch),
              RECOMP_LAUNCHER_RELAUNCH);
    EXPECT_NE(relaunch.find("kvdemo"), std::string::npos) << relaunch;
    // Restores the default so that the lambda does not act in a later launcher phase.
    s_edit = nullptr;
}

TEST(LauncherSettingsRecord, BrokenSettingsFileIsMovedAsideAndAFreshOneWritten) {
    TempDir dir;
    const fs::path exe = dir.path / "kestrovan";
    // Neither line is valid TOML: the table header is not closed and the key has no value.
    std::ofstream(dir.path / "settings.toml") << "[video\nrenderer = \n";
    LaunchConfig l = fresh_launch(dir.path);
    StartupChoices c;
    // Moving the broken file aside happens here, when the settings are applied, and not in the
    // launcher phase. This call has to come first, so that the phase finds the name free and
    // writes a new file.
    apply_user_settings(dir.path / "settings.toml", l, c, false);
    EXPECT_TRUE(fs::exists(dir.path / "settings.toml.bad"));
    s_play_disc = nullptr;
    s_edit = play_edits;
    std::string relaunch;
    ASSERT_EQ(launcher_run_phase(l, c, nullptr, exe.c_str(), stub_launcher, &relaunch), RECOMP_LAUNCHER_PLAY);
    s_edit = nullptr;
    const KestrovanV4::UserSettings s = KestrovanV4::load_user_settings(dir.path / "settings.toml");
    EXPECT_FALSE(s.had_syntax_error);
    EXPECT_EQ(s.fullscreen, 2u);
    // The user's broken text must survive byte for byte after the new file has been saved.
    EXPECT_EQ(read_text(dir.path / "settings.toml.bad"), "[video\nrenderer = \n");
}

}  // namespace

#include <algorithm>
#include <chrono>

#include "launcher/launcher_model.h"

namespace {

// Model initialisation for the demo disc with the real host checks (the disc check reads the
// image); its time is printed for the record, not judged.
TEST(LauncherSettingsRecord, ModelInitialisationWithTheDemoDiscIsQuick) {
    TempDir dir;
    LaunchConfig l = fresh_launch(dir.path);
    l.game_name = "Kestrovan Demo";
    // Matches the demo disc's serial, without which the verdict at the end would not be 1.
    l.game_id = "KVDM-00001";
    l.selected_disc = fs::path(KESTROVAN_DEMO_DIR) / "kvdemo.cue";
    StartupChoices c;
    LauncherSession ss;
    // Fills ss with the settings record, the info and the disc path that the model is initialised
    // from. ss is declared before m and so is destroyed after it, which keeps the pointers passed
    // to launcher_model_init valid for the model's whole life.
    launcher_prepare_session(ss, l, c, (dir.path / "kestrovan").c_str());
    ASSERT_FALSE(ss.disc_path.empty());
    auto m = std::make_unique<LauncherModel>();
    std::vector<double> ms;
    for (int i = 0; i < 9; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        launcher_model_init(m.get(), &ss.settings, &ss.info, ss.disc_path.c_str());
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    // The first call in a process also pays for the disc identity's fresh scan buffer.
    const double first = ms[0];
    // Leaves the first time in place and sorts the other eight. After that ms[1] is the smallest,
    // ms[8] the largest and ms[5] the upper of the two middle values, printed as the median.
    std::sort(ms.begin() + 1, ms.end());
    std::printf("launcher model init with the demo disc: first %.3f ms, later median %.3f ms (min %.3f, max %.3f)\n",
                first, ms[5], ms[1], ms[8]);
    EXPECT_EQ(m->disc_check.verdict, 1);
    EXPECT_STREQ(m->profile->id, "psx");
    EXPECT_EQ(m->setup_open, 0);
}

}  // namespace

namespace {

// An explicit --disc is the only disc start-up tries, so the launcher shows it or no disc at all,
// never the configured one in its place; what the disc reader cannot open is no disc either.
TEST(LauncherSettingsRecord, ExplicitDiscIsTheOnlyOneTheLauncherShows) {
    TempDir dir;
    const fs::path demo = fs::path(KESTROVAN_DEMO_DIR) / "kvdemo.cue";
    // An explicit --disc is shown as the track file its cue sheet leads to, whereas the configured
    // disc keeps its .cue path. That is why the first two cases expect different names for the
    // same disc.
    const fs::path demo_bin = fs::path(KESTROVAN_DEMO_DIR) / "kvdemo.bin";
    ASSERT_TRUE(fs::exists(demo_bin));
    std::ofstream(dir.path / "notes.cue") << "These are my notes, not a cue sheet.\n";
    // Opening a stream without writing creates a file of zero bytes.
    std::ofstream(dir.path / "empty.iso");
    // The folder has an image's extension, so a check of the name alone would accept it.
    fs::create_directories(dir.path / "folder.iso");
    const struct {
        const char* meaning;
        std::optional<std::string> disc;
        fs::path shown;
    } cases[] = {
        {"no --disc: the configured demo", std::nullopt, demo},
        {"--disc of the demo itself", demo.string(), demo_bin},
        {"--disc naming nothing", "/nonexistent/kv.cue", {}},
        {"--disc of a text file named .cue", (dir.path / "notes.cue").string(), {}},
        {"--disc of an empty .iso", (dir.path / "empty.iso").string(), {}},
        {"--disc of a folder", (dir.path / "folder.iso").string(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meaning);
        LaunchConfig l = fresh_launch(dir.path);
        l.game_id = "KVDM-00001";
        // A usable disc is configured in every case, so an empty result can only mean that the
        // launcher did not fall back to it.
        l.selected_disc = demo;
        StartupChoices choices;
        choices.disc = c.disc;
        LauncherSession ss;
        launcher_prepare_session(ss, l, choices, (dir.path / "kestrovan").c_str());
        EXPECT_EQ(fs::path(ss.disc_path), c.shown);
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), &ss.settings, &ss.info, ss.disc_path.c_str());
        // With no disc path, the model selects nothing and its verdict stays at 0, apart from the
        // 1 for a match and the 3 for a mismatch.
        EXPECT_EQ(m->rom_selected, c.shown.empty() ? 0 : 1);
        EXPECT_EQ(m->disc_check.verdict, c.shown.empty() ? 0 : 1);
    }
}

// A --disc the launcher cannot offer is dropped, and its error line names the disc and says why
// (the disc check's own words); the setup's fixed texts are left as they are. Choosing a disc
// clears the line. A configured disc that is missing is no one's request: no line.
TEST(LauncherSettingsRecord, AnUnusableDiscArgumentIsNamedWithItsReason) {
    TempDir dir;
    const fs::path demo = fs::path(KESTROVAN_DEMO_DIR) / "kvdemo.cue";
    std::ofstream(dir.path / "notes.cue") << "These are my notes, not a cue sheet.\n";
    std::ofstream(dir.path / "empty.iso");
    fs::create_directories(dir.path / "folder.iso");
    // Opening a pipe for reading waits until something opens it for writing. The disc check has to
    // look at the file type first, or this test would hang instead of failing.
    ASSERT_EQ(mkfifo((dir.path / "pipe.cue").c_str(), 0644), 0);
    fs::path deep = dir.path;
    // Six folder names of 40 characters, from a's to f's, add 246 characters with their
    // separators. The folders are never created, because only the length of the path counts.
    for (int i = 0; i < 6; ++i) deep /= std::string(40, char('a' + i));
    const std::string d = dir.path.string();
    const std::string not_a_file = "The selected path is not a disc image file (it is a folder, a pipe or a device).";
    const struct {
        const char* meaning;
        std::optional<std::string> disc;
        fs::path configured;
        std::string line;
    } cases[] = {
        {"naming nothing", d + "/missing.cue", demo,
         "--disc " + d + "/missing.cue: The cue sheet \"missing.cue\" could not be read."},
        {"naming no image", d + "/missing.iso", demo,
         "--disc " + d + "/missing.iso: Could not open the disc image or its CUE-referenced BIN file."},
        {"a text file named .cue", d + "/notes.cue", demo,
         "--disc " + d + "/notes.cue: The cue sheet \"notes.cue\" names no FILE."},
        {"an empty .iso", d + "/empty.iso", demo, "--disc " + d + "/empty.iso: The disc image file is empty."},
        {"a folder", d + "/folder.iso", demo, "--disc " + d + "/folder.iso: " + not_a_file},
        {"a fifo", d + "/pipe.cue", demo, "--disc " + d + "/pipe.cue: " + not_a_file},
        {"the demo itself", demo.string(), demo, ""},
        {"no --disc, the configured disc missing", std::nullopt, dir.path / "gone.cue", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meaning);
        LaunchConfig l = fresh_launch(dir.path);
        l.game_id = "KVDM-00001";
        l.selected_disc = c.configured;
        StartupChoices choices;
        choices.disc = c.disc;
        LauncherSession ss;
        launcher_prepare_session(ss, l, choices, (dir.path / "kestrovan").c_str());
        // A null text means that there is no error, so it is treated like an empty line for the
        // comparison.
        EXPECT_EQ(ss.info.media_error_text ? std::string(ss.info.media_error_text) : std::string(), c.line);
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), &ss.settings, &ss.info, ss.disc_path.c_str());
        // The model copies the line into a fixed buffer, and in these cases it has to fit uncut.
        EXPECT_EQ(std::string(m->job_error), c.line);
        EXPECT_LE(std::string(m->job_error).size(), sizeof m->job_error - 1);
        // The rest concerns the state after an error: setup is open, no disc is selected, and
        // choosing a good disc removes the line.
        if (c.line.empty()) continue;
        EXPECT_EQ(m->setup_open, 1);
        EXPECT_EQ(m->rom_selected, 0);
        launcher_model_set_rom(m.get(), demo.c_str());
        EXPECT_STREQ(m->job_error, "");
    }
    // A path too long for the line loses its head: the file's name and the reason stay whole.
    LaunchConfig l = fresh_launch(dir.path);
    StartupChoices choices;
    choices.disc = (deep / "game.iso").string();
    LauncherSession ss;
    launcher_prepare_session(ss, l, choices, (dir.path / "kestrovan").c_str());
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), &ss.settings, &ss.info, ss.disc_path.c_str());
    const std::string line = m->job_error;
    // The ten f's are the end of the innermost folder's name. They show that the cut removes the
    // front of the path and keeps what stands directly before the file name.
    const std::string tail = "ffffffffff/game.iso: Could not open the disc image or its CUE-referenced BIN file.";
    // The shortened line fills the buffer up to its terminating NUL, so no more of the path is
    // dropped than necessary.
    EXPECT_EQ(line.size(), sizeof m->job_error - 1);
    // The dropped part is replaced by a single ellipsis character, which takes three bytes in
    // UTF-8 and counts towards the length above.
    EXPECT_EQ(line.rfind("--disc \u2026", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
}

}  // namespace
