// CD-ROM diagnostics: the trace ring, command and sector histories, sector timing records, load
// bursts, their JSON summaries and the disc-timing bisection lines.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "core/trace_ring.h"
#include "devices/cdrom_state.h"
#include "disc/iso_reader_c.h"

// Records what the drive does in fixed-size rings and turns them into summaries, without steering
// the drive. Commands, sectors and trace events are stored with the register state at the moment
// of the call, so callers decide whether an entry shows the state before or after a change. A
// timing record is opened for a scheduled sector, and its sequence number is the handle by which
// later steps add flags and cycle stamps; a negative handle, such as the initial value here,
// stands for no record. Readers get ring storage, copies or JSON text.
int64_t g_cd_timing_irq_seq = -1;

namespace {

CdromState& S = g_cdrom;

constexpr uint32_t kTraceSlots = 65536;
constexpr uint32_t kHistorySlots = 8192;

TraceRing<CdromTraceEntry, kTraceSlots> s_trace;
TraceRing<CdromCommandRecord, kHistorySlots> s_commands;
TraceRing<CdromSectorRecord, kHistorySlots> s_sectors;

TraceRing<CdromTimingRecord, kTimingSlots> s_timing;
// Resetting the statistics moves these marks and leaves the ring's records in place.
uint64_t s_timing_reset_seq, s_timing_reset_cycle, s_stream_starts;
uint64_t s_probe_count[kProbeCount], s_probe_cycles[kProbeCount];

TraceRing<CdromBurst, kBurstSlots, uint32_t> s_bursts;

// -1 means not read yet; afterwards it holds the flag's value.
int s_bisect_env = -1;  // PSX_RB_CD_BISECT, read once

// Looks up a handle and gives null when it is negative, not yet issued, or already overwritten by
// a newer record. Callers can therefore mark an old sector late without touching the record that
// took its slot. The pointer is good only until the ring comes round again.
CdromTimingRecord* timing_find(int64_t seq) {
    if (seq < 0) return nullptr;
    const uint64_t s = uint64_t(seq);
    if (s >= s_timing.seq || s < s_timing.oldest()) return nullptr;
    CdromTimingRecord& r = s_timing.at(s);
    return r.seq == s ? &r : nullptr;
}

uint64_t host_ms() {
    timespec ts{};
    // The monotonic clock has an arbitrary origin, so burst times are meaningful as differences,
    // not as dates.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// The due cycle is consulted only while a command is pending; otherwise 0 is reported.
int32_t pending_cycles() { return S.pending.active ? cd_cycles_until(S.pending.due) : 0; }

// "a,b,c" of count bytes as %02x, or "-".
void hex_list(char* out, size_t size, const uint8_t* bytes, int count) {
    if (count <= 0 || !bytes) {
        std::snprintf(out, size, "-");
        return;
    }
    size_t n = 0;
    out[0] = 0;
    // Each item needs up to three characters and the terminator, hence the margin of 4. A 64-byte
    // buffer takes 21 bytes, 62 characters, and a longer list is cut short without a mark.
    for (int i = 0; i < count && n + 4 < size; ++i)
        n += size_t(std::snprintf(out + n, size - n, i ? ",%02x" : "%02x", bytes[i]));
}

}  // namespace

// ---- recording ----

uint32_t cd_host_frame() { return uint32_t(s_frame_count); }

uint32_t g_cd_overwrite_count;
uint8_t g_cd_overwrite_first_prev, g_cd_overwrite_first_new, g_cd_overwrite_last_prev, g_cd_overwrite_last_new;
uint32_t g_cd_overwrite_first_frame, g_cd_overwrite_last_frame;

void cd_note_overwrite(uint8_t prev, uint8_t code) {
    const uint32_t frame = cd_host_frame();
    // The first overwrite fills both the first and the last set; later ones replace just the last.
    if (g_cd_overwrite_count++ == 0) {
        g_cd_overwrite_first_prev = prev;
        g_cd_overwrite_first_new = code;
        g_cd_overwrite_first_frame = frame;
    }
    g_cd_overwrite_last_prev = prev;
    g_cd_overwrite_last_new = code;
    g_cd_overwrite_last_frame = frame;
    cd_trace('O', prev, code, 0);
}

// The slot is reused without being cleared, so every field is assigned below. A field added to the
// entry needs its own line here, or it would show a value from an earlier lap of the ring.
void cd_trace(uint8_t kind, int32_t addr, int32_t value, uint8_t width) {
    // Taken before next() claims the slot, so that the stored number is this entry's own.
    const uint64_t seq = s_trace.seq;
    CdromTraceEntry& e = s_trace.next();
    const CdromSectorSlot& slot = cd_current_slot();
    e.seq = seq;
    e.addr = addr;
    e.value = value;
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.frame = cd_host_frame();
    e.i_stat = i_stat;
    e.kind = kind;
    e.width = width;
    e.index_reg = S.index_reg;
    e.stat_reg = S.stat_reg;
    e.irq_enable = S.irq_enable;
    e.irq_flag = S.irq_flag;
    e.param_count = uint8_t(S.param_count);
    e.response_read = uint8_t(S.response_read);
    e.response_count = uint8_t(S.response_count);
    e.slot_has_data = slot.has_data();
    e.request_reg = S.request_reg;
    e.mode_reg = S.mode_reg;
    e.pending_cmd = S.pending.cmd;
    e.pending_active = uint8_t(S.pending.active);
    e.reading = uint8_t(S.reading);
    e.read_cmd = S.read_cmd;
    e.slot_read_pos = slot.read_pos;
    e.slot_size = slot.size;
    e.pending_cycles = pending_cycles();
    e.read_delay = S.read_delay;
}

void cd_record_command(uint8_t kind, uint8_t cmd, const uint8_t* params, int count) {
    const uint64_t seq = s_commands.seq;
    CdromCommandRecord& r = s_commands.next();
    // Clears what an earlier command left in the slot, such as parameters beyond the new count.
    r = CdromCommandRecord{};
    r.seq = seq;
    r.cycle = cd_now();
    r.frame = cd_host_frame();
    r.func = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    r.i_stat = i_stat;
    r.kind = kind;
    r.cmd = cmd;
    // Clamped before the copy: a negative count becomes 0 and a larger one stops at kFifoBytes.
    // With null params the count is still recorded and the bytes stay zero.
    r.param_count = uint8_t(count < 0 ? 0 : count > kFifoBytes ? kFifoBytes : count);
    if (params) std::memcpy(r.params, params, r.param_count);
    r.stat_reg = S.stat_reg;
    r.request_reg = S.request_reg;
    r.irq_enable = S.irq_enable;
    r.irq_flag = S.irq_flag;
    r.mode_reg = S.mode_reg;
    r.seek_min = S.seek_min;
    r.seek_sec = S.seek_sec;
    r.seek_sect = S.seek_sect;
    r.read_min = uint8_t(S.read_min);
    r.read_sec = uint8_t(S.read_sec);
    r.read_sect = uint8_t(S.read_sect);
    r.read_cmd = S.read_cmd;
    r.reading = S.reading ? 1 : 0;
    r.pending_cmd = S.pending.cmd;
    r.pending_active = S.pending.active ? 1 : 0;
    r.queued_cmd = S.queued.cmd;
    r.queued_valid = S.queued.valid ? 1 : 0;
}

// The raw and XA details come from the last_sector fields, so those must describe this sector
// before the call. The preview pointer must have 128 readable bytes, whatever the size.
void cd_record_sector(int32_t lba, uint32_t size, bool delivered, bool xa_consumed, const uint8_t* preview) {
    const uint64_t seq = s_sectors.seq;
    CdromSectorRecord& r = s_sectors.next();
    r.seq = seq;
    r.lba = lba;
    // The size argument counts only for delivered sectors; others are recorded as 2048.
    r.size = delivered ? size : 2048;
    r.frame = cd_host_frame();
    r.mode_reg = S.mode_reg;
    r.have_raw = S.last_sector_have_raw;
    r.raw_mode = S.last_sector_raw_mode;
    r.xa_file = S.last_sector_xa_file;
    r.xa_channel = S.last_sector_xa_channel;
    r.xa_submode = S.last_sector_xa_submode;
    r.xa_coding = S.last_sector_xa_coding;
    r.delivered = delivered;
    r.xa_consumed = xa_consumed;
    r.not_delivered = !delivered;
    r.preview_len = 128;
    std::memcpy(r.preview, preview, 128);
}

// Timing records and bursts are kept; their counters go on.
void cd_debug_clear_all() {
    cdrom_debug_clear_trace();
    cdrom_debug_clear_command_history();
    cdrom_debug_clear_sector_history();
}

// ---- timing records ----

int64_t cd_timing_open(uint64_t scheduled, int32_t lba) {
    const uint64_t seq = s_timing.seq;
    CdromTimingRecord& r = s_timing.next();
    // Zeroing matters here: cycle stamps of 0 mean not armed and not exposed, and flags are later
    // only added with OR.
    r = CdromTimingRecord{};
    r.seq = seq;
    r.scheduled_cycle = scheduled;
    r.actual_cycle = cd_now();
    r.frame = cd_host_frame();
    r.lba = lba;
    // Signed, so that callers can keep -1 for no record.
    return int64_t(seq);
}

void cd_timing_flag(int64_t seq, uint8_t flags) {
    if (CdromTimingRecord* r = timing_find(seq)) r->flags |= flags;
}

// Stamps the cycle alone. The statistics go by kCdTimingArmed, which has to be set through
// cd_timing_flag; marking exposure, by contrast, sets flag and stamp together.
void cd_timing_mark_armed(int64_t seq) {
    if (CdromTimingRecord* r = timing_find(seq)) r->armed_cycle = cd_now();
}

void cd_timing_mark_exposed(int64_t seq) {
    if (CdromTimingRecord* r = timing_find(seq)) {
        r->flags |= kCdTimingExposed;
        r->exposed_cycle = cd_now();
    }
}

void cd_probe_add(CdProbe kind, int64_t cycles) {
    ++s_probe_count[kind];
    // A negative duration still counts as an event but adds no cycles.
    s_probe_cycles[kind] += uint64_t(cycles < 0 ? 0 : cycles);
}

void cd_stream_start_counted() { ++s_stream_starts; }

void cd_burst_note_sector() {
    const uint32_t frame = cd_host_frame();
    const uint64_t ms = host_ms();
    // A burst goes on while gaps stay within 30 frames: after a sector at frame 100, one at 130
    // joins it and one at 131 opens a new burst. The empty ring is tested first because it has no
    // newest entry.
    if (s_bursts.seq == 0 || s_bursts.newest().end_frame + 30u < frame) {
        CdromBurst& b = s_bursts.next();
        b = CdromBurst{};
        b.start_frame = frame;
        b.start_ms = ms;
    }
    CdromBurst& b = s_bursts.newest();
    ++b.sectors;
    b.end_frame = frame;
    b.end_ms = ms;
    // Rate and divisor are rewritten for each sector, so a burst ends up with those of its last
    // one. An index outside the route table falls back to the instant rate.
    if (S.warm_active) {
        const bool valid = S.warm_active_index >= 0 && S.warm_active_index < S.warm_count;
        b.rate = uint32_t(valid ? S.warm_routes[S.warm_active_index].rate : S.instant_rate);
        b.divisor = 0;
        // Controller state, not a diagnostic of this file: a caller that skips this function also
        // stops the warm sector count.
        ++S.warm_sectors;
    } else {
        b.rate = uint32_t(S.instant_rate);
        b.divisor = uint32_t(S.speed_divisor);
    }
}

int cdrom_get_bursts(CdromBurst* out, int max) {
    if (!out || max <= 0) return 0;
    const uint32_t n = std::min(s_bursts.held(), uint32_t(max));
    for (uint32_t i = 0; i < n; ++i) out[i] = s_bursts.at(s_bursts.seq - 1 - i);  // newest first
    return int(n);
}

uint32_t cdrom_get_burst_total() { return s_bursts.seq; }

void cdrom_timing_reset() {
    // Later statistics start at this number; cdrom_timing_record can still fetch older records
    // that remain in the ring.
    s_timing_reset_seq = s_timing.seq;
    s_timing_reset_cycle = cd_now();
    s_stream_starts = 0;
    std::memset(s_probe_count, 0, sizeof s_probe_count);
    std::memset(s_probe_cycles, 0, sizeof s_probe_cycles);
}

uint64_t cdrom_timing_total() { return s_timing.seq; }

int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out) {
    // Larger numbers would turn negative in the cast.
    if (!out || seq > uint64_t(INT64_MAX)) return 0;
    const CdromTimingRecord* r = timing_find(int64_t(seq));
    if (!r) return 0;
    *out = *r;
    return 1;
}

// Writes a list of JSON members without enclosing braces, for the caller to wrap. The result is
// the length the full text needs, as snprintf counts it, so a value of size or more means it was
// cut. A null buffer just measures.
int cdrom_timing_stats_json(char* buf, int size) {
    uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {};
    uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, over = 0;
    uint64_t pended = 0, lost = 0, dma = 0, min_sched = UINT64_MAX, max_actual = 0;
    // Starts at the reset or at the oldest record still held, whichever is later.
    const uint64_t first = std::max(s_timing_reset_seq, s_timing.oldest());
    for (uint64_t seq = first; seq < s_timing.seq; ++seq) {
        const CdromTimingRecord* r = timing_find(int64_t(seq));
        // Records not flagged as data count in the totals of records and dropped, but in none of
        // the averages.
        if (!r || !(r->flags & kCdTimingData)) continue;
        ++data;
        // The unsigned difference read as signed gives a negative value for a sector that came
        // early.
        const int64_t d = int64_t(r->actual_cycle - r->scheduled_cycle);
        if (d == 0) {
            ++exact;
            ++bins[0];
        } else if (d < 0) {
            ++early;
        } else {
            ++late;
            late_sum += uint64_t(d);
            if (uint64_t(d) > late_max) late_max = uint64_t(d);
            // Bin 0 holds exact hits and early sectors get no bin. Lateness of 64 goes to bin 1,
            // 65 to bin 2, 5000 to bin 3 and 5001 to bin 4.
            ++bins[d <= 64 ? 1 : d <= 1024 ? 2 : d <= 5000 ? 3 : 4];
        }
        if (r->flags & kCdTimingArmed) {
            // Arming and exposure delays run from the actual cycle, so they leave out the lateness
            // counted above.
            const uint64_t a = r->armed_cycle - r->actual_cycle;
            ++armed;
            arm_sum += a;
            if (a > arm_max) arm_max = a;
        }
        if (r->flags & kCdTimingExposed) {
            const uint64_t e = r->exposed_cycle - r->actual_cycle;
            ++exposed;
            exp_sum += e;
            if (e > exp_max) exp_max = e;
            // 451584 cycles are one sector at single speed: 33,868,800 / 75.
            if (e > 451584) ++over;
        }
        if (r->flags & kCdTimingPended) ++pended;
        if (r->flags & kCdTimingLost) ++lost;
        if (r->flags & kCdTimingDma) ++dma;
        if (r->scheduled_cycle < min_sched) min_sched = r->scheduled_cycle;
        if (r->actual_cycle > max_actual) max_actual = r->actual_cycle;
    }
    const uint64_t records = s_timing.seq - s_timing_reset_seq;
    // What the ring has overwritten since the reset: with kTimingSlots + 10 records, 10 are
    // dropped and missing from the figures above.
    const uint64_t dropped = records > kTimingSlots ? records - kTimingSlots : 0;
    // Without data sectors min_sched is still UINT64_MAX, and the difference would be meaningless.
    const uint64_t span = data ? max_actual - min_sched : 0;
    uint64_t latency = 0;
    // Adds up all probe kinds without checking for overlap, which makes the sum an upper bound.
    for (uint64_t c : s_probe_cycles) latency += c;
    using ull = unsigned long long;
    // The casts to ull match %llu, as uint64_t may be a different type of the same width.
    const int n = std::snprintf(
        buf, buf && size > 0 ? size_t(size) : 0,
        "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
        "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
        "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
        "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,\"exposure_over_1x_sector\":%llu,"
        "\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,\"data_span_cycles\":%llu,\"window_cycles\":%llu,"
        "\"read_start_count\":%llu,\"read_start_cycles\":%llu,\"pause_count\":%llu,\"pause_cycles\":%llu,"
        "\"seek_count\":%llu,\"seek_cycles\":%llu,\"motor_count\":%llu,\"motor_cycles\":%llu,\"stop_count\":%llu,"
        "\"stop_cycles\":%llu,\"latency_upper_cycles\":%llu",
        ull(s_stream_starts), ull(records), ull(dropped), ull(data), ull(exact), ull(early), ull(late),
        ull(late ? late_sum / late : 0), ull(late_max), ull(bins[0]), ull(bins[1]), ull(bins[2]), ull(bins[3]),
        ull(bins[4]), ull(armed), ull(armed ? arm_sum / armed : 0), ull(arm_max), ull(exposed),
        ull(exposed ? exp_sum / exposed : 0), ull(exp_max), ull(over), ull(pended), ull(lost), ull(dma), ull(span),
        ull(cd_now() - s_timing_reset_cycle), ull(s_probe_count[kProbeReadStart]), ull(s_probe_cycles[kProbeReadStart]),
        ull(s_probe_count[kProbePause]), ull(s_probe_cycles[kProbePause]), ull(s_probe_count[kProbeSeek]),
        ull(s_probe_cycles[kProbeSeek]), ull(s_probe_count[kProbeMotor]), ull(s_probe_cycles[kProbeMotor]),
        ull(s_probe_count[kProbeStop]), ull(s_probe_cycles[kProbeStop]), ull(latency));
    return n;
}

// ---- bisection lines ----

void cd_bisect_command(const char* label, uint8_t cmd, const uint8_t* params, int count) {
    // The session hooks are optional, so each is tested before its call; without an active
    // bisection nothing is formatted.
    const PsxSessionHooks& np = g_psx_session_hooks;
    if (!np.cd_bisect_active || !np.cd_bisect_active()) return;
    char p[64], r[64];
    hex_list(p, sizeof p, params, count);
    // Prints the response from its first byte, including bytes the guest has already read.
    hex_list(r, sizeof r, S.response_fifo, S.response_count);
    // These values mean the command did not ask for track data.
    int tracks = 0, td_lba = -1;
    if (cmd == 0x13) tracks = iso_track_count(S.disc);
    // Track 0 gives the end of the disc, and so does 0xAA, which is tested raw because it is not
    // valid BCD.
    if (cmd == 0x14 && count >= 1)
        td_lba = (params[0] == 0xAA || cd_unbcd(params[0]) == 0) ? int(iso_sector_count(S.disc))
                                                                 : int(iso_track_start_lba(S.disc, cd_unbcd(params[0])));
    std::fprintf(stderr,
                 "kestrovan: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s "
                 "irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d "
                 "rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
                 label, np.sim_tick ? np.sim_tick() : 0, (unsigned long long)cd_now(), interrupts_get_cycles_since_vblank(), cmd,
                 count, p, S.stat_reg, S.response_count, r, S.irq_flag, S.mode_reg, S.reading, S.pending.active,
                 pending_cycles(), S.pending.active ? S.pending.cmd : 0, S.seek_min, S.seek_sec, S.seek_sect,
                 S.setloc_lba, S.read_min, S.read_sec, S.read_sect, tracks, td_lba, np.resimulating ? np.resimulating() : 0);
    std::fflush(stderr);
}

// Switched on by the environment variable alone, independently of the hook that gates
// cd_bisect_command.
void cd_bisect_stream_start(int32_t first_delay) {
    if (s_bisect_env < 0) s_bisect_env = psx_env_flag("PSX_RB_CD_BISECT");
    if (!s_bisect_env) return;
    std::fprintf(stderr,
                 "kestrovan: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                 "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                 (unsigned long long)cd_now(), interrupts_get_cycles_since_vblank(), first_delay, S.mode_reg,
                 S.speed_divisor, S.read_cmd, cd_stream_next_lba(), S.read_min, S.read_sec, S.read_sect, S.irq_flag,
                 cd_cycles_until(S.irq_present_due));
    std::fflush(stderr);
}

// ---- debug getters ----

uint64_t cdrom_debug_get_trace(const CdromTraceEntry** out) {
    if (out) *out = s_trace.data();
    return s_trace.seq;
}

uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** out) {
    if (out) *out = s_commands.data();
    return s_commands.seq;
}

uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** out) {
    if (out) *out = s_sectors.data();
    return s_sectors.seq;
}

void cdrom_debug_clear_trace() { s_trace.clear(); }
void cdrom_debug_clear_command_history() { s_commands.clear(); }
void cdrom_debug_clear_sector_history() { s_sectors.clear(); }

void cdrom_debug_snapshot(CdromDebugSnapshot* out) {
    if (!out) return;
    CdromDebugSnapshot& d = *out;
    // Clears the reserved bytes as well, so none of the caller's old memory remains in them.
    d = CdromDebugSnapshot{};
    const CdromSectorSlot& slot = cd_current_slot();
    d.trace_seq = s_trace.seq;
    d.index_reg = S.index_reg;
    d.stat_reg = S.stat_reg;
    d.request_reg = S.request_reg;
    d.irq_enable = S.irq_enable;
    d.irq_flag = S.irq_flag;
    d.mode = S.mode_reg;
    d.seek_min = S.seek_min;
    d.seek_sec = S.seek_sec;
    d.seek_sect = S.seek_sect;
    d.pending_cmd = S.pending.cmd;
    d.queued_cmd = S.queued.cmd;
    d.queued_valid = uint8_t(S.queued.valid);
    d.queued_param_count = uint8_t(S.queued.count);
    d.disc_present = cd_disc_present();
    d.param_count = S.param_count;
    d.response_read = S.response_read;
    d.response_count = S.response_count;
    d.read_pos = slot.read_pos;
    d.slot_has_data = slot.has_data();
    d.read_size = slot.size;
    d.reading = S.reading;
    d.read_min = S.read_min;
    d.read_sec = S.read_sec;
    d.read_sect = S.read_sect;
    d.read_cmd = S.read_cmd;
    d.filter_file = S.filter_file;
    d.filter_channel = S.filter_channel;
    d.muted = S.muted;
    d.read_delay = S.read_delay;
    // Computed whether or not anything is waiting, unlike pending_due_cycles, which is 0 when no
    // command is pending.
    d.present_due_cycles = cd_cycles_until(S.irq_present_due);
    d.pending_active = S.pending.active;
    d.pending_due_cycles = pending_cycles();
    d.pending_stage = S.pending.stage;
    d.speed_divisor = S.speed_divisor;
    d.i_stat = i_stat;
    d.last_lba = S.last_sector_lba;
    d.last_size = S.last_sector_size;
    d.last_frame = S.last_sector_frame;
    d.last_mode = S.last_sector_mode;
    d.last_have_raw = S.last_sector_have_raw;
    d.int1_pended = S.int1_pended;
    d.int1_lost = S.int1_lost;
    d.ring_starved = S.ring_starved;
    d.ring_dropped = S.ring_dropped;
    d.accel_consumer_waits = S.accel_consumer_waits;
    d.accel_consumer_wait_cycles = S.accel_consumer_wait_cycles;
    d.pending_dataready = S.pending_dataready;
}

// Fills info even when no bytes can be copied, so a caller may pass a null dst to ask for the
// state alone. The slot fields describe the current slot and the last_ fields the sector kept in
// last_sector_buffer; the two need not be the same sector.
uint32_t cdrom_debug_copy_last_sector(uint32_t offset, uint32_t len, uint8_t* dst, CdromLastSectorInfo* info) {
    if (info) {
        const CdromSectorSlot& slot = cd_current_slot();
        *info = CdromLastSectorInfo{};
        info->slot_has_data = slot.has_data() ? 1 : 0;
        info->slot_read_pos = slot.read_pos;
        info->slot_size = slot.size;
        info->last_lba = S.last_sector_lba;
        info->last_size = S.last_sector_size;
        info->last_frame = S.last_sector_frame;
        info->last_mode = S.last_sector_mode;
        info->last_have_raw = S.last_sector_have_raw;
    }
    // The size is tested for being positive before the cast, and an offset at or past it is
    // refused, so the subtraction below cannot wrap.
    if (!dst || S.last_sector_size <= 0 || offset >= uint32_t(S.last_sector_size)) return 0;
    // With 2048 bytes held, offset 2000 and len 100 copy 48.
    const uint32_t n = len < uint32_t(S.last_sector_size) - offset ? len : uint32_t(S.last_sector_size) - offset;
    std::memcpy(dst, S.last_sector_buffer + offset, n);
    return n;
}
