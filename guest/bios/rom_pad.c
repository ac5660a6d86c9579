/* Pads: InitPad names two buffers, StartPad has the kernel's vblank handler read both
 * pads into them every frame (skipped while a card exchange holds the port). The older
 * interface of B(15h) names one word instead, which the same vblank reader refreshes:
 * pad 1 in bits 0-15, pad 2 in bits 16-31, each the pad's first button byte in the high
 * half and its second in the low half, bits clear while pressed (0xFFFF: no pad). */
#include "openbios.h"

extern u32 k_pad_hook;

static u8* s_pad_buf[2];
static u32 s_pad_size[2];
static volatile u32* s_legacy_buf;

/* The two button bytes of one poll, as the B(15h) word holds them. */
static u32 legacy_half(const u8* buf, u32 size) {
    if (size < 4 || buf[0] != 0) return 0xFFFF;
    return (u32)buf[2] << 8 | buf[3];
}

static void pad_vblank(void) {
    u8 tmp[4];
    u32 word = 0;
    int i;
    if (g_sio_busy) return;
    for (i = 0; i < 2; i++) {
        u8* buf = s_pad_buf[i];
        u32 size = s_pad_size[i];
        if (!buf || !size) {
            if (!s_legacy_buf) continue;
            buf = tmp;
            size = sizeof tmp;
        }
        sio_pad_poll(i, buf, size);
        word |= legacy_half(buf, size) << (16 * i);
    }
    if (s_legacy_buf) *s_legacy_buf = word;
}

static void start_vblank_reader(void) {
    k_pad_hook = (u32)pad_vblank;
    MEM32(I_MASK) = MEM32(I_MASK) | 1u;
}

/* B(12h) InitPad(buf1, size1, buf2, size2) */
int rom_init_pad(u8* buf1, u32 size1, u8* buf2, u32 size2) {
    u32 i;
    s_pad_buf[0] = buf1;
    s_pad_size[0] = buf1 ? size1 : 0;
    s_pad_buf[1] = buf2;
    s_pad_size[1] = buf2 ? size2 : 0;
    for (i = 0; i < s_pad_size[0]; i++) buf1[i] = 0xFF;
    for (i = 0; i < s_pad_size[1]; i++) buf2[i] = 0xFF;
    return 1;
}

/* B(13h) StartPad */
int rom_start_pad(void) {
    start_vblank_reader();
    return 1;
}

/* B(14h) StopPad: stops both interfaces. */
void rom_stop_pad(void) {
    k_pad_hook = 0;
    s_legacy_buf = 0;
}

/* B(15h) OutdatedPadInitAndStart(type, word): type 0x20000000 or 0x20000001; 2 when started,
 * 0 for any other type. */
int rom_legacy_pad_start(u32 type, u32* word) {
    if ((type | 1u) != 0x20000001u || !word) {
        rom_printf("OpenBIOS: B(15) pad type %08x is not 20000000 or 20000001\n", type);
        return 0;
    }
    *word = 0xFFFFFFFFu;
    s_legacy_buf = word;
    start_vblank_reader();
    return 2;
}

/* B(16h) OutdatedPadGetButtons: the B(15h) word with pressed buttons as set bits (0 when the
 * interface is not started). */
u32 rom_legacy_pad_buttons(void) { return s_legacy_buf ? ~*s_legacy_buf : 0; }
