#pragma once
// Command handlers of the debug server: each is called on the emulation thread with the request id
// and the whole request line.
#define DBG_CMD(name) void handle_##name(int id, const char* line)

// Ends the run once the running command's reply has been sent (quit).
void debug_server_quit_after_reply();
