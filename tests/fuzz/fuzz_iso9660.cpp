// Treats the input as the start of a 2048-byte disc image: sector 16 onward holds the volume
// descriptor and directories, so the fuzzer drives the ISO 9660 walk.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/iso_reader.h"
#include "fuzz_scratch.h"

namespace fs = std::filesystem;

static fs::path s_image;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    s_image = fuzz_scratch("image.iso");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Image = 16 empty sectors, then the input (padded to whole sectors), at most 64 sectors.
    std::vector<uint8_t> image(16 * 2048, 0);
    image.insert(image.end(), data, data + std::min<size_t>(size, 48 * 2048));
    if (size >= 6 && image.size() > 16 * 2048 + 6) {
        // Give most inputs a valid descriptor signature so the walk gets past it.
        image[16 * 2048] = 1;
        std::memcpy(&image[16 * 2048 + 1], "CD001", 5);
    }
    image.resize((image.size() + 2047) / 2048 * 2048, 0);
    std::FILE* f = std::fopen(s_image.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);

    PS1::ISOReader reader;
    if (!reader.Open(s_image.string())) return 0;
    std::vector<PS1::ISOFileEntry> root = reader.ListFiles("");
    for (const PS1::ISOFileEntry& e : root) {
        if (e.is_directory) (void)reader.ListFiles(e.name);
    }
    PS1::ISOFileEntry entry;
    (void)reader.FindFile("SYSTEM.CNF", entry);
    uint8_t buf[8192];
    (void)reader.ReadFile("SYSTEM.CNF", buf, sizeof buf);
    if (!root.empty()) (void)reader.ReadFile(root.front().name, buf, sizeof buf);
    (void)reader.ListFilesByLBA(17, 4096);
    return 0;
}
