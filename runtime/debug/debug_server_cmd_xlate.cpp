// The text translation's debug view.
#include <iterator>
#include <memory>
#include <new>

#include "debug/debug_server_cmd_util.h"
#include "debug/debug_server_cmds.h"
#include "mods/text_xlate.h"

DBG_CMD(xlate) {
    char sub[32];
    if (!req.get_str("sub", sub)) std::snprintf(sub, sizeof sub, "stats");
    constexpr int kCap = 1 << 20;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kCap]);
    if (!buf) return debug_server_send_error(id, "alloc failed");
    buf[0] = 0;
    const int n = text_xlate_debug_json(sub, buf.get(), kCap);
    // No value (an unknown sub-command) reads as null, so the reply stays one JSON object.
    JsonReply(id).raw("xlate", n > 0 && buf[0] ? buf.get() : "null").send();
}

namespace {
const DebugCommand kCommands[] = {
    {"xlate", handle_xlate},
};
}  // namespace

DBG_FAMILY(xlate, kCommands);
