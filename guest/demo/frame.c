/* The double-buffered frame loop and the HUD. The HUD's packets live in their own buffer,
 * g_hud_packets, which the game configuration names as the HUD's packet range. */
#include "demo.h"

#define PRIM_WORDS 28000
#define HUD_WORDS 3000

FrameBuffer g_fb[2];
int g_db;
u32 g_hud_packets[2][HUD_WORDS];
const u32 g_hud_packets_bytes = sizeof g_hud_packets; /* read by the build for game.toml */

static u32 s_ot[2][OT_LEN];
static u32 s_prim[2][PRIM_WORDS];
static int s_started;
static u32* s_hud;
static u32* s_hud_first;
static u32* s_hud_last;

#define FONT_TPAGE TPAGE(640, 0, ABR_SUB, TEX_4BIT)
#define FONT_CLUT CLUT(688, 480)
#define FONT_V0 64

FrameBuffer* frame_begin(u32 back_rgb) {
    FrameBuffer* fb = &g_fb[g_db];
    u32* p;
    fb->ot = s_ot[g_db];
    fb->prim = s_prim[g_db];
    fb->prim_end = s_prim[g_db] + PRIM_WORDS;
    fb->x = 0;
    fb->y = g_db ? SCREEN_H : 0;
    ot_clear(fb->ot, OT_LEN);
    /* Drawn first: the environment, then the background fill (none when the picture covers
     * the whole screen anyway). */
    if (back_rgb != FRAME_NO_FILL) {
        p = packet_alloc(fb, 4);
        p[1] = 0x02000000 | back_rgb;
        p[2] = XY(fb->x, fb->y);
        p[3] = XY(SCREEN_W, SCREEN_H);
        ot_link(fb->ot, OT_LEN - 1, p, 3);
    }
    p = packet_alloc(fb, 5);
    packet_draw_env(p, fb->x, fb->y, SCREEN_W, SCREEN_H);
    ot_link(fb->ot, OT_LEN - 1, p, 4);
    return fb;
}

void frame_end(void) {
    FrameBuffer* fb = &g_fb[g_db];
    gpu_wait();
    sys_vsync_wait();
    if (s_started) gpu_set_display(g_fb[g_db ^ 1].x, g_fb[g_db ^ 1].y);
    ot_draw(fb->ot, OT_LEN);
    if (!s_started) {
        gpu_wait();
        gpu_set_display(fb->x, fb->y);
        gpu_display_on(1);
        s_started = 1;
    }
    g_db ^= 1;
}

/* ---- HUD: chained in drawing order in front of everything ---- */

static u32* hud_alloc(int words) {
    u32* p = s_hud;
    if (p + words + 1 > g_hud_packets[g_db] + HUD_WORDS) return 0;
    s_hud += words + 1;
    p[0] = (u32)words << 24 | 0xFFFFFF;
    if (s_hud_last)
        s_hud_last[0] = (s_hud_last[0] & 0xFF000000u) | ((u32)p & 0xFFFFFF);
    else
        s_hud_first = p;
    s_hud_last = p;
    return p;
}

void hud_begin(void) {
    u32* p;
    s_hud = g_hud_packets[g_db];
    s_hud_first = s_hud_last = 0;
    p = hud_alloc(1);
    p[1] = 0xE1000000 | 0x200 | 0x400 | FONT_TPAGE;
}

void hud_panel(int x, int y, int w, int h) {
    u32* p = hud_alloc(3);
    if (!p) return;
    p[1] = 0x62000000 | RGB(40, 40, 40); /* semi-transparent: the page's mode subtracts */
    p[2] = XY(x, y);
    p[3] = XY(w, h);
}

void hud_text(int x, int y, const char* s, u32 rgb) {
    for (; *s; s++, x += 7) {
        int c = *s;
        u32* p;
        if (c == ' ') continue;
        if (c < 32 || c > 127) c = '?';
        if (c >= 'a' && c <= 'z') c -= 32;
        p = hud_alloc(3);
        if (!p) return;
        p[1] = 0x74000000 | rgb; /* 8 x 8 textured sprite */
        p[2] = XY(x, y);
        p[3] = UV((c - 32) % 16 * 8, FONT_V0 + (c - 32) / 16 * 8) | (u32)FONT_CLUT << 16;
    }
}

void hud_text_right(int x, int y, const char* s, u32 rgb) {
    int n = 0;
    while (s[n]) n++;
    hud_text(x - n * 7, y, s, rgb);
}

void hud_end(void) {
    FrameBuffer* fb = &g_fb[g_db];
    if (!s_hud_first) return;
    s_hud_last[0] = (s_hud_last[0] & 0xFF000000u) | (fb->ot[0] & 0xFFFFFF);
    fb->ot[0] = (u32)s_hud_first & 0xFFFFFF;
}

char* fmt_uint(char* out, u32 v) {
    char tmp[12];
    int n = 0;
    do tmp[n++] = (char)('0' + v % 10);
    while (v /= 10);
    while (n) *out++ = tmp[--n];
    *out = 0;
    return out;
}

char* fmt_str(char* out, const char* s) {
    while (*s) *out++ = *s++;
    *out = 0;
    return out;
}
