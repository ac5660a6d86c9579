/* The kernel calls SDK libraries of the era make besides the ones other programs cover:
 * string scans, sort and search, character I/O on descriptors, the vector reinstall, the
 * memory size, the card auto-format switch and the kanji font look-ups. Each result goes to
 * a RESULT word; strtok's pieces and the sorted table go to RESULT_TEXT. */
#include "bios_io.h"

char* strpbrk(const char* s, const char* set);
unsigned strspn(const char* s, const char* set);
unsigned strcspn(const char* s, const char* set);
char* strtok(char* s, const char* set);
void qsort(void* base, unsigned count, unsigned size, int (*cmp)(const void*, const void*));
void* bsearch(const void* key, const void* base, unsigned count, unsigned size, int (*cmp)(const void*, const void*));
int isatty(int fd);
int getc(int fd);
int putc(int c, int fd);
int B_isatty(int fd);
int B_getc(int fd);
int B_putc(int c, int fd);
void init_a0_b0_c0_vectors(void);
void SetMemSize(unsigned mb);
unsigned set_card_auto_format(unsigned flag);
int Krom2RawAdd(unsigned sjis);
int Krom2Offset(unsigned sjis);

static int cmp_int(const void* a, const void* b) {
    const int x = *(const int*)a, y = *(const int*)b;
    return x < y ? -1 : x > y;
}

static char* put_text(char* out, const char* s) {
    while (*s) *out++ = *s++;
    *out = 0;
    return out;
}

int main(void) {
    static const char text[] = "key=value; other = 12";
    char buf[32], *tok, *out = RESULT_TEXT;
    static int table[11] = {42, -7, 19, 0, 19, 1000, -300, 5, 8, 3, 2};
    int key, fd, i;
    unsigned* vec_b = (unsigned*)0x800000B0u;
    unsigned saved;

    RESULT(0) = (unsigned)(strpbrk(text, ";=") - text); /* 3 */
    RESULT(1) = strpbrk(text, "#") == 0;                /* 1 */
    RESULT(2) = strspn("   x", " ");                    /* 3 */
    RESULT(3) = strcspn(text, ";");                     /* 9 */

    memcpy(buf, "a, b,,c", 8);
    for (tok = strtok(buf, ", "); tok; tok = strtok(0, ", ")) {
        out = put_text(out, tok);
        out = put_text(out, "|");
    }

    qsort(table, 11, sizeof table[0], cmp_int);
    for (i = 0; i < 11; i++) RESULT(20 + i) = (unsigned)table[i];
    key = 19;
    RESULT(4) = (unsigned)((int*)bsearch(&key, table, 11, sizeof table[0], cmp_int) - table); /* 7 or 8 */
    key = 4;
    RESULT(5) = bsearch(&key, table, 11, sizeof table[0], cmp_int) == 0; /* 1 */

    RESULT(6) = isatty(1) << 4 | isatty(5) << 1 | B_isatty(0); /* 0x11 */
    fd = open("cdrom:\\DATA.TXT;1", OPENBIOS_O_RDONLY);
    RESULT(7) = getc(fd) | B_getc(fd) << 8; /* "OK" */
    close(fd);
    RESULT(8) = (unsigned)getc(fd);         /* closed: -1 */
    RESULT(9) = (unsigned)putc('!', 1) << 8 | (unsigned)B_putc('\n', 1); /* the TTY */

    saved = vec_b[0];
    vec_b[0] = 0;
    init_a0_b0_c0_vectors();
    FlushCache();
    RESULT(10) = vec_b[0] == saved;
    RESULT(11) = StartPad(); /* a B-table call through the reinstalled vector */
    StopPad();

    RESULT(12) = *(volatile unsigned*)0x80000060u; /* 2 after boot */
    SetMemSize(8);
    RESULT(13) = *(volatile unsigned*)0x80000060u;
    SetMemSize(3); /* refused */
    RESULT(14) = *(volatile unsigned*)0x80000060u;

    RESULT(15) = set_card_auto_format(0);
    RESULT(16) = set_card_auto_format(1);
    RESULT(17) = (unsigned)Krom2RawAdd(0x824F);
    RESULT(18) = (unsigned)Krom2Offset(0x824F);
    done();
    return 0;
}
