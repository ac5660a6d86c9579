#pragma once
#include <cstdint>

// GPU ports as the bus and DMA see them: 0x1F801810 GP0/GPUREAD, 0x1F801814 GP1/GPUSTAT.
void gpu_init();
void gpu_reset_state(int clear);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);
uint32_t gpu_read_gpustat();
uint32_t gpu_read_gpuread();
void gpu_set_gp0_source(uint32_t addr);
// The executing command's source address (0xFFFFFFFF unknown) and its linked-list rank.
uint32_t gpu_gp0_command_source();
int gpu_gp0_ot_rank();
// The executing command's words (count = words of the command) and the GP0 word count of an
// opcode (below 1: unknown or variable); the display-area X positions of recent frame buffers.
const uint32_t* gpu_gp0_command_words(int* count);
int gpu_gp0_word_count(uint32_t op);
int gpu_ws_fb_bases(uint32_t out[4]);

// Linked-list walk bookkeeping (DMA channel 2).
void gpu_ws_begin_linked_list();
void gpu_ws_end_linked_list();
void gpu_set_gp0_linked_list_node(uint32_t addr, uint32_t word_count);
void gpu_ws_restore_linked_list_rank(int rank);
// The widescreen HUD prepass over a list about to be walked, and the walker's node headers.
void gpu_ws_prepass_linked_list(uint32_t head);
void gpu_ws_validate_linked_list_header(uint32_t addr, uint32_t header);

// Vblank.
void gpu_vblank_tick();
void gpu_set_vblank_callback(void (*fn)());
// Hooks for the layer above: the upload hook runs after every CPU-to-VRAM transfer has reached
// the renderer, with its rectangle; the vblank hook runs at each vblank before its interrupt.
typedef void (*GpuUploadHook)(int x, int y, int w, int h);
void gpu_set_upload_hook(GpuUploadHook fn);
void gpu_set_vblank_hook(void (*fn)());
void gpu_vblank_arm_deferred_present();
int gpu_vblank_present_pending();
void gpu_vblank_flush_present();
void gpu_vblank_release_present_flush_guard();
void gpu_vblank_clear_deferred_present();

uint16_t* gpu_get_vram();
uint16_t* gpu_get_vram_ptr();
uint32_t gpu_get_vram_bytes();
// The rectangle of a CPU-to-VRAM upload still taking words (x, y, w, h); 0 when none is.
int gpu_upload_rect(int out[4]);

// Vertical split-screen note of the last frames.
int gpu_last_frame_vertical_split_screen();
void gpu_vertical_split_debug(int* active, int* left_age, int* right_age);

// Per-frame drawing statistics the widescreen machinery reads.
struct GpuWsFrameStats {
    uint32_t bg_phase_frame;
    int bg_phase_over;
    uint32_t last_3d_stamp;
    uint32_t ovh_frame;
    int ovh_count, ovh_prev;
    uint32_t last_ovh_stamp, sust_ovh_stamp;
};
void gpu_ws_frame_stats(GpuWsFrameStats* out);
uint64_t gpu_pollhack_vblank_count();
void gpu_get_doff_stats(int* min_last, int* max_last, int* cnt_last);
