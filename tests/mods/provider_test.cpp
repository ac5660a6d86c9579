// The launcher's mod provider through its C table: slot layout, truncating records, getters over
// the catalogue and the pending plan's diagnostics, mutators and their errors, and the commit as
// the only writer of state.toml.
#include <gtest/gtest.h>

#include <cstring>

#include "mods/launcher_mod_provider.h"
#include "runtime_fixture.h"

using namespace KestrovanV4;
using namespace modtest;

namespace {

// Drives the function table a launcher would use and checks it against the runtime behind it. The
// table's functions and mods() see the same manager and pending plan, so a test can change
// something through pv and look at the result in either place. Packages are written first, then
// init() makes them visible; edits stay in memory until commit, which also fills the plan that the
// diagnostics are read from.
class Provider : public RuntimeFixture {
protected:
    // Fetched while the fixture is constructed, so before SetUp() and init(); the table has to
    // exist without either.
    const RecompLauncherCModProvider* pv = mod_runtime_launcher_provider();
};

TEST_F(Provider, SlotsInOrderWithFiveEmpty) {
    // Reads the struct as an array of 30 pointers, which holds only while each member is one
    // function pointer. Inserting or moving a member shifts the later slots, and a launcher built
    // against the old layout would call the wrong function.
    const void* const* slots = reinterpret_cast<const void* const*>(pv);
    std::string empty;
    for (int i = 0; i < 30; ++i)
        if (!slots[i]) empty += std::to_string(i) + " ";
    EXPECT_EQ(empty, "0 22 23 28 29 ");
    // Pins three members to their numbers, as the list of empty slots alone would not notice two
    // filled members trading places.
    EXPECT_EQ(reinterpret_cast<const void*>(pv->commit), slots[12]);
    EXPECT_EQ(reinterpret_cast<const void*>(pv->commit_netplay), slots[24]);
    EXPECT_EQ(reinterpret_cast<const void*>(pv->feature_resource_set_path), slots[27]);
}

TEST_F(Provider, RecordsAreTruncatedCopies) {
    std::string links;
    // Eleven links are more than the record's eight; L7 in the last place shows that the first
    // eight are kept in order.
    for (int i = 0; i < 11; ++i)
        links += "[[author_link]]\nname = \"L" + std::to_string(i) + "\"\nurl = \"https://example.org/" + std::to_string(i) + "\"\n";
    // "1.0.0-" and 34 letters make 40 characters, of which the record keeps 31.
    const std::string version = "1.0.0-" + std::string(34, 'a');
    ASSERT_EQ(version.size(), 40u);
    add("p",
        pkg_manifest("p",
                     links + pkg_feature("f") + pkg_feature("g", false) +
                         "[[option]]\nfeature = \"g\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\n"
                         "min = 1\nmax = 8\ndefault = 2\n",
                     version, "game_id = \"*\"\n", "author = \"Pat\"\n"),
        {}, version);
    ASSERT_TRUE(init());
    EXPECT_EQ(pv->package_count(nullptr), 1);
    RecompLauncherCModPackage p{};
    ASSERT_EQ(pv->package_get(nullptr, 0, &p), 1);
    EXPECT_EQ(std::string(p.version), version.substr(0, 31));
    EXPECT_EQ(p.link_count, 8);
    EXPECT_STREQ(p.links[7].name, "L7");
    EXPECT_EQ(p.enabled, 1);
    // The only option belongs to g, which is off, so options of disabled features are counted too.
    EXPECT_EQ(p.option_count, 1);
    EXPECT_EQ(p.removable, 0) << "a feature is enabled";
    EXPECT_EQ(pv->feature_count(nullptr), 2);
    RecompLauncherCModFeature f{};
    ASSERT_EQ(pv->feature_get(nullptr, 1, &f), 1);
    EXPECT_STREQ(f.id, "g");
    EXPECT_STREQ(f.author, "Pat") << "the package author stands in";
    EXPECT_EQ(f.enabled, 0);
    EXPECT_EQ(f.option_count, 1);
    RecompLauncherCModOption o{};
    ASSERT_EQ(pv->feature_option_get(nullptr, "p", "g", 0, &o), 1);
    // Nothing is stored for speed, so the manifest's default of 2 is reported, as text.
    EXPECT_STREQ(o.value, "2");
    EXPECT_EQ(o.kind, 2);
    EXPECT_EQ(o.maximum, 8);
    RecompLauncherCModVersion v{};
    ASSERT_EQ(pv->version_get(nullptr, "p", 0, &v), 1);
    EXPECT_EQ(v.selected, 1);
    EXPECT_EQ(v.removable, 0);
    // Null arguments and negative indexes return 0 and leave the record alone.
    std::memset(&p, 0x5a, sizeof p);
    EXPECT_EQ(pv->package_get(nullptr, -1, &p), 0);
    EXPECT_EQ(pv->package_get(nullptr, 0, nullptr), 0);
    // A call that filled the record would have put the package id's 'p' (0x70) here.
    EXPECT_EQ(static_cast<unsigned char>(p.id[0]), 0x5a);
    EXPECT_EQ(pv->feature_option_get(nullptr, nullptr, "g", 0, &o), 0);
    EXPECT_EQ(pv->version_count(nullptr, nullptr), 0);
}

TEST_F(Provider, MutatorsKeepErrorsAndOnlyCommitWritesState) {
    add("p", pkg_manifest("p", pkg_feature("f") + pkg_feature("g", false)));
    ASSERT_TRUE(init());
    const fs::path state_file = root / "state.toml";
    EXPECT_EQ(pv->select(nullptr, "p", "9.9.9"), 0);
    // Copied, since the calls that follow may change the text behind the returned pointer.
    const std::string first = pv->error(nullptr);
    EXPECT_EQ(first, "package version is not installed");
    EXPECT_EQ(pv->feature_enable(nullptr, nullptr, "g", 1), 0) << "a null argument";
    EXPECT_EQ(std::string(pv->error(nullptr)), first) << "keeps the last error";
    EXPECT_EQ(pv->feature_enable(nullptr, "p", "nope", 1), 0);
    EXPECT_EQ(std::string(pv->error(nullptr)), "unknown package feature");
    EXPECT_EQ(pv->feature_enable(nullptr, "p", "g", 1), 1);
    // A mutator that succeeds clears the error left by the failed one before it.
    EXPECT_STREQ(pv->error(nullptr), "");
    EXPECT_FALSE(mods().pending.ok) << "before a commit the pending plan stays empty";
    EXPECT_FALSE(fs::exists(state_file)) << "mutators save nothing";
    EXPECT_EQ(pv->commit(nullptr, nullptr), 1);
    EXPECT_TRUE(fs::exists(state_file));
    // The search spans two lines, so it depends on the writer putting enabled directly after id.
    EXPECT_NE(read_text(state_file).find("id = \"g\"\nenabled = true"), std::string::npos) << read_text(state_file);
    EXPECT_EQ(pv->commit_netplay(nullptr, "ignored"), 1);
    EXPECT_STREQ(pv->error(nullptr), "");
}

TEST_F(Provider, DiagnosticsFollowThePendingPlanAfterAFailedCommit) {
    // Both packages replace the same byte with different values, so the commit must fail on a
    // collision.
    add("a", pkg_manifest("a", pkg_feature("f") + pkg_patch("main_exe", 0x80010000, "00", "01")));
    add("b", pkg_manifest("b", pkg_feature("f") + pkg_patch("main_exe", 0x80010000, "00", "02")));
    ASSERT_TRUE(init());
    EXPECT_EQ(pv->diagnostic_count(nullptr, "b", "f"), 0) << "nothing before a commit";
    EXPECT_EQ(pv->commit(nullptr, ""), 0);
    EXPECT_NE(std::string(pv->error(nullptr)), "");
    // The test does not fix which side carries the diagnostic, so it counts both and then asks the
    // one that has it. If neither had, `who` would be "b" and diagnostic_get would fail the test.
    const int a = pv->diagnostic_count(nullptr, "a", "f"), b = pv->diagnostic_count(nullptr, "b", "f");
    EXPECT_GE(a + b, 1);
    RecompLauncherCModDiagnostic d{};
    const char* who = a ? "a" : "b";
    ASSERT_EQ(pv->diagnostic_get(nullptr, who, "f", 0, &d), 1);
    EXPECT_EQ(d.severity, 2);
    EXPECT_STREQ(d.other_package, a ? "b" : "a") << "the other party is reported";
}

}  // namespace
