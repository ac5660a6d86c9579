// The whole run: kestrovan --headless --no-launcher --disc <image> boots our BIOS and the disc's
// program (guest/tests/startup), which waits for one vblank and ends the run; start-up then
// writes the exit trace and exits 0. Made from the same disc as ISO, cue/bin and CHD.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_scheduler.h"
#include "disc/disc_fixture.h"
#include "gpu/gpu.h"
#include "host_file.h"
#include "machine_init.h"
#include "openbios_abi.h"
#include "runtime/run_exe.h"
#include "startup_config.h"

using namespace runtime_test;

namespace {

constexpr int kProbeFrames = 600;
int s_probe_frames;

std::string tty_text() {
    const uint32_t count = psx_read_word_raw(OPENBIOS_TTY_BASE + OPENBIOS_TTY_OFF_COUNT);
    std::string s;
    for (uint32_t i = count > OPENBIOS_TTY_SIZE ? count - OPENBIOS_TTY_SIZE : 0; i < count; ++i)
        s += char(psx_read_byte_raw(OPENBIOS_TTY_DATA + (i & (OPENBIOS_TTY_SIZE - 1))));
    return s;
}

void probe_vblank() {
    const std::string tty = tty_text();
    if (++s_probe_frames >= kProbeFrames || tty.find("startup-disc: first vblank") != std::string::npos ||
        tty.find("nothing to boot") != std::string::npos)
        psx_scheduler_escape(3, 0, 0);
}

struct TestDisc {
    fs::path dir, iso, cue, bin, chd;
    std::string why;
};

const TestDisc& test_disc() {
    static TestDisc t = [] {
        TestDisc d;
        d.dir = install_dir("boot-disc");
        const fs::path tree = d.dir / "tree";
        write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\STARTUP.EXE;1\r\nTCB = 4\r\nEVENT = 16\r\nSTACK = 801FFF00\r\n");
        fs::copy_file(std::string(KESTROVAN_GUEST_DIR) + "/startup_disc.exe", tree / "STARTUP.EXE");
        d.iso = d.dir / "startup.iso";
        if (disc_fixture::run(std::string(KV_GENISOIMAGE) + " -quiet -o " + disc_fixture::shell_quote(d.iso.string()) +
                              " " + disc_fixture::shell_quote(tree.string())) != 0) {
            d.why = "genisoimage failed";
            return d;
        }
        d.bin = d.dir / "startup.bin";
        d.cue = d.dir / "startup.cue";
        disc_fixture::write_raw_from_iso(d.iso, d.bin);
        write_text(d.cue, "FILE \"startup.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n");
        d.chd = d.dir / "startup.chd";
        disc_fixture::run(std::string(KV_CHDMAN) + " createcd -i " + disc_fixture::shell_quote(d.cue.string()) +
                          " -o " + disc_fixture::shell_quote(d.chd.string()));
        return d;
    }();
    return t;
}

// Boots the disc in process through the start-up's own machine set-up; the BIOS TTY it left.
std::string boot_in_process(const fs::path& disc) {
    MachineBoot boot;
    boot.bios = test_disc().dir / "bios" / "openbios.bin";
    boot.mounted_disc = disc;
    static const std::string argv0 = (test_disc().dir / "kestrovan").string();  // outlives the boot
    boot.argv0 = argv0.c_str();
    LaunchConfig launch;
    launch.state_dir = test_disc().dir;
    testing::internal::CaptureStdout();
    machine_boot_reset(boot);
    const bool ok = activate_bios_for_boot(boot.bios) == 0 && machine_init(boot, launch) == 0;
    static CPUState cpu;
    if (ok) {
        gpu_set_vblank_callback(probe_vblank);
        machine_final_setup(&cpu, boot, launch);
        s_probe_frames = 0;
        psx_scheduler_run(&cpu);
        gpu_set_vblank_callback(nullptr);
    }
    testing::internal::GetCapturedStdout();
    return ok ? tty_text() : "(machine set-up failed)";
}

// The in-process boot first: when the BIOS does not reach the program, its TTY says why.
#define REQUIRE_DISC_BOOT()                                                                       \
    const TestDisc& disc = test_disc();                                                          \
    ASSERT_TRUE(disc.why.empty()) << disc.why;                                                   \
    {                                                                                            \
        static const std::string tty = boot_in_process(disc.iso);                                \
        ASSERT_NE(tty.find("startup-disc: first vblank"), std::string::npos) << "BIOS TTY:\n" << tty; \
    }

TEST(BootDisc, EveryImageFormatRunsToItsEndAndExitsZero) {
    REQUIRE_DISC_BOOT();
    for (const fs::path& image : {disc.iso, disc.cue, disc.bin, disc.chd}) {
        fs::remove(disc.dir / "psx_cps_exit_trace.json");
        const ExeRun r = run_kestrovan(disc.dir, {"--headless", "--no-launcher", "--disc", image.string()}, {}, 60);
        ASSERT_FALSE(r.timed_out) << image << "\n" << r.out << r.err;
        EXPECT_EQ(r.status, 0) << image << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("kestrovan: headless frontend enabled\n"), std::string::npos);
        EXPECT_NE(r.out.find("kestrovan runtime: executing from PC=0xBFC00000\n"), std::string::npos);
        EXPECT_NE(r.out.find("kestrovan runtime: execution completed, PC=0x00000000\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("kestrovan runtime: [slice diag] slice_fired="), std::string::npos);
        // The trace of this run: the dispatch returned at PC 0 with the stack the program left.
        std::string trace;
        ASSERT_EQ(KestrovanV4::host_read_file(disc.dir / "psx_cps_exit_trace.json", KestrovanV4::kHostTextFileCap,
                                              trace),
                  KestrovanV4::HostReadStatus::Ok)
            << image;
        EXPECT_EQ(trace.rfind("{\n  \"final_pc\": \"0x00000000\",\n  \"final_ra\": \"0x", 0), 0u) << trace;
        EXPECT_NE(trace.find("\"final_sp\": \"0x801F"), std::string::npos) << trace;
        size_t stack_words = 0;
        for (size_t at = trace.find("{\"addr\":"); at != std::string::npos; at = trace.find("{\"addr\":", at + 1))
            ++stack_words;
        EXPECT_EQ(stack_words, 40u);
        EXPECT_TRUE(trace.ends_with("\n  ]\n}\n")) << trace;
        // The program ends at its first vblank, so this is the boot time plus the shutdown.
        std::printf("[boot] %s: %.3f s from process start to the end of the run\n", image.filename().c_str(),
                    r.seconds);
    }
}

// Links planted in the working folder under the names of the reports a run writes (the exit
// trace, the crash report of the fatal halt) become those reports; the file they point to is left
// alone.
TEST(BootDisc, ReportsReplaceLinksPlantedUnderTheirNames) {
    REQUIRE_DISC_BOOT();
    const fs::path work = disc.dir / "planted";
    fs::remove_all(work);
    fs::create_directories(work);
    runtime_test::write_text(work / "victim.txt", "precious");
    for (const char* name : {"psx_cps_exit_trace.json", "psx_last_run_report.json"})
        fs::create_symlink(work / "victim.txt", work / name);
    const ExeRun r = run_kestrovan(disc.dir, {"--headless", "--disc", disc.iso.string()}, {{"PSX_EXIT_HALT", "1"}}, 60,
                                   work);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << r.err;
    for (const char* name : {"psx_cps_exit_trace.json", "psx_last_run_report.json"}) {
        EXPECT_FALSE(fs::is_symlink(work / name)) << name;
        EXPECT_TRUE(fs::is_regular_file(work / name)) << name;
    }
    std::string victim;
    ASSERT_EQ(KestrovanV4::host_read_file(work / "victim.txt", 64, victim), KestrovanV4::HostReadStatus::Ok);
    EXPECT_EQ(victim, "precious");
    fs::remove_all(work);
}

TEST(BootDisc, ExitHaltTurnsTheEndIntoAFatalHalt) {
    REQUIRE_DISC_BOOT();
    for (const auto& [value, status] : {std::pair<const char*, int>{"0", 0}, {"1", 1}}) {
        fs::remove(disc.dir / "psx_cps_exit_trace.json");
        const ExeRun r = run_kestrovan(disc.dir, {"--headless", "--disc", disc.iso.string()},
                                       {{"PSX_EXIT_HALT", value}}, 60);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, status) << value << r.err;
        EXPECT_TRUE(fs::exists(disc.dir / "psx_cps_exit_trace.json"));
        if (status) {
            EXPECT_NE(r.err.find("top-level dispatch returned PC=0 (abnormal boot exit \u2014 inspect live)"),
                      std::string::npos)
                << r.err;
        }
    }
}

}  // namespace

// The executable boots a program that counts vblanks in its interrupt-chain handler (C(02h))
// while it prints without pause, and measures 600 frames itself with root counter 1 counting
// hblanks; it ends the run with { count, lines, hblanks } at its stack pointer, which the exit
// trace holds. Every frame reaches the handler, whoever acknowledges. (The in-process BIOS
// tests run the other ways of printing.)
TEST(BootDisc, VblankChainHandlerCountsEveryFrameWhileTheProgramPrints) {
    const struct {
        const char* mode;  // MODE.TXT of guest/tests/bios/vblank_print.c
        const char* what;
    } cases[] = {{"kpx", "kernel acknowledges, printf"}, {"spx", "handler acknowledges, printf"}};
    const fs::path dir = install_dir("vblank-print");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path tree = dir / c.mode;
        write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\PROGRAM.EXE;1\r\nTCB = 4\r\nEVENT = 16\r\nSTACK = 801FF800\r\n");
        write_text(tree / "MODE.TXT", c.mode);
        fs::copy_file(std::string(KESTROVAN_GUEST_DIR) + "/bios_vblank_print.exe", tree / "PROGRAM.EXE",
                      fs::copy_options::overwrite_existing);
        const fs::path iso = dir / (std::string(c.mode) + ".iso");
        ASSERT_EQ(disc_fixture::run(std::string(KV_GENISOIMAGE) + " -quiet -o " + disc_fixture::shell_quote(iso.string()) +
                                    " " + disc_fixture::shell_quote(tree.string())),
                  0);
        fs::remove(dir / "psx_cps_exit_trace.json");
        const ExeRun r = run_kestrovan(dir, {"--headless", "--no-launcher", "--disc", iso.string()}, {}, 120);
        ASSERT_FALSE(r.timed_out) << r.out << r.err;
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::string trace;
        ASSERT_EQ(KestrovanV4::host_read_file(dir / "psx_cps_exit_trace.json", KestrovanV4::kHostTextFileCap, trace),
                  KestrovanV4::HostReadStatus::Ok);
        // The word the trace lists at final_sp + 4 k.
        auto word_at = [&](int k) -> uint32_t {
            const size_t sp_at = trace.find("\"final_sp\": \"0x");
            if (sp_at == std::string::npos) return ~0u;
            const uint32_t sp = uint32_t(std::stoul(trace.substr(sp_at + 15, 8), nullptr, 16));
            char key[40];
            std::snprintf(key, sizeof key, "{\"addr\":\"0x%08X\",\"val\":\"0x", sp + 4 * k);
            const size_t at = trace.find(key);
            return at == std::string::npos ? ~0u : uint32_t(std::stoul(trace.substr(at + std::strlen(key), 8), nullptr, 16));
        };
        const uint32_t count = word_at(0), lines = word_at(1), hblanks = word_at(2);
        ASSERT_NE(hblanks, ~0u) << trace;
        std::printf("%s: %u vblanks counted and %u lines printed over %u hblanks\n", c.what, count, lines, hblanks);
        EXPECT_GE(hblanks, 600u * 263u);
        EXPECT_GT(lines, 1000u) << "the program printed all along";
        EXPECT_NEAR(double(count), double(hblanks) / 263.0, 1.0);
    }
}
