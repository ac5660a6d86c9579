// Start-up's media: the disc the run plays is the disc the mod plan was checked against, patched
// and (for a derived disc) built from, whichever of game.toml, --disc and the launcher chose it.
// Three raw discs made from trees that differ only in one file, a mod for one of them, the real
// mod runtime and disc reader, and the launcher phase with a stand-in launcher that picks a disc.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "disc/crc32.h"
#include "disc/disc_fixture.h"
#include "disc/iso_reader.h"
#include "disc/iso_reader_c.h"
#include "launcher_settings.h"
#include "mods/mod_packages_model.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "runtime/run_exe.h"
#include "startup_cmdline.h"
#include "startup_config.h"
#include "startup_media.h"

namespace fs = std::filesystem;
namespace df = disc_fixture;

namespace {

std::string bytes_text(const fs::path& p) { return runtime_test::read_text(p); }

std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Every file below `root` with its bytes' CRC-32 (not the executable: a link to the build's).
std::map<std::string, uint32_t> files_below(const fs::path& root) {
    std::map<std::string, uint32_t> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_symlink() && e.is_regular_file()) {
            const std::string bytes = bytes_text(e.path());
            out[e.path().lexically_relative(root).string()] = crc32_compute(bytes.data(), bytes.size());
        }
    return out;
}

// The files of `before` that are no longer there with the same bytes.
std::vector<std::string> changed_since(const std::map<std::string, uint32_t>& before, const fs::path& root) {
    const std::map<std::string, uint32_t> now = files_below(root);
    std::vector<std::string> changed;
    for (const auto& [path, digest] : before) {
        const auto it = now.find(path);
        if (it == now.end() || it->second != digest) changed.push_back(path);
    }
    return changed;
}

enum class Mod { none, sector_patch, derived_disc };

// The launcher stand-in: Play on the disc the row picks.
std::string s_pick;
int pick_and_play(const char*, RecompLauncherCSettings*, RecompLauncherCGameInfo*, const char*, const char*, char* out,
                  size_t out_size) {
    std::snprintf(out, out_size, "%s", s_pick.c_str());
    return RECOMP_LAUNCHER_PLAY;
}

class StartupMedia_ : public ::testing::Test {
protected:
    // Discs X, Y and Z: one tree each, the same files at the same places; WHO.TXT says which.
    static inline fs::path s_root;
    static inline std::map<char, fs::path> s_cue, s_bin;
    static inline uint32_t s_who_lba = 0;
    static inline std::string s_xdelta3;

    static void SetUpTestSuite() {
        s_root = df::scratch("startup_media_discs");
        for (char d : {'X', 'Y', 'Z'}) {
            const fs::path dir = s_root / std::string(1, char(d + 32));
            const fs::path tree = dir / "tree";
            fs::create_directories(tree);
            df::write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\STRT_000.01;1\r\nTCB = 4\r\nEVENT = 16\r\n");
            df::write_text(tree / "STRT_000.01", std::string(4096, 'x'));
            df::write_text(tree / "WHO.TXT", "disc " + std::string(1, d) + std::string(2042, '.'));
            s_cue[d] = df::raw_disc_from_tree(tree, dir);
            s_bin[d] = dir / "disc.bin";
        }
        PS1::ISOReader reader;
        PS1::ISOFileEntry who;
        if (reader.Open(s_bin['X'].string()) && reader.FindFile("WHO.TXT", who)) s_who_lba = who.lba;
        s_xdelta3 = df::capture("command -v xdelta3");
        while (!s_xdelta3.empty() && (s_xdelta3.back() == '\n' || s_xdelta3.back() == '\r')) s_xdelta3.pop_back();
    }

    void SetUp() override {
        for (char d : {'X', 'Y', 'Z'}) ASSERT_FALSE(s_cue[d].empty()) << "genisoimage could not make disc " << d;
        ASSERT_NE(s_who_lba, 0u);
        ASSERT_FALSE(s_xdelta3.empty()) << "xdelta3 not found";
    }

    static std::string sha(char d) { return KestrovanV4::fingerprint_text(bytes_text(s_bin[d])); }

    // Disc X with WHO.TXT's first bytes changed, as the derived-disc mod builds it.
    static std::string derived_x() {
        std::string bin = bytes_text(s_bin['X']);
        std::memcpy(bin.data() + size_t(s_who_lba) * 2352 + 24, "DERIV!", 6);
        return bin;
    }

    // A mod for disc X only, of the given kind, installed and enabled under `mods`.
    static void install_mod(const fs::path& mods, Mod kind) {
        fs::create_directories(mods);
        if (kind == Mod::none) return;
        const std::string id = kind == Mod::sector_patch ? "sp" : "dd";
        const fs::path pkg = mods / "installed" / id / "1.0.0";
        fs::create_directories(pkg);
        // The sector patch in a feature that is on by default; the derived disc in a package of the
        // older kind, without features. state.toml as the runtime writes it, so a commit keeps it.
        std::string tables, state = "format_version = 2\n\n[[package]]\nid = \"" + id + "\"\n";
        if (kind == Mod::sector_patch) {
            state += "\n[[feature]]\npackage_id = \"" + id + "\"\nid = \"f\"\nenabled = true\n";
            tables = "[[feature]]\nid = \"f\"\nname = \"f\"\ndefault_enabled = true\n"
                     "[[patch]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " +
                     std::to_string(uint64_t(s_who_lba) * 2048) + "\nexpected = \"" + hex("disc X") +
                     "\"\nreplace = \"" + hex("PATCH!") + "\"\n";
        } else {
            const fs::path wanted = mods.parent_path() / "wanted.bin";
            const std::string out = derived_x();
            df::write_text(wanted, out);
            const fs::path patch = pkg / "d.vcdiff";
            ASSERT_EQ(df::run(df::shell_quote(s_xdelta3) + " -e -f -s " + df::shell_quote(s_bin['X'].string()) + " " +
                              df::shell_quote(wanted.string()) + " " + df::shell_quote(patch.string())),
                      0);
            fs::remove(wanted);
            state += "enabled = true\n";
            tables = "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" +
                      KestrovanV4::fingerprint_text(bytes_text(patch)) + "\"\noutput_size = " +
                      std::to_string(out.size()) + "\noutput_sha256 = \"" + KestrovanV4::fingerprint_text(out) +
                      "\"\n";
        }
        df::write_text(pkg / "manifest.toml", "format_version = 6\nid = \"" + id +
                                                  "\"\nversion = \"1.0.0\"\nname = \"" + id +
                                                  "\"\n[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + sha('X') +
                                                  "\"\n" + tables);
        df::write_text(mods / "state.toml", state);
    }

    // The first bytes of WHO.TXT as the CD-ROM reads them from the mounted image.
    static std::string who_reads(const fs::path& mounted) {
        PS1::ISOReader* reader = iso_open(mounted.c_str());
        if (!reader) return "(does not open)";
        std::vector<uint8_t> sector(2048);
        const int ok = iso_read_sector(reader, s_who_lba, sector.data(), sector.size());
        iso_close(reader);
        return ok ? std::string(sector.begin(), sector.begin() + 6) : "(unreadable)";
    }
};

// Each row: where game.toml, --disc and the launcher point (0: nowhere, no launcher), the mod,
// then the disc the run plays, which must be the one checksummed, patched and mounted.
TEST_F(StartupMedia_, ThePlanIsCommittedAgainstTheDiscThatIsMounted) {
    struct Row {
        const char* name;
        char game_toml, disc_arg, pick;
        Mod mod;
        char played;
        int status;
        const char* who;    // WHO.TXT's first bytes read from the mounted image
        const char* error;  // the line that ends the run
    } rows[] = {
        {"game.toml's disc, sector patch", 'X', 0, 0, Mod::sector_patch, 'X', 0, "PATCH!", ""},
        {"game.toml's disc, derived disc", 'X', 0, 0, Mod::derived_disc, 'X', 0, "DERIV!", ""},
        {"--disc over game.toml, no mod", 'Y', 'X', 0, Mod::none, 'X', 0, "disc X", ""},
        {"--disc over game.toml, sector patch", 'Y', 'X', 0, Mod::sector_patch, 'X', 0, "PATCH!", ""},
        {"--disc over game.toml, derived disc", 'Y', 'X', 0, Mod::derived_disc, 'X', 0, "DERIV!", ""},
        {"--disc of a disc the sector patch is not for", 'X', 'Y', 0, Mod::sector_patch, 'Y', 1, "",
         "kestrovan: cannot launch with selected mods: package does not target this game/image: sp\n"},
        {"--disc of a disc the derived disc is not for", 'X', 'Y', 0, Mod::derived_disc, 'Y', 1, "",
         "kestrovan: cannot launch with selected mods: package does not target this game/image: dd\n"},
        {"--disc without game.toml, derived disc", 0, 'X', 0, Mod::derived_disc, 'X', 0, "DERIV!", ""},
        {"launcher pick over game.toml, sector patch", 'Y', 0, 'X', Mod::sector_patch, 'X', 0, "PATCH!", ""},
        {"launcher pick over --disc, sector patch", 'Y', 'Y', 'X', Mod::sector_patch, 'X', 0, "PATCH!", ""},
        {"launcher pick over --disc, derived disc not for it", 'X', 'X', 'Z', Mod::derived_disc, 'Z', 1, "",
         "kestrovan: cannot launch with selected mods: package does not target this game/image: dd\n"},
        {"launcher keeps --disc, derived disc", 'Y', 'X', 'X', Mod::derived_disc, 'X', 0, "DERIV!", ""},
        {"launcher pick, no mod", 'X', 0, 'Z', Mod::none, 'Z', 0, "disc Z", ""},
    };
    const std::map<std::string, uint32_t> discs_before = files_below(s_root);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path dir = runtime_test::install_dir("startup_media");
        const std::string argv0 = (dir / "kestrovan").string();
        const fs::path mods = dir / "mods";
        install_mod(mods, r.mod);
        ASSERT_FALSE(HasFatalFailure());
        ::setenv("KESTROVAN_XDELTA3", s_xdelta3.c_str(), 1);

        LaunchConfig launch;
        launch.state_dir = dir;
        if (r.game_toml) {
            runtime_test::write_text(dir / "game.toml",
                                     runtime_test::game_toml("disc = \"" + s_cue[r.game_toml].string() + "\"\n"));
            apply_game_config(KestrovanV4::load_game_config(dir / "game.toml"), launch);
        }
        StartupChoices choices;
        if (r.disc_arg) choices.disc = s_cue[r.disc_arg].string();
        std::string error;
        ASSERT_TRUE(KestrovanV4::mod_runtime_initialize(mods, launch.game_id, launch.entry_pc, {}, &error)) << error;
        const std::map<std::string, uint32_t> player_before = files_below(dir);

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        if (r.pick) {
            s_pick = s_cue[r.pick].string();
            EXPECT_EQ(launcher_run_phase(launch, choices, nullptr, argv0.c_str(), pick_and_play, nullptr),
                      RECOMP_LAUNCHER_PLAY);
        }
        StartupMedia media;
        const int status = startup_settle_media(launch, choices, r.game_toml != 0, false, argv0.c_str(), media);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        ::unsetenv("KESTROVAN_XDELTA3");

        const KestrovanV4::RuntimeMods& m = KestrovanV4::state();
        EXPECT_EQ(status, r.status) << err;
        if (status != r.status) continue;
        EXPECT_EQ(media.stock_disc, s_bin[r.played]);
        // The image the plan was resolved for: read only when a mod needs it.
        EXPECT_EQ(m.disc_path, s_bin[r.played]);
        EXPECT_EQ(m.disc_sha256, r.mod == Mod::none ? "" : sha(r.played));
        EXPECT_EQ(changed_since(player_before, dir), std::vector<std::string>{});
        if (r.status) {
            EXPECT_NE(err.find(r.error), std::string::npos) << err;
            EXPECT_FALSE(fs::exists(mods / "cache"));  // a refused plan builds nothing
            continue;
        }
        if (r.mod == Mod::derived_disc) {
            const fs::path cache = mods / "cache" / (m.committed.fingerprint + ".bin");
            EXPECT_EQ(media.mounted_disc, cache);
            EXPECT_EQ(bytes_text(media.mounted_disc), derived_x());
            EXPECT_NE(out.find("kestrovan: stock disc remains " + s_bin[r.played].string() +
                               "; mounting private mod cache " + cache.string() + "\n"),
                      std::string::npos)
                << out;
        } else {
            EXPECT_EQ(media.mounted_disc, s_bin[r.played]);
            EXPECT_EQ(out.find("stock disc remains"), std::string::npos) << out;
        }
        mod_runtime_enable_disc_patches();
        EXPECT_EQ(who_reads(media.mounted_disc), r.who);
    }
    EXPECT_EQ(changed_since(discs_before, s_root), std::vector<std::string>{});
}

// The same through the real executable: game.toml lists Y, --disc names X, the mod derives its
// disc from X. The run mounts the image made from X and says X stays the stock disc.
TEST_F(StartupMedia_, TheExecutableMountsTheImageDerivedFromTheDiscItPlays) {
    const fs::path dir = runtime_test::install_dir("startup_media_exe");
    install_mod(dir / "mods", Mod::derived_disc);
    ASSERT_FALSE(HasFatalFailure());
    runtime_test::write_text(dir / "game.toml",
                             runtime_test::game_toml("disc = \"" + s_cue['Y'].string() + "\"\n"));
    const std::map<std::string, uint32_t> before = files_below(dir);
    const runtime_test::ExeRun run =
        runtime_test::run_kestrovan(dir, {"--headless", "--disc", s_cue['X'].string()},
                                    {{"KESTROVAN_XDELTA3", s_xdelta3}}, 60, {}, "kestrovan runtime: loading BIOS");
    ASSERT_NE(run.out.find("kestrovan runtime: loading BIOS"), std::string::npos) << run.out << run.err;
    const fs::path cache_dir = dir / "mods" / "cache";
    ASSERT_TRUE(fs::is_directory(cache_dir));
    std::vector<fs::path> built;
    for (const auto& e : fs::directory_iterator(cache_dir)) built.push_back(e.path());
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(bytes_text(built[0]), derived_x());
    EXPECT_NE(run.out.find("kestrovan: stock disc remains " + s_bin['X'].string() + "; mounting private mod cache " +
                           built[0].string() + "\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(changed_since(before, dir), std::vector<std::string>{});
}

}  // namespace
