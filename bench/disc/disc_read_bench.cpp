// bench_disc_read [work folder] [megabytes]
// Writes a raw MODE2/2352 image (default 300 MB) with a cue, compresses it with chdman, then reads
// every raw sector in order from the .bin and from the CHD, and times chdman extractcd on the same CHD.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disc/iso_reader.h"
#include "disc_fixture.h"

namespace df = disc_fixture;
namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Game-like data: runs of text, tables and noise, so the codecs have something to do.
void fill_user(uint32_t lba, uint8_t* user, uint32_t& rng) {
    for (int i = 0; i < 2048; ++i) {
        // The generator steps for every byte, even where the pattern ignores it, and carries on
        // across sectors through the reference, so the noise in a sector depends only on its
        // position and the seed.
        rng = rng * 1664525u + 1013904223u;
        // The pattern changes every 7 sectors and repeats after 28: text for 0 to 6, a table for 7
        // to 13, noise for 14 to 20, then mostly zeros.
        switch ((lba / 7) % 4) {
            // The text is 28 characters long, so the modulo never reaches its terminator.
            case 0: user[i] = uint8_t("kestrovan bench sector data "[(i + lba) % 28]); break;
            case 1: user[i] = uint8_t((i * lba) >> 3); break;
            case 2: user[i] = uint8_t(rng >> 24); break;
            // Non-zero only when the top four bits are all clear, which is about one byte in
            // sixteen.
            default: user[i] = (rng >> 28) ? 0 : uint8_t(rng >> 16); break;
        }
    }
}

struct Timed {
    double seconds = 0;
    uint64_t bytes = 0;
    bool ok = true;
    // Decimal megabytes per second. With no time measured it returns 0, which also makes main
    // leave out the ratio.
    double mbps() const { return seconds > 0 ? bytes / seconds / 1e6 : 0; }
};

// Opening is outside the timed part. A failed sector ends the loop, but the bytes and seconds so
// far are kept, so the speed still describes what was read.
Timed read_all_raw(const fs::path& image) {
    Timed t;
    PS1::ISOReader r;
    if (!r.Open(image.string())) {
        t.ok = false;
        return t;
    }
    uint8_t buf[2352];
    uint32_t sum = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (uint32_t lba = 0, n = r.GetSectorCount(); lba < n; ++lba) {
        if (!r.ReadRawSector(lba, buf)) {
            t.ok = false;
            break;
        }
        // Takes one byte per sector at a moving offset, enough to make the buffer count as used at
        // little cost.
        sum += buf[lba % 2352];
        t.bytes += 2352;
    }
    t.seconds = seconds_since(t0);
    if (sum == 0xFFFFFFFF) std::puts("");     // keep the reads
    return t;
}

} // namespace

int main(int argc, char** argv) {
    const fs::path dir = fs::absolute(argc > 1 ? argv[1] : "disc-bench");
    const uint64_t megabytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 300;
    // The configured path, else whatever chdman is on PATH now.
    std::string chdman = df::chdman_path();
    if (chdman.empty() || access(chdman.c_str(), X_OK) != 0) chdman = "chdman";
    fs::create_directories(dir);
    const fs::path bin = dir / "bench.bin", cue = dir / "bench.cue", chd = dir / "bench.chd";
    // Whole sectors only: 300 MB gives 127,551.
    const uint32_t sectors = uint32_t(megabytes * 1000 * 1000 / 2352);

    // An existing image is reused on its size alone, so delete it after changing fill_user or the
    // sector encoding.
    if (!fs::exists(bin) || fs::file_size(bin) != uint64_t(sectors) * 2352) {
        std::ofstream out(bin, std::ios::binary | std::ios::trunc);
        std::vector<uint8_t> user(2048);
        uint8_t raw[2352];
        uint32_t rng = 1;
        for (uint32_t lba = 0; lba < sectors; ++lba) {
            fill_user(lba, user.data(), rng);
            df::encode_mode2_form1(lba, user.data(), 0x08, raw);
            out.write(reinterpret_cast<const char*>(raw), sizeof raw);
        }
        df::write_text(cue, "FILE \"bench.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        // The old CHD was made from the previous image; removing it forces the compression below
        // to run again.
        fs::remove(chd);
    }
    // Compression is slow, so a CHD from an earlier run is kept, and no createcd time is printed
    // then.
    if (!fs::exists(chd)) {
        auto t0 = std::chrono::steady_clock::now();
        if (df::run(df::shell_quote(chdman) + " createcd -f -i " + df::shell_quote(cue.string()) + " -o " +
                    df::shell_quote(chd.string())) != 0) {
            std::fprintf(stderr, "bench_disc_read: chdman createcd failed\n");
            return 1;
        }
        std::printf("chdman createcd: %.1f s\n", seconds_since(t0));
    }
    std::printf("image: %u sectors, %.1f MB raw, CHD %.1f MB\n", sectors, sectors * 2352 / 1e6, fs::file_size(chd) / 1e6);

    Timed b = read_all_raw(bin);
    Timed c = read_all_raw(chd);

    Timed x;
    const fs::path xcue = dir / "extract.cue", xbin = dir / "extract.bin";
    auto t0 = std::chrono::steady_clock::now();
    // The time covers the whole chdman process, including its start and the writing of the
    // extracted image, while read_all_raw only reads into memory.
    x.ok = df::run(df::shell_quote(chdman) + " extractcd -f -i " + df::shell_quote(chd.string()) + " -o " +
                   df::shell_quote(xcue.string()) + " -ob " + df::shell_quote(xbin.string())) == 0;
    x.seconds = seconds_since(t0);
    // The size has to be taken before the file is removed. After a failure it stays 0, so the
    // speed is 0 and no ratio is printed.
    x.bytes = x.ok ? fs::file_size(xbin) : 0;
    fs::remove(xbin);
    fs::remove(xcue);

    std::printf("bin  ReadRawSector: %8.1f MB/s (%.2f s)%s\n", b.mbps(), b.seconds, b.ok ? "" : " FAILED");
    std::printf("chd  ReadRawSector: %8.1f MB/s (%.2f s)%s\n", c.mbps(), c.seconds, c.ok ? "" : " FAILED");
    std::printf("chdman extractcd:   %8.1f MB/s (%.2f s)%s\n", x.mbps(), x.seconds, x.ok ? "" : " FAILED");
    // Above 1 means that reading through ISOReader was faster than the extraction.
    if (x.mbps() > 0) std::printf("ratio chd read / chdman extractcd: %.2f\n", c.mbps() / x.mbps());
    // A failure in one of the three still prints all the results first, then shows in the exit
    // code.
    return b.ok && c.ok && x.ok ? 0 : 1;
}
