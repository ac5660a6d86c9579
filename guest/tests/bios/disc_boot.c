/* Booted from a disc through SYSTEM.CNF: reports the registers and bss the BIOS left,
 * lists a directory of the disc, reads a two-sector file whole and in pieces (CRC-32),
 * and checks that a missing file is refused. */
#include "bios_io.h"

extern unsigned entry_regs[5];
static unsigned char s_buf[8192];
static unsigned s_bss_probe[512];

struct dirent {
    char name[20];
    unsigned attr, size, next, head;
    char system[4];
};

int main(void) {
    struct dirent e;
    unsigned i, zero = 1, n = 0;
    char* text = RESULT_TEXT;
    int fd, got;

    RESULT(0) = entry_regs[0];
    RESULT(1) = entry_regs[1];
    RESULT(2) = entry_regs[2];
    for (i = 0; i < 512; i++) zero &= s_bss_probe[i] == 0;
    for (i = 0; i < sizeof s_buf; i++) zero &= s_buf[i] == 0;
    RESULT(3) = zero;

    /* Directory listing: "NAME;1 size\n" per entry. */
    if (firstfile("cdrom:\\DATA\\*", &e)) {
        do {
            const char* p = e.name;
            while (*p) *text++ = *p++;
            *text++ = ' ';
            n++;
            {
                char digits[12];
                int k = 0;
                unsigned v = e.size;
                do digits[k++] = (char)('0' + v % 10); while (v /= 10);
                while (k) *text++ = digits[--k];
            }
            *text++ = '\n';
        } while (nextfile(&e));
    }
    *text = 0;
    RESULT(4) = n;

    fd = open("cdrom:\\DATA\\TWO.BIN;1", OPENBIOS_O_RDONLY);
    RESULT(5) = fd >= 0;
    got = read(fd, s_buf, sizeof s_buf);
    RESULT(6) = (unsigned)got;
    RESULT(7) = got > 0 ? crc32(s_buf, (unsigned)got) : 0;
    /* The same bytes again in odd pieces across the sector boundary. */
    lseek(fd, 0, 0);
    for (i = 0; i < sizeof s_buf; i++) s_buf[i] = 0;
    got = 0;
    while (1) {
        int r = read(fd, s_buf + got, 1000);
        if (r <= 0) break;
        got += r;
    }
    RESULT(8) = crc32(s_buf, (unsigned)got);
    RESULT(9) = (unsigned)lseek(fd, -96, 2);
    RESULT(10) = (unsigned)read(fd, s_buf, 4096);
    close(fd);
    RESULT(11) = (unsigned)open("cdrom:\\DATA\\NOPE.BIN;1", OPENBIOS_O_RDONLY);
    RESULT(12) = (unsigned)GetLastError();
    RESULT(13) = (unsigned)read(fd, s_buf, 16); /* closed */

    printf("disc boot done\n");
    done();
    return 0;
}
