/* Kernel proper: runs from RAM 0x500 after the ROM copies it there. Events,
 * threads, root counters, interrupt chains, the TTY ring and the exception
 * handler's C half. Kernel state lives in low RAM so that the copied image
 * itself never changes. */
#include "openbios.h"

/* Keeps the kernel's tables in RAM and runs the C side of exception handling over them. k_init
   must run first, since it sizes the event and thread tables, publishes their addresses in low
   memory and installs the default interrupt entry. After that, k_exception_c either serves a
   syscall by editing the saved registers of the calling thread, or walks the four interrupt chains
   in priority order. The default entry at the end of that walk turns pending counter and vblank
   interrupts into events through k_deliver_event, which is what lets the wait and test calls
   succeed. */
u32 k_btable[OPENBIOS_B_COUNT];
u32 k_ctable[OPENBIOS_C_COUNT];
u32 k_custom_exit;
u32 k_pad_hook; /* ROM routine that reads the pads at vblank while StartPad is on */
static u32 k_pad_clear;
/* Holds the address of the current thread's TCB. Low memory publishes the address of this
   variable, not its value, so storing here is enough to switch threads. */
static u32 k_pcb;
static u32 k_tcbs[OPENBIOS_TCB_MAX * OPENBIOS_TCB_BYTES / 4];
static u32 k_evcbs[OPENBIOS_EVCB_MAX * OPENBIOS_EVCB_BYTES / 4];
static u32 k_tcb_count, k_ev_count;
/* Heads of singly linked lists, zero when empty. Word 0 of an entry is the next entry, word 1 the
   second function and word 2 the first function. */
static u32 k_chains[4];
static u32 k_rcnt_autoack[4];
static u32 k_default_irq[4];

typedef int (*irq_first_fn)(void);
typedef void (*irq_second_fn)(int);
typedef void (*event_fn)(void);

#define TCB_WORD(t, off) ((t)[(off) / 4])
#define REG_V0 OPENBIOS_TCB_REG(2)
#define REG_A0 OPENBIOS_TCB_REG(4)
#define REG_A1 OPENBIOS_TCB_REG(5)

static volatile u32* tcb_at(u32 index) { return (volatile u32*)((u8*)k_tcbs + index * OPENBIOS_TCB_BYTES); }
/* Only the low 16 bits select the slot, so both a handle such as 0xF1000003 and the bare index 3
   reach block 3. Words 0 to 4 of a block are class, state, spec, mode and handler. */
static volatile u32* ev_at(u32 handle) {
    return (volatile u32*)((u8*)k_evcbs + (handle & 0xFFFF) * OPENBIOS_EVCB_BYTES);
}

/* The count grows without wrapping and only the index is masked, which requires the ring size to
   be a power of two. The byte is stored before the count, so a reader that trusts the count does
   not meet an unwritten byte. */
void k_putchar(int c) {
    volatile u32* tty = (volatile u32*)OPENBIOS_TTY_BASE;
    u32 n = tty[OPENBIOS_TTY_OFF_COUNT / 4];
    MEM8(OPENBIOS_TTY_DATA + (n & (OPENBIOS_TTY_SIZE - 1))) = (u8)c;
    tty[OPENBIOS_TTY_OFF_COUNT / 4] = n + 1;
}

int k_puts(const char* s) {
    while (*s) k_putchar(*s++);
    k_putchar('\n');
    return 1;
}

static int k_irq_default(void);

/* Zero selects the default table size, while a request above the maximum is clamped to it. All
   earlier events, threads and chain entries are dropped. */
void k_init(u32 events, u32 threads) {
    u32 i;
    if (events == 0 || events > OPENBIOS_EVCB_MAX) events = events ? OPENBIOS_EVCB_MAX : OPENBIOS_EVCB_DEFAULT;
    if (threads == 0 || threads > OPENBIOS_TCB_MAX) threads = threads ? OPENBIOS_TCB_MAX : OPENBIOS_TCB_DEFAULT;
    k_ev_count = events;
    k_tcb_count = threads;
    for (i = 0; i < sizeof(k_tcbs) / 4; i++) k_tcbs[i] = 0;
    for (i = 0; i < sizeof(k_evcbs) / 4; i++) k_evcbs[i] = 0;
    for (i = 0; i < threads; i++) tcb_at(i)[0] = OPENBIOS_TCB_FREE;
    /* Slot 0 is claimed for the code already running, so k_open_thread cannot hand it out. */
    tcb_at(0)[0] = OPENBIOS_TCB_INUSE;
    k_pcb = (u32)k_tcbs;
    MEM32(OPENBIOS_VAR_PCB) = (u32)&k_pcb;
    MEM32(OPENBIOS_VAR_PCB_SIZE) = 4;
    MEM32(OPENBIOS_VAR_TCB_BASE) = (u32)k_tcbs;
    MEM32(OPENBIOS_VAR_TCB_SIZE) = threads * OPENBIOS_TCB_BYTES;
    MEM32(OPENBIOS_VAR_EVCB_BASE) = (u32)k_evcbs;
    MEM32(OPENBIOS_VAR_EVCB_SIZE) = events * OPENBIOS_EVCB_BYTES;
    for (i = 0; i < 4; i++) {
        k_chains[i] = 0;
        k_rcnt_autoack[i] = 1;
    }
    k_custom_exit = 0;
    k_default_irq[0] = 0;
    k_default_irq[1] = 0;
    k_default_irq[2] = (u32)k_irq_default;
    /* The default entry goes in the last chain so that handlers of priorities 0 to 2 see an
       interrupt before it is acknowledged here. */
    k_chains[3] = (u32)k_default_irq;
    k_pad_hook = 0;
    k_pad_clear = 1;
    /* SetConf rebuilds the tables during boot: what was printed so far stays. */
    if (MEM32(OPENBIOS_TTY_BASE + OPENBIOS_TTY_OFF_MAGIC) != OPENBIOS_TTY_MAGIC) {
        MEM32(OPENBIOS_TTY_BASE + OPENBIOS_TTY_OFF_MAGIC) = OPENBIOS_TTY_MAGIC;
        MEM32(OPENBIOS_TTY_BASE + OPENBIOS_TTY_OFF_SIZE) = OPENBIOS_TTY_SIZE;
        MEM32(OPENBIOS_TTY_BASE + OPENBIOS_TTY_OFF_COUNT) = 0;
    }
}

/* ---- events ---- */

int k_deliver_event(u32 cls, u32 spec) {
    /* Only enabled events match, so a second delivery before the first is consumed is merged into
       it. One call can reach several events with the same class and spec. */
    u32 i;
    for (i = 0; i < k_ev_count; i++) {
        volatile u32* e = ev_at(i);
        if (e[1] != OPENBIOS_EV_ENABLED || e[0] != cls || e[2] != spec) continue;
        if (e[3] == OPENBIOS_EV_MODE_READY)
            e[1] = OPENBIOS_EV_READY;
        else if (e[3] == OPENBIOS_EV_MODE_CALL && e[4])
            ((event_fn)e[4])();
    }
    return 0;
}

u32 k_open_event(u32 cls, u32 spec, u32 mode, u32 handler) {
    u32 i;
    for (i = 0; i < k_ev_count; i++) {
        volatile u32* e = ev_at(i);
        if (e[1] != OPENBIOS_EV_FREE) continue;
        e[0] = cls;
        e[2] = spec;
        e[3] = mode;
        e[4] = handler;
        /* The state is written last, so the block is not taken for a live event while half filled.
           The caller still has to enable it. */
        e[1] = OPENBIOS_EV_DISABLED;
        return 0xF1000000u | i;
    }
    return 0xFFFFFFFFu;
}

int k_close_event(u32 h) {
    ev_at(h)[1] = OPENBIOS_EV_FREE;
    return 1;
}

/* Spins until a delivery, normally from an interrupt, marks the event ready, then consumes it by
   enabling it again. A free or disabled event returns 0 at once. Call-mode events are not marked
   ready by k_deliver_event. */
int k_wait_event(u32 h) {
    volatile u32* e = ev_at(h);
    for (;;) {
        u32 st = e[1];
        if (st == OPENBIOS_EV_READY) {
            e[1] = OPENBIOS_EV_ENABLED;
            return 1;
        }
        if (st != OPENBIOS_EV_ENABLED) return 0;
    }
}

int k_test_event(u32 h) {
    volatile u32* e = ev_at(h);
    if (e[1] != OPENBIOS_EV_READY) return 0;
    e[1] = OPENBIOS_EV_ENABLED;
    return 1;
}

int k_enable_event(u32 h) {
    volatile u32* e = ev_at(h);
    /* Enabling an event that is already ready discards the pending delivery. */
    if (e[1] != OPENBIOS_EV_FREE) e[1] = OPENBIOS_EV_ENABLED;
    return 1;
}

int k_disable_event(u32 h) {
    volatile u32* e = ev_at(h);
    if (e[1] != OPENBIOS_EV_FREE) e[1] = OPENBIOS_EV_DISABLED;
    return 1;
}

int k_undeliver_event(u32 cls, u32 spec) {
    u32 i;
    for (i = 0; i < k_ev_count; i++) {
        volatile u32* e = ev_at(i);
        if (e[1] == OPENBIOS_EV_READY && e[3] == OPENBIOS_EV_MODE_READY && e[0] == cls && e[2] == spec)
            e[1] = OPENBIOS_EV_ENABLED;
    }
    return 0;
}

/* ---- threads ---- */

u32 k_open_thread(u32 pc, u32 sp, u32 gp) {
    u32 i, w;
    for (i = 0; i < k_tcb_count; i++) {
        volatile u32* t = tcb_at(i);
        if (t[0] == OPENBIOS_TCB_INUSE) continue;
        /* Clearing starts at word 1 because word 0 is the state, which is set only once the saved
           registers are complete. The new thread does not run until a ChangeThread syscall selects
           its TCB. */
        for (w = 1; w < OPENBIOS_TCB_BYTES / 4; w++) t[w] = 0;
        TCB_WORD(t, OPENBIOS_TCB_EPC) = pc;
        TCB_WORD(t, OPENBIOS_TCB_REG(28)) = gp;
        TCB_WORD(t, OPENBIOS_TCB_REG(29)) = sp;
        TCB_WORD(t, OPENBIOS_TCB_REG(30)) = sp;
        TCB_WORD(t, OPENBIOS_TCB_SR) = 0x404; /* pushed form: interrupts on after RFE */
        t[0] = OPENBIOS_TCB_INUSE;
        return 0xFF000000u | i;
    }
    return 0xFFFFFFFFu;
}

int k_close_thread(u32 h) {
    tcb_at(h & 0xFFFF)[0] = OPENBIOS_TCB_FREE;
    return 1;
}

/* ---- root counters ---- */

static int rcnt_index(u32 spec) {
    /* The subtraction is unsigned, so a spec below the first class wraps to a large number and is
       rejected by the same test as one that is too high. */
    u32 n = spec - OPENBIOS_RCNT_CLASS(0);
    return n < 4 ? (int)n : -1;
}

/* Counters 0, 1 and 2 use interrupt bits 4, 5 and 6; index 3 stands for vblank, which is bit 0. */
static u32 rcnt_irq_bit(int n) { return n == 3 ? 1u : 1u << (4 + n); }

int k_stop_rcnt(u32 spec) {
    int n = rcnt_index(spec);
    if (n < 0) return 0;
    MEM32(I_MASK) &= ~rcnt_irq_bit(n);
    return 1;
}

int k_start_rcnt(u32 spec) {
    int n = rcnt_index(spec);
    if (n < 0) return 0;
    MEM32(I_MASK) |= rcnt_irq_bit(n);
    return 1;
}

int k_set_rcnt(u32 spec, u32 target, u32 mode) {
    int n = rcnt_index(spec);
    u32 m = 0x0008; /* reset at target */
    if (n < 0) return 0;
    /* The interrupt is masked while the counter is reprogrammed and stays masked, so k_start_rcnt
       must follow if interrupts are wanted. Vblank has no registers to program and stops here. */
    k_stop_rcnt(spec);
    if (n == 3) return 1;
    if (mode & OPENBIOS_RCNT_MODE_INTR) m |= 0x0050; /* IRQ at target, repeated */
    /* The clock source field differs by counter: for counter 2 the value 0x0200 selects the system
       clock divided by eight, while 0x0100 selects the dot clock or hblank on counters 0 and 1.
       Counter 2 with the interrupt flag and this bit gives 0x0008 + 0x0050 + 0x0200 = 0x0258. */
    if (mode & 0x0001) m |= n == 2 ? 0x0200 : 0x0100;
    if (mode & 0x0010) m |= 0x0001;
    MEM32(RCNT_MODE(n)) = m;
    MEM32(RCNT_TARGET(n)) = target & 0xFFFF;
    return 1;
}

u32 k_get_rcnt(u32 spec) {
    int n = rcnt_index(spec);
    if (n < 0 || n == 3) return 0;
    return MEM32(RCNT_VALUE(n)) & 0xFFFF;
}

int k_reset_rcnt(u32 spec) {
    int n = rcnt_index(spec);
    if (n < 0 || n == 3) return 0;
    MEM32(RCNT_VALUE(n)) = 0;
    return 1;
}

/* Index 3 controls vblank. With the flag at zero, k_irq_default still delivers the event but
   leaves the acknowledgement to someone else. */
u32 k_change_clear_rcnt(u32 t, u32 flag) {
    u32 old;
    if (t > 3) return 0;
    old = k_rcnt_autoack[t];
    k_rcnt_autoack[t] = flag;
    return old;
}

/* B(5Bh) ChangeClearPad(flag): whether the pad reader acknowledges the vblank. */
u32 k_change_clear_pad(u32 flag) {
    u32 old = k_pad_clear;
    k_pad_clear = flag;
    return old;
}

/* Pads, root counters and vblank: acknowledge (unless told not to) and deliver. */
static int k_irq_default(void) {
    /* This snapshot is taken before the pad hook runs, so vblank is still delivered as an event
       below even when the pad path has already acknowledged it. */
    u32 pend = MEM32(I_STAT) & MEM32(I_MASK);
    int n;
    if ((pend & 1) && k_pad_hook) {
        ((event_fn)k_pad_hook)();
        if (k_pad_clear) MEM32(I_STAT) = ~1u;
    }
    for (n = 0; n < 4; n++) {
        u32 bit = rcnt_irq_bit(n);
        if (!(pend & bit)) continue;
        /* Writing 0 to a status bit acknowledges it and writing 1 leaves it alone, so ~bit clears
           just this source. It precedes delivery, so an interrupt raised during a handler stays
           pending. */
        if (k_rcnt_autoack[n]) MEM32(I_STAT) = ~bit;
        k_deliver_event(OPENBIOS_RCNT_CLASS(n), OPENBIOS_RCNT_SPEC_INT);
    }
    return 0;
}

/* ---- interrupt chains ---- */

int k_enq_int_rp(u32 prio, u32* entry) {
    if (prio > 3) return 0;
    /* New entries go to the front, so the latest one at a priority runs first, and at priority 3
       ahead of the default entry. The entry is linked in place and must stay in memory until it is
       removed. */
    entry[0] = k_chains[prio];
    k_chains[prio] = (u32)entry;
    return 1;
}

int k_deq_int_rp(u32 prio, u32* entry) {
    /* Walking the links instead of the entries lets the head and the middle of a chain be unlinked
       by the same store. */
    u32* link;
    if (prio > 3) return 0;
    for (link = &k_chains[prio]; *link; link = (u32*)*link) {
        if (*link == (u32)entry) {
            *link = entry[0];
            return 1;
        }
    }
    return 0;
}

/* ---- exceptions ---- */

void k_set_default_exit(void) { k_custom_exit = 0; }
void k_set_custom_exit(u32 buf) { k_custom_exit = buf; }
u32 k_get_b0_table(void) { return (u32)k_btable; }
u32 k_get_c0_table(void) { return (u32)k_ctable; }

static void k_syscall(volatile u32* t) {
    switch (TCB_WORD(t, REG_A0)) {
    case 1: /* EnterCriticalSection: returns whether interrupts were on */
        /* Bit 2 of the saved status is the interrupt enable from before the exception, which RFE
           moves back into force. A saved 0x404 therefore returns 1 and becomes 0x400. */
        TCB_WORD(t, REG_V0) = (TCB_WORD(t, OPENBIOS_TCB_SR) >> 2) & 1;
        TCB_WORD(t, OPENBIOS_TCB_SR) &= ~0x4u;
        break;
    case 2: /* ExitCriticalSection */
        TCB_WORD(t, OPENBIOS_TCB_SR) |= 0x404u;
        TCB_WORD(t, REG_V0) = 0;
        break;
    case 3: { /* ChangeThread: a1 = target TCB */
        u32 target = TCB_WORD(t, REG_A1);
        u32 off = target - (u32)k_tcbs;
        /* An address below the table wraps to a large offset, so one comparison checks both ends.
           A target that fails either test leaves the current thread running. */
        if (off < k_tcb_count * OPENBIOS_TCB_BYTES && MEM32(target) == OPENBIOS_TCB_INUSE) k_pcb = target;
        break;
    }
    default:
        break;
    }
}

void k_exception_c(u32 cause, volatile u32* tcb) {
    u32 code = (cause >> 2) & 0x1F;
    int prio;
    if (code == 8) {
        k_syscall(tcb);
        return;
    }
    if (code != 0) {
        k_puts("OpenBIOS: unhandled exception");
        for (;;) {
        }
    }
    for (prio = 0; prio < 4; prio++) {
        u32* e;
        for (e = (u32*)k_chains[prio]; e; e = (u32*)e[0]) {
            if (e[2]) {
                int r = ((irq_first_fn)e[2])();
                /* The second function runs only if the first returned nonzero, and receives that
                   value. Later entries are still called either way. */
                if (r && e[1]) ((irq_second_fn)e[1])(r);
            }
        }
    }
}

/* ---- memory ---- */

void* k_memcpy(void* dst, const void* src, u32 n) {
    u8* d = dst;
    const u8* s = src;
    if (!d) return 0;
    /* One test covers both addresses and the length: any low bit set in the OR forces the byte
       loop. Word accesses need alignment, and a length that is a multiple of four lets the
       countdown land exactly on zero. */
    if ((((u32)d | (u32)s | n) & 3) == 0) {
        u32* dw = (u32*)d;
        const u32* sw = (const u32*)s;
        for (; n; n -= 4) *dw++ = *sw++;
        return dst;
    }
    while (n--) *d++ = *s++;
    return dst;
}

void* k_memset(void* dst, int c, u32 n) {
    u8* d = dst;
    if (!d) return 0;
    while (n--) *d++ = (u8)c;
    return dst;
}
