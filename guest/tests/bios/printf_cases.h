/* The printf table, shared by the guest program that prints it through A(3Fh) and by the host
 * test that formats the same cases with its own snprintf. Arguments are written so that they
 * mean the same on both sides (int, long long, strings, pointers of 32-bit values).
 *   PF(format, arguments...)            the host's snprintf gives the expected text
 *   PF_OWN(expected, format, arguments...)  the text written out, for the forms where the console
 *                                       parts from the C library: '-' after the width left-justifies
 *                                       as the console's kernel does; forms the C library prints as
 *                                       written without taking their argument are printed as written
 *                                       too but take the argument, so that the later ones stay in place */
#ifndef PRINTF_CASES_H
#define PRINTF_CASES_H

#define PRINTF_CASES                                                                 \
    PF("plain text, no forms")                                                       \
    PF("[%d|%i|%d|%i]", 0, 42, -42, -2147483647 - 1)                                 \
    PF("[%u|%u|%u]", 0u, 3000000000u, 4294967295u)                                   \
    PF("[%x|%X|%x|%X]", 0xbeefu, 0xbeefu, 0u, 0xFFFFFFFFu)                           \
    PF("[%o|%o|%o]", 0u, 8u, 0xFFFFFFFFu)                                            \
    PF("[%c%c%c]", 'a', 'B', '7')                                                    \
    PF("[%s|%s|%s]", "", "word", "two words")                                        \
    PF("[%%|%5%|100%%]")                                                             \
    PF("[%p|%p|%p]", (void*)0x80001234u, (void*)0x1u, (void*)0)                      \
    PF("[%#x|%#X|%#x|%#o|%#o|%#o]", 0x1fu, 0x1fu, 0u, 8u, 0u, 0u)                    \
    PF("[%#.0o|%#.3o|%#5o|%#-5o|%#05o]", 0u, 8u, 8u, 8u, 8u)                         \
    PF("[%#10x|%#-10x|%#010x|%#.6x|%#010.6x]", 0xabu, 0xabu, 0xabu, 0xabu, 0xabu)    \
    PF("[%+d|%+d|%+d|% d|% d|% d]", 5, -5, 0, 5, -5, 0)                              \
    PF("[%+ d|% +d|%+u|% u|%+x|% x]", 5, 5, 5u, 5u, 5u, 5u)                          \
    PF("[%5d|%-5d|%05d|%-05d|%0-5d]", 42, 42, 42, 42, 42)                            \
    PF("[%5d|%-5d|%05d|%+05d|% 05d]", -42, -42, -42, 42, 42)                         \
    PF("[%1d|%2d|%12d|%012d]", 12345, -1, -2147483647 - 1, -2147483647 - 1)          \
    PF("[%.0d|%.0d|%5.0d|%.1d|%.3d|%.3d]", 0, 7, 0, 0, 7, -7)                        \
    PF("[%08.3d|%-8.3d|%+.3d|% .3d|%8.3x|%-8.3X]", 5, 5, 5, 5, 0xau, 0xau)           \
    PF("[%.0x|%#.0x|%.0u|%.0o|%.10u]", 0u, 0u, 0u, 0u, 123u)                         \
    PF("[%8x|%-8x|%08x|%08X|%8X]", 0xbeefu, 0xbeefu, 0xbeefu, 0xbeefu, 0xbeefu)      \
    PF("Vblanks since start: %8x\r", 0x12au)                                         \
    PF("[%*d|%-*d|%*d|%0*d]", 6, 42, 6, 42, -6, 42, 6, -42)                          \
    PF("[%.*d|%.*d|%*.*d|%-*.*x]", 4, 42, -1, 42, 7, 4, 42, 7, 4, 0x42u)             \
    PF("[%.*s|%.*s|%*.*s]", 3, "abcdef", -1, "abcdef", 6, 2, "abcdef")               \
    PF("[%8s|%-8s|%08s|%.2s|%-8.3s|%.0s]", "ab", "ab", "ab", "abc", "abcdef", "abc") \
    PF("[%5c|%-5c|%05c|%c]", 'x', 'y', 'z', 256 + 'q')                               \
    PF("[%s|%.6s|%10s|%.5s]", (char*)0, (char*)0, (char*)0, (char*)0)                \
    PF("[%12p|%-12p|%012p|%.8p|%8p]", (void*)0xbeefu, (void*)0xbeefu, (void*)0xbeefu, \
       (void*)0xbeefu, (void*)0)                                                     \
    PF("[%hd|%hu|%hx|%hd|%hi]", 70000, 70000, 0x12345u, 32768, -1)                    \
    PF("[%hhd|%hhu|%hhx|%hhd|%hho]", 300, 300, 0x1ffu, 128, 511u)                    \
    PF("[%ld|%lu|%lx|%li|%lX]", 123456L, 4000000000UL, 0xdeadUL, -99L, 0xabcUL)      \
    PF("[%lld|%lld|%llu|%llx|%llX|%llo]", 1234567890123LL, -1234567890123LL,         \
       18446744073709551615ULL, 0x123456789abcdefULL, 0xFEDCBA9876543210ULL,         \
       01777777777777777777777ULL)                                                   \
    PF("[%lld|%lld|%+lld|%.20lld|%-22lld|%#llx]", 0LL, -9223372036854775807LL - 1,   \
       10000000000LL, 42LL, -7LL, 0x100000000ULL)                                    \
    PF("[%d %lld %d|%s %d]", 1, 2LL, 3, "x", 4)                                      \
    PF("[%-+8d|%+-8d|%- 8d|%0+8d|%0 8d]", 9, 9, 9, 9, 9)                             \
    PF("[%-#8x|%0#8x|%#08x|%+#x|%-#08o]", 0x9u, 0x9u, 0x9u, 0x9u, 0x9u)              \
    PF("[%3d|%3d|%-3d]", 1000, -100, 1000)                                           \
    PF("%s=%d, %s=%x, %s=%c", "alpha", 1, "beta", 0xbu, "gamma", 'g')                \
    PF_OWN("[%y|2]", "[%y|%d]", 1, 2)                                                \
    PF_OWN("[3 |21|-3 |123|5       |7]", "[%2-d|%2-d|%3-d|%2-d|%8-x|%d]", 3, 21, -3, 123, 5, 7) \
    PF_OWN("[42   |+5  |ab  |0xab  |z  |-7    |9   ]", "[%05-d|%+4-d|%4-s|%#6-x|%3-c|%6-ld|%*-d]", \
           42, 5, "ab", 0xabu, 'z', -7L, 4, 9)                                       \
    PF_OWN("[%2+d|%.2-d|%2 d|8]", "[%2+d|%.2-d|%2 d|%d]", 5, 6, 7, 8)                \
    PF_OWN("[%n|3]", "[%n|%d]", (int*)0, 3)                                          \
    PF_OWN("[%f|%e|9]", "[%f|%e|%d]", 1.5, 2.5, 9)                                   \
    PF_OWN("[%5.2g|x]", "[%5.2g|%s]", 0.25, "x")                                     \
    PF_OWN("[", "[%")

#endif
