#pragma once
// Command handlers of the debug server: each is called on the emulation thread with the request id
// and the request line read once.
#define DBG_CMD(name) static void handle_##name(int id, [[maybe_unused]] const DebugRequest& req)
// The family's rows for the server's table (debug_server_table.cpp lists the families).
#define DBG_FAMILY(family, rows)                                 \
    extern const DebugCommandFamily g_debug_family_##family;     \
    const DebugCommandFamily g_debug_family_##family = {rows, std::size(rows)}

// Ends the run once the running command's reply has been sent (quit).
void debug_server_quit_after_reply();
