/* The intro movie: sectors of MOVIE/INTRO.STR stream in at double speed; the drive plays the
 * interleaved XA sound by itself (filter file 1, channel 1) and hands over the data sectors,
 * whose chunks are put together into one MDEC command per frame. A finished frame is decoded
 * through DMA 0/1 into RAM, copied to VRAM by columns, and drawn scaled up with a 15-bit
 * textured quad. */
#include "demo.h"
#include "kv_bios.h"
#include "kv_cd.h"
#include "kv_mdec.h"

#define STR_MAGIC 0x5453564Bu /* "KVST" */
#define PAYLOAD 2016
#define MAX_FRAME_BYTES (10 * PAYLOAD)
#define VIDEO_W 160
#define VIDEO_H 112
#define VIDEO_X 320

typedef struct {
    u32 magic;
    u16 chunk, chunks;
    u16 frame, frames;
    u32 bytes;
    u16 width, height;
    u32 reserved[3];
} StrHeader;

static u32 s_assembly[2][MAX_FRAME_BYTES / 4 + 32];
static u32 s_pixels[VIDEO_W * VIDEO_H / 2];

static void draw_video(FrameBuffer* fb, int slot, int shown, int frames) {
    u32* p = packet_alloc(fb, 10);
    int y0 = 8, y1 = 8 + VIDEO_H * 2 - 1, v0 = slot * 128;
    u32 tone = 0x808080;
    (void)shown;
    (void)frames;
    p[1] = 0x2C000000 | tone; /* textured quad, 15-bit page */
    p[2] = XY(0, y0);
    p[3] = UV(0, v0);
    p[4] = XY(SCREEN_W, y0);
    p[5] = UV(VIDEO_W - 1, v0) | (u32)TPAGE(VIDEO_X, 0, ABR_HALF, TEX_15BIT) << 16;
    p[6] = XY(0, y1);
    p[7] = UV(0, v0 + VIDEO_H - 1);
    p[8] = XY(SCREEN_W, y1);
    p[9] = UV(VIDEO_W - 1, v0 + VIDEO_H - 1);
    ot_link(fb->ot, 10, p, 9);
}

/* One MDEC decode of a whole frame, then the columns of 16 pixels to VRAM. */
static void decode_frame(const u32* command, u32 bytes, int slot) {
    int col;
    mdec_run(command, (bytes + 127) / 128 * 32, s_pixels, VIDEO_W * VIDEO_H / 2);
    for (col = 0; col < VIDEO_W / 16; col++)
        gpu_upload(VIDEO_X + col * 16, slot * 128, 16, VIDEO_H, s_pixels + col * (16 * VIDEO_H / 2));
}

void intro_play(u32 lba) {
    int building = -1, have = 0, ready = -1, slot = 0, shown = -1, frames = 1, done = 0, idle = 0;
    u32 got_mask = 0, need_mask = 0, ready_bytes = 0, bytes = 0;
    cd_set_mode(CD_MODE_SPEED2X | CD_MODE_XA | CD_MODE_FILTER);
    cd_set_filter(1, 1);
    audio_cd_input(1);
    cd_read_stream(lba);
    while (!done) {
        const u32* s;
        FrameBuffer* fb;
        char line[40];
        /* Take every sector that has arrived. */
        while ((s = cd_ring_peek()) != 0) {
            const StrHeader* h = (const StrHeader*)s;
            if (h->magic == STR_MAGIC && h->chunk != 0xFFFF && h->chunk < 16) {
                frames = h->frames;
                if (h->frame != building) {
                    building = h->frame;
                    have = building & 1;
                    got_mask = 0;
                    need_mask = (1u << h->chunks) - 1;
                    bytes = h->bytes;
                }
                memcpy((u8*)s_assembly[have] + h->chunk * PAYLOAD, s + 8, PAYLOAD);
                got_mask |= 1u << h->chunk;
                if (got_mask == need_mask) {
                    ready = have;
                    ready_bytes = bytes;
                    shown = building;
                    got_mask = 0;
                }
            }
            cd_ring_pop();
        }
        if (ready >= 0) {
            slot ^= 1;
            decode_frame(s_assembly[ready], ready_bytes, slot);
            ready = -1;
            idle = 0;
        } else if (++idle > 90) {
            done = 1; /* the stream stopped coming: give up rather than hang */
        }
        fb = frame_begin(0);
        if (shown >= 0) draw_video(fb, slot, shown, frames);
        hud_begin();
        fmt_uint(fmt_str(line, "MDEC FRAME "), (u32)(shown < 0 ? 0 : shown + 1));
        hud_text(8, 226, line, 0x606060);
        hud_end();
        audio_tick();
        frame_end();
        if (shown + 1 >= frames) done = 1;
    }
    cd_pause();
    audio_cd_input(0);
}
