/*
 * Puts the autocompile functions behind one table of pointers: code_provider_init resolves the
 * backend, then returns the gcc table whatever the outcome, and code_provider_poll_main passes the
 * per-frame poll on to that same table.
 */
#include "overlay/code_provider.h"

#include "overlay/overlay_loader.h"

namespace {
const CodeProvider s_gcc = {.name = "gcc",
                            .configured = autocompile_configured,
                            .request = autocompile_request,
                            .busy = autocompile_busy,
                            .poll_main = autocompile_poll_main};
}  // namespace

const CodeProvider* code_provider_init(const char* backend, int gcc_available) {
    overlay_backend_resolve(backend, gcc_available);
    return &s_gcc;
}
const CodeProvider* code_provider_active() { return &s_gcc; }

void code_provider_poll_main() {
    const CodeProvider* p = code_provider_active();
    if (p && p->poll_main) p->poll_main();
}
