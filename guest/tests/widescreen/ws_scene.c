/* A small 3D scene for widescreen: eight boxes in a row and two markers projected by the GTE,
   culled at the 4:3 screen edges by the demo's SLTI and BLTZ compares (guest/demo/cull.S), and a HUD of three bars
   (left edge, centre, right edge) drawn from its own packet array. Everything goes to the GPU
   through one linked list on DMA channel 2. */
#include "../gpu/gpu_io.h"

__asm__(".section .text.start, \"ax\"\n"
        ".globl _start\n"
        "_start:\n"
        "  li $sp, 0x801FFF00\n"
        "  jal ws_main\n"
        "  nop\n"
        "1: j 1b\n"
        "  nop\n"
        ".previous\n");

int cull_object_visible(int sx, int r);
int cull_sprite_visible(int sx, int sy);

#define CTC2(v, reg) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop\n\tnop" ::"r"(v))
#define MTC2(v, reg) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop\n\tnop" ::"r"(v))
#define RTPS() __asm__ volatile("nop\n\tnop\n\tcop2 0x0180001")

static uint32_t sxy2(void) {
    uint32_t v;
    __asm__ volatile("mfc2 %0, $14\n\tnop" : "=r"(v));
    return v;
}

#define OBJECTS 8
#define MARKERS 2
#define RADIUS 30

/* World X of each box at depth 1000 (projected to 160 + x / 5). */
static const int kObjX[OBJECTS] = {-1050, -750, -425, -100, 225, 550, 875, 1150};
static const uint32_t kObjColour[OBJECTS] = {0x2020E0, 0x20C0E0, 0x20E020, 0xE0E020,
                                             0xE08020, 0xE02020, 0xC020C0, 0x8080E0};
static const int kMarkX[MARKERS] = {-950, 950};

/* A node is the header word and up to five command words. */
static uint32_t s_nodes[OBJECTS + MARKERS + 2][6];

/* The HUD's packets: header + flat rectangle (colour, xy, wh), in one array whose range
   game.toml names. */
uint32_t g_hud_packets[3][4];
const uint32_t g_hud_packets_bytes = sizeof(g_hud_packets);

static uint32_t project(int x, int y, int z) {
    MTC2((uint32_t)(x & 0xFFFF) | ((uint32_t)y << 16), 0);
    MTC2((uint32_t)z, 1);
    RTPS();
    return sxy2();
}

static void gte_setup(void) {
    CTC2(0x1000, 0); /* rotation: identity */
    CTC2(0, 1);
    CTC2(0x1000, 2);
    CTC2(0, 3);
    CTC2(0x1000, 4);
    CTC2(0, 5); /* translation 0 */
    CTC2(0, 6);
    CTC2(0, 7);
    CTC2(160 << 16, 24); /* screen centre */
    CTC2(120 << 16, 25);
    CTC2(200, 26); /* projection distance */
}

static uint32_t xy(int x, int y) { return ((uint32_t)y << 16) | ((uint32_t)x & 0xFFFF); }

void ws_main(void) {
    uint32_t* list[OBJECTS + MARKERS + 5];
    int n = 0, i;

    GP1 = 0x00000000;             /* reset */
    GP1 = 0x08000001;             /* 320 x 240, 15-bit */
    GP1 = 0x05000000;             /* display at VRAM (0, 0) */
    GP1 = 0x03000000;             /* display on */
    gte_setup();

    /* Project and cull first: the frame's geometry exists before the draw area is set. */
    for (i = 0; i < OBJECTS; i++) {
        const uint32_t s = project(kObjX[i], 0, 1000);
        const int sx = (int16_t)(s & 0xFFFF), sy = (int16_t)(s >> 16);
        if (!cull_object_visible(sx, RADIUS)) continue;
        uint32_t* p = s_nodes[n];
        p[1] = 0x28000000u | kObjColour[i];
        p[2] = xy(sx - RADIUS, sy - RADIUS);
        p[3] = xy(sx + RADIUS, sy - RADIUS);
        p[4] = xy(sx - RADIUS, sy + RADIUS);
        p[5] = xy(sx + RADIUS, sy + RADIUS);
        p[0] = 5u << 24;
        list[n++] = p;
    }
    for (i = 0; i < MARKERS; i++) {
        const uint32_t s = project(kMarkX[i], 300, 1000);
        const int sx = (int16_t)(s & 0xFFFF), sy = (int16_t)(s >> 16);
        if (!cull_sprite_visible(sx, sy)) continue;
        uint32_t* p = s_nodes[n];
        p[1] = 0x60FFFFFFu;
        p[2] = xy(sx - 6, sy - 6);
        p[3] = xy(12, 12);
        p[0] = 3u << 24;
        list[n++] = p;
    }
    /* HUD: a left bar, a centre bar and a right bar. */
    {
        static const int kHudX[3] = {8, 130, 252};
        static const uint32_t kHudColour[3] = {0x00FF00, 0xFFFFFF, 0x0000FF};
        for (i = 0; i < 3; i++) {
            uint32_t* p = g_hud_packets[i];
            p[1] = 0x60000000u | kHudColour[i];
            p[2] = xy(kHudX[i], 8);
            p[3] = xy(60, 10);
            p[0] = 3u << 24;
            list[n++] = p;
        }
    }
    for (i = 0; i < n; i++)
        list[i][0] |= i + 1 < n ? ((uint32_t)list[i + 1] & 0xFFFFFF) : 0xFFFFFF;

    GP0 = 0xE1000000;                         /* texture page, dither off */
    GP0 = 0xE3000000;                         /* draw area (0, 0) - (319, 239) */
    GP0 = 0xE4000000 | (239u << 10) | 319u;
    GP0 = 0xE5000000;                         /* offset 0 */
    GP0 = 0x02402010;                         /* clear the frame buffer */
    GP0 = 0x00000000;
    GP0 = 0x00F00140;

    DPCR |= 0x800;
    D2_MADR = (uint32_t)list[0] & 0xFFFFFF;
    D2_BCR = 0;
    D2_CHCR = 0x01000401;
    while (D2_CHCR & 0x01000000) {
    }
    while (!(GPUSTAT & (1u << 26))) {
    }
    RESULT[1] = (uint32_t)n;
    RESULT[0] = GUEST_DONE_MAGIC;
}
