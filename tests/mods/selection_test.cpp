// Selection: which version an id stands for, feature and option queries, the six setters with
// their messages, feature requirements switching features on and off, and constraints refusing
// a change while leaving the live selection as it was.
#include <gtest/gtest.h>

#include "mods/mod_packages.h"
#include "mods/mod_packages_selection.h"
#include "mods_test_util.h"

using namespace KestrovanV4;
using modtest::manifest;
using modtest::TempDir;
using modtest::write_package;

namespace {

// Feature-style: A requires B with B's speed = 2; C requires A; D has an ordered pair min <= max;
// E is a plain feature with a folder and a file resource.
const std::string kStyled = R"(
[[feature]]
id = "a"
name = "Alpha"
[[feature]]
id = "b"
name = "Beta"
[[feature]]
id = "c"
name = "Charlie"
[[feature]]
id = "d"
name = "Delta"
[[feature]]
id = "e"
name = "Echo"
default_enabled = true
[[option]]
feature = "b"
id = "speed"
label = "Speed"
type = "integer"
min = 0
max = 9
default = 1
[[option]]
feature = "d"
id = "min"
label = "Minimum"
type = "integer"
min = 0
max = 9
default = 1
[[option]]
feature = "d"
id = "max"
label = "Maximum"
type = "integer"
min = 0
max = 9
default = 5
[[option]]
feature = "e"
id = "mode"
label = ""
type = "choice"
default = "x"
choice = [{ value = "x", label = "X" }, { value = "y", label = "Y" }]
[[resource]]
feature = "e"
id = "art"
label = "Art"
format = "folder"
[[resource]]
feature = "e"
id = "bios"
label = "BIOS"
[[constraint]]
feature = "a"
kind = "requires_feature"
requires_feature = "b"
requires_option = "speed"
requires_value = "2"
[[constraint]]
feature = "c"
kind = "requires_feature"
requires_feature = "a"
[[constraint]]
feature = "d"
kind = "ordered_integer"
direction = "nondecreasing"
options = ["min", "max"]
)";

// The option names no feature. Such a package is switched as a whole, and the queries reach it
// under the feature id "legacy".
const std::string kLegacy = R"(
[[option]]
id = "lives"
label = "Lives"
type = "integer"
min = 1
max = 9
default = 3
)";

// Each test starts from a scanned folder with three packages: one with several versions, one in
// the feature style and one in the legacy style. The tests change the selection through the
// manager and read it back through its queries.
class SelectionTest : public ::testing::Test {
protected:
    // Declared before the manager, whose initialiser reads its path. Members are destroyed in
    // reverse order, so the folder also outlives the manager.
    TempDir dir;
    ModPackageManager m{dir.path()};
    void SetUp() override {
        // 1.10.0 is written neither first nor last, and as text it sorts before 1.2.0. It can win
        // only by comparing the version parts as numbers.
        for (const char* v : {"1.2.0", "1.10.0", "1.9.0"}) write_package(dir.path(), "installed", "multi", v, manifest("multi", v));
        write_package(dir.path(), "installed", "styled", "1.0.0", manifest("styled", "1.0.0", 6, kStyled));
        write_package(dir.path(), "installed", "old", "0.1.0", manifest("old", "0.1.0", 1, kLegacy));
        ASSERT_TRUE(m.scan());
    }
    // Folds success and failure into one string. A call that fails without setting a message
    // yields an empty string, which matches neither "ok" nor an expected message.
    std::string error_of(const std::function<bool(std::string*)>& f) {
        std::string e;
        return f(&e) ? "ok" : e;
    }
};

TEST_F(SelectionTest, HighestVersionUnlessOneIsChosen) {
    ASSERT_NE(m.selected_package("multi"), nullptr);
    EXPECT_EQ(m.selected_package("multi")->version, "1.10.0");
    EXPECT_EQ(m.selected_package("absent"), nullptr);
    // A version is chosen by its exact text, so 1.9 does not find 1.9.0.
    EXPECT_EQ(error_of([&](std::string* e) { return m.select_version("multi", "1.9", e); }), "package version is not installed");
    EXPECT_EQ(error_of([&](std::string* e) { return m.select_version("absent", "1.0.0", e); }), "package version is not installed");
    // The choice overrides the ranking, even for the lowest version installed.
    ASSERT_TRUE(m.select_version("multi", "1.2.0"));
    EXPECT_EQ(m.selected_package("multi")->version, "1.2.0");

    // Equal versions: the first in text order wins.
    ModCatalogue c;
    // The three texts are equal as versions. In text order "01.0.0" comes first because 0 sorts
    // before 1, and "1.0.0" comes before its longer form with the trailing dot.
    for (const char* v : {"1.0.0", "01.0.0", "1.0.0."}) c["x"][v].version = v;
    EXPECT_EQ(find_selected(c, "x", ModSelection())->version, "01.0.0");
}

TEST_F(SelectionTest, ChosenVersionThatIsGoneHasNoFallback) {
    ASSERT_TRUE(m.select_version("styled", "1.0.0"));
    ASSERT_TRUE(m.remove_version("multi", "1.2.0"));
    // The catalogue does hold styled 1.0.0, so a null result shows that a missing chosen version
    // is not replaced by an installed one.
    ModSelection gone;
    gone.version = "2.0.0";
    ModCatalogue c = m.packages();
    EXPECT_EQ(find_selected(c, "styled", gone), nullptr);
    // Through the manager: a selection naming a version that is not installed.
    modtest::write_file(dir / "state.toml", "format_version = 2\n[[package]]\nid = \"styled\"\nversion = \"2.0.0\"\n"
                                            "[[package]]\nid = \"old\"\nversion = \"9.0.0\"\n");
    // Loading succeeds although neither version is installed. The mismatch surfaces later, when
    // something asks for the package.
    ASSERT_TRUE(m.load_state());
    EXPECT_EQ(m.selected_package("styled"), nullptr);
    // This feature is on by default, but a default counts only when the package itself can be
    // found.
    EXPECT_FALSE(m.feature_enabled("styled", "e"));
    EXPECT_EQ(m.feature_option_value("styled", "e", "mode"), "");
    EXPECT_EQ(m.feature_resource_path("styled", "e", "art"), "");
    std::string e;
    // The feature setters give the same messages here as for an unknown name, because without a
    // selected package there is no feature to find.
    EXPECT_FALSE(m.set_feature_enabled("styled", "e", true, &e));
    EXPECT_EQ(e, "unknown package feature");
    EXPECT_FALSE(m.set_feature_option("styled", "e", "mode", "y", &e));
    EXPECT_EQ(e, "unknown feature option");
    EXPECT_FALSE(m.set_feature_resource_path("styled", "e", "art", dir.path(), &e));
    EXPECT_EQ(e, "unknown feature resource");
    // This text differs from the one for an id that has no installed version at all, "package is
    // not installed". Here the id is installed and the selected version is missing.
    EXPECT_FALSE(m.set_enabled("old", true, &e));
    EXPECT_EQ(e, "package/version is not installed");
    EXPECT_FALSE(m.set_option("old", "lives", "4", &e));
    EXPECT_EQ(e, "package/version is not installed");
}

TEST_F(SelectionTest, Queries) {
    EXPECT_TRUE(m.feature_enabled("styled", "e"));   // default_enabled
    EXPECT_FALSE(m.feature_enabled("styled", "a"));
    // Unknown names are answered with false or an empty string, not with an error.
    EXPECT_FALSE(m.feature_enabled("styled", "zz"));
    EXPECT_FALSE(m.feature_enabled("old", "legacy"));  // the package switch, off by default
    // The package declares no feature, yet one marked as legacy stands for it. The feature-style
    // package has none under that id.
    EXPECT_EQ(m.selected_feature("old", "legacy")->legacy, true);
    EXPECT_EQ(m.selected_feature("styled", "legacy"), nullptr);
    EXPECT_EQ(m.feature_option_value("styled", "b", "speed"), "1");  // the default
    EXPECT_EQ(m.feature_option_value("styled", "b", "nope"), "");
    EXPECT_EQ(m.feature_option_value("old", "legacy", "lives"), "3");
    // The value is set while the package is still off, so changing an option does not depend on
    // the switch. The feature query then reads what the package setter stored.
    ASSERT_TRUE(m.set_option("old", "lives", "5"));
    ASSERT_TRUE(m.set_enabled("old", true));
    EXPECT_EQ(m.feature_option_value("old", "legacy", "lives"), "5");
    EXPECT_TRUE(m.feature_enabled("old", "legacy"));
}

TEST_F(SelectionTest, SetterMessages) {
    // One real file and one real folder, so each kind of resource can be offered the wrong kind of
    // path as well as the right one.
    modtest::write_file(dir / "file.bin", "x");
    modtest::fs::create_directories(dir / "folder");
    // The cases run in order on one manager, and their calls capture it by reference. The two that
    // succeed come last, so the refused ones before them start from the selection as it was after
    // the scan.
    const struct {
        const char* name;
        std::function<bool(std::string*)> call;
        std::string error;
    } cases[] = {
        {"set_enabled on nothing", [&](std::string* e) { return m.set_enabled("absent", true, e); }, "package is not installed"},
        {"set_enabled on a feature-style package", [&](std::string* e) { return m.set_enabled("styled", true, e); },
         "feature-style packages must be enabled per feature"},
        {"set_option on nothing", [&](std::string* e) { return m.set_option("absent", "x", "1", e); },
         "package/version is not installed"},
        {"set_option on a feature-style package", [&](std::string* e) { return m.set_option("styled", "speed", "1", e); },
         "feature-style package options must name a feature"},
        {"set_option unknown", [&](std::string* e) { return m.set_option("old", "speed", "1", e); }, "unknown package option"},
        {"set_option value", [&](std::string* e) { return m.set_option("old", "lives", "10", e); }, "invalid option value"},
        {"set_feature_enabled legacy", [&](std::string* e) { return m.set_feature_enabled("old", "legacy", true, e); },
         "unknown package feature"},
        {"set_feature_enabled unknown", [&](std::string* e) { return m.set_feature_enabled("styled", "zz", true, e); },
         "unknown package feature"},
        {"set_feature_option legacy", [&](std::string* e) { return m.set_feature_option("old", "legacy", "lives", "4", e); },
         "unknown feature option"},
        {"set_feature_option unknown", [&](std::string* e) { return m.set_feature_option("styled", "b", "zz", "4", e); },
         "unknown feature option"},
        {"set_feature_option value", [&](std::string* e) { return m.set_feature_option("styled", "b", "speed", "10", e); },
         "invalid feature option value"},
        {"resource unknown", [&](std::string* e) { return m.set_feature_resource_path("styled", "e", "zz", dir / "folder", e); },
         "unknown feature resource"},
        {"resource of another feature", [&](std::string* e) { return m.set_feature_resource_path("styled", "a", "art", dir / "folder", e); },
         "unknown feature resource"},
        {"resource empty", [&](std::string* e) { return m.set_feature_resource_path("styled", "e", "art", "", e); },
         "resource path is empty"},
        {"folder given a file", [&](std::string* e) { return m.set_feature_resource_path("styled", "e", "art", dir / "file.bin", e); },
         "selected resource path is not a directory"},
        {"file given a folder", [&](std::string* e) { return m.set_feature_resource_path("styled", "e", "bios", dir / "folder", e); },
         "selected resource path is not a file"},
        {"file missing", [&](std::string* e) { return m.set_feature_resource_path("styled", "e", "bios", dir / "gone", e); },
         "selected resource path is not a file"},
        {"folder", [&](std::string* e) { return m.set_feature_resource_path("styled", "e", "art", dir / "folder", e); }, "ok"},
        {"file", [&](std::string* e) { return m.set_feature_resource_path("styled", "e", "bios", dir / "file.bin", e); }, "ok"},
    };
    for (const auto& c : cases) {
        // A copy, because the call works on the live selections.
        const ModSelections before = m.selections();
        std::string e;
        const bool ok = c.call(&e);
        EXPECT_EQ(ok ? "ok" : e, c.error) << c.name;
        if (!ok) {
            // Compares the number of packages with an entry. A refused call on an absent id must
            // not leave an entry behind for it.
            EXPECT_EQ(m.selections().size(), before.size()) << c.name;
        }
    }
    // Both accepted paths read back unchanged, each under its own resource id, so storing the
    // second did not replace the first.
    EXPECT_EQ(m.feature_resource_path("styled", "e", "art"), dir / "folder");
    EXPECT_EQ(m.feature_resource_path("styled", "e", "bios"), dir / "file.bin");
}

TEST_F(SelectionTest, RequirementsSwitchFeaturesOnAndCascadeOff) {
    // Switching on C switches on A (C requires A), which switches on B with speed 2.
    ASSERT_TRUE(m.set_feature_enabled("styled", "c", true));
    // One call must have enabled the whole chain. C names just A, so B can come on only if the
    // requirements of A are followed in turn.
    EXPECT_TRUE(m.feature_enabled("styled", "c"));
    EXPECT_TRUE(m.feature_enabled("styled", "a"));
    EXPECT_TRUE(m.feature_enabled("styled", "b"));
    // The default is 1, so the requirement also stored the option value it needs.
    EXPECT_EQ(m.feature_option_value("styled", "b", "speed"), "2");

    // Changing B's speed breaks A's requirement: A goes off, and C after it.
    ASSERT_TRUE(m.set_feature_option("styled", "b", "speed", "3"));
    // A change that breaks a requirement is accepted, and the dependents are switched off. This
    // differs from an ordered pair, which refuses the change.
    EXPECT_FALSE(m.feature_enabled("styled", "a"));
    EXPECT_FALSE(m.feature_enabled("styled", "c"));
    // The entry holds an explicit false and not an empty optional, so the feature does not fall
    // back to its default.
    EXPECT_EQ(m.selections().at("styled").features.at("c").enabled, std::optional<bool>(false));

    // Back on, then B off: A and C follow, pass after pass.
    ASSERT_TRUE(m.set_feature_enabled("styled", "c", true));
    // B loses just A directly. C depends on A, so it can be found broken only after A has gone
    // off, which takes another pass.
    ASSERT_TRUE(m.set_feature_enabled("styled", "b", false));
    EXPECT_FALSE(m.feature_enabled("styled", "a"));
    EXPECT_FALSE(m.feature_enabled("styled", "c"));
}

TEST_F(SelectionTest, RequirementCyclesEndQuietly) {
    // Each feature requires the other, so following the requirements without remembering where one
    // has been would not end.
    const std::string cycle = "[[feature]]\nid = \"a\"\nname = \"A\"\n[[feature]]\nid = \"b\"\nname = \"B\"\n"
                              "[[constraint]]\nfeature = \"a\"\nkind = \"requires_feature\"\nrequires_feature = \"b\"\n"
                              "[[constraint]]\nfeature = \"b\"\nkind = \"requires_feature\"\nrequires_feature = \"a\"\n";
    write_package(dir.path(), "installed", "cycle", "1.0.0", manifest("cycle", "1.0.0", 6, cycle));
    // The package was written after the scan in SetUp, so the manager learns of it only by
    // scanning again.
    ASSERT_TRUE(m.scan());
    ASSERT_TRUE(m.set_feature_enabled("cycle", "a", true));
    EXPECT_TRUE(m.feature_enabled("cycle", "b"));
    // The cascade ends with both features off. B's own requirement does not switch it back on.
    ASSERT_TRUE(m.set_feature_enabled("cycle", "b", false));
    EXPECT_FALSE(m.feature_enabled("cycle", "a"));
}

TEST_F(SelectionTest, ConstraintFailuresLeaveTheSelection) {
    // The defaults 1 and 5 satisfy the order, so switching on D succeeds and the constraint is in
    // force from here.
    ASSERT_TRUE(m.set_feature_enabled("styled", "d", true));
    const ModSelections before = m.selections();
    std::string e;
    // 7 would exceed the maximum of 5. The message is built from the option labels, not from their
    // ids.
    EXPECT_FALSE(m.set_feature_option("styled", "d", "min", "7", &e));
    EXPECT_EQ(e, "styled/d: Minimum must be less than or equal to Maximum");
    // The value is read back as well, since a setter could report failure and still have stored 7.
    EXPECT_EQ(m.feature_option_value("styled", "d", "min"), "1");
    EXPECT_EQ(m.selections().at("styled").features.size(), before.at("styled").features.size());

    // While D is off its constraint is not evaluated; switching it on then fails on it.
    ASSERT_TRUE(m.set_feature_enabled("styled", "d", false));
    // Stores a pair that is out of order, 7 and 5, which is allowed as long as D is off.
    ASSERT_TRUE(m.set_feature_option("styled", "d", "min", "7"));
    // The stored values are checked at the moment of enabling. The refused switch leaves D off, so
    // the bad pair does not come into force.
    EXPECT_FALSE(m.set_feature_enabled("styled", "d", true, &e));
    EXPECT_EQ(e, "styled/d: Minimum must be less than or equal to Maximum");
    EXPECT_FALSE(m.feature_enabled("styled", "d"));
}

// Builds the package and selection by hand and calls the rule functions directly, which reaches
// states the tests above do not: empty names, an unknown constraint kind and a requirement on a
// missing feature. The steps share one selection, so their order matters.
TEST(SelectionRules, RuntimeConstraintMessages) {
    ModPackage p;
    for (const char* id : {"a", "b", "c"}) {
        ModFeature f;
        f.id = id;
        // Feature c gets an empty name, to show what a message falls back to.
        f.name = std::string(id) == "c" ? "" : std::string("Feature ") + id;
        p.features.push_back(f);
    }
    ModOption speed;
    speed.feature = "b";
    speed.id = "speed";
    // The empty label serves the same purpose for the option.
    speed.label = "";
    speed.type = ModOptionType::integer;
    speed.max = 9;
    speed.default_value = "1";
    p.options.push_back(speed);
    ModSelection s;
    // A owns the constraints below, and they are evaluated only while it is on.
    s.features["a"].enabled = true;
    // Makes a requirement owned by A. With an empty option the required feature need only be on,
    // and the value is not looked at.
    auto constraint = [](const char* required, const char* option, const char* value) {
        ModConstraint c;
        c.feature = "a";
        c.kind = ModConstraintKind::requires_feature;
        c.requires_feature = required;
        c.requires_option = option;
        c.requires_value = value;
        return c;
    };
    std::string e;
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, constraint("b", "", ""), &e));
    EXPECT_EQ(e, "requires Feature b to be enabled");
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, constraint("c", "", ""), &e));
    EXPECT_EQ(e, "requires c to be enabled");  // an empty name: the id
    // A feature that does not exist is reported like one that is off, under the id the constraint
    // gives.
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, constraint("zz", "", ""), &e));
    EXPECT_EQ(e, "requires zz to be enabled");
    // With B on, the switch is satisfied and the option value decides the next two results.
    s.features["b"].enabled = true;
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, constraint("b", "speed", "2"), &e));
    EXPECT_EQ(e, "requires Feature b speed = 2");  // an empty label: the option id
    // No value is stored for the option, so its default of 1 meets the requirement.
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, constraint("b", "speed", "1"), &e));
    ModConstraint other = constraint("b", "", "");
    // A number outside the kinds used here. B is on, so the refusal comes from the kind alone.
    other.kind = ModConstraintKind(7);
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, other, &e));
    EXPECT_EQ(e, "unsupported constraint kind");
    s.features["a"].enabled = false;  // the owner is off: nothing applies
    // The same unsupported constraint passes now, so the owner's switch is looked at before the
    // kind.
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, other, &e));

    // A requirement naming a missing or the legacy feature cannot be applied.
    p.constraints.push_back(constraint("zz", "", ""));
    // Holds the features whose requirements are being followed, which is how a cycle is
    // recognised. It has to be empty again after a failure too, or a later call with the same set
    // would take the feature for one still in progress.
    std::set<std::string> visiting;
    EXPECT_FALSE(apply_feature_requirements(p, s, "a", visiting, &e));
    EXPECT_EQ(e, "a: has an invalid feature requirement");
    EXPECT_TRUE(visiting.empty());

    // conditions_match reads the effective values.
    s.features["b"].values["speed"] = "4";
    EXPECT_TRUE(conditions_match(p, s, "b", {{"speed", "4"}}));
    EXPECT_FALSE(conditions_match(p, s, "b", {{"speed", "1"}}));
    EXPECT_TRUE(conditions_match(p, s, "b", {}));
}

}  // namespace
