// Background jobs of the setup flow: one host operation at a time (prepare or generate, rebuild,
// toolchain, FMV optimisation, FMV timing) on a detached thread, its progress handed to the UI
// thread through one record under one lock, and the per-frame poll that turns a finished job into
// model state, chains a rebuild after a prepare and asks for the relaunch.
//
// The worker never reads the model: the starter copies the operation and its inputs into the job
// record on the UI thread, so a launcher that ends while a job runs leaves nothing behind that the
// worker could reach. The record lives for the process.
#include <pthread.h>
#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

namespace {

// Ownership of this record changes hands during a job. start_job fills it under g_prep_lock before
// the thread exists. The worker then writes output_path and error_text without the lock, and the
// poll reads them only after it has seen done. The fields that change while the job runs
// (progress, status_text, updated) are touched under the lock on both sides.
struct PrepJob {
    LauncherModel* model;  // owner; compared by the poll, never read by the worker
    char input_path[512];
    char output_path[512];
    char error_text[256];
    char status_text[256];
    // Used by PREP_TOOLCHAIN in place of input_path; an empty text reaches the operation as a null
    // pointer.
    char zip_path[512];
    // Negative means that no fraction is known; the poll passes on values from 0 up.
    float progress;
    int32_t mode;
    // Read for PREP_TOOLCHAIN only: 0 installs from a zip, 1 is a first download, 2 downloads an
    // update.
    int32_t arg;
    int32_t ok;
    int32_t done;
    // Raised by the progress callback and lowered by the poll, so several reports between two
    // frames collapse into the latest one.
    int32_t updated;
    // The operation, copied by the starter.
    RecompLauncherCHostJobFn job_op;
    RecompLauncherCPrepareDiscFn prepare_op;
    RecompLauncherCEnsureToolchainFn toolchain_op;
};

PrepJob g_prep_job;
pthread_mutex_t g_prep_lock = PTHREAD_MUTEX_INITIALIZER;

const char* or_default(const char* text, const char* fallback) { return text && text[0] ? text : fallback; }

// Handed to the host operation as its progress callback, with the job record as user. A null or
// empty text keeps the previous status, so an operation can report a fraction alone.
void prep_progress_cb(void* user, const char* text, float fraction) {
    PrepJob* job = static_cast<PrepJob*>(user);
    if (!job) return;
    pthread_mutex_lock(&g_prep_lock);
    job->progress = fraction;
    if (text && text[0]) lm_copy(job->status_text, text);
    job->updated = 1;
    pthread_mutex_unlock(&g_prep_lock);
}

// Runs the operation without holding g_prep_lock. The progress callback takes that same
// non-recursive lock, so holding it here would deadlock at the first report, and the poll would
// block the UI for the whole job.
void* prep_thread_main(void* arg) {
    PrepJob* job = static_cast<PrepJob*>(arg);
    job->output_path[0] = '\0';
    job->error_text[0] = '\0';
    int ok = 0;
    const char* missing = nullptr;
    switch (job->mode) {
    case PREP_TOOLCHAIN:
        if (!job->toolchain_op) {
            missing = "No toolchain ensure callback.";
        } else {
            ok = job->toolchain_op(job->arg, job->zip_path[0] ? job->zip_path : nullptr, job->error_text,
                                   sizeof job->error_text, prep_progress_cb, job) != 0;
            if (ok) lm_copy(job->output_path, "ok");
        }
        break;
    case PREP_REBUILD:
    case PREP_PGO:
    case PREP_FMV_TIMING:
        if (!job->job_op) {
            missing = job->mode == PREP_REBUILD ? "No rebuild callback."
                      : job->mode == PREP_PGO   ? "No PGO optimize callback."
                                                : "No FMV timing optimize callback.";
        } else {
            ok = job->job_op(job->input_path, job->output_path, sizeof job->output_path, job->error_text,
                             sizeof job->error_text, prep_progress_cb, job) != 0;
        }
        break;
    // PREP_DISC lands here. The generate operation wins over the plain prepare when both are set.
    // The plain one takes no progress callback, so its progress stays at -1 and the starter's
    // status text stays up until the end.
    default:
        if (job->job_op)
            ok = job->job_op(job->input_path, job->output_path, sizeof job->output_path, job->error_text,
                             sizeof job->error_text, prep_progress_cb, job) != 0;
        else if (job->prepare_op)
            ok = job->prepare_op(job->input_path, job->output_path, sizeof job->output_path, job->error_text,
                                 sizeof job->error_text) != 0;
        else
            missing = "No prepare callback.";
        break;
    }
    pthread_mutex_lock(&g_prep_lock);
    if (missing) lm_copy(job->error_text, missing);
    // The host operations fill these two buffers themselves, so the last byte is forced to zero
    // before the poll copies them as text.
    job->output_path[sizeof job->output_path - 1] = '\0';
    job->error_text[sizeof job->error_text - 1] = '\0';
    job->ok = ok;
    job->done = 1;  // published under the lock with everything the operation wrote
    pthread_mutex_unlock(&g_prep_lock);
    return nullptr;
}

// PREP_TOOLCHAIN gets the empty text here because its starter passes a status of its own, chosen
// by download, update or zip.
const char* running_text(const LauncherModel* m, int mode) {
    switch (mode) {
    case PREP_DISC: return or_default(m->prepare_running_text, "Preparing disc image\u2026");
    case PREP_REBUILD: return or_default(m->rebuild_running_text, "Building game\u2026");
    case PREP_PGO: return or_default(m->pgo_running_text, "Optimizing FMV (instrument \u2192 train \u2192 rebuild)\u2026");
    case PREP_FMV_TIMING: return or_default(m->fmv_timing_running_text, "Regenerating sources and rebuilding\u2026");
    default: return "";
    }
}

// Zeroes the record, copies the operation and input, marks the model busy and starts the thread.
void start_job(LauncherModel* m, int mode, int arg, const char* input, const char* title, const char* status) {
    pthread_mutex_lock(&g_prep_lock);
    // Also clears done and updated of the previous job; left set, they would make the next poll
    // take the old result for the new one.
    memset(&g_prep_job, 0, sizeof g_prep_job);
    g_prep_job.model = m;
    g_prep_job.progress = -1.0f;
    g_prep_job.mode = mode;
    g_prep_job.arg = arg;
    if (mode == PREP_TOOLCHAIN) lm_copy(g_prep_job.zip_path, input);
    else lm_copy(g_prep_job.input_path, input);
    switch (mode) {
    case PREP_DISC:
        g_prep_job.job_op = m->prepare_generate;
        g_prep_job.prepare_op = m->prepare_disc;
        break;
    case PREP_REBUILD: g_prep_job.job_op = m->rebuild_game; break;
    case PREP_PGO: g_prep_job.job_op = m->pgo_optimize; break;
    case PREP_FMV_TIMING: g_prep_job.job_op = m->fmv_timing_optimize; break;
    case PREP_TOOLCHAIN: g_prep_job.toolchain_op = m->ensure_toolchain; break;
    }
    pthread_mutex_unlock(&g_prep_lock);

    m->job_running = 1;
    m->job_spinner = 0.0f;
    m->job_progress = -1.0f;
    m->job_error[0] = '\0';
    // A null title keeps the one on screen, which the rebuild chained after a prepare relies on;
    // an empty one clears it.
    if (title) lm_copy(m->job_title, title);
    lm_copy(m->job_status, status);

    pthread_t thread;
    // Without a thread nothing would ever set done, so the start is undone here: the record loses
    // its owner and job_running drops, which lets another job be started.
    if (pthread_create(&thread, nullptr, prep_thread_main, &g_prep_job) != 0) {
        pthread_mutex_lock(&g_prep_lock);
        g_prep_job.model = nullptr;
        pthread_mutex_unlock(&g_prep_lock);
        lm_copy(m->job_error, "Failed to start prepare thread.");
        m->job_status[0] = '\0';
        m->job_running = 0;
        return;
    }
    // Nobody joins the thread; its result arrives through done, and the pointer it holds stays
    // valid because the record is static.
    pthread_detach(thread);
}

void use_existing_toolchain(LauncherModel* m) {
    lm_copy(m->job_status, "Using existing portable toolchain.");
    m->job_error[0] = '\0';
    m->toolchain_ready = 1;
    m->setup_step = 1;
}

void finish_build(LauncherModel* m, int mode, const char* output) {
    lm_copy(m->relaunch_path, output);
    // A BIOS change that waited for this build is kept only now that the build has succeeded;
    // fail_job is the counterpart that reverts it.
    if (m->bios_revert_pending) lm_bios_commit(m);
    m->regen_from_setup = 0;
    lm_persist_setup_sidecars(m);
    m->generation_done = 1;
    const char* done = mode == PREP_REBUILD ? or_default(m->rebuild_done_text, "Build complete.")
                       : mode == PREP_PGO   ? or_default(m->pgo_done_text, "FMV optimize complete.")
                                            : or_default(m->fmv_timing_done_text, "FMV timing applied.");
    lm_copy(m->job_status, done);
    m->job_error[0] = '\0';
    if (m->restart_after_build) {
        lm_copy(m->job_status, mode == PREP_REBUILD ? "Build complete \u2014 restarting\u2026"
                               : mode == PREP_PGO   ? "FMV optimize complete \u2014 restarting\u2026"
                                                    : "FMV timing applied \u2014 restarting\u2026");
        // Exit code 3 is the relaunch request, and relaunch_path, set above, holds the path the
        // build returned.
        m->exit_code = 3;
    }
}

// The BIOS change is undone first, then the host's error or a text for the mode is shown. When the
// user came from setup, or generation is still required, setup reopens at step 1, behind the
// toolchain step. regen_from_setup has to be read before it is cleared at the end.
void fail_job(LauncherModel* m, int mode, const char* error) {
    if (m->bios_revert_pending) lm_bios_revert(m);
    m->job_status[0] = '\0';
    const char* fallback = mode == PREP_DISC      ? "Disc prepare failed."
                           : mode == PREP_REBUILD ? "Rebuild failed."
                           : mode == PREP_PGO     ? "FMV optimize failed."
                                                  : "FMV timing apply failed.";
    lm_copy(m->job_error, or_default(error, fallback));
    if (m->regen_from_setup || m->generate_required) {
        m->setup_open = 1;
        m->setup_step = 1;
    }
    m->regen_from_setup = 0;
}

}  // namespace

void launcher_model_start_prepare_disc(LauncherModel* m, const char* path) {
    if (!m || m->job_running || (!m->prepare_generate && !m->prepare_disc) || !path || !path[0]) return;
    // A path that is already selected is not selected again, since launcher_model_set_rom would
    // repeat the measuring and the disc check and drop the prepared path.
    if (!m->rom_path[0] || strcmp(m->rom_path, path) != 0) launcher_model_set_rom(m, path);
    lm_persist_setup_sidecars(m);
    start_job(m, PREP_DISC, 0, path, "", running_text(m, PREP_DISC));
}

void launcher_model_start_rebuild(LauncherModel* m) {
    if (!m || m->job_running || !m->rebuild_game) return;
    if (!m->rom_path[0]) {
        lm_copy(m->job_error, "Select a ROM before rebuilding.");
        return;
    }
    char input[512];
    lm_copy(input, m->rom_path);
    start_job(m, PREP_REBUILD, 0, input, "", running_text(m, PREP_REBUILD));
}

// Only raises the prompt. The job starts in launcher_model_pgo_confirm_accept, which repeats these
// checks because a job may have started while the prompt was open.
void launcher_model_request_pgo_optimize(LauncherModel* m) {
    if (m && !m->job_running && m->pgo_optimize) m->pgo_prompt = 1;
}

void launcher_model_pgo_confirm_cancel(LauncherModel* m) {
    if (m) m->pgo_prompt = 0;
}

void launcher_model_pgo_confirm_accept(LauncherModel* m) {
    if (!m || m->job_running || !m->pgo_optimize) return;
    m->pgo_prompt = 0;
    if (!m->rom_path[0]) {
        lm_copy(m->job_error, "Select a disc image before optimizing FMV.");
        return;
    }
    char input[512];
    lm_copy(input, m->rom_path);
    start_job(m, PREP_PGO, 0, input, "Optimize FMV Playback", running_text(m, PREP_PGO));
}

void launcher_model_request_fmv_timing_optimize(LauncherModel* m) {
    if (m && !m->job_running && m->fmv_timing_optimize) m->fmv_timing_prompt = 1;
}

void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m) {
    if (m) m->fmv_timing_prompt = 0;
}

void launcher_model_fmv_timing_confirm_accept(LauncherModel* m) {
    if (!m || m->job_running || !m->fmv_timing_optimize) return;
    // Lowered before the ROM check, so a missing disc image closes the prompt and leaves its
    // message in job_error.
    m->fmv_timing_prompt = 0;
    if (!m->rom_path[0]) {
        lm_copy(m->job_error, "Select a disc image before applying FMV timing.");
        return;
    }
    char input[512];
    lm_copy(input, m->rom_path);
    start_job(m, PREP_FMV_TIMING, 0, input, "Apply FMV Timing Opt", running_text(m, PREP_FMV_TIMING));
}

void launcher_model_start_ensure_toolchain(LauncherModel* m) {
    if (!m || m->job_running) return;
    if (!m->toolchain_step) {
        m->toolchain_ready = 1;
        m->setup_step = 1;
        return;
    }
    // A wanted update overrides both shortcuts below. With toolchain_ready 1, an update available
    // and not skipped, the code falls through to the download with argument 2; once the update is
    // skipped, the same state ends in use_existing_toolchain.
    const bool update = m->toolchain_update_available && !m->toolchain_update_skipped;
    if (!update && m->toolchain_ready) {
        use_existing_toolchain(m);
        return;
    }
    // The flag can be behind the disk, so the host is asked whether the tools are already there
    // before anything is installed.
    if (!m->toolchain_ready && m->toolchain_is_ready && m->toolchain_is_ready() && !update) {
        use_existing_toolchain(m);
        return;
    }
    if (!m->ensure_toolchain) {
        lm_copy(m->job_error, "Toolchain install is not available in this build.");
        return;
    }
    const char* title = update ? "Updating build tools\u2026" : "Installing build tools\u2026";
    if (m->toolchain_download) {
        start_job(m, PREP_TOOLCHAIN, update ? 2 : 1, "", title,
                  update ? "Downloading toolchain update\u2026" : "Downloading portable cmake/clang\u2026");
    } else if (!m->toolchain_zip_path[0]) {
        lm_copy(m->job_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
    } else {
        char zip[512];
        lm_copy(zip, m->toolchain_zip_path);
        start_job(m, PREP_TOOLCHAIN, 0, zip, title, "Installing toolchain from zip\u2026");
    }
}

// Meant to run once per frame on the UI thread. It advances the spinner, takes over new progress,
// and on completion copies the result out and acts on it.
void launcher_model_poll_prepare_disc(LauncherModel* m) {
    if (!m || !m->job_running) return;
    m->job_spinner += 0.02f;
    // Steps of 0.02 wrap after about 50 polls. The negated comparison also resets a NaN, which a
    // plain "greater than 1" test would let through.
    if (!(m->job_spinner <= 1.0f)) m->job_spinner = 0.0f;

    pthread_mutex_lock(&g_prep_lock);
    // Only the model that started the job may consume its progress and result.
    if (g_prep_job.model != m) {
        pthread_mutex_unlock(&g_prep_lock);
        return;
    }
    if (g_prep_job.updated) {
        if (g_prep_job.progress >= 0.0f) m->job_progress = g_prep_job.progress;
        if (g_prep_job.status_text[0]) lm_copy(m->job_status, g_prep_job.status_text);
        g_prep_job.updated = 0;
    }
    if (!g_prep_job.done) {
        pthread_mutex_unlock(&g_prep_lock);
        return;
    }
    // The result is copied out and the lock released before acting on it, because a chained
    // rebuild calls start_job, which takes the same lock. Clearing model makes sure the result is
    // consumed once.
    const int mode = g_prep_job.mode;
    const int ok = g_prep_job.ok;
    char output[512], error[256];
    lm_copy(output, g_prep_job.output_path);
    lm_copy(error, g_prep_job.error_text);
    g_prep_job.model = nullptr;
    pthread_mutex_unlock(&g_prep_lock);

    m->job_running = 0;
    m->job_progress = -1.0f;
    if (mode == PREP_TOOLCHAIN) {
        m->job_title[0] = '\0';
        if (ok) {
            m->job_error[0] = '\0';
            lm_copy(m->job_status, "Build tools ready \u2014 continue with BIOS and disc.");
            m->toolchain_ready = 1;
            m->toolchain_update_available = 0;
            m->toolchain_update_skipped = 0;
            m->setup_step = 1;
        } else {
            m->job_status[0] = '\0';
            lm_copy(m->job_error, or_default(error, "Toolchain install failed."));
        }
        return;
    }
    // Success without an output path counts as failure, since the steps below need that path; with
    // an empty error text fail_job falls back to its own message.
    if (!ok || !output[0]) {
        fail_job(m, mode, error);
        return;
    }
    if (mode != PREP_DISC) {
        finish_build(m, mode, output);
        return;
    }
    launcher_model_set_rom(m, output);
    m->job_error[0] = '\0';
    // A pending BIOS change is left open across the chained rebuild: finish_build commits it or
    // fail_job reverts it. The input is rom_path rather than output, because selecting the output
    // may have replaced it with its cue sheet.
    if (m->auto_build && m->rebuild_game) {
        char input[512];
        lm_copy(input, m->rom_path);
        start_job(m, PREP_REBUILD, 0, input, nullptr, running_text(m, PREP_REBUILD));
        return;
    }
    if (m->bios_revert_pending) lm_bios_commit(m);
    m->regen_from_setup = 0;
    m->generation_done = 1;
    lm_copy(m->job_status, or_default(m->prepare_done_text, "Disc ready."));
}
