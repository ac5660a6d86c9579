/* Uses the BIOS the way SDK programs do: printf, events, a thread switch, an
 * interrupt handler chained on root counter 2 and FlushCache. Results go to
 * GUEST_RESULT_ADDR + 4.. as words; the done word is written last. */
#include "guest_asm.h"
#include "openbios_abi.h"

/* Exercises kernel services one after another in main and stores each outcome as a result word for
   a reader outside the program. Event, thread and interrupt callbacks report back only through
   static counters and flags, which main copies into the results. */
int printf(const char* fmt, ...);
void FlushCache(void);
void* memcpy(void* d, const void* s, unsigned n);
int SetRCnt(unsigned spec, unsigned target, unsigned mode);
int StartRCnt(unsigned spec);
int StopRCnt(unsigned spec);
int DeliverEvent(unsigned cls, unsigned spec);
unsigned OpenEvent(unsigned cls, unsigned spec, unsigned mode, void (*handler)(void));
int CloseEvent(unsigned h);
int TestEvent(unsigned h);
int EnableEvent(unsigned h);
unsigned OpenThread(void (*pc)(void), unsigned sp, unsigned gp);
int ChangeThread(unsigned h);
int SysEnqIntRP(int prio, unsigned* entry);
int SysDeqIntRP(int prio, unsigned* entry);

#define RESULT(n) (((volatile unsigned*)GUEST_RESULT_ADDR)[1 + (n)])
#define I_STAT_REG (*(volatile unsigned*)0x1F801070)

/* Volatile because callbacks change these behind main's back; the wait loop on s_irq_count would
   otherwise be free to spin on a stale value. */
static volatile unsigned s_handler_calls;
static volatile unsigned s_irq_count;
static volatile unsigned s_thread_ran;
static unsigned s_main_thread = 0xFF000000u;
static unsigned s_irq_entry[4];
static unsigned s_thread_stack[256];

static void event_handler(void) { s_handler_calls++; }

static int rcnt2_irq(void) {
    if (!(I_STAT_REG & (1u << 6))) return 0;
    /* Writing 0 to an I_STAT bit acknowledges it and writing 1 leaves it alone, so only counter
       2's request is cleared. */
    I_STAT_REG = ~(1u << 6);
    s_irq_count++;
    /* Zero tells the kernel not to call the entry's second function, which is left null in
       s_irq_entry[1]. */
    return 0;
}

static void thread_body(void) {
    s_thread_ran = 1;
    /* The thread was entered without a caller, so it must switch away instead of returning. */
    ChangeThread(s_main_thread);
}

int main(void) {
    unsigned ev_ready, ev_call, th;
    static const char src[16] = "kestrovan-bios!";
    char dst[16];

    RESULT(0) = printf("bios test %d %s %x\n", 42, "ok", 0xBEEF);

    ev_ready = OpenEvent(0xF0000010, 0x20, OPENBIOS_EV_MODE_READY, 0);
    ev_call = OpenEvent(0xF0000010, 0x20, OPENBIOS_EV_MODE_CALL, event_handler);
    RESULT(1) = TestEvent(ev_ready);     /* disabled: 0 */
    EnableEvent(ev_ready);
    EnableEvent(ev_call);
    DeliverEvent(0xF0000010, 0x20);
    RESULT(2) = TestEvent(ev_ready);     /* delivered: 1 */
    RESULT(3) = TestEvent(ev_ready);     /* re-armed: 0 */
    RESULT(4) = s_handler_calls;         /* 1 */
    CloseEvent(ev_call);
    RESULT(5) = ev_ready;

    /* Index 252 of 256 leaves 16 bytes above the stack pointer, where the MIPS calling convention
       lets a function save its four register arguments. */
    th = OpenThread(thread_body, (unsigned)&s_thread_stack[252], 0);
    RESULT(6) = th;
    ChangeThread(th);
    RESULT(7) = s_thread_ran;            /* 1: came back here */

    /* The function must be in the entry before it is linked, and the entry linked before the
       counter starts, or an early interrupt would find no handler. */
    s_irq_entry[2] = (unsigned)rcnt2_irq;
    SysEnqIntRP(0, s_irq_entry);
    SetRCnt(OPENBIOS_RCNT_CLASS(2), 0x400, OPENBIOS_RCNT_MODE_INTR);
    StartRCnt(OPENBIOS_RCNT_CLASS(2));
    /* There is no timeout: without three interrupts the program stays here and the done word is
       never written. */
    while (s_irq_count < 3) {
    }
    StopRCnt(OPENBIOS_RCNT_CLASS(2));
    SysDeqIntRP(0, s_irq_entry);
    RESULT(8) = s_irq_count;             /* 3 */

    memcpy(dst, src, 16);
    FlushCache();
    RESULT(9) = dst[0] == 'k' && dst[14] == '!';
    printf("bios test done\n");
    /* Index -1 is word 0, at GUEST_RESULT_ADDR itself. */
    RESULT(-1) = GUEST_DONE_MAGIC;
    return 0;
}
