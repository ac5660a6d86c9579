/* The 3D scene and the script that runs it. Everything 3D goes through the geometry engine:
 * vertices by RTPT/RTPS, lighting by NCDT/NCDS, back faces by NCLIP, depth by AVSZ3/AVSZ4;
 * primitives are sorted into a 1024-entry ordering table sent as one DMA linked list. */
#include "demo.h"
#include "kv_bios.h"
#include "kv_cd.h"
#include "kv_gte.h"
#include "ovl/ovl.h"

/* Builds a demo frame by frame: each pass reads the pad, fires the script steps due at frame t,
   poses the camera and links GPU packets by depth. A solid object goes through set_object, which
   loads the GTE with its place as seen from s_cam, then through transform, then through tests that
   drop what cannot be drawn. The GTE holds one object at a time, so these steps must not be
   interleaved between objects. The script also passes the CD drive between BIOS file reads, which
   need cd_release first and cd_claim after, and audio tracks. */
int cull_object_visible(int sx, int r);
int cull_sprite_visible(int sx, int sy);

/* Nearest depth at which a vertex is used. Primitives are dropped, not clipped, when a corner is
   nearer, and the divisions by depth rely on it to stay away from zero. */
#define NEAR_Z 96
#define FOG_NEAR 2200
#define FOG_FAR 9000
/* Higher buckets are drawn earlier, so the sky lies behind the stars and both behind the world,
   which is held to buckets 1 to OT_MAX. Bucket 0 is left for what must cover the world: the
   overlay's sparks and the fade. */
#define OT_SKY (OT_LEN - 2)
#define OT_STARS (OT_LEN - 3)
#define OT_MAX (OT_LEN - 4)

/* Cells along a side of the ground. The vertex arrays need one more each way: 15 * 15 = 225. */
#define GRID 14
#define TILE 512
#define CUBES 8
#define CRYSTALS 4
#define PARTICLES 40
/* The caption's picture (ASSETS.BIN "HINT", at VRAM 672, 64) in the font's texture page. */
#define HINT_U 128
/* A 4-bit page holds four texels per VRAM halfword, so x = 672 is 32 halfwords, or 128 texels,
   into a page that starts at 640. V is the VRAM line itself. */
#define HINT_V 64
/* The frontend shows its FPS readout and messages over about the top 16 lines at the left. */
#define HUD_TOP_LEFT_Y 20

/* Script, in frames of the scene (60 a second). */
#define T_OVL_A 30 /* overlay A, then B over it, then A again */
/* The disc has one user at a time, so these times must not overlap. The data file takes at most 12
   reads of 2048 bytes, one a frame, and is done by about frame 132, well before overlay B at 200;
   the audio track starts after the last overlay load at 300. */
#define T_OVL_B 200
#define T_OVL_A_AGAIN 300
#define T_LOAD 120
#define T_MUSIC_OFF 360
#define T_CDDA 420
#define T_CDDA_OFF (T_CDDA + 960)
#define T_MUSIC_B (T_CDDA_OFF + 30)
#define T_FADE 3000
#define T_END (T_FADE + 40)

/* Ground, crate, spark and water share one texture page and differ by palette and UV. The page
   word also carries the blend mode, which is why the spark has its own. */
#define GROUND_TPAGE TPAGE(640, 0, ABR_HALF, TEX_4BIT)
#define GROUND_CLUT CLUT(640, 480)
#define CRATE_TPAGE TPAGE(640, 0, ABR_HALF, TEX_4BIT)
#define CRATE_CLUT CLUT(656, 480)
#define SPARK_TPAGE TPAGE(640, 0, ABR_ADD, TEX_4BIT)
#define SPARK_CLUT CLUT(672, 480)
#define WATER_TPAGE TPAGE(640, 0, ABR_HALF, TEX_4BIT)
#define WATER_CLUT CLUT(704, 480)
#define EMBLEM_TPAGE TPAGE(704, 0, ABR_HALF, TEX_8BIT)
#define EMBLEM_CLUT CLUT(640, 481)
/* Direct 15-bit colour has no palette, so draw_billboard is given 0 as the CLUT of this one. */
#define PHOTO_TPAGE TPAGE(768, 0, ABR_HALF, TEX_15BIT)

/* Position and speed are in sixteenths of a world unit, so that slow drift survives integer
   arithmetic. life counts frames, and zero or less asks for a new launch. */
typedef struct {
    s32 x, y, z;
    s32 vx, vy, vz;
    s32 life;
} Particle;

/* Position is in world units with negative y upwards. Angles have 4096 steps to a turn, so 1024 is
   a right angle. */
typedef struct {
    s32 x, y, z, yaw, pitch;
} Camera;

/* The ground's arrays share one index, row * (GRID + 1) + column. Screen position, depth,
   usability and fog are worked out once per vertex, then read by up to four neighbouring cells. */
static SVector s_ground[(GRID + 1) * (GRID + 1)];
static u32 s_gsxy[(GRID + 1) * (GRID + 1)];
static s32 s_gsz[(GRID + 1) * (GRID + 1)];
static u8 s_gok[(GRID + 1) * (GRID + 1)];
static u32 s_gcol[(GRID + 1) * (GRID + 1)];
static SVector s_cube[8];
static SVector s_cube_normal[8];
static Particle s_parts[PARTICLES];
static Camera s_cam;
static Matrix s_view;      /* world to camera rotation */
static Matrix s_light;     /* light directions in world space */
static u32 s_rand = 0x2545F491u;
static const SVector kOrigin = {0, 0, 0, 0};

/* Stays in use after loading, because s_message points into it and is read for every caption. */
static u8 s_scene_dat[24 * 1024];
static const u8* s_stars;
static const char* s_message;
static char s_caption[128];
static int s_loaded;

/* Corners are listed in the GPU's Z order (two along one edge, then two along the opposite edge),
   turning so that nclip is positive when the face is seen from outside. Reordering a face can hide
   it or twist the quad. */
static const u8 kCubeFaces[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 6, 2}, {1, 5, 3, 7}, {4, 5, 0, 1}, {2, 3, 6, 7}};
/* The even cubes are textured, and 0x808080 is the neutral tint that leaves the light alone to
   shade the texture. */
static const u32 kCubeColours[CUBES] = {0x808080, 0x2060E0, 0x808080, 0x20C060, 0x808080, 0xE04040, 0x808080, 0xE0C020};

/* A linear congruential generator modulo 2^32. The low bits of such a sequence repeat after short
   cycles, so they are shifted out, leaving 24 bits for the callers' remainders. */
static u32 rnd(void) {
    s_rand = s_rand * 1664525u + 1013904223u;
    return s_rand >> 8;
}

/* The GTE packs y above x, both signed 16-bit. 0xFFF60005 gives x = 5 here and y = -10 in sy_of,
   whose shift keeps the sign. */
static s32 sx_of(u32 sxy) { return (s16)(sxy & 0xFFFF); }
static s32 sy_of(u32 sxy) { return (s32)sxy >> 16; }

/* A single depth to a bucket, eight units each: 2800 gives 350. Clamping keeps near points out of
   bucket 0 and far ones out of the sky and star buckets. */
static int otz_of(s32 sz) {
    int z = sz >> 3;
    return z < 1 ? 1 : z > OT_MAX ? OT_MAX : z;
}

/* Vertices to the screen three at a time; SXY and SZ out. */
static void transform(const SVector* v, int n, u32* sxy, s32* sz) {
    int i;
    /* RTPT leaves the three depths in registers 17 to 19; RTPS pushes its one depth into 19. The
       225 ground vertices make 75 triples, while a cube's 8 take two triples and two single steps.
       The rotation and translation must already be loaded. */
    for (i = 0; i + 2 < n; i += 3) {
        gte_ldv3(&v[i], &v[i + 1], &v[i + 2]);
        GTE_RTPT();
        gte_stsxy3(&sxy[i], &sxy[i + 1], &sxy[i + 2]);
        sz[i] = (s32)gte_mfc2(17);
        sz[i + 1] = (s32)gte_mfc2(18);
        sz[i + 2] = (s32)gte_mfc2(19);
    }
    for (; i < n; i++) {
        gte_ldv0(&v[i]);
        GTE_RTPS();
        gte_stsxy(&sxy[i]);
        sz[i] = (s32)gte_mfc2(19);
    }
}

/* Accepts a wide margin round the screen so that primitives crossing an edge survive. The GTE
   saturates coordinates at -1024 and 1023, and these limits lie inside that, so a vertex whose
   true position was lost is refused. */
static int on_screen_coords(u32 sxy) {
    s32 x = sx_of(sxy), y = sy_of(sxy);
    return x > -700 && x < 1020 && y > -500 && y < 740;
}

/* Camera-space rotation and translation of an object at p with rotation rot. */
static void set_object(const Matrix* rot, s32 px, s32 py, s32 pz) {
    Matrix m;
    LVector d = {px - s_cam.x, py - s_cam.y, pz - s_cam.z}, t;
    Matrix lm;
    /* The model rotation goes first and the camera's after it. The offset from the camera needs
       only the camera's rotation, and becomes the translation. */
    matrix_mul(&m, &s_view, rot);
    matrix_apply(&s_view, &d, &t);
    m.t[0] = t.x;
    m.t[1] = t.y;
    m.t[2] = t.z;
    gte_set_rot_trans(&m);
    /* Turning the lights into the object's own space lets the normals be used as stored, with no
       rotation per normal. */
    matrix_mul(&lm, &s_light, rot);
    gte_set_light(&lm);
}

/* The object set by set_object, seen as a sphere of `radius` around its origin: far enough in
 * front of the camera and not wholly off either side of the screen. */
static int centre_visible(s32 radius) {
    u32 centre;
    s32 cz;
    gte_ldv0(&kOrigin);
    GTE_RTPS();
    gte_stsxy(&centre);
    cz = (s32)gte_mfc2(19);
    /* The depth test comes first and so also guards the division. The radius is scaled to pixels
       with a projection distance of 256: radius 270 at depth 2800 is 69120 / 2800 = 24 pixels. */
    return cz >= NEAR_Z + radius && cull_object_visible(sx_of(centre), radius * 256 / cz);
}

/* Signed area of the screen triangle: positive for a face turned to the camera, zero edge-on,
   negative from behind. Works on projected points, so transform must have run. */
static int nclip(u32 a, u32 b, u32 c) {
    gte_mtc2(a, 12);
    gte_mtc2(b, 13);
    gte_mtc2(c, 14);
    GTE_NCLIP();
    return (s32)gte_mfc2(24);
}

/* The GTE averages the four depths and scales them to a table index, read from register 7. The
   result is not yet limited to the world's buckets, hence clamp_ot round the calls. */
static int avsz4(s32 a, s32 b, s32 c, s32 d) {
    gte_mtc2(a, 16);
    gte_mtc2(b, 17);
    gte_mtc2(c, 18);
    gte_mtc2(d, 19);
    GTE_AVSZ4();
    return (s32)gte_mfc2(7);
}

/* The three-point average reads registers 17 to 19, not 16 to 18 as the order of the arguments
   might suggest. */
static int avsz3(s32 a, s32 b, s32 c) {
    gte_mtc2(a, 17);
    gte_mtc2(b, 18);
    gte_mtc2(c, 19);
    GTE_AVSZ3();
    return (s32)gte_mfc2(7);
}

static int clamp_ot(int z) { return z < 1 ? 1 : z > OT_MAX ? OT_MAX : z; }

static void scene_setup(void) {
    int i, j;
    static const Matrix kLight = {{{-1500, -3400, -1700}, {2600, -1200, 2800}, {0, 0, 0}}, 0, {0, 0, 0}};
    static const Matrix kLightColour = {{{3800, 1200, 0}, {3500, 1400, 0}, {2900, 2600, 0}}, 0, {0, 0, 0}};
    for (i = 0; i <= GRID; i++)
        for (j = 0; j <= GRID; j++) {
            SVector* v = &s_ground[i * (GRID + 1) + j];
            /* Centres the grid on the origin: columns 0 to 14 give x from -3584 to 3584, which
               fits the 16-bit vertex. */
            v->x = (s16)((j - GRID / 2) * TILE);
            v->y = 0;
            v->z = (s16)((i - GRID / 2) * TILE);
        }
    for (i = 0; i < 8; i++) {
        /* The bits of the corner number choose the signs of x, y and z: corner 5 is (150, -150,
           150). kCubeFaces depends on this numbering. */
        s_cube[i].x = (s16)(i & 1 ? 150 : -150);
        s_cube[i].y = (s16)(i & 2 ? 150 : -150);
        s_cube[i].z = (s16)(i & 4 ? 150 : -150);
        /* 2365 is 4096 divided by the square root of 3, so each corner normal has a length of
           about 1.0 in the GTE's 4096 scale. */
        s_cube_normal[i].x = (s16)(i & 1 ? 2365 : -2365);
        s_cube_normal[i].y = (s16)(i & 2 ? 2365 : -2365);
        s_cube_normal[i].z = (s16)(i & 4 ? 2365 : -2365);
    }
    s_light = kLight;
    /* Light colours, background light and fog are loaded once and hold for the whole scene;
       set_object replaces only the light directions. */
    gte_set_color(&kLightColour);
    gte_set_back_color(36, 36, 48);
    gte_set_far_color(24, 30, 56);
    gte_set_fog(FOG_NEAR, FOG_FAR);
    /* camera_auto overwrites this pose in the first pass unless a button is already held, in which
       case camera_pad starts from it. */
    s_cam.x = 0;
    s_cam.y = -700;
    s_cam.z = -2800;
    s_cam.yaw = 0;
    s_cam.pitch = 180;
    for (i = 0; i < PARTICLES; i++) s_parts[i].life = (s32)(i * 3);
}

static void camera_update(void) {
    Matrix rx, ry;
    matrix_rotate_xyz(&ry, 0, -s_cam.yaw, 0);
    matrix_rotate_xyz(&rx, s_cam.pitch, 0, 0);
    /* Yaw is undone before pitch, so tilting stays about the camera's own sideways axis whichever
       way it faces. Must run after the camera moves and before anything reads s_view. */
    matrix_mul(&s_view, &rx, &ry);
}

/* ---- drawing ---- */

/* A gradient down to a little below the horizon, a plain fill under it (the ground covers it). */
static void draw_sky(FrameBuffer* fb) {
    s32 c = fx_cos(s_cam.pitch), horizon = SCREEN_H;
    u32* p;
    /* The horizon moves by 256 * tan(pitch) from mid-screen, and 48 lines are added. Pitch 180
       lifts it about 72 lines, so the gradient ends some 24 above the middle. With a cosine of
       zero or less the quotient is meaningless, and the gradient takes the full height. */
    if (c > 0) horizon = SCREEN_H / 2 - 256 * fx_sin(s_cam.pitch) / c + 48;
    if (horizon > SCREEN_H) horizon = SCREEN_H;
    if (horizon < SCREEN_H) {
        p = packet_alloc(fb, 4);
        p[1] = 0x02000000 | RGB(30, 40, 80);
        /* The fill command ignores the drawing offset, so it needs the buffer's own VRAM origin;
           the gradient's polygon below is placed relative to the offset. A horizon above the
           screen makes the fill cover everything and the gradient is left out. */
        p[2] = XY(fb->x, fb->y + (horizon < 0 ? 0 : horizon));
        p[3] = XY(SCREEN_W, SCREEN_H - (horizon < 0 ? 0 : horizon));
        ot_link(fb->ot, OT_SKY, p, 3);
    }
    if (horizon <= 0) return;
    p = packet_alloc(fb, 9);
    p[1] = 0x38000000 | RGB(8, 10, 34);
    p[2] = XY(0, 0);
    p[3] = RGB(8, 10, 34);
    p[4] = XY(SCREEN_W, 0);
    p[5] = RGB(30, 40, 80);
    p[6] = XY(0, horizon);
    p[7] = RGB(30, 40, 80);
    p[8] = XY(SCREEN_W, horizon);
    ot_link(fb->ot, OT_SKY, p, 8);
}

static u32 fog_grey(s32 sz) {
    /* The reciprocal in 16.16 is a compile-time constant, 1233, so no division is done per vertex.
       Depth 5600 gives 3400 * 1233 >> 16 = 63 and a grey of 65. The clamp keeps the grey between 8
       and 128, where 128 leaves the texture at full brightness. */
    s32 f = (sz - FOG_NEAR) * (128 * 65536 / (FOG_FAR - FOG_NEAR)) >> 16;
    s32 c = 128 - (f < 0 ? 0 : f > 120 ? 120 : f);
    return RGB(c, c, c);
}

static void draw_ground(FrameBuffer* fb) {
    int i, j, v;
    Matrix id;
    matrix_identity(&id);
    set_object(&id, 0, 0, 0);
    transform(s_ground, (GRID + 1) * (GRID + 1), s_gsxy, s_gsz);
    /* Per vertex once: usable on screen, and its fog. */
    for (v = 0; v < (GRID + 1) * (GRID + 1); v++) {
        s_gok[v] = s_gsz[v] >= NEAR_Z && on_screen_coords(s_gsxy[v]);
        s_gcol[v] = fog_grey(s_gsz[v]);
    }
    for (i = 0; i < GRID; i++)
        for (j = 0; j < GRID; j++) {
            int a = i * (GRID + 1) + j, b = a + 1, c = a + GRID + 1, d = c + 1;
            u32* p;
            /* One unusable corner drops the whole cell, since its projected position cannot be
               relied on. */
            if (!(s_gok[a] & s_gok[b] & s_gok[c] & s_gok[d])) continue;
            p = packet_alloc(fb, 13);
            if (!p) return;
            p[1] = 0x3C000000 | s_gcol[c];
            p[2] = s_gsxy[c];
            p[3] = UV(0, 63) | (u32)GROUND_CLUT << 16;
            p[4] = s_gcol[d];
            p[5] = s_gsxy[d];
            p[6] = UV(63, 63) | (u32)GROUND_TPAGE << 16;
            p[7] = s_gcol[a];
            p[8] = s_gsxy[a];
            p[9] = UV(0, 0);
            p[10] = s_gcol[b];
            p[11] = s_gsxy[b];
            p[12] = UV(63, 0);
            /* Two buckets further away than its true depth, so that water and objects close to the
               ground are drawn over it. Corners went in as c, d, a, b, and the UVs follow that
               order. */
            ot_link(fb->ot, clamp_ot(avsz4(s_gsz[a], s_gsz[b], s_gsz[c], s_gsz[d]) + 2), p, 12);
        }
}

static void draw_water(FrameBuffer* fb, int t) {
    static const SVector kWater[4] = {{-640, -12, 640, 0}, {640, -12, 640, 0}, {-640, -12, -640, 0}, {640, -12, -640, 0}};
    u32 sxy[4];
    s32 sz[4];
    Matrix id;
    u32* p;
    int k;
    /* Swings between 80 and 120. A negative sine wraps as unsigned and the addition wraps it back:
       100 + (u32)-20 is 80. */
    u32 shimmer = 100 + (u32)(fx_sin(t * 40) * 20 >> 12);
    matrix_identity(&id);
    set_object(&id, 0, 0, 0);
    transform(kWater, 4, sxy, sz);
    for (k = 0; k < 4; k++)
        if (sz[k] < NEAR_Z || !on_screen_coords(sxy[k])) return;
    p = packet_alloc(fb, 10);
    if (!p) return;
    p[1] = 0x2E000000 | RGB(shimmer, shimmer, 128); /* textured, semi-transparent: the average */
    p[2] = sxy[0];
    p[3] = UV(144, 0) | (u32)WATER_CLUT << 16;
    p[4] = sxy[1];
    p[5] = UV(175, 0) | (u32)WATER_TPAGE << 16;
    p[6] = sxy[2];
    p[7] = UV(144, 31);
    p[8] = sxy[3];
    p[9] = UV(175, 31);
    /* Two buckets nearer, against the ground's two further, because a pool 12 units above the
       ground has almost the same average depth. */
    ot_link(fb->ot, clamp_ot(avsz4(sz[0], sz[1], sz[2], sz[3]) - 2), p, 9);
}

static void draw_cube(FrameBuffer* fb, int n, int t) {
    Matrix rot;
    u32 sxy[8], col[8];
    s32 sz[8];
    int f, k, angle = n * 512 + t * 8;
    /* Eight cubes stand an eighth of a turn (512) apart on a circle of radius 1500: cube 2 is at
       angle 1024, so x = 1500 and z = 0. The height below swings between -300 and -460, each cube
       at its own phase. */
    s32 px = fx_sin(n * 512) * 1500 >> 12, pz = fx_cos(n * 512) * 1500 >> 12;
    s32 py = -300 - ((fx_sin(t * 24 + n * 700) + 4096) * 80 >> 12);
    int textured = (n & 1) == 0;
    u32 base = kCubeColours[n] | 0x38000000u;
    matrix_rotate_xyz(&rot, angle, angle * 3 / 2, n * 300);
    set_object(&rot, px, py, pz);
    /* 270 covers the corner distance of 150 * sqrt(3), about 260, at whatever angle the cube is
       turned. Skipping here saves the eight transforms and the lighting. */
    if (!centre_visible(270)) return;
    transform(s_cube, 8, sxy, sz);
    for (k = 0; k < 8; k++)
        if (sz[k] < NEAR_Z || !on_screen_coords(sxy[k])) return;
    /* Per-vertex lighting from the corner normals, with depth cueing towards the far colour. */
    gte_ldrgb(&base);
    /* NCDT and NCDS take the fog amount that the last perspective transform left in the GTE, so
       the whole cube is fogged by its last corner, and no other transform may come between. The
       base colour must be loaded first too. */
    for (k = 0; k < 6; k += 3) {
        gte_ldv3(&s_cube_normal[k], &s_cube_normal[k + 1], &s_cube_normal[k + 2]);
        GTE_NCDT();
        gte_strgb3(&col[k], &col[k + 1], &col[k + 2]);
    }
    for (; k < 8; k++) {
        gte_ldv0(&s_cube_normal[k]);
        GTE_NCDS();
        gte_strgb(&col[k]);
    }
    for (f = 0; f < 6; f++) {
        const u8* q = kCubeFaces[f];
        u32* p;
        int z;
        /* Faces seen from behind or edge-on are skipped before a packet is taken for them. */
        if (nclip(sxy[q[0]], sxy[q[1]], sxy[q[2]]) <= 0) continue;
        z = clamp_ot(avsz4(sz[q[0]], sz[q[1]], sz[q[2]], sz[q[3]]));
        if (textured) {
            p = packet_alloc(fb, 13);
            if (!p) return;
            /* The GTE copies the command byte of the base colour into its results. Masking it off
               lets the textured case set 0x3C in place of 0x38. */
            p[1] = 0x3C000000 | (col[q[0]] & 0xFFFFFF);
            p[2] = sxy[q[0]];
            p[3] = UV(64, 0) | (u32)CRATE_CLUT << 16;
            p[4] = col[q[1]] & 0xFFFFFF;
            p[5] = sxy[q[1]];
            p[6] = UV(127, 0) | (u32)CRATE_TPAGE << 16;
            p[7] = col[q[2]] & 0xFFFFFF;
            p[8] = sxy[q[2]];
            p[9] = UV(64, 63);
            p[10] = col[q[3]] & 0xFFFFFF;
            p[11] = sxy[q[3]];
            p[12] = UV(127, 63);
            ot_link(fb->ot, z, p, 12);
        } else {
            p = packet_alloc(fb, 9);
            if (!p) return;
            p[1] = 0x38000000 | (col[q[0]] & 0xFFFFFF);
            p[2] = sxy[q[0]];
            p[3] = col[q[1]] & 0xFFFFFF;
            p[4] = sxy[q[1]];
            p[5] = col[q[2]] & 0xFFFFFF;
            p[6] = sxy[q[2]];
            p[7] = col[q[3]] & 0xFFFFFF;
            p[8] = sxy[q[3]];
            ot_link(fb->ot, z, p, 8);
        }
    }
}

static void draw_crystal(FrameBuffer* fb, int n, int t) {
    static const SVector kOcta[6] = {{0, -260, 0, 0}, {0, 260, 0, 0}, {120, 0, 0, 0},
                                     {-120, 0, 0, 0}, {0, 0, 120, 0}, {0, 0, -120, 0}};
    static const u8 kFaces[8][3] = {{0, 2, 4}, {0, 4, 3}, {0, 3, 5}, {0, 5, 2}, {1, 4, 2}, {1, 3, 4}, {1, 5, 3}, {1, 2, 5}};
    static const u32 kTint[CRYSTALS] = {RGB(40, 160, 200), RGB(200, 60, 160), RGB(80, 200, 90), RGB(200, 150, 40)};
    Matrix rot;
    u32 sxy[6];
    s32 sz[6];
    int f, k;
    /* A quarter turn apart, starting half a quarter off the axes, and circling by 3 steps a frame:
       a full round takes about 1365 frames. */
    s32 a = n * 1024 + 512 + t * 3;
    s32 px = fx_sin(a) * 2600 >> 12, pz = fx_cos(a) * 2600 >> 12;
    matrix_rotate_xyz(&rot, 0, t * 20 + n * 900, 0);
    set_object(&rot, px, -520, pz);
    if (!centre_visible(260)) return;
    transform(kOcta, 6, sxy, sz);
    for (k = 0; k < 6; k++)
        if (sz[k] < NEAR_Z || !on_screen_coords(sxy[k])) return;
    /* There is no nclip test: the faces add light, so the far side is meant to show through the
       near one, and the order among them does not change the sum. */
    for (f = 0; f < 8; f++) {
        const u8* q = kFaces[f];
        u32* p = packet_alloc(fb, 8);
        /* The shift moves all three channels at once, and the mask removes the bits that fell in
           from the channel above. RGB(40, 160, 200) becomes (10, 40, 50). */
        u32 bright = kTint[n], dark = (kTint[n] >> 2) & 0x3F3F3F;
        if (!p) return;
        /* An untextured polygon has no texture page word to carry the blend mode, so the mode is
           set in the same packet, where sorting cannot separate the two. */
        p[1] = 0xE1000000 | 0x600 | TPAGE(640, 0, ABR_ADD, TEX_4BIT); /* additive blending */
        p[2] = 0x32000000 | (q[0] == 0 ? bright : dark);            /* Gouraud, semi-transparent */
        p[3] = sxy[q[0]];
        p[4] = (f & 1) ? bright : dark;
        p[5] = sxy[q[1]];
        p[6] = (f & 1) ? dark : bright;
        p[7] = sxy[q[2]];
        ot_link(fb->ot, clamp_ot(avsz3(sz[q[0]], sz[q[1]], sz[q[2]])), p, 7);
    }
}

static void draw_particles(FrameBuffer* fb) {
    Matrix id;
    int i;
    matrix_identity(&id);
    set_object(&id, 0, 0, 0);
    for (i = 0; i < PARTICLES; i++) {
        Particle* q = &s_parts[i];
        SVector v;
        u32 sxy, *p;
        s32 sz, size;
        if (q->life <= 0) {
            q->x = q->z = 0;
            /* 640 sixteenths is 40 units above the ground. A launch at -260 climbs for 52 frames
               against the pull of 5 a frame, to about 470 units, and reaches the ground after 108.
               Speeds sideways run from -48 to 48. */
            q->y = -640;
            q->vx = (s32)(rnd() % 97) - 48;
            q->vz = (s32)(rnd() % 97) - 48;
            q->vy = -(s32)(260 + rnd() % 60);
            q->life = 110 + (s32)(rnd() % 30);
        }
        /* Motion comes before the visibility tests, so sparks out of view keep flying. Passing the
           ground ends the life, and the next frame launches the spark again. */
        q->x += q->vx;
        q->y += q->vy;
        q->z += q->vz;
        q->vy += 5;
        q->life--;
        if (q->y > 0) q->life = 0;
        v.x = (s16)(q->x >> 4);
        v.y = (s16)(q->y >> 4);
        v.z = (s16)(q->z >> 4);
        gte_ldv0(&v);
        GTE_RTPS();
        gte_stsxy(&sxy);
        sz = (s32)gte_mfc2(19);
        if (sz < NEAR_Z) continue;
        /* Size follows distance, 9600 / depth: 3 pixels at 2800. The near test above keeps the
           divisor at 96 or more. */
        size = 16 * 600 / sz;
        size = size < 2 ? 2 : size > 16 ? 16 : size;
        if (!cull_sprite_visible(sx_of(sxy), sy_of(sxy))) continue;
        p = packet_alloc(fb, 6);
        if (!p) return;
        p[1] = 0xE1000000 | 0x600 | SPARK_TPAGE;
        p[2] = 0x66000000 | RGB(110, 100, 90); /* sprite, textured, semi-transparent */
        p[3] = XY(sx_of(sxy) - size / 2, sy_of(sxy) - size / 2);
        /* Sprites cannot be scaled, so a smaller one shows just the middle of the 16 by 16
           picture, centred on texel (136, 8). Size 3 starts at (135, 7). */
        p[4] = UV(128 + 8 - size / 2, 8 - size / 2) | (u32)SPARK_CLUT << 16;
        p[5] = XY(size, size);
        ot_link(fb->ot, otz_of(sz), p, 5);
    }
}

/* Draws a square picture standing upright at the given yaw. No facing test is made, so it shows
   from both sides, mirrored from behind. uvmax is the last texel in both directions. */
static void draw_billboard(FrameBuffer* fb, s32 x, s32 y, s32 z, s32 yaw, s32 half, u32 tpage, u32 clut, int uvmax) {
    Matrix rot;
    SVector v[4] = {{(s16)-half, (s16)-half, 0, 0}, {(s16)half, (s16)-half, 0, 0}, {(s16)-half, (s16)half, 0, 0},
                    {(s16)half, (s16)half, 0, 0}};
    u32 sxy[4], *p;
    s32 sz[4];
    int k;
    matrix_rotate_xyz(&rot, 0, yaw, 0);
    set_object(&rot, x, y, z);
    transform(v, 4, sxy, sz);
    for (k = 0; k < 4; k++)
        if (sz[k] < NEAR_Z || !on_screen_coords(sxy[k])) return;
    {
        s32 a = sx_of(sxy[0]), b = sx_of(sxy[3]);
        /* From behind, the left and right corners change places, so the width is taken without its
           sign. The extra 1 keeps an edge-on picture from having zero width. */
        if (!cull_object_visible((a + b) / 2, (a > b ? a - b : b - a) / 2 + 1)) return;
    }
    p = packet_alloc(fb, 10);
    if (!p) return;
    p[1] = 0x2C000000 | 0x808080;
    p[2] = sxy[0];
    p[3] = UV(0, 0) | clut << 16;
    p[4] = sxy[1];
    p[5] = UV(uvmax, 0) | tpage << 16;
    p[6] = sxy[2];
    p[7] = UV(0, uvmax);
    p[8] = sxy[3];
    p[9] = UV(uvmax, uvmax);
    ot_link(fb->ot, clamp_ot(avsz4(sz[0], sz[1], sz[2], sz[3])), p, 9);
}

/* The star field's directions, made once when SCENE.DAT is in. */
static SVector s_star_dir[256];
static u32 s_star_rgb[256];

/* Reads 256 records of 8 bytes: signed yaw and pitch, then three colour bytes. Each becomes a
   point on a sphere of radius 6000, so drawing needs no sines. Shifting after each product keeps
   it within 32 bits, and y is negated because up is negative. */
static void stars_prepare(const u8* stars) {
    int i;
    for (i = 0; i < 256; i++) {
        const u8* s = stars + 8 * i;
        s32 yaw = *(const s16*)s, pitch = *(const s16*)(s + 2), c = fx_cos(pitch);
        s_star_dir[i].x = (s16)((fx_sin(yaw) * c >> 12) * 6000 >> 12);
        s_star_dir[i].y = (s16)(-(fx_sin(pitch) * 6000 >> 12));
        s_star_dir[i].z = (s16)((fx_cos(yaw) * c >> 12) * 6000 >> 12);
        s_star_rgb[i] = s[4] | (u32)s[5] << 8 | (u32)s[6] << 16;
    }
}

static void draw_stars(FrameBuffer* fb) {
    Matrix m = s_view;
    u32 sxy[3];
    s32 sz[3];
    int i, k;
    /* With no translation the stars turn with the camera but never come nearer as it moves. */
    m.t[0] = m.t[1] = m.t[2] = 0;
    gte_set_rot_trans(&m);
    /* 85 full triples, so transform stays on its three-vertex path. */
    for (i = 0; i < 255; i += 3) {
        transform(&s_star_dir[i], 3, sxy, sz);
        for (k = 0; k < 3; k++) {
            u32* p;
            /* A star is a single pixel and cannot straddle an edge, so the exact screen limits
               apply here instead of the wide margin. */
            if (sz[k] < NEAR_Z || sx_of(sxy[k]) < 0 || sx_of(sxy[k]) >= SCREEN_W || sy_of(sxy[k]) < 0 ||
                sy_of(sxy[k]) >= SCREEN_H)
                continue;
            p = packet_alloc(fb, 3);
            if (!p) return;
            p[1] = 0x68000000 | s_star_rgb[i + k]; /* one pixel */
            p[2] = sxy[k];
            ot_link(fb->ot, OT_STARS, p, 2);
        }
    }
}

/* ---- the data file read while the scene runs ---- */

static int s_load_fd = -1;
/* Bytes read so far and bytes expected, also used for the HUD's percentage. s_load_fd at -1 means
   no load is running. */
static u32 s_load_done, s_load_size;

/* On success the drive stays released for the BIOS until load_step closes the file; on failure it
   is claimed back at once. The size is cut to the buffer, so the reads cannot run past its end. */
static void load_start(void) {
    struct kv_dirent d;
    cd_release();
    s_load_size = firstfile("cdrom:\\DATA\\SCENE.DAT;1", &d) ? d.size : 0;
    if (s_load_size > sizeof s_scene_dat) s_load_size = sizeof s_scene_dat;
    s_load_fd = s_load_size ? open("cdrom:\\DATA\\SCENE.DAT;1", OPENBIOS_O_RDONLY) : -1;
    s_load_done = 0;
    if (s_load_fd < 0) cd_claim();
}

/* One sector a frame; when the file is in, its textures go to VRAM. */
static void load_step(void) {
    u32 want = s_load_size - s_load_done;
    int n;
    if (s_load_fd < 0) return;
    n = read(s_load_fd, s_scene_dat + s_load_done, want < 2048 ? want : 2048);
    if (n > 0) s_load_done += (u32)n;
    /* Comes back next frame while data is still due. A read returning zero or less ends the load
       too, so the file is closed and the drive claimed back in either case. */
    if (n > 0 && s_load_done < s_load_size) return;
    close(s_load_fd);
    s_load_fd = -1;
    cd_claim();
    {
        const u8* t = pack_find(s_scene_dat, "EMBLEM", 0);
        if (t) tim_upload(t);
        t = pack_find(s_scene_dat, "PHOTO", 0);
        if (t) tim_upload(t);
        s_stars = pack_find(s_scene_dat, "STARS", 0);
        s_message = (const char*)pack_find(s_scene_dat, "MESSAGE", 0);
        /* Stars and captions are drawn only when both records were found. The flag is tested after
           load_step in the same pass, so stars_prepare has run by then. */
        s_loaded = s_stars && s_message;
        if (s_stars) stars_prepare(s_stars);
    }
    printf("KVDEMO: SCENE.DAT loaded, %u bytes\n", s_load_done);
    audio_sfx(SFX_CHIME);
}

/* ---- overlays: code read from the disc into OVL_BASE, one over the other ---- */

static OvlEntry s_ovl;

static void ovl_load(const char* path) {
    int n;
    cd_release();
    /* Cleared before the read, since the old overlay's code is about to be overwritten. If the
       read fails, the pointer stays null and draw_overlay does nothing. */
    s_ovl = 0;
    n = disc_read_file(path, (void*)OVL_BASE, OVL_MAX_BYTES);
    cd_claim();
    /* The instruction cache may still hold the previous overlay's code for these same addresses;
       without the flush the CPU could run a mixture of both. */
    FlushCache();
    /* The file is entered at its first byte, so an overlay must be linked with its entry function
       at the very start. */
    if (n > 0) s_ovl = (OvlEntry)OVL_BASE;
    printf("KVDEMO: overlay %s %s\n", path, n > 0 ? "in" : "missing");
}

static void draw_overlay(FrameBuffer* fb, int t) {
    static ovl_u32 prims[OVL_MAX_PRIMS * 3];
    int i, n;
    if (!s_ovl) return;
    /* The overlay fills three words per primitive and returns how many it made. It must keep to
       OVL_MAX_PRIMS itself: the limit in the loop bounds only the copying. */
    n = s_ovl(prims, t);
    for (i = 0; i < n && i < OVL_MAX_PRIMS; i++) {
        u32* p = packet_alloc(fb, 4);
        if (!p) break;
        p[1] = prims[i * 3];
        p[2] = prims[i * 3 + 1];
        p[3] = prims[i * 3 + 2];
        ot_link(fb->ot, 0, p, 3);
    }
}

/* The n-th caption of the message: NUL-ended records, an empty one after the last. */
static const char* caption(int n) {
    const char* m = s_message;
    /* Stops at the empty record even if n asks for more. With "A", "B" and the end mark, n = 1
       gives "B" and n = 3 gives an empty string. */
    while (n-- && *m) {
        while (*m) m++;
        m++;
    }
    return m;
}

/* ---- the script ---- */

static void camera_auto(int t) {
    /* The distance breathes between 2000 and 3400 while the angle goes round. Setting yaw to -a
       turns the forward direction back to the origin, so the camera keeps facing the middle. */
    s32 a = t * 3, r = 2700 + (fx_sin(t * 5) * 700 >> 12);
    s_cam.x = fx_sin(a) * r >> 12;
    s_cam.z = -(fx_cos(a) * r >> 12);
    s_cam.y = -700 - (fx_sin(t * 7 + 600) * 260 >> 12);
    s_cam.yaw = -a;
    s_cam.pitch = 110 + (fx_sin(t * 7) * 110 >> 12);
}

/* Buttons and sticks add up. A stick counts only beyond 24 either way, so one that rests off
   centre causes no drift. The height is left alone. */
static void camera_pad(const PadState* pad) {
    s32 fwd = 0, side = 0, turn = 0, tilt = 0;
    if (pad->held & PAD_UP) fwd += 48;
    if (pad->held & PAD_DOWN) fwd -= 48;
    if (pad->held & PAD_LEFT) turn -= 24;
    if (pad->held & PAD_RIGHT) turn += 24;
    if (pad->held & PAD_L1) side -= 40;
    if (pad->held & PAD_R1) side += 40;
    if (pad->analog) {
        if (pad->ly < -24 || pad->ly > 24) fwd -= pad->ly * 48 / 128;
        if (pad->lx < -24 || pad->lx > 24) side += pad->lx * 40 / 128;
        if (pad->rx < -24 || pad->rx > 24) turn += pad->rx * 24 / 128;
        if (pad->ry < -24 || pad->ry > 24) tilt += pad->ry * 12 / 128;
    }
    s_cam.yaw += turn;
    s_cam.pitch += tilt;
    /* The limits stay well inside a quarter turn (1024), so the cosine that draw_sky divides by
       remains positive. */
    if (s_cam.pitch < -300) s_cam.pitch = -300;
    if (s_cam.pitch > 700) s_cam.pitch = 700;
    /* Movement follows yaw alone, so looking down does not slow the walk. At yaw 1024 a forward
       step of 48 goes wholly into x. */
    s_cam.x += (fx_sin(s_cam.yaw) * fwd + fx_cos(s_cam.yaw) * side) >> 12;
    s_cam.z += (fx_cos(s_cam.yaw) * fwd - fx_sin(s_cam.yaw) * side) >> 12;
    if (s_cam.x < -6000) s_cam.x = -6000;
    if (s_cam.x > 6000) s_cam.x = 6000;
    if (s_cam.z < -6000) s_cam.z = -6000;
    if (s_cam.z > 6000) s_cam.z = 6000;
}

int scene_run(void) {
    PadState pad;
    SaveRecord rec;
    u32 saves = 0, last_vsync = sys_vsync_count(), fps = 0, frames_in_second = 0, cpu = 0, second_start;
    int t = 0, interactive = 0, cdda = 0, fade = 0;
    const char* card_msg = "X SAVE O LOAD";
    char line[64], *e;

    scene_setup();
    second_start = last_vsync;
    audio_music(1);
    for (;;) {
        FrameBuffer* fb;
        sys_cpu_timer_start();
        pad_update(&pad);
        /* Never cleared: after the first button the camera stays with the player, and the fade and
           the timed end are no longer reached. */
        if (pad.held) interactive = 1;
        if (pad.pressed & PAD_CROSS) {
            rec.saves = ++saves;
            rec.frame = (u32)t;
            rec.cam_x = s_cam.x, rec.cam_y = s_cam.y, rec.cam_z = s_cam.z;
            rec.yaw = s_cam.yaw, rec.pitch = s_cam.pitch;
            card_msg = card_save(&rec) == 0 ? "CARD: SAVED" : "SAVE FAILED";
            audio_sfx(SFX_CHIME);
        }
        if (pad.pressed & PAD_CIRCLE) {
            if (card_load(&rec) == 0) {
                s_cam.x = rec.cam_x, s_cam.y = rec.cam_y, s_cam.z = rec.cam_z;
                s_cam.yaw = rec.yaw, s_cam.pitch = rec.pitch;
                saves = rec.saves;
                card_msg = "CARD: LOADED";
            } else {
                card_msg = "NOTHING SAVED";
            }
            audio_sfx(SFX_BLIP);
        }

        /* The script. */
        if (t == T_OVL_A || t == T_OVL_A_AGAIN) ovl_load("cdrom:\\OVL\\A.BIN;1");
        if (t == T_OVL_B) ovl_load("cdrom:\\OVL\\B.BIN;1");
        if (t == T_LOAD) load_start();
        /* Runs in the pass that opened the file as well, so the first sector is read at once. */
        if (s_load_fd >= 0) load_step();
        if (t == T_MUSIC_OFF) audio_music(0);
        if (t == T_CDDA) {
            cdda = cd_play_track(2) == 0;
            if (cdda) audio_cd_input(1);
            printf("KVDEMO: CD-DA track 2 %s\n", cdda ? "playing" : "refused");
        }
        /* Ends at the set time or when the track runs out, whichever comes first. Clearing cdda
           makes the clean-up happen once. */
        if (cdda && (t == T_CDDA_OFF || cd_play_ended())) {
            cd_pause();
            audio_cd_input(0);
            cdda = 0;
        }
        if (t == T_MUSIC_B) audio_music(1);
        /* Every 150 frames, by turns: blip at 75, whoosh at 225, blip at 375. */
        if (t % 150 == 75) audio_sfx(t % 300 == 75 ? SFX_BLIP : SFX_WHOOSH);
        if (t >= T_FADE && !interactive) {
            /* Rises from 0 at frame 3000 to 248 at 3039, the last frame drawn; at 3040 the loop
               ends before drawing. */
            fade = (t - T_FADE) * 255 / (T_END - T_FADE);
            if (t == T_FADE) audio_music(0);
        }
        if (t >= T_END && !interactive) break;

        if (interactive)
            camera_pad(&pad);
        else
            camera_auto(t);
        camera_update();

        /* Cleared first: the sky and the ground cover a 4:3 picture, but the sides of a wide one
           keep what was drawn there until something is drawn over it. */
        fb = frame_begin(RGB(8, 10, 34));
        draw_sky(fb);
        /* Until the data file is in, the sky and the rest of the scene are drawn without stars and
           pictures. */
        if (s_loaded) {
            draw_stars(fb);
            draw_billboard(fb, 0, -900, 0, t * 12, 220, EMBLEM_TPAGE, EMBLEM_CLUT, 63);
            draw_billboard(fb, 2400, -520, 2400, 2560 + (fx_sin(t * 4) >> 4), 300, PHOTO_TPAGE, 0, 63);
        }
        draw_ground(fb);
        draw_water(fb, t);
        {
            int n;
            for (n = 0; n < CUBES; n++) draw_cube(fb, n, t);
            for (n = 0; n < CRYSTALS; n++) draw_crystal(fb, n, t);
        }
        draw_particles(fb);
        draw_overlay(fb, t);
        if (fade) {
            u32* p = packet_alloc(fb, 5);
            if (p) {
                /* Subtractive blending takes the grey level from every channel, so the picture
                   sinks to black evenly. */
                p[1] = 0xE1000000 | 0x600 | TPAGE(640, 0, ABR_SUB, TEX_4BIT);
                p[2] = 0x62000000 | RGB(fade, fade, fade);
                p[3] = XY(0, 0);
                p[4] = XY(SCREEN_W, SCREEN_H);
                ot_link(fb->ot, 0, p, 4);
            }
        }

        /* HUD at the four corners; the top-left one sits below the band where the frontend
           shows its FPS readout and messages. Each corner's texts stay within its third of the
           screen (14 characters from the left edge), so that a wide picture moves them whole. */
        hud_begin();
        hud_panel(4, HUD_TOP_LEFT_Y, 112, 22);
        hud_text_le(8, HUD_TOP_LEFT_Y + 2, g_title_label, RGB(128, 120, 60));
        e = fmt_str(line, "T ");
        e = fmt_uint(e, (u32)t / 60);
        e = fmt_str(e, ".");
        /* Tenths of a second, rounded down: t = 90 shows 1.5. */
        fmt_uint(e, (u32)t % 60 * 10 / 60);
        hud_text(8, HUD_TOP_LEFT_Y + 12, line, RGB(100, 100, 100));
        hud_panel(SCREEN_W - 76, 4, 72, 22);
        if (fps)
            fmt_uint(fmt_str(line, "FPS "), fps);
        else
            fmt_str(line, "FPS --"); /* nothing measured in the first second */
        hud_text_right(SCREEN_W - 8, 6, line, RGB(100, 120, 100));
        fmt_str(fmt_uint(fmt_str(line, "CPU "), cpu), "%");
        hud_text_right(SCREEN_W - 8, 16, line, RGB(100, 120, 100));
        hud_panel(4, SCREEN_H - 26, 104, 22);
        if (s_load_fd >= 0)
            fmt_str(fmt_uint(fmt_str(line, "LOADING "), s_load_done * 100 / (s_load_size ? s_load_size : 1)), "%");
        else if (cdda)
            fmt_str(line, "CD-DA TRACK 2");
        else
            fmt_str(line, "SPU + REVERB");
        hud_text(8, SCREEN_H - 24, line, RGB(90, 110, 128));
        hud_text(8, SCREEN_H - 14, card_msg, RGB(110, 110, 110));
        hud_panel(SCREEN_W - 96, SCREEN_H - 26, 92, 22);
        hud_text_right(SCREEN_W - 8, SCREEN_H - 24, !pad.connected ? "NO PAD" : pad.analog ? "PAD ANALOG" : "PAD DIGITAL",
                       RGB(110, 110, 110));
        {
            int label = hud_text_le_width(g_saves_label), x;
            fmt_uint(line, saves);
            /* Laid out from the right edge: the number's width is measured first, then a gap of 7
               and the label go to its left, so more digits push the label along. */
            x = SCREEN_W - 8 - hud_text_width(line) - 7 - label;
            hud_text_le(x, SCREEN_H - 14, g_saves_label, RGB(110, 110, 110));
            hud_text(x + label + 7, SCREEN_H - 14, line, RGB(110, 110, 110));
        }
        if (s_loaded) {
            /* Copied by the BIOS; the first byte cleared so the old caption is not taken for
               the text being passed. */
            s_caption[0] = 0;
            /* A new caption every 180 frames, four in turn. At most 127 bytes are written, so the
               last byte of the static buffer stays zero and ends a text that was cut. */
            strncpy(s_caption, caption((t / 180) % 4), sizeof s_caption - 1);
            hud_centred(1);
            hud_picture(SCREEN_W / 2 - 32, HUD_TOP_LEFT_Y + 20, HINT_U, HINT_V, 64, 8, RGB(110, 128, 128));
            hud_text(SCREEN_W / 2 - hud_text_width(s_caption) / 2, HUD_TOP_LEFT_Y + 30, s_caption, RGB(128, 128, 90));
            hud_centred(0);
        }
        hud_end();

        audio_tick();
        /* Read before frame_end, so the time spent there is not counted. 70560 counts make 100
           percent, 35280 make 50. The HUD was already written, so the figure appears in the next
           frame. */
        cpu = sys_cpu_timer_read() * 100 / 70560;
        frame_end();
        frames_in_second++;
        /* Passes through the loop per 60 vertical blanks: if each pass takes two, 30 is shown. */
        if (sys_vsync_count() - second_start >= 60) {
            fps = frames_in_second;
            frames_in_second = 0;
            second_start = sys_vsync_count();
        }
        t++;
    }
    if (cdda) cd_pause();
    return 0;
}
