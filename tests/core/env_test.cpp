/*
 * Sets one environment variable at a time to awkward values and checks how the switch and integer
 * readers interpret it. Both tests reuse one name across rows, so the readers must look at the
 * environment on every call instead of caching the first answer.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/psx_env.h"

namespace {

// One value with the answer wanted from each reader; "10" satisfies on_if_1 while " 1" does not,
// so the first character decides there.
struct EnvCase {
    const char* value;  // nullptr = unset
    int general, default_on, on_if_1, off_if_exact_0;
};

// The three rules of the execution core's switches beside the general one.
const EnvCase kCases[] = {
    {nullptr, 0, 1, 0, 1},  //
    {"", 0, 1, 0, 1},       //
    {"0", 0, 0, 0, 0},      //
    {"00", 0, 0, 0, 1},     //
    {"0x1", 0, 0, 0, 1},    //
    {"1", 1, 1, 1, 1},      //
    {"10", 1, 1, 1, 1},     //
    {"yes", 1, 1, 0, 1},    //
    {"2", 1, 1, 0, 1},      //
    {" 1", 1, 1, 0, 1},     //
};

TEST(EnvSwitches, TruthinessRulesTable) {
    for (const EnvCase& c : kCases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("KV_TEST_SWITCH", c.value, 1);
        else
            unsetenv("KV_TEST_SWITCH");
        EXPECT_EQ(psx_env_flag("KV_TEST_SWITCH"), c.general);
        EXPECT_EQ(psx_env_default_on("KV_TEST_SWITCH"), c.default_on);
        EXPECT_EQ(psx_env_on_if_1("KV_TEST_SWITCH"), c.on_if_1);
        EXPECT_EQ(psx_env_off_if_exact_0("KV_TEST_SWITCH"), c.off_if_exact_0);
    }
    unsetenv("KV_TEST_SWITCH");
}

TEST(EnvSwitches, DecimalIntegers) {
    // Unset and empty give the fallback 7, but "abc" gives 0; "0x10" stops at the x, and "08" is
    // not octal.
    struct {
        const char* value;
        long expect;
    } cases[] = {{nullptr, 7}, {"", 7}, {"12", 12}, {"-3", -3}, {"0x10", 0}, {"abc", 0}, {"08", 8}};
    for (const auto& c : cases) {
        if (c.value)
            setenv("KV_TEST_INT", c.value, 1);
        else
            unsetenv("KV_TEST_INT");
        EXPECT_EQ(psx_env_int("KV_TEST_INT", 7), c.expect) << (c.value ? c.value : "(unset)");
    }
    unsetenv("KV_TEST_INT");
}

}  // namespace
