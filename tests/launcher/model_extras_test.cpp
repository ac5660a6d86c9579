// The model's actions for other consoles' games: ROM patches prepared before Play, the MSU-1
// patch, transfer paks, the battery save, the solar sensor, the save password and the switches.
#include "launcher/launcher_model_extras.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/nes_binds.h"
#include "launcher/sha1.h"
#include "launcher/sha256.h"
#include "launcher_test_util.h"

using namespace launcher_test;

namespace {

std::string sha1_of(const std::string& bytes) {
    uint8_t d[20];
    // 20 digest bytes give 40 hex digits, plus one place for the terminator.
    char hex[41];
    tesselui_sha1_compute(bytes.data(), bytes.size(), d);
    tesselui_sha1_hex(d, hex);
    return hex;
}

// A cartridge game whose info offers whatever the test switches on.
struct Game {
    // Declared first, so it is destroyed last, after the model and the strings that hold paths
    // inside it.
    TempDir t{"extras"};
    RecompLauncherCGameInfo info{};
    RecompLauncherCSettings settings{};
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    std::string rom_sha1;
    // info.rom_sha1 points at this array, so a test can change the accepted hash by assigning slot
    // 0 before init(), without touching info.
    const char* sha1_list[1] = {nullptr};
    std::string rom_path, cache_dir;

    Game() {
        info.title = "Cart";
        info.system_label = "SUPER NINTENDO";
        rom_path = t.write("roms/game.sfc", "source image bytes, long enough to be patched");
        rom_sha1 = sha1_of(read_file(rom_path));
        sha1_list[0] = rom_sha1.c_str();
        info.rom_sha1 = sha1_list;
        info.rom_sha1_count = 1;
        cache_dir = t.path("cache");
        // info keeps raw pointers into this object's own strings and array, so a Game must not be
        // copied or moved, and assigning cache_dir or rom_sha1 anew would leave them stale.
        info.rom_patch_cache_dir = cache_dir.c_str();
    }
    // Can be run again on the same model after a test has edited info; pointers to the model stay
    // valid because the record itself is not replaced.
    void init(const char* disc = nullptr) { launcher_model_init(m.get(), &settings, &info, disc ? disc : rom_path.c_str()); }
    // Patches offered, the model built on `disc` (the game image by default) and `patch` chosen.
    void choose_patch(const std::string& patch, const char* disc = nullptr) {
        // The order matters: the offer is switched on before init, and the path is set after it,
        // because launcher_model_set_rom_patch ignores a path while patches are not offered.
        info.rom_patches_offered = 1;
        init(disc);
        launcher_model_set_rom_patch(m.get(), patch.c_str());
    }
    // An IPS patch writing `text` at `offset` (3-byte offsets).
    std::string ips(const char* name, uint32_t offset, const std::string& text) {
        std::string p = "PATCH";
        // Offset and length are big-endian, so offset 2 with "PATCHED" gives the bytes 0 0 2 0 7
        // before the text. The text must not be empty, since IPS reads a length of 0 as a
        // run-length record, and must stay below 65536 bytes to fit the two length bytes.
        p += char(offset >> 16);
        p += char(offset >> 8);
        p += char(offset);
        p += char(text.size() >> 8);
        p += char(text.size());
        return t.write(name, p + text + "EOF");
    }
    std::vector<std::string> cache_files() const {
        std::vector<std::string> names;
        std::error_code ec;
        // The error code makes a cache folder that does not exist, or is not a folder, give an
        // empty list instead of an exception. Directory order is unspecified, hence the sort
        // before names are compared.
        for (const auto& e : std::filesystem::directory_iterator(cache_dir, ec)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST(RomPatchModel, ChooseToggleAndClear) {
    Game g;
    g.init();
    // Not offered: nothing changes.
    launcher_model_set_rom_patch(g.m.get(), "/p.ips");
    EXPECT_STREQ(g.m->settings.rom_patch_path, "");
    launcher_model_toggle_rom_patch(g.m.get());
    EXPECT_STREQ(g.m->rom_patch_status, "");

    g.info.rom_patches_offered = 1;
    g.init();
    // Offered but with no file chosen: the toggle must stay off and say why, or Play would go on
    // to prepare an empty path.
    launcher_model_toggle_rom_patch(g.m.get());
    EXPECT_EQ(g.m->settings.rom_patch_enabled, 0);
    EXPECT_STREQ(g.m->rom_patch_status, "Select a patch file first.");

    // A leftover from an earlier patch. Choosing another file has to drop it, otherwise the old
    // patched image would still be the one that runs.
    strcpy(g.m->prepared_rom_path, "/cache/old.sfc");
    launcher_model_set_rom_patch(g.m.get(), "/p.ips");
    EXPECT_STREQ(g.m->settings.rom_patch_path, "/p.ips");
    EXPECT_EQ(g.m->settings.rom_patch_enabled, 1);
    EXPECT_STREQ(g.m->prepared_rom_path, "");
    EXPECT_STREQ(g.m->rom_patch_status, "");
    launcher_model_toggle_rom_patch(g.m.get());
    EXPECT_EQ(g.m->settings.rom_patch_enabled, 0);
    launcher_model_toggle_rom_patch(g.m.get());
    EXPECT_EQ(g.m->settings.rom_patch_enabled, 1);
    // A null path counts as no patch, so it switches patching off instead of enabling it with
    // nothing selected.
    launcher_model_set_rom_patch(g.m.get(), nullptr);
    EXPECT_EQ(g.m->settings.rom_patch_enabled, 0);

    launcher_model_set_rom_patch(g.m.get(), "/p.ips");
    // The recorded result belongs to the patch being cleared, so it has to go together with the
    // path and the switch.
    strcpy(g.m->settings.rom_patch_result_crc32, "12345678");
    launcher_model_clear_rom_patch(g.m.get());
    EXPECT_EQ(g.m->settings.rom_patch_enabled, 0);
    EXPECT_STREQ(g.m->settings.rom_patch_path, "");
    EXPECT_STREQ(g.m->settings.rom_patch_result_crc32, "");
    launcher_model_clear_rom_patch(nullptr);
}

TEST(RomPatchModel, PrepareBuildsTheCachedImage) {
    Game g;
    const std::string patch = g.ips("fix.ips", 2, "PATCHED");
    g.choose_patch(patch);
    ASSERT_TRUE(launcher_model_prepare_rom_patch(g.m.get())) << g.m->rom_patch_status;

    std::string want = read_file(g.rom_path);
    // Seven bytes from offset 2 are replaced and the length stays the same: "source image bytes"
    // becomes "soPATCHEDage bytes".
    want.replace(2, 7, "PATCHED");
    // The name joins the hashes of the source and of the patch file, then the source's extension.
    // The same pair maps to the same file on each run, while another image or another patch gets a
    // file of its own.
    const std::string name = g.rom_sha1 + "-" + sha1_of(read_file(patch)) + ".sfc";
    EXPECT_EQ(g.cache_files(), std::vector<std::string>{name});  // no temporary left beside it
    EXPECT_STREQ(g.m->prepared_rom_path, (g.cache_dir + "/" + name).c_str());
    EXPECT_EQ(read_file(g.m->prepared_rom_path), want);
    EXPECT_STREQ(g.m->rom_patch_status, "Patch prepared and checksum-verified.");
    // The hash of the result is kept twice, in the model and in the settings, and both must
    // describe the patched bytes, not the source.
    EXPECT_STREQ(g.m->prepared_rom_sha1, sha1_of(want).c_str());
    EXPECT_STREQ(g.m->settings.rom_patch_result_sha1, sha1_of(want).c_str());
    // The CRC is stored as text with leading zeros kept, so it is eight digits whatever its value.
    EXPECT_EQ(strlen(g.m->settings.rom_patch_result_crc32), 8u);
    EXPECT_STREQ(g.m->settings.rom_patch_base_path, g.rom_path.c_str());
    EXPECT_STREQ(launcher_model_effective_rom_path(g.m.get()), g.m->prepared_rom_path);

    // Prepared again on the next Play: the same file is simply replaced.
    ASSERT_TRUE(launcher_model_prepare_rom_patch(g.m.get()));
    EXPECT_EQ(g.cache_files(), std::vector<std::string>{name});

    // The expected release matches in either letter case.
    const std::string upper = [&] {
        std::string s = sha1_of(want);
        for (char& c : s) c = char(toupper(c));
        return s;
    }();
    // info keeps the bare pointer, so upper has to live until the prepare call below is done. The
    // model is then built again through choose_patch.
    g.info.rom_patch_expected_sha1 = upper.c_str();
    g.choose_patch(patch);
    EXPECT_TRUE(launcher_model_prepare_rom_patch(g.m.get())) << g.m->rom_patch_status;

    // A cache folder given with its trailing separator gets no second one.
    const std::string slash = g.cache_dir + "/";
    g.info.rom_patch_cache_dir = slash.c_str();
    g.choose_patch(patch);
    ASSERT_TRUE(launcher_model_prepare_rom_patch(g.m.get()));
    EXPECT_STREQ(g.m->prepared_rom_path, (slash + name).c_str());
}

TEST(RomPatchModel, CacheNameExtension) {
    // An extension is kept up to 12 characters with its dot: ".abcdefghijk" is exactly 12 and
    // stays, ".abcdefghijkl" is 13 and becomes ".rom". A name without a dot gets ".rom" too, and
    // the dot in "dir.v2/g" does not count because it belongs to the folder.
    const struct {
        const char* file;
        const char* ext;
    } cases[] = {{"g.sfc", ".sfc"}, {"g", ".rom"}, {"g.abcdefghijk", ".abcdefghijk"}, {"g.abcdefghijkl", ".rom"},
                 {"dir.v2/g", ".rom"}};
    for (const auto& c : cases) {
        Game g;
        const std::string rom = g.t.write(std::string("roms/") + c.file, "another image");
        const std::string sha = sha1_of("another image");
        // The image differs from the fixture's, so the accepted hash has to change with it;
        // otherwise prepare would stop at the source check before a name is made.
        g.sha1_list[0] = sha.c_str();
        g.choose_patch(g.ips("p.ips", 0, "X"), rom.c_str());
        ASSERT_TRUE(launcher_model_prepare_rom_patch(g.m.get())) << c.file << ": " << g.m->rom_patch_status;
        const std::string got = g.m->prepared_rom_path;
        EXPECT_EQ(got.substr(got.size() - strlen(c.ext)), c.ext) << c.file;
        // The one-byte patch at offset 0 turns the "a" of "another image" into "X", which shows
        // that the file found under this name really is the patched image.
        EXPECT_EQ(read_file(got), "Xnother image");
    }
}

TEST(RomPatchModel, PrepareRefusals) {
    const std::string rejected = "Patch rejected: wrong source, invalid data, or checksum failure.";
    struct Case {
        const char* what;
        // Runs before the model is built, so it may edit info, and it may swap the patch path
        // through the reference.
        std::function<void(Game&, std::string& patch)> setup;
        const char* status;
    };
    // One row for each way prepare can refuse, with the exact text the player sees. The cut patch
    // is 12 bytes: the 5-byte header, offset 2, a length of 5, and then just two data bytes. Its
    // size is passed explicitly because the literal holds zero bytes. The row with a file as the
    // cache folder works because the fixture names that folder without creating it.
    const Case cases[] = {
        {"image fails its check", [](Game& g, std::string&) { g.sha1_list[0] = "0000000000000000000000000000000000000000"; },
         "The source ROM must verify before applying a patch."},
        {"no identity check at all", [](Game& g, std::string&) { g.info.rom_sha1_count = 0; },
         "The source ROM must verify before applying a patch."},
        {"no cache folder", [](Game& g, std::string&) { g.info.rom_patch_cache_dir = ""; },
         "Patch file or cache directory is unavailable."},
        {"patch file missing", [](Game& g, std::string& p) { p = g.t.path("missing.ips"); },
         "Could not read the source ROM or patch file."},
        {"patch of another kind", [](Game& g, std::string& p) { p = g.t.write("x.ups", "UPS1 something"); }, rejected.c_str()},
        {"patch cut inside a record", [](Game& g, std::string& p) { p = g.t.write("cut.ips", std::string("PATCH\0\0\2\0\5ab", 12)); },
         rejected.c_str()},
        {"another release expected",
         [](Game& g, std::string&) { g.info.rom_patch_expected_sha1 = "1111111111111111111111111111111111111111"; },
         "This executable was built for a different patch release."},
        {"cache folder is a file", [](Game& g, std::string&) { g.t.write("cache", "not a folder"); },
         "Could not write the patched-ROM cache."},
        {"cache path too long",
         [](Game& g, std::string&) {
             // Static, because info keeps a bare pointer that is used after this lambda has
             // returned.
             static std::string longdir;
             // The 420 letters push the path over the length limit, which must be reported as such
             // and not as a failed write.
             longdir = g.cache_dir + "/" + std::string(420, 'd');
             g.info.rom_patch_cache_dir = longdir.c_str();
         },
         "The patched-ROM cache path is too long."},
    };
    for (const Case& c : cases) {
        // A new fixture for each row, so one refusal's edits cannot cause the next.
        Game g;
        std::string patch = g.ips("fix.ips", 0, "Z");
        c.setup(g, patch);
        g.choose_patch(patch);
        EXPECT_FALSE(launcher_model_prepare_rom_patch(g.m.get())) << c.what;
        EXPECT_STREQ(g.m->rom_patch_status, c.status) << c.what;
        EXPECT_STREQ(g.m->prepared_rom_path, "") << c.what;
        std::error_code ec;
        // In some rows the folder was never created or is a plain file, so there is nothing to
        // list. Where it does exist, a refusal must leave neither a result nor a temporary in it.
        if (std::filesystem::is_directory(g.cache_dir, ec)) {
            EXPECT_TRUE(g.cache_files().empty()) << c.what;
        }
    }
}

TEST(RomPatchModel, PublishFailureRemovesTheTemporary) {
    Game g;
    const std::string patch = g.ips("fix.ips", 0, "Z");
    g.choose_patch(patch);
    // The final name is taken by a folder with something in it, so the rename cannot replace it.
    const std::string name = g.rom_sha1 + "-" + sha1_of(read_file(patch)) + ".sfc";
    g.t.write("cache/" + name + "/keep", "x");
    EXPECT_FALSE(launcher_model_prepare_rom_patch(g.m.get()));
    EXPECT_STREQ(g.m->rom_patch_status, "Could not publish the patched-ROM cache.");
    // What remains is the blocking folder alone, so the temporary was written and then removed.
    EXPECT_EQ(g.cache_files(), std::vector<std::string>{name});
}

TEST(RomPatchModel, NotOfferedOrDisabledPassesTheImageThrough) {
    Game g;
    g.init();
    // Values planted as if from an earlier run: prepare has to wipe them even when there is no
    // patch to apply, or the launcher would start an outdated image.
    strcpy(g.m->prepared_rom_path, "/stale");
    strcpy(g.m->settings.rom_patch_result_sha1, "stale");
    EXPECT_TRUE(launcher_model_prepare_rom_patch(g.m.get()));
    EXPECT_STREQ(g.m->prepared_rom_path, "");
    EXPECT_STREQ(g.m->settings.rom_patch_result_sha1, "");
    // The source path is recorded on this route too, although no patched image was made.
    EXPECT_STREQ(g.m->settings.rom_patch_base_path, g.rom_path.c_str());
    EXPECT_STREQ(launcher_model_effective_rom_path(g.m.get()), g.rom_path.c_str());
    // Having nothing to patch counts as success, and so does having no model; false is kept for a
    // patch that was wanted and could not be prepared.
    EXPECT_TRUE(launcher_model_prepare_rom_patch(nullptr));
}

TEST(RomPatchModel, Msu1Patch) {
    Game g;
    const std::string image = read_file(g.rom_path);
    // With the check switched on, an expected CRC of 0 is a mismatch for this image, so the offer
    // must stay shut.
    g.info.rom_crc32 = 0;
    g.info.rom_crc32_check = 1;
    g.info.msu1_offered = 1;
    // The offer opens only for an image whose CRC matches.
    const std::string patch = g.ips("msu1.ips", 0, "MSU");
    g.info.msu1_patch_path = patch.c_str();
    g.init();
    EXPECT_EQ(g.m->msu1_offer_open, 0);
    // Now the expected value is computed from the real bytes, and init has to run again because
    // that is where the offer is decided.
    g.info.rom_crc32 = tesselui_crc32_compute(image.data(), image.size());
    g.init();
    ASSERT_EQ(g.m->msu1_offer_open, 1);

    testing::internal::CaptureStderr();
    launcher_model_apply_msu1_patch(g.m.get());
    const std::string err = testing::internal::GetCapturedStderr();
    // The result goes beside the source, with ".msu1" put in front of the extension; the source
    // image itself is not overwritten.
    const std::string out = g.t.path("roms/game.msu1.sfc");
    EXPECT_EQ(err, "launcher: wrote MSU-1 patched ROM: " + out + "\n");
    // Three bytes at offset 0 are replaced, so "source image" starts as "MSUrce image".
    EXPECT_EQ(read_file(out), "MSU" + image.substr(3));
    // From here on the model's selected image is the patched one, and the offer is closed as well
    // as dismissed.
    EXPECT_STREQ(g.m->rom_path, out.c_str());
    EXPECT_EQ(g.m->msu1_offer_dismissed, 1);
    EXPECT_EQ(g.m->msu1_offer_open, 0);

    // A bad patch: one line, nothing written, selection kept.
    const std::string bad = g.t.write("bad.ips", std::string("PATCH\0\0", 7));
    g.info.msu1_patch_path = bad.c_str();
    // Starting over selects the original image again and reopens the offer that was dismissed
    // above.
    g.init();
    ASSERT_EQ(g.m->msu1_offer_open, 1);
    // The first half of the test wrote this file; without removing it the check that nothing was
    // written would fail.
    std::filesystem::remove(out);
    testing::internal::CaptureStderr();
    launcher_model_apply_msu1_patch(g.m.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "launcher: IPS patch failed (" + bad + ")\n");
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_STREQ(g.m->rom_path, g.rom_path.c_str());

    launcher_model_skip_msu1_patch(g.m.get());
    EXPECT_EQ(g.m->msu1_offer_open, 0);
    EXPECT_EQ(g.m->msu1_offer_dismissed, 1);
}

// Kept outside the tests because inspect is called as a plain C callback and gets no context
// pointer it could count through.
int g_inspections;
// Stands in for the game's cartridge reader. It writes its own arguments into the info bytes as
// text, so a test can read back what it was called with: "/carts/c.gb|-|1" means no save and
// player index 1. A path starting with "x" makes it report failure, after the bytes are already
// written.
int inspect(const char* rom, const char* save, RecompLauncherCTpakInfo* out, int player) {
    ++g_inspections;
    std::snprintf(reinterpret_cast<char*>(out->bytes), sizeof out->bytes, "%s|%s|%d", rom, save ? save : "-", player);
    return rom[0] != 'x';
}

TEST(ModelExtras, TransferPaks) {
    Game g;
    g.info.tpak_slot_count = 2;
    g.info.inspect_tpak = inspect;
    g.init();
    LauncherModel* m = g.m.get();
    // Reset after init, so the counts below cover just the calls made by the setters.
    g_inspections = 0;
    // With two slots the valid indexes are 0 and 1. Index 2 has room in the settings but no slot,
    // so neither the path nor the callback may be touched.
    launcher_model_set_tpak_rom(m, 2, "/carts/c.gb");  // the third player: no slot
    EXPECT_STREQ(m->settings.tpak_rom_path[2], "");
    EXPECT_EQ(g_inspections, 0);
    launcher_model_set_tpak_rom(m, 1, "/carts/c.gb");
    EXPECT_STREQ(m->settings.tpak_rom_path[1], "/carts/c.gb");
    EXPECT_EQ(m->settings.tpak_enabled[1], 1);
    EXPECT_EQ(g_inspections, 1);
    EXPECT_EQ(m->tpak_info_valid[1], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(m->tpak_info[1].bytes), "/carts/c.gb|-|1");
    // Changing the save reads the cartridge again, now with both paths, since the shown info
    // depends on the save too.
    launcher_model_set_tpak_save(m, 1, "/saves/c.sav");
    EXPECT_STREQ(reinterpret_cast<const char*>(m->tpak_info[1].bytes), "/carts/c.gb|/saves/c.sav|1");
    launcher_model_set_tpak_rom(m, 1, "x-unknown");
    EXPECT_EQ(m->tpak_info_valid[1], 0);
    // inspect did fill the bytes before failing, so an empty first byte proves the model wipes
    // them on failure and shows no half-read cartridge.
    EXPECT_EQ(m->tpak_info[1].bytes[0], 0);

    // Automatic with a cartridge -> off -> on; clearing returns to automatic.
    launcher_model_set_tpak_rom(m, 0, "/carts/d.gb");
    // The setting has three values: 1 is on, -1 is off, and 0 is automatic, which counts as on
    // exactly when a cartridge is chosen. The toggle flips the effective state, so from automatic
    // with a cartridge it goes to -1 and without one it goes to 1.
    m->settings.tpak_enabled[0] = 0;
    EXPECT_TRUE(launcher_model_tpak_enabled(m, 0));
    launcher_model_toggle_tpak(m, 0);
    EXPECT_EQ(m->settings.tpak_enabled[0], -1);
    EXPECT_FALSE(launcher_model_tpak_enabled(m, 0));
    launcher_model_toggle_tpak(m, 0);
    EXPECT_EQ(m->settings.tpak_enabled[0], 1);
    launcher_model_clear_tpak(m, 0);
    EXPECT_EQ(m->settings.tpak_enabled[0], 0);
    EXPECT_STREQ(m->settings.tpak_rom_path[0], "");
    EXPECT_FALSE(launcher_model_tpak_enabled(m, 0));
    launcher_model_toggle_tpak(m, 0);  // automatic without a cartridge turns on
    EXPECT_EQ(m->settings.tpak_enabled[0], 1);
    // An index past the slots answers false instead of reading beyond the arrays.
    EXPECT_FALSE(launcher_model_tpak_enabled(m, 5));
}

TEST(ModelExtras, SwitchesAndTexts) {
    Game g;
    g.init();
    LauncherModel* m = g.m.get();
    // Nothing offered: the switches and solar setters do nothing; the folder setters still store.
    launcher_model_toggle_msu1(m);
    launcher_model_toggle_integer_scale(m);
    launcher_model_toggle_hdpack(m);
    launcher_model_set_solar_full_sun(m, 100);
    EXPECT_EQ(m->settings.msu1_enabled + m->settings.integer_scale + m->settings.hdpack_enabled, 0);
    EXPECT_EQ(m->settings.solar_full_sun, 0);
    launcher_model_set_msu1_dir(m, "/music");
    launcher_model_set_hdpack_dir(m, "/hd");
    EXPECT_STREQ(m->settings.msu1_dir, "/music");
    EXPECT_STREQ(m->settings.hdpack_dir, "/hd");
    EXPECT_STREQ(launcher_model_audio_device_label(m), "(system default)");
    launcher_model_set_audio_device(m, "USB Speakers");
    EXPECT_STREQ(launcher_model_audio_device_label(m), "USB Speakers");
    launcher_model_set_audio_device(m, std::string(200, 'a').c_str());
    // An overlong name is cut at 127 characters and still terminated.
    EXPECT_EQ(strlen(m->settings.audio_device), 127u);
    launcher_model_set_audio_device(m, nullptr);
    EXPECT_STREQ(launcher_model_audio_device_label(m), "(system default)");

    g.info.msu1_offered = g.info.integer_scale_offered = g.info.hdpack_offered = g.info.solar_offered = 1;
    g.init();
    launcher_model_toggle_msu1(m);
    launcher_model_toggle_integer_scale(m);
    launcher_model_toggle_hdpack(m);
    // A sum of 3 means all three switches went from 0 to 1 in the toggles above.
    EXPECT_EQ(m->settings.msu1_enabled + m->settings.integer_scale + m->settings.hdpack_enabled, 3);

    // Spaces and tabs are trimmed at both ends and kept inside, as "A B" shows. What is left is
    // cut to 15 characters for the zip and 7 for the country. A null pointer stores an empty text.
    const struct {
        const char* in;
        const char* zip;
        const char* country;
    } texts[] = {{"  12345 \t", "12345", "12345"},
                 {"12345678901234567890", "123456789012345", "1234567"},
                 {"\t\t", "", ""},
                 {nullptr, "", ""},
                 {"A B", "A B", "A B"}};
    for (const auto& c : texts) {
        launcher_model_set_solar_zip(m, c.in);
        launcher_model_set_solar_country(m, c.in);
        EXPECT_STREQ(m->settings.solar_zip, c.zip);
        EXPECT_STREQ(m->settings.solar_country, c.country);
    }
    // Full sun is held between 300 and 1200: 100 is raised, 5000 is lowered, and 700 passes
    // unchanged.
    const std::pair<int, int> sun[] = {{100, 300}, {5000, 1200}, {700, 700}};
    for (auto [in, want] : sun) {
        launcher_model_set_solar_full_sun(m, in);
        EXPECT_EQ(m->settings.solar_full_sun, want);
    }
    // The manual step is held between 0 and 8, with both ends allowed.
    launcher_model_set_solar_manual_step(m, 9);
    EXPECT_EQ(m->settings.solar_manual_step, 8);
    launcher_model_set_solar_manual_step(m, -1);
    EXPECT_EQ(m->settings.solar_manual_step, 0);
    // The source is stored as 0 or 1, so an unknown 7 is kept as 1.
    launcher_model_set_solar_source(m, 7);
    EXPECT_EQ(m->settings.solar_source, 1);
    launcher_model_set_solar_source(m, 0);
    EXPECT_EQ(m->settings.solar_source, 0);
}

TEST(ModelExtras, BatterySave) {
    Game g;
    const std::string save = g.t.path("saves/game.srm");
    std::filesystem::create_directories(g.t.path("saves"));
    g.info.sram_path = save.c_str();
    g.init();
    LauncherModel* m = g.m.get();
    // 16389 bytes, two blocks of 8192 and five more, so an import that copies in pieces also has
    // to deliver a short last one.
    const std::string first = g.t.write("import1.srm", std::string(8192 * 2 + 5, 'A'));
    const std::string second = g.t.write("import2.srm", "second save");

    // No save yet: created without a backup.
    launcher_model_import_sram(m, first.c_str());
    EXPECT_EQ(read_file(save), read_file(first));
    EXPECT_FALSE(std::filesystem::exists(save + ".bak"));
    // Another import keeps the previous save as the backup.
    launcher_model_import_sram(m, second.c_str());
    EXPECT_EQ(read_file(save), "second save");
    EXPECT_EQ(read_file(save + ".bak"), read_file(first));
    // A file that cannot be read changes nothing.
    launcher_model_import_sram(m, g.t.path("missing.srm").c_str());
    // An empty path is treated like a file that cannot be read: both the save and its backup stay
    // as they were.
    launcher_model_import_sram(m, "");
    EXPECT_EQ(read_file(save), "second save");

    // A save folder that refuses writes: the old save stays whole, no temporary is left.
    chmod(g.t.path("saves").c_str(), 0500);
    // Asked while the folder is locked, because the answer decides whether the checks below mean
    // anything.
    const bool writable = access(g.t.path("saves").c_str(), W_OK) == 0;  // root writes anyway
    launcher_model_import_sram(m, first.c_str());
    // Restored before the checks, so a failure there does not leave a locked folder behind and the
    // later imports can write.
    chmod(g.t.path("saves").c_str(), 0700);
    if (!writable) {
        EXPECT_EQ(read_file(save), "second save");
        size_t entries = 0;
        for (const auto& e : std::filesystem::directory_iterator(g.t.path("saves"))) entries += e.is_regular_file();
        // The two files are the save and its backup; a third would be a forgotten temporary.
        EXPECT_EQ(entries, 2u);
    }

    // Run as root, the locked import went through and left the first file as the save. Importing
    // again gives the same starting point in both situations.
    launcher_model_import_sram(m, second.c_str());
    // Clearing moves the save to the backup instead of deleting it, so the player can still get it
    // back.
    launcher_model_clear_sram(m);
    EXPECT_FALSE(std::filesystem::exists(save));
    EXPECT_EQ(read_file(save + ".bak"), "second save");
    // The second clear must not replace the good backup with nothing.
    launcher_model_clear_sram(m);  // nothing there: nothing happens
    EXPECT_EQ(read_file(save + ".bak"), "second save");
}

TEST(ModelExtras, SavePassword) {
    Game g;
    // Ten bytes, shorter than the record offset of 16 set below, so the commit has to extend the
    // file before it can write the record.
    const std::string save = g.t.write("pass.sav", std::string(10, 'S'));
    g.info.password_save_file = save.c_str();
    g.info.password_record_offset = 16;
    g.init();
    LauncherModel* m = g.m.get();
    EXPECT_STREQ(m->password_text, "");

    // A password is twelve digits from 1 to 8, with dashes and white space skipped wherever they
    // stand. The refused rows hold eleven digits, a 9, a 0, thirteen digits, underscores, an empty
    // text and a null pointer.
    const struct {
        const char* text;
        bool stored;
    } cases[] = {
        {"1234-5678 8765", true},  {" 123456781234\n", true}, {"1234-5678-876", false},  {"1234-5678-8769", false},
        {"0234-5678-8765", false}, {"1234-5678-87651", false},   {"1234_5678_8765", false}, {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        // Taken before each commit, since a refused text must leave the file byte for byte as it
        // was, including the record an earlier row stored.
        const std::string before = read_file(save);
        launcher_model_password_commit(m, c.text);
        if (c.stored) {
            const std::string after = read_file(save);
            EXPECT_EQ(after.size(), 2048u) << c.text;  // extended with zero bytes to the save size
            EXPECT_EQ(after.substr(0, 10), std::string(10, 'S'));
            // Bytes 0 to 9 are the old content, 10 to 15 fill the gap up to the record with zeros,
            // and the record itself starts at 16 with its tag.
            EXPECT_EQ(after.substr(10, 6), std::string(6, '\0'));
            EXPECT_EQ(after.substr(16, 8), std::string("QRZPASS\0", 8));
            EXPECT_EQ(after[24], 1);
        } else {
            EXPECT_EQ(read_file(save), before) << (c.text ? c.text : "(null)");
        }
    }
    EXPECT_STREQ(m->password_text, "1234-5678-1234");  // the last stored one, shown grouped

    // A corrupted check byte shows no password.
    std::string bytes = read_file(save);
    // Byte 21 of the record, which is byte 37 of the file; flipping a single bit is enough to make
    // the record invalid.
    bytes[16 + 21] ^= 1;
    g.t.write("pass.sav", bytes);
    // The file was changed behind the model's back, so it has to be read again before the text can
    // change.
    launcher_model_password_reload(m);
    EXPECT_STREQ(m->password_text, "");

    // Without a save file, a text file holds the password line as given.
    Game h;
    const std::string file = h.t.path("password.txt");
    h.info.password_file = file.c_str();
    h.init();
    // The text file takes free text, with no rule about digits or length. The line end is added in
    // the file and does not appear in password_text.
    launcher_model_password_commit(h.m.get(), "any text 9");
    EXPECT_EQ(read_file(file), "any text 9\n");
    EXPECT_STREQ(h.m->password_text, "any text 9");
}

TEST(ModelExtras, LightGunSwitchesAreSaved) {
    Game g;
    const std::string keybinds = g.t.path("keybinds.ini");
    g.info.system_label = "NINTENDO ENTERTAINMENT SYSTEM";
    g.init();
    LauncherModel* m = g.m.get();
    launcher_binds_load(m, nullptr, keybinds.c_str());
    // The starting values are remembered instead of assumed, so the test holds whichever way the
    // defaults are set.
    const uint8_t mouse = m->zapper_mouse, crosshair = m->zapper_crosshair;
    launcher_model_toggle_zapper_mouse(m);  // not offered: nothing
    EXPECT_EQ(m->zapper_mouse, mouse);

    g.info.zapper_offered = 1;
    g.init();
    // Loaded again because init has set up the record anew, and the toggles need to know which
    // file to save to.
    launcher_binds_load(m, nullptr, keybinds.c_str());
    launcher_model_toggle_zapper_mouse(m);
    EXPECT_EQ(m->zapper_mouse, !mouse);
    // -1 is neither on nor off, so a getter that finds nothing to report cannot pass the checks by
    // accident.
    int32_t saved_mouse = -1, saved_crosshair = -1;
    tui_nes_zapper_get(keybinds.c_str(), &saved_mouse, &saved_crosshair);
    EXPECT_EQ(saved_mouse, !mouse);
    // Saving one switch must carry the other along unchanged; the same is checked the other way
    // round after the crosshair toggle.
    EXPECT_EQ(saved_crosshair, crosshair);
    launcher_model_toggle_zapper_crosshair(m);
    tui_nes_zapper_get(keybinds.c_str(), &saved_mouse, &saved_crosshair);
    EXPECT_EQ(saved_mouse, !mouse);
    EXPECT_EQ(saved_crosshair, !crosshair);
    const std::string text = read_file(keybinds);  // on disk, not only in the store
    // Each switch was toggled once, so the file holds the opposite of the starting value: "false"
    // if it began as on.
    EXPECT_NE(text.find(std::string("mouse = ") + (mouse ? "false" : "true")), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("crosshair = ") + (crosshair ? "false" : "true")), std::string::npos) << text;
}

}  // namespace
