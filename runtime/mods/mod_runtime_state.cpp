// The runtime's record on its own, so that the hooks the machine calls (entry point, sectors,
// state loads) come without start-up's side of the runtime.
#include "mods/mod_runtime_state.h"

namespace KestrovanV4 {

RuntimeMods& state() {
    static RuntimeMods s_mods;
    return s_mods;
}

}  // namespace KestrovanV4
