// The software presenter in a real window (Xvfb): VRAM colour bars captured through the
// screenshot request, 224-row frames centred, 4:3 letterboxing in a wider window, a disabled
// display presented black once and again after a state load, the black silent frames before the
// first picture run without waiting, the window black before any guest frame (and that frame serving
// the guest's first frames with the display off), a pushed quit event
// ending the run with status 0, and the failures of window, audio and screenshot folder; the real
// executable in a window, ended by a quit request and by the window's close button.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <SDL3/SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/psx_cycles.h"
#include "devices/spu.h"
#include "frame_pacing.h"
#include "frontend_state.h"
#include "frontend_tick.h"
#include "gpu/gpu.h"
#include "host_audio.h"
#include "host_frontend.h"
#include "presentation.h"
#include "runtime/run_exe.h"
#include "screenshots.h"
#include "state/state_frontend_hooks.h"

namespace fs = std::filesystem;

// The order in which start-up asks SDL for a renderer ('R') and for a maximise ('M'): SDL's renderer
// waits for a pending maximise, so an 'M' before the last 'R' is a wait for the window manager
// (the test binary is linked with --wrap for both).
std::string g_window_calls;
extern "C" {
bool __real_SDL_MaximizeWindow(SDL_Window* window);
SDL_Renderer* __real_SDL_CreateRenderer(SDL_Window* window, const char* name);
bool __wrap_SDL_MaximizeWindow(SDL_Window* window) {
    g_window_calls += 'M';
    return __real_SDL_MaximizeWindow(window);
}
SDL_Renderer* __wrap_SDL_CreateRenderer(SDL_Window* window, const char* name) {
    g_window_calls += 'R';
    return __real_SDL_CreateRenderer(window, name);
}
}

namespace {

constexpr int kWinW = 1280, kWinH = 960;

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Ten bars of 32 pixels (fills are 16-pixel aligned).
constexpr uint32_t kBars[10] = {0xFFFFFF, 0x00FFFF, 0xFFFF00, 0x00FF00, 0xFF00FF,
                                0x0000FF, 0xFF0000, 0x000000, 0x404040, 0x80C0F8};  // 0xBBGGRR
constexpr uint32_t kTopBand = 0x0000FF, kBottomBand = 0xFF0000;

// Without a screen model the display shows each 5-bit channel shifted up by three.
uint8_t expand(uint32_t c8) { return static_cast<uint8_t>(c8 >> 3 << 3); }
Rgb rgb_of(uint32_t bgr) { return {expand(bgr & 0xFF), expand(bgr >> 8 & 0xFF), expand(bgr >> 16 & 0xFF)}; }

void fill(uint32_t bgr, int x, int y, int w, int h) {
    gpu_write_gp0(0x02000000u | bgr);
    gpu_write_gp0(static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(x));
    gpu_write_gp0(static_cast<uint32_t>(h) << 16 | static_cast<uint32_t>(w));
}

// 320 x `rows` display at (0, 0): bars, a band on the first and on the last 8 rows.
void show_bars(int rows) {
    gpu_write_gp1(0x08000001);  // 320 wide, NTSC, 15-bit
    gpu_write_gp1(0x05000000);
    gpu_write_gp1(0x06C60260);
    const uint32_t y1 = 16 + (240 - rows) / 2;
    gpu_write_gp1(0x07000000u | (y1 + rows) << 10 | y1);
    for (int i = 0; i < 10; i++) fill(kBars[i], 32 * i, 0, 32, 256);
    fill(kTopBand, 0, 0, 320, 8);
    fill(kBottomBand, 0, rows - 8, 320, 8);
    gpu_write_gp1(0x03000000);
}

// The source pixel shown at window pixel (x, y) for a picture of `rows` rows at 4x, placed at
// x0; black outside the picture.
Rgb expected(int x, int y, int rows, int x0) {
    const int top = (480 - rows * 2) / 2 * 2;  // logical rows centred, then 2x to the window
    if (x < x0 || x >= x0 + 1280 || y < top || y >= top + rows * 4) return {0, 0, 0};
    const int sx = (x - x0) / 4, sy = (y - top) / 4;
    if (sy < 8) return rgb_of(kTopBand);
    if (sy >= rows - 8) return rgb_of(kBottomBand);
    return rgb_of(kBars[sx / 32]);
}

struct Image {
    int w = 0, h = 0;
    std::vector<Rgb> px;
};

Image load_png(const fs::path& p) {
    Image img;
    int n = 0;
    unsigned char* data = stbi_load(p.c_str(), &img.w, &img.h, &n, 3);
    if (!data) return img;
    img.px.assign(reinterpret_cast<Rgb*>(data), reinterpret_cast<Rgb*>(data) + img.w * img.h);
    stbi_image_free(data);
    return img;
}

// Mismatching pixels against the expected picture, with the first one described.
int mismatches(const Image& img, int rows, int x0, std::string* first) {
    int bad = 0;
    for (int y = 0; y < img.h; y++)
        for (int x = 0; x < img.w; x++) {
            const Rgb got = img.px[static_cast<size_t>(y) * img.w + x], want = expected(x, y, rows, x0);
            if (got == want) continue;
            if (!bad++) {
                std::ostringstream s;
                s << "(" << x << "," << y << ") got " << int(got.r) << "," << int(got.g) << "," << int(got.b)
                  << " want " << int(want.r) << "," << int(want.g) << "," << int(want.b);
                *first = s.str();
            }
        }
    return bad;
}

fs::path out_dir() {
    const fs::path d = fs::current_path() / "frontend_present_out";
    fs::create_directories(d);
    return d;
}

// Requests a shot, presents one frame, and says whether the shot was taken.
bool present_with_shot(const fs::path& p) {
    fs::remove(p);
    const uint32_t seq = present_shot_seq();
    EXPECT_EQ(present_shot_request(p.c_str()), 1);
    present_frame();
    return present_shot_seq() != seq;
}

// Video settings of these tests: software presenter, 1x, nearest filtering, a 1280-wide window.
void software_window_settings() {
    g_settings.headless = 0;
    g_settings.video.renderer = 0;
    g_settings.video.scale = 1;
    g_settings.video.aa = 0;
    g_settings.video.vsync = 0;
    g_settings.video.win_w = kWinW;
    g_settings.video.win_w_explicit = true;
    g_settings.video.aspect_num = 4;
    g_settings.video.aspect_den = 3;
}

struct Presenter : testing::Test {
    static void SetUpTestSuite() {
        setenv("SDL_AUDIO_DRIVER", "dummy", 1);
        gpu_init();
        software_window_settings();
        host_frontend_reset_for_boot();
        ASSERT_EQ(host_io_init_windowed("/nonexistent/kestrovan", "Kestrovan presenter test"), 0);
        ASSERT_NE(sdl_window, nullptr);
        ASSERT_NE(sdl_renderer, nullptr);
        SDL_SyncWindow(sdl_window);
    }
    static void TearDownTestSuite() {
        host_frontend_close_audio_and_pads();
        host_frontend_close_window();
    }
};

TEST_F(Presenter, ColourBarsAndCentredShortFramesMatchThePicture) {
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_window), "Kestrovan presenter test");
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    ASSERT_EQ(w, kWinW);
    ASSERT_EQ(h, kWinH);
    for (const int rows : {240, 224}) {
        show_bars(rows);
        const fs::path p = out_dir() / ("bars_" + std::to_string(rows) + ".png");
        ASSERT_TRUE(present_with_shot(p)) << rows;
        EXPECT_EQ(present_shot_ok(), 1);
        const Image img = load_png(p);
        ASSERT_EQ(img.w, kWinW) << p;
        ASSERT_EQ(img.h, kWinH);
        std::string first;
        EXPECT_EQ(mismatches(img, rows, 0, &first), 0) << rows << " rows, first at " << first;
    }
}

TEST_F(Presenter, AWiderWindowIsLetterboxedAt4To3) {
    SDL_SetWindowSize(sdl_window, 1600, kWinH);
    SDL_SyncWindow(sdl_window);
    SDL_PumpEvents();
    show_bars(240);
    present_frame();  // the renderer takes the new size from the window's events and the first swap
    const fs::path p = out_dir() / "bars_wide.png";
    ASSERT_TRUE(present_with_shot(p));
    const Image img = load_png(p);
    ASSERT_EQ(img.w, 1600);
    ASSERT_EQ(img.h, kWinH);
    std::string first;
    EXPECT_EQ(mismatches(img, 240, 160, &first), 0) << first;
    SDL_SetWindowSize(sdl_window, kWinW, kWinH);
    SDL_SyncWindow(sdl_window);
}

TEST_F(Presenter, ADisabledDisplayIsPresentedBlackOnceAndAgainAfterAStateLoad) {
    show_bars(240);
    present_frame();
    gpu_write_gp1(0x03000001);
    const fs::path p = out_dir() / "disabled.png";
    ASSERT_TRUE(present_with_shot(p)) << "the first disabled frame is presented";
    const Image img = load_png(p);
    ASSERT_EQ(img.w, kWinW);
    size_t lit = 0;
    for (const Rgb& c : img.px) lit += c.r | c.g | c.b ? 1 : 0;
    EXPECT_EQ(lit, 0u) << "black";
    EXPECT_FALSE(present_with_shot(p)) << "the second is not";
    EXPECT_FALSE(fs::exists(p));
    state_frontend_state_loaded();
    const uint32_t seq = present_shot_seq();
    present_frame();  // the request above is still pending
    EXPECT_EQ(present_shot_seq(), seq + 1) << "presented once more after the load";
    EXPECT_TRUE(fs::exists(p));
    EXPECT_FALSE(present_with_shot(p));
    gpu_write_gp1(0x03000000);
    EXPECT_TRUE(present_with_shot(p)) << "the display back on presents every frame";
}

// The display stays off while a window manager grows the window: the black frame is presented
// again at the new size, so the grown part is not left undrawn.
TEST_F(Presenter, ADisabledDisplayIsPresentedAgainWhenTheWindowChangesSize) {
    show_bars(240);
    present_frame();
    gpu_write_gp1(0x03000001);
    const fs::path p = out_dir() / "disabled_resized.png";
    ASSERT_TRUE(present_with_shot(p));
    ASSERT_FALSE(present_with_shot(p)) << "presented once while the size stays";
    SDL_SetWindowSize(sdl_window, 1600, kWinH);
    SDL_SyncWindow(sdl_window);
    SDL_PumpEvents();
    ASSERT_TRUE(present_with_shot(p)) << "presented again at the new size";
    const Image img = load_png(p);
    EXPECT_EQ(img.w, 1600);
    size_t lit = 0;
    for (const Rgb& c : img.px) lit += c.r | c.g | c.b ? 1 : 0;
    EXPECT_EQ(lit, 0u);
    gpu_write_gp1(0x03000000);
    SDL_SetWindowSize(sdl_window, kWinW, kWinH);
    SDL_SyncWindow(sdl_window);
    SDL_PumpEvents();
    present_frame();
}

TEST_F(Presenter, AScreenshotThatCannotBeWrittenCompletesAndTheRunGoesOn) {
    show_bars(240);
    const fs::path p = fs::path("/nonexistent-kestrovan-dir") / "shot.png";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(present_with_shot(p)) << "the requester is not left waiting";
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(present_shot_ok(), 0);
    EXPECT_NE(err.find("kestrovan: screenshot not written: " + p.string()), std::string::npos) << err;
    EXPECT_TRUE(present_with_shot(out_dir() / "after_failure.png"));
    EXPECT_EQ(present_shot_ok(), 1);
}

// The pacer's clock, held by the test: a microsecond passes at each read (so a spin ends) and a
// sleep passes its milliseconds. A paced frame is told by the time the pacer waited on it, never by
// how long the machine took.
struct PacerClock {
    static inline uint64_t now = 0;
    static uint64_t counter() { return now++; }
    static uint64_t frequency() { return 1000000; }
    static void sleep(uint64_t ms) { now += ms * 1000; }
    PacerClock() {
        now = 1000000000;
        frame_pacer_set_clock_for_tests(counter, frequency, sleep);
    }
    ~PacerClock() { frame_pacer_set_clock_for_tests(nullptr, nullptr, nullptr); }
};

// One guest frame of SPU time (NTSC) passes, then the vblank tick runs; returns the ms the pacer's
// clock moved on in it.
double guest_frame_tick() {
    psx_cycle_count += 768 * 735;
    const uint64_t t0 = PacerClock::now;
    sdl_vblank_present();
    return static_cast<double>(PacerClock::now - t0) / 1e3;
}

// CD audio at full volume into the SPU's mix: what it renders from now on is not silence.
void make_the_spu_audible() {
    spu_write(0x1F801D80, 0x3FFF);
    spu_write(0x1F801D82, 0x3FFF);
    spu_write(0x1F801DB0, 0x7FFF);
    spu_write(0x1F801DB2, 0x7FFF);
    spu_write(0x1F801DAA, 0xC001);  // SPU on, unmuted, CD audio in
    StereoFrame tone[2048];
    for (int i = 0; i < 2048; i++) tone[i] = {int16_t(i & 64 ? 4000 : -4000), int16_t(i & 64 ? 4000 : -4000)};
    spu_cd_audio_push(tone, 2048);
}

// Before the first picture of a boot, frames on a black screen with only silence rendered run
// without the wall-clock wait; an audible SPU, or a black screen after a picture, is paced. The
// first picture after such a start shows the display's picture and is paced, and the ring keeps no
// more than its target of the silence that ran ahead.
TEST_F(Presenter, OnlyABlackSilentStartRunsAheadOfTheWall) {
    struct Case {
        const char* name;
        bool picture_first, audible, paced;
    };
    const Case cases[] = {
        {"black and silent from the boot", false, false, false},
        {"black, the SPU audible", false, true, true},
        {"black after a picture", true, false, true},
    };
    const double period = g_settings.frame_period_ms;
    ASSERT_GT(period, 15.0);
    constexpr int kTicks = 30;
    const PacerClock clock;
    for (const Case& c : cases) {
        spu_init();
        host_frontend_reset_for_boot();
        gpu_write_gp1(0x03000001);
        if (c.picture_first) {
            show_bars(240);
            guest_frame_tick();
            gpu_write_gp1(0x03000001);
        }
        if (c.audible) make_the_spu_audible();
        guest_frame_tick();  // a boot's first tick sets things up
        double ms = 0;
        for (int i = 0; i < kTicks; i++) ms += guest_frame_tick();
        // A paced run waits a period a frame on the pacer's clock (whole microseconds of it; the
        // first frame only sets the deadline); a run ahead of the wall never calls the pacer, whose
        // deadline stays unset.
        if (c.paced) {
            EXPECT_GE(ms, (kTicks - 2) * period) << c.name;
        } else {
            EXPECT_EQ(ms, 0.0) << c.name;
        }
        EXPECT_EQ(s_frame_pacer == 0, !c.paced) << c.name;
    }

    // The black silent start, then the display turns on.
    spu_init();
    host_frontend_reset_for_boot();
    gpu_write_gp1(0x03000001);
    for (int i = 0; i < kTicks; i++) guest_frame_tick();
    double fill = 0, target = 0;
    ASSERT_EQ(psx_audio_out_stats(&fill, &target, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_GT(fill, target) << "the silence ran ahead into the ring";
    show_bars(240);
    guest_frame_tick();
    ASSERT_EQ(psx_audio_out_stats(&fill, &target, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_LE(fill, target + 1.0) << "the excess silence is dropped";
    const fs::path p = out_dir() / "first_picture.png";
    fs::remove(p);
    ASSERT_EQ(present_shot_request(p.c_str()), 1);
    guest_frame_tick();
    const Image img = load_png(p);
    ASSERT_EQ(img.w, kWinW) << p;
    std::string bad;
    EXPECT_EQ(mismatches(img, 240, 0, &bad), 0) << bad;
    double ms = 0;
    for (int i = 0; i < kTicks; i++) ms += guest_frame_tick();
    EXPECT_GE(ms, (kTicks - 2) * period) << "paced from the first picture on";
}

// Runs `body` in a child with stderr in a file; returns the exit status (-1 when it did not
// exit) and the child's stderr.
template <typename F>
int in_child(F&& body, std::string* err) {
    const fs::path log = out_dir() / ("child_" + std::to_string(getpid()) + ".txt");
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen(log.c_str(), "w", stderr)) _exit(120);
        body();
        _exit(121);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(log);
    *err = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fs::remove(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int s_exit_handler_ran_fd = -1;

TEST(PresenterRun, APushedQuitEventEndsTheRunWithStatusZero) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string err;
    const int status = in_child(
        [&] {
            close(fds[0]);
            s_exit_handler_ran_fd = fds[1];
            std::atexit([] {
                const char ok = 'x';
                if (write(s_exit_handler_ran_fd, &ok, 1) != 1) _exit(122);
            });
            setenv("SDL_AUDIO_DRIVER", "dummy", 1);
            gpu_init();
            software_window_settings();
            host_frontend_reset_for_boot();
            if (host_io_init_windowed("/nonexistent/kestrovan", "quit test")) _exit(123);
            sdl_vblank_present();  // one ordinary tick
            SDL_Event quit{};
            quit.type = SDL_EVENT_QUIT;
            SDL_PushEvent(&quit);
            sdl_vblank_present();
            _exit(124);  // not reached: the tick ends the run
        },
        &err);
    close(fds[1]);
    char c = 0;
    EXPECT_EQ(read(fds[0], &c, 1), 1) << "exit handlers ran (an orderly exit)";
    close(fds[0]);
    EXPECT_EQ(status, 0) << err;
}

// The window is drawn black as soon as the presenter is up, before any guest frame.
TEST(PresenterRun, TheWindowIsBlackBeforeTheGuestsFirstFrame) {
    const fs::path p = out_dir() / "window_start.png";
    fs::remove(p);
    std::string err;
    const int status = in_child(
        [&] {
            setenv("SDL_AUDIO_DRIVER", "dummy", 1);
            gpu_init();
            software_window_settings();
            host_frontend_reset_for_boot();
            const uint32_t seq = present_shot_seq();
            if (present_shot_request(p.c_str()) != 1) _exit(123);
            if (host_io_init_windowed("/nonexistent/kestrovan", "start test")) _exit(124);
            if (present_shot_seq() != seq + 1) _exit(125);
            // The guest's first frames with the display off: the window's black frame is theirs.
            gpu_write_gp1(0x03000001);
            if (present_with_shot(out_dir() / "window_start_again.png")) _exit(126);
            show_bars(240);
            present_frame();
            _exit(present_shot_seq() == seq + 2 ? 0 : 127);
        },
        &err);
    ASSERT_EQ(status, 0) << err;
    const Image img = load_png(p);
    ASSERT_EQ(img.w, kWinW) << p;
    ASSERT_EQ(img.h, kWinH);
    size_t lit = 0;
    for (const Rgb& c : img.px) lit += c.r | c.g | c.b ? 1 : 0;
    EXPECT_EQ(lit, 0u);
}

// A software presenter's window that is to be maximised: SDL's renderer first waits for a pending
// maximise to be carried out, up to a second where no window manager does it (as under Xvfb), so the
// renderer must come first. Without a GL library for the window (SDL's first renderer wants one) the
// presenter still starts, on a plain window. Each start shows the bars.
TEST(PresenterRun, TheSoftwarePresenterStartsWithoutWaitingForTheWindowManager) {
    struct Case {
        const char* name;
        bool maximise;
        const char* gl_library;  // SDL_OPENGL_LIBRARY, or null for the system's
    };
    const Case cases[] = {
        {"a window of a set width", false, nullptr},
        {"a window to be maximised", true, nullptr},
        {"a window to be maximised, no GL library", true, "/nonexistent/libGL.so.1"},
    };
    double start_ms[3] = {};
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        const fs::path shot = out_dir() / ("software_start_" + std::to_string(i) + ".png");
        fs::remove(shot);
        std::string err;
        const int status = in_child(
            [&] {
                setenv("SDL_AUDIO_DRIVER", "dummy", 1);
                if (c.gl_library) setenv("SDL_OPENGL_LIBRARY", c.gl_library, 1);
                gpu_init();
                software_window_settings();
                g_settings.video.win_w_explicit = !c.maximise;
                host_frontend_reset_for_boot();
                const uint64_t t0 = SDL_GetTicksNS();
                g_window_calls.clear();
                if (host_io_init_windowed("/nonexistent/kestrovan", "software start test")) _exit(123);
                std::fprintf(stderr, "start ms %.3f\n", static_cast<double>(SDL_GetTicksNS() - t0) / 1e6);
                std::fprintf(stderr, "calls [%s]\n", g_window_calls.c_str());
                std::fflush(stderr);
                show_bars(240);
                _exit(present_with_shot(shot) ? 0 : 125);
            },
            &err);
        ASSERT_EQ(status, 0) << c.name << "\n" << err;
        const size_t at = err.find("start ms ");
        ASSERT_NE(at, std::string::npos) << err;
        start_ms[i] = std::strtod(err.c_str() + at + 9, nullptr);
        const size_t calls_at = err.find("calls [");
        ASSERT_NE(calls_at, std::string::npos) << err;
        const std::string calls = err.substr(calls_at + 7, err.find(']', calls_at) - calls_at - 7);
        // A renderer at all, a maximise only when asked for, and never one before the last renderer.
        EXPECT_NE(calls.find('R'), std::string::npos) << c.name << ": " << calls;
        EXPECT_EQ(calls.find('M') != std::string::npos, c.maximise) << c.name << ": " << calls;
        if (c.maximise) {
            EXPECT_GT(calls.find('M'), calls.rfind('R')) << c.name << ": " << calls;
        }
        const Image img = load_png(shot);
        ASSERT_GT(img.w, 0) << shot;
        // The bars across the middle row, at the centre of each (the picture fills the height at 4:3).
        const int pic_w = img.h * 4 / 3, x0 = (img.w - pic_w) / 2;
        for (int b = 0; b < 10; b++) {
            const int x = x0 + (32 * b + 16) * pic_w / 320;
            const Rgb got = img.px[static_cast<size_t>(img.h / 2) * img.w + x];
            EXPECT_EQ(got, rgb_of(kBars[b])) << c.name << ", bar " << b;
        }
    }
    // The times for the record (a wait for the window manager would add a second to the maximised
    // start); other work on the machine moves them as much, so the order of the calls is judged.
    std::printf("software presenter start: %.1f ms set width, %.1f ms maximised, %.1f ms maximised without GL\n",
                start_ms[0], start_ms[1], start_ms[2]);
}

struct StartFailure {
    const char* name;
    const char* env_name;
    const char* env_value;
    int renderer;
    int status;
    const char* line;
};

TEST(PresenterRun, WindowAndAudioFailuresGiveTheirLine) {
    const StartFailure cases[] = {
        {"no OpenGL library for the window", "SDL_OPENGL_LIBRARY", "/nonexistent/libGL.so.1", 1, 1,
         "SDL_CreateWindow failed: "},
        {"no audio driver", "SDL_AUDIO_DRIVER", "nonexistent", 0, 0,
         "kestrovan: audio unavailable ("},
        {"no audio device", "SDL_AUDIO_DISK_OUTPUT_FILE", "/nonexistent-kestrovan-dir/out.raw", 0, 0,
         "kestrovan: audio device could not be opened ("},
    };
    for (const StartFailure& c : cases) {
        std::string err;
        const int status = in_child(
            [&] {
                setenv("SDL_AUDIO_DRIVER", std::strcmp(c.env_name, "SDL_AUDIO_DISK_OUTPUT_FILE") ? "dummy" : "disk",
                       1);
                setenv(c.env_name, c.env_value, 1);
                gpu_init();
                software_window_settings();
                g_settings.video.renderer = c.renderer;
                host_frontend_reset_for_boot();
                const int rc = host_io_init_windowed("/nonexistent/kestrovan", "failure test");
                if (rc == 0) {
                    // The run goes on without sound: frames still present.
                    show_bars(240);
                    if (!present_frame()) _exit(125);
                    host_frontend_close_audio_and_pads();
                    host_frontend_close_window();
                }
                std::fflush(stderr);
                _exit(rc);
            },
            &err);
        EXPECT_EQ(status, c.status) << c.name << ": " << err;
        EXPECT_NE(err.find(c.line), std::string::npos) << c.name << ": " << err;
    }
}

}  // namespace

namespace {

// The real executable, windowed, on the demo disc, run until its first FPS report (one second of
// ticks); the caller then ends it.
struct WindowedDemo {
    fs::path dir, out, err;
    pid_t pid = -1;
    std::string log;

    explicit WindowedDemo(const std::string& name)
        : dir(runtime_test::install_dir(name)), out(dir / "stdout.txt"), err(dir / "stderr.txt") {
        std::fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) _exit(120);
            if (chdir(dir.c_str()) != 0) _exit(121);
            setenv("SDL_AUDIO_DRIVER", "dummy", 1);
            setenv("PSX_FPS_TELEMETRY", "1", 1);
            const std::string exe = (dir / "kestrovan").string(), cue = std::string(KESTROVAN_DEMO_DIR) + "/kvdemo.cue";
            execl(exe.c_str(), exe.c_str(), "--no-launcher", "--disc", cue.c_str(), "--renderer", "software", static_cast<char*>(nullptr));
            _exit(122);
        }
        // However long a busy machine takes to show it; the limit only tells a run that never does.
        if (pid > 0) runtime_test::wait_for_text(err, "[FPS] game:", 120);
        log = slurp(err);
    }
    // Waits for the exit; false when it did not end within 120 s (it is killed then): the limit
    // only tells a run that never ends.
    bool wait(int* status) {
        for (int i = 0; i < 2400; i++) {
            if (waitpid(pid, status, WNOHANG) == pid) return true;
            SDL_Delay(50);
        }
        kill(pid, SIGKILL);
        waitpid(pid, status, 0);
        return false;
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// What a window manager's close button sends: WM_DELETE_WINDOW to the window of process `pid`.
bool x11_close_window_of(pid_t pid) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    const Atom net_pid = XInternAtom(dpy, "_NET_WM_PID", True);
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    Window found = 0;
    std::vector<Window> todo{DefaultRootWindow(dpy)};
    while (!todo.empty() && !found && net_pid != None) {
        const Window w = todo.back();
        todo.pop_back();
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, w, net_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
            if (count == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) found = w;
            XFree(data);
        }
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
            todo.insert(todo.end(), children, children + n);
            if (children) XFree(children);
        }
    }
    if (found) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = found;
        ev.xclient.message_type = protocols;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(del);
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, found, False, NoEventMask, &ev);
        XFlush(dpy);
    }
    XCloseDisplay(dpy);
    return found != 0;
}

// A quit request (SDL turns SIGTERM into one) ends the run with status 0 after the cards were written.
TEST(WindowedRun, TheDemoDiscRunsInAWindowUntilAQuitRequest) {
    WindowedDemo run("frontend_windowed");
    ASSERT_GT(run.pid, 0);
    EXPECT_NE(run.log.find("[FPS] game:"), std::string::npos) << run.log;
    kill(run.pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(run.wait(&status));
    const std::string stdout_text = WindowedDemo::slurp(run.out);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << stdout_text;
    EXPECT_NE(stdout_text.find("kestrovan: present cadence: "), std::string::npos) << stdout_text;
    EXPECT_EQ(stdout_text.find("headless"), std::string::npos);
    EXPECT_TRUE(fs::exists(run.dir / "card1.mcd")) << stdout_text;
}

// The window's close button: status 0, the cards written, and the run report names the window.
TEST(WindowedRun, TheWindowsCloseButtonEndsTheRunAndTheReportSaysSo) {
    WindowedDemo run("frontend_window_close");
    ASSERT_GT(run.pid, 0);
    ASSERT_NE(run.log.find("[FPS] game:"), std::string::npos) << run.log;
    const bool sent = x11_close_window_of(run.pid);
    if (!sent) kill(run.pid, SIGKILL);
    ASSERT_TRUE(sent) << "no window with _NET_WM_PID " << run.pid;
    int status = 0;
    ASSERT_TRUE(run.wait(&status)) << "still running after the close request";
    const std::string stdout_text = WindowedDemo::slurp(run.out);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << stdout_text;
    EXPECT_TRUE(fs::exists(run.dir / "card1.mcd")) << stdout_text;
    const std::string report = WindowedDemo::slurp(run.dir / "psx_last_run_report.json");
    EXPECT_NE(report.find("\"exit_origin\": \"sdl_window_close\""), std::string::npos) << report;
}

}  // namespace
