/* Kernel calls of the BIOS test programs (stubs in bios_stubs.S) and their result area. */
#ifndef BIOS_IO_H
#define BIOS_IO_H
#include "guest_asm.h"
#include "openbios_abi.h"

int printf(const char* fmt, ...);
void FlushCache(void);
void* memcpy(void* d, const void* s, unsigned n);
int open(const char* path, unsigned mode);
int lseek(int fd, int offset, int origin);
int read(int fd, void* dst, unsigned len);
int write(int fd, const void* src, unsigned len);
int close(int fd);
void* firstfile(const char* pattern, void* dirent);
void* nextfile(void* dirent);
int erase(const char* path);
int rename(const char* from, const char* to);
int format(const char* dev);
int GetLastError(void);
int InitPad(void* buf1, unsigned size1, void* buf2, unsigned size2);
int StartPad(void);
void StopPad(void);
int ChangeClearPad(int flag);
unsigned OpenEvent(unsigned cls, unsigned spec, unsigned mode, void (*handler)(void));
int EnableEvent(unsigned h);
int TestEvent(unsigned h);
int _card_info(int port);
int _card_read(int port, unsigned frame, void* dst);
int _card_write(int port, unsigned frame, const void* src);
int _card_load(int port);
void InitCard(int pad_enable);
void StartCard(void);
void StopCard(void);

/* The header Load and LoadTest fill and Exec takes. */
struct exec_header {
    unsigned pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
    unsigned saved[5];
};
unsigned LoadTest(const char* path, struct exec_header* h);
int Load(const char* path, struct exec_header* h);
int Exec(struct exec_header* h, int argc, char** argv);
void LoadExec(const char* path, unsigned stack, unsigned stack_size);
void SetConf(unsigned events, unsigned threads, unsigned stack);
void GetConf(unsigned* events, unsigned* threads, unsigned* stack);
int GPU_cw(unsigned word);
unsigned GetGPUStatus(void);
void GPU_dw(unsigned x, unsigned y, unsigned w, unsigned h, const unsigned* src);
void gpu_send_dma(unsigned x, unsigned y, unsigned w, unsigned h, const unsigned* src);
unsigned ChangeClearRCnt(unsigned counter, unsigned flag);

/* Words 1.. of the result area; word 0 is the done word, written last. */
#define RESULT(n) (((volatile unsigned*)GUEST_RESULT_ADDR)[1 + (n)])
#define RESULT_TEXT ((char*)(GUEST_RESULT_ADDR + 0x400))

/* The loader test's child: its run count at this result word, then stack and argc of each
 * run; the stacks it is started with (top of stack). */
#define EXEC_CHILD_RUNS 24
#define EXEC_CHILD_STACK 0x800F0000u
#define EXEC_CHILD_STACK2 0x801FD800u

static inline unsigned crc32(const unsigned char* p, unsigned n) {
    unsigned c = 0xFFFFFFFFu, k;
    while (n--) {
        c ^= *p++;
        for (k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

static inline void done(void) { *(volatile unsigned*)GUEST_RESULT_ADDR = GUEST_DONE_MAGIC; }

#endif
