// BIOS status, the BIOS prompts and the predicates that gate Play, setup and regeneration.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "model_test_util.h"

using namespace lm_test;

namespace {

// The host's BIOS check as a table: "retail" needs a rebuild, "good" is compiled in, "bad" is not
// a BIOS; the empty path asks about OpenBIOS.
int s_bios_calls;
// The path is matched by substring, so retail.bin, retail2.bin and retail3.bin all need a rebuild.
// No file is opened, which is why the /x/ paths need not exist.
int fake_verify_bios(const char* path, RecompLauncherCBiosVerify* v) {
    // Counted before any branch, so a test can tell that the model did not ask at all.
    ++s_bios_calls;
    const std::string p = path;
    if (p.empty()) {
        v->ok = 1;
        return 1;
    }
    if (p.find("retail") != std::string::npos) {
        v->ok = 1;
        v->needs_rebuild = 1;
        std::strcpy(v->message, "needs rebuild");
    } else if (p.find("good") != std::string::npos) {
        v->ok = 1;
        std::strcpy(v->message, "SCPH1001.BIN (CRC OK).");
    } else if (p.find("silent") != std::string::npos) {
        // Returning 0 means the check itself failed, which differs from a check that ran and
        // turned the file down with a message.
        return 0;
    } else {
        std::strcpy(v->message, "BIOS must be exactly 512 KiB (got 1). Use SCPH1001.BIN.");
    }
    return 1;
}

// Sets up the host's side of the BIOS check but does not call init(), so each test can still
// change g before the model is built from it.
struct Fixture : MediaFixture {
    Fixture() {
        g.bios_selectable = 1;
        g.verify_bios = fake_verify_bios;
    }
};

TEST(LauncherBiosStatus, StatusTexts) {
    Fixture f;
    // A game without a BIOS choice counts as fine and shows no status text.
    f.g.bios_selectable = 0;
    f.init();
    EXPECT_EQ(f.m->bios_ok, 1);
    EXPECT_STREQ(f.m->bios_status, "");

    f.g.bios_selectable = 1;
    // Without a host check the model can only look whether the file exists. The empty path stands
    // for OpenBIOS and passes; missing.bin was never created and fails.
    f.g.verify_bios = nullptr;
    f.init();
    EXPECT_EQ(f.m->bios_ok, 1);
    EXPECT_STREQ(f.m->bios_status, "Using OpenBIOS.");
    std::strcpy(f.m->settings.bios_path, (f.dir.path / "missing.bin").c_str());
    // Writing the path straight into the settings leaves the old status standing, so it has to be
    // worked out again before it is read.
    launcher_model_refresh_bios_status(f.m.get());
    EXPECT_EQ(f.m->bios_ok, 0);
    EXPECT_STREQ(f.m->bios_status, "BIOS file not found.");

    f.g.verify_bios = fake_verify_bios;  // answers ok with an empty message for OpenBIOS
    f.init();
    EXPECT_STREQ(f.m->bios_status, "Using OpenBIOS.");
    // This file does not exist either, yet the text is about verification: once the host has a
    // check, its answer decides and not the file lookup.
    std::strcpy(f.m->settings.bios_path, "/x/silent.bin");
    launcher_model_refresh_bios_status(f.m.get());
    EXPECT_STREQ(f.m->bios_status, "BIOS verification failed.");
    EXPECT_EQ(f.m->bios_ok, 0);
    std::strcpy(f.m->settings.bios_path, "/x/retail.bin");
    launcher_model_refresh_bios_status(f.m.get());
    // Needing a rebuild is a flag of its own, and the host's message is shown as it came.
    EXPECT_EQ(f.m->bios_needs_regen, 1);
    EXPECT_STREQ(f.m->bios_status, "needs rebuild");
}

TEST(LauncherBiosPrompts, ProposalsWithTheWizardClosedAndOpen) {
    Fixture f;
    f.init();
    // With the wizard closed, a BIOS that needs a rebuild is only proposed. The path waits in
    // bios_proposed_path behind the prompt, and the settings stay on OpenBIOS. Cancelling clears
    // both the proposal and the prompt.
    launcher_model_request_bios_path(f.m.get(), "/x/retail.bin");
    EXPECT_EQ(f.m->bios_confirm_prompt, 1);
    EXPECT_STREQ(f.m->settings.bios_path, "");
    EXPECT_STREQ(f.m->bios_proposed_path, "/x/retail.bin");
    launcher_model_bios_confirm_cancel(f.m.get());
    EXPECT_STREQ(f.m->bios_proposed_path, "");
    EXPECT_EQ(f.m->bios_confirm_prompt, 0);

    // Same path twice, or OpenBIOS while OpenBIOS is chosen: nothing happens, not even a check.
    s_bios_calls = 0;
    launcher_model_request_bios_path(f.m.get(), "");
    EXPECT_EQ(s_bios_calls, 0);

    // With the wizard open a proposal is pending at once; a second one keeps the first saved path.
    std::strcpy(f.m->settings.bios_path, "/x/good.bin");
    f.m->setup_open = 1;
    // The new path enters the settings right away, so the old one is kept in bios_saved_path for a
    // revert. Only the first proposal fills it; otherwise a second would overwrite good.bin with
    // retail.bin.
    launcher_model_request_bios_path(f.m.get(), "/x/retail.bin");
    EXPECT_STREQ(f.m->settings.bios_path, "/x/retail.bin");
    EXPECT_EQ(f.m->bios_revert_pending, 1);
    EXPECT_STREQ(f.m->bios_saved_path, "/x/good.bin");
    launcher_model_request_bios_path(f.m.get(), "/x/retail2.bin");
    EXPECT_STREQ(f.m->settings.bios_path, "/x/retail2.bin");
    EXPECT_STREQ(f.m->bios_saved_path, "/x/good.bin");
    s_bios_calls = 0;
    launcher_model_request_bios_path(f.m.get(), "/x/retail2.bin");
    EXPECT_EQ(s_bios_calls, 0);
    // No generate block: accepting reverts to the path before both proposals.
    f.m->bios_proposed_path[0] = '\0';
    // Stands in for a proposal made through the prompt, which the open wizard would have bypassed.
    // Accept takes its path from this field.
    std::strcpy(f.m->bios_proposed_path, "/x/retail3.bin");
    // Accept first saves the current path, retail2.bin, over the good.bin kept earlier, and then
    // takes up retail3.bin. With no generate block it falls back to the saved path, so the
    // settings end at retail2.bin.
    launcher_model_bios_confirm_accept(f.m.get());
    EXPECT_STREQ(f.m->settings.bios_path, "/x/retail2.bin");  // accept saved the pending path, then reverted
    EXPECT_EQ(f.m->bios_revert_pending, 0);

    // A bad file shows the message and changes nothing; a good one is adopted.
    launcher_model_request_bios_path(f.m.get(), "/x/bad.bin");
    EXPECT_STREQ(f.m->bios_status, "BIOS must be exactly 512 KiB (got 1). Use SCPH1001.BIN.");
    EXPECT_STREQ(f.m->settings.bios_path, "/x/retail2.bin");
    launcher_model_request_bios_path(f.m.get(), "/x/good.bin");
    EXPECT_STREQ(f.m->settings.bios_path, "/x/good.bin");
    EXPECT_EQ(f.m->bios_ok, 1);
    // Choosing OpenBIOS is the same as emptying the path.
    launcher_model_bios_play_use_openbios(f.m.get());
    EXPECT_STREQ(f.m->settings.bios_path, "");
}

// Differs from the end of the test above in that both paths come in through requests and no accept
// follows. The saved path is therefore still the first one, good.bin, when the revert happens.
TEST(LauncherBiosPrompts, RevertAfterTwoProposalsRestoresTheOriginal) {
    Fixture f;
    f.init();
    std::strcpy(f.m->settings.bios_path, "/x/good.bin");
    f.m->setup_open = 1;
    launcher_model_request_bios_path(f.m.get(), "/x/retail.bin");
    launcher_model_request_bios_path(f.m.get(), "/x/retail2.bin");
    ASSERT_EQ(f.m->bios_revert_pending, 1);
    launcher_model_bios_play_generate(f.m.get());  // no generate block: reverts
    EXPECT_STREQ(f.m->settings.bios_path, "/x/good.bin");
    EXPECT_EQ(f.m->bios_revert_pending, 0);
    // Cleared along with the pending flag, so nothing of the old path is left over once it is
    // restored.
    EXPECT_STREQ(f.m->bios_saved_path, "");
}

// The three predicates are separate answers. A retail BIOS with an accepted disc gives 1, 1, 1:
// the launch predicate holds, and the needed rebuild shows only in the blocking one. A bad BIOS
// gives 0, 1, 0. Disc verdicts 1 and 2 pass, 0 and 3 do not, and with a rejected disc the BIOS is
// not reported as the obstacle.
TEST(LauncherGating, PredicatesTable) {
    struct Case {
        const char* name;
        const char* bios;     // settings.bios_path
        int verdict;          // host disc verdict
        bool job;             // a job runs
        bool select_file;
        int launch, blocks, finish;
    } cases[] = {
        {"openbios, good disc", "", 1, false, true, 1, 0, 1},
        {"openbios, warned disc", "", 2, false, true, 1, 0, 1},
        {"openbios, rejected disc", "", 3, false, true, 0, 0, 0},
        {"openbios, unrecognised disc", "", 0, false, true, 0, 0, 0},
        {"retail needing rebuild", "/x/retail.bin", 1, false, true, 1, 1, 1},
        {"retail needing rebuild, disc rejected", "/x/retail.bin", 3, false, true, 0, 0, 0},
        {"bad BIOS", "/x/bad.bin", 1, false, true, 0, 1, 0},
        {"job running", "/x/retail.bin", 1, true, true, 0, 0, 0},
        {"no file", "", 1, false, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        // The host callback is a plain function pointer, so the lambda cannot capture; it can
        // still read a static local. The value is assigned on the next line because a static is
        // initialised only once, not in each pass.
        static int verdict;
        verdict = c.verdict;
        f.g.verify_disc = [](const char*, RecompLauncherCDiscVerify* v) {
            v->verdict = verdict;
            return 1;
        };
        // Calls the init function directly, since the "no file" case has to pass a null path.
        launcher_model_init(f.m.get(), nullptr, &f.g, c.select_file ? f.disc.c_str() : nullptr);
        std::strcpy(f.m->settings.bios_path, c.bios);
        // The path was set after init, so the BIOS flags that the predicates read must be brought
        // up to date first.
        launcher_model_refresh_bios_status(f.m.get());
        f.m->job_running = c.job;
        EXPECT_EQ(launcher_model_can_launch(f.m.get()), c.launch) << c.name;
        EXPECT_EQ(launcher_model_bios_blocks_play(f.m.get()), c.blocks) << c.name;
        EXPECT_EQ(launcher_model_can_finish_setup(f.m.get()), c.finish) << c.name;
    }
}

// Play asks the host whether the game may start now. A refusal keeps the launcher (no Play exit),
// stands in the error line on the dashboard, and leaves the gating predicates as they were; a later
// yes takes the refusal away but not another error that replaced it.
TEST(LauncherGating, PlayCheckRefusalStandsInTheErrorLine) {
    // Static so that the captureless lambdas below can use them, and assigned separately so that a
    // repeated run in the same process starts from zero again.
    static int allow, calls;
    allow = 0;
    calls = 0;
    MediaFixture f;
    f.g.verify_disc = [](const char*, RecompLauncherCDiscVerify* v) {
        v->verdict = 1;
        return 1;
    };
    f.g.check_play = [](char* err, size_t size) {
        ++calls;
        if (!allow) std::snprintf(err, size, "Cannot play: the folder /c is in use by another game (process 7).");
        return allow;
    };
    f.init();
    EXPECT_EQ(calls, 0) << "asked only on Play";
    // Leaves the dashboard first; otherwise the switch back to it on a refusal could not be seen.
    launcher_model_set_view(f.m.get(), LAUNCHER_VIEW_SETTINGS);
    ASSERT_EQ(launcher_model_can_launch(f.m.get()), 1);
    EXPECT_EQ(launcher_model_play_check(f.m.get()), 0);
    EXPECT_STREQ(f.m->job_error, "Cannot play: the folder /c is in use by another game (process 7).");
    EXPECT_EQ(f.m->view, LAUNCHER_VIEW_DASHBOARD);
    EXPECT_EQ(f.m->exit_code, 0);
    EXPECT_EQ(launcher_model_can_launch(f.m.get()), 1) << "Play stays enabled";
    EXPECT_EQ(launcher_model_bios_blocks_play(f.m.get()), 0);

    allow = 1;
    // The error line still holds the refusal of the last check, so a yes clears it.
    EXPECT_EQ(launcher_model_play_check(f.m.get()), 1);
    EXPECT_STREQ(f.m->job_error, "") << "the refusal no longer holds";
    allow = 0;
    EXPECT_EQ(launcher_model_play_check(f.m.get()), 0);
    // Replaces the refusal with an unrelated error. The next yes must recognise that the text is
    // not its own and leave it.
    std::strcpy(f.m->job_error, "Rebuild failed.");
    allow = 1;
    EXPECT_EQ(launcher_model_play_check(f.m.get()), 1);
    EXPECT_STREQ(f.m->job_error, "Rebuild failed.");
    // Four play checks were made since the counter was reset. The calls to the gating predicates
    // in between added nothing, so they do not ask the host.
    EXPECT_EQ(calls, 4);

    // A host that refuses without a reason still says something; no host check lets Play go on.
    allow = 0;
    // This callback leaves the buffer untouched, so the text must come from the model's fallback.
    f.g.check_play = [](char*, size_t) { return 0; };
    f.init();
    EXPECT_EQ(launcher_model_play_check(f.m.get()), 0);
    EXPECT_STREQ(f.m->job_error, "The game cannot start now.");
    f.g.check_play = nullptr;
    f.init();
    EXPECT_EQ(launcher_model_play_check(f.m.get()), 1);
}

// Removes one obstacle at a time and reads which text comes next. Several hold at once, so the
// results also show the order: the missing project is named before the missing second disc, and a
// running job before the missing disc image.
TEST(LauncherGating, RegenBlockerTextsAndToolchainStep) {
    Fixture f;
    const std::string d2 = (f.dir.path / "game2.cue").string();
    // The entries only point into f.disc and d2, so both strings must outlive the model's use of
    // the roster.
    const RecompLauncherCDiscEntry roster[2] = {{1, nullptr, f.disc.c_str()}, {2, nullptr, d2.c_str()}};
    f.g.generate_block_present = 1;
    f.g.disc_roster = roster;
    f.g.disc_roster_count = 2;
    f.init();
    std::strcpy(f.m->settings.bios_path, "/x/retail.bin");
    launcher_model_refresh_bios_status(f.m.get());
    ASSERT_EQ(launcher_model_setup_needs_bios_regen(f.m.get()), 1);
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(f.m.get()), "Generate is unavailable (project/SDK not found)");
    // Having this callback is what counts as an available project here. The next blocker is then
    // disc 2, whose file has not been written yet.
    f.m->prepare_disc = [](const char*, char*, size_t, char*, size_t) { return 0; };
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(f.m.get()), "Locate every disc of the set first");
    EXPECT_EQ(launcher_model_can_finish_setup(f.m.get()), 0);
    write_size(d2, 4096);
    // A null text means that nothing blocks, and the regeneration may start.
    EXPECT_EQ(launcher_model_setup_bios_regen_blocker(f.m.get()), nullptr);
    EXPECT_EQ(launcher_model_can_start_bios_regen(f.m.get()), 1);
    // Sets the verdict by hand, which spares a new disc check.
    f.m->disc_check.verdict = 3;
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(f.m.get()), "Disc image not accepted");
    launcher_model_set_rom(f.m.get(), nullptr);
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(f.m.get()), "Select a disc image first");
    f.m->job_running = 1;
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(f.m.get()), "Wait for the current job to finish");
    f.m->job_running = 0;
    f.m->generate_required = 1;
    EXPECT_EQ(launcher_model_setup_media_confirm_only(f.m.get()), 0);
    f.m->generate_required = 0;
    EXPECT_EQ(launcher_model_setup_media_confirm_only(f.m.get()), 1);

    struct Tool {
        bool step, job, ready, update, skipped, download;
        const char* zip;
        int advance;
    } tools[] = {
        {false, true, false, false, false, false, "", 1},  {true, true, true, false, false, true, "", 0},
        {true, false, false, false, false, true, "", 1},   {true, false, false, false, false, false, "", 0},
        {true, false, false, false, false, false, "/t.zip", 1}, {true, false, true, false, false, false, "", 1},
        {true, false, true, true, false, false, "", 0},    {true, false, true, true, true, false, "", 1},
    };
    // Without the toolchain step the wizard may always go on, even during a job. With it, a
    // running job blocks first. A toolchain that is not ready needs a download or a zip path, and
    // a ready one is held up only by an update that was not skipped.
    for (const Tool& t : tools) {
        f.m->toolchain_step = t.step;
        f.m->job_running = t.job;
        f.m->toolchain_ready = t.ready;
        f.m->toolchain_update_available = t.update;
        f.m->toolchain_update_skipped = t.skipped;
        f.m->toolchain_download = t.download;
        std::strcpy(f.m->toolchain_zip_path, t.zip);
        EXPECT_EQ(launcher_model_can_advance_toolchain(f.m.get()), t.advance)
            << t.step << t.job << t.ready << t.update << t.skipped << t.download << t.zip;
    }
    // No model means no toolchain step to wait for.
    EXPECT_EQ(launcher_model_can_advance_toolchain(nullptr), 1);
    f.m->job_running = 0;
    f.m->toolchain_step = f.m->toolchain_ready = f.m->toolchain_update_available = 1;
    f.m->toolchain_update_skipped = 0;
    // Skipping does more than set the flag: it moves the wizard on to step 1, BIOS and disc, and
    // says so in the status line.
    launcher_model_skip_toolchain_update(f.m.get());
    EXPECT_EQ(f.m->toolchain_update_skipped, 1);
    EXPECT_EQ(f.m->setup_step, 1);
    EXPECT_STREQ(f.m->job_status, "Keeping current toolchain \u2014 continue with BIOS and disc.");
}

TEST(LauncherGating, SetupWizardOpensWhenMediaOrToolchainNeedWork) {
    struct Case {
        bool file, ready, update, step;
        int open, setup_step;
    } cases[] = {
        {false, false, false, true, 1, 0}, {false, true, false, true, 1, 1}, {false, true, true, true, 1, 0},
        {true, true, false, true, 0, 1},   {false, false, false, false, 1, 1},
    };
    // The wizard opens when the file is missing, and step 0, the toolchain, comes first while that
    // is not ready or has an update. With a file and a ready toolchain it stays closed. The last
    // case has no toolchain step, so it starts at 1 although nothing is ready.
    for (const Case& c : cases) {
        Fixture f;
        f.g.generate_block_present = 1;
        f.g.toolchain_step = c.step;
        static bool ready, update;
        ready = c.ready;
        update = c.update;
        f.g.toolchain_is_ready = [] { return ready ? 1 : 0; };
        // Fills in both versions even when it returns 0. The current version must therefore reach
        // the model without an update being offered.
        f.g.check_toolchain_update = [](char* cur, size_t, char* latest, size_t) {
            std::strcpy(cur, "1.0.14");
            std::strcpy(latest, "1.0.15");
            return update ? 1 : 0;
        };
        launcher_model_init(f.m.get(), nullptr, &f.g, c.file ? f.disc.c_str() : nullptr);
        EXPECT_EQ(f.m->setup_open, c.open) << c.file << c.ready << c.update;
        EXPECT_EQ(f.m->setup_step, c.setup_step) << c.file << c.ready << c.update;
        if (c.step && c.ready) {
            EXPECT_STREQ(f.m->toolchain_version, "1.0.14");
        }
    }
}

}  // namespace
