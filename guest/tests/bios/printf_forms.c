/* Prints every case of printf_cases.h through A(3Fh). For case i, RESULT(1 + 2i) is the TTY
 * count before it and RESULT(2 + 2i) what printf returned; RESULT(0) is the number of cases and
 * the TTY count after the last one follows the last case. The host formats the same table with
 * its snprintf and compares. */
#include "bios_io.h"
#include "printf_cases.h"

#define TTY_COUNT (*(volatile unsigned*)(0x80000000u + OPENBIOS_TTY_BASE + OPENBIOS_TTY_OFF_COUNT))

static unsigned s_case;

static void before(void) { RESULT(1 + 2 * s_case) = TTY_COUNT; }
static void after(int n) { RESULT(2 + 2 * s_case++) = (unsigned)n; }

int main(void) {
#define PF(...)                 \
    before();                   \
    after(printf(__VA_ARGS__));
#define PF_OWN(expected, ...) PF(__VA_ARGS__)
    PRINTF_CASES
    RESULT(0) = s_case;
    RESULT(1 + 2 * s_case) = TTY_COUNT;
    done();
    return 0;
}
