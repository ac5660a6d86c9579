#pragma once
// Overlay capture: copies of the code the game loads into RAM, with the words the interpreter
// executed and the PCs where dispatches entered it, written as "overlay_captures.json" for the
// tool that builds native shards. Snapshots are taken before a CD-ROM DMA overwrites executed
// code (written by the "overlay-preserve-write" thread), by autocapture, and at shutdown.
#include <cstdint>
#include <string>

// One copy of guest RAM with its executed-code bitmaps.
struct CaptureSnapshot {
    uint8_t* ram;            // 2 MiB
    uint32_t* dispatch_pcs;  // 64 KiB, one bit per RAM word
    uint32_t* exec_pcs;      // 64 KiB
    uint32_t* pages;         // 16 words: pages to write
    uint32_t page_words;     // 16
    uint64_t commit_result;  // signature once committed, else 0
    uint64_t sequence;
    uint64_t retry_frame;
    uint32_t retry_count;
};

int overlay_capture_set_path(const char* path);
void overlay_capture_set_out_dir(const char* dir);
void overlay_capture_init(const char* dir);
void overlay_capture_set_enabled(int on);
void overlay_capture_before_dma(uint32_t dst, uint32_t len);
void overlay_capture_on_dma(uint32_t dst, uint32_t len, const uint8_t* bytes);
void overlay_capture_write_json();
void overlay_capture_wait_pending();
uint32_t overlay_capture_count();
uint32_t overlay_capture_get_region_crc(uint32_t offset, uint32_t size);
uint64_t write_and_commit_snapshot(uint32_t page_words, const uint32_t* pages, const uint32_t* dispatch_pcs,
                                   const uint32_t* exec_pcs, const uint8_t* ram, const char* reason, uint64_t sequence);

// Snapshot of the live machine marking the executed pages of [a, b) (widened); null when memory
// is short. The next sequence number of the process.
CaptureSnapshot* capture_snapshot_create(uint32_t a, uint32_t b);
void capture_snapshot_free(CaptureSnapshot* s);
uint64_t capture_next_sequence();
// The capture file text of a snapshot (the exact bytes that are written).
void capture_json_text(const uint32_t* pages, const uint32_t* dispatch_pcs, const uint32_t* exec_pcs,
                       const uint8_t* ram, std::string* out);
// Executed pages of [a, b) from an executed-PC bitmap, widened by a page on each side.
void capture_executed_pages(const uint32_t* exec_pcs, uint32_t a, uint32_t b, uint32_t pages[16]);
// Hands a snapshot to the preserve writer; 0 when it cannot run (the caller keeps the snapshot).
int capture_preserve_enqueue(CaptureSnapshot* s);
int overlay_capture_active();
const char* overlay_capture_path();

// Autocapture: once per host frame the interpreter's pressure is sampled; when it is high a
// whole-RAM snapshot is written on "overlay-capture-write" and offered to the code provider.
void overlay_autocapture_tick();
void overlay_autocapture_shutdown();
void overlay_autocapture_set_enabled(int on);
void overlay_autocapture_get_status(uint32_t* enabled, uint32_t* triggers, uint64_t* last_dispatch_delta);
uint64_t overlay_autocapture_last_insns_delta();
void overlay_autocapture_get_futility(uint32_t* multiplier, uint32_t* futile_skips);
const char* overlay_autocapture_gate_name();
uint64_t overlay_autocapture_ms_since_sample();
void overlay_autocapture_get_gates(uint32_t* capture_active, uint32_t* write_state, uint32_t* job, uint32_t* job_retries,
                                   uint32_t* pending, uint32_t* provider_attempts);
// The capture drain takes a job that was never committed (null when none).
CaptureSnapshot* overlay_autocapture_take_job_for_drain();
// Autocapture registers its drain and test reset here when it is linked in, so that the DMA
// hooks do not pull the autocapture and provider code into every program that has a DMA.
void overlay_capture_set_autocapture_hooks(CaptureSnapshot* (*take_job)(), void (*reset)());
void autocompile_shutdown();

// Test support: the writer's sleep (milliseconds), the queue depth, and a full reset.
void overlay_capture_set_sleep_for_tests(void (*sleep_ms)(uint32_t ms));
int overlay_capture_queue_depth();
void overlay_capture_reset_for_tests();
// Autocapture clocks (frame counter, milliseconds) and the provider it offers to; null restores.
struct CodeProvider;
void overlay_autocapture_set_clocks_for_tests(uint64_t (*frame)(), uint64_t (*ms)());
void overlay_autocapture_set_provider_for_tests(const CodeProvider* provider);
void overlay_autocapture_set_cd_query_for_tests(int (*loading)());
void overlay_autocapture_reset_for_tests();
