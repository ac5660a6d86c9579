#pragma once
// The devices as core reaches them: the bus, the DMA channels, the interrupt controller and the
// interpreter name here what they need from the CD-ROM, MDEC, serial port, SPU, GPU and GTE, and
// each device fills its entries when it registers. Until then an entry stands for a missing
// device: reads give 0, a DMA side is never ready, writes and notices are dropped.
#include <cstdint>

struct CPUState;

// What the DMA history keeps of the CD-ROM's sector slot.
struct CdromSectorView {
    int32_t last_lba, last_size, read_size, read_pos;
    uint8_t last_mode, mode;
};

struct CdromPorts {
    uint32_t (*read)(uint32_t addr);  // 0x1F801800-0x1F801803
    void (*write)(uint32_t addr, uint32_t value);
    int (*dma_ready)();
    uint32_t (*dma_read)();
    int (*dma_sector_word_count)();
    int (*setloc_lba)();
    void (*sector_view)(CdromSectorView* out);
};

struct MdecPorts {
    uint32_t (*read)(uint32_t addr);  // 0x1F801820-0x1F801827
    void (*write)(uint32_t addr, uint32_t value);
    int (*dma_write_ready)();  // channel 0, MDEC in
    int (*dma_read_ready)();   // channel 1, MDEC out
    void (*dma_write_word)(uint32_t word);
    uint32_t (*dma_write_words)(const uint32_t* words, uint32_t count);
    uint32_t (*dma_read_word)();
    void (*debug_in_start)(uint32_t addr);
    void (*debug_out_start)(uint32_t addr);
    void (*debug_in_end)(uint32_t addr, uint32_t words);
    void (*debug_out_end)(uint32_t addr);
};

struct SioPorts {
    uint32_t (*read)(uint32_t addr);  // 0x1F801040-0x1F80105F
    void (*write)(uint32_t addr, uint32_t value);
    void (*tick)(int cycles);  // tick(0) before every read of I_STAT
    int (*tick_quiet)();       // tick(0) now would do nothing
    const uint32_t* seq;       // bytes processed: the port's progress, read in place at every service step
    int (*stat_read_quiet)();  // a JOY_STAT read now changes only the port's status bits
    int (*card_protocol_active)();
    int (*card_hold_imask_bit7)();
    void (*card_handoff_on_imask)(uint32_t old_mask, uint32_t new_mask);
};

struct SpuPorts {
    uint16_t (*read)(uint32_t addr);  // 0x1F801C00-0x1F801FFF
    void (*write)(uint32_t addr, uint32_t value);
    uint16_t (*ctrl_read)();  // 0x1F801DAA SPUCNT
    void (*dma_write)(uint32_t word);
    uint32_t (*dma_read)();
};

struct GpuPorts {
    void (*write_gp0)(uint32_t word);  // 0x1F801810
    void (*write_gp1)(uint32_t word);  // 0x1F801814
    uint32_t (*read_gpuread)();
    uint32_t (*read_gpustat)();
    void (*set_gp0_source)(uint32_t addr);  // where the next GP0 words come from
    void (*set_linked_list_node)(uint32_t addr, uint32_t words);
    void (*vblank_tick)();
    void (*vblank_clear_deferred_present)();
    // The widescreen hooks' view of a DMA linked-list walk.
    void (*ws_begin_linked_list)();
    void (*ws_end_linked_list)();
    void (*ws_prepass_linked_list)(uint32_t head);
    void (*ws_restore_linked_list_rank)(int rank);
    void (*ws_validate_linked_list_header)(uint32_t addr, uint32_t header);
};

// Coprocessor 2 and the PGXP precision tracking, as the interpreter calls them.
struct Cop2Ports {
    void (*execute)(CPUState* cpu, uint32_t command);
    uint32_t (*read_data)(CPUState* cpu, uint32_t reg);
    uint32_t (*read_ctrl)(CPUState* cpu, uint32_t reg);
    void (*write_data)(CPUState* cpu, uint32_t reg, uint32_t value);
    void (*write_ctrl)(CPUState* cpu, uint32_t reg, uint32_t value);
    void (*precision_store_word)(uint32_t addr, uint32_t reg);
    void (*pgxp_load)(CPUState* cpu, uint32_t insn, uint32_t addr, uint32_t value);
    void (*pgxp_store)(CPUState* cpu, uint32_t insn, uint32_t addr, uint32_t value);
    void (*pgxp_alu)(CPUState* cpu, uint32_t insn, uint32_t result, uint32_t op1, uint32_t op2);
    void (*pgxp_muldiv)(CPUState* cpu, uint32_t insn, uint32_t hi, uint32_t lo);
    void (*pgxp_cop2)(CPUState* cpu, uint32_t insn, uint32_t value, uint32_t addr);
};
// PGXP switched on (the interpreter's per-access test); the PGXP module sets it.
extern bool g_pgxp_active;

extern CdromPorts g_cdrom_ports;
extern MdecPorts g_mdec_ports;
extern SioPorts g_sio_ports;
extern SpuPorts g_spu_ports;
extern GpuPorts g_gpu_ports;
extern Cop2Ports g_cop2_ports;

// Puts every port back to the missing device.
void device_ports_reset();
