// The same scripted demo played twice, once on a quiet host and once with every CPU kept busy,
// headless and in a window, gives the same machine frame by frame: each frame's fingerprint as the
// debug server's frame_fingerprint reports it (RAM, scratchpad and register-write hashes and
// counts, the cycle count) and the CRC-32 of RAM and VRAM. The debug server runs as a client
// watching a long run uses it: the client asks for the frame number from a wall-clock moment on,
// so its first request lands on whatever frame the host's pace reached by then. The busy run's
// client starts sooner than the quiet run's, so that the two first requests fall on different
// frames even where both runs keep the window's pace.
//
// Each run is a child process of its own (a fresh machine, server and window).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config/config_loader.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_scheduler.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "demo/demo_boot.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "disc/crc32.h"
#include "frontend_state.h"
#include "frontend_tick.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "harness/test_client_pace.h"
#include "host_frontend.h"
#include "machine_init.h"
#include "startup_config.h"

namespace fs = std::filesystem;

namespace {

const fs::path kDemoDir = KESTROVAN_DEMO_DIR;
constexpr int kFrames = 600;
constexpr uint16_t kIdle = 0xFFFF, kCross = 0x4000, kUp = 0x0010;
// The intro movie, the scene with overlay A, SCENE.DAT, a card save from 520 and a walk after it.
struct PadStep {
    int from, to;
    uint16_t buttons;
};
constexpr PadStep kScript[] = {{520, 530, uint16_t(kIdle & ~kCross)}, {560, 600, uint16_t(kIdle & ~kUp)}};

int s_frame;
std::atomic<int> s_frames_seen;  // s_frame for the client thread
std::atomic<bool> s_client_stop;  // set some frames before the end, so no request waits on a stopped guest
std::vector<std::string> s_rows;  // per frame: "ram vram" in hex
std::vector<uint16_t> s_vram(1024 * 512);

uint16_t pad_at(int frame) {
    for (const PadStep& p : kScript)
        if (frame >= p.from && frame < p.to) return p.buttons;
    return kIdle;
}

void on_vblank() {
    s_frames_seen.store(++s_frame);
    // What the guest holds as this frame's record is written: the tick records the fingerprint first.
    gr_vram_transfer_out(0, 0, 1024, 512, s_vram.data());
    char row[32];
    std::snprintf(row, sizeof row, "%08x %08x", crc32_compute(memory_get_ram_ptr(), kRamSize),
                  crc32_compute(s_vram.data(), s_vram.size() * 2));
    s_rows.emplace_back(row);
    sdl_vblank_present();
    // After the tick's own input sampling, so the guest reads these.
    sio_set_pad_state_slot(0, pad_at(s_frame));
    if (s_frame >= kFrames - 10) s_client_stop.store(true);
    if (s_frame >= kFrames) psx_scheduler_escape(3, 0, 0);
}

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), n);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

// One request over loopback, the reply read to the server's close.
void request(int port, const char* line) {
    test_client_pace();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::send(fd, line, std::strlen(line), 0) > 0) {
        char buf[4096];
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
    }
    ::close(fd);
}

// The per-frame fingerprint records as the server lists them, by their frame.
std::map<long, std::string> fingerprints() {
    char line[128];
    std::snprintf(line, sizeof line, R"({"cmd":"frame_fingerprint","frame_lo":1,"frame_hi":%d,"count":%d})", kFrames,
                  kFrames);
    char* buf = nullptr;
    size_t len = 0;
    debug_server_run_line(line, &buf, &len);
    const std::string reply(buf ? buf : "", len);
    std::free(buf);
    std::map<long, std::string> out;
    for (size_t at = reply.find("{\"frame\":"); at != std::string::npos;) {
        const size_t end = reply.find('}', at);
        out[std::atol(reply.c_str() + at + 9)] = reply.substr(at, end - at + 1);
        at = reply.find("{\"frame\":", end);
    }
    return out;
}

// The write count of a fingerprint record; -1 for a frame without one.
long write_count(const std::string& row) {
    const size_t at = row.find("\"wc\":");
    return at == std::string::npos ? -1 : std::atol(row.c_str() + at + 5);
}

// The child's whole run; its rows go to out, one line per frame.
int play(bool headless, int client_delay_ms, const fs::path& dir, const fs::path& out) {
    const int port = free_port();
    setenv("KESTROVAN_DEBUG_PORT", std::to_string(port).c_str(), 1);
    const KestrovanV4::GameConfig config = KestrovanV4::load_game_config(kDemoDir / "game.toml");
    LaunchConfig launch;
    apply_game_config(config, launch, &kGpuWsConfigSink);
    launch.state_dir = dir;
    g_settings.headless = headless ? 1 : 0;
    g_settings.video.win_w = 640;
    g_settings.video.win_w_explicit = true;
    const MachineBoot boot = demo_machine_boot(kDemoDir);
    host_frontend_reset_for_boot();
    machine_boot_reset(boot);
    if (activate_bios_for_boot(boot.bios) != 0 || machine_init(boot, launch) != 0 || host_io_init(boot, launch) != 0)
        return 2;
    static CPUState cpu;
    machine_final_setup(&cpu, boot, launch);  // starts the debug server
    if (!debug_server_started()) return 3;
    std::thread client([port, client_delay_ms] {
        // From a moment of wall time after the first frame on, however long the boot took.
        while (s_frames_seen.load() < 1 && !s_client_stop.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(client_delay_ms));
        while (!s_client_stop.load()) {
            request(port, "{\"cmd\":\"frame\",\"id\":1}\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    gpu_set_vblank_callback(on_vblank);
    psx_scheduler_run(&cpu);
    gpu_set_vblank_callback(nullptr);
    s_client_stop.store(true);
    client.join();
    memcard_flush_all();
    const std::map<long, std::string> fp = fingerprints();
    std::ofstream f(out);
    for (size_t i = 0; i < s_rows.size(); ++i) {
        const auto it = fp.find(long(i) + 1);
        f << s_rows[i] << ' ' << (it == fp.end() ? "-" : it->second) << '\n';
    }
    return f.good() ? 0 : 4;
}

// Keeps every CPU spinning while it lives.
struct BusyHost {
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    BusyHost() {
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            spinners.emplace_back([this] {
                volatile uint64_t x = 0;
                while (!stop.load(std::memory_order_relaxed)) x = x + 1;
            });
    }
    ~BusyHost() {
        stop.store(true);
        for (std::thread& t : spinners) t.join();
    }
};

std::vector<std::string> run_child(bool headless, int client_delay_ms, const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path out = dir / "frames.txt";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen((dir / "run.log").c_str(), "w", stdout);
        _exit(play(headless, client_delay_ms, dir, out));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status << ", log in " << dir;
    std::vector<std::string> rows;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
}

}  // namespace

TEST(DemoDeterminism, QuietAndBusyHostsGiveTheSameFramesHeadlessAndWindowed) {
    const struct {
        const char* name;
        bool headless;
    } cases[] = {{"headless", true}, {"windowed", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = fs::absolute(std::string("demo-determinism-") + c.name);
        const std::vector<std::string> quiet = run_child(c.headless, 800, root / "quiet");
        std::vector<std::string> busy;
        {
            BusyHost host;
            busy = run_child(c.headless, 300, root / "busy");
        }
        ASSERT_EQ(quiet.size(), size_t(kFrames));
        ASSERT_EQ(busy.size(), size_t(kFrames));
        // Every frame's record came back, with the guest's writes counted: rows the two runs
        // only share for lack of a fingerprint would leave the hashes unchecked.
        const struct {
            const char* name;
            const std::vector<std::string>& rows;
        } runs[] = {{"quiet", quiet}, {"busy", busy}};
        for (const auto& run : runs) {
            int without = 0;
            for (int i = 0; i < kFrames; ++i)
                if (write_count(run.rows[size_t(i)]) <= 0 && without++ == 0)
                    ADD_FAILURE() << "frame " << i + 1 << " has no fingerprint with writes in the " << run.name
                                  << " run: " << run.rows[size_t(i)];
            EXPECT_EQ(without, 0) << "frames without a fingerprint of " << kFrames << " in the " << run.name << " run";
        }
        int differing = 0;
        for (int i = 0; i < kFrames; ++i) {
            if (quiet[size_t(i)] == busy[size_t(i)]) continue;
            if (differing++ == 0)
                ADD_FAILURE() << "frame " << i + 1 << " differs (RAM CRC, VRAM CRC, fingerprint)\n quiet: "
                              << quiet[size_t(i)] << "\n busy:  " << busy[size_t(i)];
        }
        EXPECT_EQ(differing, 0) << "frames that differ of " << kFrames;
        std::printf("[determinism] %s: %d frames compared\n", c.name, kFrames);
    }
}
