/*
 * Points three entries of core's trace hook table at the mod, text translation and plugin
 * handlers.
 */
#include "mods/mods_core_hooks.h"

#include "core/fntrace.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"

void mods_register_hooks() {
    g_fntrace_hooks.mod_dispatch = mod_runtime_on_dispatch;
    g_fntrace_hooks.xlate_dispatch = text_xlate_on_dispatch;
    g_fntrace_hooks.mod_function_entry = psx_mod_function_entry;
}
