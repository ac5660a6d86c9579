/* Geometry engine set-up and the fixed-point maths around it. */
#include "kv_gte.h"

/* Quarter sine wave, 1025 entries of 1.3.12 (demo_tables.c, made at build time). */
extern const s16 g_sin_quarter[1025];

s32 fx_sin(s32 a) {
    a &= 4095;
    if (a < 1024) return g_sin_quarter[a];
    if (a < 2048) return g_sin_quarter[2048 - a];
    if (a < 3072) return -g_sin_quarter[a - 2048];
    return -g_sin_quarter[4096 - a];
}

s32 fx_cos(s32 a) { return fx_sin(a + 1024); }

void gte_init(void) {
    u32 sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    sr |= 0x40000000u; /* coprocessor 2 usable */
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(sr));
    gte_ctc2(160 << 16, 24); /* OFX: screen centre */
    gte_ctc2(120 << 16, 25); /* OFY */
    gte_ctc2(256, 26);       /* H: projection distance */
    gte_ctc2(171, 29);       /* ZSF3 and ZSF4: AVSZ3/AVSZ4 give SZ / 8, the ordering-table index */
    gte_ctc2(128, 30);
}

/* A 3x3 matrix into five control registers, packed two 16-bit entries a word. */
#define CTC2_MATRIX(m, r0, r1, r2, r3, r4)                                                    \
    do {                                                                                     \
        gte_ctc2((u16)(m)->m[0][0] | (u32)(m)->m[0][1] << 16, r0);                           \
        gte_ctc2((u16)(m)->m[0][2] | (u32)(m)->m[1][0] << 16, r1);                           \
        gte_ctc2((u16)(m)->m[1][1] | (u32)(m)->m[1][2] << 16, r2);                           \
        gte_ctc2((u16)(m)->m[2][0] | (u32)(m)->m[2][1] << 16, r3);                           \
        gte_ctc2((s32)(m)->m[2][2], r4);                                                     \
    } while (0)

void gte_set_rot_trans(const Matrix* m) {
    CTC2_MATRIX(m, 0, 1, 2, 3, 4);
    gte_ctc2(m->t[0], 5);
    gte_ctc2(m->t[1], 6);
    gte_ctc2(m->t[2], 7);
}

void gte_set_light(const Matrix* m) { CTC2_MATRIX(m, 8, 9, 10, 11, 12); }

void gte_set_color(const Matrix* m) { CTC2_MATRIX(m, 16, 17, 18, 19, 20); }

/* Colours in 0..255 per channel; the engine keeps them as 20.12. */
void gte_set_back_color(s32 r, s32 g, s32 b) {
    gte_ctc2(r << 4, 13);
    gte_ctc2(g << 4, 14);
    gte_ctc2(b << 4, 15);
}

void gte_set_far_color(s32 r, s32 g, s32 b) {
    gte_ctc2(r << 4, 21);
    gte_ctc2(g << 4, 22);
    gte_ctc2(b << 4, 23);
}

/* Depth cueing: IR0 = DQB + DQA * H / SZ, from 0 at near_z to 4096 at far_z. */
void gte_set_fog(s32 near_z, s32 far_z) {
    /* IR0 = (DQA * H / SZ) + DQB with IR0 scaled by 4096: a straight line in 1/SZ. */
    s32 h = 256;
    s32 dqa = -(((far_z * near_z) / (far_z - near_z)) * 256 / h); /* 8.8 */
    s32 dqb = (far_z << 12) / (far_z - near_z) << 12;              /* 8.24 */
    gte_ctc2(dqa, 27);
    gte_ctc2(dqb, 28);
}

void matrix_identity(Matrix* m) {
    int i, j;
    for (i = 0; i < 3; i++)
        for (j = 0; j < 3; j++) m->m[i][j] = i == j ? 4096 : 0;
    m->t[0] = m->t[1] = m->t[2] = 0;
}

void matrix_mul(Matrix* out, const Matrix* a, const Matrix* b) {
    Matrix r;
    int i, j;
    for (i = 0; i < 3; i++)
        for (j = 0; j < 3; j++)
            r.m[i][j] = (s16)((a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j]) >> 12);
    for (i = 0; i < 3; i++)
        for (j = 0; j < 3; j++) out->m[i][j] = r.m[i][j];
}

/* Rotation about X, then Y, then Z: R = Rz * Ry * Rx, written out. */
void matrix_rotate_xyz(Matrix* m, s32 ax, s32 ay, s32 az) {
    s32 sx = fx_sin(ax), cx = fx_cos(ax), sy = fx_sin(ay), cy = fx_cos(ay), sz = fx_sin(az), cz = fx_cos(az);
    s32 sxsy = sx * sy >> 12, cxsy = cx * sy >> 12;
    m->m[0][0] = (s16)(cz * cy >> 12);
    m->m[0][1] = (s16)((cz * sxsy >> 12) - (sz * cx >> 12));
    m->m[0][2] = (s16)((cz * cxsy >> 12) + (sz * sx >> 12));
    m->m[1][0] = (s16)(sz * cy >> 12);
    m->m[1][1] = (s16)((sz * sxsy >> 12) + (cz * cx >> 12));
    m->m[1][2] = (s16)((sz * cxsy >> 12) - (cz * sx >> 12));
    m->m[2][0] = (s16)-sy;
    m->m[2][1] = (s16)(cy * sx >> 12);
    m->m[2][2] = (s16)(cy * cx >> 12);
    m->t[0] = m->t[1] = m->t[2] = 0;
}

void matrix_apply(const Matrix* m, const LVector* v, LVector* out) {
    LVector r;
    r.x = (m->m[0][0] * v->x + m->m[0][1] * v->y + m->m[0][2] * v->z) >> 12;
    r.y = (m->m[1][0] * v->x + m->m[1][1] * v->y + m->m[1][2] * v->z) >> 12;
    r.z = (m->m[2][0] * v->x + m->m[2][1] * v->y + m->m[2][2] * v->z) >> 12;
    *out = r;
}

s32 isqrt(u32 v) {
    u32 r = 0, bit = 1u << 30;
    while (bit > v) bit >>= 2;
    while (bit) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return (s32)r;
}
