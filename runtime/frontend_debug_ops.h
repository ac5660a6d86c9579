#pragma once
// Hands the debug server's commands the frontend's getters and switches (debug/debug_frontend_ops.h).
void frontend_debug_ops_install();
