#pragma once
#include <cstddef>
#include <cstdint>

namespace PS1 { class ISOReader; }

// The CD-ROM controller's road to the disc: every delivered sector passes the sector hook.
// The hook is whatever a higher layer registers (the mod runtime's sector patching); none by
// default. raw is 1 for a 2352-byte raw sector, 0 for 2048 user bytes; it patches in place.
using DiscSectorHook = void (*)(uint32_t lba, int raw, uint8_t* data, size_t length);
void iso_set_sector_hook(DiscSectorHook hook);
PS1::ISOReader* iso_open(const char* path);
int iso_read_sector(PS1::ISOReader* handle, uint32_t lba, uint8_t* buffer, size_t length);
int iso_read_raw_sector(PS1::ISOReader* handle, uint32_t lba, uint8_t* buffer, size_t length);
int iso_read_subq(PS1::ISOReader* handle, uint32_t lba, uint8_t* buffer, size_t length, int32_t* valid);
uint32_t iso_sector_count(PS1::ISOReader* handle);
int iso_track_count(PS1::ISOReader* handle);
uint32_t iso_track_start_lba(PS1::ISOReader* handle, int track);
uint32_t iso_track_pregap_lba(PS1::ISOReader* handle, int track);
int iso_track_is_audio(PS1::ISOReader* handle, int track);
void iso_close(PS1::ISOReader* handle);
