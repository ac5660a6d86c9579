/* Pads: InitPad names two buffers, StartPad has the kernel's vblank handler read both
 * pads into them every frame (skipped while a card exchange holds the port). */
#include "openbios.h"

extern u32 k_pad_hook;

static u8* s_pad_buf[2];
static u32 s_pad_size[2];

static void pad_vblank(void) {
    int i;
    if (g_sio_busy) return;
    for (i = 0; i < 2; i++)
        if (s_pad_buf[i] && s_pad_size[i]) sio_pad_poll(i, s_pad_buf[i], s_pad_size[i]);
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
    k_pad_hook = (u32)pad_vblank;
    MEM32(I_MASK) = MEM32(I_MASK) | 1u;
    return 1;
}

/* B(14h) StopPad */
void rom_stop_pad(void) { k_pad_hook = 0; }
