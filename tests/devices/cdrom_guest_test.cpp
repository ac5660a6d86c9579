// End to end through the bus: a guest program finds a file on the disc, reads it with Setloc +
// ReadN by register writes and DMA channel 3, and stores its CRC-32; Python's zlib checks it.
#include <gtest/gtest.h>

#include "core/cpu_state.h"
#include "disc/disc_fixture.h"
#include "harness/guest_harness.h"

namespace {

TEST(CdromGuest, FileReadByRegistersAndDmaMatchesZlibCrc) {
    ASSERT_TRUE(*KV_GENISOIMAGE) << "genisoimage not found at configure time";
    const disc_fixture::fs::path dir = disc_fixture::scratch("cd-guest");
    const disc_fixture::fs::path tree = dir / "tree";
    disc_fixture::fs::create_directories(tree);
    std::vector<uint8_t> data(25000);
    uint32_t x = 12345;
    for (uint8_t& b : data) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    disc_fixture::write_file(tree / "DATA.BIN", data);
    disc_fixture::write_text(tree / "OTHER.TXT", std::string(5000, 'o'));
    const disc_fixture::fs::path iso = dir / "disc.iso";
    ASSERT_EQ(disc_fixture::run(disc_fixture::shell_quote(KV_GENISOIMAGE) + " -quiet -o " +
                                disc_fixture::shell_quote(iso.string()) + " " + disc_fixture::shell_quote(tree.string())),
              0);
    ASSERT_TRUE(disc_fixture::write_raw_from_iso(iso, dir / "disc.bin"));
    disc_fixture::write_text(dir / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");

    static CPUState cpu;
    const GuestRun r = guest_harness_run_exe_with_disc(guest_harness_exe_path("cd_read"), (dir / "disc.cue").string(),
                                                       300000000, &cpu);
    ASSERT_TRUE(r.done) << "the program did not finish in " << r.cycles << " cycles";
    EXPECT_EQ(guest_harness_ram_word(kGuestResultAddr + 16), 0u) << "unexpected interrupt codes";
    const uint32_t crc = guest_harness_ram_word(kGuestResultAddr + 4);
    const uint32_t size = guest_harness_ram_word(kGuestResultAddr + 8);
    const uint32_t lba = guest_harness_ram_word(kGuestResultAddr + 12);
    EXPECT_EQ(size, data.size());
    // The file's bytes where the guest found them in the ISO, checked by Python's zlib.
    const std::string py = "python3 -c \"import sys, zlib; f = open(sys.argv[1], 'rb'); f.seek(int(sys.argv[2]) * 2048); "
                           "print(zlib.crc32(f.read(int(sys.argv[3]))))\" " +
                           disc_fixture::shell_quote(iso.string()) + " " + std::to_string(lba) + " " + std::to_string(size);
    const std::string expect = disc_fixture::capture(py);
    ASSERT_FALSE(expect.empty());
    EXPECT_EQ(crc, uint32_t(std::stoul(expect)));
    std::printf("guest CRC-32 %08X over %u bytes at LBA %u in %llu cycles\n", crc, size, lba, (unsigned long long)r.cycles);
}

}  // namespace
