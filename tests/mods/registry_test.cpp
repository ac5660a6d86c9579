// The registries of trusted plugins and built-in resolvers: first registration wins, the two
// callback kinds are independent, bad ids and null callbacks change nothing, and a registration
// from a static initialiser is in place before main.
#include <gtest/gtest.h>

#include <string>

#include "mods/mod_packages_resolver.h"

using namespace KestrovanV4;

// Checks the process-wide registries by registering small counting callbacks and invoking them by
// id. The tests share those registries: the first relies on what a static initialiser in
// registry_static.cpp put there, so it has to run before the others, which begin by clearing them.
// The psx_ functions return 1 or 0 and the mod_ functions a bool, but both fill the same registry.
int registry_static_calls();

namespace {

int g_first = 0, g_second = 0, g_vblank = 0;
void first() { ++g_first; }
void second() { ++g_second; }
void vblank() { ++g_vblank; }

TEST(ModRegistry, StaticInitialiserRegisteredBeforeMain) {
    EXPECT_TRUE(mod_plugin_registered("test.static"));
    mod_invoke_activation_plugin("test.static");
    // One invocation gives 1. Had the static registration been refused, 1000 would be added, so
    // the sum tells the two failures apart.
    EXPECT_EQ(registry_static_calls(), 1);
}

TEST(ModRegistry, FirstRegistrationWinsAndKindsAreIndependent) {
    mod_clear_plugins_for_tests();
    g_first = g_second = g_vblank = 0;
    EXPECT_EQ(psx_mod_register_activation_plugin("psx.bezel", first), 1);
    EXPECT_EQ(psx_mod_register_activation_plugin("psx.bezel", second), 0);
    // The id was taken through the psx_ function, so this refusal also shows that both entry
    // points share their entries.
    EXPECT_FALSE(mod_register_activation_plugin("psx.bezel", first));  // even the same function
    EXPECT_EQ(psx_mod_register_vblank_plugin("psx.bezel", vblank), 1);
    EXPECT_FALSE(mod_register_vblank_plugin("psx.bezel", second));
    mod_invoke_activation_plugin("psx.bezel");
    mod_invoke_vblank_plugin("psx.bezel");
    EXPECT_EQ(g_first, 1);
    EXPECT_EQ(g_second, 0);
    EXPECT_EQ(g_vblank, 1);

    // Missing ids and missing kinds do nothing.
    EXPECT_TRUE(mod_register_activation_plugin("only.activation", second));
    // Only an activation callback exists under this id; invoking the other kind must not fall back
    // to it, or g_second would rise.
    mod_invoke_vblank_plugin("only.activation");
    mod_invoke_activation_plugin("never");
    mod_invoke_vblank_plugin("never");
    // The 1 is the vblank call counted above; the three invocations before this line added
    // nothing.
    EXPECT_EQ(g_second + g_vblank, 1);
    EXPECT_FALSE(mod_plugin_registered("never"));
}

TEST(ModRegistry, BadIdsAndCallbacksChangeNothing) {
    mod_clear_plugins_for_tests();
    const std::string long_id(97, 'a');
    // In turn: an upper-case letter, no text, 97 characters, a dot at the end, a dot at the start,
    // a space.
    for (const char* id : {"Psx.bezel", "", long_id.c_str(), "psx.", ".psx", "a b"}) {
        EXPECT_EQ(psx_mod_register_activation_plugin(id, first), 0) << id;
        EXPECT_EQ(psx_mod_register_vblank_plugin(id, first), 0) << id;
    }
    EXPECT_EQ(psx_mod_register_activation_plugin(nullptr, first), 0);
    EXPECT_EQ(psx_mod_register_vblank_plugin(nullptr, first), 0);
    EXPECT_EQ(psx_mod_register_activation_plugin("ok", nullptr), 0);
    EXPECT_EQ(psx_mod_register_vblank_plugin("ok", nullptr), 0);
    // A refused registration must not leave an entry without callbacks behind.
    EXPECT_TRUE(registered_plugins().empty());
    EXPECT_TRUE(mod_register_activation_plugin(std::string(96, 'a'), first));  // 96 is the longest
}

TEST(ModRegistry, BuiltinResolvers) {
    mod_clear_builtin_resolvers_for_tests();
    // Never invoked here; it only has to be a callable that is not empty.
    auto ok = [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                 std::vector<ModResolution::Write>&, std::vector<std::string>&) { return true; };
    // "empty" is a well-formed id, so the refusal comes from the missing callable.
    EXPECT_FALSE(mod_register_builtin_resolver("empty", ModBuiltinResolver()));
    EXPECT_FALSE(mod_register_builtin_resolver("Upper", ok));
    EXPECT_TRUE(mod_register_builtin_resolver("speed", ok));
    EXPECT_FALSE(mod_register_builtin_resolver("speed", ok));
    EXPECT_EQ(builtin_resolvers().size(), 1u);
}

}  // namespace
