// The resolver over mods roots the tests write: the order of resolution with one fixture per
// message, per-package expansion (payloads re-read, plugins, resources, derived discs, patch
// order and conditions), failed plans emptied, a kept plan outliving rescans and removals, and
// the plan's canonical text and fingerprint held to an independent Python build of them.
#include <gtest/gtest.h>

#include <sstream>

#include "mods/mod_packages.h"
#include "mods/mod_packages_resolver.h"
#include "mods_test_util.h"

using namespace KestrovanV4;
using modtest::fs::path;
using modtest::TempDir;

namespace {

// Each test writes packages with add() and stored choices with state(), reads both with load(),
// and compares the plan from resolve() as text. The helpers above the fixture build manifest
// pieces that are joined as strings, so their order in the text is the order the resolver sees.
// The manager `m` keeps the catalogue and the selections between calls: setters on it affect the
// next resolve(), while files changed on disk after load() are met only when a payload is read
// again. Whole strings are compared, which pins order as well as content.
const std::string kGame = "KVDM-00001";
// 64 hex digits, the length of a SHA-256 in text. The executable and the disc use different
// letters, so swapping the two would break the targets that name the disc.
const std::string kExe = std::string(64, 'e');
const std::string kDisc = std::string(64, 'd');

// Uses the function that also makes the plan's fingerprint, so an error in it would go unseen by
// most tests here; the comparison with Python at the end covers that.
std::string sha256_of(const std::string& bytes) { return fingerprint_text(bytes); }

// Lists write addresses in plan order, in hex with a space after each: writes at 0x10 and 0x30
// give "10 30 ".
std::string addresses(const ModResolution& plan) {
    std::string out;
    // Sixteen hex digits, the space and the terminator need 18 bytes.
    char buf[24];
    for (const auto& w : plan.writes) {
        std::snprintf(buf, sizeof buf, "%llx ", static_cast<unsigned long long>(w.address));
        out += buf;
    }
    return out;
}

// A manifest: identity, `top` keys, a target (every game unless `target` is given), `tables`.
std::string manifest(const std::string& id, const std::string& version, const std::string& tables,
                     const std::string& top = "", int format = 6, const std::string& target = "game_id = \"*\"\n") {
    // `top` has to come before [[target]], because in TOML a key after a table header belongs to
    // that table. `target` follows its header for the same reason, and `tables` must open with a
    // header of its own.
    return "format_version = " + std::to_string(format) + "\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"" + id + "\"\n" + top + "[[target]]\n" + target + tables;
}

// With `on` false the key is left out rather than written as false, so these tests also rely on a
// missing key meaning off.
std::string feature(const std::string& id, bool on = true, const std::string& name = "") {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + (name.empty() ? id : name) + "\"\n" +
           (on ? "default_enabled = true\n" : "");
}

std::string int_option(const std::string& feature, const std::string& id, int def, int max = 9,
                       const std::string& label = "") {
    // An empty feature leaves the key out, as the older formats without features need. The range
    // starts at 0 and ends at 9 unless a test widens it.
    return "[[option]]\n" + (feature.empty() ? std::string() : "feature = \"" + feature + "\"\n") + "id = \"" + id + "\"\nlabel = \"" + (label.empty() ? id : label) +
           "\"\ntype = \"integer\"\nmin = 0\nmax = " + std::to_string(max) + "\ndefault = " + std::to_string(def) + "\n";
}

std::string exe_patch(const std::string& feature, uint32_t address, const std::string& expected,
                      const std::string& replace, const std::string& extra = "") {
    std::ostringstream s;
    // The address is written in decimal, so 0x100 appears as 256. `extra` comes last but still
    // inside the [[patch]] table, which lets a test add an order or a condition to it.
    s << "[[patch]]\n" << (feature.empty() ? std::string() : "feature = \"" + feature + "\"\n") << "target = \"main_exe\"\naddress = " << address << "\nexpected = \""
      << expected << "\"\nreplace = \"" << replace << "\"\n"
      << extra;
    return s.str();
}

class ResolveTest : public ::testing::Test {
protected:
    // Members are built in this order: root needs dir, and m needs root. They are destroyed in
    // reverse, so the manager is gone before its directory.
    TempDir dir;
    path root = dir / "mods";
    ModPackageManager m{root};

    // The registries are shared by the whole process; cases that expect a plugin or resolver to be
    // unavailable would depend on earlier tests without this.
    void SetUp() override {
        mod_clear_plugins_for_tests();
        mod_clear_builtin_resolvers_for_tests();
    }
    path add(const std::string& id, const std::string& version, const std::string& text,
             const std::map<std::string, std::string>& files = {}) {
        // The directory repeats the id and version written in the manifest, so callers have to
        // pass the same pair in both places.
        const path d = root / "installed" / id / version;
        for (const auto& [name, content] : files) modtest::write_file(d / name, content);
        modtest::write_file(d / "manifest.toml", text);
        return d;
    }
    // Adds the format line itself, so `text` must start with a table header.
    void state(const std::string& text) { modtest::write_file(root / "state.toml", "format_version = 2\n" + text); }
    // Scans and loads state.toml; every manifest must read.
    void load() {
        std::string e;
        ASSERT_TRUE(m.scan(&e)) << e;
        ASSERT_TRUE(m.load_state(&e)) << e;
        // A manifest the scan skipped would only make its package absent, and a test could then
        // pass or fail for the wrong reason; here each one fails the test by name.
        for (const auto& ignored : m.ignored_manifests()) ADD_FAILURE() << ignored;
    }
    ModResolution resolve(const std::string& game = kGame) { return m.resolve(game, kExe, kDisc); }
    static std::string errors(const ModResolution& plan) {
        std::string out;
        // One message per line in the plan's order, so a comparison also fixes the order of
        // messages.
        for (const auto& e : plan.errors) out += e + "\n";
        return out;
    }
};

void noop() {}

TEST_F(ResolveTest, OrderOfResolutionMessages) {
    const std::string payload = "overlay payload";
    const std::string disc_target = "game_id = \"*\"\ndisc_sha256 = \"" + kDisc + "\"\n";
    const std::string overlay = "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 0\nfile = \"p.bin\"\nsha256 = \"" +
                                sha256_of(payload) + "\"\n";
    // Both entries apply when v is 1, the default below, so each package offers two derived discs.
    // That is why the expected message names x and y twice.
    const std::string legacy_disc = [&] {
        std::string d;
        for (const char* when : {"1", "1"})
            d += std::string("[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"") + std::string(64, '1') +
                 "\"\noutput_size = 100\noutput_sha256 = \"" + std::string(64, '2') + "\"\nwhen_option = \"v\"\nwhen_value = \"" +
                 when + "\"\n";
        return d;
    }();
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::string want;
        // The default is an empty lambda, so most cases can leave this out and the loop can still
        // call it without a test.
        std::function<void()> after = [] {};  // after the scan: payloads changed behind the manager's back
    };
    const std::vector<Case> cases = {
        {"selected version gone, even when disabled",
         [&] {
             // The only feature is off, so the package is inactive, yet the missing 2.0.0 is still
             // reported.
             add("p", "1.0.0", manifest("p", "1.0.0", feature("f", false)));
             state("[[package]]\nid = \"p\"\nversion = \"2.0.0\"\n");
         },
         "selected package/version is not installed: p\n"},
        {"another game", [&] { add("p", "1.0.0", manifest("p", "1.0.0", feature("f"), "", 6, "game_id = \"OTHER\"\n")); },
         "package does not target this game/image: p\n"},
        {"another executable",
         [&] { add("p", "1.0.0", manifest("p", "1.0.0", feature("f"), "", 6, "game_id = \"*\"\nexe_sha256 = \"" + std::string(64, '0') + "\"\n")); },
         "package does not target this game/image: p\n"},
        {"dependency missing or disabled",
         [&] {
             // b is installed with its only feature off and c is not installed at all; both give
             // the same message, in the order the dependencies are listed.
             add("a", "1.0.0", manifest("a", "1.0.0", "[[dependency]]\nid = \"b\"\n[[dependency]]\nid = \"c\"\n" + feature("f")));
             add("b", "1.0.0", manifest("b", "1.0.0", feature("f", false)));
         },
         "a requires enabled package b\na requires enabled package c\n"},
        {"dependency version",
         [&] {
             // ^2.0.0 accepts versions from 2.0.0 up to, but not including, 3.0.0, so 1.5.0 falls
             // short although b is enabled.
             add("a", "1.0.0", manifest("a", "1.0.0", "[[dependency]]\nid = \"b\"\nversion = \"^2.0.0\"\n" + feature("f")));
             add("b", "1.5.0", manifest("b", "1.5.0", feature("f")));
         },
         "a requires b ^2.0.0\n"},
        {"conflicts declared by both",
         [&] {
             // z is not installed, so naming it as a conflict gives no message. a and b name each
             // other, and each reports its own line.
             add("a", "1.0.0", manifest("a", "1.0.0", feature("f"), "conflicts = [\"b\", \"z\"]\n"));
             add("b", "1.0.0", manifest("b", "1.0.0", feature("f"), "conflicts = [\"a\"]\n"));
         },
         "a conflicts with b\nb conflicts with a\n"},
        {"constraint and invalid stored value",
         [&] {
             // The stored lo of 7 and hi of 2 are both within 0 to 9, so only the constraint
             // between them fails. Its message uses the labels Minimum and Maximum, not the ids.
             add("p", "1.0.0",
                 manifest("p", "1.0.0",
                          feature("d") + int_option("d", "lo", 1, 9, "Minimum") + int_option("d", "hi", 5, 9, "Maximum") +
                              "[[constraint]]\nfeature = \"d\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"lo\", \"hi\"]\n" +
                              feature("b") + int_option("b", "speed", 1) + feature("off", false) + int_option("off", "x", 1)));
             // speed is 10 with a maximum of 9 and is reported; x is 99, but its feature is off,
             // so the value is not checked.
             state("[[feature]]\npackage_id = \"p\"\nid = \"d\"\nenabled = true\n[feature.values]\nlo = \"7\"\nhi = \"2\"\n"
                   "[[feature]]\npackage_id = \"p\"\nid = \"b\"\nenabled = true\n[feature.values]\nspeed = \"10\"\n"
                   "[[feature]]\npackage_id = \"p\"\nid = \"off\"\nenabled = false\n[feature.values]\nx = \"99\"\n");
         },
         "p/d: Minimum must be less than or equal to Maximum\np/b: invalid value for speed\n"},
        {"built-in resolver not registered",
         [&] { add("p", "1.0.0", manifest("p", "1.0.0", feature("f"), "resolver = \"builtin:magic\"\n")); },
         "p: built-in resolver is unavailable: magic\n"},
        {"dependency cycle",
         [&] {
             // a needs b and b needs a. The payload of a is changed after the scan, so a resolver
             // that went on to read it would add a second message.
             add("a", "1.0.0", manifest("a", "1.0.0", "[[dependency]]\nid = \"b\"\n" + feature("f") + overlay, "", 6, disc_target),
                 {{"p.bin", payload}});
             add("b", "1.0.0", manifest("b", "1.0.0", "[[dependency]]\nid = \"a\"\n" + feature("f")));
         },
         "dependency cycle includes a\n",  // stops before any payload is read
         [&] { modtest::write_file(root / "installed/a/1.0.0/p.bin", "changed payload"); }},
        {"admission errors stop before payloads",
         [&] {
             // a is acceptable by itself but its payload has changed; only the message about z may
             // appear, which shows that one package turned away stops the reading for all.
             add("a", "1.0.0", manifest("a", "1.0.0", feature("f") + overlay, "", 6, disc_target), {{"p.bin", payload}});
             add("z", "1.0.0", manifest("z", "1.0.0", feature("f"), "", 6, "game_id = \"OTHER\"\n"));
         },
         "package does not target this game/image: z\n",
         [&] { modtest::write_file(root / "installed/a/1.0.0/p.bin", "changed payload"); }},
        {"built-in resolver failed",
         [&] {
             // Registered inside the setup, because the loop clears the resolvers just before it.
             // The lambda fails without adding a message, so the general one is expected.
             mod_register_builtin_resolver("fails", [](auto&, auto&, auto&, auto&, auto&) { return false; });
             add("p", "1.0.0", manifest("p", "1.0.0", feature("f"), "resolver = \"builtin:fails\"\n"));
         },
         "p: built-in resolver failed\n"},
        {"payload changed; the package's plugins and resources still resolve",
         [&] {
             // One package with three separate problems, all of which must be listed: the resolver
             // goes on within the package after the first. The new payload has the same 15 bytes
             // in length, so it is the hash and not the size that gives it away.
             add("p", "1.0.0",
                 manifest("p", "1.0.0",
                          feature("f") + overlay + "[[plugin]]\nfeature = \"f\"\nid = \"psx.absent\"\n" +
                              "[[resource]]\nfeature = \"f\"\nid = \"art\"\nlabel = \"Art\"\nrequired = true\n",
                          "", 6, disc_target),
                 {{"p.bin", payload}});
         },
         "p/f: overlay payload changed after installation\np/f: trusted plugin is unavailable: psx.absent\n"
         "p/f: required resource not selected: art\n",
         [&] { modtest::write_file(root / "installed/p/1.0.0/p.bin", "overlay PAYLOAD"); }},
        {"payload missing",
         [&] {
             // The file is there for the scan and deleted afterwards, so the message has to come
             // from opening it again while resolving.
             add("p", "1.0.0", manifest("p", "1.0.0", feature("f") + overlay, "", 6, disc_target), {{"p.bin", payload}});
         },
         "p/f: cannot open " + (root / "installed/p/1.0.0/p.bin").string() + "\n",
         [&] { modtest::fs::remove(root / "installed/p/1.0.0/p.bin"); }},
        {"two derived discs",
         [&] {
             for (const char* id : {"x", "y"})
                 add(id, "1.0.0", manifest(id, "1.0.0", int_option("", "v", 1) + legacy_disc, "", 4),
                     {{"d.vcdiff", "patch"}});
             // Packages without features have no default that turns them on, so both are enabled
             // here by hand.
             state("[[package]]\nid = \"x\"\nenabled = true\n[[package]]\nid = \"y\"\nenabled = true\n");
         },
         "more than one derived-disc provider is active: x, x, y, y\n"},
        {"write collision",
         [&] {
             // Each patch is one byte at 0x100, and the message gives the range with its end left
             // out: 0x100-0x101. a is expanded first, so b is the one that collides.
             add("a", "1.0.0", manifest("a", "1.0.0", feature("f") + exe_patch("f", 0x100, "00", "11")));
             add("b", "1.0.0", manifest("b", "1.0.0", feature("g") + exe_patch("g", 0x100, "00", "22")));
         },
         "b/g collides at main_exe:0x100-0x101 with a/f\n"},
    };
    for (const Case& c : cases) {
        modtest::fs::remove_all(root);
        // One manager serves all cases, so it is pointed at the root again once the previous
        // case's files are gone.
        m.set_root(root);
        mod_clear_builtin_resolvers_for_tests();
        c.setup();
        load();
        // Has to sit between load() and resolve(): earlier, the scan would already see the changed
        // payload; later, it would have no effect on the plan.
        c.after();
        const ModResolution plan = resolve();
        EXPECT_EQ(errors(plan), c.want) << c.name;
        EXPECT_FALSE(plan.ok) << c.name;
        // Some cases fail only after packages were accepted or writes gathered, so this checks
        // that none of it stays in a failed plan.
        EXPECT_TRUE(plan.fingerprint.empty() && plan.packages.empty() && plan.writes.empty() && plan.overlays.empty() &&
                    plan.derived_discs.empty() && plan.plugins.empty() && plan.resources.empty())
            << c.name;
    }
}

TEST_F(ResolveTest, ActiveSetAndEmptyPlans) {
    // Nothing installed, then nothing enabled: ok, and the one-line text's fingerprint.
    load();
    ModResolution plan = resolve();
    EXPECT_TRUE(plan.ok);
    // With no package the text is the disc line alone, so the fingerprint still depends on the
    // disc.
    EXPECT_EQ(plan.fingerprint, sha256_of("source_disc=" + kDisc + "\n"));
    // Format 1 and a patch without a feature: this package is switched as a whole, not by feature.
    add("legacy", "1.0.0", manifest("legacy", "1.0.0", exe_patch("", 0x10, "00", "01"), "", 1));
    add("styled", "1.0.0", manifest("styled", "1.0.0", feature("on") + feature("off", false)));
    add("quiet", "1.0.0", manifest("quiet", "1.0.0", feature("off", false)));
    load();
    plan = resolve();
    ASSERT_TRUE(plan.ok) << errors(plan);
    ASSERT_EQ(plan.packages.size(), 1u);  // a default-enabled feature counts; a legacy package needs its switch
    EXPECT_EQ(plan.packages[0]->id, "styled");
    EXPECT_TRUE(plan.writes.empty());
    ASSERT_TRUE(m.set_enabled("legacy", true));
    plan = resolve();
    ASSERT_TRUE(plan.ok) << errors(plan);
    EXPECT_EQ(plan.packages.size(), 2u);
    ASSERT_EQ(plan.writes.size(), 1u);
    // A write from a package without features carries the package id in place of a feature name.
    EXPECT_EQ(plan.writes[0].package + "/" + plan.writes[0].feature, "legacy/legacy");
}

TEST_F(ResolveTest, DependenciesComeFirst) {
    add("app", "1.0.0", manifest("app", "1.0.0", "[[dependency]]\nid = \"zlib\"\n[[dependency]]\nid = \"base\"\n" + feature("f")));
    add("zlib", "1.0.0", manifest("zlib", "1.0.0", "[[dependency]]\nid = \"base\"\n" + feature("f")));
    add("base", "1.0.0", manifest("base", "1.0.0", feature("f")));
    add("solo", "1.0.0", manifest("solo", "1.0.0", feature("f")));
    load();
    const ModResolution plan = resolve();
    ASSERT_TRUE(plan.ok) << errors(plan);
    std::string ids;
    for (const auto& p : plan.packages) ids += p->id + " ";
    // app comes up first and pulls in zlib, which in turn pulls in base: base, zlib, app. When app
    // reaches its own dependency on base, that is already placed and is not repeated. solo needs
    // nothing and follows.
    EXPECT_EQ(ids, "base zlib app solo ");
}

TEST_F(ResolveTest, ExpansionOrderAndConditions) {
    // Registering one plugin of each kind shows that the resolver accepts an id whichever kind it
    // has.
    ASSERT_TRUE(mod_register_activation_plugin("psx.one", noop));
    ASSERT_TRUE(mod_register_vblank_plugin("psx.two", noop));
    const std::string a = "payload a", b = "payload b";
    const std::string target = "game_id = \"" + kGame + "\"\ndisc_sha256 = \"" + kDisc + "\"\n";
    auto ov = [](const std::string& file, const std::string& sha, int offset, const std::string& extra) {
        return "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = " + std::to_string(offset) + "\nfile = \"" +
               file + "\"\nsha256 = \"" + sha + "\"\n" + extra;
    };
    // Patches, overlays and plugins are listed out of order on purpose. Feature g is off, so its
    // patch at 0x70 drops out, and its unregistered plugin psx.absent causes no error.
    add("p", "1.0.0",
        manifest("p", "1.0.0",
                 feature("f") + int_option("f", "level", 3) + feature("g", false) +
                     exe_patch("f", 0x20, "00", "02", "order = 5\n") + exe_patch("f", 0x10, "00", "01", "order = 1\n") +
                     exe_patch("f", 0x30, "00", "03", "order = 1\n") +
                     exe_patch("f", 0x40, "00", "04", "when_integer = { option = \"level\", op = \"ge\", value = 3 }\n") +
                     exe_patch("f", 0x50, "00", "05", "when_integer = { option = \"level\", op = \"lt\", value = 3 }\n") +
                     exe_patch("f", 0x60, "00", "06", "when = { level = \"3\" }\n") +
                     exe_patch("g", 0x70, "00", "07") + ov("b.bin", sha256_of(b), 1000, "order = 9\n") +
                     ov("a.bin", sha256_of(a), 0, "order = 2\n") +
                     ov("a.bin", sha256_of(a), 5000, "when_feature = { package = \"q\", feature = \"f\", enabled = false }\n") +
                     ov("a.bin", sha256_of(a), 6000, "when_feature = { package = \"p\", feature = \"g\", enabled = true }\n") +
                     "[[plugin]]\nfeature = \"f\"\nid = \"psx.two\"\norder = 3\n[[plugin]]\nfeature = \"f\"\nid = \"psx.one\"\n" +
                     "[[plugin]]\nfeature = \"g\"\nid = \"psx.absent\"\n" +
                     "[[resource]]\nfeature = \"f\"\nid = \"extra\"\nlabel = \"Extra\"\n" +
                     "[[resource]]\nfeature = \"f\"\nid = \"art\"\nlabel = \"Art\"\nformat = \"folder\"\n",
                 "", 6, target),
        {{"a.bin", a}, {"b.bin", b}});
    // q is installed but not active: its feature counts as off.
    add("q", "1.0.0", manifest("q", "1.0.0", feature("f", false)));
    load();
    // The resource has the format "folder", so a directory is accepted; it is set after load()
    // because the manager must know the package first.
    ASSERT_TRUE(m.set_feature_resource_path("p", "f", "art", dir.path()));
    ModResolution plan = resolve();
    ASSERT_TRUE(plan.ok) << errors(plan);
    // Without an order, a patch sorts by its place in the manifest, counted from 0, and ties keep
    // manifest order. 0x10 and 0x30 have order 1, 0x40 stands at 3, 0x20 has order 5, and 0x60
    // stands at 5 and so follows 0x20. With level at 3, 0x50 fails its "lt" condition.
    EXPECT_EQ(addresses(plan), "10 30 40 20 60 ");
    std::string overlays;
    for (const auto& o : plan.overlays) overlays += std::to_string(o.offset) + ":" + std::string(o.bytes.begin(), o.bytes.end()) + " ";
    // The overlay at 5000 stands at place 2 and ties with the one at 0, whose order is 2; the one
    // at 1000 has order 9. The one at 6000 needs g enabled and drops out.
    EXPECT_EQ(overlays, "0:payload a 5000:payload a 1000:payload b ");
    ASSERT_EQ(plan.plugins.size(), 2u);
    // psx.two has order 3 and psx.one stands at place 1, so the second one listed comes first.
    EXPECT_EQ(plan.plugins[0].id + " " + plan.plugins[1].id, "psx.one psx.two");
    ASSERT_EQ(plan.resources.size(), 1u);  // the optional resource without a path gives nothing
    EXPECT_EQ(plan.resources[0].id + "=" + plan.resources[0].path.string(), "art=" + dir.path().string());

    // The option moves which patches apply.
    ASSERT_TRUE(m.set_feature_option("p", "f", "level", "2"));
    plan = resolve();
    ASSERT_TRUE(plan.ok) << errors(plan);
    // With level at 2, "ge" 3 fails for 0x40, "lt" 3 holds for 0x50, and 0x60 no longer equals
    // "3". 0x50 stands at place 4, still ahead of order 5 on 0x20.
    EXPECT_EQ(addresses(plan), "10 30 50 20 ");
}

TEST_F(ResolveTest, AKeptPlanOutlivesTheCatalogue) {
    ASSERT_TRUE(mod_register_activation_plugin("psx.one", noop));
    const std::string payload(4096, 'x');
    const std::string target = "game_id = \"*\"\ndisc_sha256 = \"" + kDisc + "\"\n";
    add("p", "1.0.0",
        manifest("p", "1.0.0",
                 feature("f") + int_option("f", "n", 4) + exe_patch("f", 0x100, "0000", "1111") +
                     "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 10\nfile = \"p.bin\"\nsha256 = \"" +
                     sha256_of(payload) + "\"\n[[plugin]]\nfeature = \"f\"\nid = \"psx.one\"\n",
                 "", 6, target),
        {{"p.bin", payload}});
    load();
    const ModResolution kept = resolve();
    ASSERT_TRUE(kept.ok) << errors(kept);
    // Taken before the catalogue changes, with the selections as they are now; the end of the test
    // rebuilds the same text from the plan alone.
    const std::string text_before = canonical_resolution(kept.packages, m.selections(), kept.writes, kept.overlays,
                                                         kept.derived_discs, kept.plugins, kept.resources, kDisc);
    // Switched off first, so that no enabled feature keeps the version from being removed.
    ASSERT_TRUE(m.set_feature_enabled("p", "f", false));
    ASSERT_TRUE(m.remove_version("p", "1.0.0"));
    ASSERT_TRUE(m.scan());
    EXPECT_TRUE(m.packages().empty());
    // Every field of the kept plan still reads (under ASan a dangling record would fail here).
    ASSERT_EQ(kept.packages.size(), 1u);
    const ModPackage& p = *kept.packages[0];
    EXPECT_EQ(p.id + "@" + p.version, "p@1.0.0");
    EXPECT_EQ(p.features.size(), 1u);
    EXPECT_EQ(p.options.at(0).default_value, "4");
    // The file is gone from disk by now, so the plan must hold the bytes itself.
    EXPECT_EQ(kept.overlays.at(0).bytes.size(), payload.size());
    EXPECT_EQ(kept.plugins.at(0).package, "p");
    // The manager's selections have changed, so the original ones are rebuilt by hand. Only f
    // needs an entry: n had no stored value and its text comes from the default in the kept
    // package record.
    ModSelections original;
    original["p"].features["f"].enabled = true;
    EXPECT_EQ(canonical_resolution(kept.packages, original, kept.writes, kept.overlays, kept.derived_discs, kept.plugins,
                                   kept.resources, kDisc),
              text_before);
}

TEST_F(ResolveTest, FingerprintFollowsThePlan) {
    add("p", "1.0.0", manifest("p", "1.0.0", feature("main") + int_option("main", "n", 4) + feature("off", false) +
                                                 int_option("off", "m", 1) + exe_patch("main", 0x1f4, "ffffffff", "0a0b0c0d")));
    load();
    const ModResolution first = resolve();
    ASSERT_TRUE(first.ok) << errors(first);
    // Resolving twice without a change must give the same fingerprint.
    EXPECT_EQ(resolve().fingerprint, first.fingerprint);
    // The game id decides whether a target matches but is not part of the text, so another game
    // accepted by "*" gives the same result. The disc hash is part of it, as the next check shows.
    EXPECT_EQ(m.resolve("ANOTHER-GAME", kExe, kDisc).fingerprint, first.fingerprint);
    EXPECT_NE(m.resolve(kGame, kExe, std::string(64, 'c')).fingerprint, first.fingerprint);
    ASSERT_TRUE(m.set_feature_option("p", "off", "m", "2"));  // a disabled feature's stored value
    EXPECT_NE(resolve().fingerprint, first.fingerprint);
    const std::string text = canonical_resolution(first.packages, m.selections(), first.writes, {}, {}, {}, {}, kDisc);
    // One line for the disc, one for the package, then each feature followed by its option values,
    // then the writes. n shows its default of 4 and m its stored 2, although off is disabled. The
    // write gives target, address in hex, expected bytes, new bytes, package and feature; 0x1f4
    // went into the manifest as 500.
    EXPECT_EQ(text, "source_disc=" + kDisc + "\np@1.0.0\nfeature:main=enabled\nfeature:main:n=4\nfeature:off=disabled\n"
                    "feature:off:m=2\nmain_exe@1f4:ffffffff>0a0b0c0d:p:main\n");
}

// The canonical text and the fingerprint against tests/mods/mod_plan_text.py, which builds them
// from the same mods root and state.toml on its own.
TEST_F(ResolveTest, CanonicalTextMatchesAnIndependentBuild) {
    // Resolving needs both ids registered, since the overlay case uses one in each of its
    // packages.
    ASSERT_TRUE(mod_register_activation_plugin("psx.bezel", noop));
    ASSERT_TRUE(mod_register_vblank_plugin("psx.speed", noop));
    const std::string payload = "abcdefgh", payload2(3000, 'z');
    const std::string disc_target = "game_id = \"" + kGame + "\"\ndisc_sha256 = \"" + kDisc + "\"\n";
    struct Case {
        const char* name;
        std::function<void()> setup;
    };
    const std::vector<Case> cases = {
        {"no packages", [] {}},
        {"demo@1.0.0 with a stored choice",
         [&] {
             add("demo", "1.0.0",
                 manifest("demo", "1.0.0",
                          feature("main") +
                              "[[option]]\nfeature = \"main\"\nid = \"ratio\"\nlabel = \"R\"\ntype = \"choice\"\ndefault = \"std\"\n"
                              "choice = [{ value = \"std\", label = \"S\" }, { value = \"wide\", label = \"W\" }]\n"));
             // Stores "wide" over the default "std", so the two builds agree only if both read
             // state.toml.
             state("[[feature]]\npackage_id = \"demo\"\nid = \"main\"\nenabled = true\n[feature.values]\nratio = \"wide\"\n");
         }},
        {"whole and sparse writes of every target",
         [&] {
             // Covers each patch target, with n at its default of 7 feeding a one-byte field, a
             // two-byte little-endian value and an instruction pair. The field at offset 3 is
             // listed before the one at offset 0, so the two builds must also agree on how fields
             // are ordered.
             add("demo", "1.0.0",
                 manifest("demo", "1.0.0",
                          feature("main") + int_option("main", "n", 7, 255) + exe_patch("main", 0x1f4, "ffffffff", "0a0b0c0d") +
                              "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0x9c40\nexpected = \"aabbccdd\"\n"
                              "fields = [{ offset = 2, replace = \"0102\" }]\n"
                              "[[patch]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0x10\nexpected = \"00112233\"\n"
                              "fields = [{ offset = 3, option = \"n\", encoding = \"u8\" }, { offset = 0, replace = \"ff\" }]\n"
                              "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 16\nexpected = \"0000\"\n"
                              "replace_from = { option = \"n\", encoding = \"u16le\" }\n"
                              "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                              "expected = \"0000083c00000835\"\nreplace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\n",
                          "", 6, "game_id = \"*\"\n"));
         }},
        {"overlays with and without an expected hash, plugins and resources, a disabled feature's value",
         [&] {
             // demo depends on lib, so lib must come first in the text. Only the overlay at 16 has
             // an expected hash, which gives both forms of an overlay line.
             add("lib", "2.0.0", manifest("lib", "2.0.0", feature("base") + "[[plugin]]\nfeature = \"base\"\nid = \"psx.speed\"\n"));
             add("demo", "1.0.0",
                 manifest("demo", "1.0.0",
                          "[[dependency]]\nid = \"lib\"\n" + feature("main") + feature("extra", false) +
                              int_option("extra", "level", 1) +
                              "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 4000\nfile = \"a.bin\"\nsha256 = \"" +
                              sha256_of(payload) + "\"\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 16\nfile = \"sub/b.bin\"\nsha256 = \"" +
                              sha256_of(payload2) + "\"\nexpected_sha256 = \"" + std::string(64, 'f') + "\"\n" +
                              "[[plugin]]\nfeature = \"main\"\nid = \"psx.bezel\"\n" +
                              "[[resource]]\nfeature = \"main\"\nid = \"art\"\nlabel = \"Art\"\nformat = \"folder\"\n",
                          "", 6, disc_target),
                 {{"a.bin", payload}, {"sub/b.bin", payload2}});
             // The resource path contains a space, and the disabled feature extra has a stored
             // level of 5 that differs from its default of 1.
             state("[[feature]]\npackage_id = \"demo\"\nid = \"main\"\nenabled = true\n[feature.resources]\nart = \"/srv/art dir\"\n"
                   "[[feature]]\npackage_id = \"demo\"\nid = \"extra\"\nenabled = false\n[feature.values]\nlevel = \"5\"\n");
         }},
        {"a derived disc of a legacy package with values",
         [&] {
             // The disc applies only when lang is "2"; the default is 1, so it is in the plan
             // solely because of the stored value below.
             add("conv", "0.3.0",
                 manifest("conv", "0.3.0",
                          int_option("", "lang", 1) + "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" +
                              std::string(64, '1') + "\"\noutput_size = 123456\noutput_sha256 = \"" + std::string(64, '2') +
                              "\"\nwhen_option = \"lang\"\nwhen_value = \"2\"\n",
                          "", 4),
                 {{"d.vcdiff", "patch"}});
             state("[[package]]\nid = \"conv\"\nenabled = true\n[package.values]\nlang = \"2\"\n");
         }},
    };
    // Each case in its own root; Python reads them all in one run.
    std::vector<std::string> args = {kGame, kExe, kDisc}, texts;
    for (size_t i = 0; i < cases.size(); ++i) {
        // A new root for each case, because Python reads them all after the loop and they must
        // still be on disk then.
        root = dir / ("mods" + std::to_string(i));
        m.set_root(root);
        cases[i].setup();
        load();
        const ModResolution plan = resolve();
        ASSERT_TRUE(plan.ok) << cases[i].name << "\n" << errors(plan);
        const std::string text = canonical_resolution(plan.packages, m.selections(), plan.writes, plan.overlays,
                                                      plan.derived_discs, plan.plugins, plan.resources, kDisc);
        // The text ends with a newline, so the fingerprint gets its own line; the separator closes
        // each block in the form the script prints.
        texts.push_back(text + plan.fingerprint + "\n--\n");
        args.push_back(root.string());
        // Index 2 is the case with whole and sparse writes; a case inserted before it would move
        // this check to another one.
        if (i == 2) {
            EXPECT_NE(text.find("\nmain_exe@1f4:ffffffff>0a0b0c0d:demo:main\n"), std::string::npos);
            // A sparse write keeps the full expected bytes as its guard but owns only what its
            // fields replace: here two bytes from offset 2.
            EXPECT_NE(text.find("\nsparse_disc_user@9c40:guard=aabbccdd:owned=2=0102,:demo:main\n"), std::string::npos);
        }
    }
    // The script gets the game, the two hashes and then the roots in the order of the cases, so
    // its blocks can be matched by position.
    const std::string python =
        modtest::run_python(modtest::read_text(path(KESTROVAN_SOURCE_DIR) / "tests/mods/mod_plan_text.py"), args);
    size_t at = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const size_t end = python.find("\n--\n", at);
        // Fewer blocks than cases means the script stopped early; its whole output is then shown,
        // as there is nothing to compare.
        ASSERT_NE(end, std::string::npos) << python;
        // The 4 is the length of the separator, which is part of both strings; the next block
        // starts just after it.
        EXPECT_EQ(texts[i], python.substr(at, end + 4 - at)) << cases[i].name;
        at = end + 4;
    }
}

}  // namespace
