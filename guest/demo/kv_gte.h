/* The geometry engine (coprocessor 2): register moves and commands as inline assembly.
 * Matrices are 3x3 of 1.3.12 fixed point; vectors 16-bit; translations 32-bit. A value moved
 * into the engine is usable two instructions later, hence the nops after each move. */
#ifndef KV_GTE_H
#define KV_GTE_H

#include "kv_hw.h"

/* Thin macros turn each step of the geometry engine's work into one or two instructions. A caller
   sets matrices and colours through the gte_set functions, loads vertices into data registers,
   issues a command, then reads the results or stores them straight into a packet. The engine's
   registers are shared state, so a matrix or fog setting holds until something overwrites it.
   gte_init has to come first, because it makes coprocessor 2 usable. */
typedef struct {
    s16 m[3][3];
    /* Fills m's 18 bytes up to 20, where the word-aligned t begins. */
    s16 pad;
    s32 t[3];
} Matrix;

/* Eight bytes, loaded as two words by gte_ldv0 to gte_ldv2: x and y, then z. lwc2 needs a
   word-aligned address, which s16 members alone do not guarantee. */
typedef struct {
    s16 x, y, z, pad;
} SVector;

typedef struct {
    s32 x, y, z;
} LVector;

/* The nops come before the command because the mtc2, ctc2 and lwc2 macros add none of their own.
   The "i" constraint demands a compile-time constant. */
#define GTE_CMD(c) __asm__ volatile("nop\n\tnop\n\tcop2 %0" ::"i"(c))

/* Commands with sf = 1 (results shifted by 12) and lm as the SDK uses them. */
#define GTE_RTPS() GTE_CMD(0x0180001)
#define GTE_RTPT() GTE_CMD(0x0280030)
/* MAC0 receives a signed value whose sign tells which way the projected triangle winds; read it
   with gte_mac0. */
#define GTE_NCLIP() GTE_CMD(0x1400006)
/* With ZSF3 = 171, three depths of 800 give 2400 * 171 >> 12 = 100, which is 800 / 8. */
#define GTE_AVSZ3() GTE_CMD(0x158002D)
#define GTE_AVSZ4() GTE_CMD(0x168002E)
#define GTE_NCDS() GTE_CMD(0x0E80413)
#define GTE_NCDT() GTE_CMD(0x0F80416)
#define GTE_NCCS() GTE_CMD(0x108041B)
#define GTE_NCCT() GTE_CMD(0x118043F)
#define GTE_DPCS() GTE_CMD(0x0780010)
/* The sf bit (bit 19) is clear here, so the squares of IR1 to IR3 come out unshifted. */
#define GTE_SQR() GTE_CMD(0x0A00428)
#define GTE_MVMVA_RT_V0() GTE_CMD(0x0486012) /* rotation x V0 + translation */

#define gte_ldv0(v)                                                                          \
    __asm__ volatile("lwc2 $0, 0(%0)\n\tlwc2 $1, 4(%0)" ::"r"(v) : "memory")
#define gte_ldv1(v)                                                                          \
    __asm__ volatile("lwc2 $2, 0(%0)\n\tlwc2 $3, 4(%0)" ::"r"(v) : "memory")
#define gte_ldv2(v)                                                                          \
    __asm__ volatile("lwc2 $4, 0(%0)\n\tlwc2 $5, 4(%0)" ::"r"(v) : "memory")
#define gte_ldv3(a, b, c)                                                                    \
    do {                                                                                     \
        gte_ldv0(a);                                                                         \
        gte_ldv1(b);                                                                         \
        gte_ldv2(c);                                                                         \
    } while (0)

/* The fourth byte travels with the colour, so a GP0 command code placed there comes back out in
   gte_strgb's word. */
#define gte_ldrgb(p) __asm__ volatile("lwc2 $6, 0(%0)" ::"r"(p) : "memory")

/* reg is pasted into the instruction text, so it must be a literal number. */
#define gte_mtc2(v, reg) __asm__ volatile("mtc2 %0, $" #reg ::"r"(v))
#define gte_ctc2(v, reg) __asm__ volatile("ctc2 %0, $" #reg ::"r"(v))
/* The nop fills the load delay slot, before the value may be used. */
#define gte_mfc2(reg)                                                                        \
    ({                                                                                       \
        u32 _v;                                                                              \
        __asm__ volatile("mfc2 %0, $" #reg "\n\tnop" : "=r"(_v));                             \
        _v;                                                                                  \
    })
#define gte_cfc2(reg)                                                                        \
    ({                                                                                       \
        u32 _v;                                                                              \
        __asm__ volatile("cfc2 %0, $" #reg "\n\tnop" : "=r"(_v));                             \
        _v;                                                                                  \
    })

/* Results straight to memory. */
#define gte_stsxy3(p0, p1, p2)                                                               \
    __asm__ volatile("swc2 $12, 0(%0)\n\tswc2 $13, 0(%1)\n\tswc2 $14, 0(%2)" ::"r"(p0), "r"(p1), \
                     "r"(p2)                                                                 \
                     : "memory")
/* Register 14 holds the newest screen point, packed like XY(): x low, y high. */
#define gte_stsxy(p) __asm__ volatile("swc2 $14, 0(%0)" ::"r"(p) : "memory")
#define gte_strgb3(p0, p1, p2)                                                               \
    __asm__ volatile("swc2 $20, 0(%0)\n\tswc2 $21, 0(%1)\n\tswc2 $22, 0(%2)" ::"r"(p0), "r"(p1), \
                     "r"(p2)                                                                 \
                     : "memory")
#define gte_strgb(p) __asm__ volatile("swc2 $22, 0(%0)" ::"r"(p) : "memory")

static inline s32 gte_otz(void) { return (s32)gte_mfc2(7); }
static inline s32 gte_mac0(void) { return (s32)gte_mfc2(24); }
static inline s32 gte_sz(void) { return (s32)gte_mfc2(19); }
static inline u32 gte_flag(void) { return gte_cfc2(31); }

void gte_init(void);
void gte_set_rot_trans(const Matrix* m);
void gte_set_light(const Matrix* m);
void gte_set_color(const Matrix* m);
void gte_set_back_color(s32 r, s32 g, s32 b);
void gte_set_far_color(s32 r, s32 g, s32 b);
/* Near 1000 and far 5000 give dqa = -1250 and dqb = 5120 << 12. near_z must differ from far_z,
   their product must fit 32 bits, and H must stay 256 as gte_init sets it. */
void gte_set_fog(s32 near_z, s32 far_z);

/* Fixed-point helpers (angles: 4096 per turn). */
s32 fx_sin(s32 a);
/* Adds a quarter turn: fx_cos(0) reads table entry 1024, the reason for 1025 entries. */
s32 fx_cos(s32 a);
void matrix_identity(Matrix* m);
/* Also zeroes t, so set the translation afterwards. */
void matrix_rotate_xyz(Matrix* m, s32 ax, s32 ay, s32 az);
/* Works in a local copy, so out may be a or b; out's t is left untouched. */
void matrix_mul(Matrix* out, const Matrix* a, const Matrix* b); /* rotation part: a x b */
/* Sums in 32 bits before shifting, so large components overflow; out may be v. */
void matrix_apply(const Matrix* m, const LVector* v, LVector* out); /* rotation only */
/* Rounds down, one result bit per step without dividing: 10 gives 3, 0 gives 0. */
s32 isqrt(u32 v);

#endif
