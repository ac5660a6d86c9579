#pragma once

// Whether a networked session is running.
int psx_netplay_active();
