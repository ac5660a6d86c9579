// Widescreen projection, geometry-correction cache, precision timeline, precise NCLIP, dome probe.
#include <gtest/gtest.h>

#include "gte_test_util.h"

namespace {

using namespace Kestrovan::GTE;

// The low six bits choose the command; bit 19 is sf, set here for RTPS.
constexpr uint32_t kRtps = 0x0080001;  // sf 1
constexpr uint32_t kNclip = 0x0000006;

// The hook settings and caches live outside CPUState, so the world is reset on both sides of a
// test; otherwise an aspect or dome site set here would leak into the next suite.
class GteHooks : public ::testing::Test {
protected:
    void SetUp() override { reset_gte_world(); }
    void TearDown() override { reset_gte_world(); }

    // Projects (vx, 0, 0) at depth trz with H = 1000 and no screen offset; returns SX2.
    int project_x(int vx, int trz, int ofx = 0) {
        // Control registers 1 and 3 are not written and stay zero from the fixture, so with 0x1000
        // as 1.0 the rotation is the identity. The unscaled result is vx * 1000 / trz plus ofx in
        // 16.16: vx 400 at trz 800 gives 500.
        set_ctrl(cpu, {{0, 0x1000}, {2, 0x1000}, {4, 0x1000}, {5, 0}, {6, 0}, {7, static_cast<uint32_t>(trz)},
                       {24, static_cast<uint32_t>(ofx)}, {25, 0}, {26, 1000}});
        set_data(cpu, {{0, pack_xy(vx, 0)}, {1, 0}});
        gte_execute(&cpu, kRtps);
        return static_cast<int16_t>(gte_read_data(&cpu, 14));
    }
    CPUState cpu{};
};

// The factor is 4*den / (3*num), so 16:9 gives 36/48. The last row follows 21:9, so its 400 shows
// that a rejected ratio puts 1/1 in place of the 4/7 before it.
TEST_F(GteHooks, DisplayAspectSetsHorizontalFactor) {
    struct {
        int num, den, x_at_400;
    } const cases[] = {
        {16, 9, 300},  // 3/4
        {4, 3, 400},   // 1/1
        {0, 9, 400},   {16, 0, 400}, {-16, 9, 400},
        {21, 9, 228},  // 4*9/(3*21) = 36/63 = 4/7: 400*4/7 = 228.57
        {0x7FFFFFFF, 0x7FFFFFFE, 400},  // factor too fine to scale safely: left at 1/1
    };
    for (const auto& c : cases) {
        gte_set_display_aspect(c.num, c.den);
        // SZ3 = 1000 = H gives n = 1.0, so SX2 = vx scaled.
        EXPECT_EQ(project_x(400, 1000), c.x_at_400) << c.num << ":" << c.den;
    }
}

TEST_F(GteHooks, ScalingTruncatesTowardsZero) {
    gte_set_display_aspect(16, 9);
    // 401 * 3/4 is 300.75, which 16.16 holds exactly, so the rounding comes from the final shift
    // to whole pixels. Scaling the whole-number vertex first and truncating would give -300 here.
    EXPECT_EQ(project_x(-401, 1000), -301) << "-300.75 in 16.16 floors to -301";
    EXPECT_EQ(project_x(401, 1000), 300);
}

TEST_F(GteHooks, NativeFourThreeLeavesXAlone) {
    gte_set_display_aspect(16, 9);
    g_fake_ws_native_43 = 1;
    EXPECT_EQ(project_x(400, 1000), 400);
    // The query count shows that the projection really asked for the flag.
    EXPECT_GT(g_fake_ws_native_43_queries, 0);
}

// With suppression on, vertices at or beyond the threshold skip the widescreen factor while nearer
// ones still get it. Depths 899 and 900 pin the comparison from both sides: 900 itself is already
// far.
TEST_F(GteHooks, FarThresholdWithSuppression) {
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    gte_ws_set_far_threshold(900);
    // H = 1000 and SZ3 899/900 give n just above/below 1.0; compare against the unscaled projection.
    const int near_scaled = project_x(400, 899);
    const int far_plain = project_x(400, 900);
    gte_set_display_aspect(4, 3);
    const int near_plain = project_x(400, 899);
    // 400 * 1000/899 is 444.9, read back as 444 plain and 333 scaled. 444 * 3/4 is also 333, so
    // comparing whole pixels works for these numbers; other inputs could differ by one.
    EXPECT_EQ(near_scaled, near_plain * 3 / 4);
    EXPECT_EQ(far_plain, project_x(400, 900)) << "far vertex not scaled";

    gte_set_display_aspect(16, 9);
    gte_ws_set_dome_expand(1, 16, 9);  // 4/3
    EXPECT_EQ(project_x(300, 1000), 400) << "far vertex dome-scaled";
    EXPECT_EQ(project_x(300, 800), 281) << "near vertex widescreen-scaled (n = 1.25)";

    uint32_t mn, mx, n, far;
    // Counted are depths 899 and 900 from the first pass and 1000 and 800 from the dome pass. The
    // projections made at 4:3 are left out because no widescreen factor was in force. 900 and 1000
    // make up the far count.
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 800u);
    EXPECT_EQ(mx, 1000u);
    EXPECT_EQ(n, 4u) << "only vertices that went through the suppressed path";
    EXPECT_EQ(far, 2u);
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 0u) << "min reads 0 after the reset";
    EXPECT_EQ(mx, 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(far, 0u);
}

TEST_F(GteHooks, DomeExpandFactor) {
    gte_ws_set_dome_expand(1, 16, 9);
    EXPECT_EQ(project_x(300, 1000), 400) << "4/3 on a far vertex without widescreen";
    const int near_dome = project_x(300, 899);
    gte_ws_set_dome_expand(0, 16, 9);
    EXPECT_EQ(near_dome, project_x(300, 899)) << "near vertex untouched";
    gte_ws_set_dome_expand(1, 16, 9);
    // The call before this one puts 4/3 in force, so 300 afterwards shows that a 4:3 ratio cancels
    // the expansion instead of keeping the earlier factor.
    gte_ws_set_dome_expand(1, 4, 3);
    EXPECT_EQ(project_x(300, 1000), 300) << "4*3 is not below 3*4";
    gte_ws_set_dome_expand(0, 16, 9);
    EXPECT_EQ(project_x(300, 1000), 300) << "dome off";
}

TEST_F(GteHooks, DomeSitesSkipWidescreenScaling) {
    gte_set_display_aspect(16, 9);
    const uint32_t sites[] = {0x80012340};
    gte_ws_configure_dome_sites(sites, 1);
    // A return address lies 8 bytes past the call, beyond its delay slot. Taking off 8 and
    // ignoring the segment bits gives 0x12340 for both this caller and the list entry, while
    // 0x80012350 below comes out as 0x12348 and is scaled as usual.
    gte_set_caller_ra(0xA0012348);  // another segment's form of the same site, plus 8
    EXPECT_EQ(project_x(400, 1000), 400);
    gte_set_caller_ra(0x80012350);
    EXPECT_EQ(project_x(400, 1000), 300);
    gte_ws_configure_dome_sites(sites, -5);
    gte_set_caller_ra(0x80012348);
    EXPECT_EQ(project_x(400, 1000), 300) << "negative count clears the list";
}

TEST_F(GteHooks, DomeProbeKeepsFortyEightCallers) {
    gte_dome_probe(1, 900);
    // Forty-nine callers meet a table of 48, so the last one is dropped and the earlier ones keep
    // their slots in order of arrival.
    for (uint32_t caller = 1; caller <= 49; ++caller) {
        gte_set_caller_ra(caller);
        project_x(10, 1000 + static_cast<int>(caller));
    }
    // Caller 5 sits at index 4. Its repeat at depth 2000 raises its count to 2 and its maximum to
    // 2000, and the projection at 800 changes neither.
    gte_set_caller_ra(5);
    project_x(10, 2000);
    project_x(10, 800);  // below the threshold
    uint32_t callers[64], counts[64], maxz[64];
    ASSERT_EQ(gte_dome_probe_dump(callers, counts, maxz, 64), 48);
    EXPECT_EQ(callers[0], 1u);
    EXPECT_EQ(callers[47], 48u);
    EXPECT_EQ(counts[4], 2u);
    EXPECT_EQ(maxz[4], 2000u);
    EXPECT_EQ(gte_dome_probe_dump(callers, counts, maxz, 3), 3);
    EXPECT_EQ(gte_dome_probe_dump(callers, counts, maxz, 0), 0);
    gte_dome_probe(0, 0);
    EXPECT_EQ(gte_dome_probe_dump(callers, counts, maxz, 64), 48) << "turning off keeps entries";
    gte_dome_probe(1, 0);
    EXPECT_EQ(gte_dome_probe_dump(callers, counts, maxz, 64), 0) << "turning on clears";
}

TEST_F(GteHooks, ReplaySandboxKeepsStatisticsAndCallerCell) {
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    gte_set_caller_ra(0x1234);
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    gte_set_caller_ra(0x9999);
    EXPECT_EQ(project_x(400, 1000), 400) << "computes as usual (far, suppressed)";
    gte_replay_side_effects_end();
    EXPECT_EQ(gte_caller_ra(), 0x1234u);
    // Starting from 99 makes sure that the 0 is written by the call.
    uint32_t n = 99;
    gte_ws_get_sz_stats(nullptr, nullptr, &n, nullptr);
    EXPECT_EQ(n, 0u);
}

// ---- geometry-correction cache ----

TEST_F(GteHooks, GeometryCacheRecordsAndFinds) {
    gte_geometry_correction_set(1);
    ASSERT_TRUE(gte_geometry_correction_enabled());
    EXPECT_TRUE(pgxp_enabled()) << "geometry correction asks for PGXP";
    // H = 1000, SZ3 = 3000: n = 1/3, so 100 projects to 33.33.
    project_x(100, 3000, 10 << 16);
    const uint32_t sxy = gte_read_data(&cpu, 14);
    EXPECT_EQ(static_cast<int16_t>(sxy), 43);
    int32_t x = 0, y = 0;
    ASSERT_EQ(gte_geometry_correction_lookup(sxy, &x, &y), 1);
    EXPECT_EQ(x >> 16, 43);
    // The expected fraction is a third, about 0x5555. The window leaves room for rounding in the
    // quotient n, which the projection multiplies by 100.
    EXPECT_GT(x & 0xFFFF, 0x5000);
    EXPECT_LT(x & 0xFFFF, 0x5800);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(gte_geometry_correction_lookup(pack_xy(44, 0), &x, &y), 0);
    uint32_t lookups, hits, unrec, ambig;
    gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
    EXPECT_EQ(lookups, 2u);
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(unrec, 1u);
    EXPECT_EQ(ambig, 0u);
    EXPECT_EQ(gte_geometry_correction_hits(), 1u);

    gte_geometry_correction_set(1);  // any set makes recorded entries stale
    EXPECT_EQ(gte_geometry_correction_lookup(sxy, &x, &y), 0);
}

TEST_F(GteHooks, GeometryCacheAmbiguityAndLimits) {
    gte_geometry_correction_set(1);
    project_x(100, 3000);  // 33.33
    project_x(99, 2990);   // 33.11: same integer, other fraction
    const uint32_t sxy = gte_read_data(&cpu, 14);
    ASSERT_EQ(static_cast<int16_t>(sxy), 33);
    int32_t x, y;
    // Both projections land on pixel (33, 0) with different fractions, so the cache cannot tell
    // which vertex is meant and refuses. Answering with either one could shift the other by about
    // a fifth of a pixel.
    EXPECT_EQ(gte_geometry_correction_lookup(sxy, &x, &y), 0);
    uint32_t ambig = 0;
    gte_geometry_correction_stats(nullptr, nullptr, nullptr, &ambig);
    EXPECT_EQ(ambig, 1u);
    gte_precision_timeline_invalidate();
    project_x(100, 3000);
    EXPECT_EQ(gte_geometry_correction_lookup(sxy, &x, &y), 1) << "new generation starts clean";

    project_x(5000, 1000);  // saturates at 1023: not recorded
    EXPECT_EQ(static_cast<int16_t>(gte_read_data(&cpu, 14)), 1023);
    EXPECT_EQ(gte_geometry_correction_lookup(pack_xy(1023, 0), &x, &y), 0);
    // 1024 and -1025 lie one step outside the screen range of -1024 to 1023.
    EXPECT_EQ(gte_geometry_correction_lookup(pack_xy(1024, 0), &x, &y), 0) << "outside the key range";
    EXPECT_EQ(gte_geometry_correction_lookup(pack_xy(-1025, 0), &x, &y), 0);
}

TEST_F(GteHooks, GeometryCacheOffOrSpeculativeMisses) {
    project_x(100, 3000);
    int32_t x, y;
    EXPECT_EQ(gte_geometry_correction_lookup(gte_read_data(&cpu, 14), &x, &y), 0) << "disabled";
    gte_geometry_correction_set(1);
    gte_precision_speculative_begin();
    project_x(100, 3000);
    EXPECT_EQ(gte_geometry_correction_lookup(gte_read_data(&cpu, 14), &x, &y), 0);
    gte_precision_speculative_end();
    // The lookup is repeated after the end because the miss during speculation could come from the
    // lookup being refused, which would not prove that the projection left no entry.
    EXPECT_EQ(gte_geometry_correction_lookup(gte_read_data(&cpu, 14), &x, &y), 0) << "nothing recorded while speculative";
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    project_x(100, 3000);
    gte_replay_side_effects_end();
    EXPECT_EQ(gte_geometry_correction_lookup(gte_read_data(&cpu, 14), &x, &y), 0) << "nothing recorded in a replay";
}

TEST_F(GteHooks, GeometryGenerationWrapClearsTheCache) {
    gte_geometry_correction_set(1);
    gte_geometry_test_set_generation(0xFFFFFFFF);
    project_x(100, 3000);
    const uint32_t sxy = gte_read_data(&cpu, 14);
    int32_t x, y;
    ASSERT_EQ(gte_geometry_correction_lookup(sxy, &x, &y), 1);
    gte_precision_timeline_invalidate();
    // The generation goes from 0xFFFFFFFF to 1, passing over 0. Entries are matched by the
    // generation they were written under, so without clearing at the wrap old ones would come back
    // to life once the count reached their value again.
    EXPECT_EQ(gte_geometry_test_generation(), 1u);
    EXPECT_EQ(gte_geometry_correction_lookup(sxy, &x, &y), 0);
    // Walk the generation back round to the value the entry was written under: it must stay dead.
    gte_geometry_test_set_generation(0xFFFFFFFF);
    EXPECT_EQ(gte_geometry_correction_lookup(sxy, &x, &y), 0);
}

TEST_F(GteHooks, TimelineInvalidationInsideSpeculationWaitsForTheOutermostEnd) {
    gte_geometry_correction_set(1);
    pgxp_set_enabled(1);
    // Read after the enabling calls, since setting the geometry cache also retires its entries and
    // the checks below look for a single step caused by the invalidation.
    const uint32_t geom = gte_geometry_test_generation();
    const uint32_t gen = pgxp_test_generation();
    gte_precision_speculative_begin();
    gte_precision_speculative_begin();
    gte_precision_timeline_invalidate();
    EXPECT_EQ(gte_geometry_test_generation(), geom);
    EXPECT_EQ(pgxp_test_generation(), gen);
    EXPECT_EQ(gte_precision_load_word(0x100, 0, nullptr, nullptr, nullptr), 0);
    // The inner end leaves the request pending; the outer one carries it out once, for the
    // geometry cache and PGXP together.
    gte_precision_speculative_end();
    EXPECT_EQ(gte_geometry_test_generation(), geom);
    gte_precision_speculative_end();
    EXPECT_EQ(gte_geometry_test_generation(), geom + 1);
    EXPECT_EQ(pgxp_test_generation(), gen + 1);
    EXPECT_TRUE(pgxp_test_active());
    gte_precision_speculative_end();  // unbalanced end does nothing
    EXPECT_EQ(gte_geometry_test_generation(), geom + 1);
}

// ---- precise NCLIP ----

TEST_F(GteHooks, PreciseNclipSignBesideTheIntegerResult) {
    pgxp_set_enabled(1);
    g_fake_ws_precise_nclip = 1;
    // Integer triangle is degenerate (MAC0 0); the precise one turns clockwise.
    set_data(cpu, {{12, pack_xy(0, 0)}, {13, pack_xy(10, 0)}, {14, pack_xy(20, 0)}});
    pgxp_test_seed_gte_sxy(0, pack_xy(0, 0), 0, 0, 0, 1);
    // This vertex has a precise Y of 0.5 (0x8000 in 16.16), so the cross product is 0 - 20 * 0.5 =
    // -10, while the integer words all have Y 0 and give 0.
    pgxp_test_seed_gte_sxy(1, pack_xy(10, 0), 10 << 16, 0x8000, 0, 1);
    pgxp_test_seed_gte_sxy(2, pack_xy(20, 0), 20 << 16, 0, 0, 1);
    gte_execute(&cpu, kNclip);
    EXPECT_EQ(gte_read_data(&cpu, 24), 0u) << "MAC0 keeps the integer result";
    // The precise sign is used when the operand equals the last MAC0, here 0. This is where the
    // two results disagree: the integer one is not negative, the precise one is.
    EXPECT_EQ(gte_nclip_precise_bltz(0), 1);
    EXPECT_EQ(gte_nclip_precise_bltz(5), 0) << "another value: its own sign bit";
    EXPECT_EQ(gte_nclip_precise_bltz(0x80000000), 1);
    uint64_t hits, fallbacks, disagreements;
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(fallbacks, 0u);
    EXPECT_EQ(disagreements, 1u);

    // A record that belongs to another word falls back.
    pgxp_test_seed_gte_sxy(2, pack_xy(21, 0), 21 << 16, 0, 0, 1);
    // SXY2 still holds (20, 0) while the seeded record describes (21, 0), so the sign of the
    // integer result is used.
    gte_execute(&cpu, kNclip);
    EXPECT_EQ(gte_nclip_precise_bltz(0), 0);
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    EXPECT_EQ(fallbacks, 1u);

    // Switched off: neither hit nor fallback.
    g_fake_ws_precise_nclip = 0;
    gte_execute(&cpu, kNclip);
    gte_nclip_precise_stats(&hits, &fallbacks, nullptr);
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(fallbacks, 1u);
}

TEST_F(GteHooks, EmptyProbes) {
    // Filled beforehand so that the terminating zero must come from the dump call.
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(gte_rtp_ring_total() + gte_latch_total() + gte_intpl_ring_total(), 0u);
    EXPECT_EQ(gte_rtp_ring_dump_json(buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(gte_fstat_dump_json(nullptr, 100), 0);
}

// The command count the debug server reports: one per guest command, none for a replay.
TEST_F(GteHooks, ExecCountCountsGuestCommandsNotReplays) {
    // Measured from a baseline so that commands run by earlier tests do not matter.
    const uint32_t n0 = gte_get_exec_count();
    gte_execute(&cpu, kNclip);
    gte_execute(&cpu, kRtps);
    EXPECT_EQ(gte_get_exec_count(), n0 + 2);
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    gte_execute(&cpu, kRtps);
    gte_replay_side_effects_end();
    EXPECT_EQ(gte_get_exec_count(), n0 + 2);
}

}  // namespace
