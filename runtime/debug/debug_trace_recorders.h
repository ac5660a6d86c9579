#pragma once
// Recorders that the debug server's commands read and arm: GP1 writes, function entries and exits
// at the dispatcher, BIOS table calls, PC probes and their trace. Each one stays off (a null hook
// in the GPU or core) until the server starts or a command arms it; every store is into a fixed
// ring. Emulation thread only.
#include <cstdint>

struct CPUState;

// The machine around a recorded event: the CPU's PC and registers, SR and EPC (zeros without a
// CPU), the interrupt registers and the exception flag.
struct MachineRegs {
    uint32_t cpu_pc, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask;
    uint8_t in_exc;
};
MachineRegs machine_regs(const CPUState* cpu);

// ---- GP1 writes (allocated when the server starts) ----
struct Gp1TraceEntry {
    uint64_t seq;
    uint32_t val, func, pc, frame;
    MachineRegs m;
};
constexpr uint32_t kGp1TraceSize = 524288;
struct Gp1Trace {
    Gp1TraceEntry* slots = nullptr;
    uint64_t seq = 0;  // writes recorded
    uint32_t head = 0;  // next slot
};
extern Gp1Trace g_gp1_trace;

// ---- Function entries and exits (rings allocated when the server starts) ----
struct FnEntryRecord {
    uint64_t seq, exit_seq;  // exit_seq: all ones until the call returns
    uint32_t func, ra, a0, a1, a2, a3, t1, s0, s1, s2, s3, depth, frame;
};
struct FnExitRecord {
    uint64_t seq, entry_seq;
    uint32_t func, v0, v1, depth, frame;
};
constexpr uint32_t kFnRingSize = 262144;
constexpr int kFnStackMax = 256;
struct FnTrace {
    FnEntryRecord* entry = nullptr;
    FnExitRecord* exit = nullptr;
    uint64_t entry_seq = 0, exit_seq = 0;
    int stack_top = 0;
    uint64_t unmatched_returns = 0, stack_overflows = 0, tail_calls = 0;
    uint64_t direct_seen = 0, direct_no_cpu = 0, direct_filtered = 0;
    uint32_t filter_lo = 0, filter_hi = 0xFFFFFFFF;
    int active = 0;
};
extern FnTrace g_fn_trace;
// Switches recording (the dispatcher's hooks follow); the window keeps its value.
void fn_trace_set_active(int on);
// Counts, stack and both rings back to empty.
void fn_trace_clear();

// ---- BIOS table calls (static; recording from server start) ----
struct BiosCallRecord {
    uint64_t seq;
    uint32_t table, index, func, a0, a1, a2, a3, ra, current_func, frame;
    uint8_t in_exc;
};
struct BiosCallCount {
    uint32_t table, index;
    uint64_t count;  // 0: empty slot
};
constexpr uint32_t kBiosCallRingSize = 65536;
constexpr uint32_t kBiosCallUniqueSize = 2048;
struct BiosCallLog {
    BiosCallRecord ring[kBiosCallRingSize];
    uint64_t seq = 0;
    BiosCallCount unique[kBiosCallUniqueSize];
    int unique_count = 0;
};
extern BiosCallLog g_bioscall;
void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                         uint32_t ra);

// ---- PC probes: arrivals at up to 16 guest PCs (dispatcher targets and interpreted transfers) ----
struct PcProbeSlot {
    uint32_t pc;  // 29-bit
    uint64_t count;
    uint32_t last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index, last_frame, t0_zero, t0_nonzero;
};
struct PcProbeSample {
    uint32_t pc, frame, t0, fp, v0, mode, depth, ot_base, ot_index;
};
struct PcProbe {
    PcProbeSlot slot[16];
    int n = 0, armed = 0;
    PcProbeSample sample[64];
    uint32_t sample_n = 0, sample_max = 48;
};
extern PcProbe g_pc_probe;
// Disarms and empties the slots and samples (limit 48).
void pc_probe_reset();
// Adds an address (masked to 29 bits; zero, duplicates and a 17th are skipped).
void pc_probe_merge(uint32_t addr);
// One of the five preset lists (2..5; any other value list 1).
void pc_probe_preset(long which);
// Tokens split at commas, blanks, tabs and newlines, read with base prefixes (first 511 characters).
void pc_probe_parse_list(const char* text);
// Arms when a slot is filled; 1 when armed.
int pc_probe_arm();
// A control transfer to target seen by the interpreter's transfer watch (the probe keeps the watch
// on while armed).
void pc_probe_observe(uint32_t target, const CPUState* cpu);
// At server start: the probe presets of PSX_ND_INTRO_PROBE and PSX_PC_PROBE.
void pc_probe_env_setup();

// Every probe hit, with the machine state around it.
struct ProbeTraceEntry {
    uint64_t seq;
    uint32_t pc, func, store_pc, byte_seq, frame;
    MachineRegs m;
};
// A static ring: record n in slot n mod N, seq records ever written.
template <typename T, uint32_t N>
struct SeqRing {
    T ring[N];
    uint64_t seq = 0;
};
constexpr uint32_t kProbeTraceSize = 65536;
using ProbeTrace = SeqRing<ProbeTraceEntry, kProbeTraceSize>;
extern ProbeTrace g_probe_trace;

// ---- JOY_CTRL writes (static; recording from server start) ----
struct SioCtrlRegEntry {
    uint64_t seq;
    uint32_t pc, func, value, byte_seq, counter;
    uint8_t width;
    MachineRegs m;
};
constexpr uint32_t kSioCtrlRegTraceSize = 65536;
using SioCtrlRegTrace = SeqRing<SioCtrlRegEntry, kSioCtrlRegTraceSize>;
extern SioCtrlRegTrace g_sio_ctrl_reg_trace;

// ---- Memory-card calls of the BIOS tables (static; recording from server start) ----
// A run of the same call with the same arguments is one record with a repeat count.
struct CardMgrEntry {
    uint64_t seq;  // the slot's tag
    uint32_t src, rep, frame, func, pc, ra, a0, a1, a2, a3, v0, t0, t1;
    uint32_t s9f[6];    // guest words 0x9F20..0x9F34
    uint32_t s7[18];    // guest words 0x7258..0x756C (the card driver's variables)
};
constexpr uint32_t kCardMgrTraceSize = 65536;
using CardMgrTrace = SeqRing<CardMgrEntry, kCardMgrTraceSize>;
extern CardMgrTrace g_card_mgr_trace;
// The guest addresses of the s7 words, in record order.
extern const uint32_t kCardMgrWords[18];

// ---- Event-block walks: the kernel's event blocks at entry and exit of the B table's event calls
// (DeliverEvent, Open/Close/Wait/Test/Enable/DisableEvent, UnDeliverEvent); ring allocated at
// server start ----
constexpr uint32_t kEvcbRingSize = 4096;
constexpr uint32_t kEvcbMaxEntries = 32;
constexpr uint32_t kEvcbEntryBytes = 28;
struct EvcbSnapshot {
    uint64_t seq, fn_entry_seq;  // fn_entry_seq: the snapshot taken at the call's entry
    uint8_t tag;                 // 0 entry, 1 exit
    uint32_t base, total_bytes, entry_count, a0, a1, v0, counter_7514, flag_755a, flag_75c0, frame;
    uint32_t listed;  // entries held: entry_count unless the table runs past the end of RAM
    uint32_t entries[kEvcbMaxEntries][kEvcbEntryBytes / 4];
};
struct EvcbWalk {
    EvcbSnapshot* ring = nullptr;
    uint64_t seq = 0, entry_count = 0, exit_count = 0, unwound_count = 0;
    int pending = 0;  // calls entered whose exit has not come yet
};
extern EvcbWalk g_evcb_walk;
// The table at the word at 0x120 (its size in bytes at 0x124) as word reads it; the count is
// size / 28 capped at 32, and the walk stops where an entry would pass the end of RAM. Registers
// from cpu (zeros without one), frame from the host counter.
void evcb_capture(EvcbSnapshot* out, const CPUState* cpu, uint32_t (*word)(uint32_t), uint8_t (*byte)(uint32_t));
// Back to empty: ring, counts and the calls in progress.
void evcb_walk_clear();

// At server start: allocates the GP1 and function rings and attaches the GP1, JOY_CTRL and
// BIOS-call recorders.
void debug_trace_recorders_attach();
