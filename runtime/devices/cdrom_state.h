#pragma once
// State shared by the controller's files (registers, read stream, audio, snapshot, diagnostics).
// Nothing outside runtime/devices/cdrom*.cpp includes this.
#include <cstdint>

#include "core/psx_cycles.h"
#include "devices/cdrom.h"
#include "devices/spu.h"

namespace PS1 { class ISOReader; }

// Status byte (stat_reg).
enum : uint8_t {
    kStatError = 0x01,
    kStatMotor = 0x02,
    kStatSeekError = 0x04,
    kStatIdError = 0x08,
    kStatShellOpen = 0x10,
    kStatRead = 0x20,
    kStatSeek = 0x40,
    kStatPlay = 0x80,
};
// Mode byte (Setmode).
enum : uint8_t {
    kModeAutoPause = 0x02,
    kModeReport = 0x04,
    kModeXaFilter = 0x08,
    kModeWholeSector = 0x20,
    kModeXaAdpcm = 0x40,
    kModeDoubleSpeed = 0x80,
};
// Interrupt codes (irq_flag).
enum : uint8_t { kIntDataReady = 1, kIntComplete = 2, kIntAck = 3, kIntDataEnd = 4, kIntError = 5 };

constexpr int kRingSlots = 8;
constexpr int kSlotBytes = 2340;
constexpr int kRawBytes = 2352;
constexpr int kFifoBytes = 16;
constexpr int kMaxWarmRoutes = 16;
constexpr int kWarmRouteEntries = 64;
constexpr int kBurstSlots = 128;
constexpr int kTimingSlots = 4096;
constexpr uint32_t kFrameCycles = 564480;
constexpr int32_t kBaseFirstSingle = 0xDC800, kBaseFirstDouble = 0x6E400;
constexpr int32_t kBaseNextSingle = 0x6E400, kBaseNextDouble = 0x37200;
constexpr int32_t kCddaSectorCycles = 451584;
constexpr uint64_t kPresentDelay = 5000;
constexpr uint64_t kLidCloseCycles = 67737600;

struct CdromSectorSlot {
    uint8_t data[kSlotBytes];
    int32_t size;      // bytes delivered, 0 when empty
    int32_t read_pos;  // next byte the guest takes
    bool has_data() const { return size > 0 && read_pos < size; }
};

struct CdromWarmRoute {
    int32_t arm_lba;
    int32_t lbas[kWarmRouteEntries];
    int32_t count;
    int32_t rate;  // sectors per 564,480 cycles
};

struct CdromState {
    // ---- registers and FIFOs ----
    uint8_t index_reg;    // 0x1F801800 bank
    uint8_t stat_reg = kStatShellOpen;  // drive status
    uint8_t mode_reg;     // Setmode
    uint8_t request_reg;  // 0x1F801803.0 request; bit 7 lets the guest read data
    uint8_t irq_enable = 0x1F;  // 0x1F801802.1
    uint8_t irq_flag;     // 0x1F801803.1: one code at a time
    uint8_t param_fifo[kFifoBytes];
    int32_t param_count;
    uint8_t response_fifo[kFifoBytes];
    int32_t response_read, response_count;

    // ---- seek target ----
    uint8_t seek_min, seek_sec, seek_sect;
    int32_t setloc_lba = -1;  // -1 before any Setloc
    int32_t setloc_pending, setloc_seek_far;

    // ---- interrupt presentation ----
    uint64_t irq_present_due;
    int32_t intc_latched;
    uint32_t irq_generation, intc_latched_generation;

    // ---- second response and the queued command ----
    struct {
        uint8_t cmd;
        int32_t active, stage;
        uint64_t due;
    } pending;
    struct {
        uint8_t cmd;
        uint8_t params[kFifoBytes];
        int32_t count, valid;
    } queued;

    // ---- lid ----
    uint64_t lid_close_due;
    uint8_t lid_open, lid_shell_latch;
    int32_t lid_irq_pending;

    // ---- CD audio controls ----
    uint8_t pending_vol[4] = {0x80, 0, 0, 0x80};  // LL, LR, RL, RR being written
    uint8_t decode_vol[4] = {0x80, 0, 0, 0x80};   // in force
    uint8_t muted, filter_file, filter_channel;

    // ---- disc ----
    PS1::ISOReader* disc;
    char region_letters[4] = {'S', 'C', 'E', 'A'};  // GetID d0..d3

    // ---- read stream ----
    int32_t reading;
    uint8_t read_cmd;
    int32_t read_min, read_sec, read_sect;  // next sector, absolute
    int32_t read_delay;
    uint64_t timing_next_due;
    CdromSectorSlot ring[kRingSlots];
    int32_t ring_write, ring_read;

    // ---- deferred data-ready ----
    uint8_t pending_dataready, pending_dataready_stat;
    int32_t pending_dataready_slot;
    uint64_t pending_present_due;
    int64_t pending_dataready_seq = -1;

    // ---- last delivered or consumed sector ----
    uint8_t last_sector_buffer[kSlotBytes];
    int32_t last_sector_lba = -1, last_sector_size;
    uint32_t last_sector_frame;
    uint8_t last_sector_mode, last_sector_have_raw, last_sector_raw_mode;
    uint8_t last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode, last_sector_xa_coding;

    // ---- speed ----
    int32_t speed_divisor = 1;  // 0 instant, 1 drive speed
    int32_t game_divisor = 1;
    int32_t instant_rate = 32;  // sectors per frame in the instant mode, 1..4096

    // ---- warm routes ----
    CdromWarmRoute warm_routes[kMaxWarmRoutes];
    int32_t warm_count;
    int32_t warm_configured, warm_enabled;
    int32_t warm_armed, warm_armed_lba = -1, warm_active, warm_active_index = -1, warm_next, warm_last_lba = -1;
    uint64_t warm_matches, warm_mismatches, warm_sectors, warm_consumer_waits, warm_consumer_wait_cycles;

    // ---- accelerated consumer wait ----
    int32_t accel_block_accum;
    uint64_t accel_consumer_waits, accel_consumer_wait_cycles;

    // ---- counters ----
    uint64_t int1_pended, int1_lost, dataready_fires, ring_dropped, ring_starved;

    // ---- post-load boost ----
    int32_t boost_vblanks;

    // ---- XA decoder ----
    int32_t xa_stream_active;
    uint8_t xa_stream_file = 0xFF, xa_stream_channel = 0xFF, xa_stream_coding = 0xFF;
    int32_t xa_hist_l[2], xa_hist_r[2];
    int32_t xa_data_end_pending;

    // ---- CD-DA ----
    int32_t cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_data_end_pending;
    uint64_t cdda_sectors_played;
};

extern CdromState g_cdrom;

inline uint64_t cd_now() { return psx_cycle_count; }
inline uint8_t cd_bcd(int v) { return uint8_t(((v / 10) << 4) | (v % 10)); }
inline int cd_unbcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }
inline int32_t cd_msf_lba(int64_t m, int64_t s, int64_t f) {
    const int64_t v = (m * 60 + s) * 75 + f - 150;
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v);
}
// Cycles from now to due: 0 when unset or reached, at most 0x7FFFFFFF.
inline int32_t cd_cycles_until(uint64_t due) {
    const uint64_t now = cd_now();
    if (!due || due <= now) return 0;
    return due - now > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(due - now);
}
inline bool cd_disc_present() { return g_cdrom.disc && !g_cdrom.lid_open; }
inline CdromSectorSlot& cd_current_slot() { return g_cdrom.ring[g_cdrom.ring_read & (kRingSlots - 1)]; }

// ---- cdrom.cpp: responses and interrupts ----
void cd_arm_response(uint8_t code, const uint8_t* bytes, int count);
void cd_arm_stat(uint8_t code);  // [stat] as code
void cd_fire_irq();
void cd_present_irq();
void cd_process_lid_state();
void cd_process_pending();
void cd_exec_command(uint8_t cmd);
void cd_run_queued();
int32_t cd_scale(int32_t delay);
void cd_reset_controller();

// ---- cdrom_stream.cpp: the sector stream ----
void cd_stream_reset();
void cd_start_read_stream(uint8_t cmd);
void cd_stop_read_stream();
void cd_drop_deferred_dataready();
void cd_empty_ring();
void cd_stream_step(uint32_t elapsed);
void cd_deferred_dataready_step();
void cd_warm_route_setloc(int32_t lba);
void cd_warm_route_reset_matching();
int32_t cd_stream_next_lba();
uint64_t cd_stream_cycles_to_event(uint64_t best);
// Stepping the stream only counts its read delay down (or waits for the consumer): false while an
// accelerated read holds its next sector back by the cycles it adds up.
bool cd_stream_counts_down();
void cd_note_starvation();
void cd_apply_boost_clamps(bool report);

// ---- cdrom_audio.cpp: XA-ADPCM and CD-DA ----
void cd_xa_reset();
void cd_cdda_stop();
void cd_audio_reset_all();  // XA decoder reset and the SPU's CD input emptied
// Offers a read sector to the XA decoder; header = [mode, file, channel, submode, coding].
int cd_maybe_deliver_xa_audio(const uint8_t* raw, int32_t lba, const uint8_t header[5]);
void cd_process_cdda_stream(uint32_t elapsed);
void cd_cdda_end_check();
// Decodes one XA sector's 18 sound groups (raw bytes 24..2327) with the stream histories;
// frames per sector: 4032 mono, 2016 stereo. Returns the frame count.
int cd_xa_decode_sector(const uint8_t* raw, bool stereo, StereoFrame* out);
// Resamples one sector's frames to 44,100 Hz; returns the output count (at most 9408).
int cd_xa_resample(const StereoFrame* in, int count, int source_rate, StereoFrame* out);

// ---- cdrom_debug.cpp: traces, histories, timing records ----
void cd_trace(uint8_t kind, int32_t addr, int32_t value, uint8_t width);
void cd_record_command(uint8_t kind, uint8_t cmd, const uint8_t* params, int count);
void cd_record_sector(int32_t lba, uint32_t size, bool delivered, bool xa_consumed, const uint8_t* preview);
void cd_debug_clear_all();
// Timing records: open one per scheduled sector, then mark it by sequence.
int64_t cd_timing_open(uint64_t scheduled, int32_t lba);
void cd_timing_flag(int64_t seq, uint8_t flags);
void cd_timing_mark_armed(int64_t seq);
void cd_timing_mark_exposed(int64_t seq);
extern int64_t g_cd_timing_irq_seq;
void cd_burst_note_sector();
uint32_t cd_host_frame();
// The response about to replace an unacknowledged interrupt code (traced as 'O').
void cd_note_overwrite(uint8_t prev, uint8_t code);
// Command probes: second-response and stream-start delays by kind.
enum CdProbe { kProbeReadStart, kProbePause, kProbeSeek, kProbeMotor, kProbeStop, kProbeCount };
void cd_probe_add(CdProbe kind, int64_t cycles);
void cd_stream_start_counted();
void cd_bisect_command(const char* label, uint8_t cmd, const uint8_t* params, int count);
void cd_bisect_stream_start(int32_t first_delay);
