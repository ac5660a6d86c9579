#pragma once
// The mods' entries in core's function trace: the plan's writes, the text translation and the
// function-entry plugins at each dispatch.
void mods_register_hooks();
