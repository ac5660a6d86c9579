// Blank PlayStation memory-card image: frame 0 the "MC" header, 15 free directory entries, 20
// empty broken-sector entries, the write-test frame 63 copying frame 0, data blocks erased (0xFF).
#include "launcher/memcard_format.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "host_file.h"

namespace {

constexpr size_t kCardBytes = 131072;
constexpr size_t kFrame = 128;

void checksum(uint8_t* frame) {
    uint8_t x = 0;
    for (size_t i = 0; i < 127; ++i) x ^= frame[i];
    frame[127] = x;
}

void lay_out(uint8_t* card) {
    memset(card, 0xFF, kCardBytes);
    memset(card, 0, 64 * kFrame);
    card[0] = 'M';
    card[1] = 'C';
    checksum(card);
    for (size_t f = 1; f <= 15; ++f) {
        uint8_t* e = card + f * kFrame;
        e[0] = 0xA0;
        e[8] = e[9] = 0xFF;
        checksum(e);
    }
    for (size_t f = 16; f <= 35; ++f) {
        uint8_t* e = card + f * kFrame;
        memset(e, 0xFF, 4);
        e[8] = e[9] = 0xFF;
        checksum(e);
    }
    memcpy(card + 63 * kFrame, card, kFrame);
}

}  // namespace

int tesselui_memcard_format_file(const char* path) {
    if (!path || !path[0]) return -1;
    uint8_t* card = static_cast<uint8_t*>(malloc(kCardBytes));
    if (!card) return -1;
    lay_out(card);
    // A card is the user's file: replaced whole through a temporary, never a device or a folder.
    int err = 0;
    const std::string_view bytes(reinterpret_cast<const char*>(card), kCardBytes);
    const bool ok = KestrovanV4::host_write_file_atomic(path, bytes, &err);
    free(card);
    if (ok) return 0;
    errno = err;
    return -1;
}
