// The Mods view's features page on the mod runtime's own provider: packages written as the
// runtime installs them, read through the provider table the launcher is handed.
#include <gtest/gtest.h>

// ImGui's headers first: a mods header defines BLOCK_SIZE, a name ImGui uses as a template parameter.
#include "ui_test_util.h"
#include "mods/launcher_mod_provider.h"
#include "mods/runtime_fixture.h"

using namespace modtest;

namespace {

class RuntimeProvider : public RuntimeFixture {
protected:
    ui_test::ModelFixture f;
    void open() {
        f.info.mods = KestrovanV4::mod_runtime_launcher_provider();
        f.init();
    }
};

std::vector<std::string> names(const std::vector<ModFeatureListItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.feature.name);
    return out;
}


// Two packages' features, grouped and sorted on the page; Disable all and Enable all go through
// the runtime's selection and show in the next frame's list.
TEST_F(RuntimeProvider, FeaturesPageListsAndTogglesTheRuntimesFeatures) {
    add("kv.wide", pkg_manifest("kv.wide", pkg_feature("wide") + "[[feature]]\nid = \"hud\"\nname = \"Hud\"\n"));
    add("kv.text", pkg_manifest("kv.text", pkg_feature("es")));
    ASSERT_TRUE(init());
    open();
    EXPECT_EQ(names(mod_feature_list(f.m.get())), (std::vector<std::string>{"Hud", "es", "wide"}));
    set_all_mod_features(f.m.get(), false);
    EXPECT_STREQ(f.m->mod_status, "All mod features disabled. Changes apply on PLAY.");
    for (const auto& item : mod_feature_list(f.m.get())) EXPECT_EQ(item.feature.enabled, 0) << item.feature.name;
    set_all_mod_features(f.m.get(), true);
    for (const auto& item : mod_feature_list(f.m.get())) EXPECT_EQ(item.feature.enabled, 1) << item.feature.name;

    // The page draws from the same provider: its list holds a row per feature.
    launcher_model_set_view(f.m.get(), LAUNCHER_VIEW_MODS);
    ui_test::HeadlessUi ui;
    ui.frames(f.m.get(), 3);
    EXPECT_TRUE(ui_test::HeadlessUi::window("/##mod_feature_list_"));
    EXPECT_TRUE(ui_test::HeadlessUi::window("/##mod_feature_detail_"));
}

}  // namespace
