#pragma once
// Native code shards as core reaches them. The overlay library fills g_overlay_ports when it
// registers (overlay_register_hooks); until then core runs every PC interpreted, watches no
// code pages on a shard's behalf and records no data-shard accesses.
#include <cstdint>

struct CPUState;

struct OverlayPorts {
    // Dispatch: 1 when native code ran for pc (the CPU pc then holds the next PC).
    int (*dispatch)(CPUState* cpu, uint32_t pc);
    int (*call_native)(CPUState* cpu, uint32_t target);
    int (*is_candidate)(uint32_t offset);
    // Stores into watched code, and the RAM restore that invalidates every proof.
    void (*note_code_write)();
    void (*active_write_check)(uint32_t off, int width);
    void (*resync_validation_after_restore)();
    // Escapes out of native code that the exception path and the thread scheduler take.
    void (*shadow_escape_fixup)(uint64_t epoch);
    void (*shadow_scheduler_escape_fixup)();
    int (*shadow_native_thread_switch_bail)();
    // Overlay capture around CD-ROM DMA into RAM.
    void (*capture_before_dma)(uint32_t addr, uint32_t len);
    void (*capture_on_dma)(uint32_t addr, uint32_t len, const uint8_t* bytes);
    // Data-shard recording: the accesses of a recorded call, while g_ds_recording is set.
    void (*ds_note_read)(uint32_t address, int width);
    void (*ds_note_write)(uint32_t address, int width);
    void (*ds_note_dma_write)();
};
extern OverlayPorts g_overlay_ports;

// Unregistered: nothing is native, so the interpreter runs every PC.
inline int overlay_port_dispatch(CPUState* cpu, uint32_t pc) {
    return g_overlay_ports.dispatch && g_overlay_ports.dispatch(cpu, pc);
}
inline int overlay_port_call_native(CPUState* cpu, uint32_t target) {
    return g_overlay_ports.call_native && g_overlay_ports.call_native(cpu, target);
}
inline int overlay_port_is_candidate(uint32_t offset) {
    return g_overlay_ports.is_candidate && g_overlay_ports.is_candidate(offset);
}

// A native shard's thread switch must bail out to the dispatcher first.
inline int overlay_thread_switch_bail() {
    return g_overlay_ports.shadow_native_thread_switch_bail && g_overlay_ports.shadow_native_thread_switch_bail();
}

// Read on the hot paths, so plain words rather than calls.
extern int g_ds_recording;                         // a data-shard recording is under way
extern void (*g_overlay_flush_pending_cycles)();  // set by a running native shard: every bus write calls it first
extern int g_call_unit_depth;                      // open native call units (shard code below the dispatcher)
