// BIOS resolution against a registry of our own: a bundled image and one retail image, both
// made here. Size and CRC decide; names only help find files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "config/bios_model.h"
#include "bios_resolve.h"
#include "core/psx_bios_backend.h"
#include "disc/crc32.h"
#include "launcher/launcher_model.h"
#include "launcher_handoff.h"
#include "launcher_settings.h"
#include "runtime_paths.h"
#include "startup_cmdline.h"
#include "startup_config.h"

namespace fs = std::filesystem;

namespace {

void no_dispatch(CPUState*, uint32_t) {}
void no_dispatch_call(CPUState*, uint32_t, uint32_t) {}

std::string bytes_of(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(seed + i * 7);
    return s;
}
const std::string kBundledBytes = bytes_of(1024, 1);
const std::string kRetailBytes = bytes_of(2048, 3);

PsxBiosImage s_bundled_image{0, 0, 0, 0x30000, 0, 1024, 0, 0, "", "OPENBIOS", 1};
PsxBiosImage s_retail_image{0, 0, 0, 0x30000, 0x1000, 2048, 0, 0, "", "RETAIL1", 0};
const PsxBiosBackend s_bundled{&s_bundled_image, no_dispatch, no_dispatch_call, nullptr, 0};
const PsxBiosBackend s_retail{&s_retail_image, no_dispatch, no_dispatch_call, nullptr, 0};

}  // namespace

const PsxBiosBackend* const psx_bios_registry[] = {&s_bundled, &s_retail};
const uint32_t psx_bios_registry_count = 2;

namespace {

void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

struct BiosResolution : ::testing::Test {
    fs::path root, exe_dir;
    std::string argv0;
    void SetUp() override {
        s_bundled_image.crc32 = crc32_compute(kBundledBytes.data(), kBundledBytes.size());
        s_retail_image.crc32 = crc32_compute(kRetailBytes.data(), kRetailBytes.size());
        root = fs::absolute("bios-scratch") /
               (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(getpid()));
        fs::remove_all(root);
        exe_dir = root / "install" / "bin";
        fs::create_directories(exe_dir);
        argv0 = (exe_dir / "kestrovan").string();
        write(exe_dir / "bios" / "openbios.bin", kBundledBytes);
        s_openbios_allowed = true;
        s_picker_game_name = "Test Game";
        psx_bios_active = nullptr;
    }
    void TearDown() override {
        s_openbios_allowed = true;
        s_picker_game_name = "Kestrovan";
    }
    fs::path resolve(const std::string& arg, bool use_arg, std::string* err) {
        testing::internal::CaptureStderr();
        const fs::path p = resolve_bios_for_runtime(arg, argv0.c_str(), use_arg);
        *err = testing::internal::GetCapturedStderr();
        return p;
    }
};

TEST_F(BiosResolution, ARetailImageIsUsedWhenItMatches) {
    write(root / "dumps" / "SCPH1001.BIN", kRetailBytes);
    std::string err;
    EXPECT_EQ(resolve((root / "dumps" / "SCPH1001.BIN").string(), true, &err), root / "dumps" / "SCPH1001.BIN");
    EXPECT_EQ(err, "");
    EXPECT_EQ(psx_bios_active, &s_retail);
}

TEST_F(BiosResolution, SizeOrCrcMismatchShowsTheNoticeThenTheBuiltIn) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string notice;
    };
    const std::string zero_crc = "That BIOS (0 bytes, CRC32 00000000)";
    char wrong_crc[64];
    const std::string other = bytes_of(2048, 9);
    std::snprintf(wrong_crc, sizeof wrong_crc, "That BIOS (2048 bytes, CRC32 %08X)", crc32_compute(other.data(), 2048));
    const Case cases[] = {{"same size, other bytes", other, wrong_crc},
                          {"empty file", "", zero_crc},
                          {"wrong size", std::string(3000, 'a'), "That BIOS (3000 bytes, CRC32 "}};
    for (const Case& c : cases) {
        write(root / "bad.bin", c.bytes);
        std::string err;
        EXPECT_EQ(resolve((root / "bad.bin").string(), true, &err), exe_dir / "bios" / "openbios.bin") << c.name;
        EXPECT_EQ(err.rfind("BIOS Mismatch: " + c.notice, 0), 0u) << c.name << "\n" << err;
        EXPECT_NE(err.find("This build accepts: RETAIL1 (2 KB)\n\nThe compiled-in code would execute against "
                           "mismatched data and crash.\n"),
                  std::string::npos);
        EXPECT_EQ(psx_bios_active, &s_bundled);
    }
    // Devices and pipes are no images: the notice with nothing read, then the built-in.
    mkfifo((root / "pipe.bin").c_str(), 0644);
    for (const std::string& dev : {std::string("/dev/zero"), (root / "pipe.bin").string()}) {
        std::string err;
        EXPECT_EQ(resolve(dev, true, &err), exe_dir / "bios" / "openbios.bin");
        EXPECT_EQ(err.rfind("BIOS Mismatch: " + zero_crc, 0), 0u) << err;
    }
}

TEST_F(BiosResolution, WithoutTheBuiltInTheFirstRunNoticeAndNothing) {
    s_openbios_allowed = false;
    std::string err;
    EXPECT_TRUE(resolve("", false, &err).empty());
    EXPECT_EQ(err.rfind("Test Game \u2014 PlayStation BIOS needed: Test Game requires a PlayStation BIOS.\n\nStep 1 of 2 "
                        "\u2014 PlayStation BIOS\n\nIn the next window, select your PlayStation BIOS dump. This build "
                        "requires the exact image it was compiled from: RETAIL1 (2 KB). Usually named SCPH1001.BIN",
                        0),
              0u)
        << err;
    EXPECT_NE(err.find("'Test Game \u2014 Step 1 of 2: select PlayStation BIOS (RETAIL1 (2 KB))'"), std::string::npos);
    // A mismatching file is then refused outright.
    write(root / "bad.bin", "x");
    EXPECT_TRUE(resolve((root / "bad.bin").string(), true, &err).empty());
    EXPECT_EQ(err.rfind("BIOS Mismatch: ", 0), 0u);
}

TEST_F(BiosResolution, BiosCfgIsTheChoiceWhenNoneIsNamed) {
    write(root / "dumps" / "retail.bin", kRetailBytes);
    write_cached_path(argv0.c_str(), "bios.cfg", root / "dumps" / "retail.bin");
    std::string err;
    EXPECT_EQ(resolve("ignored.bin", false, &err), root / "dumps" / "retail.bin");
    EXPECT_EQ(err, "");
    // A remembered file that is gone is skipped without a mismatch notice.
    write_cached_path(argv0.c_str(), "bios.cfg", root / "dumps" / "gone.bin");
    EXPECT_EQ(resolve("", false, &err), exe_dir / "bios" / "openbios.bin");
    EXPECT_EQ(err, "");
}

TEST_F(BiosResolution, TheBundledImageMustMatchItsRecord) {
    write(exe_dir / "bios" / "openbios.bin", bytes_of(1024, 5));  // right size, other CRC
    std::string err;
    EXPECT_TRUE(resolve("", false, &err).empty());
    EXPECT_EQ(err, "Bundled BIOS Missing: This build ships its own BIOS (OPENBIOS), but the bundled image is missing "
                   "or does not match.\n\nExpected next to the executable:\nbios/openbios.bin\n\nReinstall or rebuild.\n");
}

// A stale bios/openbios.bin in the working directory does not shadow the one beside the executable;
// when the executable's folder has none, the working directory's is still found.
TEST_F(BiosResolution, TheBundledImageBesideTheExecutableWinsOverTheWorkingDirectory) {
    const fs::path cwd = root / "elsewhere";
    write(cwd / "bios" / "openbios.bin", bytes_of(1024, 5));
    const fs::path before = fs::current_path();
    fs::current_path(cwd);
    std::string err;
    const fs::path got = resolve("", false, &err);
    EXPECT_EQ(got, exe_dir / "bios" / "openbios.bin");
    EXPECT_EQ(err, "");
    EXPECT_EQ(psx_bios_active, &s_bundled);

    fs::remove(exe_dir / "bios" / "openbios.bin");
    write(cwd / "bios" / "openbios.bin", kBundledBytes);
    psx_bios_active = nullptr;
    EXPECT_EQ(resolve("", false, &err), cwd / "bios" / "openbios.bin");
    fs::current_path(before);
}

TEST_F(BiosResolution, ModelTokenFallback) {
    write(root / "roms" / "SCPH1001.ROM", kRetailBytes);
    EXPECT_EQ(resolve_bios_path(root / "roms" / "scph1001.bin", argv0.c_str()), root / "roms" / "SCPH1001.ROM");
    write(root / "more" / "bios" / "psx-scph1001.bin", kRetailBytes);
    EXPECT_EQ(resolve_bios_path(root / "more" / "SCPH1001.BIN", argv0.c_str()), root / "more" / "bios" / "psx-scph1001.bin");
    // "SCPH-1001" has the token 1001, not SCPH1001.
    write(root / "dash" / "scph-1001.bin", kRetailBytes);
    EXPECT_EQ(resolve_bios_path(root / "dash" / "SCPH1001.BIN", argv0.c_str()), root / "dash" / "SCPH1001.BIN");
    EXPECT_EQ(KestrovanV4::bios_model_token("SCPH-1001.BIN"), "1001");
    // A relative name is looked for from the executable upwards.
    write(root / "install" / "firmware.bin", kRetailBytes);
    EXPECT_EQ(resolve_bios_path("firmware.bin", argv0.c_str()), root / "install" / "firmware.bin");
}

TEST_F(BiosResolution, RetailDiscoveryAcceptsOnlyNonBundledRegistryImages) {
    EXPECT_TRUE(discover_retail_bios_near(argv0.c_str()).empty());
    write(root / "install" / "system" / "scph1001.bin", kBundledBytes);  // matches, but the bundled entry
    EXPECT_TRUE(discover_retail_bios_near(argv0.c_str()).empty());
    write(root / "install" / "firmware" / "SCPH-1001.BIN", kRetailBytes);
    EXPECT_EQ(discover_retail_bios_near(argv0.c_str()), root / "install" / "firmware" / "SCPH-1001.BIN");
    write(exe_dir / "bios" / "SCPH1001.BIN", kRetailBytes);  // nearer: found first
    EXPECT_EQ(discover_retail_bios_near(argv0.c_str()), exe_dir / "bios" / "SCPH1001.BIN");
    EXPECT_EQ(bios_accepted_images(), "RETAIL1 (2 KB)");
}

// While it lives, whoever opens the fifo for reading is let through at once and counted: the
// writing end opened without blocking succeeds only while a reader has the fifo open. A reader
// that would wait for a writer forever ends with nothing read instead of hanging the test.
class FifoReaders {
public:
    explicit FifoReaders(const fs::path& fifo) : fifo_(fifo), watch_([this] {
        while (!done_) {
            const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ++readers_;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }) {}
    ~FifoReaders() { stop(); }
    // Counted after the watcher has stopped: an open it let through is in the count, however late
    // the watcher got round to counting it.
    int readers() {
        stop();
        return readers_;
    }

private:
    void stop() {
        done_ = true;
        if (watch_.joinable()) watch_.join();
    }
    fs::path fifo_;
    std::atomic<bool> done_{false};
    std::atomic<int> readers_{0};
    std::thread watch_;
};

// A fifo given as the BIOS, on the command line or in bios.cfg, in a build where a retail BIOS can
// be chosen: start-up, the launcher's BIOS field and its BIOS check look at it and never open it.
TEST_F(BiosResolution, AFifoGivenAsTheBiosIsNeverOpened) {
    const fs::path fifo = root / "SCPH1001.BIN";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    FifoReaders watch(fifo);
    std::string err;

    EXPECT_EQ(resolve(fifo.string(), true, &err), exe_dir / "bios" / "openbios.bin");
    EXPECT_NE(err.find("BIOS Mismatch: That BIOS (0 bytes, CRC32 00000000)"), std::string::npos) << err;
    write(exe_dir / "bios.cfg", fifo.string() + "\n");
    EXPECT_EQ(resolve("", false, &err), exe_dir / "bios" / "openbios.bin");

    // The launcher: the BIOS field filled from --bios, then from bios.cfg.
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "--bios" : "bios.cfg");
        LaunchConfig l;
        l.state_dir = exe_dir;
        StartupChoices c;
        c.bios_named = named;
        c.bios_arg = named ? fifo.string() : "";
        LauncherSession ss;
        launcher_prepare_session(ss, l, c, argv0.c_str());
        EXPECT_STREQ(ss.settings.bios_path, "");  // not a BIOS: the field stays on the built-in one
    }
    RecompLauncherCBiosVerify v{};
    ASSERT_EQ(ae_bios_verify(fifo.c_str(), &v), 1);
    EXPECT_EQ(v.ok, 0);
    EXPECT_STREQ(v.message, "That path is not a BIOS image file (it is a folder, a pipe or a device).");

    // Chosen in the launcher, with the host's check and without one (the model writes its setup
    // files into the working folder: the test's own).
    const fs::path cwd = fs::current_path();
    fs::current_path(root);
    auto m = std::make_unique<LauncherModel>();
    for (const bool host_check : {true, false}) {
        SCOPED_TRACE(host_check ? "host check" : "no host check");
        RecompLauncherCGameInfo g{};
        g.system_id = "psx";
        g.bios_selectable = 1;
        g.verify_bios = host_check ? ae_bios_verify : nullptr;
        launcher_model_init(m.get(), nullptr, &g, nullptr);
        launcher_model_request_bios_path(m.get(), fifo.c_str());
        if (host_check) {
            EXPECT_STREQ(m->settings.bios_path, "");
        } else {
            EXPECT_EQ(m->bios_ok, 0);
            EXPECT_STREQ(m->bios_status, "BIOS file not found.");
        }
    }
    fs::current_path(cwd);
    EXPECT_EQ(watch.readers(), 0) << "the fifo was opened for reading: with no writer that open waits forever";
}

}  // namespace
