// Session commands beside the session family: save-state requests and their outcome, idle skip
// and the game's options.
#include <iterator>
#include <cstring>

#include "core/psx_cycles.h"
#include "debug/debug_frontend_ops.h"
#include "debug/debug_server_cmd_util.h"
#include "debug/debug_server_cmds.h"
#include "state/savestate.h"

using namespace dbgcmd;

// Passes save-state requests on to the save-state module and reports on them, and reads or sets
// idle skip and the game's options. A save or load request is checked for its slot, its op and the
// netplay role before it is handed over, and the reply says only that it was accepted; its outcome
// is asked for with a second command. Frontend hooks may be null and are tested before each call.
DBG_CMD(savestate) {
    const long slot = req.get_int("slot", -1);
    if (slot < 0) return debug_server_send_error(id, "missing slot");
    char op[16];
    if (!req.get_str("op", op)) return debug_server_send_error(id, "missing op");
    const bool save = !std::strcmp(op, "save");
    if (!save && std::strcmp(op, "load")) return debug_server_send_error(id, "op must be save|load");
    const DebugFrontendOps& fe = g_debug_frontend;
    // A missing netplay_active hook counts as no netplay. During netplay a missing netplay_is_host
    // hook counts as guest, so the request is refused when the role is unknown.
    if (fe.netplay_active && fe.netplay_active() && !(fe.netplay_is_host && fe.netplay_is_host()))
        return debug_server_send_error(id, "savestate refused (netplay guest; host-only)");
    const int ok = save ? savestate_request_save(int(slot)) : savestate_request_load(int(slot));
    if (!ok)
        return debug_server_send_error(id, "savestate request refused (LLE run cannot load states; check slot / configuration / "
                                           "netplay host)");
    JsonReply(id).str("op", op).num("slot", slot).send();
}

DBG_CMD(savestate_status) {
    char body[256];
    // Makes body an empty string up front, so there is terminated text to add to the reply even if
    // nothing gets written.
    body[0] = 0;
    savestate_status_json(body, sizeof body);
    JsonReply(id).members(body).send();
}

DBG_CMD(idle_skip) {
    // Without enable the value is -1 and the command only reports. Switching the flag leaves the
    // counters running, so compare two readings to measure an interval.
    const long en = req.get_int("enable", -1);
    if (is_flag(en)) g_idle_skip_enabled = int(en);
    JsonReply(id).num("enabled", g_idle_skip_enabled).num("skips", ull(g_idle_skip_count))
        .num("cycles_skipped", ull(g_idle_skip_cycles)).hex("last_pc", g_idle_skip_last_pc)
        .num("last_quantum", g_idle_skip_last_quantum).send();
}

DBG_CMD(game_options) {
    char body[3072];
    body[0] = 0;
    const DebugFrontendOps& fe = g_debug_frontend;
    if (!fe.game_options_json || fe.game_options_json(body, sizeof body) <= 0) std::snprintf(body, sizeof body, "{}");
    JsonReply(id).raw("go", body).send();
}

namespace {
const DebugCommand kCommands[] = {
    {"idle_skip", handle_idle_skip},
    {"game_options", handle_game_options},
    {"savestate", handle_savestate},
    {"savestate_status", handle_savestate_status},
};
}  // namespace

DBG_FAMILY(savestate, kCommands);
