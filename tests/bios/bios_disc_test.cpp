// The OpenBIOS booting discs and serving programs: SYSTEM.CNF and the PS-X EXE checks,
// file calls on cdrom:, the memory-card file system on bu00:, pads, and the shell's RAM
// window holding other code. Discs are ISO trees made by genisoimage during the test; they
// reach the BIOS through the CD-ROM controller as a raw cue/bin (our writer) or a CHD
// (chdman), or, for the file-system cases, as a disc image left in RAM. Cards are image
// files behind the serial port, or a card image in RAM.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/bios_hle.h"
#include "core/psx_bios_backend.h"
#include "core/dirty_ram_guards.h"
#include "core/fntrace.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "devices/cdrom.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "disc/cd_sector.h"
#include "disc/crc32.h"
#include "disc/disc_fixture.h"
#include "guest_asm.h"
#include "openbios_abi.h"
#include "openbios_discs.h"
#include "openbios_machine.h"

namespace {

using openbios_machine::tty_text;
using openbios_machine::word;
namespace df = disc_fixture;
namespace fs = std::filesystem;

constexpr uint32_t kDiscRam = 0x100000;  // where the disc image sits in guest RAM
constexpr uint32_t kCardRam = 0x180000;
constexpr uint32_t kStack = 0x801FF800;  // SYSTEM.CNF STACK of the boot disc
constexpr uint32_t kGp = 0x8001F000;     // gp0 written into the EXE headers

using openbios_discs::Files;
using openbios_discs::make_drive_disc;
using openbios_discs::make_iso_file;
using openbios_discs::text;

std::vector<uint8_t> two_sector_file() {
    std::vector<uint8_t> v(3000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 31 + 7);
    return v;
}

// A built guest EXE with header words changed: {offset, value}.
std::vector<uint8_t> exe(const char* name, std::vector<std::pair<uint32_t, uint32_t>> words = {}) {
    std::vector<uint8_t> e = openbios_discs::guest_exe(name);
    for (auto [off, v] : words) std::memcpy(e.data() + off, &v, 4);
    return e;
}

// The boot program with no stack of its own (SYSTEM.CNF STACK applies) and a known gp.
std::vector<uint8_t> boot_exe() { return exe("bios_disc_boot.exe", {{0x30, 0}, {0x14, kGp}}); }

std::vector<uint8_t> make_iso(const std::string& name, const Files& files) {
    std::vector<uint8_t> image = df::read_file(make_iso_file(name, files));
    image.resize(image.size() < 0x60000 ? image.size() : 0x60000);  // the files sit at the front
    return image;
}

const std::string kCnf = "BOOT = cdrom:\\DISCBOOT.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FF800\r\n";

Files boot_disc_files(const std::string& cnf = kCnf) {
    return {{"SYSTEM.CNF", text(cnf)},
            {"DISCBOOT.EXE", boot_exe()},
            {"DATA/TWO.BIN", two_sector_file()},
            {"DATA/ONE.TXT", text("hello")}};
}

struct BiosDisc : openbios_machine::Machine {
    // Boots the disc from RAM with the shell skipped; the EXE's pages are left to the
    // interpreter as a DMA load would leave them (the RAM disc copies with the CPU).
    void boot_ram_disc(const Files& files, int frames = 240) {
        place_ram_disc(make_iso(::testing::UnitTest::GetInstance()->current_test_info()->name(), files), kDiscRam);
        dirty_ram_mark_executable_range(0x10000, 0x20000);
        psx_bios_hle_configure(0, 1);
        boot(
            [this] {
                const std::string t = tty_text();
                return done() || t.find("OpenBIOS shell: no disc to start") != std::string::npos;
            },
            frames);
        psx_bios_hle_configure(0, 0);
    }

    // Boots with the shell skipped until `ready()` holds at a vblank, then runs `frames` more;
    // `sample(0)` and `sample(1)` are called at those two vblanks. Returns the frames run after
    // the first (`frames` unless the run gave up).
    int frames_after(const std::function<bool()>& ready, const std::function<void(int)>& sample, int frames) {
        int frame = 0, start = -1;
        psx_bios_hle_configure(0, 1);
        boot(
            [&] {
                ++frame;
                if (start < 0) {
                    if (!ready()) return false;
                    start = frame;
                    sample(0);
                    return false;
                }
                if (frame - start < frames) return false;
                sample(1);
                return true;
            },
            frames + 600);
        psx_bios_hle_configure(0, 0);
        return start < 0 ? -1 : frame - start;
    }
};

// What the boot program reports: registers at entry, bss, the listing and the reads.
void expect_boot_program_results() {
    const std::string tty = tty_text();
    EXPECT_NE(tty.find("OpenBIOS: booting cdrom:\\DISCBOOT.EXE;1\n"), std::string::npos) << tty;
    EXPECT_EQ(tty.find("OpenBIOS shell\n"), std::string::npos) << "the boot skip went straight to the disc";
    EXPECT_EQ(word(GUEST_RESULT_ADDR + 4), kStack) << "sp from STACK";
    EXPECT_EQ(word(GUEST_RESULT_ADDR + 8), kStack) << "fp from STACK";
    EXPECT_EQ(word(GUEST_RESULT_ADDR + 12), kGp) << "gp from the header";
    EXPECT_EQ(word(GUEST_RESULT_ADDR + 16), 1u) << "bss zeroed";

    const std::vector<uint8_t> two = two_sector_file();
    const char* listing = reinterpret_cast<const char*>(memory_get_ram_ptr() + (GUEST_RESULT_ADDR & 0x1FFFFF) + 0x400);
    EXPECT_STREQ(listing, "ONE.TXT;1 5\nTWO.BIN;1 3000\n");
    const uint32_t want[] = {
        2,                                      // entries listed
        1,                                      // opened
        3000,                                   // read whole: clamped to the file
        crc32_compute(two.data(), two.size()),  // its CRC
        crc32_compute(two.data(), two.size()),  // the same in 1000-byte pieces
        2904,                                   // lseek(-96, end)
        96,                                     // the tail
        0xFFFFFFFF,                             // a missing file
        2,                                      // ENOENT
        0xFFFFFFFF,                             // read on a closed descriptor
    };
    for (uint32_t i = 0; i < std::size(want); ++i)
        EXPECT_EQ(word(GUEST_RESULT_ADDR + 4 * (5 + i)), want[i]) << "result " << 4 + i;
}

TEST_F(BiosDisc, BootsSystemCnfsExeWithItsStackAndReadsTheDisc) {
    boot_ram_disc(boot_disc_files());
    ASSERT_TRUE(done()) << tty_text();
    expect_boot_program_results();
}

TEST_F(BiosDisc, BootPathForms) {
    // cdrom:NAME without a backslash, keys in any case, a hexadecimal STACK with 0x.
    boot_ram_disc(boot_disc_files("boot=cdrom:DISCBOOT.EXE;1 arg\nstack = 0x801FF800\n"));
    ASSERT_TRUE(done()) << tty_text();
    EXPECT_EQ(word(GUEST_RESULT_ADDR + 4), kStack);
}

struct BadDisc {
    const char* name;
    Files files;
    std::vector<const char*> lines;  // said on the TTY, in this order
    bool boots;                      // the program still runs (the default EXE)
};

TEST_F(BiosDisc, BadDiscsSayWhyAndStayInTheShell) {
    std::vector<uint8_t> garbage(700);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 97 + (i >> 3));
    std::vector<uint8_t> lying = boot_exe();
    const uint32_t t_size = 0x40000;  // far more code than the file holds
    std::memcpy(lying.data() + 0x1C, &t_size, 4);

    const BadDisc cases[] = {
        {"garbage SYSTEM.CNF, no PSX.EXE",
         {{"SYSTEM.CNF", garbage}},
         {"OpenBIOS: SYSTEM.CNF has no BOOT line, trying cdrom:\\PSX.EXE;1\n",
          "OpenBIOS: cdrom:\\PSX.EXE;1: no such file on the disc\n", "OpenBIOS: nothing to boot\n"},
         false},
        {"garbage SYSTEM.CNF, PSX.EXE there",
         {{"SYSTEM.CNF", garbage}, {"PSX.EXE", boot_exe()}, {"DATA/TWO.BIN", two_sector_file()}},
         {"OpenBIOS: SYSTEM.CNF has no BOOT line", "OpenBIOS: booting cdrom:\\PSX.EXE;1\n"},
         true},
        {"no SYSTEM.CNF",
         {{"PSX.EXE", boot_exe()}, {"DATA/TWO.BIN", two_sector_file()}},
         {"OpenBIOS: no SYSTEM.CNF on the disc, trying cdrom:\\PSX.EXE;1\n", "OpenBIOS: booting cdrom:\\PSX.EXE;1\n"},
         true},
        {"BOOT names a missing file",
         {{"SYSTEM.CNF", text("BOOT = cdrom:\\MISSING.EXE;1\r\n")}, {"DISCBOOT.EXE", boot_exe()}},
         {"OpenBIOS: cdrom:\\MISSING.EXE;1: no such file on the disc\n", "OpenBIOS: nothing to boot\n",
          "OpenBIOS shell: no disc to start, waiting\n"},
         false},
        {"BOOT names no cdrom: file",
         {{"SYSTEM.CNF", text("BOOT = host:\\DISCBOOT.EXE;1\r\n")}, {"DISCBOOT.EXE", boot_exe()}},
         {"OpenBIOS: host:\\DISCBOOT.EXE;1 is not a cdrom: file\n", "OpenBIOS: nothing to boot\n"},
         false},
        {"header lies about its size",
         {{"SYSTEM.CNF", text(kCnf)}, {"DISCBOOT.EXE", lying}},
         {"OpenBIOS: cdrom:\\DISCBOOT.EXE;1: header says 262144 bytes of code but the file holds", "nothing to boot"},
         false},
        {"BOOT names a text file",
         {{"SYSTEM.CNF", text(kCnf)}, {"DISCBOOT.EXE", text(std::string(3000, 'x'))}},
         {"OpenBIOS: cdrom:\\DISCBOOT.EXE;1 is not a PS-X EXE\n", "nothing to boot"},
         false},
        {"a bad number",
         {{"SYSTEM.CNF", text("TCB = 4z\r\nBOOT = cdrom:\\DISCBOOT.EXE;1\r\n")},
          {"DISCBOOT.EXE", exe("bios_disc_boot.exe")},
          {"DATA/TWO.BIN", two_sector_file()}},
         {"OpenBIOS: SYSTEM.CNF: TCB value is not a hexadecimal number\n", "OpenBIOS: booting cdrom:\\DISCBOOT.EXE;1\n"},
         true},
    };
    for (const BadDisc& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        boot_ram_disc(c.files);
        const std::string tty = tty_text();
        size_t at = 0;
        for (const char* line : c.lines) {
            const size_t found = tty.find(line, at);
            EXPECT_NE(found, std::string::npos) << "missing \"" << line << "\" in:\n" << tty;
            if (found != std::string::npos) at = found;
        }
        EXPECT_EQ(done(), c.boots) << tty;
    }
}

// Linked at 0x80030000: the BIOS loads it over the shell's RAM copy, with CPU stores from
// the RAM disc or by DMA from the drive, with the kernel bless on and off.
TEST_F(BiosDisc, TheShellWindowRunsTheProgramTheBiosLoadedThere) {
    const Files files = {{"SYSTEM.CNF", text("BOOT = cdrom:\\SHELLWIN.EXE;1\r\n")},
                         {"SHELLWIN.EXE", exe("bios_shell_window.exe")}};
    for (const bool drive : {false, true})
        for (const char* bless : {"1", "0"}) {
            SCOPED_TRACE(std::string(drive ? "drive" : "RAM disc") + ", PSX_KERNEL_BLESS=" + bless);
            TearDown();
            SetUp();
            setenv("PSX_KERNEL_BLESS", bless, 1);
            psx_kernel_bless_reset_for_boot();
            if (drive)
                cdrom_init(make_drive_disc(std::string("shellwin-drive-") + bless, files, false).string().c_str());
            else
                place_ram_disc(make_iso(std::string("shellwin-") + bless, files), kDiscRam);
            boot([this] { return done(); }, 200);
            unsetenv("PSX_KERNEL_BLESS");
            EXPECT_TRUE(done()) << tty_text();
            EXPECT_EQ(word(GUEST_RESULT_ADDR + 4), 0x5EE1u);
            EXPECT_NE(tty_text().find("shell window program runs\n"), std::string::npos);
            EXPECT_NE(tty_text().find("OpenBIOS shell\n"), std::string::npos) << "the compiled shell ran before";
        }
}

// A program that copies a routine over the shell's entry with CPU stores runs the routine,
// with the kernel bless on and off.
class ShellWindowCopy : public openbios_machine::Machine, public ::testing::WithParamInterface<const char*> {};

TEST_P(ShellWindowCopy, RunsTheCopiedRoutine) {
    setenv("PSX_KERNEL_BLESS", GetParam(), 1);
    psx_kernel_bless_reset_for_boot();
    place_guest_exe("bios_shell_copy.exe");
    boot([this] { return done(); }, 120);
    unsetenv("PSX_KERNEL_BLESS");
    ASSERT_TRUE(done()) << tty_text();
    EXPECT_EQ(word(GUEST_RESULT_ADDR + 4), 0x4D0Du) << "the compiled shell ran instead";
}
INSTANTIATE_TEST_SUITE_P(KernelBless, ShellWindowCopy, ::testing::Values("1", "0"));

// The first dispatch of the EXE's entry: the boot's end, in guest cycles.
uint32_t s_entry_pc;
uint64_t s_entry_cycle;
int entry_timing_hook(CPUState* cpu, uint32_t phys) {
    if (!s_entry_cycle && phys == (s_entry_pc & 0x1FFFFFFF)) s_entry_cycle = psx_get_cycle_count();
    return bios_hle_dispatch(cpu, phys);
}

// The boot disc through the CD-ROM controller, as a raw cue/bin and as a CHD: Setloc,
// ReadN and DMA channel 3 carry SYSTEM.CNF, the EXE and the files.
class BiosDrive : public openbios_machine::Machine, public ::testing::WithParamInterface<bool> {};

TEST_P(BiosDrive, BootsFromTheDiscAndReadsIt) {
    const fs::path disc = make_drive_disc(GetParam() ? "drive-chd" : "drive-bin", boot_disc_files(), GetParam());
    cdrom_init(disc.string().c_str());
    ASSERT_EQ(cdrom_has_disc(), 1);
    std::vector<uint8_t> e = boot_exe();
    std::memcpy(&s_entry_pc, e.data() + 0x10, 4);
    s_entry_cycle = 0;
    psx_bios_hle_configure(0, 1);
    g_psx_bios_hle_hook = entry_timing_hook;
    const auto t0 = std::chrono::steady_clock::now();
    double host_ms = 0;
    boot(
        [&] {
            if (s_entry_cycle && host_ms == 0)
                host_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            return done() || tty_text().find("OpenBIOS shell: no disc") != std::string::npos;
        },
        600);
    psx_bios_hle_configure(0, 0);
    ASSERT_TRUE(done()) << tty_text();
    expect_boot_program_results();
    ASSERT_NE(s_entry_cycle, 0u);
    // Boot timing, reset to the EXE's first instruction (host time to the vblank after it).
    std::printf("boot timing (%s): %llu guest cycles (%.1f ms of console time), %.1f ms host\n",
                GetParam() ? "CHD" : "cue/bin", static_cast<unsigned long long>(s_entry_cycle),
                s_entry_cycle * 1000.0 / 33868800.0, host_ms);
    RecordProperty("boot_guest_cycles", std::to_string(s_entry_cycle));
    RecordProperty("boot_host_ms", std::to_string(host_ms));
}
INSTANTIATE_TEST_SUITE_P(Image, BiosDrive, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Chd" : "CueBin"; });

// The boot disc in every track layout a cue sheet declares, and as bare images: a 2,048-byte ISO
// of 294 sectors (294 x 2048 = 256 x 2352 bytes, so its size alone would pass for raw sectors) and
// the raw MODE2/2352 image. The BIOS boots each through the controller and reads its files.
TEST_F(BiosDisc, BootsFromEveryTrackLayout) {
    const fs::path iso = make_iso_file("layouts", boot_disc_files()), dir = iso.parent_path();
    std::vector<uint8_t> user = df::read_file(iso);
    ASSERT_LE(user.size(), 294u * 2048);
    user.resize(294 * 2048);
    df::write_file(dir / "disc294.iso", user);
    ASSERT_TRUE(df::write_raw_from_iso(dir / "disc294.iso", dir / "mode2.bin"));
    const std::vector<uint8_t> mode2 = df::read_file(dir / "mode2.bin");
    std::vector<uint8_t> mode1(294 * 2352, 0), body(294 * 2336);
    for (uint32_t lba = 0; lba < 294; ++lba) {
        PS1::cd_write_sync_header(lba, 1, mode1.data() + lba * 2352);
        std::memcpy(mode1.data() + lba * 2352 + 16, user.data() + lba * 2048, 2048);
        std::memcpy(body.data() + lba * 2336, mode2.data() + lba * 2352 + 16, 2336);
    }
    df::write_file(dir / "mode1.bin", mode1);
    df::write_file(dir / "body.bin", body);
    const struct {
        const char* what;
        const char* file;
        const char* type;  // the cue's TRACK type; none: the bare file
    } cases[] = {
        {"cue MODE1/2048", "disc294.iso", "MODE1/2048"}, {"cue MODE1/2352", "mode1.bin", "MODE1/2352"},
        {"cue MODE2/2336", "body.bin", "MODE2/2336"},    {"cue MODE2/2352", "mode2.bin", "MODE2/2352"},
        {"bare 294-sector ISO", "disc294.iso", nullptr}, {"bare raw image", "mode2.bin", nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        fs::path disc = dir / c.file;
        if (c.type) {
            disc = dir / ("track" + std::to_string(n++) + ".cue");
            df::write_text(disc, std::string("FILE \"") + c.file + "\" BINARY\n  TRACK 01 " + c.type + "\n    INDEX 01 00:00:00\n");
        }
        cdrom_init(disc.string().c_str());
        ASSERT_EQ(cdrom_has_disc(), 1);
        psx_bios_hle_configure(0, 1);
        boot([this] { return done() || tty_text().find("OpenBIOS shell: no disc") != std::string::npos; }, 600);
        psx_bios_hle_configure(0, 0);
        ASSERT_TRUE(done()) << tty_text();
        expect_boot_program_results();
    }
}

TEST_F(BiosDisc, NoDiscInTheDriveSaysSoAndStaysInTheShell) {
    cdrom_init(nullptr);
    boot([] { return tty_text().find("OpenBIOS shell: no disc") != std::string::npos; }, 120);
    const std::string tty = tty_text();
    for (const char* line : {"OpenBIOS: no disc in the drive\n", "OpenBIOS: nothing to boot\n",
                             "OpenBIOS shell: no disc to start, waiting\n"})
        EXPECT_NE(tty.find(line), std::string::npos) << line << tty;
}

// SYSTEM.CNF's TCB and EVENT, the loader calls, the GPU helpers, the acknowledge switches
// and SetConf, each through its table number.
TEST_F(BiosDisc, KernelCallsOfLoaderGpuAndConfiguration) {
    const std::vector<uint8_t> child = exe("bios_exec_child.exe");
    uint32_t child_pc = 0;
    std::memcpy(&child_pc, child.data() + 0x10, 4);
    dirty_ram_mark_executable_range(0x80000, 0x2000);
    boot_ram_disc({{"SYSTEM.CNF", text("BOOT = cdrom:\\KCALLS.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FF800\r\n")},
                   {"KCALLS.EXE", exe("bios_kernel_calls.exe")},
                   {"CHILD.EXE", child}});
    ASSERT_TRUE(done()) << tty_text();
    const std::string tty = tty_text();
    EXPECT_EQ(tty.find("not implemented"), std::string::npos) << tty;
    EXPECT_NE(tty.find("OpenBIOS: cdrom:\\MISSING.EXE;1: no such file on the disc\n"), std::string::npos) << tty;
    const uint32_t want[] = {
        0x10, 4, kStack,         // GetConf: EVENT, TCB and STACK from SYSTEM.CNF
        0,                       // LoadTest of a missing file
        child_pc, 0x80080000,    // LoadTest: the entry point and the header it filled
        1, 1,                    // Load, Exec (came back)
        5,                       // GPU_cw's texture page in GetGPUStatus
        1, 0, 1, 0,              // ChangeClearPad, ChangeClearRCnt: the old flags
        8, 2, 0x801FE000,        // GetConf after SetConf
        0,                       // LoadExec did not come back
        0x10 * OPENBIOS_EVCB_BYTES, 4 * OPENBIOS_TCB_BYTES,  // the kernel tables at entry
    };
    for (uint32_t i = 0; i < std::size(want); ++i)
        EXPECT_EQ(word(GUEST_RESULT_ADDR + 4 * (1 + i)), want[i]) << "result " << i;
    // The child: two runs, with the stack from the header Exec took and then LoadExec's,
    // and argc 3 from Exec, 1 from LoadExec.
    const uint32_t runs[] = {2, 0x800F0000, 3, 0x801FD800, 1};
    for (uint32_t i = 0; i < std::size(runs); ++i)
        EXPECT_EQ(word(GUEST_RESULT_ADDR + 4 * (25 + i)), runs[i]) << "child word " << i;
    EXPECT_EQ(word(OPENBIOS_VAR_EVCB_SIZE), 8 * OPENBIOS_EVCB_BYTES) << "SetConf rebuilt the event table";
    EXPECT_EQ(word(OPENBIOS_VAR_TCB_SIZE), 2 * OPENBIOS_TCB_BYTES);

    // VRAM: 17x2 pixels by DMA (and the last word by the CPU), 3 by the CPU.
    const uint16_t* vram = gpu_get_vram();
    for (uint32_t p = 0; p < 34; ++p) {
        const uint32_t i = p / 2, w = (i * 0x0421u + 0x1000u) | (i * 0x0842u + 0x2000u) << 16;
        EXPECT_EQ(vram[(100 + p / 17) * 1024 + 64 + p % 17], static_cast<uint16_t>(p % 2 ? w >> 16 : w)) << "pixel " << p;
    }
    EXPECT_EQ(vram[10 * 1024 + 200], 0x2222);
    EXPECT_EQ(vram[10 * 1024 + 201], 0x1111);
    EXPECT_EQ(vram[10 * 1024 + 202], 0x3333);
}

// Pad 1 through InitPad/StartPad while the test drives the host pad interface.
TEST_F(BiosDisc, PadOneThroughStartPad) {
    sio_init();
    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, 0xFFFF);
    place_guest_exe("bios_pad_read.exe");
    int frames = 0;
    boot(
        [&] {
            // Buttons go down a few frames in, as the frontend would hand them over.
            if (++frames == 5) sio_set_pad_state_slot(0, 0xEFBE);
            return done();
        },
        300);
    ASSERT_TRUE(done()) << tty_text();
    EXPECT_EQ(word(GUEST_RESULT_ADDR + 4), 0x00u) << "pad 1 answered";
    EXPECT_EQ(word(GUEST_RESULT_ADDR + 8), 0x41u) << "digital pad ID";
    EXPECT_EQ(word(GUEST_RESULT_ADDR + 12), 0xEFBEu) << "the buttons the host holds";
    EXPECT_EQ(word(GUEST_RESULT_ADDR + 16), 0xFFu) << "no pad 2";
}

std::vector<uint8_t> unformatted_card() { return std::vector<uint8_t>(OPENBIOS_CARD_BYTES, 0xFF); }

uint8_t frame_sum(const uint8_t* f) {
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= f[i];
    return x;
}

// What the card program reports, and the card it leaves, as any card tool reads it.
void expect_card_results(const uint8_t* card) {
    const std::string tty = tty_text();
    const uint32_t want[] = {
        0xFFFFFFFF, 31,          // refused before format, "not formatted"
        1,                       // format
        2, 9216,                 // created with 2 blocks, written into the second
        0xFFFFFFFF, 0xFFFFFFFF,  // past the end; not whole frames
        0xFFFFFFFF, 28,          // 13 blocks on a card with 12 free: full
        2,                       // listed
        9216, 1,                 // read back the same bytes
        1, 1, 0xFFFFFFFF,        // renamed, erased, gone
        1,                       // listed after
        1,                       // _card_info's event
        1, 1,                    // _card_write, _card_read of frame 1023: events, same bytes
        1,                       // _card_read in the empty second slot: the no-card event
        1,                       // _card_load's event
    };
    for (uint32_t i = 0; i < std::size(want); ++i)
        EXPECT_EQ(word(GUEST_RESULT_ADDR + 4 * (1 + i)), want[i]) << "result " << i;
    const char* listing = reinterpret_cast<const char*>(memory_get_ram_ptr() + (GUEST_RESULT_ADDR & 0x1FFFFF) + 0x400);
    EXPECT_STREQ(listing, "KVSAVE01 16384\nKVTEMP 8192\n|KVSAVE01 16384\n|");
    for (const char* line : {"OpenBIOS: bu00: the card is not formatted\n",
                             "OpenBIOS: bu00: 100 bytes at 128: card files move whole 128-byte frames\n",
                             "OpenBIOS: bu00: card full: KVHUGE needs 13 blocks, 12 free\n"})
        EXPECT_NE(tty.find(line), std::string::npos) << line << tty;

    EXPECT_EQ(card[0], 'M');
    EXPECT_EQ(card[1], 'C');
    EXPECT_EQ(card[127], 0x0E);
    EXPECT_EQ(std::memcmp(card, card + 63 * 128, 128), 0) << "frame 63 copies the header";
    const uint8_t* f1 = card + 128;  // block 1: KVSAVE01, first of two
    EXPECT_EQ(f1[0], 0x51);
    EXPECT_EQ(f1[4] | f1[5] << 8 | f1[6] << 16, 16384);
    EXPECT_EQ(f1[8] | f1[9] << 8, 1) << "next: block 2";
    EXPECT_STREQ(reinterpret_cast<const char*>(f1 + 10), "KVSAVE01");
    EXPECT_EQ(f1[127], frame_sum(f1));
    const uint8_t* f2 = card + 2 * 128;
    EXPECT_EQ(f2[0], 0x53);
    EXPECT_EQ(f2[8] | f2[9] << 8, 0xFFFF);
    EXPECT_EQ(f2[127], frame_sum(f2));
    const uint8_t* f3 = card + 3 * 128;  // the erased file
    EXPECT_EQ(f3[0], 0xA1);
    EXPECT_STREQ(reinterpret_cast<const char*>(f3 + 10), "KVTEMP2");
    EXPECT_EQ(f3[127], frame_sum(f3));
    for (int f = 4; f <= 15; ++f) EXPECT_EQ(card[f * 128], 0xA0) << "frame " << f << " still free";
    for (int i = 0; i < 128; ++i)
        if (card[1023 * 128 + i] != (i ^ 0x5A)) {
            ADD_FAILURE() << "frame 1023 byte " << i;
            break;
        }
    // The data in blocks 1 and 2; the refused writes changed nothing.
    for (uint32_t i = 0; i < 16384; ++i)
        if (card[0x2000 + i] != (i < 9216 ? static_cast<uint8_t>(i * 7 + 3) : 0xFF)) {
            ADD_FAILURE() << "data byte " << i;
            break;
        }
}

TEST_F(BiosDisc, CardFilesOnAnUnformattedCardInRam) {
    place_ram_card(unformatted_card(), kCardRam);
    place_guest_exe("bios_card_files.exe");
    boot([this] { return done(); }, 600);
    ASSERT_TRUE(done()) << tty_text();
    expect_card_results(memory_get_ram_ptr() + kCardRam);
}

// The same through the serial port's card protocol into card1.mcd, read back from the host.
TEST_F(BiosDisc, CardFilesOnAnUnformattedCardBehindTheSerialPort) {
    const fs::path dir = df::scratch("cards");
    df::write_file(dir / "card1.mcd", unformatted_card());
    sio_init();
    const MemcardSlotConfig slots[2] = {{nullptr, 1}, {nullptr, 0}};  // the second slot empty
    memcard_init_slots(dir.string().c_str(), slots);
    ASSERT_EQ(memcard_is_present(0), 1);
    ASSERT_EQ(memcard_is_present(1), 0);
    place_guest_exe("bios_card_files.exe");
    boot([this] { return done(); }, 3000);
    ASSERT_TRUE(done()) << tty_text();
    memcard_flush_all();
    const std::vector<uint8_t> file = df::read_file(dir / "card1.mcd");
    ASSERT_EQ(file.size(), OPENBIOS_CARD_BYTES);
    expect_card_results(file.data());
}


// A program booted from a disc counts vblanks in its interrupt-chain handler while it prints
// without pause and the kernel reads the pads at every vblank, with both card slots full: every
// frame reaches the handler, whoever acknowledges the vblank and however the program prints.
TEST_F(BiosDisc, VblankHandlerCountsEveryFrameWhilePrinting) {
    const struct {
        const char* mode;  // MODE.TXT: who acknowledges, how the program prints
        const char* what;
    } cases[] = {
        {"kp", "kernel acknowledges, printf"},
        {"sp", "handler acknowledges, printf"},
        {"ku", "kernel acknowledges, puts"},
        {"kw", "kernel acknowledges, write to the TTY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        cdrom_init(openbios_discs::make_boot_disc(std::string("vblank-print-") + c.mode, "bios_vblank_print.exe",
                                                  {{"MODE.TXT", text(c.mode)}})
                       .string()
                       .c_str());
        sio_set_pad_connected(0, 1);
        sio_set_pad_state_slot(0, 0xFFFF);
        const fs::path dir = df::scratch(std::string("vblank-cards-") + c.mode);
        df::write_file(dir / "card1.mcd", unformatted_card());
        df::write_file(dir / "card2.mcd", unformatted_card());
        const MemcardSlotConfig slots[2] = {{nullptr, 1}, {nullptr, 1}};
        memcard_init_slots(dir.string().c_str(), slots);
        constexpr int kFrames = 600;
        uint32_t count[2] = {}, lines[2] = {};
        const int frames = frames_after([] { return word(GUEST_RESULT_ADDR + 8) != 0; },  // printing
                                        [&](int i) { count[i] = word(GUEST_RESULT_ADDR + 4), lines[i] = word(GUEST_RESULT_ADDR + 8); },
                                        kFrames);
        ASSERT_EQ(frames, kFrames) << tty_text();
        std::printf("%s: %u vblanks counted and %u lines printed over %d frames\n", c.what, count[1] - count[0],
                    lines[1] - lines[0], kFrames);
        EXPECT_GT(lines[1] - lines[0], 1000u) << "the program printed all along";
        EXPECT_NEAR(static_cast<double>(count[1] - count[0]), kFrames, 1.0) << "vblanks counted over " << kFrames << " frames";
    }
}

// The SDK-less vblank counter: a priority-0 chain handler that acknowledges the vblank itself
// and a main loop that only prints the count with "%8x\r". One count a frame, and the line on
// the TTY shows it.
TEST_F(BiosDisc, VblankCounterOfAProgramThatOnlyPrintsGrowsOneAFrame) {
    cdrom_init(openbios_discs::make_boot_disc("vblank-count", "bios_vblank_count.exe").string().c_str());
    constexpr int kFrames = 600;
    const uint32_t tty_count = OPENBIOS_TTY_BASE + OPENBIOS_TTY_OFF_COUNT;
    uint32_t count[2] = {}, printed[2] = {};
    const int frames = frames_after([] { return word(GUEST_RESULT_ADDR + 4) != 0; },  // counting
                                    [&](int i) { count[i] = word(GUEST_RESULT_ADDR + 4), printed[i] = word(tty_count); },
                                    kFrames);
    const std::string tty = tty_text();
    ASSERT_EQ(frames, kFrames) << tty;
    EXPECT_NEAR(static_cast<double>(count[1] - count[0]), kFrames, 1.0) << "vblanks counted over " << kFrames << " frames";
    EXPECT_GT(printed[1] - printed[0], 30u * 1000) << "the program printed all along";
    // The last whole line holds the count in eight hex digits, within a frame of the final one.
    const size_t end = tty.rfind('\r');
    ASSERT_NE(end, std::string::npos) << tty;
    const size_t begin = tty.rfind("Vblanks since start: ", end);
    ASSERT_NE(begin, std::string::npos) << tty;
    const std::string shown = tty.substr(begin + 21, end - begin - 21);
    ASSERT_EQ(shown.size(), 8u) << shown;
    EXPECT_NEAR(static_cast<double>(std::stoul(shown, nullptr, 16)), count[1], 1.0) << shown;
}

// Pad buttons each frame for the old pad interface: a new pattern every frame, one bit clear.
uint16_t legacy_pattern(int frame) { return static_cast<uint16_t>(~(1u << (frame % 16)) & ~(frame % 7 == 0 ? 0x8000u : 0)); }

// B(15h) with its one-word buffer: the vblank reader puts every frame's buttons there while the
// program counts vblanks in its chain handler and prints.
TEST_F(BiosDisc, OldPadInterfaceGetsEveryFramesButtonsWhileTheProgramCountsAndPrints) {
    cdrom_init(openbios_discs::make_boot_disc("pad-legacy", "bios_pad_legacy.exe").string().c_str());
    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, 0xFFFF);
    psx_bios_hle_configure(0, 1);
    constexpr int kFrames = 600;
    int frame = 0, start = -1;
    uint32_t count0 = 0, count1 = 0;
    std::vector<uint16_t> pressed;  // what the host held at each frame from the start on
    boot(
        [&] {
            ++frame;
            if (start < 0 && word(GUEST_RESULT_ADDR + 4 * 6) != 0) start = frame, count0 = word(GUEST_RESULT_ADDR + 12);
            if (start < 0) return false;
            if (frame - start == kFrames) {
                count1 = word(GUEST_RESULT_ADDR + 12);
                return true;
            }
            // The host hands over the buttons before the guest's vblank handler runs.
            pressed.push_back(legacy_pattern(frame));
            sio_set_pad_state_slot(0, pressed.back());
            return false;
        },
        kFrames + 600);
    psx_bios_hle_configure(0, 0);
    const std::string tty = tty_text();
    ASSERT_GE(start, 0) << tty;
    EXPECT_EQ(tty.find("not implemented"), std::string::npos) << tty;
    EXPECT_EQ(word(GUEST_RESULT_ADDR + 4), 2u) << "B(15h) started the pads";
    EXPECT_EQ(word(GUEST_RESULT_ADDR + 8), 0xFFFFFFFFu) << "the word reads all released at once";
    const uint32_t logged = word(GUEST_RESULT_ADDR + 16);
    ASSERT_GE(logged, 200u) << "a new value every frame";
    // Each frame's buttons, in order and none skipped: pad 1 in the low half, its first button
    // byte high; no pad 2.
    auto as_word = [](uint16_t s) { return 0xFFFF0000u | static_cast<uint32_t>(s & 0xFF) << 8 | s >> 8; };
    for (uint32_t i = 0; i < 200; ++i) {
        ASSERT_LT(i, pressed.size());
        EXPECT_EQ(word(GUEST_RESULT_ADDR + 4 * (9 + i)), as_word(pressed[i])) << "frame " << i;
    }
    EXPECT_EQ(word(GUEST_RESULT_ADDR + 20), ~as_word(pressed[logged - 1])) << "B(16h): pressed buttons as set bits";
    EXPECT_GT(word(GUEST_RESULT_ADDR + 24), 1000u) << "the program printed all along";
    EXPECT_NEAR(static_cast<double>(count1 - count0), kFrames, 1.0) << "vblanks counted over " << kFrames << " frames";
}

// The other kernel calls of SDK libraries, each through its table number, none reported as
// missing.
TEST_F(BiosDisc, SdkLibraryCallsBeyondTheCommonOnes) {
    cdrom_init(openbios_discs::make_boot_disc("sdk-calls", "bios_sdk_calls.exe", {{"DATA.TXT", text("OK")}})
                   .string()
                   .c_str());
    psx_bios_hle_configure(0, 1);
    boot([this] { return done(); }, 600);
    psx_bios_hle_configure(0, 0);
    ASSERT_TRUE(done()) << tty_text();
    const std::string tty = tty_text();
    EXPECT_EQ(tty.find("not implemented"), std::string::npos) << tty;
    EXPECT_NE(tty.find("!\n"), std::string::npos) << "putc on descriptor 1 reaches the TTY";
    EXPECT_NE(tty.find("OpenBIOS: SetMemSize(3): the size is 2 or 8 megabytes\n"), std::string::npos) << tty;
    const struct {
        const char* what;
        uint32_t want;
    } cases[] = {
        {"strpbrk finds '='", 3},
        {"strpbrk without a match", 1},
        {"strspn", 3},
        {"strcspn", 9},
        {"bsearch finds 19 at 7 or 8", 0},  // checked below
        {"bsearch of a missing key", 1},
        {"isatty(1), isatty(5), B isatty(0)", 0x11},
        {"getc, B getc", 'O' | 'K' << 8},
        {"getc on a closed descriptor", 0xFFFFFFFF},
        {"putc, B putc on the TTY", '!' << 8 | '\n'},
        {"init_a0_b0_c0_vectors rewrote the B vector", 1},
        {"a B call through it", 1},
        {"RAM size after boot", 2},
        {"SetMemSize(8)", 8},
        {"SetMemSize(3) refused", 8},
        {"set_card_auto_format: old flag", 0},
        {"set_card_auto_format: old flag after 0", 0},
        {"Krom2RawAdd without a kanji font", 0xFFFFFFFF},
        {"Krom2Offset without a kanji font", 0xFFFFFFFF},
    };
    for (uint32_t i = 0; i < std::size(cases); ++i) {
        const uint32_t got = word(GUEST_RESULT_ADDR + 4 * (1 + i));
        if (i == 4)
            EXPECT_TRUE(got == 7 || got == 8) << cases[i].what << ": " << got;
        else
            EXPECT_EQ(got, cases[i].want) << cases[i].what;
    }
    const int sorted[] = {-300, -7, 0, 2, 3, 5, 8, 19, 19, 42, 1000};
    for (uint32_t i = 0; i < std::size(sorted); ++i)
        EXPECT_EQ(static_cast<int>(word(GUEST_RESULT_ADDR + 4 * (21 + i))), sorted[i]) << "qsort, element " << i;
    const char* pieces = reinterpret_cast<const char*>(memory_get_ram_ptr() + (GUEST_RESULT_ADDR & 0x1FFFFF) + 0x400);
    EXPECT_STREQ(pieces, "a|b|c|") << "strtok";
}

}  // namespace
