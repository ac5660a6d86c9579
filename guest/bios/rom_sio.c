/* Serial port 0: byte exchanges with a pad or a memory card. Each byte is written to
 * DATA, its answer read once RX holds it, and the device's acknowledge (which says it
 * will take another byte) seen as I_STAT bit 7 with the CPU's line kept masked.
 * Pads are polled at vblank; card frames are read and written on request; a card
 * image the host left in RAM stands in for slot 1 when its descriptor is present. */
#include "openbios.h"

#define JOY_DATA 0x1F801040u
#define JOY_STAT 0x1F801044u
#define JOY_MODE 0x1F801048u
#define JOY_CTRL 0x1F80104Au
#define JOY_BAUD 0x1F80104Eu

#define STAT_RX_READY 0x0002u
#define CTRL_TXEN 0x0001u
#define CTRL_SELECT 0x0002u
#define CTRL_ACK 0x0010u
#define CTRL_RESET 0x0040u
#define CTRL_ACK_IRQ 0x1000u
#define CTRL_SLOT2 0x2000u
#define IRQ_SIO 0x80u

#define ACKED 0x100
/* Poll budgets: a byte takes 1088 cycles and its acknowledge 170 more. */
#define RX_WAIT 400
#define ACK_WAIT 60

volatile int g_sio_busy;
static int s_sio_ready;

static u32 select_slot(int slot) {
    u32 ctrl = CTRL_TXEN | CTRL_SELECT | CTRL_ACK_IRQ | (slot ? CTRL_SLOT2 : 0);
    if (!s_sio_ready) {
        MEM16(JOY_CTRL) = CTRL_RESET;
        MEM16(JOY_MODE) = 0x000D;
        MEM16(JOY_BAUD) = 0x0088;
        s_sio_ready = 1;
    }
    MEM32(I_STAT) = ~IRQ_SIO;
    MEM16(JOY_CTRL) = ctrl;
    return ctrl;
}

static void deselect(void) {
    MEM16(JOY_CTRL) = 0;
    MEM32(I_STAT) = ~IRQ_SIO;
}

/* The answer byte, with ACKED set when an acknowledge was asked for and came; -1 when
 * nothing answered at all. */
static int xfer(u32 ctrl, u32 tx, int want_ack) {
    u32 n;
    int rx;
    MEM8(JOY_DATA) = (u8)tx;
    for (n = RX_WAIT; !(MEM16(JOY_STAT) & STAT_RX_READY);)
        if (--n == 0) return -1;
    rx = MEM8(JOY_DATA);
    if (!want_ack) return rx;
    for (n = ACK_WAIT; !(MEM32(I_STAT) & IRQ_SIO);)
        if (--n == 0) return rx;
    MEM32(I_STAT) = ~IRQ_SIO;
    MEM16(JOY_CTRL) = ctrl | CTRL_ACK;
    return rx | ACKED;
}

/* Keeps the CPU's serial-port interrupt masked for the exchange (only when it was on,
 * so that a mask that is already clear is never written). */
static u32 mask_sio_irq(void) {
    u32 mask = MEM32(I_MASK);
    if (mask & IRQ_SIO) MEM32(I_MASK) = mask & ~IRQ_SIO;
    return mask;
}

static void restore_sio_irq(u32 mask) {
    if (mask & IRQ_SIO) MEM32(I_MASK) = MEM32(I_MASK) | IRQ_SIO;
}

static u8* ramcard(int slot) {
    const u32* d = (const u32*)(0x80000000u + OPENBIOS_RAMCARD);
    if (slot != 0 || d[0] != OPENBIOS_RAMCARD_MAGIC) return 0;
    return (u8*)(d[1] | 0x80000000u);
}

static int expect(u32 ctrl, u32 tx, int want) { return xfer(ctrl, tx, 1) == (want | ACKED); }

static int card_exchange(int slot, int write, u32 frame, u8* buf, u8* flag) {
    u32 ctrl = select_slot(slot), i;
    u32 msb = (frame >> 8) & 0xFF, lsb = frame & 0xFF, sum = msb ^ lsb;
    int r = xfer(ctrl, 0x81, 1);
    if (!(r & ACKED)) return -1; /* no card in the slot */
    r = xfer(ctrl, write ? 'W' : 'R', 1);
    if (!(r & ACKED)) return -2;
    *flag = (u8)r;
    if (!expect(ctrl, 0, 0x5A) || !expect(ctrl, 0, 0x5D) || !expect(ctrl, msb, 0x00)) return -2;
    if (write) {
        if (!expect(ctrl, lsb, msb)) return -2;
        for (i = 0; i < 128; i++) {
            sum ^= buf[i];
            if (!(xfer(ctrl, buf[i], 1) & ACKED)) return -2;
        }
        if (!expect(ctrl, sum, 0x00) || !expect(ctrl, 0, 0x5C) || !expect(ctrl, 0, 0x5D)) return -2;
        return xfer(ctrl, 0, 0) == 'G' ? 0 : -2;
    }
    if (!expect(ctrl, lsb, 0x00) || !expect(ctrl, 0, 0x5C) || !expect(ctrl, 0, 0x5D) || !expect(ctrl, 0, msb) ||
        !expect(ctrl, 0, lsb))
        return -2;
    for (i = 0; i < 128; i++) {
        r = xfer(ctrl, 0, 1);
        if (!(r & ACKED)) return -2;
        buf[i] = (u8)r;
        sum ^= buf[i];
    }
    if (!expect(ctrl, 0, sum)) return -2;
    return xfer(ctrl, 0, 0) == 'G' ? 0 : -2;
}

int sio_card_frame(int slot, int write, u32 frame, u8* buf, u8* flag) {
    u8* ram = ramcard(slot);
    u8 dummy;
    u32 mask;
    int r;
    if (!flag) flag = &dummy;
    if (frame >= OPENBIOS_CARD_BYTES / OPENBIOS_CARD_FRAME) return -2;
    if (ram) {
        if (write)
            memcpy(ram + frame * OPENBIOS_CARD_FRAME, buf, OPENBIOS_CARD_FRAME);
        else
            memcpy(buf, ram + frame * OPENBIOS_CARD_FRAME, OPENBIOS_CARD_FRAME);
        *flag = 0;
        return 0;
    }
    g_sio_busy = 1;
    mask = mask_sio_irq();
    r = card_exchange(slot, write, frame, buf, flag);
    deselect();
    restore_sio_irq(mask);
    g_sio_busy = 0;
    return r;
}

/* buf: 0x00 and the pad's ID and data bytes, or 0xFF when no pad answered. */
int sio_pad_poll(int slot, u8* buf, u32 size) {
    u32 ctrl = select_slot(slot), i, n;
    int r, ok = -1;
    if (!(xfer(ctrl, 0x01, 1) & ACKED)) goto out;
    r = xfer(ctrl, 0x42, 1);
    if (!(r & ACKED) || xfer(ctrl, 0, 1) != (0x5A | ACKED)) goto out;
    n = (r & 0x0F) ? (u32)(r & 0x0F) * 2 : 32;
    if (size > 1) buf[1] = (u8)r;
    for (i = 0; i < n; i++) {
        int d = xfer(ctrl, 0, i + 1 < n);
        if (d < 0 || (i + 1 < n && !(d & ACKED))) goto out;
        if (i + 2 < size) buf[i + 2] = (u8)d;
    }
    ok = 0;
out:
    deselect();
    if (size) buf[0] = ok ? 0xFF : 0x00;
    return ok;
}
