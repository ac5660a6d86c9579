/* Vertical blank through the kernel's root-counter event, pads through InitPad/StartPad,
 * files through the BIOS, a CPU-time meter on root counter 2. */
#include "demo.h"
#include "kv_bios.h"

/* Sets up and wraps what the demo needs from the machine: a frame count, pad state, CPU timing,
   file reads and image uploads. sys_init must run first, because sys_vsync_wait spins on a counter
   that only the event handler raises, and pad_update decodes a buffer the kernel fills in the
   background. pack_find returns pointers into the caller's pack. */
#define RCNT2_VALUE REG32(0x1F801120)

static volatile u32 s_vsync;
static u8 s_pad_buf[2][34];
static u16 s_prev_held;

static void vsync_event(void) { s_vsync++; }

void sys_init(void) {
    unsigned ev;
    EnterCriticalSection();
    ev = OpenEvent(OPENBIOS_RCNT_CLASS(3), OPENBIOS_RCNT_SPEC_INT, OPENBIOS_EV_MODE_CALL, vsync_event);
    EnableEvent(ev);
    StartRCnt(OPENBIOS_RCNT_CLASS(3));
    SetRCnt(OPENBIOS_RCNT_CLASS(2), 0xFFFF, 0x0001); /* free running at 1/8 of the CPU clock */
    InitPad(s_pad_buf[0], sizeof s_pad_buf[0], s_pad_buf[1], sizeof s_pad_buf[1]);
    StartPad();
    ChangeClearPad(1);
    ExitCriticalSection();
}

u32 sys_vsync_count(void) { return s_vsync; }

/* Waits for the count to change, so it returns at the next vblank however late in the frame it is
   called; with interrupts off it never returns. */
void sys_vsync_wait(void) {
    u32 now = s_vsync;
    while (s_vsync == now) {
    }
}

void sys_cpu_timer_start(void) { RCNT2_VALUE = 0; }
/* The 16-bit count wraps after 65,536 x 8 = 524,288 CPU cycles, so longer spans read short. */
u32 sys_cpu_timer_read(void) { return RCNT2_VALUE & 0xFFFF; }

static s16 stick(u8 v) { return (s16)((int)v - 128); }

void pad_update(PadState* p) {
    const u8* b = s_pad_buf[0];
    u16 held = 0;
    p->connected = b[0] == 0;
    p->analog = 0;
    p->lx = p->ly = p->rx = p->ry = 0;
    if (p->connected) {
        /* Buttons arrive active low: bytes FE FF give held = 0x0001. */
        held = (u16)~(b[2] | b[3] << 8);
        if ((b[1] >> 4) == 7) {
            p->analog = 1;
            p->rx = stick(b[4]);
            p->ry = stick(b[5]);
            p->lx = stick(b[6]);
            p->ly = stick(b[7]);
        }
    }
    p->held = held;
    /* Only buttons that were up at the previous call count; an unplugged pad stores 0, so a button
       held while replugging counts as pressed. */
    p->pressed = held & (u16)~s_prev_held;
    s_prev_held = held;
}

/* Names fill at most 8 bytes and need no terminator at full length; characters of b past the
   eighth are ignored. */
static int name_eq(const u8* a, const char* b) {
    int i;
    for (i = 0; i < 8; i++) {
        if (a[i] != (u8)b[i]) return 0;
        if (!b[i]) return 1;
    }
    return 1;
}

const u8* pack_find(const u8* pack, const char* name, u32* size) {
    const u32* w = (const u32*)pack;
    u32 i, n;
    if (w[0] != 0x4B50564Bu) return 0; /* "KVPK" */
    n = w[1];
    for (i = 0; i < n; i++) {
        /* Entries are 16 bytes after an 8-byte header: name, offset from the pack's start, size.
           Entry 2 starts at byte 40. */
        const u8* e = pack + 8 + 16 * i;
        if (name_eq(e, name)) {
            if (size) *size = *(const u32*)(e + 12);
            return pack + *(const u32*)(e + 8);
        }
    }
    return 0;
}

int disc_read_file(const char* path, void* dst, u32 max) {
    int fd = open(path, OPENBIOS_O_RDONLY), n;
    if (fd < 0) return -1;
    n = read(fd, dst, max);
    close(fd);
    return n;
}

void tim_upload(const u8* tim) {
    const u32* w = (const u32*)tim;
    const u8* p = tim + 8;
    if (w[0] != 0x10) return;
    if (w[1] & 8) {
        const u16* c = (const u16*)(p + 4);
        gpu_upload(c[0], c[1], c[2], c[3], c + 4);
        /* The colour table block begins with its own byte length, so adding it lands on the image
           block. */
        p += *(const u32*)p;
    }
    {
        const u16* i = (const u16*)(p + 4);
        gpu_upload(i[0], i[1], i[2], i[3], i + 4);
    }
}
