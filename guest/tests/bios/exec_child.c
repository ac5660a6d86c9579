/* Started by the loader test twice: through Load and Exec, which comes back, then
 * through LoadExec, which does not. Each start reports its stack and argc. */
#include "bios_io.h"

extern unsigned entry_regs[5];

int main(void) {
    unsigned run = ++RESULT(EXEC_CHILD_RUNS);
    RESULT(EXEC_CHILD_RUNS + 2 * run - 1) = entry_regs[0];
    RESULT(EXEC_CHILD_RUNS + 2 * run) = entry_regs[4];
    if (run == 2) done();
    return run == 1; /* back into Exec the first time */
}
