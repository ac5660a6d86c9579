// The GTE test helpers reset the device fakes; on the real machine there is nothing to reset.
#include "fakes/devices_fakes.h"

void fake_devices_reset() {}
