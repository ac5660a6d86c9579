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

/* Words 1.. of the result area; word 0 is the done word, written last. */
#define RESULT(n) (((volatile unsigned*)GUEST_RESULT_ADDR)[1 + (n)])
#define RESULT_TEXT ((char*)(GUEST_RESULT_ADDR + 0x400))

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
