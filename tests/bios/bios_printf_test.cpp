// printf (A(3Fh)) of the OpenBIOS against the host's snprintf: the bios_printf_forms program
// prints every case of printf_cases.h to the TTY ring and notes where each one starts and what
// printf returned; the host formats the same cases and compares text and count case by case.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "guest_asm.h"
#include "openbios_abi.h"
#include "openbios_machine.h"

namespace {

using openbios_machine::tty_text;
using openbios_machine::word;

struct Case {
    std::string format, want;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#pragma GCC diagnostic ignored "-Wformat-zero-length"
#pragma GCC diagnostic ignored "-Wformat-overflow"
#pragma GCC diagnostic ignored "-Wformat-truncation"
template <typename... Args>
Case host(const char* format, Args... args) {
    char buf[256];
    const int n = std::snprintf(buf, sizeof buf, format, args...);
    return {format, n < 0 ? std::string("(host error)") : std::string(buf, static_cast<size_t>(n))};
}

std::vector<Case> cases() {
    std::vector<Case> v;
#define PF(...) v.push_back(host(__VA_ARGS__));
#define PF_OWN(expected, format, ...) v.push_back({format, expected});
#include "printf_cases.h"
    PRINTF_CASES
#undef PF
#undef PF_OWN
    return v;
}
#pragma GCC diagnostic pop

struct BiosPrintf : openbios_machine::Machine {};

TEST_F(BiosPrintf, EveryFormAsTheHostsSnprintfPrintsIt) {
    place_guest_exe("bios_printf_forms.exe");
    boot([this] { return done(); }, 120);
    ASSERT_TRUE(done()) << tty_text();
    const std::vector<Case> want = cases();
    ASSERT_EQ(word(GUEST_RESULT_ADDR + 4), want.size());

    // The ring keeps its last OPENBIOS_TTY_SIZE bytes: the table's text must all be there.
    const std::string tty = tty_text();
    const uint32_t end = word(GUEST_RESULT_ADDR + 4 * (2 + 2 * want.size()));
    const uint32_t first = word(GUEST_RESULT_ADDR + 8);
    ASSERT_LE(end - first, tty.size()) << "the table printed more than the ring holds";
    const uint32_t tty_start = word(OPENBIOS_TTY_BASE + OPENBIOS_TTY_OFF_COUNT) - static_cast<uint32_t>(tty.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const uint32_t from = word(GUEST_RESULT_ADDR + 4 * (2 + 2 * i));
        const uint32_t to = word(GUEST_RESULT_ADDR + 4 * (4 + 2 * i));
        const int returned = static_cast<int>(word(GUEST_RESULT_ADDR + 4 * (3 + 2 * i)));
        ASSERT_LE(from, to);
        const std::string got = tty.substr(from - tty_start, to - from);
        EXPECT_EQ(got, want[i].want) << "case " << i << ": " << want[i].format;
        EXPECT_EQ(returned, static_cast<int>(want[i].want.size())) << "count of case " << i << ": " << want[i].format;
    }
    EXPECT_EQ(tty.find("not implemented"), std::string::npos) << tty;
}

}  // namespace
