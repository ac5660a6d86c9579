#pragma once

// Non-zero while the determinism self-check is in any active phase.
int psx_selfcheck_enabled();
