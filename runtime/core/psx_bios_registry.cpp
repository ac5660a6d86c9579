/*
 * Answers queries about the linked backends by scanning the registry in order, so the earliest
 * match wins and none is activated.
 */
#include <cstring>

#include "core/psx_bios_backend.h"

namespace {
// Must be tested before any image field is read; null slots and backends without an image are
// skipped.
inline bool usable(const PsxBiosBackend* b) { return b && b->image; }
}  // namespace

const PsxBiosBackend* psx_bios_find(const char* name) {
    if (!name) return nullptr;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        // The match is exact and case-sensitive; strcmp must not get a null image_id.
        if (usable(b) && b->image->image_id && std::strcmp(b->image->image_id, name) == 0) return b;
    }
    return nullptr;
}

const PsxBiosBackend* psx_bios_bundled() {
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        if (usable(b) && b->image->bundled) return b;
    }
    return nullptr;
}

int psx_bios_has_selectable() {
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        if (usable(b) && !b->image->bundled) return 1;
    }
    return 0;
}
