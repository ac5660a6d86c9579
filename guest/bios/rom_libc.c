/* The C library half of the A table: memory and string functions, printf,
 * a small heap and the conversion helpers. Runs from ROM. */
#include <stdarg.h>
#include "openbios.h"

KCALL int k_puts(const char* s);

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
    return (u8)*a - (u8)*b;
}

int rom_strncmp(const char* a, const char* b, unsigned n) {
    for (; n; n--, a++, b++) {
        if (*a != *b) return (u8)*a - (u8)*b;
        if (!*a) return 0;
    }
    return 0;
}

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

static char* s_tok_next;
char* rom_strtok(char* s, const char* set) {
    char* start;
    if (!s) s = s_tok_next;
    if (!s) return 0;
    s += rom_strspn(s, set);
    if (!*s) {
        s_tok_next = 0;
        return 0;
    }
    start = s;
    s += rom_strcspn(s, set);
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
    for (;;) {
        unsigned child = 2 * root + 1;
        if (child >= count) return;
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
    for (i = count / 2; i-- > 0;) sift_down(b, i, count, size, cmp);
    for (i = count - 1; i > 0; i--) {
        swap_bytes(b, b + i * size, size);
        sift_down(b, 0, i, size, cmp);
    }
}

/* A(36h) bsearch(key, base, count, size, cmp) */
void* rom_bsearch(const void* key, const void* base, unsigned count, unsigned size, cmp_fn cmp) {
    const u8* b = base;
    unsigned lo = 0, hi = count;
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

long rom_strtol(const char* s, char** end, int base) {
    long v = 0;
    int neg = 0;
    while (*s == ' ' || *s == '\t' || *s == '\n') s++;
    if (*s == '-' || *s == '+') neg = *s++ == '-';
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
        if (d >= base) break;
        v = v * base + d;
    }
    if (end) *end = (char*)s;
    return neg ? -v : v;
}

int rom_atoi(const char* s) { return (int)rom_strtol(s, 0, 10); }

static u32 s_rand;
int rom_rand(void) {
    s_rand = s_rand * 1103515245u + 12345u;
    return (s_rand >> 16) & 0x7FFF;
}
void rom_srand(u32 seed) { s_rand = seed; }

/* ---- heap: first fit over blocks with a size word; bit 0 = in use ---- */

static u32* s_heap_start;
static u32* s_heap_end;

void rom_init_heap(void* base, unsigned size) {
    s_heap_start = (u32*)(((u32)base + 3) & ~3u);
    s_heap_end = (u32*)(((u32)base + size) & ~3u);
    if (s_heap_end > s_heap_start + 1) s_heap_start[0] = (u32)((u8*)s_heap_end - (u8*)s_heap_start);
}

void* rom_malloc(unsigned n) {
    u32* b;
    n = (n + 7) & ~3u; /* payload rounded + the size word */
    for (b = s_heap_start; b && b < s_heap_end; b = (u32*)((u8*)b + (b[0] & ~1u))) {
        u32 size = b[0] & ~1u;
        if (size == 0) break;
        if (b[0] & 1) continue;
        while ((u8*)b + size < (u8*)s_heap_end) { /* merge free neighbours */
            u32* next = (u32*)((u8*)b + size);
            if (next[0] & 1 || next[0] == 0) break;
            size += next[0];
        }
        b[0] = size;
        if (size < n) continue;
        if (size - n >= 8) {
            *(u32*)((u8*)b + n) = size - n;
            size = n;
        }
        b[0] = size | 1;
        return b + 1;
    }
    return 0;
}

void rom_free(void* p) {
    if (p) ((u32*)p)[-1] &= ~1u;
}

void* rom_calloc(unsigned n, unsigned size) {
    void* p = rom_malloc(n * size);
    if (p) memset(p, 0, n * size);
    return p;
}

void* rom_realloc(void* p, unsigned n) {
    void* q;
    if (!p) return rom_malloc(n);
    q = rom_malloc(n);
    if (q) {
        unsigned old = (((u32*)p)[-1] & ~1u) - 4;
        memcpy(q, p, old < n ? old : n);
        rom_free(p);
    }
    return q;
}

/* ---- printf to the TTY ring ---- */

static int emit_number(u32 v, int base, int upper, int width, char pad, int left, int neg) {
    char buf[12];
    int n = 0, count = 0;
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        buf[n++] = digits[v % base];
        v /= base;
    } while (v);
    if (neg) {
        if (pad == '0') {
            k_putchar('-');
            count++;
            width--;
        } else {
            buf[n++] = '-';
        }
    }
    if (!left)
        for (; width > n; width--, count++) k_putchar(pad);
    while (n) {
        k_putchar(buf[--n]);
        count++;
        width--;
    }
    for (; left && width > 0; width--, count++) k_putchar(' ');
    return count;
}

int rom_vprintf(const char* fmt, va_list ap) {
    int count = 0;
    for (; *fmt; fmt++) {
        int width = 0, left = 0;
        char pad = ' ';
        if (*fmt != '%') {
            k_putchar(*fmt);
            count++;
            continue;
        }
        fmt++;
        if (*fmt == '-') {
            left = 1;
            fmt++;
        }
        if (*fmt == '0') {
            pad = '0';
            fmt++;
        }
        while (*fmt >= '0' && *fmt <= '9') width = width * 10 + *fmt++ - '0';
        while (*fmt == 'l' || *fmt == 'h') fmt++;
        switch (*fmt) {
        case 'd':
        case 'i': {
            int v = va_arg(ap, int);
            count += emit_number(v < 0 ? -(u32)v : (u32)v, 10, 0, width, pad, left, v < 0);
            break;
        }
        case 'u': count += emit_number(va_arg(ap, u32), 10, 0, width, pad, left, 0); break;
        case 'x': count += emit_number(va_arg(ap, u32), 16, 0, width, pad, left, 0); break;
        case 'X': count += emit_number(va_arg(ap, u32), 16, 1, width, pad, left, 0); break;
        case 'p': count += emit_number(va_arg(ap, u32), 16, 0, 8, '0', 0, 0); break;
        case 'c':
            k_putchar(va_arg(ap, int));
            count++;
            break;
        case 's': {
            const char* s = va_arg(ap, const char*);
            int len;
            if (!s) s = "(null)";
            len = (int)rom_strlen(s);
            if (!left)
                for (; width > len; width--, count++) k_putchar(' ');
            for (; *s; s++, count++, width--) k_putchar(*s);
            for (; left && width > 0; width--, count++) k_putchar(' ');
            break;
        }
        case 0: return count;
        default:
            k_putchar(*fmt);
            count++;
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
    info.s_addr = stack;
    info.s_size = stack_size;
    rom_flush_cache();
    rom_exec(&info, 1, 0);
}
