// CD-ROM controller: the four registers, the command interpreter, responses and interrupts, the lid.
// The read stream lives in cdrom_stream.cpp, CD audio in cdrom_audio.cpp.
#include <cstring>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/trace_hooks.h"
#include "devices/cdrom_state.h"
#include "disc/disc_identity.h"
#include "disc/iso_reader_c.h"

// The drive's single state, with external linkage; the functions here reach it through the alias
// S.
CdromState g_cdrom;

namespace {

CdromState& S = g_cdrom;

// Commands.
enum : uint8_t {
    kCmdGetStat = 0x01,
    kCmdSetloc = 0x02,
    kCmdPlay = 0x03,
    kCmdReadN = 0x06,
    kCmdMotorOn = 0x07,
    kCmdStop = 0x08,
    kCmdPause = 0x09,
    kCmdInit = 0x0A,
    kCmdMute = 0x0B,
    kCmdDemute = 0x0C,
    kCmdSetfilter = 0x0D,
    kCmdSetmode = 0x0E,
    kCmdGetparam = 0x0F,
    kCmdGetlocL = 0x10,
    kCmdGetlocP = 0x11,
    kCmdGetTN = 0x13,
    kCmdGetTD = 0x14,
    kCmdSeekL = 0x15,
    kCmdSeekP = 0x16,
    kCmdTest = 0x19,
    kCmdGetID = 0x1A,
    kCmdReadS = 0x1B,
    kCmdReadTOC = 0x1E,
};

// Waits before a command's second response, in the units of cd_now(). The seek delays go through
// cd_scale, as does the motor delay except for MotorOn during an XA stream; the other three are
// used as they are.
constexpr int32_t kInitDelay = 0x20000;
constexpr int32_t kGetIdDelay = 33868;
constexpr int32_t kReadTocDelay = 30000000;
constexpr int32_t kMotorDelay = 30000;
constexpr int32_t kSeekFarDelay = 0x1B9000;
constexpr int32_t kSeekNearDelay = 2048;

// Schedules the second response of a command that has already been acknowledged. There is one
// slot, so arming it replaces what was there, and a negative delay means due at once.
void arm_pending(uint8_t cmd, int64_t delay) {
    S.pending.cmd = cmd;
    S.pending.active = 1;
    S.pending.stage = 1;
    S.pending.due = cd_now() + uint64_t(delay < 0 ? 0 : delay);
}

// Sets the error bit in the reply alone; stat_reg keeps its value.
void answer_error() {
    const uint8_t r = S.stat_reg | kStatError;
    cd_arm_response(kIntError, &r, 1);
}

void answer2(uint8_t code, uint8_t a, uint8_t b) {
    const uint8_t r[2] = {a, b};
    cd_arm_response(code, r, 2);
}

// Stop, Pause, Init, the seeks and the debug reinsert: data, CD-DA and XA all stop.
void stop_all_reading() {
    cd_stop_read_stream();
    cd_cdda_stop();
    cd_audio_reset_all();
}

// Replaces the current response, so callers first make sure that the previous interrupt has been
// acknowledged. Clearing lid_irq_pending makes the error come once per reinsert.
void deliver_lid_error() {
    S.stat_reg = kStatError | kStatShellOpen;
    answer2(kIntError, 0x11, 0x08);
    cd_fire_irq();
    S.lid_irq_pending = 0;
}

int32_t seek_target_lba() { return cd_msf_lba(S.seek_min, S.seek_sec, S.seek_sect); }

// The reply is armed before the shell bit is cleared, so after a lid event the guest sees the open
// shell in one more reply and a closed one in the next. While the lid is still open, the latch is
// left for later.
void cmd_getstat() {
    if (!S.disc) {
        S.stat_reg |= kStatShellOpen;
        cd_arm_stat(kIntAck);
        if (!S.lid_open && S.lid_shell_latch) {
            S.lid_shell_latch = 0;
            S.stat_reg &= uint8_t(~kStatShellOpen);
        }
    } else if (S.lid_open) {
        S.stat_reg |= kStatShellOpen;
        cd_arm_stat(kIntAck);
    } else {
        S.stat_reg |= kStatMotor;
        cd_arm_stat(kIntAck);
        if (S.lid_shell_latch) {
            S.lid_shell_latch = 0;
            S.stat_reg &= uint8_t(~kStatShellOpen);
        }
    }
}

void cmd_setloc() {
    if (S.param_count >= 3) {
        // The start of the move has to be taken before the new target overwrites the seek fields:
        // the last sector read or, with none, the old target.
        const int32_t previous = S.last_sector_lba >= 0 ? S.last_sector_lba : seek_target_lba();
        S.seek_min = uint8_t(cd_unbcd(S.param_fifo[0]));
        S.seek_sec = uint8_t(cd_unbcd(S.param_fifo[1]));
        S.seek_sect = uint8_t(cd_unbcd(S.param_fifo[2]));
        S.setloc_lba = seek_target_lba();
        S.setloc_pending = 1;
        const int64_t distance = int64_t(previous) - S.setloc_lba;
        // Picks the delay of a later seek. From sector 100, a target of 116 is near and 117 is
        // far.
        S.setloc_seek_far = (distance > 16 || distance < -16) ? 1 : 0;
        cd_warm_route_setloc(S.setloc_lba);
    }
    cd_arm_stat(kIntAck);
}

// A non-zero track number starts at that track and must name an audio track. Without one, or with
// track 0, playback starts at the Setloc target.
void cmd_play() {
    if (!cd_disc_present()) return answer_error();
    const int tracks = iso_track_count(S.disc);
    int track = 0;
    int32_t start = 0;
    bool start_playback = true;
    if (S.param_count >= 1 && cd_unbcd(S.param_fifo[0]) != 0) {
        track = cd_unbcd(S.param_fifo[0]);
        if (track > tracks || !iso_track_is_audio(S.disc, track))
            return answer2(kIntError, S.stat_reg | kStatError, 0x10);
        start = int32_t(iso_track_start_lba(S.disc, track));
    } else {
        int32_t pos = S.setloc_lba >= 0 ? S.setloc_lba : seek_target_lba();
        if (pos < 0) pos = 0;
        // Ends on the last track whose pregap begins at or before pos, so a position inside a
        // pregap belongs to the track that follows it.
        for (int t = 1; t <= tracks; ++t)
            if (int64_t(iso_track_pregap_lba(S.disc, t)) <= pos) track = t;
        if (tracks < 1 || int64_t(pos) < int64_t(iso_track_pregap_lba(S.disc, 1)) || track == 0 ||
            !iso_track_is_audio(S.disc, track)) {
            // There is no audio at this position: reading stops and no playback starts, yet the
            // command is still acknowledged with the play bit set.
            cd_stop_read_stream();
            start_playback = false;
        }
        start = pos;
    }
    if (start_playback) {
        cd_stop_read_stream();
        cd_empty_ring();
        spu_cd_audio_reset();
        S.cdda_playing = 1;
        S.cdda_track = track;
        S.cdda_lba = start;
        // The first sector comes due one sector time from now, not at once.
        S.cdda_delay = kCddaSectorCycles;
    }
    S.cdda_data_end_pending = 0;
    // The mask drops bit 1 and bits 5 to 7, so a previous read or seek state does not remain
    // beside play.
    S.stat_reg = uint8_t((S.stat_reg & 0x1D) | kStatPlay | kStatMotor);
    cd_arm_stat(kIntAck);
}

void cmd_read(uint8_t cmd) {
    if (!cd_disc_present()) return answer_error();
    const int64_t next_abs = (int64_t(S.read_min) * 60 + S.read_sec) * 75 + S.read_sect;
    // A running stream goes on undisturbed if no new target is waiting or the target is the sector
    // that comes next anyway. The read position is absolute and setloc_lba is not, hence the 150:
    // 00:02:10 is 160, which matches a target of 10.
    if (S.reading && (!S.setloc_pending || next_abs == int64_t(S.setloc_lba) + 150)) {
        S.setloc_pending = 0;
    } else {
        cd_start_read_stream(cmd);
    }
    cd_arm_stat(kIntAck);
}

void cmd_motor_on() {
    // Switching on a motor that already runs is an error with code 0x20, and no second response is
    // scheduled.
    if (S.stat_reg & kStatMotor) return answer2(kIntError, S.stat_reg | kStatError, 0x20);
    cd_arm_stat(kIntAck);
    const int32_t delay = S.xa_stream_active ? kMotorDelay : cd_scale(kMotorDelay);
    arm_pending(kCmdMotorOn, delay);
    cd_probe_add(kProbeMotor, delay);
}

void cmd_stop() {
    stop_all_reading();
    // Clears the activity bits 5 to 7 now; the motor bit goes in cd_process_pending, when the
    // second response is due.
    S.stat_reg &= 0x1F;
    cd_arm_stat(kIntAck);
    const int32_t delay = cd_scale(kMotorDelay);
    arm_pending(kCmdStop, delay);
    cd_probe_add(kProbeStop, delay);
}

// Estimates the time to stop from the position on the disc. Sector 4500 gives 42596 + 1124584 =
// 1167180, and twice that at single speed. A drive that is neither reading nor playing takes 5000.
int64_t pause_delay() {
    int64_t position;
    if (S.reading)
        position = cd_stream_next_lba();
    else if (S.stat_reg & (kStatPlay | kStatRead))
        position = S.last_sector_lba;
    else
        return 5000;
    int64_t delay = (position < 0 ? 0 : position) * 42596 / 4500 + 1124584;
    if (!(S.mode_reg & kModeDoubleSpeed)) delay *= 2;
    return delay < 0 ? 0 : delay;
}

void cmd_pause() {
    // Must come before stop_all_reading, because the delay depends on whether the drive is still
    // reading.
    const int64_t delay = pause_delay();
    stop_all_reading();
    S.stat_reg &= 0x5F;
    cd_arm_stat(kIntAck);
    arm_pending(kCmdPause, delay);
    cd_probe_add(kProbePause, delay);
}

void cmd_init() {
    stop_all_reading();
    // Rebuilds the status from the presence of a disc, which drops old error and activity bits.
    // The second response comes from the default case of cd_process_pending.
    S.stat_reg = cd_disc_present() ? kStatMotor : kStatShellOpen;
    cd_arm_stat(kIntAck);
    arm_pending(kCmdInit, kInitDelay);
}

void cmd_setfilter() {
    if (S.param_count >= 2) {
        S.filter_file = S.param_fifo[0];
        S.filter_channel = S.param_fifo[1];
        // Runs even when the new filter equals the old one. With fewer than two parameters,
        // nothing but the acknowledge happens.
        cd_xa_reset();
    }
    cd_arm_stat(kIntAck);
}

void cmd_setmode() {
    if (S.param_count >= 1) {
        S.mode_reg = S.param_fifo[0];
        if (!(S.mode_reg & kModeXaAdpcm)) cd_audio_reset_all();
    }
    cd_arm_stat(kIntAck);
}

void cmd_getloc_l() {
    // The last sector's number needs 150 added to become a disc time: sector 4350 gives 4500,
    // reported as 01:00:00. Before a sector has been read, the read position serves, and that is
    // already absolute.
    int64_t pos = S.last_sector_lba >= 0 ? int64_t(S.last_sector_lba) + 150
                                         : int64_t(S.read_min) * 4500 + int64_t(S.read_sec) * 75 + S.read_sect;
    if (pos < 0) pos = 0;
    const uint8_t r[8] = {cd_bcd(int(pos / 4500)),
                          cd_bcd(int(pos / 75 % 60)),
                          cd_bcd(int(pos % 75)),
                          uint8_t(S.last_sector_raw_mode ? S.last_sector_raw_mode : 2),
                          S.last_sector_xa_file,
                          S.last_sector_xa_channel,
                          S.last_sector_xa_submode,
                          S.last_sector_xa_coding};
    cd_arm_response(kIntAck, r, 8);
}

// Reports the time within the track and the time on the disc. With audio track start 10000 and
// position 10225, the first is 00:03:00 and the second 02:18:25. When no CD audio plays, the track
// is given as 1 and both times count from the start of the disc.
void cmd_getloc_p() {
    int track = 1;
    int64_t position, base = 0;
    if (S.cdda_playing) {
        track = S.cdda_track;
        position = S.cdda_lba;
        base = iso_track_start_lba(S.disc, S.cdda_track);
    } else if (S.reading) {
        position = cd_stream_next_lba();
    } else {
        position = S.last_sector_lba >= 0 ? S.last_sector_lba : seek_target_lba();
    }
    int64_t rel = position - base, abs = position + 150;
    // Inside a pregap the position lies before the track's start, and the relative time is held at
    // zero.
    if (rel < 0) rel = 0;
    if (abs < 0) abs = 0;
    const uint8_t r[8] = {cd_bcd(track),
                          0x01,
                          cd_bcd(int(rel / 4500)),
                          cd_bcd(int(rel / 75 % 60)),
                          cd_bcd(int(rel % 75)),
                          cd_bcd(int(abs / 4500)),
                          cd_bcd(int(abs / 75 % 60)),
                          cd_bcd(int(abs % 75))};
    cd_arm_response(kIntAck, r, 8);
}

void cmd_get_tn() {
    int last = 1;
    if (S.disc) {
        last = iso_track_count(S.disc);
        if (last < 1) last = 1;
    }
    const uint8_t r[3] = {S.stat_reg, 0x01, cd_bcd(last)};
    cd_arm_response(kIntAck, r, 3);
}

void cmd_get_td() {
    if (!cd_disc_present()) return answer2(kIntError, S.stat_reg | kStatError, 0x80);
    int64_t position;
    // No parameter, track 0 and 0xAA all ask for the end of the disc. The reply has minutes and
    // seconds but no frames, so the remainder is dropped.
    if (S.param_count < 1 || S.param_fifo[0] == 0xAA || cd_unbcd(S.param_fifo[0]) == 0)
        position = iso_sector_count(S.disc);
    else
        position = iso_track_start_lba(S.disc, cd_unbcd(S.param_fifo[0]));
    int64_t abs = position + 150;
    if (abs < 0) abs = 0;
    const uint8_t r[3] = {S.stat_reg, cd_bcd(int(abs / 4500)), cd_bcd(int(abs / 75 % 60))};
    cd_arm_response(kIntAck, r, 3);
}

void cmd_seek(uint8_t cmd) {
    if (!cd_disc_present()) {
        // The seek error bit appears in this reply and is not stored in stat_reg.
        const uint8_t r = S.stat_reg | kStatError | kStatSeekError;
        return cd_arm_response(kIntError, &r, 1);
    }
    stop_all_reading();
    // Moves the read position to the target at once; the seek bit stays set until the second
    // response.
    S.read_min = S.seek_min;
    S.read_sec = S.seek_sec;
    S.read_sect = S.seek_sect;
    S.stat_reg = uint8_t((S.stat_reg & 0x7F) | kStatSeek);
    cd_arm_stat(kIntAck);
    const int32_t delay = cd_scale(S.setloc_seek_far ? kSeekFarDelay : kSeekNearDelay);
    arm_pending(cmd, delay);
    cd_probe_add(kProbeSeek, delay);
}

void cmd_test() {
    if (S.param_count >= 1 && S.param_fifo[0] == 0x20) {
        const uint8_t r[4] = {0x94, 0x09, 0x19, 0xC0};
        cd_arm_response(kIntAck, r, 4);
    } else {
        cd_arm_stat(kIntAck);
    }
}

// Regions other than PAL and NTSC-J get the default letters. Four bytes are copied without a
// terminator, so region_letters is not a C string.
void set_region_letters(const char* path) {
    const KestrovanV4::DiscIdentity id = KestrovanV4::identify_disc(path, "", 0, false, false, nullptr);
    const char* letters = "SCEA";
    if (id.region == "PAL") letters = "SCEE";
    else if (id.region == "NTSC-J") letters = "SCEI";
    std::memcpy(S.region_letters, letters, 4);
}

// Built fresh on each read. With index 0, no parameters, no response left, no data and no queued
// command it gives 0x18: parameter FIFO empty and not full.
uint8_t status_register() {
    const CdromSectorSlot& slot = cd_current_slot();
    uint8_t v = S.index_reg & 3;
    if (S.param_count == 0) v |= 0x08;
    if (S.param_count < kFifoBytes) v |= 0x10;
    if (S.response_read < S.response_count) v |= 0x20;
    if ((S.request_reg & 0x80) && slot.has_data()) v |= 0x40;
    if (S.queued.valid) v |= 0x80;
    return v;
}

uint8_t data_register() {
    CdromSectorSlot& slot = cd_current_slot();
    // Without the request bit the guest gets 0 and the read position does not move.
    if (!(S.request_reg & 0x80)) return 0;
    if (!slot.has_data()) {
        cd_note_starvation();
        return 0;
    }
    return slot.data[slot.read_pos++];
}

// A command written while an interrupt is unacknowledged waits in a queue of one, and a later
// write replaces it. Its parameters are copied and the FIFO emptied, so the guest can already fill
// in those of the next command.
void write_command(uint8_t cmd) {
    if (S.irq_flag == 0) return cd_exec_command(cmd);
    S.queued.cmd = cmd;
    const int n = S.param_count < 0 ? 0 : S.param_count > kFifoBytes ? kFifoBytes : S.param_count;
    std::memset(S.queued.params, 0, sizeof S.queued.params);
    std::memcpy(S.queued.params, S.param_fifo, size_t(n));
    S.queued.count = n;
    S.queued.valid = 1;
    S.param_count = 0;
    cd_trace('Q', 0, cmd, 0);
    cd_record_command('Q', cmd, S.queued.params, n);
    cd_bisect_command("QUEUE", cmd, S.queued.params, n);
}

void acknowledge(uint8_t value) {
    const uint8_t before = S.irq_flag;
    // Writing a 1 clears that bit: with flag 3, a write of 0x01 leaves 2, which still counts as
    // unacknowledged.
    S.irq_flag = uint8_t(S.irq_flag & ~(value & 0x1F));
    if ((before & 0x1F) && !(S.irq_flag & 0x1F)) {
        S.intc_latched = 0;
        if (S.lid_irq_pending) deliver_lid_error();
    }
    if (value & 0x40) S.param_count = 0;
    // A held data-ready gets its due time here, 500 after the acknowledge, unless it has one
    // already.
    if (S.pending_dataready && !S.pending_present_due) S.pending_present_due = cd_now() + 500;
    // A second response that is due goes ahead of the queue. If the lid error above has just set
    // the flag again, both wait for the next acknowledge.
    if (S.pending.active && cd_now() >= S.pending.due) {
        if (S.irq_flag) return;
        cd_process_pending();
    }
    if (S.queued.valid && S.irq_flag == 0) cd_run_queued();
}

}  // namespace

// ---- responses and interrupts ----

void cd_arm_response(uint8_t code, const uint8_t* bytes, int count) {
    if (count > kFifoBytes) count = kFifoBytes;
    std::memcpy(S.response_fifo, bytes, size_t(count));
    S.response_read = 0;
    S.response_count = count;
    if (S.irq_flag) cd_note_overwrite(S.irq_flag, code);
    S.irq_flag = code;
    S.irq_present_due = cd_now() + kPresentDelay;
    S.intc_latched = 0;
    ++S.irq_generation;
    cd_trace('I', 0, code, 0);
    psx_trace_event(10, 19, code);
}

// Copies the status as it is now; changes made to stat_reg afterwards do not reach this reply.
void cd_arm_stat(uint8_t code) {
    const uint8_t r = S.stat_reg;
    cd_arm_response(code, &r, 1);
}

// Raises the interrupt at most once per armed response. If it is masked or not yet due, the flag
// stays set and cd_present_irq tries again on a later step.
void cd_fire_irq() {
    if (!S.irq_flag) return;
    if (!(S.irq_flag & S.irq_enable & 7)) {
        cd_trace('f', 0, S.irq_flag, 0);
        return;
    }
    if ((S.irq_present_due && cd_now() < S.irq_present_due) || S.intc_latched) return;
    psx_irq_raise(PSX_IRQ_CDROM, S.irq_flag);
    S.intc_latched = 1;
    S.intc_latched_generation = S.irq_generation;
    psx_trace_event(3, 2);
    cd_trace('F', 0, S.irq_flag, 0);
    if (S.irq_flag == kIntDataReady) cd_timing_mark_exposed(g_cd_timing_irq_seq);
}

// The scheduler's half of the signalling: quiet while masked, so an idle masked flag leaves no trace.
void cd_present_irq() {
    if (S.irq_flag && !S.intc_latched && (S.irq_flag & S.irq_enable & 7) &&
        (!S.irq_present_due || cd_now() >= S.irq_present_due))
        cd_fire_irq();
}

// A divisor of 2 turns 30000 into 15000. Divisor 0 ignores the given delay and uses a share of a
// frame instead. The result is at least 500.
int32_t cd_scale(int32_t delay) {
    const int32_t rate = S.instant_rate < 1 ? 1 : S.instant_rate;
    const int32_t v = S.speed_divisor != 0 ? delay / S.speed_divisor : int32_t(kFrameCycles) / rate;
    return v < 500 ? 500 : v;
}

void cd_process_lid_state() {
    // Waits for a clear flag, so that the lid error does not overwrite a response the guest has
    // yet to acknowledge.
    if (S.lid_irq_pending && S.irq_flag == 0) deliver_lid_error();
    if (S.lid_open && cd_now() >= S.lid_close_due) {
        S.lid_open = 0;
        S.lid_close_due = 0;
        // The shell bit stays set after the lid closes; GetStat clears it through lid_shell_latch.
        S.stat_reg = uint8_t((S.stat_reg & 0x1E) | (S.disc ? (kStatShellOpen | kStatMotor) : kStatShellOpen));
        cd_trace('w', 0, S.disc ? 1 : 0, 0);
    }
}

// Delivers the second response. It replaces the current response, so both callers first check that
// the flag is clear. The slot is freed before the new response is armed.
void cd_process_pending() {
    const uint8_t cmd = S.pending.cmd;
    S.pending.active = 0;
    S.pending.due = 0;
    S.response_read = 0;
    S.response_count = 0;
    switch (cmd) {
    case kCmdMotorOn:
        S.stat_reg |= kStatMotor;
        cd_arm_stat(kIntComplete);
        break;
    case kCmdStop:
        S.stat_reg &= 0x1D;
        cd_arm_stat(kIntComplete);
        break;
    case kCmdPause:
        S.stat_reg &= uint8_t(~kStatRead);
        cd_arm_stat(kIntComplete);
        break;
    case kCmdSeekL:
    case kCmdSeekP:
        S.setloc_seek_far = 0;
        S.setloc_pending = 0;
        // After a seek the read bit is set although no stream runs. pause_delay then takes the
        // last sector's position rather than the short idle delay.
        S.stat_reg = uint8_t((S.stat_reg & ~kStatSeek) | kStatRead);
        cd_arm_stat(kIntComplete);
        break;
    case kCmdGetID:
        if (!cd_disc_present()) {
            answer2(kIntError, S.stat_reg | kStatIdError, 0x80);
        } else {
            const uint8_t r[8] = {S.stat_reg,          0x00, 0x20, 0x00, uint8_t(S.region_letters[0]),
                                  uint8_t(S.region_letters[1]), uint8_t(S.region_letters[2]), uint8_t(S.region_letters[3])};
            cd_arm_response(kIntComplete, r, 8);
        }
        break;
    default:  // Init, ReadTOC
        cd_arm_stat(kIntComplete);
        break;
    }
    cd_fire_irq();
    cd_bisect_command("DONE", cmd, nullptr, 0);
}

// Puts the saved parameters back in the FIFO, so the handlers read them as if they had just been
// written. The slot is emptied before the command runs.
void cd_run_queued() {
    std::memcpy(S.param_fifo, S.queued.params, sizeof S.param_fifo);
    S.param_count = S.queued.count;
    S.queued.valid = 0;
    const uint8_t cmd = S.queued.cmd;
    S.queued.cmd = 0;
    S.queued.count = 0;
    std::memset(S.queued.params, 0, sizeof S.queued.params);
    cd_exec_command(cmd);
}

void cd_exec_command(uint8_t cmd) {
    cd_trace('C', 0, cmd, 0);
    psx_trace_event(9, 17, cmd);
    // A new command cancels the second response still owed to the previous one: GetStat sent
    // before a Pause completes means that completion is not delivered.
    if (S.pending.active) {
        S.pending.active = 0;
        S.pending.due = 0;
        cd_trace('X', 0, S.pending.cmd, 0);
    }
    S.response_read = 0;
    S.response_count = 0;
    switch (cmd) {
    case kCmdGetStat: cmd_getstat(); break;
    case kCmdSetloc: cmd_setloc(); break;
    case kCmdPlay: cmd_play(); break;
    case kCmdReadN:
    case kCmdReadS: cmd_read(cmd); break;
    case kCmdMotorOn: cmd_motor_on(); break;
    case kCmdStop: cmd_stop(); break;
    case kCmdPause: cmd_pause(); break;
    case kCmdInit: cmd_init(); break;
    case kCmdMute:
        S.muted = 1;
        cd_arm_stat(kIntAck);
        break;
    case kCmdDemute:
        S.muted = 0;
        cd_arm_stat(kIntAck);
        break;
    case kCmdSetfilter: cmd_setfilter(); break;
    case kCmdSetmode: cmd_setmode(); break;
    case kCmdGetparam: {
        const uint8_t r[5] = {S.stat_reg, S.mode_reg, 0x00, S.filter_file, S.filter_channel};
        cd_arm_response(kIntAck, r, 5);
        break;
    }
    case kCmdGetlocL: cmd_getloc_l(); break;
    case kCmdGetlocP: cmd_getloc_p(); break;
    case kCmdGetTN: cmd_get_tn(); break;
    case kCmdGetTD: cmd_get_td(); break;
    case kCmdSeekL:
    case kCmdSeekP: cmd_seek(cmd); break;
    case kCmdTest: cmd_test(); break;
    case kCmdGetID:
        cd_arm_stat(kIntAck);
        arm_pending(kCmdGetID, kGetIdDelay);
        break;
    case kCmdReadTOC:
        cd_arm_stat(kIntAck);
        arm_pending(kCmdReadTOC, kReadTocDelay);
        break;
    default: answer_error(); break;
    }
    // The parameters are copied for the recorders after the handler has used them, then the FIFO
    // is emptied so that they do not leak into the next command.
    const int n = S.param_count < 0 ? 0 : S.param_count > kFifoBytes ? kFifoBytes : S.param_count;
    uint8_t params[kFifoBytes] = {};
    std::memcpy(params, S.param_fifo, size_t(n));
    S.param_count = 0;
    cd_fire_irq();
    cd_record_command('C', cmd, params, n);
    cd_bisect_command("ISSUE", cmd, params, n);
}

// Value-initialises the whole state except what outlives a reset: the open disc, its region
// letters, both volume sets and the speed settings. A new field that must survive has to be saved
// and restored here too.
void cd_reset_controller() {
    CdromState& s = S;
    PS1::ISOReader* disc = s.disc;
    char letters[4];
    std::memcpy(letters, s.region_letters, 4);
    uint8_t pending_vol[4], decode_vol[4];
    std::memcpy(pending_vol, s.pending_vol, 4);
    std::memcpy(decode_vol, s.decode_vol, 4);
    const int32_t game_divisor = s.game_divisor, instant_rate = s.instant_rate;
    s = CdromState{};
    s.disc = disc;
    std::memcpy(s.region_letters, letters, 4);
    std::memcpy(s.pending_vol, pending_vol, 4);
    std::memcpy(s.decode_vol, decode_vol, 4);
    s.game_divisor = game_divisor;
    s.instant_rate = instant_rate;
}

// ---- public surface ----

void cdrom_init(const char* path) {
    cd_reset_controller();
    cd_stream_reset();
    spu_cd_audio_reset();
    // A null path resets the drive and keeps the disc. Otherwise the old reader is closed first,
    // and if opening fails the drive is left without a disc and with the default letters.
    if (path) {
        if (S.disc) iso_close(S.disc);
        S.disc = iso_open(path);
        std::memcpy(S.region_letters, "SCEA", 4);
        if (S.disc) set_region_letters(path);
    }
    S.stat_reg = cd_disc_present() ? kStatMotor : kStatShellOpen;
    cd_debug_clear_all();
    cd_trace('N', 0, cd_disc_present() ? 1 : 0, 0);
}

int cdrom_has_disc() { return cd_disc_present() ? 1 : 0; }

uint32_t cdrom_read(uint32_t address) {
    uint8_t v = 0;
    switch (address) {
    case 0x1F801800:  // status
        v = status_register();
        // Polling the status while data is requested but none is there counts as starvation, just
        // like reading the empty data register.
        if ((S.request_reg & 0x80) && !cd_current_slot().has_data()) cd_note_starvation();
        break;
    case 0x1F801801:  // response FIFO
        if (S.response_read < S.response_count && S.response_read >= 0 && S.response_read < kFifoBytes)
            v = S.response_fifo[S.response_read++];
        break;
    case 0x1F801802:  // data FIFO
        v = data_register();
        break;
    case 0x1F801803:  // interrupt enable / flag: only a CD event or a register write changes them
        // Index 1 and 3 show the flag with its top three bits set; 0 and 2 show the enable mask.
        v = (S.index_reg & 1) ? uint8_t(S.irq_flag | 0xE0) : S.irq_enable;
        psx_idle_note_stable_read();
        break;
    default: return 0;
    }
    cd_trace('R', int32_t(address), v, 1);
    return v;
}

void cdrom_write(uint32_t address, uint32_t value) {
    const uint8_t v = uint8_t(value);
    if (address < 0x1F801800 || address > 0x1F801803) return;
    cd_trace('W', int32_t(address), v, 1);
    switch (address) {
    case 0x1F801800: S.index_reg = v & 3; break;  // index
    case 0x1F801801:
        if (S.index_reg == 0) write_command(v);  // command
        else if (S.index_reg == 3) S.pending_vol[3] = v;  // right to right
        break;
    case 0x1F801802:
        switch (S.index_reg) {
        case 0:  // parameter FIFO
            // Bytes beyond the FIFO's capacity are dropped.
            if (S.param_count >= 0 && S.param_count < kFifoBytes) S.param_fifo[S.param_count++] = v;
            break;
        case 1: S.irq_enable = v & 0x1F; break;
        case 2: S.pending_vol[0] = v; break;  // left to left
        default: S.pending_vol[2] = v; break;  // right to left
        }
        break;
    default:  // 0x1F801803
        switch (S.index_reg) {
        case 0:  // request
            S.request_reg = v;
            // Withdrawing the request rewinds the sector, so the next request reads it again from
            // its first byte.
            if (!(v & 0x80)) cd_current_slot().read_pos = 0;
            break;
        case 1: acknowledge(v); break;
        case 2: S.pending_vol[1] = v; break;  // left to right
        default:  // apply volumes
            // The four volumes are collected in pending_vol and take effect together on this bit.
            if (v & 0x20) std::memcpy(S.decode_vol, S.pending_vol, 4);
            break;
        }
        break;
    }
}

// Simulates opening the lid and closing it after kLidCloseCycles. The error is delivered at once
// if no interrupt is outstanding, otherwise after the acknowledge. The latch makes a later GetStat
// still report the open shell.
void debug_force_cd_reinsert() {
    stop_all_reading();
    S.stat_reg = kStatError | kStatShellOpen;
    S.lid_open = 1;
    S.lid_close_due = cd_now() + kLidCloseCycles;
    S.lid_shell_latch = 1;
    S.lid_irq_pending = 1;
    cd_trace('O', 0, int32_t(kLidCloseCycles), 0);
    if (S.irq_flag == 0) deliver_lid_error();
    psx_devices_reschedule();  // an open lid is not steady: the service steps the drive again
}

// ---- scheduler side ----

uint32_t cdrom_cycles_to_irq(uint32_t mask) {
    if (!(mask & (1u << PSX_IRQ_CDROM))) return 0xFFFFFFFFu;
    const uint64_t now = cd_now();
    uint64_t r = 0xFFFFFFFFu;
    if (S.irq_flag & S.irq_enable & 7) {
        // Once signalled, the flag waits for the guest's acknowledge: no event until then.
        if (!S.intc_latched) r = uint64_t(cd_cycles_until(S.irq_present_due));
        if (S.pending.active && S.pending.due > now && S.pending.due - now < r) r = S.pending.due - now;
    } else if (S.pending.active) {
        // A response already due is an event now if the flag is clear. Otherwise it has to wait
        // for the guest's acknowledge, which no cycle count can predict.
        if (S.pending.due > now)
            r = S.pending.due - now;
        else
            r = S.irq_flag == 0 ? 0 : 0xFFFFFFFFu;
    }
    if (S.reading || S.pending_present_due) r = cd_stream_cycles_to_event(r);
    return r > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(r);
}

void cdrom_advance(uint32_t elapsed) {
    // Called at every service step: the lid and interrupt checks are entered only with work.
    if (S.lid_irq_pending || S.lid_open) cd_process_lid_state();
    if (S.irq_flag) cd_present_irq();
    bool skip_queue = false;
    if (S.pending.active && cd_now() >= S.pending.due) {
        if (S.irq_flag)
            skip_queue = true;
        else
            cd_process_pending();
    }
    // A second response delivered just above has set the flag again, so the queued command waits
    // until that one is acknowledged.
    if (!skip_queue && S.queued.valid && S.irq_flag == 0) cd_run_queued();
    // The device service calls this every cycle while a DMA runs: idle parts cost one test each.
    if (S.pending_present_due) cd_deferred_dataready_step();
    if (S.reading) cd_stream_step(elapsed);
    if (S.cdda_playing || S.cdda_data_end_pending) cd_process_cdda_stream(elapsed);
    // The end of XA data is held until the flag is free, so it does not replace another response.
    if (S.xa_data_end_pending && S.irq_flag == 0) {
        S.xa_data_end_pending = 0;
        cd_arm_stat(kIntDataEnd);
        cd_fire_irq();
    }
    // Repeated because the steps above can arm new responses or clear the flag.
    if (S.lid_irq_pending || S.lid_open) cd_process_lid_state();
    if (S.irq_flag) cd_present_irq();
}

// Tells whether the coming steps would merely count down. Queued commands and a held data end
// matter here when the flag is clear; with it set, they cannot move before the guest acknowledges.
int cdrom_advance_steady() {
    if (S.lid_irq_pending || S.lid_open || S.cdda_playing || S.cdda_data_end_pending) return 0;
    if (S.irq_flag == 0 && (S.queued.valid || S.xa_data_end_pending)) return 0;
    return cd_stream_counts_down() ? 1 : 0;
}

void cdrom_tick() { cdrom_advance(33868); }
