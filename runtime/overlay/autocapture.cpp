// Autocapture: samples the interpreter's pressure once per frame and, when the interpreter is
// busy enough, writes a whole-RAM snapshot on its own thread and offers the committed capture to
// the code provider, backing off when offering the same capture again would change nothing.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_interp_debug.h"
#include "devices/cdrom.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_loader_internal.h"

namespace {

enum Gate { kNone, kWriteJoin, kWriteRetry, kProviderPending, kDisabled, kWriteBusy, kInterval };

uint64_t real_frame() { return overlay_frame_counter(); }
uint64_t real_ms() {
    static const auto start = std::chrono::steady_clock::now();
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}
uint64_t (*s_frame)() = real_frame;
uint64_t (*s_ms)() = real_ms;
const CodeProvider* s_provider_override;
int (*s_cd_loading)() = cdrom_load_in_progress;

int s_enabled;
int s_gate = kNone;
CaptureSnapshot* s_job;
std::thread& s_thread = *new std::thread;  // never destroyed, as the preserve writer
std::atomic<int> s_write_state{0};
uint64_t s_last_check_frame, s_last_check_ms, s_last_sample_ms;
uint64_t s_last_disp, s_last_insns, s_disp_delta, s_insns_delta;
uint64_t s_next_ok_frame, s_next_ok_ms;
uint64_t s_pending_sig, s_provider_retry_frame;
uint32_t s_provider_attempts;
uint64_t s_sig_at_request;
int32_t s_cands_at_request = -1;
uint32_t s_triggers, s_futile, s_mult = 1;

const bool s_hooked = (overlay_capture_set_autocapture_hooks(overlay_autocapture_take_job_for_drain,
                                                             overlay_autocapture_reset_for_tests),
                       true);

const CodeProvider* provider() { return s_provider_override ? s_provider_override : code_provider_active(); }

void retry_later(uint64_t f) {
    ++s_job->retry_count;
    s_job->retry_frame = f + std::min<uint64_t>(6ull * s_job->retry_count, 60);
}

void write_job(CaptureSnapshot* job) {
    setpriority(PRIO_PROCESS, 0, 10);
    job->commit_result = write_and_commit_snapshot(job->page_words, job->pages, job->dispatch_pcs, job->exec_pcs,
                                                   job->ram, "autocap", job->sequence);
    s_write_state.store(2);
}

bool start_write() {
    s_job->commit_result = 0;
    s_write_state.store(1);
    try {
        s_thread = std::thread(write_job, s_job);
    } catch (...) {
        return false;
    }
    return true;
}

void offer(uint64_t f) {
    const CodeProvider* p = provider();
    if (!s_pending_sig || f < s_provider_retry_frame) return;
    if (p && p->busy && p->busy()) return;
    const int32_t r = overlay_loader_registered_count();
    if (s_pending_sig == s_sig_at_request && r == s_cands_at_request) {
        ++s_futile;
        if (s_mult <= 63) s_mult *= 2;
        s_next_ok_frame = f + uint64_t(s_mult) * 300;
        s_next_ok_ms = s_ms() + uint64_t(s_mult) * 5000;
        s_pending_sig = 0;
        s_provider_retry_frame = 0;
        s_provider_attempts = 0;
        return;
    }
    if (p && p->request && p->request()) {
        s_cands_at_request = r;
        ++s_triggers;
        s_mult = 1;
        s_sig_at_request = s_pending_sig;
        s_pending_sig = 0;
        s_provider_retry_frame = 0;
        s_provider_attempts = 0;
        return;
    }
    ++s_provider_attempts;
    s_provider_retry_frame = f + std::min<uint64_t>(6ull * s_provider_attempts, 60);
}

}  // namespace

void overlay_autocapture_tick() {
    const uint64_t f = s_frame();
    if (s_write_state.load() == 2) {
        s_gate = kWriteJoin;
        if (s_thread.joinable()) s_thread.join();
        s_write_state.store(0);
        if (!s_job) return;
        if (s_job->commit_result) {
            s_pending_sig = s_job->commit_result;
            CaptureSnapshot* done = s_job;
            s_job = nullptr;
            s_provider_retry_frame = f;
            s_provider_attempts = 0;
            offer(f);
            capture_snapshot_free(done);
        } else {
            retry_later(f);
        }
        return;
    }
    if (s_job) {
        s_gate = kWriteRetry;
        if (s_write_state.load() != 0 || f < s_job->retry_frame) return;
        if (!start_write()) {
            s_write_state.store(0);
            retry_later(f);
        }
        return;
    }
    if (s_pending_sig) {
        s_gate = kProviderPending;
        offer(f);
        return;
    }
    if (!s_enabled || !overlay_capture_active()) {
        s_gate = kDisabled;
        return;
    }
    if (s_write_state.load() != 0) {
        s_gate = kWriteBusy;
        return;
    }
    const uint64_t now = s_ms();
    if (f - s_last_check_frame <= 119 && now - s_last_check_ms <= 1999) {
        s_gate = kInterval;
        return;
    }
    s_last_check_frame = f;
    s_last_check_ms = s_last_sample_ms = now;
    s_gate = kNone;
    s_disp_delta = g_dirty_interp_stats.window_dispatches - s_last_disp;
    s_insns_delta = g_dirty_interp_stats.insns_run - s_last_insns;
    s_last_disp = g_dirty_interp_stats.window_dispatches;
    s_last_insns = g_dirty_interp_stats.insns_run;
    if (s_disp_delta <= 127 && s_insns_delta <= 99999) return;
    if (s_cd_loading()) return;
    const CodeProvider* p = provider();
    if (p && p->busy && p->busy()) return;
    if (f < s_next_ok_frame && now < s_next_ok_ms) return;
    s_next_ok_ms = now + 5000;
    s_next_ok_frame = f + 300;
    s_job = capture_snapshot_create(0, 0x200000);
    if (!s_job) return;
    if (start_write()) {
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
        std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    } else {
        s_write_state.store(0);
        capture_snapshot_free(s_job);
        s_job = nullptr;
    }
}

void overlay_autocapture_shutdown() {
    if (s_write_state.load() == 0) return;
    if (s_thread.joinable()) s_thread.join();
    capture_snapshot_free(s_job);
    s_job = nullptr;
    s_write_state.store(0);
}

CaptureSnapshot* overlay_autocapture_take_job_for_drain() {
    if (s_thread.joinable()) s_thread.join();
    CaptureSnapshot* job = s_job;
    s_job = nullptr;
    s_write_state.store(0);
    return job;
}

void overlay_autocapture_set_enabled(int on) { s_enabled = on != 0; }
void overlay_autocapture_get_status(uint32_t* enabled, uint32_t* triggers, uint64_t* last_dispatch_delta) {
    if (enabled) *enabled = uint32_t(s_enabled);
    if (triggers) *triggers = s_triggers;
    if (last_dispatch_delta) *last_dispatch_delta = s_disp_delta;
}
uint64_t overlay_autocapture_last_insns_delta() { return s_insns_delta; }
void overlay_autocapture_get_futility(uint32_t* multiplier, uint32_t* futile_skips) {
    if (multiplier) *multiplier = s_mult;
    if (futile_skips) *futile_skips = s_futile;
}
const char* overlay_autocapture_gate_name() {
    static const char* const names[] = {"none", "write-join", "write-retry", "provider-pending",
                                        "disabled", "write-busy", "interval"};
    return s_gate >= 0 && s_gate <= 6 ? names[s_gate] : "none";
}
uint64_t overlay_autocapture_ms_since_sample() {
    if (!s_last_sample_ms) return 0;
    const uint64_t now = s_ms();
    return now > s_last_sample_ms ? now - s_last_sample_ms : 0;
}
void overlay_autocapture_get_gates(uint32_t* capture_active, uint32_t* write_state, uint32_t* job, uint32_t* job_retries,
                                   uint32_t* pending, uint32_t* provider_attempts) {
    if (capture_active) *capture_active = uint32_t(overlay_capture_active());
    if (write_state) *write_state = uint32_t(s_write_state.load());
    if (job) *job = s_job ? 1 : 0;
    if (job_retries) *job_retries = s_job ? s_job->retry_count : 0;
    if (pending) *pending = s_pending_sig ? 1 : 0;
    if (provider_attempts) *provider_attempts = s_provider_attempts;
}

void overlay_autocapture_set_clocks_for_tests(uint64_t (*frame)(), uint64_t (*ms)()) {
    s_frame = frame ? frame : real_frame;
    s_ms = ms ? ms : real_ms;
}
void overlay_autocapture_set_provider_for_tests(const CodeProvider* p) { s_provider_override = p; }
void overlay_autocapture_set_cd_query_for_tests(int (*loading)()) {
    s_cd_loading = loading ? loading : cdrom_load_in_progress;
}
void overlay_autocapture_reset_for_tests() {
    if (s_thread.joinable()) s_thread.join();
    capture_snapshot_free(s_job);
    s_job = nullptr;
    s_write_state.store(0);
    s_enabled = 0;
    s_gate = kNone;
    s_last_check_frame = s_last_check_ms = s_last_sample_ms = 0;
    s_last_disp = g_dirty_interp_stats.window_dispatches;
    s_last_insns = g_dirty_interp_stats.insns_run;
    s_disp_delta = s_insns_delta = 0;
    s_next_ok_frame = s_next_ok_ms = 0;
    s_pending_sig = s_provider_retry_frame = 0;
    s_provider_attempts = 0;
    s_sig_at_request = 0;
    s_cands_at_request = -1;
    s_triggers = s_futile = 0;
    s_mult = 1;
}
