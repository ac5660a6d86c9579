/*
 * Checks that the machine runs the same way twice from one snapshot. It records s_span frames of
 * inputs and digests, then reloads and replays them, first for s_prime uncounted passes and then
 * for three counted ones. psx_selfcheck_finish_frame ends each frame and moves s_phase on,
 * psx_selfcheck_poll offers points for the snapshot, and psx_selfcheck_flush_load carries out the
 * reloads. The live run against pass 1 is reported as drift and pass 1 against pass 2 as cold, but
 * the verdict rests on pass 2 against pass 3 alone.
 */
#include "state/psx_selfcheck.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_interp.h"
#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/ls_shadow.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "core/psx_scheduler.h"
#include "core/traps.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "overlay/overlay_loader.h"
#include "state/boot_state.h"
#include "state/netplay_state_digest.h"
#include "state/savestate.h"
#include "state/state_frontend_hooks.h"

namespace {

// Sizes the per-frame arrays below; psx_selfcheck_init clamps s_span to it, which keeps their
// indexes in range.
constexpr uint32_t kMaxSpan = 120;
constexpr uint32_t kPads = 8;
// The first window is armed no earlier than this boundary; s_interval spaces only the later ones.
constexpr uint32_t kFirstWindow = 900;
// Number of frame ends that an armed snapshot or a requested reload may wait before the window is
// aborted.
constexpr uint32_t kSafePointFrames = 10;

struct SelfCheckPadInput {
    uint16_t buttons;  // active-low
    uint8_t right_x, right_y, left_x, left_y;
    uint8_t analog;
    // 0 means the pad was not noted in that frame, and replay then leaves it alone. An all-zero
    // entry must not be applied: buttons are active-low, so 0 would press everything.
    uint8_t valid;
};
static_assert(sizeof(SelfCheckPadInput) == 8);

struct SelfCheckFrame {
    SelfCheckPadInput pads[kPads];
    CoreDigestParts core;
    uint32_t av, aux, cd, spad, dma;
    SioDigestParts sio;
};
// 64 bytes of pads, 24 of core digests, 20 for the five single digests and 20 for SIO: 128 with no
// padding.
static_assert(sizeof(SelfCheckFrame) == 128);

// ---- settings ----
uint32_t s_interval = 600, s_span = 32, s_prime = 1, s_mash_rate = 75, s_mash_seed = 12648430;
int s_fault, s_mash;

// ---- window state ----
int s_phase;
CPUState* s_cpu;
uint32_t s_bios_checksum, s_entry_pc;

// s_rec holds the live run and is the only source of replayed inputs. s_r1 is the reference for
// the next counted pass: filled by pass 1, overwritten by pass 2.
SelfCheckFrame s_rec[kMaxSpan], s_r1[kMaxSpan];
// Kept beside s_r1 for the log lines only; a difference here alone does not count as a mismatch.
uint32_t s_r1_gpr[kMaxSpan][32], s_r1_pc[kMaxSpan], s_r1_csv[kMaxSpan];
uint64_t s_r1_cyc[kMaxSpan];
// Inputs of the frame in progress, moved into s_rec when it ends.
SelfCheckPadInput s_staged[kPads];
// Owned here from a successful save until drop_snapshot; one blob serves every reload of its
// window.
uint8_t* s_blob;
size_t s_blob_len;
uint32_t s_snap_boundary, s_snap_csv;
uint64_t s_snap_host_frame;
// State right after pass 1's load. A later pass that differs from it already started differently,
// which separates a restore problem from one that arises while running.
SelfCheckFrame s_post_load_r1;
uint32_t s_post_load_r1_gpr[32], s_post_load_r1_pc;
uint64_t s_post_load_r1_cyc, s_post_load_r1_host_frame;
int s_post_load_r1_valid;

// s_boundary counts finished frames and is not rewound by a reload, so deadlines and the next
// window keep moving forward during replays.
uint32_t s_boundary, s_next_window, s_arm_deadline, s_window_no, s_windows_pass, s_windows_fail;
// s_pass is 0 before the counted passes and 1 to 3 during them; s_warming marks the uncounted
// ones.
int s_pass, s_warming;
uint32_t s_prime_left, s_replay_idx;
uint32_t s_drift, s_drift_first_idx;
char s_drift_parts[128];
uint32_t s_cold_mismatches, s_cold_first_idx, s_mismatches, s_first_bad_idx;
int s_load_after_present;

// ---- mashing ----
uint32_t s_mash_rng = 1;
uint16_t s_mash_word = 0xFFFF;
// The latched boundary starts at a value that differs from boundary 0, so the first call draws a
// word.
uint32_t s_mash_hold_left, s_mash_latched_boundary = 0xFFFFFFFFu, s_mash_edges;
constexpr uint16_t sc_mash_bits[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                       0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};

// Decimal unsigned setting; text that is no number counts as 0, unset or empty gives fallback.
unsigned long long env_number(const char* name, unsigned long long fallback) {
    const char* v = std::getenv(name);
    if (!v || !v[0]) return fallback;
    char* end = nullptr;
    // Parsing stops at the first character that is no digit, so "12abc" gives 12. A minus sign
    // wraps: "-1" becomes the largest value, which the clamps in psx_selfcheck_init then cut to
    // their upper limit.
    const unsigned long long n = std::strtoull(v, &end, 10);
    return end == v ? 0 : n;
}

template <class T>
T clamp(T v, T lo, T hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// A 32-bit xorshift step: state 1 gives 0x00042021. Zero would map to itself for ever, hence the
// replacement value and the seed's lower limit of 1.
uint32_t mash_next() {
    uint32_t x = s_mash_rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (!x) x = 0xA5A5A5A5u;
    s_mash_rng = x;
    return x;
}

void take_digests(SelfCheckFrame& f) {
    // The pc is zeroed in a copy, so two runs that end a frame at different resume addresses can
    // still match; the running CPU is untouched. Raw pcs are logged separately.
    CPUState copy = *s_cpu;
    copy.pc = 0;
    netplay_core_digest_parts(&copy, &f.core);
    f.av = netplay_av_digest();
    f.aux = netplay_aux_digest();
    f.cd = netplay_cdrom_digest();
    f.spad = netplay_spad_digest();
    f.dma = netplay_dma_digest();
    netplay_sio_digest_parts(&f.sio);
}

// Names of the parts that differ, joined by ","; the count.
int sc_diff_parts(const SelfCheckFrame& a, const SelfCheckFrame& b, char* out, size_t size) {
    // The combined core digest is left out because the five parts behind it are compared one by
    // one.
    const struct {
        const char* name;
        uint32_t x, y;
    } parts[] = {
        {"cpu", a.core.cpu, b.core.cpu}, {"clk", a.core.clk, b.core.clk},     {"tim", a.core.tim, b.core.tim},
        {"ram", a.core.ram, b.core.ram}, {"dirty", a.core.dirty, b.core.dirty}, {"av", a.av, b.av},
        {"aux", a.aux, b.aux},           {"cd", a.cd, b.cd},                     {"spad", a.spad, b.spad},
        {"dma", a.dma, b.dma},           {"sioR", a.sio.sioR, b.sio.sioR},       {"sioP", a.sio.sioP, b.sio.sioP},
        {"sioM", a.sio.sioM, b.sio.sioM}, {"sioT", a.sio.sioT, b.sio.sioT},
    };
    int n = 0;
    size_t used = 0;
    if (size) out[0] = 0;
    for (const auto& p : parts) {
        if (p.x == p.y) continue;
        ++n;
        if (size) {
            const int w = std::snprintf(out + used, size - used, "%s%s", used ? "," : "", p.name);
            // snprintf returns the length it wanted, so the cap keeps the next write inside the
            // buffer. The count goes on even when names no longer fit; all fourteen need 60
            // characters, well under the 128 that callers pass.
            if (w > 0) used = std::min(size - 1, used + size_t(w));
        }
    }
    return n;
}

void sc_dump_gpr_diff(const char* label, const uint32_t* ref, const uint32_t* cur) {
    char list[512];
    size_t used = 0;
    int listed = 0, more = 0;
    list[0] = 0;
    for (int i = 0; i < 32; ++i) {
        if (ref[i] == cur[i]) continue;
        // Stops at the thirteenth difference, so "n=12" followed by "..." means more than twelve
        // registers differ. Twelve entries of at most 22 characters fit the list.
        if (listed == 12) {
            more = 1;
            break;
        }
        const int w = std::snprintf(list + used, sizeof list - used, "%sr%d=%08x/%08x", listed ? " " : "", i, ref[i],
                                    cur[i]);
        if (w > 0) used = std::min(sizeof list - 1, used + size_t(w));
        ++listed;
    }
    std::fprintf(stderr, "kestrovan: selfcheck %s gpr_diff n=%d %s%s\n", label, listed, listed ? list : "(none)",
                 more ? " ..." : "");
}

// Clearing the pointer keeps a second call from releasing the same buffer again.
void drop_snapshot() {
    boot_state_buffer_release(s_blob);
    s_blob = nullptr;
    s_blob_len = 0;
}

// Ends the window without a verdict: neither the pass nor the fail count moves. The load freeze
// set at arming is lifted, and the next window comes s_interval frames after this boundary.
void abort_window(const char* why) {
    std::fprintf(stderr, "kestrovan: selfcheck win#%u aborted (%s)\n", s_window_no, why);
    drop_snapshot();
    overlay_loader_set_load_freeze(0);
    s_load_after_present = 0;
    s_warming = 0;
    s_phase = 1;
    s_next_window = s_boundary + s_interval;
}

// Only requests the load. While s_load_after_present is set, psx_selfcheck_poll holds back and
// psx_selfcheck_flush_load does the work. Asked at boundary 950, the window survives until 960 and
// is aborted at 961.
void ask_reload() {
    s_phase = 4;
    s_load_after_present = 1;
    s_arm_deadline = s_boundary + kSafePointFrames;
}

// Accepts an aligned, dispatchable address that is no exception vector and lies in the BIOS range
// or in RAM from physical 0x1000 up. Masking drops the segment bits: 0x80010000 becomes 0x00010000
// and passes, while 0x80000500 becomes 0x500 and is refused.
bool snapshot_pc_ok(uint32_t pc) {
    if (!psx_is_dispatchable(pc) || (pc & 3) || pc == 0x80000000u || pc == 0x80000080u || pc == 0xBFC00180u)
        return false;
    const uint32_t phys = pc & 0x1FFFFFFF;
    return (pc >= 0xBFC00000u && pc <= 0xBFCFFFFFu) || (phys >= 0x1000 && phys <= 0x1FFFFF);
}

void take_snapshot(CPUState* cpu, uint32_t hint) {
    // Ordered by preference: the address given by the poll comes first, and the first candidate
    // that passes is used.
    const uint32_t candidates[] = {hint, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), cpu->r[31], cpu->pc};
    uint32_t pc = 0;
    bool found = false;
    for (uint32_t c : candidates)
        if (snapshot_pc_ok(c)) {
            pc = c;
            found = true;
            break;
        }
    if (!found) return;  // tried again at the next poll until the deadline
    // The chosen pc goes into a copy, since the live CPU carries on from where it is.
    CPUState copy = *cpu;
    copy.pc = pc;
    drop_snapshot();
    if (!boot_state_save_buffer_raw(&copy, s_bios_checksum, s_entry_pc, &s_blob, &s_blob_len)) {
        abort_window("snap save failed");
        return;
    }
    // The vblank count and host frame number are kept beside the blob because reload puts them
    // back by hand.
    s_snap_boundary = s_boundary;
    s_snap_csv = interrupts_get_cycles_since_vblank();
    s_snap_host_frame = s_frame_count;
    s_phase = 3;
    std::fprintf(stderr, "kestrovan: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
                 s_window_no, s_snap_boundary, pc, s_blob_len, s_span, s_snap_csv,
                 static_cast<unsigned long long>(s_snap_host_frame), pc != hint ? " (picked)" : "");
}

// Shared by warm-up and counted passes. Everything about the pass is settled before the last line,
// because resuming the scheduler may leave this function by longjmp.
void reload(const char* via) {
    if (!s_blob) {
        abort_window("no snap blob");
        return;
    }
    if (!s_cpu) {
        abort_window("load with null cpu");
        return;
    }
    s_load_after_present = 0;
    uint64_t kb[6] = {};
    psx_kernel_bless_stats(kb);
    // Logged before the load, while the values are still those the previous run left behind; this
    // shows what each pass started from beyond the snapshot.
    std::fprintf(stderr,
                 "kestrovan: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
                 "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
                 "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
                 s_window_no, s_warming ? 0 : s_pass + 1, via, g_dirty_safe_resume_pc, psx_compiled_irq_resume_pc(),
                 psx_last_irq_check_pc(), static_cast<unsigned long long>(psx_last_irq_check_cycle()),
                 static_cast<unsigned long long>(psx_interrupt_total_checks()),
                 static_cast<unsigned>(psx_interrupt_fast_maintenance()), g_dirty_ram_code_gen,
                 static_cast<unsigned long long>(g_guest_store_count), static_cast<unsigned long long>(g_irqctx_ring.seq),
                 g_ls_suppress_record, g_ls_mode, g_idle_skip_enabled, overlay_loader_registered_count(),
                 dirty_ram_text_diverged_pages(), static_cast<unsigned long long>(kb[1]),
                 static_cast<unsigned long long>(kb[2]));
    CPUState* cpu = s_cpu;
    if (!boot_state_load_buffer(s_blob, s_blob_len, s_bios_checksum, s_entry_pc, cpu)) {
        abort_window("snap load failed");
        return;
    }
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    // Set after the resync, so that the snapshot's count is the one that stands.
    interrupts_set_cycles_since_vblank(s_snap_csv);
    // Put back so that a replayed frame carries the same host frame number as the recorded one.
    s_frame_count = s_snap_host_frame;
    overlay_loader_clear_lazy_miss();
    spu_cd_audio_reset();
    state_frontend_rb_snap_loaded();
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_clear_deferred_present();
    s_replay_idx = 0;
    if (s_warming) {
        s_phase = 5;
        std::fprintf(stderr, "kestrovan: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_window_no,
                     cpu->pc, s_span, via);
    } else {
        // The first of the three counted passes clears the results of the previous window.
        if (s_pass == 0) {
            s_drift = s_cold_mismatches = s_mismatches = 0;
            s_drift_first_idx = s_cold_first_idx = s_first_bad_idx = 0;
            s_drift_parts[0] = 0;
            s_post_load_r1_valid = 0;
        }
        ++s_pass;
        s_phase = 5;
        SelfCheckFrame now{};
        take_digests(now);
        // Pass 1 stores its state after the load; passes 2 and 3 are compared with it before they
        // have run a frame.
        if (s_pass == 1) {
            s_post_load_r1 = now;
            std::memcpy(s_post_load_r1_gpr, cpu->r, sizeof s_post_load_r1_gpr);
            s_post_load_r1_pc = cpu->pc;
            s_post_load_r1_cyc = psx_cycle_count;
            s_post_load_r1_host_frame = s_frame_count;
            s_post_load_r1_valid = 1;
            std::fprintf(stderr,
                         "kestrovan: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x "
                         "cpu=%08x clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                         s_window_no, cpu->pc, s_span, now.core.core, now.core.ram, now.core.cpu, now.core.clk,
                         static_cast<unsigned long long>(psx_cycle_count),
                         static_cast<unsigned long long>(s_frame_count), overlay_loader_registered_count(),
                         overlay_loader_load_freeze());
        } else if (s_post_load_r1_valid) {
            char parts[128];
            const int n = sc_diff_parts(s_post_load_r1, now, parts, sizeof parts);
            const SelfCheckFrame& a = s_post_load_r1;
            std::fprintf(stderr,
                         "kestrovan: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s "
                         "core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu "
                         "ovl=%d freeze=%d\n",
                         s_window_no, s_pass, cpu->pc, s_span, n ? "MISMATCH" : "MATCH", n ? parts : "-", a.core.core,
                         now.core.core, a.core.ram, now.core.ram, a.core.cpu, now.core.cpu, a.core.clk, now.core.clk,
                         static_cast<unsigned long long>(s_post_load_r1_cyc),
                         static_cast<unsigned long long>(psx_cycle_count),
                         static_cast<unsigned long long>(s_post_load_r1_host_frame),
                         static_cast<unsigned long long>(s_frame_count), overlay_loader_registered_count(),
                         overlay_loader_load_freeze());
            char label[48];
            if (n) {
                std::snprintf(label, sizeof label, "win#%u post_load", s_window_no);
                sc_dump_gpr_diff(label, s_post_load_r1_gpr, cpu->r);
            } else if (std::memcmp(s_post_load_r1_gpr, cpu->r, sizeof s_post_load_r1_gpr) != 0) {
                std::snprintf(label, sizeof label, "win#%u post_load_gpr", s_window_no);
                sc_dump_gpr_diff(label, s_post_load_r1_gpr, cpu->r);
            }
            if (cpu->pc != s_post_load_r1_pc)
                std::fprintf(stderr, "kestrovan: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s_window_no, cpu->pc,
                             s_post_load_r1_pc);
        }
    }
    // Inside a scheduler run the host stack still belongs to the abandoned frames, so execution
    // has to restart at the restored pc.
    if (g_in_scheduler_run) psx_scheduler_resume_at(cpu->pc);
}

// Drift and cold mismatches are printed but do not affect the result: a window with both still
// passes if passes 2 and 3 agree.
void report_window() {
    char drift[200];
    if (s_drift)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_drift, s_span,
                      s_drift_first_idx, s_drift_parts);
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s_span);
    if (s_mismatches) {
        ++s_windows_fail;
        std::fprintf(stderr,
                     "kestrovan: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; "
                     "cold(#1vs#2) mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                     s_window_no, s_mismatches, s_span, s_first_bad_idx, s_cold_mismatches, s_span, s_cold_first_idx,
                     drift, s_windows_pass, s_windows_fail);
    } else {
        ++s_windows_pass;
        std::fprintf(stderr,
                     "kestrovan: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                     "(pass=%u fail=%u)",
                     s_window_no, s_span, s_span, s_cold_mismatches, s_span, drift, s_windows_pass, s_windows_fail);
    }
    // The line is still open here, so the mash count can be added to either verdict. It is a
    // running total since init, not a figure for this window.
    if (s_mash) std::fprintf(stderr, " mash_edges=%u", s_mash_edges);
    std::fprintf(stderr, "\n");
}

// Called at the end of each replayed frame. It applies the inputs recorded at this same point,
// digests the state and, depending on the pass, stores or compares the result; after the last
// frame it asks for another reload or closes the window.
void replay_frame() {
    CPUState* cpu = s_cpu;
    const uint32_t idx = s_replay_idx;
    for (uint32_t pad = 0; pad < kPads; ++pad) {
        const SelfCheckPadInput& in = s_rec[idx].pads[pad];
        // Skips pads with no recorded input, leaving their present state in place.
        if (!in.valid) continue;
        if (sio_pad_on_multitap(int(pad))) sio_set_pad_config_capable(int(pad), 0);
        sio_set_pad_state_slot(int(pad), in.buttons);
        sio_set_pad_sticks(int(pad), in.left_x, in.left_y, in.right_x, in.right_y);
        sio_request_pad_type(int(pad), in.analog != 0);
    }
    SelfCheckFrame f{};
    take_digests(f);
    if (s_warming) {
        // Warm-up frames are neither stored nor compared. With s_prime = 2 the count goes from 2
        // to 1 after the first pass and to 0 after the second, so exactly two are run.
        if (++s_replay_idx < s_span) return;
        if (s_prime_left > 1) {
            --s_prime_left;
            std::fprintf(stderr, "kestrovan: selfcheck win#%u ambient-prime pass done (%u left)\n", s_window_no,
                         s_prime_left);
        } else {
            s_prime_left = 0;
            std::fprintf(stderr, "kestrovan: selfcheck win#%u ambient-prime done — starting counted resims\n",
                         s_window_no);
            s_warming = 0;
            s_pass = 0;
        }
        ask_reload();
        return;
    }
    char parts[128];
    char label[48];
    if (s_pass == 1) {
        SelfCheckFrame& r = s_r1[idx];
        // f has no inputs, so the pads are copied in afterwards.
        r = f;
        std::memcpy(r.pads, s_rec[idx].pads, sizeof r.pads);
        std::memcpy(s_r1_gpr[idx], cpu->r, sizeof s_r1_gpr[idx]);
        s_r1_pc[idx] = cpu->pc;
        s_r1_cyc[idx] = psx_cycle_count;
        s_r1_csv[idx] = interrupts_get_cycles_since_vblank();
        // The counter is raised only when parts differ, and its old value of 0 picks out the first
        // such frame, whose index and parts are kept for the report.
        if (sc_diff_parts(s_rec[idx], f, parts, sizeof parts) && s_drift++ == 0) {
            s_drift_first_idx = idx;
            std::snprintf(s_drift_parts, sizeof s_drift_parts, "%s", parts);
        }
    } else if (s_pass == 2) {
        if (sc_diff_parts(s_r1[idx], f, parts, sizeof parts) && s_cold_mismatches++ == 0) {
            s_cold_first_idx = idx;
            std::fprintf(stderr, "kestrovan: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s_window_no,
                         idx, parts, s_r1_pc[idx], cpu->pc);
            std::snprintf(label, sizeof label, "win#%u cold idx=%u", s_window_no, idx);
            sc_dump_gpr_diff(label, s_r1_gpr[idx], cpu->r);
            interrupts_log_last_vblank_irqctx(label);
        }
        SelfCheckPadInput pads[kPads];
        std::memcpy(pads, s_r1[idx].pads, sizeof pads);
        // Pass 2 becomes the reference once it has been compared with pass 1, so pass 3 is
        // measured against a run that was itself a repeat.
        s_r1[idx] = f;
        std::memcpy(s_r1[idx].pads, pads, sizeof pads);
        std::memcpy(s_r1_gpr[idx], cpu->r, sizeof s_r1_gpr[idx]);
        s_r1_pc[idx] = cpu->pc;
        s_r1_cyc[idx] = psx_cycle_count;
        s_r1_csv[idx] = interrupts_get_cycles_since_vblank();
    } else {
        const SelfCheckFrame& a = s_r1[idx];
        if (sc_diff_parts(a, f, parts, sizeof parts)) {
            const bool first = s_mismatches++ == 0;
            if (first) s_first_bad_idx = idx;
            const uint32_t csv = interrupts_get_cycles_since_vblank();
            std::fprintf(stderr,
                         "kestrovan: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x "
                         "cpu=%08x/%08x clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu "
                         "d_cyc=%lld csv=%u/%u host_f=%llu raw_pc=%08x/%08x\n",
                         s_window_no, idx, parts, a.core.core, f.core.core, a.core.ram, f.core.ram, a.core.cpu,
                         f.core.cpu, a.core.clk, f.core.clk, a.av, f.av, a.cd, f.cd, a.sio.sioT, f.sio.sioT,
                         static_cast<unsigned long long>(s_r1_cyc[idx]), static_cast<unsigned long long>(psx_cycle_count),
                         static_cast<long long>(psx_cycle_count - s_r1_cyc[idx]), s_r1_csv[idx], csv,
                         static_cast<unsigned long long>(s_frame_count), s_r1_pc[idx], cpu->pc);
            // Each differing frame gets its own DIVERGE line, but registers and interrupt context
            // are dumped for the first one only.
            if (first) {
                std::snprintf(label, sizeof label, "win#%u idx=%u", s_window_no, idx);
                sc_dump_gpr_diff(label, s_r1_gpr[idx], cpu->r);
                interrupts_log_last_vblank_irqctx(label);
            }
        }
    }
    if (++s_replay_idx < s_span) return;
    if (s_pass == 1) {
        if (s_fault) {
            s_r1[s_span / 2].core.ram ^= 1u;
            std::fprintf(stderr, "kestrovan: selfcheck win#%u fault injected idx=%u\n", s_window_no, s_span / 2);
        }
        ask_reload();
    } else if (s_pass == 2) {
        ask_reload();
    } else {
        report_window();
        overlay_loader_set_load_freeze(0);
        drop_snapshot();
        // Counted from the end of the window, so windows can't overlap even if the passes took
        // longer than s_interval. The defaults need 160 frames: 32 recorded, 32 for warm-up and 96
        // counted.
        s_next_window = s_boundary + s_interval;
        s_phase = 1;
    }
}

}  // namespace

void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
    const char* on = std::getenv("PSX_RB_SELFCHECK");
    // Any value that begins with '0' also means off, such as "01". Returning here leaves s_phase
    // at 0, which makes the per-frame entry points do nothing.
    if (!on || !on[0] || on[0] == '0') return;
    // A reload abandons the code that is running, and it relies on this scheduler to resume at the
    // restored pc.
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "kestrovan: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n");
        return;
    }
    s_cpu = cpu;
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry_pc;
    // Each setting is clamped while still 64 bits wide. Narrowed first, a seed of 4294967296 would
    // turn into 0 before the lower limit of 1 could act.
    s_interval = uint32_t(clamp<unsigned long long>(env_number("PSX_RB_SELFCHECK_INTERVAL", 600), 120, 1000000));
    s_span = uint32_t(clamp<unsigned long long>(env_number("PSX_RB_SELFCHECK_SPAN", 32), 4, kMaxSpan));
    s_fault = env_number("PSX_RB_SELFCHECK_FAULT", 0) != 0;
    s_prime = uint32_t(clamp<unsigned long long>(env_number("PSX_RB_SELFCHECK_PRIME", 1), 0, 4));
    s_mash = env_number("PSX_RB_SELFCHECK_MASH", 0) != 0;
    s_mash_rate = uint32_t(clamp<unsigned long long>(env_number("PSX_RB_SELFCHECK_MASH_RATE", 75), 1, 100));
    s_mash_seed = uint32_t(clamp<unsigned long long>(env_number("PSX_RB_SELFCHECK_MASH_SEED", 12648430), 1, 0xFFFFFFFFull));
    s_mash_rng = s_mash_seed;
    s_mash_word = 0xFFFF;
    s_mash_hold_left = 0;
    s_mash_latched_boundary = 0xFFFFFFFFu;
    s_mash_edges = 0;
    s_phase = 1;
    s_next_window = kFirstWindow;
    // A negative value means the setting has not been read yet. It is resolved before being forced
    // off, so the message appears only when skipping would have been on.
    if (g_idle_skip_enabled < 0) g_idle_skip_enabled = psx_env_on_if_1("PSX_IDLE_SKIP");
    if (g_idle_skip_enabled > 0) {
        g_idle_skip_enabled = 0;
        std::fprintf(stderr, "kestrovan: selfcheck — idle_skip forced off\n");
    }
    std::fprintf(stderr, "kestrovan: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
                 s_interval, s_span, s_fault, s_prime, s_mash, s_mash_rate, s_mash_seed);
}

int psx_selfcheck_enabled() { return s_phase != 0; }
int psx_selfcheck_defer_present() { return s_phase >= 2 && s_phase <= 5; }
// True while recording as well as while replaying, from the snapshot until the window ends.
int psx_selfcheck_resim_active() { return s_phase >= 3 && s_phase <= 5; }
int psx_selfcheck_input_locked() { return s_phase >= 3 && s_phase <= 5; }
int psx_selfcheck_replay_input() { return s_phase >= 4 && s_phase <= 5; }

void psx_selfcheck_note_pad(int pad, uint16_t buttons, uint8_t right_x, uint8_t right_y, uint8_t left_x,
                            uint8_t left_y, int analog) {
    // Phase 2 is accepted too because a snapshot can fall partway through a frame: inputs noted
    // earlier in that frame still belong to s_rec[0]. A second note for the same pad replaces the
    // first.
    if (pad < 0 || pad >= int(kPads) || s_phase < 2 || s_phase > 3) return;
    s_staged[pad] = SelfCheckPadInput{buttons, right_x, right_y, left_x, left_y, uint8_t(analog ? 1 : 0), 1};
}

// Supplies random buttons between windows and during recording, but not during replay, where the
// recorded inputs apply. It returns 0 and leaves *out alone when it has nothing to supply.
int psx_selfcheck_mash_override(uint16_t* out) {
    if (!s_mash || s_phase < 1 || s_phase > 3 || !out) return 0;
    // One draw per boundary, so every pad asked for in the same frame gets the same word.
    if (s_mash_latched_boundary != s_boundary) {
        s_mash_latched_boundary = s_boundary;
        if (s_mash_hold_left) {
            --s_mash_hold_left;
        } else {
            const uint16_t before = s_mash_word;
            if (mash_next() % 100 < s_mash_rate) {
                // h adds up to two more buttons to the first. Repeated draws merge in the OR, so
                // fewer may result. The word is then inverted because buttons are active-low:
                // 0x0010 with 0x4000 gives 0x4010 and is sent as 0xBFEF.
                const uint32_t h = mash_next() % 3;
                uint16_t word = sc_mash_bits[mash_next() % 12];
                if (h >= 1) word |= sc_mash_bits[mash_next() % 12];
                if (h == 2) word |= sc_mash_bits[mash_next() % 12];
                if (mash_next() % 100 < 8) word |= 0x0008;
                s_mash_word = uint16_t(~word);
                // Counts the further frames that keep this word. With 2 drawn at boundary 100, it
                // also holds at 101 and 102, and the next draw is at 103.
                s_mash_hold_left = mash_next() % 3 + 1;
            } else {
                s_mash_word = 0xFFFF;
                s_mash_hold_left = mash_next() % 3;
            }
            if (s_mash_word != before) ++s_mash_edges;
        }
    }
    *out = s_mash_word;
    return 1;
}

// Must run once at the end of each frame, because s_boundary is the clock for windows, deadlines
// and recording indexes. hold only delays the arming of a new window; it doesn't stop one already
// under way.
void psx_selfcheck_finish_frame(int hold) {
    if (s_phase == 0) return;
    if (psx_session_netplay()) {
        std::fprintf(stderr, "kestrovan: selfcheck off (netplay active)\n");
        drop_snapshot();
        overlay_loader_set_load_freeze(0);
        s_phase = 0;  // for good: nothing arms it again
        return;
    }
    if (s_phase == 5) psx_scheduler_top_level_resume_clear();
    ++s_boundary;
    // Phase 1 waits for the next window, 2 for a snapshot point, 3 records, 4 waits for the reload
    // and 5 replays.
    switch (s_phase) {
    case 1:
        // Tested with >= so that a window that is due but blocked starts at the first boundary
        // where all conditions hold.
        if (s_boundary >= s_next_window && !hold && fntrace_is_game_started() && !gpu_display_is_depth24() &&
            !savestate_pending()) {
            ++s_window_no;
            std::memset(s_staged, 0, sizeof s_staged);
            // Set before the snapshot and kept through the replays; the normal end and
            // abort_window both lift it.
            overlay_loader_set_load_freeze(1);
            s_phase = 2;
            s_arm_deadline = s_boundary + kSafePointFrames;
        }
        break;
    case 2:
        // No snapshot was taken in this frame, so its inputs belong to no recording.
        std::memset(s_staged, 0, sizeof s_staged);
        if (s_boundary > s_arm_deadline) abort_window("no BB-edge save opportunity");
        break;
    case 3: {
        // The user's save takes precedence: the window is given up and another is tried later.
        if (savestate_pending()) {
            abort_window("user savestate during record");
            break;
        }
        // Frames since the snapshot. Taken at boundary 905, it gives 1 at 906, stored in s_rec[0],
        // and 32 at 937, which fills s_rec[31] and ends a 32-frame recording.
        const uint32_t c = s_boundary - s_snap_boundary;
        if (c >= 1 && c <= s_span) {
            SelfCheckFrame& r = s_rec[c - 1];
            r = SelfCheckFrame{};
            std::memcpy(r.pads, s_staged, sizeof r.pads);
            take_digests(r);
        }
        // Without this, a pad not noted in the next frame would be recorded again with old input.
        std::memset(s_staged, 0, sizeof s_staged);
        if (c >= s_span) {
            s_pass = 0;
            s_prime_left = s_prime;
            s_warming = s_prime > 0;
            ask_reload();
        }
        break;
    }
    case 4:
        if (s_boundary > s_arm_deadline) abort_window("no BB-edge load opportunity");
        break;
    case 5:
        if (savestate_pending())
            abort_window("user savestate during replay");
        else
            replay_frame();
        break;
    default: break;
    }
}

// Offers a point where the machine can be saved, with pc as the preferred resume address. If no
// candidate address is usable, phase 2 goes on and a later call tries again.
void psx_selfcheck_poll(CPUState* cpu, uint32_t pc) {
    if (s_phase == 2 && cpu && !psx_session_netplay()) {
        take_snapshot(cpu, pc);
    } else if (s_phase == 4 && !s_load_after_present) {
        reload("poll");
    }
}

// May not return when a load is due, since the reload can resume the scheduler directly.
void psx_selfcheck_flush_load() {
    if (s_phase == 4 && s_load_after_present) reload("present");
}

// Leaves the check switched off, so psx_selfcheck_init has to run again before a window can start.
void psx_selfcheck_reset_for_tests() {
    drop_snapshot();
    s_phase = 0;
    s_cpu = nullptr;
    s_boundary = s_next_window = s_arm_deadline = s_window_no = s_windows_pass = s_windows_fail = 0;
    s_pass = s_warming = 0;
    s_prime_left = s_replay_idx = 0;
    s_load_after_present = 0;
    s_interval = 600;
    s_span = 32;
    s_prime = 1;
    s_fault = s_mash = 0;
}
