// Patched sectors on the whole machine: a guest program reads a file through the CD-ROM
// registers and DMA while a committed plan overlays part of it and patches one byte behind a
// guard. The CD-ROM takes the patched sectors (their EDC/ECC stay stock) without complaint.
// Also the mod memory allocator behind the guest mod API, on the real bus.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/cpu_state.h"
#include "disc/disc_fixture.h"
#include "disc/iso_reader.h"
#include "harness/guest_harness.h"
#include "mods/mod_api.h"
#include "mods/mod_runtime.h"
#include "mods/mod_packages_model.h"
#include "mods_test_util.h"

namespace {

constexpr uint32_t kBuffer = 0x100000;  // where cd_read puts the file

uint8_t ram_byte(uint32_t addr) { return uint8_t(guest_harness_ram_word(addr & ~3u) >> (8 * (addr & 3))); }

TEST(ModCdPath, TheGuestReadsPatchedSectorsThroughTheCdRom) {
    const disc_fixture::fs::path dir = disc_fixture::scratch("mods-cd-path");
    const disc_fixture::fs::path tree = dir / "tree";
    disc_fixture::fs::create_directories(tree);
    std::vector<uint8_t> data(3 * 2048 + 100);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + (i >> 8));
    disc_fixture::write_file(tree / "DATA.BIN", data);
    const disc_fixture::fs::path cue = disc_fixture::raw_disc_from_tree(tree, dir);
    ASSERT_FALSE(cue.empty());
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(cue.string()));
    PS1::ISOFileEntry file;
    ASSERT_TRUE(reader.FindFile("DATA.BIN", file));
    const uint64_t base = uint64_t(file.lba) * 2048;

    // An overlay across the first two sectors of the file and a guarded one-byte write.
    const std::string payload(2100, '\x5a');
    const uint64_t write_at = base + 2 * 2048 + 10;
    char expected[3];
    std::snprintf(expected, sizeof expected, "%02x", data[2 * 2048 + 10]);
    const std::string bin = modtest::read_text(dir / "disc.bin");
    const disc_fixture::fs::path root = dir / "mods";
    modtest::write_file(root / "installed/cd/1.0.0/p.bin", payload);
    modtest::write_file(root / "installed/cd/1.0.0/manifest.toml",
                        "format_version = 6\nid = \"cd\"\nversion = \"1.0.0\"\nname = \"cd\"\n[[target]]\ngame_id = \"*\"\n"
                        "disc_sha256 = \"" + KestrovanV4::fingerprint_text(bin) + "\"\n[[feature]]\nid = \"f\"\nname = \"f\"\n"
                        "default_enabled = true\n[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " +
                            std::to_string(base + 1000) + "\nfile = \"p.bin\"\nsha256 = \"" +
                            KestrovanV4::fingerprint_text(payload) + "\"\n[[patch]]\nfeature = \"f\"\ntarget = \"disc_user\"\n"
                            "offset = " + std::to_string(write_at) + "\nexpected = \"" + expected + "\"\nreplace = \"c3\"\n");
    std::string error;
    ASSERT_TRUE(KestrovanV4::mod_runtime_initialize(root, "KVDM-00001", 0x80010000, {}, &error)) << error;
    ASSERT_TRUE(KestrovanV4::mod_runtime_commit(cue, &error)) << error;
    mod_runtime_enable_disc_patches();

    static CPUState cpu;
    const GuestRun r = guest_harness_run_exe_with_disc(guest_harness_exe_path("cd_read"), cue.string(), 300000000, &cpu);
    ASSERT_TRUE(r.done);
    EXPECT_EQ(guest_harness_ram_word(kGuestResultAddr + 16), 0u) << "the guest saw no read error";
    std::vector<uint8_t> want = data;
    std::memset(want.data() + 1000, 0x5a, payload.size());
    want[2 * 2048 + 10] = 0xc3;
    size_t wrong = 0;
    for (size_t i = 0; i < 3 * 2048; ++i) wrong += ram_byte(kBuffer + uint32_t(i)) != want[i];
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(ram_byte(kBuffer + 999), data[999]);

    // Reset for the rest of the process: no plan, no patching.
    ASSERT_TRUE(KestrovanV4::mod_runtime_clear_for_netplay(&error));
}

TEST(ModCdPath, ModMemoryAllocation) {
    EXPECT_EQ(psx_mod_alloc_guest_memory(16, 3), 0u) << "alignment not a power of two";
    EXPECT_EQ(psx_mod_alloc_guest_memory(0, 4), 0u) << "size 0";
    const uint32_t a = psx_mod_alloc_guest_memory(16, 4);
    EXPECT_GE(a, 0x9F000000u);
    EXPECT_EQ(a % 4, 0u);
    psx_mod_write_word(a, 0x12345678);
    EXPECT_EQ(psx_mod_read_word(a), 0x12345678u);
    const uint32_t b = psx_mod_alloc_gpu_dma_memory(8, 0);
    EXPECT_GE(b, 0x80F00000u);
    EXPECT_EQ(psx_mod_alloc_guest_memory(2u << 20, 4), 0u) << "larger than the 1 MiB";
}

}  // namespace
