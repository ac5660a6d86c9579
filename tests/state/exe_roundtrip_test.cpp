// Save states and the self-check in the real executable.
// Round trip: a state taken on the machine the executable sets up, loaded by the executable in a
// fresh process (headless, PSX_LOAD_SLOT=0): the program runs on from the state to its end, and the
// exit trace shows the same end and the same log of what every round saw (results, root counters,
// device registers, the picture read back), at three moments: mid CD read, mid DMA and mid
// memory-card transfer.
// Self-check: the executable boots the program's disc through our BIOS with PSX_RB_SELFCHECK set;
// its vblank tick drives a window to its verdict.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../guest/tests/state/state_link.h"
#include "disc/disc_fixture.h"
#include "harness/guest_harness.h"
#include "mix_machine.h"
#include "runtime/run_exe.h"
#include "state_test_util.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// "pc ra sp" then "ADDR VALUE" for each stack word, from an exit trace.
std::vector<std::string> exit_trace_lines(const std::string& json) {
    std::vector<std::string> out;
    auto hex_after = [&](const std::string& key, size_t from) -> std::pair<std::string, size_t> {
        const size_t at = json.find("\"" + key + "\":", from);
        if (at == std::string::npos) return {"", std::string::npos};
        const size_t v = json.find("\"0x", at + key.size() + 3);
        return {v == std::string::npos ? "" : json.substr(v + 3, 8), v};
    };
    for (const char* k : {"final_pc", "final_ra", "final_sp"})
        out.push_back(std::string(k + 6) + " " + hex_after(k, 0).first);
    for (size_t at = json.find("\"stack\""); at != std::string::npos;) {
        const auto [addr, a] = hex_after("addr", at);
        if (a == std::string::npos) break;
        const auto [val, v] = hex_after("val", a);
        out.push_back(addr + " " + val);
        at = v;
    }
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

struct Case {
    const char* point;
    int from_frame;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.point << " from frame " << c.from_frame; }

class ExeRoundTrip : public ::testing::TestWithParam<Case> {};

// An install folder for the state_mix game: the executable, our BIOS, game.toml, the card.
fs::path install_game(const std::string& name, const state_test::MixFixture& f) {
    const fs::path dir = runtime_test::install_dir(name);
    const uint32_t entry = mix_exe_entry(guest_harness_exe_path("state_mix"));
    char toml[256];
    std::snprintf(toml, sizeof toml,
                  "[game]\nname = \"State Mix\"\nid = \"STAT-00001\"\nexe = \"state_mix.exe\"\nload_address = "
                  "\"0x%08X\"\nentry_pc = \"0x%08X\"\ntext_size = \"0x4000\"\n[recompiler]\nseeds = \"seeds.txt\"\n",
                  entry, entry);
    runtime_test::write_text(dir / "game.toml", toml);
    fs::copy_file(f.cards / "card1.mcd", dir / "card1.mcd");
    return dir;
}

std::vector<std::string> game_args(const fs::path& dir, const state_test::MixFixture& f) {
    return {"--headless", "--no-launcher", "--game", (dir / "game.toml").string(), "--disc", f.cue.string()};
}

TEST_P(ExeRoundTrip, TheExecutableRunsTheStateOnToTheSameEnd) {
    const Case c = GetParam();
    const state_test::MixFixture f = state_test::make_mix_fixture(std::string("exe-") + c.point);
    ASSERT_TRUE(f.ok) << f.why;
    const fs::path dir = install_game(std::string("state-exe-") + c.point, f);
    const std::string exe = guest_harness_exe_path("state_mix");
    const uint32_t entry = mix_exe_entry(exe);

    // The first process: save at the point, run to the end.
    const fs::path a_out = dir / "a.txt", a_log = dir / "a.log";
    const std::string cmd = disc_fixture::shell_quote(KV_STATE_EXE_TOOL) + " " + disc_fixture::shell_quote(dir.string()) +
                            " " + disc_fixture::shell_quote(exe) + " " + disc_fixture::shell_quote(f.cue.string()) +
                            " " + c.point + " " + std::to_string(c.from_frame) + " " +
                            disc_fixture::shell_quote(a_out.string()) + " >" + disc_fixture::shell_quote(a_log.string()) +
                            " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(a_log);
    const std::string a_text = slurp(a_log);
    EXPECT_NE(a_text.find(std::string(" with ") + c.point + " busy"), std::string::npos) << a_text;
    char slot[64];
    std::snprintf(slot, sizeof slot, "state_%08X_slot00.pst", entry);
    ASSERT_TRUE(fs::exists(dir / "openbios" / slot)) << a_text;

    // The second process: the executable boots to the game start, loads slot 0 and runs on.
    fs::remove(dir / "psx_cps_exit_trace.json");
    const runtime_test::ExeRun b = runtime_test::run_kestrovan(dir, game_args(dir, f), {{"PSX_LOAD_SLOT", "0"}}, 120);
    ASSERT_FALSE(b.timed_out) << b.out << b.err;
    EXPECT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_NE(b.out.find("kestrovan: PSX_LOAD_SLOT=0 staged\n"), std::string::npos) << b.out;
    const std::string loaded = state_test::line_with(b.err, "savestate: LOADED slot 0 -> resuming pc=0x");
    EXPECT_FALSE(loaded.empty()) << b.err;
    // Staged during the boot, the load waits for the game's own start.
    const size_t waits = b.err.find("savestate: slot 0 load waits for the game to start\n");
    EXPECT_NE(waits, std::string::npos) << b.err;
    EXPECT_LT(waits, b.err.find(loaded)) << b.err;
    EXPECT_NE(b.out.find("kestrovan runtime: execution completed, PC=0x00000000\n"), std::string::npos) << b.out;

    const std::vector<std::string> want = lines(slurp(a_out));
    const std::vector<std::string> got = exit_trace_lines(slurp(dir / "psx_cps_exit_trace.json"));
    ASSERT_EQ(want.size(), 43u);
    ASSERT_EQ(got.size(), want.size()) << slurp(dir / "psx_cps_exit_trace.json");
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i;
    // The log is the program's: every round logged, all rounds run, no device reply went wrong.
    char sp[16];
    std::snprintf(sp, sizeof sp, "sp %08X", STATE_LOG_ADDR + STATE_LOG_SP_OFFSET);
    EXPECT_EQ(want[2], sp);
    for (int r = 0; r < STATE_END_ROUND; ++r) EXPECT_NE(want[size_t(3 + r)].substr(9), "00000000") << "round " << r + 1;
    char rounds[16];
    std::snprintf(rounds, sizeof rounds, "%08X", STATE_END_ROUND);
    EXPECT_EQ(want[3 + STATE_LOG_RESULTS + STATE_RES_LOOPS].substr(9), rounds);
    EXPECT_EQ(want[3 + STATE_LOG_RESULTS + STATE_RES_ERRORS].substr(9), "00000000");

    std::printf("%s\n%s\nthe executable ran %.2f s from process start to the program's end\n",
                state_test::line_with(b.err, "savestate: load_timing").c_str(), loaded.c_str(), b.seconds);
    if (!HasFailure()) {
        fs::remove_all(f.dir);
        fs::remove_all(dir);
    }
}

INSTANTIATE_TEST_SUITE_P(Points, ExeRoundTrip,
                         ::testing::Values(Case{"cd", 12}, Case{"dma", 12}, Case{"card", 12}),
                         [](const auto& info) { return std::string(info.param.point); });

// The first window opens at frame 900 and takes 4 frames, replayed once to warm up and three times
// counted; the program runs long enough for all of it and then ends the run. With the fault switch
// the comparison must see the fault put into the first replay's records, and the window still
// passes on the second against the third.
TEST(ExeSelfCheck, AWindowRunsToItsVerdictInTheExecutable) {
    const state_test::MixFixture f = state_test::make_mix_fixture("exe-selfcheck", 100);
    ASSERT_TRUE(f.ok) << f.why;
    const fs::path dir = install_game("state-exe-selfcheck", f);
    const runtime_test::ExeRun r = runtime_test::run_kestrovan(
        dir, game_args(dir, f),
        {{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_SPAN", "4"}, {"PSX_RB_SELFCHECK_FAULT", "1"}}, 180);
    ASSERT_FALSE(r.timed_out) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("kestrovan: selfcheck enabled interval=600 span=4 fault=1 prime=1 mash=0 rate=75 seed=12648430\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("kestrovan: selfcheck win#1 snap boundary=900 pc=0x"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kestrovan: selfcheck win#1 fault injected idx=2\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kestrovan: selfcheck win#1 COLD idx=2 parts=ram raw_pc="), std::string::npos) << r.err;
    const std::string verdict = state_test::line_with(r.err, "kestrovan: selfcheck win#1 PASS");
    EXPECT_NE(verdict.find("warm-resim(#2vs#3) 4/4; cold(#1vs#2) mismatched=1/4;"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("DIVERGE"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("aborted"), std::string::npos) << r.err;
    std::printf("%s\nthe executable ran %.2f s\n", verdict.c_str(), r.seconds);
    if (!HasFailure()) {
        fs::remove_all(f.dir);
        fs::remove_all(dir);
    }
}

}  // namespace
