// The mod runtime's record over mods roots the tests write: initialisation, commit (errors,
// a failed commit keeping the plan in force, the sector indexes), the networked-game clear, and
// the guarded executable writes at the entry point and after a state load, on the fake machine.
#include <gtest/gtest.h>

#include "runtime_fixture.h"

using namespace KestrovanV4;
using namespace modtest;

namespace {

// Adds nothing to the fixture. SetUp resets the fake machine and writes the executable but leaves
// the process-wide record alone, so a test must call init before it relies on that record. The
// usual path is add, init, commit, then a dispatch or a load hook, with RAM filled in before
// whichever step tests the guards.
class ModRuntime : public RuntimeFixture {};

// Three four-byte guarded writes. Reset RAM reads as zero, so the first two guards pass untouched;
// the third passes only after a test stores a0 a1 a2 a3 at 0x10020. Tests use that to choose
// whether the plan applies or is refused.
const std::string kThreeWrites = pkg_feature("f") + pkg_patch("main_exe", 0x80010000, "00000000", "11111111") +
                                 pkg_patch("main_exe", 0x80010010, "00000000", "22222222") +
                                 pkg_patch("main_exe", 0x80010020, "a0a1a2a3", "33333333");

TEST_F(ModRuntime, UninitialisedRuntimeIsInertAndCommitSucceeds) {
    // The unclosed array makes the state file unparsable, which is what makes init fail.
    write_file(root / "state.toml", "format_version = [broken");
    std::string error;
    EXPECT_FALSE(init(0x80010000, &error));
    EXPECT_FALSE(error.empty());
    // The path names no existing file, so success here also shows that an uninitialised commit
    // does not try to read the disc.
    EXPECT_TRUE(commit(dir / "nothing.bin", &error));
    EXPECT_TRUE(mod_runtime_fingerprint().empty());
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
    EXPECT_TRUE(mods().disc_path.empty()) << "an inert commit changes nothing";
    mod_runtime_on_dispatch(0x80010000);
    // Even a dispatch at the entry address leaves the flag unset, because there is no initialised
    // plan to settle.
    EXPECT_FALSE(mods().main_exe_settled);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_runtime_clear_for_netplay(&error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "clearing an uninitialised runtime prints nothing";
}

TEST_F(ModRuntime, ResolverErrorsJoinWithLineFeedsAndFailedCommitKeepsThePlan) {
    add("good", pkg_manifest("good", kThreeWrites));
    ASSERT_TRUE(init());
    ASSERT_TRUE(commit());
    const std::string kept = mod_runtime_fingerprint();
    ASSERT_EQ(kept.size(), 64u);
    // These features are on by default and name a plugin that is not registered, so each package
    // contributes one error line. The good package stays installed beside them.
    for (const char* id : {"a", "b", "c"})
        add(id, pkg_manifest(id, pkg_feature("f") + "[[plugin]]\nfeature = \"f\"\nid = \"psx.absent\"\n"));
    // The packages were added after init, so the manager has to scan again before commit can see
    // them.
    ASSERT_TRUE(mods().manager.scan());
    std::string error;
    // Satisfies the third guard for the dispatch further down; without it the kept plan would be
    // rejected instead of applied.
    ram(0x10020, {0xa0, 0xa1, 0xa2, 0xa3});
    EXPECT_FALSE(commit({}, &error));
    EXPECT_EQ(error,
              "a/f: trusted plugin is unavailable: psx.absent\nb/f: trusted plugin is unavailable: psx.absent\n"
              "c/f: trusted plugin is unavailable: psx.absent");
    EXPECT_EQ(mods().last_error, error);
    // The failed result is stored in pending, while the fingerprint still comes from the plan in
    // force. The two must stay separate, or a bad commit would replace a working plan.
    EXPECT_FALSE(mods().pending.ok);
    EXPECT_EQ(mod_runtime_fingerprint(), kept);
    // The plan in force is still the one applied at the entry point.
    testing::internal::CaptureStdout();
    mod_runtime_on_dispatch(0x80010000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrovan: applied mod plan " + kept + "\n");
    EXPECT_EQ(ram_bytes(0x10000, 4), (std::vector<uint8_t>{0x11, 0x11, 0x11, 0x11}));
}

TEST_F(ModRuntime, DiscPatchesAreIndexedByTheSectorsTheyTouch) {
    const std::string big(5000, 'x');
    const fs::path disc = dir / "disc.iso";
    write_file(disc, "a disc");
    add("d",
        pkg_manifest("d",
                     pkg_feature("f") + pkg_overlay("disc_user", 4000, "big.bin", big) +
                         pkg_overlay("disc_raw", 100, "one.bin", "y") + pkg_patch("disc_raw", 4704, "00", "01") +
                         pkg_patch("disc_user", 2047, "00", "01"),
                     "1.0.0", disc_target("a disc")),
        {{"big.bin", big}, {"one.bin", "y"}});
    ASSERT_TRUE(init());
    ASSERT_TRUE(commit(disc));
    auto keys = [](const ModSectorIndex& index) {
        std::vector<uint32_t> out;
        for (const auto& [lba, list] : index) out.push_back(lba);
        return out;
    };
    // User offsets count 2048 bytes per sector. The overlay covers bytes 4000 to 8999: 4000 / 2048
    // gives sector 1 and 8999 / 2048 gives sector 4, so a range is listed under its first, last
    // and middle sectors.
    EXPECT_EQ(keys(mods().disc_user_overlays), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(keys(mods().disc_raw_overlays), (std::vector<uint32_t>{0}));
    // Raw offsets count 2352 bytes per sector, so 4704 is exactly the start of sector 2. The
    // overlay at raw offset 100 falls in sector 0.
    EXPECT_EQ(keys(mods().disc_raw_writes), (std::vector<uint32_t>{2}));
    // Offset 2047 is the last user byte of sector 0, and a one-byte write there must not spill
    // into sector 1.
    EXPECT_EQ(keys(mods().disc_user_writes), (std::vector<uint32_t>{0}));
}

TEST_F(ModRuntime, CommitFingerprintsADiscOncePerPath) {
    const fs::path a = dir / "a.iso", b = dir / "b.iso";
    write_file(a, "disc a");
    write_file(b, "disc b");
    ASSERT_TRUE(init());
    ASSERT_TRUE(commit());
    EXPECT_TRUE(disc_fingerprint(mods()).empty());
    ASSERT_TRUE(commit(a));
    // With no packages installed, commit leaves the read pending and this call performs it. It has
    // to come before the file is rewritten below, or the deferred read would hash the new content.
    EXPECT_EQ(disc_fingerprint(mods()), fingerprint_text("disc a"));
    write_file(a, "changed");  // the same path is not read again
    ASSERT_TRUE(commit(a));
    EXPECT_EQ(disc_fingerprint(mods()), fingerprint_text("disc a"));
    ASSERT_TRUE(commit(b));
    EXPECT_EQ(disc_fingerprint(mods()), fingerprint_text("disc b"));
}

// The image is read only when the plan depends on it; a plan that needed no read gets, when its
// fingerprint is asked for, the one an eager read would have given.
TEST_F(ModRuntime, TheDiscIsReadOnlyWhenThePlanNeedsIt) {
    const fs::path a = dir / "a.iso", b = dir / "b.iso";
    write_file(a, "disc a");
    write_file(b, "disc b");
    const std::string absent_plugin = pkg_feature("f") + "[[plugin]]\nfeature = \"f\"\nid = \"psx.absent\"\n";
    struct Case {
        const char* what;
        std::map<std::string, std::string> packages;
        bool read_at_commit;
    } cases[] = {
        {"nothing installed", {}, false},
        {"installed, nothing enabled", {{"off", pkg_manifest("off", pkg_feature("f", false) + kThreeWrites)}}, false},
        {"enabled writes", {{"on", pkg_manifest("on", kThreeWrites)}}, true},
        {"a target names this disc", {{"t", pkg_manifest("t", kThreeWrites, "1.0.0", disc_target("disc a"))}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the packages of the previous case, so that each plan is built from its own
        // packages alone.
        fs::remove_all(root);
        for (const auto& [id, manifest] : c.packages) add(id, manifest);
        ASSERT_TRUE(init());
        ASSERT_TRUE(commit(a));
        // Check this before asking for the fingerprint, since that request completes the deferred
        // read and clears the flag.
        EXPECT_EQ(mods().disc_sha256_due, !c.read_at_commit);
        // Resolves directly with the disc hash supplied, giving the reference value without
        // touching the runtime's own deferred state. Even a plan with nothing enabled has a full
        // 64-digit fingerprint.
        const std::string eager = mods().manager.resolve("KVDM-00001", mods().exe_sha256, fingerprint_text("disc a")).fingerprint;
        ASSERT_EQ(eager.size(), 64u);
        EXPECT_EQ(mod_runtime_fingerprint(), eager);
        // The late result is also stored back into pending, so later readers see the same value as
        // the caller did.
        EXPECT_EQ(mods().pending.fingerprint, eager);
        EXPECT_EQ(mods().disc_sha256, fingerprint_text("disc a"));
        EXPECT_FALSE(mods().disc_sha256_due);
    }
    // A plan still waiting names the disc it was committed for, after a failed commit for another.
    fs::remove_all(root);
    ASSERT_TRUE(init());
    ASSERT_TRUE(commit(a));
    add("bad", pkg_manifest("bad", absent_plugin));
    ASSERT_TRUE(mods().manager.scan());
    EXPECT_FALSE(commit(b));
    // The empty plan was committed for disc a and its hash is still due. The failed commit has
    // already moved the disc record to b, so the plan must remember its own disc; hashing the
    // current one would give b's fingerprint.
    EXPECT_EQ(mod_runtime_fingerprint(), fingerprint_text("source_disc=" + fingerprint_text("disc a") + "\n"));
    EXPECT_EQ(disc_fingerprint(mods()), fingerprint_text("disc b"));
}

TEST_F(ModRuntime, EntryPointMatchesEverySegment) {
    add("p", pkg_manifest("p", pkg_feature("f") + pkg_patch("main_exe", 0x80010000, "00", "5a")));
    // The same physical address 0x10000 seen through the cached, low and uncached segments. The
    // entry comparison has to ignore the segment bits.
    for (uint32_t pc : {0x80010000u, 0x00010000u, 0xA0010000u}) {
        // Restores the zero byte the guard expects; the previous pass may have left other machine
        // state behind.
        mods_fake().reset();
        ASSERT_TRUE(init(0x80010000));
        ASSERT_TRUE(commit());
        mod_runtime_on_dispatch(0x80010004);  // not the entry point
        EXPECT_EQ(mods_fake().ram[0x10000], 0);
        testing::internal::CaptureStdout();
        mod_runtime_on_dispatch(pc);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(mods_fake().ram[0x10000], 0x5a) << std::hex << pc;
        EXPECT_EQ(mods_fake().executable, (std::vector<FakeRange>{{0x10000, 1}}));
        // Putting the expected byte back makes a repeat visible: if the second dispatch applied
        // the plan again, the guard would pass and 5a would return.
        mods_fake().ram[0x10000] = 0;
        mod_runtime_on_dispatch(pc);
        EXPECT_EQ(mods_fake().ram[0x10000], 0) << "a second dispatch does nothing";
    }
}

TEST_F(ModRuntime, FailingThirdGuardWritesNothing) {
    add("p", pkg_manifest("p", kThreeWrites));
    ASSERT_TRUE(init());
    ASSERT_TRUE(commit());
    // Differs from the guard only in its third byte, so the reported address is 0x80010020 + 2 =
    // 0x80010022, the first mismatching byte and not the start of the patch.
    ram(0x10020, {0xa0, 0xa1, 0xff, 0xa3});
    testing::internal::CaptureStderr();
    mod_runtime_on_dispatch(0x80010000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrovan: mod plan " + mod_runtime_fingerprint() +
                  " rejected at 0x80010022 (expected-byte guard failed; booting unmodified)\n");
    // The first two guards do match, so zero writes means all guards are tested before anything is
    // stored.
    EXPECT_EQ(mods_fake().bus_writes, 0u);
    EXPECT_TRUE(mods_fake().executable.empty());
    // A rejection settles the plan too, so later dispatches to the entry point do not try again.
    EXPECT_TRUE(mods().main_exe_settled);
}

TEST_F(ModRuntime, FieldsWriteOnlyTheirBytesEachReported) {
    add("p", pkg_manifest("p", pkg_feature("f") +
                                   pkg_patch("main_exe", 0x80010100, "a0a1a2a3a4a5a6a7",
                                             "fields = [{ offset = 1, replace = \"b1\" }, { offset = 5, replace = \"b5b6\" }]")));
    ASSERT_TRUE(init());
    ASSERT_TRUE(commit());
    ram(0x10100, {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7});
    testing::internal::CaptureStdout();
    mod_runtime_on_dispatch(0x80010000);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ram_bytes(0x10100, 8), (std::vector<uint8_t>{0xa0, 0xb1, 0xa2, 0xa3, 0xa4, 0xb5, 0xb6, 0xa7}));
    // One bus write per replaced byte: one for b1 and two for b5 b6. The guard spans all eight
    // bytes, but the untouched ones are not rewritten.
    EXPECT_EQ(mods_fake().bus_writes, 3u);
    EXPECT_EQ(mods_fake().executable, (std::vector<FakeRange>{{0x10101, 1}, {0x10105, 2}}));
}

TEST_F(ModRuntime, DiscOnlyPlanAnnouncesItselfAndLeavesRam) {
    // Needs no disc image: the commit below names none and still succeeds.
    add("p", pkg_manifest("p", pkg_feature("f") + pkg_patch("disc_user", 16, "00", "01")));
    ASSERT_TRUE(init());
    ASSERT_TRUE(commit());
    testing::internal::CaptureStdout();
    mod_runtime_on_dispatch(0x80010000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrovan: applied mod plan " + mod_runtime_fingerprint() + "\n");
    EXPECT_EQ(mods_fake().bus_writes, 0u);
}

// Save-state loads: (when, RAM before the load) -> outcome.
TEST_F(ModRuntime, StateLoadsReapplyOnlyWhatTheGuardsAllow) {
    // The outcome depends on whether the plan was applied at the entry point. If it was, the load
    // hook writes unconditionally; if not, the loaded bytes must match either the expected or the
    // replacement bytes.
    struct Case {
        const char* name;
        bool entry_passed;                // the guest dispatched to the entry point before the load
        std::vector<uint8_t> entry_ram;   // RAM at the entry dispatch
        std::vector<uint8_t> loaded_ram;  // RAM the state brings
        std::vector<uint8_t> after;       // RAM after the post-load hook
        const char* out;                  // "applied", "reapplied", "rejected" or ""
        bool settled;
    };
    // The foreign bytes 77 00 match neither the guard 00 00 nor the replacement 12 34, so they can
    // change only through an unguarded write.
    const std::vector<uint8_t> stock{0x00, 0x00}, modded{0x12, 0x34}, foreign{0x77, 0x00};
    const Case cases[] = {
        {"after the entry point: written without reading", true, stock, foreign, modded, "reapplied", true},
        {"before the entry point, holding the mod already", false, {}, modded, modded, "reapplied", true},
        {"before the entry point, stock bytes", false, {}, stock, modded, "reapplied", true},
        {"before the entry point, foreign bytes: refused, retried at entry", false, {}, foreign, foreign, "rejected",
         false},
        {"rejected at entry, stock bytes loaded: tested, then written", true, foreign, stock, modded, "reapplied", true},
        {"rejected at entry, foreign bytes loaded: never written unguarded", true, foreign, foreign, foreign,
         "rejected", true},
    };
    add("p", pkg_manifest("p", pkg_feature("f") + pkg_patch("main_exe", 0x80010000, "0000", "1234")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mods_fake().reset();
        ASSERT_TRUE(init());
        ASSERT_TRUE(commit());
        const std::string fp = mod_runtime_fingerprint();
        // Cases that skip the entry point leave entry_ram empty, so it may be indexed only inside
        // this branch.
        if (c.entry_passed) {
            ram(0x10000, {c.entry_ram[0], c.entry_ram[1]});
            testing::internal::CaptureStdout();
            // Depending on the case, the entry dispatch reports success on stdout or a rejection
            // on stderr, so both are captured and dropped.
            testing::internal::CaptureStderr();
            mod_runtime_on_dispatch(0x80010000);
            testing::internal::GetCapturedStdout();
            testing::internal::GetCapturedStderr();
        }
        // Stands in for the load itself: it overwrites whatever the entry dispatch left, then the
        // hook runs over the result.
        ram(0x10000, {c.loaded_ram[0], c.loaded_ram[1]});
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        mod_runtime_on_savestate_loaded();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ram_bytes(0x10000, 2), c.after);
        EXPECT_EQ(mods().main_exe_settled, c.settled);
        if (std::string(c.out) == "reapplied") {
            EXPECT_EQ(out, "kestrovan: reapplied mod plan " + fp + " after savestate restore\n");
        } else {
            EXPECT_EQ(err, "kestrovan: mod plan " + fp +
                               " rejected after savestate restore at 0x80010000 (expected-byte guard failed)\n");
        }
        // A refusal before the entry point leaves the plan unsettled, so once stock bytes are in
        // RAM the normal dispatch still applies it. After an entry rejection the flag stays set.
        if (!c.settled) {  // the entry point tries again
            ram(0x10000, {0, 0});
            testing::internal::CaptureStdout();
            mod_runtime_on_dispatch(0x80010000);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(ram_bytes(0x10000, 2), modded);
        }
    }
}

TEST_F(ModRuntime, EmptyPlanAndNetplayClear) {
    add("p", pkg_manifest("p", pkg_feature("f") + pkg_patch("main_exe", 0x80010000, "00", "01") +
                                   "[[plugin]]\nfeature = \"f\"\nid = \"test.count\"\n"));
    // Static because the registered callback captures nothing. It is zeroed below since its count
    // would survive a repeated run in the same process.
    static int s_activations = 0;
    mod_register_activation_plugin("test.count", [] { ++s_activations; });
    s_activations = 0;
    ASSERT_TRUE(init());
    ASSERT_TRUE(commit());
    mod_runtime_activate_plugins();
    EXPECT_EQ(s_activations, 1);
    EXPECT_EQ(mods().current_plugin, nullptr);
    testing::internal::CaptureStdout();
    std::string error = "stale";
    EXPECT_TRUE(mod_runtime_clear_for_netplay(&error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrovan: mods cleared for netplay (vanilla session)\n");
    // A successful clear also empties the caller's error string, so an old message cannot be
    // mistaken for a new failure.
    EXPECT_EQ(error, "");
    mod_runtime_activate_plugins();
    EXPECT_EQ(s_activations, 1) << "the empty plan is not ok";
    mod_runtime_on_savestate_loaded();
    EXPECT_FALSE(mods().main_exe_settled) << "the post-load hook ignores an empty plan";
    mod_runtime_on_dispatch(0x80010000);
    EXPECT_TRUE(mods().main_exe_settled);
    // RAM at the entry point still holds the 00 the package expects, so its write would have
    // passed the guard; no writes shows that the cleared plan is really gone.
    EXPECT_EQ(mods_fake().bus_writes, 0u);
}

}  // namespace
