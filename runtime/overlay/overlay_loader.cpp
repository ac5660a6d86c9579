// The shard loader is split by concern: overlay_manifest.cpp (manifests and branch coverage),
// overlay_cache.cpp (cache folders, index and start-up), overlay_load.cpp (loading and
// candidates) and overlay_dispatch.cpp (dispatch, interrupt policy, status). This file keeps
// what start-up registers with the core.
#include "overlay/overlay_loader.h"
