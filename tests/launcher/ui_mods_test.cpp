// The Mods view's pages with a provider of the test's own: the package search, integer option
// snapping, the feature list's filter and order, Enable/Disable all with its roll-back, resource
// patterns, and which manifest links may open.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mod_provider_fake.h"
#include "ui_test_util.h"

using namespace mods_test;
using namespace ui_test;

namespace {

std::vector<std::string> ids(const std::vector<ModFeatureListItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(std::string(i.feature.package_id) + "/" + i.feature.id);
    return out;
}

}  // namespace

TEST(ModPages, TextMatches) {
    FakeMods fake;
    fake.package("kv.wide", "Widescreen Hack", "Ana Lopes", "Wider view for every room");
    const RecompLauncherCModPackage& p = fake.packages[0];
    const struct {
        const char* query;
        bool match;
    } table[] = {
        {"", true},
        {"ana lopes", true},        // upper-case author, lower-case query
        {"WIDESCREEN", true},
        {"kv.wide", true},          // the id
        {"every room", true},       // two words next to each other
        {"room every", false},      // not in that order
        {"every  room", false},      // not with two spaces
        {"translation", false},
    };
    for (const auto& c : table) EXPECT_EQ(mod_text_matches(c.query, p), c.match) << c.query;
    // The haystack is name, id, author and description joined by single spaces.
    EXPECT_TRUE(mod_text_matches("hack kv.wide ana", p));
    EXPECT_FALSE(mod_text_matches("hack ana", p));
    EXPECT_TRUE(mod_text_matches(nullptr, p));
}

TEST(ModPages, IntegerOptionSnapsToTheStepGrid) {
    const struct {
        long long typed, min, max, step, committed;
    } table[] = {
        {200, 10, 100, 15, 100}, {47, 10, 100, 15, 40}, {5, 10, 100, 15, 10},
        {55, 10, 100, 15, 55},   {7, 0, 10, 0, 7},      {-20, -10, 10, 3, -10},
    };
    for (const auto& c : table)
        EXPECT_EQ(mod_integer_commit(c.typed, c.min, c.max, c.step), c.committed) << c.typed;
    EXPECT_EQ(mod_integer_parse("42", 10), 42);
    EXPECT_EQ(mod_integer_parse("", 10), 0);     // an empty text parses as 0
    EXPECT_EQ(mod_integer_parse("12x", 10), 10);  // trailing characters: the minimum
    EXPECT_EQ(mod_integer_parse("99999999999999999999", 3), 3);
}

TEST(ModPages, ResourcePatternsAndLinks) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_resource_patterns("*.bin,*.img"), (V{"*.bin", "*.img"}));
    EXPECT_EQ(split_resource_patterns("*.bin,"), (V{"*.bin"}));
    EXPECT_EQ(split_resource_patterns("*.bin, *.img"), (V{"*.bin", " *.img"}));
    EXPECT_EQ(split_resource_patterns(",,"), V{});
    EXPECT_EQ(split_resource_patterns(""), V{});
    EXPECT_EQ(split_resource_patterns(nullptr), V{});

    for (const char* url : {"https://example.org/mod", "http://example.org", "HTTPS://Example.org"})
        EXPECT_TRUE(mod_link_openable(url)) << url;
    for (const char* url : std::initializer_list<const char*>{"file:///etc/passwd", "javascript:alert(1)", "/home/user/x", "", "steam://run/1",
                            "httpx://a", nullptr})
        EXPECT_FALSE(mod_link_openable(url)) << (url ? url : "null");
}

// Hidden features show only while enabled; the list sorts by group (empty first), name, package
// id and feature id; a search takes the channel's long badge too; the selection is clamped.
TEST(ModPages, FeatureListFilterAndOrder) {
    FakeMods fake;
    fake.feature("kv.b", "zoom", "Zoom", "Camera");
    fake.feature("kv.a", "zoom", "Zoom", "Camera");
    fake.feature("kv.a", "fps", "Frame counter", "").channel = 2;
    fake.feature("kv.a", "secret", "Secret", "").hidden = 1;
    fake.feature("kv.c", "text", "Translation", "General");
    fake.feature("kv.a", "aa", "Zoom", "Camera");
    ModelFixture f;
    f.info.mods = &fake.table;
    f.init();
    f.m->mod_feature_selected = 40;
    EXPECT_EQ(ids(mod_feature_list(f.m.get())),
              (std::vector<std::string>{"kv.a/fps", "kv.a/aa", "kv.a/zoom", "kv.b/zoom", "kv.c/text"}));
    EXPECT_EQ(f.m->mod_feature_selected, 5);

    fake.features[3].enabled = 1;  // the hidden one, once enabled
    EXPECT_EQ(ids(mod_feature_list(f.m.get())).front(), "kv.a/fps");
    EXPECT_EQ(ids(mod_feature_list(f.m.get()))[1], "kv.a/secret");

    std::snprintf(f.m->mod_search, sizeof f.m->mod_search, "DEVELOPER");
    EXPECT_EQ(ids(mod_feature_list(f.m.get())), (std::vector<std::string>{"kv.a/fps"}));
    std::snprintf(f.m->mod_search, sizeof f.m->mod_search, "kv.b");
    EXPECT_EQ(ids(mod_feature_list(f.m.get())), (std::vector<std::string>{"kv.b/zoom"}));
    fake.features[3].enabled = 0;
    std::snprintf(f.m->mod_search, sizeof f.m->mod_search, "secret");
    EXPECT_TRUE(mod_feature_list(f.m.get()).empty());

    fake.features.clear();
    mod_feature_list(f.m.get());
    EXPECT_EQ(f.m->mod_feature_selected, 0);
}

// Disable all changes only what differs; a failure part-way puts back what was changed, in
// reverse, and reports the provider's text.
TEST(ModPages, DisableAllRollsBackOnAFailure) {
    FakeMods fake;
    fake.feature("kv.a", "one", "One", "", 1);
    fake.feature("kv.a", "two", "Two", "", 0);
    fake.feature("kv.a", "three", "Three", "", 1);
    fake.feature("kv.a", "four", "Four", "", 1);
    ModelFixture f;
    f.info.mods = &fake.table;
    f.init();
    fake.fail_enable_on = 3;  // "four", after "one" and "three" were switched off
    set_all_mod_features(f.m.get(), false);
    EXPECT_STREQ(f.m->mod_status, "provider said no");
    for (const auto& feat : fake.features) EXPECT_EQ(feat.enabled, std::strcmp(feat.id, "two") != 0) << feat.id;
    EXPECT_EQ(fake.enable_calls, 5);  // three tries, two undone

    fake.fail_enable_on = -1;
    fake.enable_calls = 0;
    set_all_mod_features(f.m.get(), false);
    EXPECT_STREQ(f.m->mod_status, "All mod features disabled. Changes apply on PLAY.");
    EXPECT_EQ(fake.enable_calls, 3);
    fake.enable_calls = 0;
    set_all_mod_features(f.m.get(), false);  // nothing left to change
    EXPECT_EQ(fake.enable_calls, 0);
    EXPECT_STREQ(f.m->mod_status, "All mod features disabled. Changes apply on PLAY.");

    fake.error.clear();  // a failure without a text of its own
    fake.fail_enable_on = fake.enable_calls + 1;
    set_all_mod_features(f.m.get(), true);
    EXPECT_STREQ(f.m->mod_status, "The mod operation failed.");
}

// The packages page of a provider without feature slots carries the Enabled box and the tags.
TEST(ModPages, PackageModeShowsEnabledAndTags) {
    FakeMods fake(false);
    fake.package("kv.wide", "Widescreen", "Ana", "Wider view");
    ModelFixture f;
    f.info.mods = &fake.table;
    f.init();
    launcher_model_set_view(f.m.get(), LAUNCHER_VIEW_MODS);
    HeadlessUi ui;
    ui.frames(f.m.get(), 3);
    ASSERT_TRUE(HeadlessUi::window("/##mod_detail_"));
    ASSERT_TRUE(ui.click_item(f.m.get(), "/##mod_detail_", "Enabled"));
    EXPECT_EQ(fake.packages[0].enabled, 1);
}
