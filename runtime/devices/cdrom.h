#pragma once
#include <cstdint>

// CD-ROM controller, 0x1F801800-0x1F801803: index/status, command/response, parameter/data,
// interrupt enable/flag. Interrupt source 2; DMA channel 3 pulls sector words.

// ---- lifecycle and bus ----
void cdrom_init(const char* path);  // resets; a non-null path replaces the disc image
int cdrom_has_disc();               // an image is open and the lid is closed
uint32_t cdrom_read(uint32_t address);
void cdrom_write(uint32_t address, uint32_t value);
uint32_t cdrom_cycles_to_irq(uint32_t mask);
void cdrom_advance(uint32_t cycles);
// Whether advancing only counts down to the event cdrom_cycles_to_irq reports (the device table's
// steady verb): false while something waits for the next step to run it whatever its length.
int cdrom_advance_steady();
void cdrom_tick();
void debug_force_cd_reinsert();  // lid open now, closed again 2 s later

// ---- DMA channel 3 ----
int cdrom_dma_ready();
uint32_t cdrom_dma_read();
int cdrom_dma_sector_word_count();
int cdrom_get_setloc_lba();
int cdrom_get_delivered_lba();

// ---- speed ----
void cdrom_set_game_speed(int divisor);  // 0 instant, 1 drive speed, N times faster
void cdrom_notify_game_started();        // the BIOS boot reads at divisor 1 until then
void cdrom_set_speed(int divisor);
void cdrom_set_instant_rate(int sectors_per_frame);
int cdrom_get_instant_rate();

// ---- warm routes: known Setloc sequences read at a configured rate ----
void cdrom_register_warm_route(int arm_lba, const int32_t* lbas, int count, int sectors_per_frame);
void cdrom_warm_route_set_enabled(int enabled);
void cdrom_warm_route_stats_json(char* buf, int size);

// ---- queries ----
int cdrom_load_in_progress();
int cdrom_data_read_active();
int cdrom_xa_stream_active();
int cdrom_fmv_stream_pending();
uint64_t cdrom_get_dataready_fires();

// ---- after a save-state load ----
void cdrom_accelerate_after_savestate();
int cdrom_savestate_boost_vblank();
int cdrom_savestate_cd_wait_active();
int cdrom_savestate_boost_vblanks_remaining();
void cdrom_resync_deadlines_after_restore();

// ---- snapshot (4935 bytes) ----
uint32_t cdrom_snapshot_bytes();
void cdrom_snapshot_write(uint8_t* buf);
int cdrom_snapshot_read(const uint8_t* buf, uint32_t len);
// What cdrom_snapshot_read would answer, without restoring anything.
int cdrom_snapshot_check(const uint8_t* buf, uint32_t len);

// ---- diagnostics ----
// A new interrupt code that replaced one the guest had not acknowledged: how often, and the codes
// and host frames of the first and the last time.
extern uint32_t g_cd_overwrite_count;
extern uint8_t g_cd_overwrite_first_prev, g_cd_overwrite_first_new, g_cd_overwrite_last_prev, g_cd_overwrite_last_new;
extern uint32_t g_cd_overwrite_first_frame, g_cd_overwrite_last_frame;
// One scheduled sector of the read stream.
struct CdromTimingRecord {
    uint64_t seq;
    uint64_t scheduled_cycle;
    uint64_t actual_cycle;
    uint64_t armed_cycle;    // data-ready armed, 0 until then
    uint64_t exposed_cycle;  // signalled to the interrupt controller, 0 until then
    uint32_t frame;
    int32_t lba;
    uint8_t flags;  // kCdTiming*
};
enum : uint8_t {
    kCdTimingData = 0x01,
    kCdTimingDma = 0x02,
    kCdTimingPended = 0x04,
    kCdTimingLost = 0x08,
    kCdTimingArmed = 0x10,
    kCdTimingExposed = 0x20,
};

struct CdromBurst {
    uint32_t start_frame, end_frame;
    uint64_t start_ms, end_ms;
    uint32_t sectors, rate, divisor;  // divisor 0 for warm-route bursts
    uint8_t reserved[4];
};

struct CdromTraceEntry {
    uint64_t seq;
    int32_t addr;
    int32_t value;
    uint32_t func, store_pc, frame, i_stat;
    uint8_t kind;   // ASCII letter
    uint8_t width;
    uint8_t index_reg, stat_reg, irq_enable, irq_flag, param_count, response_read, response_count;
    uint8_t slot_has_data, request_reg, mode_reg, pending_cmd, pending_active, reading, read_cmd;
    int32_t slot_read_pos, slot_size, pending_cycles, read_delay;
};

struct CdromCommandRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame, func, store_pc, i_stat;
    uint8_t kind;  // 'C' executed, 'Q' queued
    uint8_t cmd;
    uint8_t param_count;
    uint8_t params[16];
    uint8_t stat_reg, request_reg, irq_enable, irq_flag, mode_reg, seek_min, seek_sec, seek_sect;
    uint8_t read_min, read_sec, read_sect, read_cmd, reading;
    uint8_t pending_cmd, pending_active, queued_cmd, queued_valid;
    uint8_t reserved[4];
};

struct CdromSectorRecord {
    uint64_t seq;
    int32_t lba;
    uint32_t size;
    uint32_t frame;
    uint8_t mode_reg, have_raw, raw_mode, xa_file, xa_channel, xa_submode, xa_coding;
    uint8_t delivered, xa_consumed, not_delivered;
    uint16_t preview_len;  // always 128
    uint8_t preview[128];
};

// Field names kept short where the DMA history copies them (last_lba .. mode).
struct CdromDebugSnapshot {
    uint64_t trace_seq;
    uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag, mode, seek_min, seek_sec, seek_sect;
    uint8_t pending_cmd, queued_cmd, queued_valid, queued_param_count;
    int32_t disc_present, param_count, response_read, response_count;
    int32_t read_pos, slot_has_data, read_size, reading;  // current sector slot
    int32_t read_min, read_sec, read_sect;
    uint8_t read_cmd, filter_file, filter_channel, muted;
    int32_t read_delay;
    int32_t present_due_cycles;
    int32_t pending_active, pending_due_cycles, pending_stage;
    int32_t speed_divisor;
    uint32_t i_stat;
    int32_t last_lba, last_size;
    uint32_t last_frame;
    uint8_t last_mode, last_have_raw;
    uint8_t reserved[30];
    uint64_t int1_pended, int1_lost, ring_starved, ring_dropped, accel_consumer_waits, accel_consumer_wait_cycles;
    uint8_t pending_dataready;
};

struct CdromLastSectorInfo {
    uint32_t slot_has_data;
    int32_t slot_read_pos, slot_size;
    int32_t last_lba, last_size;
    uint32_t last_frame;
    uint8_t last_mode, last_have_raw;
};

uint64_t cdrom_debug_get_trace(const CdromTraceEntry** out);
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** out);
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** out);
void cdrom_debug_clear_trace();
void cdrom_debug_clear_command_history();
void cdrom_debug_clear_sector_history();
void cdrom_debug_snapshot(CdromDebugSnapshot* out);
uint32_t cdrom_debug_copy_last_sector(uint32_t offset, uint32_t len, uint8_t* dst, CdromLastSectorInfo* info);

int cdrom_get_bursts(CdromBurst* out, int max);
uint32_t cdrom_get_burst_total();
void cdrom_timing_reset();
uint64_t cdrom_timing_total();
int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out);
int cdrom_timing_stats_json(char* buf, int size);
