#include "host/psx_netplay.h"

// Netplay is offline in this configuration.
int psx_netplay_active() { return 0; }
