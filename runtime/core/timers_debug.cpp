// Root counter diagnostics: each counter's registers and the interrupts it raised.
#include "core/timers.h"
#include "core/timers_internal.h"

using timers_state::s_timer;

void timers_get_debug(int counter, uint32_t* value, uint32_t* target, uint32_t* mode, uint64_t* fired) {
    if (counter < 0 || counter > 2) return;
    if (value) *value = s_timer[counter].value;
    if (target) *target = s_timer[counter].target;
    if (mode) *mode = s_timer[counter].mode;
    if (fired) *fired = g_timer_irq_fired[counter];
}
