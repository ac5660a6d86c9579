#pragma once

// Freeze reports: the renderer backend's name (at most 31 characters) they carry.
void freeze_heartbeat_start(const char* backend);
