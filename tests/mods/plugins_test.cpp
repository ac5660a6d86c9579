// The guest mod API and the built-in activation plugins: registration before main, the option
// texts the speed plugins accept, resources of the running plugin, function-entry plugins.
#include <gtest/gtest.h>

#include "core/cpu_state.h"
#include "mods/mod_api.h"
#include "runtime_fixture.h"

using namespace KestrovanV4;
using namespace modtest;

namespace {

// Runs plugins end to end: a test writes packages, and sometimes a state.toml, under the fixture's
// root, then init() reads them, commit() settles the plan and mod_runtime_activate_plugins() runs
// the plugins it names. Each step works on the result of the one before, so the order is fixed.
// What a plugin does shows up in two places: frontend calls are recorded in g_calls by the lambdas
// of install_setters(), and the rest is read from mods_fake(). The last test skips packages and
// calls the guest API directly.
struct SetterCalls {
    std::vector<std::pair<uint32_t, uint32_t>> disc_speed, load;
    std::vector<std::string> bezel;
    std::vector<std::pair<uint32_t, uint32_t>> aspect;
};
SetterCalls g_calls;

// Records every call; refuses what the frontend refuses.
void install_setters() {
    // Starts an empty record, so a second call within one test drops what earlier activations
    // left.
    g_calls = {};
    ModFrontendSetters s;
    // Records first and judges afterwards, so a refused pair still shows in g_calls. {8, 0} and
    // {0, 32} return 1; {2000, 0} is over 1024 and {0, 0} has no second value, so both return 0.
    s.set_disc_speed = [](uint32_t d, uint32_t b) {
        g_calls.disc_speed.push_back({d, b});
        return (d >= 1 && d <= 1024) || (d == 0 && b >= 1 && b <= 256) ? 1 : 0;
    };
    s.set_load_acceleration = [](uint32_t m, uint32_t f) {
        g_calls.load.push_back({m, f});
        return m <= 1024 && f <= 60 ? 1 : 0;
    };
    s.set_bezel_artwork = [](const char* p) {
        g_calls.bezel.push_back(p);
        return 1;
    };
    s.set_fixed_display_aspect = [](uint32_t n, uint32_t d) {
        g_calls.aspect.push_back({n, d});
        return 1;
    };
    mod_register_frontend_setters(s);
}

class Plugins : public RuntimeFixture {
protected:
    void SetUp() override {
        RuntimeFixture::SetUp();
        install_setters();
    }
    // Empty setters replace the recording ones, so an activation after this test does not write
    // into g_calls.
    void TearDown() override { mod_register_frontend_setters({}); }
    // The cd-speed package with its options as choices, so any text can be selected.
    void cd_speed(const std::string& values) {
        std::string choices;
        for (const char* v : {"0", "-3", "8x", " 8", "8", "2000", "12345678901234567890123456789012", "true", "True", "no"})
            choices += "{ value = \"" + std::string(v) + "\", label = \"x\" }, ";
        std::string options;
        // All three options default to "no", so a case that stores only multiplier leaves instant
        // at a text that does not switch it on.
        for (const char* id : {"instant", "instant_budget", "multiplier"})
            options += "[[option]]\nfeature = \"cd-speed\"\nid = \"" + std::string(id) + "\"\nlabel = \"x\"\ntype = \"choice\"\n"
                       "default = \"no\"\nchoice = [" + choices + "]\n";
        add("psx.enhancement.cd-speed",
            pkg_manifest("psx.enhancement.cd-speed",
                         pkg_feature("cd-speed") + options + "[[plugin]]\nfeature = \"cd-speed\"\nid = \"psx.cd-speed\"\n"));
        // `values` lands directly under [feature.values], so it must be whole key lines, each
        // ending in a newline.
        write_file(root / "state.toml", "format_version = 2\n[[feature]]\npackage_id = \"psx.enhancement.cd-speed\"\nid = "
                                        "\"cd-speed\"\nenabled = true\n[feature.values]\n" + values);
        // A failed ASSERT returns from this helper alone; the test goes on and then also fails on
        // its empty record.
        ASSERT_TRUE(init());
        std::string error;
        ASSERT_TRUE(commit({}, &error)) << error;
        mod_runtime_activate_plugins();
    }
};

TEST_F(Plugins, BuiltInsAreRegisteredBeforeMain) {
    for (const char* id : {"psx.fast-loading", "psx.cd-speed", "psx.pgxp", "psx.bezel", "kestrovan.demo-wide"})
        EXPECT_TRUE(mod_plugin_registered(id)) << id;
}

TEST_F(Plugins, CdSpeedOptionTexts) {
    struct Case {
        const char* name;
        std::string values;
        // The complete expected list, so one extra call fails the case too.
        std::vector<std::pair<uint32_t, uint32_t>> calls;
    };
    // A multiplier that is zero, negative or not wholly a number falls back to 4, while a leading
    // space still parses as 8. The long text has 32 characters and needs a 33rd byte for its
    // terminator. With instant set to exactly "true" the pair becomes 0 and the budget, 32 when
    // the budget does not parse.
    const Case cases[] = {
        {"zero", "multiplier = \"0\"\n", {{4, 0}}},
        {"negative", "multiplier = \"-3\"\n", {{4, 0}}},
        {"a letter after the digits", "multiplier = \"8x\"\n", {{4, 0}}},
        {"a space before the digits", "multiplier = \" 8\"\n", {{8, 0}}},
        {"refused by the setter, no default applied", "multiplier = \"2000\"\n", {{2000, 0}}},
        {"too long for the 32-byte buffer", "multiplier = \"12345678901234567890123456789012\"\n", {{4, 0}}},
        {"instant with a budget that is no number", "instant = \"true\"\ninstant_budget = \"no\"\n", {{0, 32}}},
        {"instant with a budget", "instant = \"true\"\ninstant_budget = \"8\"\n", {{0, 8}}},
        {"instant differs in case", "instant = \"True\"\nmultiplier = \"8\"\n", {{8, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp() ran once for the whole table; without a new record the second case would see {4,
        // 0} twice.
        install_setters();
        cd_speed(c.values);
        EXPECT_EQ(g_calls.disc_speed, c.calls);
    }
}

TEST_F(Plugins, ResourcesBelongToTheRunningPlugin) {
    const fs::path art = dir / "art.png";
    write_file(art, "png");
    add("b", pkg_manifest("b", pkg_feature("f") + "[[plugin]]\nfeature = \"f\"\nid = \"psx.bezel\"\n"
                               "[[resource]]\nfeature = \"f\"\nid = \"artwork\"\nlabel = \"Art\"\n"));
    ASSERT_TRUE(init());
    ASSERT_TRUE(mods().manager.set_feature_resource_path("b", "f", "artwork", art));
    ASSERT_TRUE(commit());
    // Starts non-empty so that the check of out[0] proves the failed lookup cleared the buffer.
    char out[1024] = "x";
    // The committed plan does hold the artwork, but no plugin is running, so there is no package
    // to look it up for.
    EXPECT_EQ(psx_mod_current_resource_path("artwork", out, sizeof out), 0) << "outside an activation";
    EXPECT_EQ(out[0], 0);
    mod_runtime_activate_plugins();
    EXPECT_EQ(g_calls.bezel, (std::vector<std::string>{art.string()}));
    // Without a chosen artwork the plugin says so and sets nothing.
    ASSERT_TRUE(mods().manager.set_feature_resource_path("b", "f", "artwork", dir.path()) == false);
    add("b", pkg_manifest("b", pkg_feature("f") + "[[plugin]]\nfeature = \"f\"\nid = \"psx.bezel\"\n"
                               "[[resource]]\nfeature = \"f\"\nid = \"artwork\"\nlabel = \"Art\"\n"));
    // A state with only its header drops the stored artwork path before init() reads everything
    // again.
    write_file(root / "state.toml", "format_version = 2\n");
    ASSERT_TRUE(init());
    ASSERT_TRUE(commit());
    // Forgets the path recorded by the first activation, which would fail the empty check below.
    install_setters();
    // Capturing starts after init() and commit(), since the comparison covers the whole captured
    // output.
    testing::internal::CaptureStdout();
    mod_runtime_activate_plugins();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrovan: bezel artwork enabled with no image selected\n");
    EXPECT_TRUE(g_calls.bezel.empty());
}

TEST_F(Plugins, PgxpAndDemoWide) {
    add("psx.enhancement.pgxp", pkg_manifest("psx.enhancement.pgxp", pkg_feature("pgxp") +
                                                                          "[[plugin]]\nfeature = \"pgxp\"\nid = \"psx.pgxp\"\n"));
    add("demo", pkg_manifest("demo", pkg_feature("wide") + "[[plugin]]\nfeature = \"wide\"\nid = \"kestrovan.demo-wide\"\n"));
    ASSERT_TRUE(init());
    ASSERT_TRUE(commit());
    mod_runtime_activate_plugins();
    EXPECT_EQ(mods_fake().geometry_correction, 1);
    EXPECT_EQ(mods_fake().texture_correction, 1);
    EXPECT_EQ(mods_fake().pgxp_cpu_mode, 0) << "no cpu_mode value";
    EXPECT_EQ(g_calls.aspect, (std::vector<std::pair<uint32_t, uint32_t>>{{16, 9}}));
}

TEST_F(Plugins, VblankPluginsRunFromTheGpuVblankHook) {
    // Static, so the lambda can count without a capture; reset by hand because it keeps its value
    // if the test runs again.
    static int s_ticks;
    s_ticks = 0;
    // Registered before the commit, because resolving a package whose plugin is unknown is an
    // error.
    psx_mod_register_vblank_plugin("test.ticker", [] { ++s_ticks; });
    add("t", pkg_manifest("t", pkg_feature("f") + "[[plugin]]\nfeature = \"f\"\nid = \"test.ticker\"\n"));
    ASSERT_TRUE(init());
    ASSERT_NE(mods_fake().vblank_hook, nullptr) << "the runtime hangs itself on the GPU's vblank";
    mods_fake().vblank_hook();
    EXPECT_EQ(s_ticks, 0) << "nothing committed yet";
    ASSERT_TRUE(commit());
    mods_fake().vblank_hook();
    mods_fake().vblank_hook();
    EXPECT_EQ(s_ticks, 2);
}

TEST_F(Plugins, OptionValueAndFunctionEntry) {
    char out[8] = "x";
    EXPECT_EQ(psx_mod_option_value("p", "f", "o", out, sizeof out), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(psx_mod_option_value(nullptr, "f", "o", out, sizeof out), 0);

    static std::vector<std::string> s_seen;
    s_seen.clear();
    // Removes entries registered elsewhere, so s_seen holds calls of these two lambdas only; the
    // second clear removes them again.
    mod_clear_function_entry_plugins_for_tests();
    auto a = [](CPUState*, uint32_t pc) { s_seen.push_back(std::string("a").append(std::to_string(pc))); };
    auto b = [](CPUState*, uint32_t pc) { s_seen.push_back(std::string("b").append(std::to_string(pc))); };
    EXPECT_EQ(psx_mod_register_function_entry_plugin("a", 0x10, a), 1);
    // Name and address together form the key: "a" may also take 0x20, and "b" may share 0x10.
    // Address 0 and an empty name are refused.
    EXPECT_EQ(psx_mod_register_function_entry_plugin("a", 0x10, a), 0) << "same name and key";
    EXPECT_EQ(psx_mod_register_function_entry_plugin("a", 0x20, a), 1);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("b", 0x10, b), 1);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("b", 0, b), 0);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("", 0x30, b), 0);
    CPUState cpu{};
    // Both plugins at 0x10 run in the order they were registered; to_string is decimal, hence a16
    // and b16.
    psx_mod_function_entry(&cpu, 0x10);
    // "a" is registered at 0x20, so only the null CPU keeps "a32" out of the list.
    psx_mod_function_entry(nullptr, 0x20);
    psx_mod_function_entry(&cpu, 0x80000010);  // exact PCs only
    EXPECT_EQ(s_seen, (std::vector<std::string>{"a16", "b16"}));
    mod_clear_function_entry_plugins_for_tests();

    // 0x80001234, 0x00001234 and 0xA0001234 reach the same memory, and the executable range is
    // noted by its low address, 0x1234, with the word's 4 bytes.
    psx_mod_write_code_word(0x80001234, 0xDEADBEEF);
    EXPECT_EQ(psx_mod_read_word(0x00001234), 0xDEADBEEFu);
    EXPECT_EQ(mods_fake().executable, (std::vector<FakeRange>{{0x1234, 4}}));
    // Memory is little-endian, so the half at the word's own address is its low one.
    EXPECT_EQ(psx_mod_read_half(0xA0001234), 0xBEEFu);
}

}  // namespace
