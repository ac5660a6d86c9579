// Background jobs with stand-in host operations: progress hand-over, refusal of a second job, the
// prepare -> rebuild chain, failures that revert a pending BIOS, the relaunch request, the spinner,
// and a launcher that ends while its job still runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include "model_test_util.h"

using namespace lm_test;

namespace {

// Read by worker threads and written by the test thread, hence atomic. Fixture opens it, so jobs
// normally run straight through. A test that wants to look at a running job closes it after
// building its Fixture and must open it again before waiting for idle, or prepare_ok never
// returns.
std::atomic<int> s_gate{0};  // stand-in operations wait while it is 0
// Counts the calls of rebuild_ok and rebuild_fail, whichever host slot they fill, so a test can
// tell that a refused starter ran nothing.
std::atomic<int> s_rebuilds{0};

void wait_gate() {
    while (!s_gate.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The first report comes before the gate and the second after it, so with the gate closed a test
// sees 0.25 for as long as it likes. Returning 1 with a path in out is what the model takes as
// success.
int prepare_ok(const char* input, char* out, size_t out_size, char*, size_t, HostProgressFn progress, void* user) {
    progress(user, "Reading disc", 0.25f);
    wait_gate();
    progress(user, "log line", -1.0f);
    // Beside the input: the worker reads nothing the test thread writes.
    std::snprintf(out, out_size, "%s/prepared.cue", fs::path(input).parent_path().c_str());
    // The last test watches for this file to learn that the worker has passed the gate.
    write_size(out, 2048);
    return 1;
}

// A null text with a valid fraction is a legal report. Only the path goes to out, no game.exe is
// made. The same function fills the pgo_optimize and fmv_timing_optimize slots, which share this
// signature.
int rebuild_ok(const char* input, char* out, size_t out_size, char*, size_t, HostProgressFn progress, void* user) {
    ++s_rebuilds;
    progress(user, nullptr, 0.5f);
    std::snprintf(out, out_size, "%s/product/game.exe", fs::path(input).parent_path().c_str());
    return 1;
}

// Leaves out untouched and returns 0; the text put in err must reach job_error word for word.
int rebuild_fail(const char*, char*, size_t, char* err, size_t err_size, HostProgressFn, void*) {
    ++s_rebuilds;
    std::snprintf(err, err_size, "cmake --build failed (exit 2)");
    return 0;
}

// Claims success but writes neither a path nor an error, so the model has to treat the missing
// path as a failure and supply its own text.
int empty_output(const char*, char*, size_t, char*, size_t, HostProgressFn, void*) { return 1; }

// Checks the arguments as well: mode 0 must bring a zip path, another mode must bring null. Any
// other pairing returns 0 and would fail the job.
int toolchain_ok(int mode, const char* zip, char*, size_t, HostProgressFn, void*) {
    return (mode == 0 && zip) || (mode != 0 && !zip);
}

// The constructor fills g only; the model sees it at init(), so a test changes g before that call
// and the model's own fields after it.
struct Fixture : MediaFixture {
    Fixture() {
        fs::create_directories(dir.path / "product");
        g.generate_block_present = 1;
        g.prepare_generate = prepare_ok;
        g.rebuild_game = rebuild_ok;
        // These globals outlive a test, so each Fixture resets them. Setting s_gate to 0 before
        // the Fixture is built would have no effect.
        s_gate = 1;
        s_rebuilds = 0;
        // The sidecars go to the working folder: run from the fixture's folder.
        old = fs::current_path();
        fs::current_path(dir.path);
    }
    // Runs before the base class destroys dir, so the process has left the temporary folder by
    // then.
    ~Fixture() { fs::current_path(old); }
    fs::path old;
};

TEST(LauncherJobs, ProgressHandOverAndSecondStarterRefused) {
    Fixture f;
    // With the gate closed the worker stops after its first report, so the values checked below
    // cannot change under the test.
    s_gate = 0;
    f.init();
    launcher_model_start_prepare_disc(f.m.get(), f.disc.c_str());
    ASSERT_EQ(f.m->job_running, 1);
    EXPECT_STREQ(f.m->job_status, "Preparing disc image\u2026");
    // -1 stands for "no fraction known": it holds until a report is polled and returns once the
    // job is over.
    EXPECT_FLOAT_EQ(f.m->job_progress, -1.0f);
    // Wait for the first progress report.
    poll_until(f.m.get(), [&] { return f.m->job_progress >= 0.0f; });
    EXPECT_FLOAT_EQ(f.m->job_progress, 0.25f);
    EXPECT_STREQ(f.m->job_status, "Reading disc");
    // A second job is refused while this one runs.
    f.m->pgo_optimize = rebuild_ok;
    // The three starters are a rebuild, the FMV optimisation and the toolchain. pgo_optimize is
    // set first so that its refusal does not come from an empty slot, and s_rebuilds would count
    // either of the first two.
    launcher_model_start_rebuild(f.m.get());
    launcher_model_pgo_confirm_accept(f.m.get());
    launcher_model_start_ensure_toolchain(f.m.get());
    EXPECT_EQ(s_rebuilds.load(), 0);
    s_gate = 1;
    poll_until_idle(f.m.get());
    EXPECT_EQ(f.m->job_running, 0);
    EXPECT_STREQ(f.m->job_status, "Disc ready.");  // no auto-build
    EXPECT_FLOAT_EQ(f.m->job_progress, -1.0f);
    EXPECT_EQ(f.m->generation_done, 1);
    EXPECT_EQ(std::string(f.m->rom_path), f.dir.path.string() + "/prepared.cue");
}

TEST(LauncherJobs, LogLineChangesOnlyTheStatus) {
    Fixture f;
    f.init();
    // A lambda converts to a plain function pointer only without captures, so it shares its state
    // with the test through statics.
    static HostProgressFn progress_fn;
    static void* progress_user;
    static std::atomic<int> step{0};
    // The static keeps its value when the test is repeated in one process, so it starts over here.
    step = 0;
    f.m->prepare_generate = [](const char* input, char* out, size_t n, char*, size_t, HostProgressFn p, void* u) {
        // Both pointers are stored before step becomes 1, and the test reads them only after
        // seeing that 1. The atomic store therefore publishes them.
        progress_fn = p;
        progress_user = u;
        step = 1;
        while (step != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::snprintf(out, n, "%s/prepared.cue", fs::path(input).parent_path().c_str());
        return 1;
    };
    launcher_model_start_prepare_disc(f.m.get(), f.disc.c_str());
    while (step != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The test makes the reports itself while the worker waits, so exactly one report lies between
    // two polls.
    progress_fn(progress_user, "0.6 reached", 0.6f);
    launcher_model_poll_prepare_disc(f.m.get());
    EXPECT_FLOAT_EQ(f.m->job_progress, 0.6f);
    progress_fn(progress_user, "compiler says hello", -1.0f);
    launcher_model_poll_prepare_disc(f.m.get());
    EXPECT_FLOAT_EQ(f.m->job_progress, 0.6f);
    EXPECT_STREQ(f.m->job_status, "compiler says hello");
    // The opposite case: an empty text keeps the old status while the fraction moves from 0.6 to
    // 0.8.
    progress_fn(progress_user, "", 0.8f);
    launcher_model_poll_prepare_disc(f.m.get());
    EXPECT_FLOAT_EQ(f.m->job_progress, 0.8f);
    EXPECT_STREQ(f.m->job_status, "compiler says hello");
    // Lets the worker return; it has to come before the wait for idle.
    step = 2;
    poll_until_idle(f.m.get());
}

TEST(LauncherJobs, PrepareChainsARebuildThenAsksForTheRelaunch) {
    Fixture f;
    // auto_build makes the finished prepare start the rebuild, and one wait for idle covers both
    // jobs.
    f.g.auto_build = 1;
    f.g.restart_after_build = 1;
    f.init();
    launcher_model_start_prepare_disc(f.m.get(), f.disc.c_str());
    poll_until_idle(f.m.get());
    EXPECT_EQ(s_rebuilds.load(), 1);
    // Exit code 3 together with relaunch_path is the relaunch request; the run without the switch
    // below keeps 0.
    EXPECT_EQ(f.m->exit_code, 3);
    EXPECT_EQ(std::string(f.m->relaunch_path), f.dir.path.string() + "/product/game.exe");
    EXPECT_STREQ(f.m->job_status, "Build complete \u2014 restarting\u2026");
    // The sidecars went beside the new product too.
    EXPECT_EQ(read_text(f.dir.path / "product" / "rom.cfg"), std::string(f.m->rom_path) + "\n");
    EXPECT_EQ(read_text(f.dir.path / "rom.cfg"), std::string(f.m->rom_path) + "\n");

    // Without the restart switch the build only stores the path.
    Fixture g;
    // This second Fixture remembers the first one's folder as its old one. Destruction in reverse
    // order goes back to that folder first and then to the original.
    g.init();
    launcher_model_start_rebuild(g.m.get());
    poll_until_idle(g.m.get());
    EXPECT_EQ(g.m->exit_code, 0);
    EXPECT_STREQ(g.m->job_status, "Build complete.");
    EXPECT_NE(g.m->relaunch_path[0], '\0');
}

TEST(LauncherJobs, FailedRebuildFromTheWizardRevertsTheBiosAndReopensIt) {
    Fixture f;
    f.g.auto_build = 1;
    f.g.rebuild_game = rebuild_fail;
    f.g.bios_selectable = 1;
    f.g.verify_bios = [](const char* path, RecompLauncherCBiosVerify* v) {
        v->ok = 1;
        // Only a path containing "retail" needs a rebuild, so good.bin is accepted as it is and
        // retail.bin becomes the pending change.
        v->needs_rebuild = std::strstr(path, "retail") != nullptr;
        return 1;
    };
    f.init();
    // Written straight into the settings, so the refresh must follow for the check to see it. This
    // is the path the failed build has to bring back.
    std::strcpy(f.m->settings.bios_path, "/x/good.bin");
    launcher_model_refresh_bios_status(f.m.get());
    // Opened by hand so that the regeneration counts as started from the wizard, which closes
    // while the job runs and reopens at step 1 on failure.
    f.m->setup_open = 1;
    launcher_model_request_bios_path(f.m.get(), "/x/retail.bin");
    ASSERT_EQ(f.m->bios_revert_pending, 1);
    launcher_model_setup_start_bios_regen(f.m.get());
    EXPECT_EQ(f.m->regen_from_setup, 1);
    EXPECT_EQ(f.m->setup_open, 0);
    ASSERT_EQ(f.m->job_running, 1);
    poll_until_idle(f.m.get());
    EXPECT_EQ(s_rebuilds.load(), 1);
    EXPECT_STREQ(f.m->settings.bios_path, "/x/good.bin");
    EXPECT_EQ(f.m->bios_revert_pending, 0);
    EXPECT_STREQ(f.m->job_error, "cmake --build failed (exit 2)");
    EXPECT_EQ(f.m->setup_open, 1);
    EXPECT_EQ(f.m->setup_step, 1);
    EXPECT_EQ(f.m->regen_from_setup, 0);
}

TEST(LauncherJobs, FailureTexts) {
    Fixture f;
    f.g.prepare_generate = empty_output;
    f.init();
    launcher_model_start_prepare_disc(f.m.get(), f.disc.c_str());
    poll_until_idle(f.m.get());
    EXPECT_STREQ(f.m->job_error, "Disc prepare failed.");
    // A failed job clears the status, so the last progress text does not stand beside the error.
    EXPECT_STREQ(f.m->job_status, "");

    // With no path the starters refuse at once, without a job, so their error texts can be read
    // without polling.
    f.m->rom_path[0] = '\0';
    launcher_model_start_rebuild(f.m.get());
    EXPECT_STREQ(f.m->job_error, "Select a ROM before rebuilding.");
    f.m->pgo_optimize = rebuild_ok;
    launcher_model_request_pgo_optimize(f.m.get());
    EXPECT_EQ(f.m->pgo_prompt, 1);
    // Accepting closes the prompt even when the optimisation is then refused.
    launcher_model_pgo_confirm_accept(f.m.get());
    EXPECT_EQ(f.m->pgo_prompt, 0);
    EXPECT_STREQ(f.m->job_error, "Select a disc image before optimizing FMV.");
    f.m->fmv_timing_optimize = rebuild_ok;
    launcher_model_fmv_timing_confirm_accept(f.m.get());
    EXPECT_STREQ(f.m->job_error, "Select a disc image before applying FMV timing.");

    f.m->toolchain_step = 1;
    // The checks come in order: first whether the host offers an installer at all, then whether
    // there is a zip or a permitted download.
    f.m->toolchain_ready = 0;
    launcher_model_start_ensure_toolchain(f.m.get());
    EXPECT_STREQ(f.m->job_error, "Toolchain install is not available in this build.");
    f.m->ensure_toolchain = toolchain_ok;
    f.m->toolchain_download = 0;
    launcher_model_start_ensure_toolchain(f.m.get());
    EXPECT_STREQ(f.m->job_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
    // An update from a zip: mode 0 and the update title.
    std::strcpy(f.m->toolchain_zip_path, "/t/pack.zip");
    // Tools that are ready still allow a start when an update is available. Success clears the
    // update flag and the job's title.
    f.m->toolchain_ready = 1;
    f.m->toolchain_update_available = 1;
    launcher_model_start_ensure_toolchain(f.m.get());
    EXPECT_STREQ(f.m->job_title, "Updating build tools\u2026");
    EXPECT_STREQ(f.m->job_status, "Installing toolchain from zip\u2026");
    poll_until_idle(f.m.get());
    EXPECT_STREQ(f.m->job_status, "Build tools ready \u2014 continue with BIOS and disc.");
    EXPECT_EQ(f.m->toolchain_update_available, 0);
    EXPECT_STREQ(f.m->job_title, "");
}

TEST(LauncherJobs, SpinnerWrapsOnTheFiftyFirstPoll) {
    Fixture f;
    // The job must outlast all 51 polls, or the spinner would stop being driven by a running job.
    s_gate = 0;
    f.init();
    launcher_model_start_prepare_disc(f.m.get(), f.disc.c_str());
    for (int i = 1; i <= 50; ++i) {
        launcher_model_poll_prepare_disc(f.m.get());
        ASSERT_GT(f.m->job_spinner, 0.0f) << i;
    }
    // Each poll adds 0.02, so 50 polls come to about 1.0, which is kept. The next one passes the
    // limit and sets exactly 0 instead of carrying a remainder over.
    launcher_model_poll_prepare_disc(f.m.get());
    EXPECT_EQ(f.m->job_spinner, 0.0f);
    // A model that does not own the job only turns its spinner.
    auto other = new_model();
    launcher_model_init(other.get(), nullptr, &f.g, f.disc.c_str());
    // Set by hand with no job started: the poll must neither take over the other model's job nor
    // clear this flag.
    other->job_running = 1;
    launcher_model_poll_prepare_disc(other.get());
    EXPECT_FLOAT_EQ(other->job_spinner, 0.02f);
    EXPECT_EQ(other->job_running, 1);
    s_gate = 1;
    poll_until_idle(f.m.get());
}

// The threads of this process, as the kernel lists them.
size_t thread_count() {
    size_t n = 0;
    std::error_code ec;
    // An error while opening or stepping ends the count with what was found, so without /proc the
    // result is 0.
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

// The launcher ends while the job runs: the worker must not reach the freed model. The test lasts
// until the worker thread has ended, so that its last stores happen while the test watches,
// however long the worker takes after writing its output.
TEST(LauncherJobs, EndingTheRunMidJobLeavesTheWorkerClean) {
    TempDir dir;
    s_gate = 0;
    // Taken before the job starts, so the count falling back to this value means the worker has
    // ended.
    const size_t threads = thread_count();
    {
        auto m = new_model();
        RecompLauncherCGameInfo g = psx_game();
        g.generate_block_present = 1;
        g.prepare_generate = prepare_ok;
        const std::string disc = (dir.path / "game.cue").string();
        write_size(disc, 4096);
        const fs::path old = fs::current_path();
        fs::current_path(dir.path);
        launcher_model_init(m.get(), nullptr, &g, disc.c_str());
        launcher_model_start_prepare_disc(m.get(), disc.c_str());
        fs::current_path(old);
        // The fill turns stale reads into garbage values. The model is freed at the end of this
        // block, before the gate opens, so what the worker does after the gate happens with no
        // model left.
        std::memset(m.get(), 0xA5, sizeof *m);  // the run is over; its memory is reused
    }
    s_gate = 1;
    // The limit (120 s) only tells a worker that never writes its output.
    for (int i = 0; i < 120000 && !fs::exists(dir.path / "prepared.cue"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(fs::exists(dir.path / "prepared.cue"));
    // The output file appears while the worker is still running, so its end needs a wait of its
    // own, again limited to about 120 s.
    for (int i = 0; i < 120000 && thread_count() > threads; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_LE(thread_count(), threads) << "the worker thread never ended";
}

}  // namespace
