// The blending schedule's timing tables: presents and weights per guest frame, resynchronisation,
// and the rates it refuses.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "gpu/frame_interpolation.h"

namespace {

constexpr uint64_t kTps = 1000000;  // a microsecond counter
// A nonzero start, so expected times are absolute ticks offset from it and can't be confused with
// the 0 that an empty schedule returns as its end.
constexpr uint64_t kT = 5000000;

struct Present {
    uint64_t when;
    float weight;
};

// Calls next until it returns 0, which uses up the current interval. Presents later than now are
// returned too, so the caller gets the whole list at once with their due times.
std::vector<Present> drain(FrameInterpSchedule& s, uint64_t now) {
    std::vector<Present> out;
    uint64_t when = 0;
    float w = 0;
    while (frame_interpolation_schedule_next(&s, now, &when, &w)) out.push_back({when, w});
    return out;
}

TEST(FrameInterp, SixtyToOneTwentyPresentsHalfAndWholeWeights) {
    FrameInterpSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, kT, kTps, 60.0, 120.0), 1);
    const std::vector<Present> p = drain(s, kT);
    ASSERT_EQ(p.size(), 2u);
    // 1000000 / 120 is 8333.33 ticks and two of them are 16666.67, so the times come out rounded
    // to 8333 and 16667. Adding a rounded period twice would give 16666.
    EXPECT_EQ(p[0].when, kT + 8333);
    EXPECT_FLOAT_EQ(p[0].weight, 0.5f);
    EXPECT_EQ(p[1].when, kT + 16667);
    EXPECT_FLOAT_EQ(p[1].weight, 1.0f);
    EXPECT_EQ(frame_interpolation_schedule_end(&s), kT + 16667);
}

TEST(FrameInterp, LateFrameContinuesAStalledOneResynchronises) {
    // The first interval ends at kT + 16667. An arrival at 17000 is 333 ticks past that and the
    // next interval still starts at the old end; one at 90000 is 73333 past it, so the interval
    // restarts there and ends 16667 later.
    const struct {
        const char* name;
        uint64_t arrival;      // of the second guest frame, after kT
        uint64_t expect_start, expect_end;  // of its interval
    } cases[] = {
        {"17 ms: laid end to end", 17000, kT + 16667, kT + 33333},
        {"90 ms: stall, starts at arrival", 90000, kT + 90000, kT + 106667},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameInterpSchedule s{};
        ASSERT_EQ(frame_interpolation_schedule_begin(&s, kT, kTps, 60.0, 120.0), 1);
        drain(s, kT);
        ASSERT_EQ(frame_interpolation_schedule_begin(&s, kT + c.arrival, kTps, 60.0, 120.0), 1);
        // The start is kept with its fraction; adding 0.5 before the cast rounds 16666.67 to 16667
        // instead of truncating it.
        EXPECT_EQ(static_cast<uint64_t>(s.interval_start + 0.5), c.expect_start);
        EXPECT_EQ(frame_interpolation_schedule_end(&s), c.expect_end);
    }
}

TEST(FrameInterp, EqualRatesGiveOneWholePresent) {
    FrameInterpSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, kT, kTps, 30.0, 30.0), 1);
    const std::vector<Present> p = drain(s, kT);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_FLOAT_EQ(p[0].weight, 1.0f);
}

TEST(FrameInterp, OverduePresentsAreDroppedToTheLatest) {
    FrameInterpSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, kT, kTps, 60.0, 240.0), 1);
    drain(s, kT);
    // The next frame arrives 10 ms late (within four periods): presents missed meanwhile are dropped.
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, kT + 26667, kTps, 60.0, 240.0), 1);
    // The second interval starts at 16667 with presents every 4166.67 ticks: 20833, 25000, 29167,
    // 33333. At 26667 the first two are due, and begin itself moves on to 25000, the last one not
    // after now.
    EXPECT_LE(s.next_present, kT + 26667.0);
    EXPECT_GT(s.next_present + s.present_period, kT + 26667.0);
}

TEST(FrameInterp, RefusedRatesResetTheSchedule) {
    const struct {
        const char* name;
        uint64_t tps;
        double source, target;
    } cases[] = {
        {"source 0.5 Hz", kTps, 0.5, 60.0},    {"source above target", kTps, 60.0, 50.0},
        {"target 1001 Hz", kTps, 60.0, 1001.0}, {"no tick frequency", 0, 60.0, 120.0},
        {"source not finite", kTps, std::numeric_limits<double>::infinity(), 120.0}, {"period below a tick", 100, 60.0, 120.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameInterpSchedule s{};
        // A valid begin first fills the fields, so the zeros checked below come from the refusal
        // and not from the initialiser.
        ASSERT_EQ(frame_interpolation_schedule_begin(&s, kT, kTps, 60.0, 120.0), 1);
        EXPECT_EQ(frame_interpolation_schedule_begin(&s, kT, c.tps, c.source, c.target), 0);
        EXPECT_EQ(s.next_source, 0.0);
        EXPECT_EQ(s.present_period, 0.0);
        EXPECT_EQ(frame_interpolation_schedule_next(&s, kT, nullptr, nullptr), 0);
        EXPECT_EQ(frame_interpolation_schedule_end(&s), 0u);
    }
    EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, kT, kTps, 60, 120), 0);
    EXPECT_EQ(frame_interpolation_schedule_end(nullptr), 0u);
}

}  // namespace
