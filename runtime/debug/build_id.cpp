// The run report's build identifier. The build rewrites the revision's header only when the
// checkout's revision changed, so after a commit this file, and only this one, compiles again.
#include "debug/crash_trace.h"
#include "kv_build_revision.h"

const char* crash_report_build_id() { return KESTROVAN_BUILD_REV " (" __DATE__ " " __TIME__ ")"; }
