/* The demo's own modules: system services, pads, the card record, sound, the HUD, the
 * frame loop, the intro movie and the 3D scene. */
#ifndef DEMO_H
#define DEMO_H

#include "kv_gpu.h"
#include "kv_hw.h"

/* ---- system (sys.c) ---- */
void sys_init(void);
u32 sys_vsync_count(void);
void sys_vsync_wait(void);
void sys_cpu_timer_start(void); /* root counter 2 at 1/8 of the CPU clock */
u32 sys_cpu_timer_read(void);

/* Packs on the disc ("KVPK"): find an entry. */
const u8* pack_find(const u8* pack, const char* name, u32* size);
/* Reads a whole file of the disc through the BIOS; returns its size or -1. */
int disc_read_file(const char* path, void* dst, u32 max);
/* TIM image: uploads its CLUT and pixels where the file says. */
void tim_upload(const u8* tim);

/* ---- pads (sys.c) ---- */
#define PAD_SELECT 0x0001
#define PAD_L3 0x0002
#define PAD_R3 0x0004
#define PAD_START 0x0008
#define PAD_UP 0x0010
#define PAD_RIGHT 0x0020
#define PAD_DOWN 0x0040
#define PAD_LEFT 0x0080
#define PAD_L2 0x0100
#define PAD_R2 0x0200
#define PAD_L1 0x0400
#define PAD_R1 0x0800
#define PAD_TRIANGLE 0x1000
#define PAD_CIRCLE 0x2000
#define PAD_CROSS 0x4000
#define PAD_SQUARE 0x8000

typedef struct {
    u16 held;     /* 1 = pressed */
    u16 pressed;  /* went down this frame */
    u8 connected, analog;
    s16 lx, ly, rx, ry; /* -128..127 around the centre, 0 when digital */
} PadState;
void pad_update(PadState* p);

/* ---- memory card record (card.c) ---- */
typedef struct {
    u32 magic;
    u32 saves;
    u32 frame;
    s32 cam_x, cam_y, cam_z, yaw, pitch;
    u32 checksum;
} SaveRecord;
int card_save(SaveRecord* r); /* 0 on success */
int card_load(SaveRecord* r);

/* ---- sound (audio.c) ---- */
void audio_init(const u8* bank);
void audio_tick(void);             /* once per frame */
void audio_music(int on);          /* SPU song with reverb; fades */
void audio_sfx(int which);
enum { SFX_BLIP, SFX_CHIME, SFX_WHOOSH };
void audio_cd_input(int on);

/* ---- frame loop and HUD (frame.c) ---- */
extern FrameBuffer g_fb[2];
extern int g_db;
#define FRAME_NO_FILL 0xFFFFFFFFu
FrameBuffer* frame_begin(u32 back_rgb);
void frame_end(void);
void hud_begin(void);
/* Texts in ASCII or Shift-JIS (high byte first); hud_text_le: Shift-JIS low byte first, ended
 * by a NUL or FF FF. Widths in pixels. */
void hud_text(int x, int y, const char* s, u32 rgb);
void hud_text_right(int x, int y, const char* s, u32 rgb);
int hud_text_width(const char* s);
void hud_text_le(int x, int y, const u8* s, u32 rgb);
int hud_text_le_width(const u8* s);
/* A picture from the font's texture page, in the font's colours. */
void hud_picture(int x, int y, int u, int v, int w, int h, u32 rgb);
void hud_panel(int x, int y, int w, int h);
/* What follows stays in the middle of a wide picture (off: at the corners again). */
void hud_centred(int on);
void hud_end(void);
char* fmt_uint(char* out, u32 v);
char* fmt_str(char* out, const char* s);

/* ---- parts of the script ---- */
void intro_play(u32 lba);
int scene_run(void); /* returns once the script ends, unless a button was pressed */

extern u8 g_assets[];
/* Texts the demo reads in place, low byte first (demo_tables.c): the title's fixed-width label and
 * the save counter's label. */
extern u8 g_title_label[];
extern u8 g_saves_label[];
#endif
