// Feeds arbitrary text to the cue parser, then opens it as a disc image and resolves it as a path.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "disc/cue_sheet.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"
#include "fuzz_scratch.h"

namespace fs = std::filesystem;

static fs::path s_dir;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    s_dir = fuzz_scratch("cue");
    fs::create_directories(s_dir);
    // Files the cue may name: a short raw image, an empty file and a folder.
    std::FILE* f = std::fopen((s_dir / "a.bin").c_str(), "wb");
    for (int i = 0; i < 2352 * 20; ++i) std::fputc(i & 0xFF, f);
    std::fclose(f);
    std::fclose(std::fopen((s_dir / "E.BIN").c_str(), "wb"));
    fs::create_directories(s_dir / "d");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path cue = s_dir / "x.cue";
    std::FILE* f = std::fopen(cue.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    KestrovanV4::CueSheet sheet = KestrovanV4::parse_cue_sheet(cue);
    (void)sheet.usable();
    (void)sheet.data_file_index();
    PS1::ISOReader reader;
    if (reader.Open(cue.string())) {
        uint8_t buf[2352];
        bool valid = false;
        for (uint32_t lba : {0u, 16u, reader.GetSectorCount() - 1, reader.GetSectorCount()}) {
            reader.ReadSector(lba, buf);
            reader.ReadRawSector(lba, buf);
            reader.ReadSubChannelQ(lba, buf, &valid);
        }
    }
    (void)KestrovanV4::resolve_disc_path(cue);
    return 0;
}
