/* The double-buffered frame loop and the HUD. The HUD's corner packets live in their own buffer,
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

/* The HUD's packets come in two sections, chained in drawing order: the corners' in
 * g_hud_packets (the game configuration's HUD range, moved with the edges of a wide picture)
 * and the centred ones outside it, which stay in the middle. */
#define CENTRE_WORDS 1000
static u32 s_centre_packets[2][CENTRE_WORDS];
static u32* s_next[2];
static u32* s_limit[2];
static int s_section;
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
    u32* p = s_next[s_section];
    if (p + words + 1 > s_limit[s_section]) return 0;
    s_next[s_section] += words + 1;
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
    s_next[0] = g_hud_packets[g_db];
    s_limit[0] = g_hud_packets[g_db] + HUD_WORDS;
    s_next[1] = s_centre_packets[g_db];
    s_limit[1] = s_centre_packets[g_db] + CENTRE_WORDS;
    s_section = 0;
    s_hud_first = s_hud_last = 0;
    p = hud_alloc(1);
    p[1] = 0xE1000000 | 0x200 | 0x400 | FONT_TPAGE;
}

void hud_centred(int on) { s_section = on ? 1 : 0; }

void hud_panel(int x, int y, int w, int h) {
    u32* p = hud_alloc(3);
    if (!p) return;
    p[1] = 0x62000000 | RGB(40, 40, 40); /* semi-transparent: the page's mode subtracts */
    p[2] = XY(x, y);
    p[3] = XY(w, h);
}

/* Font cells: 0..95 the ASCII characters from the space, 96 on the katakana. Shift-JIS codes
 * reach their cells through the generated table (full-width letters, digits and punctuation
 * share the ASCII cells). */
extern const unsigned short g_sjis_codes[];
extern const unsigned char g_sjis_cells[];
extern const int g_sjis_count;

#define CELL_UNKNOWN ('?' - 32)
#define CELL_KANA 96

static int sjis_cell(u32 code) {
    int lo = 0, hi = g_sjis_count;
    while (lo < hi) {
        int mid = (lo + hi) >> 1;
        if (g_sjis_codes[mid] < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < g_sjis_count && g_sjis_codes[lo] == code ? g_sjis_cells[lo] : CELL_UNKNOWN;
}

static int cell_advance(int cell) { return cell >= CELL_KANA ? 8 : 7; }

/* The next cell of a text and the bytes it took; 0 at its end. */
typedef int (*CellReader)(const u8* s, int* cell);

/* ASCII and Shift-JIS with the high byte first, up to a NUL. */
static int next_cell_be(const u8* s, int* cell) {
    u32 c = s[0];
    if (!c) return 0;
    if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && s[1]) {
        *cell = sjis_cell(c << 8 | s[1]);
        return 2;
    }
    if (c >= 'a' && c <= 'z') c -= 32;
    *cell = c < 32 || c > 127 ? CELL_UNKNOWN : (int)c - 32;
    return 1;
}

/* Shift-JIS with the low byte first, up to a NUL or FF FF. */
static int next_cell_le(const u8* s, int* cell) {
    if (!s[0] || (s[0] == 0xFF && s[1] == 0xFF)) return 0;
    *cell = sjis_cell((u32)s[1] << 8 | s[0]);
    return 2;
}

static int cells_width(const u8* s, CellReader next) {
    int w = 0, cell, n;
    while ((n = next(s, &cell)) != 0) {
        s += n;
        w += cell_advance(cell);
    }
    return w;
}

static void cells_draw(int x, int y, const u8* s, CellReader next, u32 rgb) {
    int cell, n;
    while ((n = next(s, &cell)) != 0) {
        u32* p;
        s += n;
        if (cell != 0) {
            p = hud_alloc(3);
            if (!p) return;
            p[1] = 0x74000000 | rgb; /* 8 x 8 textured sprite */
            p[2] = XY(x, y);
            p[3] = UV(cell % 16 * 8, FONT_V0 + cell / 16 * 8) | (u32)FONT_CLUT << 16;
        }
        x += cell_advance(cell);
    }
}

void hud_text(int x, int y, const char* s, u32 rgb) { cells_draw(x, y, (const u8*)s, next_cell_be, rgb); }

int hud_text_width(const char* s) { return cells_width((const u8*)s, next_cell_be); }

void hud_text_right(int x, int y, const char* s, u32 rgb) { hud_text(x - hud_text_width(s), y, s, rgb); }

void hud_text_le(int x, int y, const u8* s, u32 rgb) { cells_draw(x, y, s, next_cell_le, rgb); }

int hud_text_le_width(const u8* s) { return cells_width(s, next_cell_le); }

void hud_picture(int x, int y, int u, int v, int w, int h, u32 rgb) {
    u32* p = hud_alloc(4);
    if (!p) return;
    p[1] = 0x64000000 | rgb; /* textured sprite of any size */
    p[2] = XY(x, y);
    p[3] = UV(u, v) | (u32)FONT_CLUT << 16;
    p[4] = XY(w, h);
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
