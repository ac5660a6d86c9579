#pragma once
// The host operations of the shard callback table that live above the shard loader (GTE,
// widescreen hooks, PGXP), gathered where every library is in reach.
#include "overlay/overlay_loader.h"

OverlayHostOps overlay_default_host_ops();
