// CD-ROM read stream: the sector clock, the 8-slot sector ring, data-ready interrupts and their
// deferral, DMA channel 3, the speed divisor and instant mode, warm routes, the post-load boost.
#include <cstdio>
#include <cstring>

#include "core/dma.h"
#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "core/trace_hooks.h"
#include "devices/cdrom_state.h"
#include "disc/iso_reader_c.h"

namespace {

// A reference to the one controller object, so a snapshot load that assigns to g_cdrom is visible
// here at once.
CdromState& S = g_cdrom;

// Furthest a waiting deadline may lie ahead, in cycles, while the boost runs.
constexpr uint64_t kBoostCap = 4096;
constexpr int32_t kBoostVblanks = 180;
// Period used while a warm route is active but its index names no registered route. It equals a
// rate of 32 sectors: 564480 / 32 = 17640.
constexpr int32_t kWarmInvalidPeriod = 17640;

// -1 means the variable has not been read yet; the first DMA word replaces it with the flag.
int s_dma_trace = -1;  // PSX_CD_DMA_TRACE, read once
int s_post_load_probe = -1;

// The first sector takes twice the period of the following ones: 451584 against 225792 cycles at
// double speed.
int32_t base_first() { return (S.mode_reg & kModeDoubleSpeed) ? kBaseFirstDouble : kBaseFirstSingle; }
int32_t base_next() { return (S.mode_reg & kModeDoubleSpeed) ? kBaseNextDouble : kBaseNextSingle; }

// XA-carrying streams always run at the drive's own speed.
bool carries_xa() { return S.xa_stream_active || (S.mode_reg & (kModeXaAdpcm | kModeXaFilter)); }

// Guards the table lookups, as warm_active_index is -1 when no route is matched.
bool warm_route_valid() { return S.warm_active_index >= 0 && S.warm_active_index < S.warm_count; }

// Rate 32 gives 17640 cycles. Rate 4096 would give 137 and is raised to 500, so rates above 1128
// all end up at the same period.
int32_t rate_period(int32_t rate) {
    if (rate < 1) rate = 1;
    const int32_t p = int32_t(kFrameCycles) / rate;
    return p < 500 ? 500 : p;
}

// The order sets the priority: XA keeps the drive's pace even on a warm route, and a warm route
// overrides the general speed setting. A warm route ignores base, so its first sector comes as
// quickly as the next ones.
int32_t sector_period(int32_t base) {
    if (carries_xa()) return base;
    if (S.warm_active) return warm_route_valid() ? rate_period(S.warm_routes[S.warm_active_index].rate) : kWarmInvalidPeriod;
    return cd_scale(base);
}

// The consumer has not taken the last announcement yet.
bool consumer_behind() { return S.pending_dataready || (S.irq_flag && !dma_cdrom_transfer_active()); }

// An accelerated data read waiting on its consumer adds up the cycles before the next sector.
bool accel_holding() {
    // The hold is bounded by one period at drive speed. At double speed, once 225792 cycles have
    // been added up the test turns false and the stream moves on, even if the consumer is still
    // behind. Whole-sector reads are not held at all.
    return !carries_xa() && !(S.mode_reg & kModeWholeSector) && S.speed_divisor != 1 && consumer_behind() &&
           S.accel_block_accum < base_next();
}

// Carries like a clock with 75 sectors to the second: 00:59:74 becomes 01:00:00. Minutes have no
// upper limit here.
void advance_position() {
    if (++S.read_sect >= 75) {
        S.read_sect = 0;
        if (++S.read_sec >= 60) {
            S.read_sec = 0;
            ++S.read_min;
        }
    }
}

struct SectorRead {
    uint8_t raw[kRawBytes];
    uint8_t user[2048];
    uint8_t header[5];  // mode, file, channel, submode, coding
    bool have_raw;
};
// One scratch sector for all reads; its contents last until the next call of read_sector_at.
SectorRead s_sector;

// Reads the sector at the read position into the ring; 1 when it was delivered as data.
int read_sector_at(int32_t minute, int32_t second, int32_t sector) {
    SectorRead& r = s_sector;
    // Absolute time starts 150 sectors before LBA 0, so 00:02:00 gives 0 and earlier positions
    // give a negative LBA, which is not looked up on the disc.
    const int32_t lba = cd_msf_lba(minute, second, sector);
    // Cleared first so that a sector without raw data cannot inherit the previous sector's
    // subheader and pass for XA audio.
    std::memset(r.header, 0, sizeof r.header);
    r.have_raw = false;
    if (S.disc && lba >= 0 && iso_read_raw_sector(S.disc, uint32_t(lba), r.raw, kRawBytes)) {
        r.have_raw = true;
        std::memcpy(r.user, r.raw + 24, 2048);
        r.header[0] = r.raw[15];
        // Just Mode 2 sectors have a subheader at byte 16; in other modes those bytes would be
        // misread as file, channel and submode.
        if (r.header[0] == 2) std::memcpy(r.header + 1, r.raw + 16, 4);
    } else {
        // raw is handed to the XA decoder below in either case, so it must not keep an older
        // sector. If the plain read fails too, the user data becomes zeros and the stream goes on.
        std::memset(r.raw, 0, sizeof r.raw);
        if (!S.disc || lba < 0 || !iso_read_sector(S.disc, uint32_t(lba), r.user, 2048)) std::memset(r.user, 0, 2048);
    }

    // The decoder is asked before the data path, because a sector it consumes must not enter the
    // ring as well.
    const bool consumed = cd_maybe_deliver_xa_audio(r.raw, lba, r.header) != 0;
    const uint8_t submode = r.header[3];
    // Bit 7 marks end of file and bit 2 audio, and both are needed: 0xE4 passes, 0x64 does not.
    const bool eof_audio = (submode & 0x84) == 0x84;
    const bool filter = (S.mode_reg & kModeXaFilter) != 0;
    const bool matches = r.header[1] == S.filter_file && r.header[2] == S.filter_channel;
    bool delivered, data_end;
    if (consumed) {
        delivered = false;
        data_end = eof_audio && (!filter || matches);
    } else if (!filter) {
        delivered = true;
        data_end = eof_audio;
    } else {
        // With the filter on, real-time audio that the decoder did not take is kept from the
        // guest. Submode 0x64 has both 0x40 and 0x04 and is withheld; 0x48 lacks the audio bit and
        // is delivered.
        delivered = !(r.header[0] == 2 && (submode & 0x44) == 0x44);
        data_end = eof_audio && matches;
    }
    if (data_end) {
        // Just a note for sector_due, which raises the data-end interrupt once no other code is
        // outstanding.
        S.xa_data_end_pending = 1;
        // Clears reading. The delay that reschedule sets afterwards is not counted down, because
        // cd_stream_step returns first.
        if (S.mode_reg & kModeAutoPause) cd_stop_read_stream();
    }

    if (delivered) {
        // ring_write names the newest sector, not the next free slot, so it is advanced before
        // writing; slot 7 is followed by slot 0.
        const int slot_index = (S.ring_write + 1) & (kRingSlots - 1);
        CdromSectorSlot& slot = S.ring[slot_index];
        // The drive does not wait for space: an unread sector in this slot is overwritten and
        // counted.
        if (slot.has_data()) ++S.ring_dropped;
        // Sectors shorter than the slot leave zeros behind them, and the full 2340 bytes are
        // copied to last_sector_buffer below.
        std::memset(slot.data, 0, kSlotBytes);
        if (!(S.mode_reg & kModeWholeSector)) {
            std::memcpy(slot.data, r.user, 2048);
            slot.size = 2048;
        } else if (r.have_raw) {
            // Skips the 12 sync bytes: 2352 - 12 = 2340, exactly one slot.
            std::memcpy(slot.data, r.raw + 12, kSlotBytes);
            slot.size = kSlotBytes;
        } else {
            // Without raw data a header is built: the position in BCD, mode 2 and a subheader left
            // at zero. The user data starts at byte 12, which makes 12 + 2048 = 2060 bytes.
            slot.data[0] = cd_bcd(minute);
            slot.data[1] = cd_bcd(second);
            slot.data[2] = cd_bcd(sector);
            slot.data[3] = 0x02;
            std::memcpy(slot.data + 12, r.user, 2048);
            slot.size = 2060;
        }
        slot.read_pos = 0;
        // Only the write side moves here; sector_due decides when ring_read follows.
        S.ring_write = slot_index;
        std::memcpy(S.last_sector_buffer, slot.data, kSlotBytes);
        S.last_sector_size = slot.size;
        cd_burst_note_sector();
    } else {
        // A sector kept from the ring still becomes the last sector, so its user data is recorded
        // with the rest zeroed.
        std::memcpy(S.last_sector_buffer, r.user, 2048);
        std::memset(S.last_sector_buffer + 2048, 0, kSlotBytes - 2048);
        S.last_sector_size = 2048;
    }
    S.last_sector_lba = lba;
    S.last_sector_frame = cd_host_frame();
    S.last_sector_mode = S.mode_reg;
    S.last_sector_have_raw = r.have_raw ? 1 : 0;
    S.last_sector_raw_mode = r.header[0];
    S.last_sector_xa_file = r.header[1];
    S.last_sector_xa_channel = r.header[2];
    S.last_sector_xa_submode = r.header[3];
    S.last_sector_xa_coding = r.header[4];
    cd_record_sector(lba, uint32_t(S.last_sector_size), delivered, consumed, S.last_sector_buffer);
    cd_trace('S', 0, lba, 0);
    if (!delivered)
        cd_trace('s', 0, int32_t(uint32_t(r.header[1]) << 24 | uint32_t(r.header[2]) << 16 | uint32_t(submode) << 8 | r.header[4]),
                 0);
    return delivered ? 1 : 0;
}

int32_t clamp_i32(int64_t v) { return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v); }

// The overshoot is carried over: with read_delay at -300 and a period of 225792, the next sector
// is due in 225492 cycles, so late steps do not slow the stream. Clearing the accumulator gives
// the next sector a fresh hold allowance.
void reschedule() {
    S.accel_block_accum = 0;
    const int32_t p = sector_period(base_next());
    int64_t next = int64_t(S.read_delay) + p;
    // A lag of a whole period or more is dropped instead of being caught up with a burst of
    // sectors.
    if (next <= 0) next = p;
    S.read_delay = clamp_i32(next);
    S.timing_next_due = cd_now() + uint64_t(S.read_delay);
}

// One sector falls due (steps d to g of the clock).
void sector_due() {
    const uint64_t now = cd_now();
    // Opened before the read, while the position still names this sector; advance_position moves
    // it on.
    const int64_t seq = cd_timing_open(S.timing_next_due ? S.timing_next_due : now, cd_stream_next_lba());
    // An earlier code is still unacknowledged. The sector is read and the position advances all
    // the same, but no new interrupt can be raised now.
    if (S.irq_flag) {
        const bool dma = dma_cdrom_transfer_active() != 0;
        const int delivered = read_sector_at(S.read_min, S.read_sec, S.read_sect);
        advance_position();
        if (delivered) {
            // The guest's view jumps to the newest sector, past any older one left unread.
            S.ring_read = S.ring_write;
            // A running transfer takes the data without a further announcement, so nothing is
            // deferred.
            if (dma) {
                cd_timing_flag(seq, kCdTimingData | kCdTimingDma);
            } else {
                cd_timing_flag(seq, kCdTimingData | kCdTimingPended);
                // There is room for one deferred announcement. A second sector replaces it, and
                // the older one is counted as lost.
                if (S.pending_dataready) {
                    ++S.int1_lost;
                    cd_trace('P', 0, S.last_sector_lba, 0);
                    cd_timing_flag(S.pending_dataready_seq, kCdTimingLost);
                }
                S.pending_dataready = 1;
                // The status is kept as it was when the sector arrived, since stat_reg may change
                // before the announcement is presented.
                S.pending_dataready_stat = S.stat_reg;
                S.pending_dataready_slot = S.ring_write;
                S.pending_dataready_seq = seq;
                ++S.int1_pended;
            }
        }
    } else {
        if (cd_current_slot().has_data()) cd_trace('O', 0, cd_current_slot().read_pos, 0);
        const int delivered = read_sector_at(S.read_min, S.read_sec, S.read_sect);
        advance_position();
        bool armed = false;
        // Data end takes the place of data-ready for this sector. In this branch ring_read follows
        // the ring only with a data-ready.
        if (S.xa_data_end_pending) {
            S.xa_data_end_pending = 0;
            cd_arm_stat(kIntDataEnd);
            armed = true;
        } else if (delivered) {
            cd_arm_stat(kIntDataReady);
            S.ring_read = S.ring_write;
            ++S.dataready_fires;
            armed = true;
        }
        // A sector taken by the decoder or held by the filter raises no interrupt, yet the clock
        // below still goes on.
        if (armed) {
            cd_timing_flag(seq, kCdTimingData | kCdTimingArmed);
            cd_timing_mark_armed(seq);
            g_cd_timing_irq_seq = seq;
            cd_fire_irq();
        }
    }
    reschedule();
}

}  // namespace

// ---- stream control ----

void cd_stream_reset() {
    cd_empty_ring();
    std::memset(S.last_sector_buffer, 0, sizeof S.last_sector_buffer);
    S.last_sector_lba = -1;
    cd_xa_reset();
}

// Emptying sets sizes and positions only and leaves the bytes. The deferred announcement goes too,
// because it refers to a slot that no longer holds a sector.
void cd_empty_ring() {
    for (CdromSectorSlot& slot : S.ring) {
        slot.size = 0;
        slot.read_pos = 0;
    }
    S.ring_read = S.ring_write = 0;
    cd_drop_deferred_dataready();
}

void cd_drop_deferred_dataready() {
    S.pending_dataready = 0;
    S.pending_dataready_stat = 0;
    S.pending_present_due = 0;
    S.pending_dataready_seq = -1;
}

// Stops the clock but leaves the ring alone, so sectors already delivered can still be taken.
void cd_stop_read_stream() {
    S.reading = 0;
    S.read_cmd = 0;
    S.read_delay = 0;
    S.timing_next_due = 0;
    cd_drop_deferred_dataready();
}

void cd_start_read_stream(uint8_t cmd) {
    cd_cdda_stop();
    // Bit 7 is cleared so that the guest has to request data again before it can read from the new
    // stream.
    S.request_reg &= 0x7F;
    S.stat_reg &= uint8_t(~kStatPlay);
    cd_empty_ring();
    if (S.mode_reg & kModeXaAdpcm) cd_audio_reset_all();
    S.read_cmd = cmd;
    S.setloc_pending = 0;
    // The stream keeps its own position from here on, so a later change of the seek target does
    // not move a running read.
    S.read_min = S.seek_min;
    S.read_sec = S.seek_sec;
    S.read_sect = S.seek_sect;
    // Depends on the mode, the XA state and the warm route, so it is computed after the resets
    // above.
    const int32_t delay = sector_period(base_first());
    S.read_delay = delay;
    S.timing_next_due = cd_now() + uint64_t(delay);
    cd_probe_add(kProbeReadStart, delay);
    cd_stream_start_counted();
    S.reading = 1;
    S.stat_reg |= kStatRead;
    psx_trace_event(9, 18, uint32_t(delay));
    cd_bisect_stream_start(delay);
}

int32_t cd_stream_next_lba() { return cd_msf_lba(S.read_min, S.read_sec, S.read_sect); }

void cd_note_starvation() {
    // Counts a consumer that has drained its slot while a newer sector already sits in the ring.
    if (!cd_current_slot().has_data() && S.ring_read != S.ring_write) ++S.ring_starved;
}

void cd_deferred_dataready_step() {
    if (!S.pending_present_due || cd_now() < S.pending_present_due) return;
    // The deadline is used up even if nothing can be presented. With a code still outstanding the
    // announcement itself stays deferred and needs a new deadline.
    S.pending_present_due = 0;
    if (!S.pending_dataready || S.irq_flag) return;
    const uint8_t stat = S.pending_dataready_stat;
    cd_arm_response(kIntDataReady, &stat, 1);
    // Selects the slot that was announced, which need not be the newest one by now.
    S.ring_read = S.pending_dataready_slot & (kRingSlots - 1);
    // Copied first, because the fields are cleared before the timing record is marked.
    const int64_t seq = S.pending_dataready_seq;
    S.pending_dataready = 0;
    S.pending_dataready_stat = 0;
    S.pending_dataready_seq = -1;
    cd_timing_flag(seq, kCdTimingArmed);
    cd_timing_mark_armed(seq);
    g_cd_timing_irq_seq = seq;
    ++S.dataready_fires;
}

void cd_stream_step(uint32_t elapsed) {
    if (!S.reading) return;
    // A warm route waits for its consumer without limit: read_delay stands still until the last
    // announcement has been taken.
    if (S.warm_active && consumer_behind()) {
        ++S.warm_consumer_waits;
        S.warm_consumer_wait_cycles += elapsed;
        return;
    }
    // This wait is limited. The elapsed cycles go to the accumulator instead of read_delay until
    // accel_holding turns false.
    if (accel_holding()) {
        S.accel_block_accum = clamp_i32(int64_t(S.accel_block_accum) + elapsed);
        ++S.accel_consumer_waits;
        S.accel_consumer_wait_cycles += elapsed;
        return;
    }
    // May fall below zero: 100 left and 400 elapsed give -300, which reschedule uses to shorten
    // the next period. At most one sector is read per call, however large elapsed is.
    if (elapsed) S.read_delay = clamp_i32(int64_t(S.read_delay) - elapsed);
    if (S.read_delay > 0) return;
    sector_due();
}

// Mirrors the order of tests in cd_stream_step, where the warm wait comes before the accelerated
// hold. The two must be changed together.
bool cd_stream_counts_down() { return !S.reading || (S.warm_active && consumer_behind()) || !accel_holding(); }

// Lowers best to the nearest stream event and never raises it. A warm route waiting on its
// consumer offers no time, since it ends by the guest's action and not by the clock.
uint64_t cd_stream_cycles_to_event(uint64_t best) {
    if (S.pending_present_due) {
        const uint64_t d = cd_cycles_until(S.pending_present_due);
        if (d < best) best = d;
    }
    if (S.reading && !(S.warm_active && consumer_behind()) && S.read_delay > 0 && uint64_t(S.read_delay) < best)
        best = uint64_t(S.read_delay);
    return best;
}

// ---- DMA channel 3 ----

int cdrom_dma_ready() {
    const CdromSectorSlot& slot = cd_current_slot();
    // Needs a whole word left, the same test cdrom_dma_read applies. A negative answer also counts
    // starvation, so calling this is not free of side effects.
    if ((S.request_reg & 0x80) && slot.size - slot.read_pos >= 4 && slot.read_pos >= 0) return 1;
    cd_note_starvation();
    return 0;
}

uint32_t cdrom_dma_read() {
    CdromSectorSlot& slot = cd_current_slot();
    // Returns 0 without moving the read position when data was not requested or fewer than 4 bytes
    // remain.
    if (!(S.request_reg & 0x80) || slot.read_pos < 0 || slot.size - slot.read_pos < 4) return 0;
    const uint8_t* p = slot.data + slot.read_pos;
    // Assembled low byte first: the bytes 78 56 34 12 give 0x12345678.
    const uint32_t w = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    slot.read_pos += 4;
    if (s_dma_trace < 0) s_dma_trace = psx_env_flag("PSX_CD_DMA_TRACE");
    if (s_dma_trace) cd_trace('D', 0, int32_t(w), 4);
    return w;
}

int cdrom_dma_sector_word_count() {
    const CdromSectorSlot& slot = cd_current_slot();
    // Based on the full sector, not on what is left: 2060 bytes give 515 words even after part of
    // it was read. An empty slot falls back to the mode's size, 2340 / 4 = 585 or 2048 / 4 = 512.
    if (slot.size > 0) return (slot.size + 3) / 4;
    return (S.mode_reg & kModeWholeSector) ? 585 : 512;
}

int cdrom_get_setloc_lba() { return S.setloc_lba; }
// Also moves for sectors kept from the ring, such as consumed XA audio, because read_sector_at
// sets it on both paths. It is -1 after a stream reset.
int cdrom_get_delivered_lba() { return S.last_sector_lba; }

// ---- speed ----

void cdrom_set_game_speed(int divisor) { S.game_divisor = divisor; }
// Set from outside the drive's own steps: the device service is told, as whether an accelerated
// read waits (and so whether the drive only counts down) and its next event may change with them.
void cdrom_notify_game_started() {
    S.speed_divisor = S.game_divisor;
    psx_devices_reschedule();
}
void cdrom_set_speed(int divisor) {
    // The delay already running is not rewritten here, but accel_holding sees the new divisor at
    // once.
    S.speed_divisor = divisor;
    psx_devices_reschedule();
}
void cdrom_set_instant_rate(int rate) {
    S.instant_rate = rate < 1 ? 1 : rate > 4096 ? 4096 : rate;
    psx_devices_reschedule();
}
int cdrom_get_instant_rate() { return S.instant_rate; }

// ---- warm routes ----

void cd_warm_route_reset_matching() {
    S.warm_armed = 0;
    S.warm_armed_lba = -1;
    S.warm_active = 0;
    S.warm_active_index = -1;
    S.warm_next = 0;
    S.warm_last_lba = -1;
}

void cdrom_register_warm_route(int arm_lba, const int32_t* lbas, int count, int sectors_per_frame) {
    // Invalid or surplus routes are ignored without a report. The test comes before warm_count is
    // raised, so a refused route uses no table entry.
    if (count < 1 || count > kWarmRouteEntries || !lbas || arm_lba < 0 || S.warm_count >= kMaxWarmRoutes) return;
    CdromWarmRoute& r = S.warm_routes[S.warm_count++];
    r = CdromWarmRoute{};
    r.arm_lba = arm_lba;
    // The list is copied, so the caller's array need not outlive the call.
    std::memcpy(r.lbas, lbas, size_t(count) * sizeof(int32_t));
    r.count = count;
    r.rate = sectors_per_frame < 1 ? 1 : sectors_per_frame > 4096 ? 4096 : sectors_per_frame;
    S.warm_configured = 1;
    S.warm_enabled = 1;
    cd_warm_route_reset_matching();
}

void cdrom_warm_route_set_enabled(int enabled) {
    S.warm_enabled = enabled != 0;
    // Without the reset an active route would keep setting the sector period after being disabled.
    // Enabling again does not resume it; the arm LBA has to be seen anew.
    if (!enabled) cd_warm_route_reset_matching();
}

// Follows the guest's seek targets in three states. An arm LBA arms, the route's first entry
// activates, and each later target must be the next entry. For entries 100, 200, 300, the target
// 100 sets warm_next to 1 and 200 sets it to 2; 250 in place of 200 counts a mismatch and resets.
void cd_warm_route_setloc(int32_t x) {
    if (!S.warm_configured || !S.warm_enabled) return;
    for (int i = 0; i < S.warm_count; ++i) {
        // Tested before the other states, so an arm LBA restarts matching even in the middle of an
        // active route.
        if (S.warm_routes[i].arm_lba != x) continue;
        cd_warm_route_reset_matching();
        S.warm_armed = 1;
        S.warm_armed_lba = x;
        S.warm_last_lba = x;
        return;
    }
    if (S.warm_active) {
        // Seeking again to the last accepted target is neither progress nor a mismatch.
        if (x == S.warm_last_lba) return;
        if (warm_route_valid()) {
            const CdromWarmRoute& r = S.warm_routes[S.warm_active_index];
            // Once the last entry is used warm_next equals count, so a further new target ends the
            // route and is counted as a mismatch.
            if (S.warm_next < r.count && S.warm_next >= 0 && r.lbas[S.warm_next] == x) {
                S.warm_last_lba = x;
                ++S.warm_next;
                return;
            }
        }
        ++S.warm_mismatches;
        cd_warm_route_reset_matching();
        return;
    }
    if (S.warm_armed) {
        for (int i = 0; i < S.warm_count; ++i) {
            const CdromWarmRoute& r = S.warm_routes[i];
            // Several routes may share an arm LBA; the first entry tells them apart, and the
            // earliest registered match wins.
            if (r.arm_lba != S.warm_armed_lba || r.lbas[0] != x) continue;
            S.warm_active_index = i;
            ++S.warm_matches;
            S.warm_armed = 0;
            S.warm_armed_lba = -1;
            S.warm_active = 1;
            // Entry 0 has just been matched, so the next target is compared with entry 1.
            S.warm_next = 1;
            S.warm_last_lba = x;
            return;
        }
        ++S.warm_mismatches;
        S.warm_armed = 0;
        S.warm_armed_lba = -1;
    }
}

void cdrom_warm_route_stats_json(char* buf, int size) {
    if (!buf || size <= 0) return;
    int index = -1, arm = -1, entries = 0, rate = 0;
    if (S.warm_active && warm_route_valid()) {
        index = S.warm_active_index;
    }
    // With no active route the first registered one is described, while active_route still reports
    // -1. With none registered, arm_lba is -1 and the other route values are 0.
    const int describe = index >= 0 ? index : (S.warm_count > 0 ? 0 : -1);
    if (describe >= 0) {
        arm = S.warm_routes[describe].arm_lba;
        entries = S.warm_routes[describe].count;
        rate = S.warm_routes[describe].rate;
    }
    // Writes bare members without braces, so the caller has to put them inside an object. A buffer
    // that is too small gets cut but terminated text.
    std::snprintf(buf, size_t(size),
                  "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
                  "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,"
                  "\"mismatches\":%llu,\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
                  S.warm_configured, S.warm_enabled, S.warm_armed, S.warm_active, S.warm_count, index, arm, entries,
                  S.warm_next, rate, (unsigned long long)S.warm_matches, (unsigned long long)S.warm_mismatches,
                  (unsigned long long)S.warm_sectors, (unsigned long long)S.warm_consumer_waits,
                  (unsigned long long)S.warm_consumer_wait_cycles);
}

// ---- queries ----

int cdrom_load_in_progress() {
    // Tested first because an XA stream also keeps reading set, and streaming audio is not
    // loading.
    if (S.xa_stream_active) return 0;
    if (S.reading) return 1;
    CdromBurst last;
    if (cdrom_get_bursts(&last, 1) < 1) return 0;
    // Short gaps between reads still count as loading: a burst that ended at frame 1000 counts up
    // to frame 1030.
    return last.end_frame + 30u >= cd_host_frame() ? 1 : 0;
}

int cdrom_data_read_active() { return S.reading && !S.xa_stream_active; }
int cdrom_xa_stream_active() { return S.xa_stream_active; }
int cdrom_fmv_stream_pending() {
    // The mode bits make this true before the first XA sector has been decoded.
    return S.xa_stream_active || (S.reading && (S.mode_reg & (kModeXaFilter | kModeWholeSector | kModeXaAdpcm)));
}
uint64_t cdrom_get_dataready_fires() { return S.dataready_fires; }

// ---- post-load boost ----

void cd_apply_boost_clamps(bool report) {
    // Pulls waiting deadlines in to 4096 cycles from now and leaves nearer ones alone, so
    // repeating it does not push anything back.
    const uint64_t now = cd_now(), cap = now + kBoostCap;
    if (S.pending.active && S.pending.due > cap) {
        if (report)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", S.pending.cmd,
                         cd_cycles_until(S.pending.due), int(kBoostCap));
        S.pending.due = cap;
    }
    // XA streams are left out, as shortening their delay would break the audio's pace.
    if (S.reading && !S.xa_stream_active && S.read_delay > int32_t(kBoostCap)) {
        if (report) std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", S.read_delay, int(kBoostCap));
        S.read_delay = int32_t(kBoostCap);
        // Must change together with read_delay; cap is now plus the same 4096 cycles.
        S.timing_next_due = cap;
    }
    // Needs no active flag, since an unset time of 0 is never above the cap.
    if (S.irq_present_due > cap) S.irq_present_due = cap;
}

void cdrom_accelerate_after_savestate() {
    if (s_post_load_probe < 0) s_post_load_probe = psx_env_on_if_1("PSX_POST_LOAD_PROBE");
    S.boost_vblanks = kBoostVblanks;
    // Applied at once, so deadlines restored with the state do not wait for the first vblank.
    cd_apply_boost_clamps(s_post_load_probe != 0);
    if (s_post_load_probe) {
        std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", kBoostVblanks, int(kBoostCap));
        std::fflush(stderr);
    }
}

int cdrom_savestate_boost_vblank() {
    if (S.boost_vblanks > 0) {
        // Repeated at each boosted vblank, because commands and sectors started since the last one
        // bring new long delays.
        cd_apply_boost_clamps(false);
        --S.boost_vblanks;
    }
    return S.boost_vblanks;
}

// True only inside the boost window, while a second response is not yet due or a data read is
// running.
int cdrom_savestate_cd_wait_active() {
    if (S.boost_vblanks <= 0) return 0;
    const bool second_waiting = S.pending.active && S.pending.due > cd_now();
    return (second_waiting || (S.reading && !S.xa_stream_active)) ? 1 : 0;
}

int cdrom_savestate_boost_vblanks_remaining() { return S.boost_vblanks; }

void cdrom_resync_deadlines_after_restore() {
    // read_delay is a distance and survives a restore, but the absolute time belongs to the old
    // cycle count and is rebuilt.
    S.timing_next_due = (S.reading && S.read_delay > 0) ? cd_now() + uint64_t(S.read_delay) : 0;
    S.lid_open = 0;
    S.lid_close_due = 0;
    S.lid_irq_pending = 0;
}
