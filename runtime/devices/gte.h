#pragma once
#include <cstdint>

struct CPUState;

namespace Kestrovan::GTE {

// Unpacked working copy of the 64 GTE registers; lives for one command only.
struct GTEState {
    int16_t V0[3], V1[3], V2[3];     // x, y, z
    uint32_t SXY0, SXY1, SXY2, SXYP; // x low, y high
    uint16_t SZ0, SZ1, SZ2, SZ3;
    uint32_t RGBC;
    uint32_t RGB0, RGB1, RGB2;
    int16_t RT[9];
    int32_t TRX, TRY, TRZ;
    int16_t LLM[9];
    int32_t RBK, GBK, BBK;
    int16_t LCM[9];
    int32_t RFC, GFC, BFC;
    int32_t OFX, OFY;
    uint16_t H;
    int16_t DQA;
    int32_t DQB;
    int16_t ZSF3, ZSF4;
    int16_t IR0, IR1, IR2, IR3;
    int32_t MAC0, MAC1, MAC2, MAC3;
    uint16_t OTZ;
    int32_t LZCS;
    uint32_t LZCR;
    uint32_t FLAG;
};

// Data register numbers with rules attached.
enum : uint32_t {
    GTE_VZ0 = 1, GTE_VZ1 = 3, GTE_VZ2 = 5, GTE_RGBC = 6, GTE_OTZ = 7,
    GTE_IR0 = 8, GTE_IR1 = 9, GTE_IR2 = 10, GTE_IR3 = 11,
    GTE_SXY0 = 12, GTE_SXY1 = 13, GTE_SXY2 = 14, GTE_SXYP = 15,
    GTE_SZ0 = 16, GTE_SZ3 = 19, GTE_RGB0 = 20, GTE_RES1 = 23,
    GTE_MAC0 = 24, GTE_IRGB = 28, GTE_ORGB = 29, GTE_LZCS = 30, GTE_LZCR = 31,
};
// Control register numbers with rules attached.
enum : uint32_t {
    GTE_RT33 = 4, GTE_L33 = 12, GTE_LB3 = 20, GTE_H = 26, GTE_DQA = 27,
    GTE_ZSF3 = 29, GTE_ZSF4 = 30, GTE_FLAG = 31,
};

// FLAG bits.
enum : uint32_t {
    GTE_FLAG_MAC1_POS = 1u << 30, GTE_FLAG_MAC2_POS = 1u << 29, GTE_FLAG_MAC3_POS = 1u << 28,
    GTE_FLAG_MAC1_NEG = 1u << 27, GTE_FLAG_MAC2_NEG = 1u << 26, GTE_FLAG_MAC3_NEG = 1u << 25,
    GTE_FLAG_IR1 = 1u << 24, GTE_FLAG_IR2 = 1u << 23, GTE_FLAG_IR3 = 1u << 22,
    GTE_FLAG_COLOR_R = 1u << 21, GTE_FLAG_COLOR_G = 1u << 20, GTE_FLAG_COLOR_B = 1u << 19,
    GTE_FLAG_SZ_OTZ = 1u << 18, GTE_FLAG_DIVIDE = 1u << 17,
    GTE_FLAG_MAC0_POS = 1u << 16, GTE_FLAG_MAC0_NEG = 1u << 15,
    GTE_FLAG_SX2 = 1u << 14, GTE_FLAG_SY2 = 1u << 13, GTE_FLAG_IR0 = 1u << 12,
    GTE_FLAG_ERROR = 1u << 31,
    GTE_FLAG_ERROR_MASK = 0x7F87E000u,
    GTE_FLAG_WRITABLE = 0x7FFFF000u,
};

// Command opcodes (command word bits 0-5).
enum : uint32_t {
    GTE_OP_RTPS = 0x01, GTE_OP_NCLIP = 0x06, GTE_OP_OP = 0x0C, GTE_OP_DPCS = 0x10,
    GTE_OP_INTPL = 0x11, GTE_OP_MVMVA = 0x12, GTE_OP_NCDS = 0x13, GTE_OP_CDP = 0x14,
    GTE_OP_NCDT = 0x16, GTE_OP_NCCS = 0x1B, GTE_OP_CC = 0x1C, GTE_OP_NCS = 0x1E,
    GTE_OP_NCT = 0x20, GTE_OP_SQR = 0x28, GTE_OP_DCPL = 0x29, GTE_OP_DPCT = 0x2A,
    GTE_OP_AVSZ3 = 0x2D, GTE_OP_AVSZ4 = 0x2E, GTE_OP_RTPT = 0x30, GTE_OP_GPF = 0x3D,
    GTE_OP_GPL = 0x3E, GTE_OP_NCCT = 0x3F,
};

// 1 when the opcode (bits 0-5) names a command.
bool gte_opcode_assigned(uint32_t opcode);

// Shared between the command set and its precision/widescreen hooks (not for other callers).
bool gte_replay_sandbox_open();
uint32_t gte_caller_ra();
// Widescreen and dome step on the horizontal term IR1*n of one projected vertex.
int64_t gte_ws_scale_x(int64_t x, uint32_t sz3);
// Geometry-correction cache recording of one projected vertex (16.16 X, Y after offsets).
void gte_geometry_record(uint32_t sxy2, int32_t x, int32_t y);
// Precise back-face sign beside the integer NCLIP result.
void gte_nclip_precise(int32_t mac0, uint32_t sxy0, uint32_t sxy1, uint32_t sxy2);
// Tests only: force the geometry generation (to exercise its wrap).
void gte_geometry_test_set_generation(uint32_t generation);
uint32_t gte_geometry_test_generation();

} // namespace Kestrovan::GTE

// Register moves and commands (COP2).
void gte_execute(CPUState* cpu, uint32_t command);
uint32_t gte_read_data(CPUState* cpu, uint32_t reg);
uint32_t gte_read_ctrl(CPUState* cpu, uint32_t reg);
void gte_write_data(CPUState* cpu, uint32_t reg, uint32_t value);
void gte_write_ctrl(CPUState* cpu, uint32_t reg, uint32_t value);
void gte_canonicalize_cpu_state(CPUState* cpu);
uint32_t gte_get_exec_count();  // guest commands run since start (wraps)
int gte_replay_side_effects_begin();
void gte_replay_side_effects_end();
// Address of the code that issues the next projections (dome sites and dome probe key on it).
void gte_set_caller_ra(uint32_t ra);

// Widescreen projection. The GPU's widescreen state as the GTE asks it: the GPU fills the entries
// when it registers; empty, the GTE's own settings hold (no 4:3 presentation, no precise NCLIP).
struct GteWsHooks {
    void (*note_project)(int count);  // projections of an RTPS (1) or RTPT (3)
    int (*present_native_43)();       // the picture is presented 4:3 right now
    int (*precise_nclip)();           // precise NCLIP is wanted
    void (*geometry_changed)();       // geometry correction was switched: the GPU re-decides PGXP
};
extern GteWsHooks g_gte_ws_hooks;
void gte_set_display_aspect(int num, int den);
bool gte_ws_set_suppress(int flag);
void gte_ws_set_far_threshold(int32_t threshold);
int32_t gte_ws_get_far_threshold();
void gte_ws_get_sz_stats(uint32_t* min, uint32_t* max, uint32_t* count, uint32_t* far);
void gte_ws_set_dome_expand(int flag, int num, int den);
void gte_ws_configure_dome_sites(const uint32_t* addresses, int count);
void gte_dome_probe(int flag, int threshold);
int gte_dome_probe_dump(uint32_t* callers, uint32_t* counts, uint32_t* max_sz3, int capacity);

// Geometry correction.
void gte_geometry_correction_set(int flag);
int gte_geometry_correction_enabled();
uint32_t gte_geometry_correction_hits();
void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* miss_unrecorded,
                                   uint32_t* miss_ambiguous);
int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y);

// Precision timeline.
void gte_precision_timeline_invalidate();
void gte_precision_speculative_begin();
void gte_precision_speculative_end();
void gte_precision_tracking_set(int flag);
void gte_precision_store_word(uint32_t address, uint32_t reg);
void gte_precision_invalidate_word();
int gte_precision_load_word(uint32_t address, uint32_t word, int* x, int* y, uint16_t* z);

// Precise NCLIP.
void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);
int gte_nclip_precise_bltz(uint32_t value);

// Probe rings (empty).
uint32_t gte_rtp_ring_total();
uint32_t gte_latch_total();
uint32_t gte_intpl_ring_total();
int gte_rtp_ring_dump_json(char* buffer, uint32_t size);
int gte_latch_dump_json(char* buffer, uint32_t size);
int gte_intpl_ring_dump_json(char* buffer, uint32_t size);
int gte_fstat_dump_json(char* buffer, uint32_t size);
