/*
 * Puts free functions over ISOReader, so that callers hold only an opaque handle and get failure
 * as 0 or a null pointer. Sector reads check the handle and the buffer length, let the reader fill
 * the buffer, then pass it to one hook shared by all handles. Subchannel Q reads do not go through
 * the hook.
 */
#include "disc/iso_reader_c.h"

#include "disc/iso_reader.h"

static DiscSectorHook s_sector_hook = nullptr;

void iso_set_sector_hook(DiscSectorHook hook) { s_sector_hook = hook; }

// The caller owns the returned handle and must give it back through iso_close. A reader that fails
// to open is deleted here, so null leaves nothing to release.
PS1::ISOReader* iso_open(const char* path) {
    if (!path) return nullptr;
    auto* reader = new PS1::ISOReader();
    if (!reader->Open(path)) {
        delete reader;
        return nullptr;
    }
    return reader;
}

// A buffer shorter than the sector is refused: the read would write past its end.
int iso_read_sector(PS1::ISOReader* handle, uint32_t lba, uint8_t* buffer, size_t length) {
    if (!handle || length < 2048 || !handle->ReadSector(lba, buffer)) return 0;
    // Runs only after a successful read, so the hook changes the caller's filled buffer and not
    // the image.
    if (s_sector_hook) s_sector_hook(lba, 0, buffer, 2048);
    return 1;
}

int iso_read_raw_sector(PS1::ISOReader* handle, uint32_t lba, uint8_t* buffer, size_t length) {
    if (!handle || length < 2352 || !handle->ReadRawSector(lba, buffer)) return 0;
    if (s_sector_hook) s_sector_hook(lba, 1, buffer, 2352);
    return 1;
}

int iso_read_subq(PS1::ISOReader* handle, uint32_t lba, uint8_t* buffer, size_t length, int32_t* valid) {
    if (!handle || !buffer || length < 12 || !valid) return 0;
    bool ok = false;
    if (!handle->ReadSubChannelQ(lba, buffer, &ok)) return 0;
    *valid = 1;
    return 1;
}

uint32_t iso_sector_count(PS1::ISOReader* handle) { return handle ? handle->GetSectorCount() : 0; }

int iso_track_count(PS1::ISOReader* handle) { return handle ? int(handle->TrackCount()) : 1; }

uint32_t iso_track_start_lba(PS1::ISOReader* handle, int track) { return handle ? handle->TrackStartLBA(track) : 0; }

uint32_t iso_track_pregap_lba(PS1::ISOReader* handle, int track) { return handle ? handle->TrackPregapLBA(track) : 0; }

int iso_track_is_audio(PS1::ISOReader* handle, int track) { return handle && handle->TrackIsAudio(track) ? 1 : 0; }

void iso_close(PS1::ISOReader* handle) {
    if (!handle) return;
    handle->Close();
    delete handle;
}
