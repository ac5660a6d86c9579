#pragma once
// The debug server's rings and recorder state, shared by its hooks, its commands and the freeze
// dump's exporters. Everything here runs on the emulation thread.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "debug/debug_server.h"

struct WtraceEntry {
    uint64_t seq;
    uint32_t addr, old, new_, ra, func, pc, cpu_pc, sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3, s4, s5, frame;
    uint8_t w;
    int8_t dma_ch;
};
struct WtraceAllEntry {
    uint64_t seq;
    uint32_t addr, new_, pc, ra, frame;
    uint8_t w;
};
// The write recorder stores these as four little-endian words (seq, addr|new_, pc|ra, frame|w).
static_assert(sizeof(WtraceAllEntry) == 32 && offsetof(WtraceAllEntry, addr) == 8 && offsetof(WtraceAllEntry, pc) == 16 &&
              offsetof(WtraceAllEntry, frame) == 24 && offsetof(WtraceAllEntry, w) == 28);
struct WtraceTransEntry {
    uint64_t seq;
    uint32_t addr, old, new_, pc, func, ra, sp, s0, s1, s2, s3, stk20, stk40, frame;
    uint8_t w;
};
struct MmioTraceEntry {
    uint64_t seq;
    uint32_t addr, val, func, pc, cpu_pc, ra, sp, a0, a1, a2, a3, sr, epc, i_stat, i_mask, frame;
    uint8_t w;
};
struct ThreadTraceEntry {
    uint64_t seq;
    uint32_t kind, current_tcb, target_tcb, current_state, target_state, current_ptr, target_pc, func, store_pc, ra, sp,
        a0, a1, a2, a3, s0, s1, s2, s3, sr, epc, saved_a0, saved_a1, saved_a2, saved_a3, saved_s0, saved_s1, saved_s2,
        saved_s3, saved_sp, saved_ra, saved_pc, saved_sr, task_ptr, task_state, task_mode, task_submode, istat, imask,
        frame;
    uint8_t in_exc;
};
struct RestoreTraceEntry {
    uint64_t seq;
    uint32_t kind, jmp, target, cpu_pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, s0, s1, sr, epc, istat,
        imask, frame;
    uint8_t in_exc;
};
// A function entry with its arguments, stack words and bytes of the object its first argument
// points at (zero when that is not RAM).
struct CallFocusEntry {
    uint64_t seq;
    uint32_t func, ra, pc, frame, sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3, stk10, stk14, stk18, stk20, stk40, obj, obj10,
        obj14, obj18, obj30;
    uint8_t obj30_0, obj30_1, obj34, obj35, obj36, obj37, obj38;
    uint32_t obj3c, obj40;
    uint8_t obj44, obj45, obj46, obj49, obj4a, obj50, obje0, obje3, obje4, obje5, obje6, obje8, obje9, objea;
};
// A guest thread's saved registers at a save or restore (reason: the thread event kind), with the
// s0-s3 that thread had at its previous event.
struct SregTraceEntry {
    uint64_t seq;
    uint32_t tcb, func, ra, sp, s0, s1, s2, s3, s4, s5, s6, s7, prev_s0, prev_s1, prev_s2, prev_s3, a0, a1, a2, a3, stk10, stk14,
        stk18, stk1c, stk20, stk28, stk40, task_ptr, task_state, task_mode, task_submode, frame;
    uint8_t reason;
};
struct FrameRecord {
    uint32_t frame;
    int verify, diff_count;
    uint32_t gpr[32], hi, lo, sr, cause, epc, i_stat, i_mask;
    uint16_t disp_x, disp_y, disp_w, disp_h;
    uint8_t disp_off;
    uint16_t pad, sio_stat, sio_ctrl;
    uint32_t dispatch_count;
    uint64_t total_dispatches;
    char last_func[16];
    uint32_t snap_addr[4];
    uint8_t snap[4][128];
};
struct FingerprintRecord {
    uint32_t frame;
    uint64_t wr_hash, pc_hash, write_count, mmio_hash, mmio_count, sp_hash, sp_count, cycle;
};
// A frame's VRAM is 256 tiles of 64 x 32 words; frames share the copies of the tiles that did not
// change between them (blocks of the ring's pool, g_dbg.disp_px).
constexpr uint32_t kDispTiles = 256;
constexpr uint32_t kDispTileWords = 64 * 32;
struct DispRingSlot {
    uint32_t frame;
    uint16_t width, height;
    uint8_t depth24, valid;
    uint16_t x, y;  // the displayed area's corner in VRAM; its pixels are read from the copy
    uint8_t holds;  // tile holds references
    uint16_t tile[kDispTiles];
};
struct AccessRecord {
    uint8_t kind;  // 0 ramw, 1 spw, 2 mmiow, 3 mmior, 4 ramr
    uint32_t addr, val, pc, ra;
    uint64_t cyc;
};

// A heap ring with a running total; head is the next slot.
template <typename T, uint32_t N>
struct HeapRing {
    static constexpr uint32_t kCap = N;
    T* slots = nullptr;
    uint64_t seq = 0;
    uint32_t head = 0;
    bool alloc();
    void clear();
    uint64_t available() const { return seq < N ? seq : N; }
    // The i-th oldest of the available entries.
    const T& oldest(uint64_t i) const { return slots[seq < N ? i : (head + i) % N]; }
    T& push() {
        T& e = slots[head];
        head = (head + 1) % N;
        ++seq;
        return e;
    }
};

constexpr int kWtraceRangeMax = 64;
constexpr int kRtraceRangeMax = 8;
constexpr uint32_t kFrameHistorySize = 36000;
constexpr uint32_t kFpRingSize = 32768;
constexpr uint32_t kDispRingSlots = 64;
constexpr uint32_t kRecBufMax = 400000;
constexpr uint32_t kInputRouteMax = 4096;
constexpr uint32_t kTraceRingSize = 65536;

struct DebugRings {
    HeapRing<WtraceEntry, 262144> wtrace;
    WtraceEntry* boot = nullptr;
    uint32_t boot_count = 0;
    uint64_t boot_total = 0;
    HeapRing<WtraceAllEntry, 4194304> all;
    HeapRing<WtraceTransEntry, 1048576> trans;
    HeapRing<MmioTraceEntry, 262144> mmio;
    HeapRing<MmioTraceEntry, 262144> mmior;
    HeapRing<CallFocusEntry, 1048576> focus;
    HeapRing<SregTraceEntry, 262144> sreg;
    WtraceRange wranges[kWtraceRangeMax];
    int wrange_count = 0;
    // The 4 KiB RAM pages some write range touches, and whether one reaches past RAM: a store
    // elsewhere skips the range search.
    uint64_t wrange_pages[512 / 64] = {};
    bool wrange_high = false;
    WtraceRange rranges[kRtraceRangeMax];
    int rrange_count = 0;
    int boot_range_count = 0, trans_range_count = 0;
    FrameRecord* history = nullptr;
    uint64_t history_count = 0;
    FingerprintRecord fp[kFpRingSize];
    uint32_t fp_head = 0;
    uint64_t fp_total = 0;
    uint64_t wr_hash = 0, pc_hash = 0, write_count = 0, mmio_hash = 0, mmio_count = 0, sp_hash = 0, sp_count = 0;
    DispRingSlot disp[kDispRingSlots];
    uint8_t* disp_px = nullptr;
    // One word of a slot's VRAM copy.
    uint16_t disp_word(const DispRingSlot& s, uint32_t x, uint32_t y) const {
        x &= 1023, y &= 511;
        const uint16_t* b = reinterpret_cast<const uint16_t*>(disp_px) + size_t(s.tile[(y >> 5) * 16 + (x >> 6)]) * kDispTileWords;
        return b[(y & 31) * 64 + (x & 63)];
    }
    ThreadTraceEntry thread[kTraceRingSize];
    uint64_t thread_seq = 0;
    RestoreTraceEntry restore[kTraceRingSize];
    uint64_t restore_seq = 0;
};
extern DebugRings g_dbg;
// Empties the saved-register trace and the registers it remembers per thread.
void debug_server_sreg_clear();
// Set by debug_server_init: the recording hooks store only while it is.
extern bool g_dbg_recording;

struct Watchpoint {
    uint32_t addr, last;
    int active;
};
extern Watchpoint g_dbg_watch[8];
struct SnapshotWindow {
    uint32_t addr;
    int active;
};
extern SnapshotWindow g_dbg_snap[4];

struct InputRouteStep {
    uint32_t frames;
    uint16_t buttons;
};
struct DebugInput {
    int override_buttons = -1;
    int frames = 0;
    int axis_override = 0;
    uint8_t axes[4] = {0x80, 0x80, 0x80, 0x80};
    InputRouteStep route[kInputRouteMax];
    uint32_t route_count = 0, route_index = 0, route_remaining = 0;
    int route_active = 0;
    int turbo = 0;
};
extern DebugInput g_dbg_input;

struct DirtyBreak {
    int active = 0;
    uint32_t lo = 0, hi = 0;
    uint64_t hits = 0;
    uint32_t target = 0, ra = 0, a0 = 0, a1 = 0, a2 = 0, a3 = 0, sp = 0, frame = 0;
};
extern DirtyBreak g_dbg_break;

struct CycWatchHit {
    uint32_t hit_index, pc;
    uint64_t cycles;
};
struct CycWatch {
    int armed = 0;
    uint32_t anchor_raw = 0, anchor_phys = 0, end_raw = 0, end_phys = 0;
    uint32_t max_hits = 16, hits = 0;
    int in_region = 0;
    uint64_t region_start = 0;
    uint32_t last_phys = 0xFFFFFFFFu;
    uint64_t last_cycle = ~0ull;
    CycWatchHit ring[1024];
};
extern CycWatch g_dbg_cyc;

// Per-frame access recording (record_frame).
extern int64_t g_dbg_rec_frame;
extern uint32_t g_dbg_rec_count, g_dbg_rec_overflow;
extern AccessRecord* g_dbg_rec_buf;
extern uint32_t g_dbg_rwatch_lo, g_dbg_rwatch_hi;

const char* thread_kind_name(uint32_t kind);
const char* restore_kind_name(uint32_t kind);

// The recorders and the server's own entry points, attached by debug_server_init; null before,
// so the hooks that the bus, dispatcher and scheduler call return after one test.
// What a started server adds to its entry points: the per-frame recorder and the poll and
// shutdown of the listener (null until the server starts).
struct DebugServerHooks {
    void (*record_frame)();
    void (*poll)();
    void (*shutdown)();
};
extern DebugServerHooks g_dbg_hooks;
void debug_server_hooks_attach();

struct DebugServerStatus {
    std::atomic<int> listen_fd{-1};
    int port = 4370;
    int listen_err = 0;
    std::atomic<uint64_t> tcp_stall_ms{0};
    // The event client: a connection whose request asked to stay open ("events":1); watchpoint
    // hits go to it as lines. Lines that found its queue full are counted as drops.
    std::atomic<int> client_fd{-1};
    std::atomic<uint32_t> event_drops{0};
};
extern DebugServerStatus g_dbg_status;
// Queues one event line (no newline) for the event client; the I/O thread sends it. Never blocks
// on the network: a full queue drops the line.
void debug_server_post_event(const char* text, size_t n);
