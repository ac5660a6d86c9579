#pragma once

// Why compiling code shards at run time is degraded, or null while it is healthy.
const char* autocompile_degraded_reason();
