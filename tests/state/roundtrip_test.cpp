// A state saved on a running machine, loaded into a fresh process: every frame after the load
// equals the frame after the save (RAM, VRAM, sound RAM, every device snapshot, the clock and the
// CPU), at three moments: mid CD read, mid DMA and mid memory-card transfer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "disc/disc_fixture.h"
#include "harness/guest_harness.h"
#include "state_test_util.h"

namespace {

using state_test::fs::path;

std::vector<std::string> lines(const path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Runs the state tool through the shell and returns what std::system gives, 0 for success. The log
// takes this run's stderr, while stdout is appended to a file named after the log plus ".out",
// which is where the probe's answer is read from. The args go into the command as they are, so
// paths in them must already have passed through q().
int tool(const std::string& args, const path& log) {
    const std::string cmd = disc_fixture::shell_quote(KV_STATE_TOOL) + " " + args + " 2>" +
                            disc_fixture::shell_quote(log.string()) + " >>" + disc_fixture::shell_quote(log.string() + ".out");
    return std::system(cmd.c_str());
}

std::string q(const path& p) { return disc_fixture::shell_quote(p.string()); }

struct Case {
    const char* point;
    int from_frame;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.point << " from frame " << c.from_frame; }

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, FreshProcessReplaysEveryFrameAfterTheSave) {
    const Case c = GetParam();
    const state_test::MixFixture f = state_test::make_mix_fixture(std::string("roundtrip-") + c.point);
    ASSERT_TRUE(f.ok) << f.why;
    const std::string exe = q(guest_harness_exe_path("state_mix"));
    const std::string common = exe + " " + q(f.cue) + " " + q(f.cards) + " " + q(f.states);
    const int frames = 24;
    // The three runs share the states folder, so their order matters: save leaves the state there,
    // then probe and load work from it. Each is a process of its own, so nothing held in memory
    // carries over to the load side.
    ASSERT_EQ(tool("save " + common + " " + c.point + " " + std::to_string(c.from_frame) + " " + std::to_string(frames) +
                       " " + q(f.dir / "a.txt"),
                   f.dir / "a.log"),
              0)
        << "save side failed; see " << (f.dir / "a.log");
    ASSERT_EQ(tool("probe " + common, f.dir / "p.log"), 0);
    ASSERT_EQ(tool("load " + common + " " + std::to_string(frames) + " " + q(f.dir / "b.txt"), f.dir / "b.log"), 0)
        << "load side failed; see " << (f.dir / "b.log");

    const std::vector<std::string> probe = lines(f.dir / "p.log.out");
    ASSERT_EQ(probe.size(), 1u);
    std::printf("state taken with: %s\n", probe[0].c_str());
    // Looks for a substring of the probe's single line. Without this check a state taken at a
    // quiet moment could still pass the frame comparison below.
    const std::string want = std::string(c.point) == "cd" ? "cd=1" : std::string(c.point) == "card" ? "card=1" : "dma=0000100";
    EXPECT_NE(probe[0].find(want), std::string::npos) << "the state was not taken mid " << c.point;

    const std::vector<std::string> a = lines(f.dir / "a.txt"), b = lines(f.dir / "b.txt");
    ASSERT_EQ(a.size(), size_t(frames));
    ASSERT_EQ(b.size(), size_t(frames));
    for (int i = 0; i < frames; ++i) EXPECT_EQ(a[size_t(i)], b[size_t(i)]) << "frame " << i;
    // Two runs stuck on one unchanging frame would also compare equal, so the 24 lines must form a
    // set of 24.
    std::set<std::string> distinct(a.begin(), a.end());
    EXPECT_EQ(distinct.size(), size_t(frames)) << "the machine changes from frame to frame";
    // After a failure the folder stays, with the logs that the messages above point to.
    if (!HasFailure()) state_test::fs::remove_all(f.dir);
}

INSTANTIATE_TEST_SUITE_P(Points, RoundTrip,
                         ::testing::Values(Case{"cd", 12}, Case{"dma", 12}, Case{"card", 12}),
                         [](const auto& info) { return std::string(info.param.point); });

}  // namespace
