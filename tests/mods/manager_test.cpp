// The package manager's catalogue and state file: scan of bundled/ and installed/, the move of
// the older packages/ layout, the developer-feature filter, state.toml written and read back,
// and state.toml surviving every failed save.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "mods/mod_packages.h"
#include "mods_test_util.h"

using namespace KestrovanV4;
using modtest::fs::path;
using modtest::manifest;
using modtest::TempDir;
using modtest::write_package;

namespace {

// Manifest fragment for TextByteForByte. The option ratio belongs to wide and runs from 0 to 100
// with 16 as its default, so the 21 set there is within range and can be told from the default.
const std::string kFeatures = R"(
[[feature]]
id = "wide"
name = "Widescreen"
default_enabled = true
[[feature]]
id = "hud"
name = "HUD"
[[option]]
feature = "wide"
id = "ratio"
label = "Ratio"
type = "integer"
min = 0
max = 100
default = 16
)";

std::vector<std::string> catalogue(const ModPackageManager& m) {
    std::vector<std::string> out;
    for (const auto& [id, versions] : m.packages())
        for (const auto& [version, p] : versions)
            out.push_back(id + "@" + version + (p.origin == ModPackageOrigin::bundled ? " bundled" : " installed"));
    return out;
}

TEST(ModManager, EmptyOrAbsentRootScansEmpty) {
    TempDir dir;
    for (const path& root : {dir / "absent", dir.path()}) {
        ModPackageManager m(root);
        // A marker text: it has to survive, which shows that a successful scan leaves the caller's
        // error string alone.
        std::string error = "untouched";
        EXPECT_TRUE(m.scan(&error));
        EXPECT_EQ(error, "untouched");
        EXPECT_TRUE(m.packages().empty());
        EXPECT_TRUE(m.ignored_manifests().empty());
    }
}

TEST(ModManager, ScanOriginsMismatchesAndMissingManifests) {
    TempDir dir;
    const path root = dir / "mods";
    write_package(root, "bundled", "a", "1.0.0", manifest("a", "1.0.0"));
    write_package(root, "bundled", "b", "2.0.0", manifest("b", "2.0.0"));
    // Same id and version as the bundled b above. The description is what tells the two copies
    // apart, and the installed one has to win.
    write_package(root, "installed", "b", "2.0.0", manifest("b", "2.0.0", 6, "", "description = \"mine\"\n"));
    // The next three manifests are wrong in one respect each: c holds another id, d holds version
    // 1.0.0 in a 9.9.9 folder, and e declares format 0. They must be reported and skipped without
    // making the scan fail.
    write_package(root, "installed", "c", "1.0.0", manifest("other", "1.0.0"));
    write_package(root, "installed", "d", "9.9.9", manifest("d", "1.0.0"));
    write_package(root, "installed", "e", "1.0.0", manifest("e", "1.0.0", 0));
    modtest::fs::create_directories(root / "installed" / "f" / "1.0.0");  // no manifest: passed over
    // Plain files where an id folder and a version folder are expected. Neither may end the scan
    // nor show up among the ignored manifests, which is why the count below stays at three.
    modtest::write_file(root / "installed" / "stray.txt", "x");
    modtest::write_file(root / "installed" / "g" / "stray.txt", "x");
    ModPackageManager m(root);
    m.set_root(root);
    ASSERT_TRUE(m.scan());
    EXPECT_EQ(catalogue(m), (std::vector<std::string>{"a@1.0.0 bundled", "b@2.0.0 installed"}));
    EXPECT_EQ(m.packages().at("b").at("2.0.0").description, "mine");
    EXPECT_EQ(m.packages().at("a").at("1.0.0").directory, root / "bundled" / "a" / "1.0.0");
    std::vector<std::string> ignored = m.ignored_manifests();
    // The order in which folders are listed is not under test. The messages begin with their
    // paths, so sorting puts c, d and e at the indexes 0, 1 and 2.
    std::sort(ignored.begin(), ignored.end());
    ASSERT_EQ(ignored.size(), 3u);
    EXPECT_EQ(ignored[0], (root / "installed/c/1.0.0/manifest.toml").string() + ": package path does not match manifest id/version");
    EXPECT_EQ(ignored[1], (root / "installed/d/9.9.9/manifest.toml").string() + ": package path does not match manifest id/version");
    EXPECT_EQ(ignored[2], (root / "installed/e/1.0.0/manifest.toml").string() + ": unsupported format_version");

    // A scan keeps the selection; set_root drops both.
    ASSERT_TRUE(m.select_version("a", "1.0.0"));
    ASSERT_TRUE(m.scan());
    EXPECT_EQ(m.selections().count("a"), 1u);
    // The path is the one already in use, so this also shows that set_root clears the manager even
    // when the root does not change.
    m.set_root(root);
    EXPECT_TRUE(m.packages().empty());
    EXPECT_TRUE(m.selections().empty());
}

TEST(ModManager, ScanFailsWhenAFolderCannotBeListed) {
    TempDir dir;
    const path root = dir / "mods";
    write_package(root, "bundled", "a", "1.0.0", manifest("a", "1.0.0"));
    // A plain file named installed exists but has no entries to list. That is an error, unlike an
    // absent folder, which counts as empty.
    modtest::write_file(root / "installed", "not a folder");
    ModPackageManager m(root);
    std::string error;
    EXPECT_FALSE(m.scan(&error));
    // rfind with position 0 can match at the start alone, so this tests for a prefix and leaves
    // the system's own wording after it open.
    EXPECT_EQ(error.rfind("cannot scan packages: ", 0), 0u) << error;
    EXPECT_EQ(catalogue(m), std::vector<std::string>{"a@1.0.0 bundled"});  // what was found stays
}

// Entries are dropped by the feature that owns them, matched by id. The package is built by hand
// so that each kind of list holds a known mix of entries owned by dev and by the features that
// stay.
TEST(ModManager, StripDeveloperFeatures) {
    ModPackage p;
    p.features.resize(3);
    p.features[0].id = "keep";
    p.features[1].id = "dev";
    p.features[1].channel = ModChannel::developer;
    p.features[2].id = "keep2";
    p.options.resize(3);
    // The two dev options stand on either side of the kept one, so the filter has to remove
    // entries that are not adjacent and still keep the middle one.
    p.options[0].feature = "dev";
    p.options[1].feature = "keep";
    p.options[2].feature = "dev";
    p.constraints.resize(2);
    p.constraints[0].feature = "keep";
    p.constraints[0].requires_feature = "dev";  // owned by a remaining feature: stays
    p.constraints[1].feature = "dev";
    p.patches.resize(1);
    p.patches[0].feature = "dev";
    p.overlays.resize(1);
    p.overlays[0].feature = "keep2";
    p.plugins.resize(1);
    p.plugins[0].feature = "dev";
    p.resources.resize(1);
    p.resources[0].feature = "dev";
    // No feature is named for the derived disc, so the filter has to leave it in the package.
    p.derived_discs.resize(1);
    p.targets.resize(1);
    // The result says whether a feature is left afterwards. Here keep and keep2 remain, so it is
    // true; further down it is false both for a package with nothing but a developer feature and
    // for one that had no features at all.
    EXPECT_TRUE(ModPackageManager::strip_developer_features(p));
    ASSERT_EQ(p.features.size(), 2u);
    EXPECT_EQ(p.features[1].id, "keep2");
    ASSERT_EQ(p.options.size(), 1u);
    EXPECT_EQ(p.options[0].feature, "keep");
    ASSERT_EQ(p.constraints.size(), 1u);
    EXPECT_EQ(p.constraints[0].requires_feature, "dev");
    EXPECT_TRUE(p.patches.empty());
    EXPECT_EQ(p.overlays.size(), 1u);
    EXPECT_TRUE(p.plugins.empty());
    EXPECT_TRUE(p.resources.empty());
    EXPECT_EQ(p.derived_discs.size(), 1u);

    ModPackage only_dev;
    only_dev.features.resize(1);
    only_dev.features[0].channel = ModChannel::developer;
    EXPECT_FALSE(ModPackageManager::strip_developer_features(only_dev));
    ModPackage none;
    EXPECT_FALSE(ModPackageManager::strip_developer_features(none));

    // The scan applies it only while developer features are not allowed.
    TempDir dir;
    // Its single feature is a developer one, so stripping leaves nothing. The scan then drops the
    // whole package, and does so silently: it is not listed as an ignored manifest.
    write_package(dir.path(), "installed", "dev", "1.0.0",
                  manifest("dev", "1.0.0", 6, "[[feature]]\nid = \"x\"\nname = \"X\"\nchannel = \"developer\"\n"));
    ModPackageManager m(dir.path());
    ASSERT_TRUE(m.scan());
    // Nothing has been set on the manager yet, so this also fixes the default: developer features
    // are allowed.
    EXPECT_EQ(m.packages().size(), 1u);
    m.set_allow_developer_features(false);
    ASSERT_TRUE(m.scan());
    EXPECT_TRUE(m.packages().empty());
    EXPECT_TRUE(m.ignored_manifests().empty());
}

// ---- the older packages/ layout ----

TEST(ModManager, LegacyFolderMovesIntoInstalled) {
    TempDir dir;
    const path root = dir / "mods";
    // Three situations in one folder: both versions of a exist nowhere else and must move, b 1.0.0
    // is already bundled, and c 1.0.0 is already installed. The descriptions show which copy of c
    // is left.
    write_package(root, "packages", "a", "1.0.0", manifest("a", "1.0.0"));
    write_package(root, "packages", "a", "2.0.0", manifest("a", "2.0.0"));
    write_package(root, "packages", "b", "1.0.0", manifest("b", "1.0.0", 6, "", "description = \"legacy copy\"\n"));
    write_package(root, "bundled", "b", "1.0.0", manifest("b", "1.0.0"));
    write_package(root, "packages", "c", "1.0.0", manifest("c", "1.0.0", 6, "", "description = \"legacy copy\"\n"));
    write_package(root, "installed", "c", "1.0.0", manifest("c", "1.0.0", 6, "", "description = \"installed\"\n"));
    // Stray files beside the id folders and beside the version folders must not keep the old
    // layout alive: the whole packages folder has to be gone after the scan.
    modtest::write_file(root / "packages" / "stray.txt", "x");
    modtest::write_file(root / "packages" / "a" / "stray.txt", "x");
    ModPackageManager m(root);
    ASSERT_TRUE(m.scan());
    EXPECT_FALSE(modtest::fs::exists(root / "packages"));
    EXPECT_TRUE(m.ignored_manifests().empty());
    EXPECT_EQ(catalogue(m), (std::vector<std::string>{"a@1.0.0 installed", "a@2.0.0 installed", "b@1.0.0 bundled",
                                                      "c@1.0.0 installed"}));
    EXPECT_EQ(m.packages().at("c").at("1.0.0").description, "installed");  // the existing copy is kept
    // The legacy copy of b was deleted, not moved. The bundled copy has the same version, so an
    // installed one would hide it for no gain.
    EXPECT_FALSE(modtest::fs::exists(root / "installed" / "b"));
}

TEST(ModManager, LegacyFolderThatCannotMove) {
    TempDir dir;
    const path root = dir / "mods";
    // "packages" as a plain file: every scan reports it with the count 0 and leaves it.
    modtest::write_file(root / "packages", "x");
    ModPackageManager m(root);
    // The second round shows that the report is made afresh by each scan: the list holds one entry
    // again, not two.
    for (int scan = 0; scan < 2; ++scan) {
        // A failed move is reported among the ignored manifests while the scan itself still
        // succeeds.
        ASSERT_TRUE(m.scan());
        ASSERT_EQ(m.ignored_manifests().size(), 1u);
        EXPECT_EQ(m.ignored_manifests()[0], (root / "packages").string() + ": could not migrate 0 package version(s) to " +
                                                (root / "installed").string() + "; the old catalog was left in place");
    }
    EXPECT_TRUE(modtest::fs::is_regular_file(root / "packages"));

    // installed/ is a file: nothing can move; versions already elsewhere are still cleared.
    TempDir dir2;
    const path root2 = dir2 / "mods";
    write_package(root2, "packages", "a", "1.0.0", manifest("a", "1.0.0"));
    write_package(root2, "packages", "b", "1.0.0", manifest("b", "1.0.0"));
    write_package(root2, "bundled", "b", "1.0.0", manifest("b", "1.0.0"));
    modtest::write_file(root2 / "installed", "x");
    ModPackageManager m2(root2);
    std::string error;
    EXPECT_FALSE(m2.scan(&error));  // installed/ cannot be listed
    // At least one, not exactly one, because this scan also fails on installed/ and may add
    // reports of its own. The move runs before the folders are listed, so its message comes first.
    ASSERT_GE(m2.ignored_manifests().size(), 1u);
    // The count covers a alone. b 1.0.0 is already bundled, so its legacy copy needs no move and
    // is removed even though installed/ cannot take anything.
    EXPECT_EQ(m2.ignored_manifests()[0], (root2 / "packages").string() + ": could not migrate 1 package version(s) to " +
                                             (root2 / "installed").string() + "; the old catalog was left in place");
    EXPECT_TRUE(modtest::fs::exists(root2 / "packages" / "a" / "1.0.0" / "manifest.toml"));
    EXPECT_FALSE(modtest::fs::exists(root2 / "packages" / "b" / "1.0.0"));
}

// A rename across file systems fails; the version is copied, then the old copy removed.
TEST(ModManager, LegacyFolderMovesAcrossFileSystems) {
    TempDir dir;
    const path root = dir / "mods";
    write_package(root, "packages", "a", "1.0.0", manifest("a", "1.0.0"));
    // The payload lies in a subfolder, so the copy has to descend into folders and not just take
    // the manifest. Its 5000 bytes are compared in full afterwards.
    modtest::write_file(root / "packages" / "a" / "1.0.0" / "data" / "payload.bin", std::string(5000, 'p'));
    // The tmpfs is mounted over this folder, so it has to exist first.
    modtest::fs::create_directories(root / "installed");
    // Failing steps return a word of their own instead of asserting, so the single comparison at
    // the end names the step that went wrong. The mount is limited to 1 MiB, far more than the
    // package needs.
    const std::string result = modtest::in_private_tmpfs(root / "installed", 1 << 20, [&] {
        struct stat a {}, b {};
        ::stat((root / "packages").c_str(), &a);
        ::stat((root / "installed").c_str(), &b);
        // If both folders were on one device, a plain rename would succeed and the copying would
        // go untested. This text differs from "unavailable", so the test then fails and is not
        // skipped.
        if (a.st_dev == b.st_dev) return std::string("same file system");
        ModPackageManager m(root);
        if (!m.scan() || m.packages().size() != 1) return std::string("scan");
        if (modtest::fs::exists(root / "packages")) return std::string("legacy folder kept");
        if (modtest::read_text(root / "installed/a/1.0.0/data/payload.bin") != std::string(5000, 'p')) return std::string("copy");
        return std::string("ok");
    });
    if (result == "unavailable") GTEST_SKIP() << "no private tmpfs mount on this machine";
    EXPECT_EQ(result, "ok");
}

// ---- state.toml ----

TEST(ModState, TextByteForByte) {
    TempDir dir;
    const path root = dir / "mods";
    // A format 1 package has its options at the top level, so its switch and values are saved in
    // its package entry. The format 6 package below has features, and its switches and values are
    // saved in feature entries.
    write_package(root, "installed", "old", "1.0.0",
                  manifest("old", "1.0.0", 1, "[[option]]\nid = \"speed\"\nlabel = \"S\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n"));
    write_package(root, "installed", "new", "2.0.0", manifest("new", "2.0.0", 6, kFeatures));
    ModPackageManager m(root);
    ASSERT_TRUE(m.scan());
    ASSERT_TRUE(m.set_enabled("old", true));
    ASSERT_TRUE(m.set_option("old", "speed", "3"));
    // This choice is what gives new a version line in the file. No version is selected for old, so
    // its entry has none.
    ASSERT_TRUE(m.select_version("new", "2.0.0"));
    // wide is never switched on by hand. Its entry still says enabled = true, because its manifest
    // has it on by default and the saved entry always states the switch.
    ASSERT_TRUE(m.set_feature_option("new", "wide", "ratio", "21"));
    ASSERT_TRUE(m.set_feature_enabled("new", "hud", false));
    std::string error;
    ASSERT_TRUE(m.save_state(&error)) << error;
    // Packages come before features, both sorted by id, with a blank line before every entry.
    // Option values are quoted text even for integers: 21 is saved as "21".
    EXPECT_EQ(modtest::read_text(root / "state.toml"),
              "format_version = 2\n"
              "\n[[package]]\nid = \"new\"\nversion = \"2.0.0\"\n"
              "\n[[package]]\nid = \"old\"\nenabled = true\n[package.values]\nspeed = \"3\"\n"
              "\n[[feature]]\npackage_id = \"new\"\nid = \"hud\"\nenabled = false\n"
              "\n[[feature]]\npackage_id = \"new\"\nid = \"wide\"\nenabled = true\n[feature.values]\nratio = \"21\"\n");

    // A selection of a package that is not installed: what it holds stays, a default switch is not written.
    ModPackageManager empty(dir / "other");
    modtest::write_file(dir / "other" / "state.toml", "format_version = 2\n[[package]]\nid = \"gone\"\nversion = \"1.0.0\"\nenabled = true\n"
                                                      "[[package]]\nid = \"off\"\nenabled = false\n");
    // No scan has run, so the catalogue is empty and the save has nothing but the loaded
    // selections to go by.
    ASSERT_TRUE(empty.load_state());
    ASSERT_TRUE(empty.save_state());
    // The line enabled = false is left out for off. Loading takes a missing switch as off, so the
    // shorter text means the same.
    EXPECT_EQ(modtest::read_text(dir / "other" / "state.toml"),
              "format_version = 2\n\n[[package]]\nid = \"gone\"\nversion = \"1.0.0\"\nenabled = true\n"
              "\n[[package]]\nid = \"off\"\n");
}

// A legacy package missing for one launch (its folder moved away, its version gone) keeps its
// switch and option values in state.toml, and has them again once it is back; nothing outside
// the mods root changes.
TEST(ModState, AMissingLegacyPackageKeepsItsSwitchAndValues) {
    TempDir dir;
    const path root = dir / "mods";
    const std::string text =
        manifest("old", "1.0.0", 1, "[[option]]\nid = \"speed\"\nlabel = \"S\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n");
    write_package(root, "installed", "old", "1.0.0", text);
    modtest::write_file(dir / "beside.txt", "not the mods root");
    // Collects the tree lines of everything beside the mods folder. The filter goes by the prefix,
    // so a name such as mods2 would be left out as well; names used next to the root must not
    // start that way.
    const auto outside = [&] {
        std::set<std::string> lines;
        for (const auto& line : modtest::tree(dir.path()))
            if (line.rfind("mods", 0) != 0) lines.insert(line);
        return lines;
    };
    // Taken before the package is parked. The second look comes after it has moved back, since the
    // parked folder would otherwise count as a difference.
    const auto outside_before = outside();
    {
        ModPackageManager m(root);
        ASSERT_TRUE(m.scan());
        ASSERT_TRUE(m.select_version("old", "1.0.0"));
        ASSERT_TRUE(m.set_enabled("old", true));
        ASSERT_TRUE(m.set_option("old", "speed", "3"));
        ASSERT_TRUE(m.save_state());
    }
    const std::string saved = modtest::read_text(root / "state.toml");
    // The switch and the value are searched for as one piece of text, so they must be in the same
    // entry, directly one after the other.
    ASSERT_NE(saved.find("enabled = true\n[package.values]\nspeed = \"3\"\n"), std::string::npos) << saved;

    // Launches without it: the folder is gone, then only another version than the selected one is there.
    modtest::fs::rename(root / "installed" / "old", dir / "parked");
    // The rows build on each other and must stay in this order: the first runs with the folder
    // already parked, the second adds version 2.0.0 while 1.0.0 is still away.
    const struct {
        const char* what;
        std::function<void()> arrange;
    } absences[] = {
        {"no version at all", [] {}},
        {"the selected version missing",
         [&] {
             // An assertion in here leaves the lambda and not the test, so the loop would carry on
             // after a failure.
             ASSERT_TRUE(modtest::fs::exists(dir / "parked"));
             write_package(root, "installed", "old", "2.0.0", manifest("old", "2.0.0", 1));
         }},
    };
    for (const auto& a : absences) {
        a.arrange();
        // A new manager stands for a new launch. It reads the file the previous round saved, so a
        // loss in one round would carry over to the next.
        ModPackageManager m(root);
        ASSERT_TRUE(m.scan()) << a.what;
        ASSERT_TRUE(m.load_state()) << a.what;
        ASSERT_TRUE(m.save_state()) << a.what;
        const std::string now = modtest::read_text(root / "state.toml");
        EXPECT_NE(now.find("enabled = true\n[package.values]\nspeed = \"3\"\n"), std::string::npos) << a.what << "\n" << now;
    }

    // Back again: switched on with its value.
    modtest::fs::remove_all(root / "installed" / "old");
    // The replacement 2.0.0 had to be deleted first: a rename cannot take the place of a folder
    // that is not empty.
    modtest::fs::rename(dir / "parked", root / "installed" / "old");
    ModPackageManager back(root);
    ASSERT_TRUE(back.scan());
    ASSERT_TRUE(back.load_state());
    ASSERT_NE(back.selected_package("old"), nullptr);
    // The switch of a format 1 package is asked for through a feature with the id "legacy",
    // although its manifest declares no such feature.
    EXPECT_TRUE(back.feature_enabled("old", "legacy"));
    EXPECT_EQ(back.selections().at("old").values.at("speed"), "3");
    EXPECT_EQ(outside(), outside_before);
}

// Every launch saves the state: one already on disk as it would be written is not written again.
TEST(ModState, AnUnchangedStateIsNotRewritten) {
    TempDir dir;
    const path root = dir / "mods";
    write_package(root, "installed", "old", "1.0.0", manifest("old", "1.0.0", 1, ""));
    ModPackageManager m(root);
    ASSERT_TRUE(m.scan());
    ASSERT_TRUE(m.set_enabled("old", true));
    ASSERT_TRUE(m.save_state());
    // Returns 0 when the file is missing. The check on the first result rules that out, so that
    // the later comparisons are between real files.
    const auto inode = [&] {
        struct stat st {};
        return ::stat((root / "state.toml").c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    const ino_t first = inode();
    ASSERT_NE(first, ino_t{0});
    ModPackageManager again(root);
    ASSERT_TRUE(again.scan());
    ASSERT_TRUE(again.load_state());
    ASSERT_TRUE(again.save_state());
    // Comparing the text could not show this, since a rewrite would produce the same bytes; the
    // inode number tells the two apart.
    EXPECT_EQ(inode(), first);  // a rewrite publishes a new file
    // A change, or a file edited by hand since, is written.
    ASSERT_TRUE(again.set_enabled("old", false));
    ASSERT_TRUE(again.save_state());
    EXPECT_NE(inode(), first);
    EXPECT_EQ(modtest::read_text(root / "state.toml").find("enabled = true"), std::string::npos);
    modtest::write_file(root / "state.toml", "format_version = 2\n# edited\n");
    // Read after the edit, so it belongs to the edited file however write_file stores it. The
    // selections have not changed since the last save, so the save must compare with what is on
    // disk and not with what it last wrote.
    const ino_t edited = inode();
    ASSERT_TRUE(again.save_state());
    EXPECT_NE(inode(), edited);
    EXPECT_EQ(modtest::read_text(root / "state.toml").find("# edited"), std::string::npos);
}

TEST(ModState, RoundTripKeepsEveryValue) {
    TempDir dir;
    const path root = dir / "mods";
    // The literal is split after \x01 and \x7f because a hex escape takes in every hex digit that
    // follows. Joined up, the c of "ctl" and the de of "del" would become part of the number.
    const std::string nasty = "say \"hi\" \\ back\\slash\nline\r\nend\ttab\x01" "ctl\x7f" "del \xc3\xa9";
    ModSelection legacy;
    legacy.enabled = true;
    legacy.version = "1.2.3-rc.1";
    // The keys cover both spellings: a dot needs quotes in TOML, because it would otherwise
    // separate nested keys, while letters, dashes and underscores may stand bare. The last value
    // is empty and must come back as an empty string, not vanish.
    legacy.values = {{"plain", "v"}, {"dotted.id", nasty}, {"with-dash_and_Caps", ""}};
    ModFeatureSelection feature;
    feature.enabled = false;
    feature.values = {{"a.b", "1"}, {"q", nasty}};
    feature.resources = {{"art", "/tmp/some \"dir\"/x\\y"}, {"b.c", "rel/path"}};
    ModFeatureSelection follows_default;  // enabled unset: written as its default (false here)
    ModSelection fs_sel;
    fs_sel.features = {{"f", feature}, {"g", follows_default}};

    ModCatalogue catalogue;
    ModPackage p;
    p.id = "pkg";
    p.version = "1.2.3-rc.1";
    p.features.resize(1);
    p.features[0].id = "legacy";
    p.features[0].legacy = true;
    // pkg is the one package in this catalogue. Nothing describes the package "other", so there is
    // no manifest to supply a default for its feature g, and the unset switch is written as false.
    catalogue["pkg"]["1.2.3-rc.1"] = p;
    const std::string text = format_mod_state(catalogue, {{"pkg", legacy}, {"other", fs_sel}});
    modtest::write_file(root / "state.toml", text);
    ModPackageManager m(root);
    std::string error;
    ASSERT_TRUE(m.load_state(&error)) << error << "\n" << text;
    const ModSelection& back = m.selections().at("pkg");
    EXPECT_TRUE(back.enabled);
    EXPECT_EQ(back.version, "1.2.3-rc.1");
    EXPECT_EQ(back.values, legacy.values);
    const ModSelection& other = m.selections().at("other");
    ASSERT_EQ(other.features.size(), 2u);
    EXPECT_EQ(other.features.at("f").values, feature.values);
    EXPECT_EQ(other.features.at("f").resources, feature.resources);
    EXPECT_EQ(other.features.at("f").enabled, std::optional<bool>(false));
    // The switch went in unset and comes back as a definite false: saving turns a followed default
    // into a fixed value.
    EXPECT_EQ(other.features.at("g").enabled, std::optional<bool>(false));
    // The escapes the file uses for them.
    EXPECT_NE(text.find("\"say \\\"hi\\\" \\\\ back\\\\slash\\nline\\r\\nend\\ttab\\u0001ctl\\u007Fdel \xc3\xa9\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"dotted.id\" = "), std::string::npos);
    // The line break in front fixes the key to the start of its line, so a quoted key would not
    // match.
    EXPECT_NE(text.find("\nwith-dash_and_Caps = \"\"\n"), std::string::npos);
}

TEST(ModState, LoadRules) {
    // In the error column "*" asks for a failure without fixing its wording. Other texts must
    // equal the whole message that follows the file name.
    const struct {
        const char* name;
        std::string text;
        std::string error;  // empty: loads
    } cases[] = {
        {"format 1 ignores features",
         "format_version = 1\n[[package]]\nid = \"a\"\nenabled = true\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n", ""},
        {"format 3", "format_version = 3\n", "unsupported state format_version"},
        {"format missing", "[[package]]\nid = \"a\"\n", "unsupported state format_version"},
        {"format as text", "format_version = \"2\"\n", "unsupported state format_version"},
        {"float value", "format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nx = 1.5\n",
         "state option values must be scalar"},
        {"array value", "format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nx = [1]\n",
         "state option values must be scalar"},
        {"feature float value",
         "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.values]\nx = 2.0\n",
         "state feature option values must be scalar"},
        {"package id", "format_version = 2\n[[package]]\nid = \"A\"\n", "invalid state package id"},
        {"feature identity", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"F\"\nenabled = true\n",
         "invalid state feature identity"},
        {"feature without enabled", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\n", "*"},
        {"resource id",
         "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.resources]\nArt = \"x\"\n",
         "invalid state feature resource id"},
        {"resource path", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.resources]\nart = 1\n",
         "state feature resource paths must be strings"},
        {"syntax", "format_version = 2\n[[package]\n", "*"},
        {"broken UTF-8", "format_version = 2\n# \xc0\xaf\n", "*"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        modtest::write_file(dir / "state.toml", c.text);
        ModPackageManager m(dir.path());
        std::string error;
        const bool ok = m.load_state(&error);
        EXPECT_EQ(ok, c.error.empty()) << c.name << ": " << error;
        if (!ok) {
            // Messages have the form path, colon, space, reason. The prefix is checked first
            // because the substr below relies on its length to cut out the reason.
            const std::string prefix = (dir / "state.toml").string() + ": ";
            EXPECT_EQ(error.rfind(prefix, 0), 0u) << c.name << ": " << error;
            if (c.error != "*") {
                EXPECT_EQ(error.substr(prefix.size()), c.error) << c.name;
            }
        }
    }
    // What a load keeps: entries before a failure stay; a [[package]] without enabled is off;
    // integers and booleans become text; a [[feature]] creates its package's selection.
    TempDir dir;
    // The integer version is not an error; it is read as no version. The load fails at the last
    // package, whose uppercase id is invalid, after a has already been taken in.
    modtest::write_file(dir / "state.toml",
                        "format_version = 2\n[[package]]\nid = \"a\"\nversion = 5\n[package.values]\nn = -5\nb = true\n"
                        "[[feature]]\npackage_id = \"z\"\nid = \"f\"\nenabled = true\n"
                        "[[package]]\nid = \"B\"\n");
    ModPackageManager m(dir.path());
    EXPECT_FALSE(m.load_state());
    ASSERT_EQ(m.selections().size(), 1u);  // features are read after every package, so z is not reached
    EXPECT_FALSE(m.selections().at("a").enabled);
    EXPECT_EQ(m.selections().at("a").version, "");
    EXPECT_EQ(m.selections().at("a").values.at("n"), "-5");
    EXPECT_EQ(m.selections().at("a").values.at("b"), "true");
    modtest::write_file(dir / "state.toml", "format_version = 2\n[[feature]]\npackage_id = \"z\"\nid = \"f\"\nenabled = true\n");
    ASSERT_TRUE(m.load_state());
    // No package entry names z here, so its selection comes from the feature entry alone.
    EXPECT_EQ(m.selections().at("z").features.at("f").enabled, std::optional<bool>(true));
    // No file: an empty selection.
    modtest::fs::remove(dir / "state.toml");
    // The load before this one left z in the manager. The empty result shows that loading replaces
    // the selections instead of adding to them.
    EXPECT_TRUE(m.load_state());
    EXPECT_TRUE(m.selections().empty());
    // Not a regular file, or too large: refused like every user TOML file.
    modtest::fs::create_directories(dir / "state.toml");
    EXPECT_FALSE(m.load_state());
    modtest::fs::remove(dir / "state.toml");
    // The filler is a comment, so the file is valid TOML and its size is the sole reason to refuse
    // it. It comes to 1,048,597 bytes: 1,048,576 for the filler and 21 for the rest.
    modtest::write_file(dir / "state.toml", "format_version = 2\n#" + std::string(1 << 20, 'x') + "\n");
    std::string error;
    EXPECT_FALSE(m.load_state(&error));
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
}

// Every failed save leaves the old state.toml as it was.
TEST(ModState, FailedSavesKeepTheOldFile) {
    // Written in the form a save produces: header, blank line, then a package entry without a
    // switch, which means off.
    const std::string old_text = "format_version = 2\n\n[[package]]\nid = \"kept\"\n";

    // A link planted at the old fixed temporary name is never written through.
    {
        TempDir dir;
        const path root = dir / "mods";
        modtest::write_file(root / "state.toml", old_text);
        modtest::write_file(dir / "victim", "victim");
        modtest::fs::create_symlink(dir / "victim", root / "state.toml.tmp");
        ModPackageManager m(root);
        ASSERT_TRUE(m.load_state());
        ASSERT_TRUE(m.save_state());
        EXPECT_EQ(modtest::read_text(dir / "victim"), "victim");
        EXPECT_EQ(modtest::read_text(root / "state.toml"), old_text);
        // A file is listed by name, size and CRC-32, a link by name and target. Comparing the
        // whole set also shows that no further file was left in the folder.
        EXPECT_EQ(modtest::tree(root), (std::set<std::string>{"state.toml " + std::to_string(old_text.size()) + " " +
                                                                  std::to_string(crc32_compute(old_text.data(), old_text.size())),
                                                              "state.toml.tmp -> " + (dir / "victim").string()}));
    }

    TempDir dir;
    const path root = dir / "mods";
    modtest::fs::create_directories(root);
    // A read-only file system, then one that is full. The file on disk was edited by hand, so the
    // save has something to write (a state already as it would be written is left alone).
    const std::string edited = old_text + "# edited by hand\n";
    const std::string result = modtest::in_private_tmpfs(root, 64 * 1024, [&] {
        std::string out;
        // Written inside the callback because the mount hides whatever the folder held before.
        modtest::write_file(root / "state.toml", edited);
        ModPackageManager m(root);
        m.load_state();
        std::string error;
        // A remount changes the flags of the existing mount, so source and type are not needed. If
        // it is refused, the test is skipped like one without a mount.
        if (::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return std::string("unavailable");
        const bool ro = m.save_state(&error);
        // The message is cut at its first colon to drop the system's reason. A colon in the
        // temporary folder's path would cut it too early.
        out += "read-only: " + std::string(ro ? "saved" : error.substr(0, error.find(':'))) + "\n";
        out += "kept: " + std::string(modtest::read_text(root / "state.toml") == edited ? "yes" : "no") + "\n";
        // Leaving out the read-only flag makes the mount writable again. A failure here has its
        // own text, so it fails the test instead of skipping it.
        if (::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT, nullptr) != 0) return std::string("remount");
        // Fill the file system, then save.
        {
            // The block around the stream closes it before the save, so its buffer is flushed and
            // the space is really taken.
            std::ofstream fill(root / "fill", std::ios::binary);
            const std::string block(4096, 'f');
            // The write is part of the condition, so the loop ends at the first one that fails. 64
            // blocks of 4096 bytes are 256 KiB, four times what the mount can hold.
            for (int i = 0; i < 64 && fill.write(block.data(), block.size()); ++i) {
            }
        }
        const bool full = m.save_state(&error);
        out += "full: " + std::string(full ? "saved" : error.substr(0, error.find(':'))) + "\n";
        out += "kept: " + std::string(modtest::read_text(root / "state.toml") == edited ? "yes" : "no") + "\n";
        size_t files = 0;
        // Adds one for each file name containing kvtmp, so a temporary left behind by either
        // failed save would be counted.
        for (const auto& e : modtest::fs::directory_iterator(root)) files += e.path().filename().string().find("kvtmp") != std::string::npos;
        out += "temporaries: " + std::to_string(files) + "\n";
        return out;
    });
    if (result == "unavailable") GTEST_SKIP() << "no private tmpfs mount on this machine";
    // The two failures are told apart by their text: "cannot write" on the read-only mount,
    // "cannot finish" once the space has run out. In both cases the edited file must be unchanged.
    EXPECT_EQ(result, "read-only: cannot write " + (root / "state.toml").string() + "\nkept: yes\nfull: cannot finish " +
                          (root / "state.toml").string() + "\nkept: yes\ntemporaries: 0\n");

    // The mods folder cannot be made.
    modtest::write_file(dir / "file", "x");
    // The parent of this root is a plain file, so no folder can be created below it. Constructing
    // the manager is still fine; the failure appears at the save, even with nothing selected.
    ModPackageManager m(dir / "file" / "mods");
    std::string error;
    EXPECT_FALSE(m.save_state(&error));
    EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
}

}  // namespace
