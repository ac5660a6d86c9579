/* Kernel calls through the A, B and C vectors (stubs in kv_bios.S), the way SDK libraries
 * reach the BIOS: files on cdrom: and bu00:, pads, events, interrupt chains, the TTY. */
#ifndef KV_BIOS_H
#define KV_BIOS_H

#include "openbios_abi.h"

/* A-table. */
int open(const char* path, unsigned mode);
int lseek(int fd, int offset, int origin);
int read(int fd, void* dst, unsigned len);
int write(int fd, const void* src, unsigned len);
int close(int fd);
int printf(const char* fmt, ...);
char* strncpy(char* dst, const char* src, unsigned n);
void* memcpy(void* dst, const void* src, unsigned n);
void* memset(void* dst, int v, unsigned n);
void FlushCache(void);

/* B-table. */
unsigned OpenEvent(unsigned cls, unsigned spec, unsigned mode, void (*handler)(void));
int CloseEvent(unsigned event);
int TestEvent(unsigned event);
int EnableEvent(unsigned event);
int InitPad(void* buf1, unsigned size1, void* buf2, unsigned size2);
int StartPad(void);
void StopPad(void);
int format(const char* device);
void* firstfile(const char* pattern, void* dirent);
void* nextfile(void* dirent);
int erase(const char* path);
int GetLastError(void);
int ChangeClearPad(int flag);
int SetRCnt(unsigned spec, unsigned target, unsigned mode);
int StartRCnt(unsigned spec);
int CdGetLbn(const char* path); /* A(A4h): a file's first sector, or -1 */

/* C-table: interrupt chain entries are {next, second handler, first handler, spare}. */
int SysEnqIntRP(int priority, unsigned* entry);
int SysDeqIntRP(int priority, unsigned* entry);

/* System calls. */
int EnterCriticalSection(void);
void ExitCriticalSection(void);

#ifndef OPENBIOS_O_RDONLY /* older ABI header: the standard open modes */
#define OPENBIOS_O_RDONLY 0x0001u
#define OPENBIOS_O_WRONLY 0x0002u
#define OPENBIOS_O_CREAT 0x0200u
#endif

/* The card driver's answer when a card has no file system yet. */
#define KV_E_FORMAT 31

struct kv_dirent {
    char name[20];
    unsigned attr, size, next, head;
    char system[4];
};

#endif
