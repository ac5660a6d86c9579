// The determinism self-check on the whole machine running state_mix (CD reads, DMA, card reads,
// drawing): a window snapshots, records, reloads and replays; it passes on this deterministic
// program, and with the fault switch it reports the injected cold mismatch and still passes. The
// test stands in for the frontend: at every vblank it ends the frame and flushes the reload.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/cpu_state.h"
#include "core/fntrace.h"
#include "core/psx_scheduler.h"
#include "gpu/gpu.h"
#include "harness/guest_harness.h"
#include "mix_machine.h"
#include "state/psx_selfcheck.h"
#include "state_test_util.h"

namespace {

CPUState s_cpu;
int s_frames;
constexpr int kFrameBudget = 200;

void on_vblank() {
    ++s_frames;
    if (s_frames > kFrameBudget) {
        psx_request_return_to_lobby();
        return;
    }
    psx_selfcheck_finish_frame(0);
    psx_selfcheck_flush_load();  // a reload resumes the guest from the snapshot and does not return
}

// Runs one window of the self-check with the given extra settings; returns what it printed.
std::string run_window(const char* name, bool fault) {
    const state_test::MixFixture f = state_test::make_mix_fixture(name);
    EXPECT_TRUE(f.ok) << f.why;
    if (!f.ok) return "";
    setenv("PSX_RB_SELFCHECK", "1", 1);
    setenv("PSX_RB_SELFCHECK_SPAN", "2", 1);  // below the least: 4
    setenv("PSX_RB_SELFCHECK_INTERVAL", "50", 1);
    setenv("PSX_RB_SELFCHECK_FAULT", fault ? "1" : "0", 1);
    psx_selfcheck_reset_for_tests();
    psx_scheduler_reset_for_tests();
    const std::string exe = guest_harness_exe_path("state_mix");
    EXPECT_TRUE(mix_boot(&s_cpu, exe, f.cue.string(), f.cards.string(), f.states.string()));
    state_test::stderr_capture_begin();
    psx_selfcheck_init(&s_cpu, 0x1234, mix_exe_entry(exe));
    // The first window opens at the self-check's frame 900: the frames before it pass at once,
    // before the game has started.
    for (int i = 0; i < 899; ++i) psx_selfcheck_finish_frame(0);
    fntrace_mark_game_started(&s_cpu);
    s_frames = 0;
    gpu_set_vblank_callback(on_vblank);
    psx_scheduler_run(&s_cpu);
    psx_clear_return_to_lobby();
    const std::string err = state_test::stderr_capture_end();
    for (const char* v : {"PSX_RB_SELFCHECK", "PSX_RB_SELFCHECK_SPAN", "PSX_RB_SELFCHECK_INTERVAL", "PSX_RB_SELFCHECK_FAULT"})
        unsetenv(v);
    psx_selfcheck_reset_for_tests();
    state_test::fs::remove_all(f.dir);
    return err;
}

TEST(StateSelfCheck, DeterministicProgramPassesItsWindow) {
    const std::string err = run_window("selfcheck-pass", false);
    EXPECT_NE(err.find("kestrovan: selfcheck enabled interval=120 span=4 fault=0 prime=1 mash=0 rate=75 seed=12648430\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("kestrovan: selfcheck win#1 snap boundary=900 pc=0x8001"), std::string::npos) << err;
    EXPECT_NE(err.find("kestrovan: selfcheck win#1 ambient-prime begin"), std::string::npos) << err;
    EXPECT_NE(err.find("kestrovan: selfcheck win#1 replay#3 begin"), std::string::npos) << err;
    EXPECT_NE(state_test::line_with(err, "replay#2 begin").find("post_load MATCH parts=-"), std::string::npos) << err;
    const std::string verdict = state_test::line_with(err, "kestrovan: selfcheck win#1 PASS");
    EXPECT_NE(verdict.find("warm-resim(#2vs#3) 4/4; cold(#1vs#2) mismatched=0/4;"), std::string::npos) << err;
    EXPECT_NE(verdict.find("(pass=1 fail=0)"), std::string::npos) << verdict;
    EXPECT_EQ(err.find("DIVERGE"), std::string::npos) << err;
    EXPECT_EQ(err.find("aborted"), std::string::npos) << err;
    std::printf("%s\n", verdict.c_str());
}

TEST(StateSelfCheck, FaultSwitchShowsAColdMismatch) {
    const std::string err = run_window("selfcheck-fault", true);
    EXPECT_NE(err.find("kestrovan: selfcheck win#1 fault injected idx=2\n"), std::string::npos) << err;
    EXPECT_NE(err.find("kestrovan: selfcheck win#1 COLD idx=2 parts=ram raw_pc="), std::string::npos) << err;
    EXPECT_NE(err.find("kestrovan: selfcheck win#1 cold idx=2 gpr_diff n=0 (none)\n"), std::string::npos) << err;
    const std::string verdict = state_test::line_with(err, "kestrovan: selfcheck win#1 PASS");
    EXPECT_NE(verdict.find("cold(#1vs#2) mismatched=1/4;"), std::string::npos) << err;
    std::printf("%s\n%s\n", state_test::line_with(err, "COLD").c_str(), verdict.c_str());
}

}  // namespace
