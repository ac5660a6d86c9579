/* The C library half of the A table: memory and string functions, printf,
 * a small heap and the conversion helpers. Runs from ROM. */
#include <stdarg.h>
#include "openbios.h"

KCALL int k_puts(const char* s);

/* Copies upwards from the first byte, so buffers that overlap with dst above src need rom_memmove. */
void* memcpy(void* dst, const void* src, unsigned n) {
    u8* d = dst;
    const u8* s = src;
    while (n--) *d++ = *s++;
    return dst;
}

void* memset(void* dst, int c, unsigned n) {
    u8* d = dst;
    while (n--) *d++ = (u8)c;
    return dst;
}

void* rom_memmove(void* dst, const void* src, unsigned n) {
    u8* d = dst;
    const u8* s = src;
    /* An upward copy is right when dst lies below src. Otherwise the copy runs from the last byte
       down, so that overlapped source bytes are read before they are overwritten. */
    if (d < s) {
        while (n--) *d++ = *s++;
    } else {
        while (n--) d[n] = s[n];
    }
    return dst;
}

int rom_memcmp(const void* a, const void* b, unsigned n) {
    const u8 *x = a, *y = b;
    for (; n; n--, x++, y++)
        if (*x != *y) return *x - *y;
    return 0;
}

void* rom_memchr(const void* p, int c, unsigned n) {
    const u8* s = p;
    for (; n; n--, s++)
        if (*s == (u8)c) return (void*)s;
    return 0;
}

void rom_bcopy(const void* src, void* dst, unsigned n) { rom_memmove(dst, src, n); }
void rom_bzero(void* dst, unsigned n) { memset(dst, 0, n); }

unsigned rom_strlen(const char* s) {
    const char* p = s;
    /* A null pointer counts as an empty string. */
    if (!s) return 0;
    while (*p) p++;
    return p - s;
}

char* rom_strcpy(char* d, const char* s) {
    char* r = d;
    while ((*d++ = *s++)) {
    }
    return r;
}

/* Writes exactly n bytes: a shorter s is padded with zeros, while one of n or more characters
   leaves d without a terminator. */
char* rom_strncpy(char* d, const char* s, unsigned n) {
    char* r = d;
    while (n && *s) {
        *d++ = *s++;
        n--;
    }
    while (n--) *d++ = 0;
    return r;
}

char* rom_strcat(char* d, const char* s) {
    rom_strcpy(d + rom_strlen(d), s);
    return d;
}

/* Appends at most n characters and then a terminator, so d needs room for its old length plus n +
   1 bytes. */
char* rom_strncat(char* d, const char* s, unsigned n) {
    char* p = d + rom_strlen(d);
    while (n-- && *s) *p++ = *s++;
    *p = 0;
    return d;
}

int rom_strcmp(const char* a, const char* b) {
    while (*a && *a == *b) {
        a++;
        b++;
    }
    /* Subtracting as unsigned bytes makes characters from 0x80 up sort after ASCII. */
    return (u8)*a - (u8)*b;
}

int rom_strncmp(const char* a, const char* b, unsigned n) {
    for (; n; n--, a++, b++) {
        if (*a != *b) return (u8)*a - (u8)*b;
        if (!*a) return 0;
    }
    return 0;
}

/* The match is tested before the end of the string, so c == 0 finds the terminator. That is why
   rom_strspn has to test *p itself before calling this. */
char* rom_strchr(const char* s, int c) {
    for (;; s++) {
        if (*s == (char)c) return (char*)s;
        if (!*s) return 0;
    }
}

char* rom_strrchr(const char* s, int c) {
    const char* r = 0;
    for (;; s++) {
        if (*s == (char)c) r = s;
        if (!*s) return (char*)r;
    }
}

char* rom_strstr(const char* h, const char* n) {
    unsigned len = rom_strlen(n);
    for (; *h; h++)
        if (rom_strncmp(h, n, len) == 0) return (char*)h;
    /* Reached only at the end of h, where nothing but an empty n can match. */
    return len ? 0 : (char*)h;
}

/* A(20h) strpbrk, A(21h) strspn, A(22h) strcspn, A(23h) strtok */
char* rom_strpbrk(const char* s, const char* set) {
    for (; *s; s++)
        if (rom_strchr(set, *s)) return (char*)s;
    return 0;
}

unsigned rom_strspn(const char* s, const char* set) {
    const char* p = s;
    while (*p && rom_strchr(set, *p)) p++;
    return (unsigned)(p - s);
}

unsigned rom_strcspn(const char* s, const char* set) {
    const char* p = s;
    while (*p && !rom_strchr(set, *p)) p++;
    return (unsigned)(p - s);
}

/* Where the next call with a null s resumes, or null once the string is used up. There is a single
   copy, so two strings cannot be tokenised in turns. */
static char* s_tok_next;
char* rom_strtok(char* s, const char* set) {
    char* start;
    if (!s) s = s_tok_next;
    if (!s) return 0;
    /* Skipping leading delimiters means that runs of them give no empty tokens: ",,a,b" with ","
       yields "a", then "b". */
    s += rom_strspn(s, set);
    if (!*s) {
        s_tok_next = 0;
        return 0;
    }
    start = s;
    s += rom_strcspn(s, set);
    /* The delimiter after the token is overwritten with a terminator, so the string must be
       writable; scanning later resumes just past it. */
    if (*s) {
        *s = 0;
        s_tok_next = s + 1;
    } else {
        s_tok_next = 0;
    }
    return start;
}

typedef int (*cmp_fn)(const void*, const void*);

static void swap_bytes(u8* a, u8* b, unsigned size) {
    while (size--) {
        u8 t = *a;
        *a++ = *b;
        *b++ = t;
    }
}

/* A(31h) qsort(base, count, size, cmp): a heap sort, no recursion and no scratch memory. */
static void sift_down(u8* base, unsigned root, unsigned count, unsigned size, cmp_fn cmp) {
    /* Restores the max-heap below root, given that both of its subtrees are heaps already. The
       children of index i are 2i + 1 and 2i + 2. */
    for (;;) {
        unsigned child = 2 * root + 1;
        if (child >= count) return;
        /* Picks the larger child; swapping up the smaller one would leave it above a larger
           sibling. */
        if (child + 1 < count && cmp(base + child * size, base + (child + 1) * size) < 0) child++;
        if (cmp(base + root * size, base + child * size) >= 0) return;
        swap_bytes(base + root * size, base + child * size, size);
        root = child;
    }
}

void rom_qsort(void* base, unsigned count, unsigned size, cmp_fn cmp) {
    u8* b = base;
    unsigned i;
    if (count < 2 || !size) return;
    /* Builds the heap from the last parent back to index 0. With 5 elements it starts at index 1,
       whose children are 3 and 4. */
    for (i = count / 2; i-- > 0;) sift_down(b, i, count, size, cmp);
    /* The largest remaining element is at index 0; it is swapped into slot i, its final place, and
       the heap shrinks to i elements. Elements that compare equal may change their relative order. */
    for (i = count - 1; i > 0; i--) {
        swap_bytes(b, b + i * size, size);
        sift_down(b, 0, i, size, cmp);
    }
}

/* A(36h) bsearch(key, base, count, size, cmp) */
void* rom_bsearch(const void* key, const void* base, unsigned count, unsigned size, cmp_fn cmp) {
    const u8* b = base;
    unsigned lo = 0, hi = count;
    /* A match, if there is one, lies in [lo, hi). The array must already be sorted in the order
       cmp defines; among duplicates the first one probed is returned, not necessarily the first in
       the array. */
    while (lo < hi) {
        unsigned mid = lo + (hi - lo) / 2;
        int c = cmp(key, b + mid * size);
        if (c == 0) return (void*)(b + mid * size);
        if (c < 0) hi = mid;
        else lo = mid + 1;
    }
    return 0;
}

int rom_toupper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
int rom_tolower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
int rom_abs(int v) { return v < 0 ? -v : v; }

/* Parses optional blanks, a sign and digits, and stops at the first character that is no digit of
   the base; end, if given, receives that position. */
long rom_strtol(const char* s, char** end, int base) {
    long v = 0;
    int neg = 0;
    while (*s == ' ' || *s == '\t' || *s == '\n') s++;
    if (*s == '-' || *s == '+') neg = *s++ == '-';
    /* The 0x prefix is skipped for base 16 as well as for base 0. Otherwise base 0 takes a leading
       0 as octal, so "010" gives 8. */
    if ((base == 0 || base == 16) && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s += 2;
        base = 16;
    } else if (base == 0) {
        base = *s == '0' ? 8 : 10;
    }
    for (;; s++) {
        int d;
        if (*s >= '0' && *s <= '9')
            d = *s - '0';
        else if ((*s | 32) >= 'a' && (*s | 32) <= 'z')
            d = (*s | 32) - 'a' + 10;
        else
            break;
        /* Letters count from 10 in either case, so this test also ends the number at a letter too
           large for the base; in base 8, "19" gives 1 and stops at the 9. */
        if (d >= base) break;
        v = v * base + d;
    }
    if (end) *end = (char*)s;
    return neg ? -v : v;
}

int rom_atoi(const char* s) { return (int)rom_strtol(s, 0, 10); }

/* State of a linear congruential generator, which wraps modulo 2^32. rom_rand returns bits 16 to
   30, since the low bits of such a generator repeat with short periods; after rom_srand(1) the
   first result is 16838. */
static u32 s_rand;
int rom_rand(void) {
    s_rand = s_rand * 1103515245u + 12345u;
    return (s_rand >> 16) & 0x7FFF;
}
void rom_srand(u32 seed) { s_rand = seed; }

/* ---- heap: first fit over blocks with a size word; bit 0 = in use ---- */

static u32* s_heap_start;
/* End of the heap, exclusive. Blocks lie back to back from s_heap_start up to here, and each size
   word counts itself, so adding it to a block's address gives the next block. */
static u32* s_heap_end;

/* Rounds the start up and the end down to whole words, then makes the area one free block. Sizes
   stay multiples of 4, which leaves bit 0 free for the in-use mark. */
void rom_init_heap(void* base, unsigned size) {
    s_heap_start = (u32*)(((u32)base + 3) & ~3u);
    s_heap_end = (u32*)(((u32)base + size) & ~3u);
    if (s_heap_end > s_heap_start + 1) s_heap_start[0] = (u32)((u8*)s_heap_end - (u8*)s_heap_start);
}

/* Returns the first free block that is large enough, or null when the walk finds none. A null
   s_heap_start, as before rom_init_heap, also ends in null. */
void* rom_malloc(unsigned n) {
    u32* b;
    n = (n + 7) & ~3u; /* payload rounded + the size word */
    for (b = s_heap_start; b && b < s_heap_end; b = (u32*)((u8*)b + (b[0] & ~1u))) {
        u32 size = b[0] & ~1u;
        /* A zero size would never advance the walk, so it counts as the end of the heap. */
        if (size == 0) break;
        if (b[0] & 1) continue;
        /* Freed blocks are joined here rather than in rom_free, by absorbing the free blocks that
           follow until one in use or the heap's end. */
        while ((u8*)b + size < (u8*)s_heap_end) { /* merge free neighbours */
            u32* next = (u32*)((u8*)b + size);
            if (next[0] & 1 || next[0] == 0) break;
            size += next[0];
        }
        /* Stored before the fit test, so the merge lasts even when the block is still too small. */
        b[0] = size;
        if (size < n) continue;
        /* Splits only if the rest can hold a size word and at least 4 bytes of payload. For a
           request of 10 bytes n is 16, so a 32-byte block leaves 16 free, while a 20-byte block is
           handed out whole. */
        if (size - n >= 8) {
            *(u32*)((u8*)b + n) = size - n;
            size = n;
        }
        b[0] = size | 1;
        return b + 1;
    }
    return 0;
}

/* Clears only the in-use bit in the word before the payload; p must be a pointer that rom_malloc
   returned, or null. */
void rom_free(void* p) {
    if (p) ((u32*)p)[-1] &= ~1u;
}

void* rom_calloc(unsigned n, unsigned size) {
    void* p = rom_malloc(n * size);
    if (p) memset(p, 0, n * size);
    return p;
}

/* Always moves to a new block, so both blocks must fit in the heap at once. If that fails, null is
   returned and the old block stays allocated with its contents. */
void* rom_realloc(void* p, unsigned n) {
    void* q;
    if (!p) return rom_malloc(n);
    q = rom_malloc(n);
    if (q) {
        /* The payload is the block size without its size word; copying the smaller of the two
           sizes keeps within both blocks. */
        unsigned old = (((u32*)p)[-1] & ~1u) - 4;
        memcpy(q, p, old < n ? old : n);
        rom_free(p);
    }
    return q;
}

/* ---- printf to the TTY ring ---- */

/* One conversion: the C library's flags, width, precision (-1 = none) and length. */
struct pf_spec {
    u8 left, plus, space, alt, zero;
    int width, prec;
};

static int pf_repeat(char c, int n) {
    int k;
    for (k = 0; k < n; k++) k_putchar(c);
    return k;
}

/* [spaces][prefix][zeros][body][spaces] within the field width. */
static int pf_field(const struct pf_spec* f, const char* prefix, int zeros, const char* body, int len) {
    /* pad is what remains of the width after prefix, zeros and body. It is clamped at 0, so a
       field too narrow for its content never truncates it. */
    int plen = (int)rom_strlen(prefix), pad = f->width - plen - zeros - len, count = 0;
    if (pad < 0) pad = 0;
    if (!f->left) count += pf_repeat(' ', pad);
    for (; *prefix; prefix++, count++) k_putchar(*prefix);
    count += pf_repeat('0', zeros);
    for (; len > 0; len--, count++) k_putchar(*body++);
    if (f->left) count += pf_repeat(' ', pad);
    return count;
}

/* Digits of a 64-bit value, least significant first, with 32-bit divides only (no libgcc). */
static int pf_digits(char* out, u32 hi, u32 lo, u32 base, const char* digits) {
    int n = 0;
    if (!hi) { /* the common case: one divide a digit */
        do {
            out[n++] = digits[lo % base];
            lo /= base;
        } while (lo);
        return n;
    }
    do {
        /* Long division in 16-bit steps: the remainder of hi is carried into the upper half of lo,
           and that remainder into the lower half. As base is at most 16, each t fits in 32 bits.
           For 2^32 in base 10, t is 65536, q1 is 6553 and 6 is carried; then t is 393216, giving
           digit 6 and q0 39321, so lo becomes 429496729. */
        u32 r = hi % base, t, q1, q0;
        hi /= base;
        t = r << 16 | lo >> 16;
        q1 = t / base;
        t = (t % base) << 16 | (lo & 0xFFFF);
        q0 = t / base;
        out[n++] = digits[t % base];
        lo = q1 << 16 | q0;
    } while (hi | lo);
    return n;
}

static int pf_integer(const struct pf_spec* f, char conv, u32 hi, u32 lo, int neg) {
    /* The longest case is a 64-bit value in octal, 22 digits, which fits both arrays. The third
       byte of prefix stays 0 to end the string. */
    char rev[24], body[24], prefix[3] = {0, 0, 0};
    const u32 base = conv == 'o' ? 8 : conv == 'x' || conv == 'X' || conv == 'p' ? 16 : 10;
    const int is_zero = !(hi | lo);
    int n = 0, i, zeros;
    /* A zero value with precision 0 has no digits at all; n stays 0 and only the prefix and
       padding can appear. */
    if (!(is_zero && f->prec == 0)) n = pf_digits(rev, hi, lo, base, conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef");
    for (i = 0; i < n; i++) body[i] = rev[n - 1 - i];
    zeros = f->prec > n ? f->prec - n : 0;
    if (conv == 'd' || conv == 'i')
        prefix[0] = neg ? '-' : f->plus ? '+' : f->space ? ' ' : 0;
    else if (conv == 'o' && f->alt && zeros == 0 && (n == 0 || body[0] != '0'))
        zeros = 1;
    else if (((conv == 'x' || conv == 'X') && f->alt && !is_zero) || conv == 'p')
        prefix[0] = '0', prefix[1] = conv == 'X' ? 'X' : 'x';
    /* Zero padding is turned into leading zeros of the number, so that the sign comes before them:
       "%+06d" of 42 has room for 3 and prints "+00042". A '-' flag or an explicit precision
       cancels it. */
    if (f->zero && !f->left && f->prec < 0) {
        const int room = f->width - (int)rom_strlen(prefix) - n;
        if (room > zeros) zeros = room;
    }
    return pf_field(f, prefix, zeros, body, n);
}

/* Reads the argument of an integer conversion as 64 bits. Lengths: 'H' hh, 'h', 0 none, 'l',
 * 'L' ll; signed conversions extend the sign. */
static unsigned long long pf_int_arg(va_list* ap, char len, int is_signed) {
    u32 v;
    if (len == 'L') return va_arg(*ap, unsigned long long);
    v = va_arg(*ap, u32);
    /* Narrow types arrive widened to a full word, so the value is cut back to its own width first;
       "%hhu" of 0x1FF prints 255. */
    if (len == 'h') v = is_signed ? (u32)(s32)(short)v : (u16)v;
    else if (len == 'H') v = is_signed ? (u32)(s32)(signed char)v : (u8)v;
    return is_signed ? (unsigned long long)(long long)(s32)v : v;
}

/* Returns the number of characters put out. Each pass handles one plain character or one whole
   conversion, and start marks its '%' so that an unhandled form can be echoed as written. */
int rom_vprintf(const char* fmt, va_list ap) {
    int count = 0;
    while (*fmt) {
        const char* start = fmt;
        struct pf_spec f = {0, 0, 0, 0, 0, 0, -1};
        char len = 0, conv;
        if (*fmt != '%') {
            k_putchar(*fmt++);
            count++;
            continue;
        }
        for (fmt++;; fmt++) {
            if (*fmt == '-') f.left = 1;
            else if (*fmt == '+') f.plus = 1;
            else if (*fmt == ' ') f.space = 1;
            else if (*fmt == '#') f.alt = 1;
            else if (*fmt == '0') f.zero = 1;
            else break;
        }
        if (*fmt == '*') {
            f.width = va_arg(ap, int);
            /* A negative width argument means left alignment with the positive width. */
            if (f.width < 0) f.left = 1, f.width = -f.width;
            fmt++;
        } else {
            while (*fmt >= '0' && *fmt <= '9') f.width = f.width * 10 + *fmt++ - '0';
        }
        /* The console's kernel also takes '-' after the width ("%2-d"); programs written for it
         * rely on that. Any other flag there still ends the form. */
        if (*fmt == '-') f.left = 1, fmt++;
        if (*fmt == '.') {
            f.prec = 0;
            if (*++fmt == '*') {
                f.prec = va_arg(ap, int);
                /* A negative precision argument counts as none given, whereas a '.' without digits
                   leaves precision 0. */
                if (f.prec < 0) f.prec = -1;
                fmt++;
            } else {
                while (*fmt >= '0' && *fmt <= '9') f.prec = f.prec * 10 + *fmt++ - '0';
            }
        }
        /* The length letters fold into one character: 'H' for hh and 'L' for ll, which is the only
           one that takes a 64-bit argument. */
        if (*fmt == 'h') len = *++fmt == 'h' ? (fmt++, 'H') : 'h';
        else if (*fmt == 'l') len = *++fmt == 'l' ? (fmt++, 'L') : 'l';
        conv = *fmt;
        if (!conv) break; /* a lone '%' at the end prints nothing, as in the C library */
        fmt++;
        switch (conv) {
        case 'd':
        case 'i': {
            const unsigned long long v = pf_int_arg(&ap, len, 1);
            const int neg = (long long)v < 0;
            /* Negating in unsigned arithmetic also gives the right magnitude for the most negative
               64-bit value, which has no positive signed counterpart. */
            const unsigned long long mag = neg ? 0 - v : v;
            count += pf_integer(&f, conv, (u32)(mag >> 32), (u32)mag, neg);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            const unsigned long long v = pf_int_arg(&ap, len, 0);
            count += pf_integer(&f, conv, (u32)(v >> 32), (u32)v, 0);
            break;
        }
        case 'p': {
            const u32 v = va_arg(ap, u32);
            if (v) {
                f.alt = 1;
                count += pf_integer(&f, 'p', 0, v, 0);
            } else {
                /* Text is padded with spaces only, so the zero flag is dropped. */
                f.zero = 0;
                count += pf_field(&f, "", 0, "(nil)", 5);
            }
            break;
        }
        case 'c': {
            const char c = (char)va_arg(ap, int);
            f.zero = 0;
            count += pf_field(&f, "", 0, &c, 1);
            break;
        }
        case 's': {
            const char* s = va_arg(ap, const char*);
            int n = 0;
            /* A null string prints "(null)" only if the precision has room for all 6 characters,
               and nothing otherwise. */
            if (!s) s = f.prec < 0 || f.prec >= 6 ? "(null)" : "";
            while (s[n] && (f.prec < 0 || n < f.prec)) n++;
            f.zero = 0;
            count += pf_field(&f, "", 0, s, n);
            break;
        }
        case '%':
            k_putchar('%');
            count++;
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': /* no floating point here: the value is passed over, the form printed as written */
            (void)va_arg(ap, double);
            goto literal;
        default: /* an unknown form still takes its argument, so that the later ones stay in place */
            (void)va_arg(ap, u32);
        literal:
            /* Echoes the form from its '%' to its conversion letter. The value was fetched first,
               so the conversions after it still read their own arguments. */
            for (; start < fmt; start++, count++) k_putchar(*start);
            break;
        }
    }
    return count;
}

int rom_printf(const char* fmt, ...) {
    va_list ap;
    int n;
    va_start(ap, fmt);
    n = rom_vprintf(fmt, ap);
    va_end(ap);
    return n;
}

int rom_putchar(int c) {
    k_putchar(c);
    return c;
}

int rom_puts(const char* s) { return k_puts(s); }

int rom_unimpl_report(u32 table, u32 fn) {
    /* Shifting by 4 leaves the table's letter as a hex digit: 0xA0 prints as A. */
    rom_printf("OpenBIOS: %X(%02X) not implemented\n", table >> 4, fn);
    return 0;
}

int rom_nothing(void) { return 1; }

/* B(51h) Krom2RawAdd, B(53h) Krom2Offset: this ROM carries no kanji font, so every
 * character is one it does not have. */
int rom_no_font(void) { return -1; }

void rom_halt(void) {
    for (;;) {
    }
}

/* A(06h)/B(38h) exit */
void rom_exit(int code) {
    rom_printf("OpenBIOS: exit(%d)\n", code);
    rom_halt();
}

/* A(51h) LoadExec(path, stack, stack size) */
void rom_load_exec(const char* path, u32 stack, u32 stack_size) {
    struct exec_info info;
    if (openbios_load_exe(path, &info) != 0) {
        rom_printf("OpenBIOS: cannot load %s\n", path);
        return;
    }
    /* Set after loading because openbios_load_exe fills in info; the caller's stack replaces
       whatever was there. */
    info.s_addr = stack;
    info.s_size = stack_size;
    /* The program was just written to memory as data, so stale instruction cache lines must go
       before it runs. */
    rom_flush_cache();
    rom_exec(&info, 1, 0);
}
