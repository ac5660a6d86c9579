/* GPU: display set-up, ordering tables cleared by DMA channel 6 and sent as linked lists on
 * channel 2, VRAM uploads by block DMA, and the packet builders of the primitives the demo
 * draws. A packet is a tag word (length << 24 | next) followed by its command words. */
#ifndef KV_GPU_H
#define KV_GPU_H

#include "kv_hw.h"

#define SCREEN_W 320
#define SCREEN_H 240
#define OT_LEN 1024

/* Texture page word: x in units of 64, y 0 or 256, blend mode, colour depth. */
#define TPAGE(x, y, abr, depth) ((((x) >> 6) & 15) | (((y) >> 8) << 4) | ((abr) << 5) | ((depth) << 7))
#define CLUT(x, y) ((((x) >> 4) & 63) | ((y) << 6))
#define RGB(r, g, b) ((u32)(r) | (u32)(g) << 8 | (u32)(b) << 16)
#define XY(x, y) (((u32)(x) & 0xFFFF) | (u32)(y) << 16)
#define UV(u, v) ((u32)(u) | (u32)(v) << 8)

enum { ABR_HALF = 0, ABR_ADD = 1, ABR_SUB = 2, ABR_QUARTER = 3 };
enum { TEX_4BIT = 0, TEX_8BIT = 1, TEX_15BIT = 2 };

typedef struct {
    u32* ot;
    u32* prim;     /* next free word of the packet buffer */
    u32* prim_end;
    u16 x, y;      /* where this buffer's picture lies in VRAM */
} FrameBuffer;

void gpu_init(void);
void gpu_set_display(int x, int y);
void gpu_display_on(int on);
void gpu_wait(void);                                            /* list DMA done, GPU idle */
void gpu_upload(int x, int y, int w, int h, const void* pixels); /* halfwords, w*h even */
void gpu_fill(int x, int y, int w, int h, u32 rgb);

void ot_clear(u32* ot, int len);
void ot_draw(const u32* ot, int len);

/* Packets from a buffer; null when it is full. */
u32* packet_alloc(FrameBuffer* fb, int words);
static inline void ot_link(u32* ot, int z, u32* packet, int words) {
    packet[0] = (u32)words << 24 | (ot[z] & 0xFFFFFF);
    ot[z] = (u32)packet & 0xFFFFFF;
}

/* The environment packet heading a frame: texture page, drawing area and offset. */
void packet_draw_env(u32* p, int x, int y, int w, int h); /* 5 words: tag + 4 */

#endif
