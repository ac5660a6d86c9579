// Treats the input as a CHD image: opens it, reads sectors of every track (user data, raw and
// subchannel Q) and walks the ISO 9660 tree. Seeds are small CHDs made by chdman from our own
// images (see make_seeds.py).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "disc/iso_reader.h"
#include "fuzz_scratch.h"

namespace fs = std::filesystem;

static fs::path s_image;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    s_image = fuzz_scratch("image.chd");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(s_image.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    PS1::ISOReader reader;
    if (!reader.Open(s_image.string())) return 0;
    uint8_t buf[2352];
    bool valid = false;
    const uint32_t count = reader.GetSectorCount();
    auto read_at = [&](uint32_t lba) {
        reader.ReadSector(lba, buf);
        reader.ReadRawSector(lba, buf);
        reader.ReadSubChannelQ(lba, buf, &valid);
    };
    // The first sectors, the ends of every track and the first sector past the image.
    for (uint32_t lba = 0; lba < std::min<uint32_t>(count, 24); ++lba) read_at(lba);
    for (const PS1::CDTrack& t : reader.Tracks()) {
        read_at(t.pregap_lba);
        read_at(t.start_lba);
        if (t.start_lba > 0) read_at(t.start_lba - 1);
    }
    if (count > 0) read_at(count - 1);
    read_at(count);
    for (const PS1::ISOFileEntry& e : reader.ListFiles("")) {
        if (e.is_directory) (void)reader.ListFiles(e.name);
    }
    uint8_t file[4096];
    (void)reader.ReadFile("SYSTEM.CNF", file, sizeof file);
    return 0;
}
