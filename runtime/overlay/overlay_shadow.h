#pragma once
// Shadow diff (native shard code compared with the interpreter on the same recorded run), register
// fingerprints around native dispatches, and the JSON texts of both and of the loader tables.
// Everything runs on the emulation thread.
#include <cstdint>

struct CPUState;

struct OverlayShadowDivergence {
    uint64_t seq;  // shadow calls at the time
    uint32_t addr;
    int32_t kind, index;
    uint64_t cycle_native, cycle_interp;
    uint32_t trace_ops, replay_ops;
    uint32_t trace_kind, trace_pc, trace_addr, trace_expected, trace_actual;
    int32_t reg;
    uint32_t reg_native, reg_interp;
    int32_t hi, lo;
    int64_t ram_off;  // always -1
    uint32_t ram_native, ram_interp;
};
static_assert(sizeof(OverlayShadowDivergence) == 104);

struct OverlayFingerprint {
    uint64_t seq, cycle;
    uint32_t addr, in, out;
    int32_t native;
    uint32_t in_regs[34], out_regs[34];  // r0-r31, hi, lo
};
static_assert(sizeof(OverlayFingerprint) == 304);

// The GTE's side-effect sandbox around a native replay; start-up hands it over (none: nothing to sandbox).
struct OverlayShadowGteOps {
    int (*replay_begin)();
    void (*replay_end)();
    void (*speculative_end)();
};
void overlay_shadow_set_gte_ops(const OverlayShadowGteOps& ops);

void overlay_loader_set_diff_mode(int on);
void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* first_addr);
// The divergence records kept so far.
int overlay_loader_shadow_records(const OverlayShadowDivergence** rows);

// Fingerprints (PSX_OVERLAY_FP_LOG).
int overlay_fp_enabled();
void overlay_regs_snap(uint32_t* out, const CPUState* cpu);  // r0-r31, hi, lo
void overlay_fp_log(uint32_t pc, const uint32_t* before, const CPUState* after, int native);
uint32_t overlay_regs_crc(const void* cpu_layout);  // a block laid out like CPUState
int overlay_loader_write_fp_file(const char* path);
void overlay_fp_reset_for_tests();  // empties the ring and reads the switch again

// JSON texts into a caller's buffer; each returns the length written (never past the buffer).
int overlay_loader_dump_shadow_detail(char* buf, int size);
int overlay_loader_dump_shadow(char* buf, int size);
int overlay_loader_dump_native_ring(char* buf, int size);
int overlay_loader_dump_candidates(char* buf, int size);
int overlay_loader_dump_candidates_at(uint32_t pc, char* buf, int size);
int overlay_loader_dump_lazy_at(uint32_t pc, char* buf, int size);
