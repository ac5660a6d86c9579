// The launcher window, its textures and images. Windowed cases need an X server (the test
// command runs them under Xvfb with a 1920x1080 screen).
#include "launcher/launcher_platform_sdl3.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstring>
#include <vector>

#include "launcher/launcher_capi.h"
#include "launcher/launcher_gl.h"
#include "launcher_test_util.h"

using namespace launcher_test;

namespace {

// Exercises the launcher's platform layer from pure arithmetic up to live OpenGL: sizing rules and
// bounds parsing run without a window, image decoding and colour keying work on plain memory, and
// the window, texture and icon cases open a real window through the Window helper. keyed_picture
// and write_png supply the same 4x2 image to the decoding, keying and upload cases, so their
// results can be compared byte for byte. SDL's video state and the preserve setting are
// process-wide, so a case that changes them puts them back before the next one runs.
TEST(LauncherWindowFit, Table) {
    const struct {
        // The expected sizes follow from a 64-pixel margin taken off each usable dimension, then
        // one scale for both axes. For 1100x880 in 800x600 that leaves 736x536; the tighter ratio
        // is 536/880, about 0.609, which gives 670x536. For 700x2000 it leaves 636 wide, and the
        // scaled height of about 509 is then raised to 600.
        int req_w, req_h, usable_w, usable_h, want_w, want_h;
    } cases[] = {
        {1100, 880, 1920, 1080, 1100, 880},  // fits
        {1100, 880, 1280, 720, 820, 656},    // shrunk, width held at the 820 floor
        {1100, 880, 800, 600, 670, 536},     // too small for the floors: plain scale
        {1100, 880, 700, 2000, 636, 600},    // height raised to the 600 floor
        {1100, 880, 1164, 944, 1100, 880},   // exactly fits the margin
        {1100, 880, 1163, 944, 1099, 879},   // one pixel short
        {1100, 880, 64, 720, 1100, 880},     // nothing left after the margin
        {1100, 880, 1280, 40, 1100, 880},
        {0, 880, 800, 600, 0, 880},          // a non-positive request stays
        {1100, -1, 800, 600, 1100, -1},
        {2000, 300, 1000, 1000, 936, 600},   // wide request: height floor
    };
    for (const auto& c : cases) {
        // Starts from a value no row expects, so a row whose request comes back unchanged still
        // proves that both outputs were written.
        int w = -7, h = -7;
        launcher_platform_fit_size(c.req_w, c.req_h, c.usable_w, c.usable_h, &w, &h);
        EXPECT_EQ(w, c.want_w) << c.req_w << "x" << c.req_h << " in " << c.usable_w << "x" << c.usable_h;
        EXPECT_EQ(h, c.want_h) << c.req_w << "x" << c.req_h << " in " << c.usable_w << "x" << c.usable_h;
    }
}

TEST(LauncherWindowFit, ForcedUsableBoundsParse) {
    const struct {
        // The accepted form is two positive numbers joined by an x. Text after the second number
        // is tolerated, while a zero, a negative or a missing height rejects the whole value.
        const char* value;
        bool forced;
        int w, h;
    } cases[] = {{"1280x720", true, 1280, 720}, {"800x600junk", true, 800, 600}, {"1280x0", false, 0, 0},
                 {"-5x700", false, 0, 0},        {"1280", false, 0, 0},           {"", false, 0, 0}};
    // Without SDL's video there are no usable bounds, so only a valid forced value answers.
    for (const auto& c : cases) {
        ScopedEnv env("LNG_FORCE_USABLE_BOUNDS", c.value);
        int w = 0, h = 0;
        EXPECT_EQ(launcher_platform_usable_bounds(&w, &h), c.forced) << c.value;
        // Sizes are compared only for accepted values; for a rejected one just the false return is
        // checked.
        if (c.forced) {
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
        }
    }
}

// One window opened under the test command's X server.
struct Window {
    // Value-initialised, so the record starts out zeroed before open fills it in.
    LauncherPlatform p{};
    bool ok;
    // Keeps the result instead of asserting, because a fatal gtest assertion cannot be used in a
    // constructor. Each test has to check ok before it uses p.
    explicit Window(int w = 1100, int h = 880) { ok = launcher_platform_open(&p, "launcher test", w, h); }
    // Runs after a failed open too, so close has to accept the record that such an open leaves
    // behind.
    ~Window() { launcher_platform_close(&p); }
};

TEST(LauncherWindow, OpensAtTheFittedSizeWithAContext) {
    {
        ScopedEnv env("LNG_FORCE_USABLE_BOUNDS", "1280x720");
        // Opened after the variable is set, because the bounds are consulted during open. The
        // inner scope closes this window before the next one opens and before SDL's state is
        // checked at the end.
        Window win;
        ASSERT_TRUE(win.ok);
        // 1280x720 less the margin is 1216x656, and 656/880 scales the width of 1100 to 820.
        EXPECT_EQ(win.p.width, 820);
        EXPECT_EQ(win.p.height, 656);
        EXPECT_EQ(win.p.pixel_width, 820);
        EXPECT_EQ(win.p.pixel_height, 656);
        EXPECT_EQ(win.p.display_scale, 1.0f);
        EXPECT_NE(win.p.gl_context, nullptr);
        EXPECT_FALSE(win.p.quit_requested);
        // Open must leave its context current: the attribute queries below and the texture
        // functions work on the current context.
        EXPECT_EQ(SDL_GL_GetCurrentContext(), win.p.gl_context);
        int major = 0, minor = 0, profile = 0;
        SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &major);
        SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &minor);
        SDL_GL_GetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, &profile);
        // Folds the version into one number, so 3.3 reads as 33 and a newer context fails as
        // surely as an older one.
        EXPECT_EQ(major * 10 + minor, 33);
        EXPECT_EQ(profile, SDL_GL_CONTEXT_PROFILE_CORE);
    }
    {
        // An invalid forced value is ignored: the Xvfb screen (1920x1080) takes the request.
        ScopedEnv env("LNG_FORCE_USABLE_BOUNDS", "1280x0");
        Window win;
        ASSERT_TRUE(win.ok);
        EXPECT_EQ(win.p.width, 1100);
        EXPECT_EQ(win.p.height, 880);
    }
    // Closing shut SDL down (the default).
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

TEST(LauncherWindow, NoVideoDriverFailsWithOneLine) {
    // Override priority makes the bogus driver win even if the environment already names a video
    // driver.
    SDL_SetHintWithPriority(SDL_HINT_VIDEO_DRIVER, "no-such-driver", SDL_HINT_OVERRIDE);
    LauncherPlatform p{};
    // Set beforehand so that the check for false further down shows open resetting the record, not
    // merely leaving it alone.
    p.quit_requested = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(launcher_platform_open(&p, nullptr, 1100, 880));
    const std::string err = testing::internal::GetCapturedStderr();
    // The hint is process-wide; left in place, it would make every later window in this run fail
    // to open.
    SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
    // rfind with position 0 can match only at the very start, which makes this a prefix test. The
    // text after the prefix comes from SDL and is left unchecked.
    EXPECT_EQ(err.rfind("[launcher] SDL_Init failed: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(p.window, nullptr);
    EXPECT_EQ(p.gl_context, nullptr);
    EXPECT_FALSE(p.quit_requested);  // the record was cleared
    SDL_Quit();
}

TEST(LauncherWindow, NoGl33ContextFailsAndClosesTheWindow) {
    // Mesa offers at most OpenGL 2.1 here, so the 3.3 core context cannot be made.
    ScopedEnv gl("MESA_GL_VERSION_OVERRIDE", "2.1");
    LauncherPlatform p{};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(launcher_platform_open(&p, "no context", 1100, 880));
    const std::string err = testing::internal::GetCapturedStderr();
    // This prefix differs from the SDL_Init one, which shows that the failure came at context
    // creation, after video had started. There is therefore a window and a running SDL to undo.
    EXPECT_EQ(err.rfind("[launcher] SDL_GL_CreateContext failed: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(p.window, nullptr);
    EXPECT_EQ(p.gl_context, nullptr);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);  // SDL was shut down with the window
}

TEST(LauncherWindow, PreservedSdlOutlivesTheWindow) {
    // The setting outlives any one window, so it is returned to 0 below; otherwise later cases
    // that expect SDL to be down after closing would fail.
    recomp_launcher_set_preserve_sdl(1);
    EXPECT_FALSE(launcher_platform_quit_sdl());
    {
        // The braces make the destructor close the window before SDL's state is examined.
        Window win;
        ASSERT_TRUE(win.ok);
    }
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    recomp_launcher_set_preserve_sdl(0);
    EXPECT_TRUE(launcher_platform_quit_sdl());
    {
        // Opens while video is still up from the preserved round. SDL counts subsystem
        // initialisations, so the zero expected below shows that one close ends SDL completely,
        // whatever count had built up.
        Window win;
        ASSERT_TRUE(win.ok);
    }
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

TEST(LauncherWindow, NullPlatformIsIgnored) {
    EXPECT_FALSE(launcher_platform_open(nullptr, "x", 10, 10));
    launcher_platform_refresh_metrics(nullptr);
    launcher_platform_present(nullptr);
    launcher_platform_set_icon(nullptr, "x.png");
    launcher_platform_close(nullptr);
}

// A 4x2 picture: first pixel (10, 20, 30), the others at set distances from it.
std::vector<unsigned char> keyed_picture() {
    // Pixels are numbered row by row from 0. Against pixel 0, pixel 2 differs by 3 in red, 3 by 3
    // in green, 4 by 4 in blue, 5 by 190 in red, and 6 by 1 in all three channels; 1 and 7 have
    // the same colour. Pixels 3 and 7 carry alphas other than 255, so a routine that rewrites
    // alpha for unmatched pixels would be noticed.
    return {10, 20, 30, 255,  10, 20, 30, 255,  13, 20, 30, 255,  10, 17, 30, 200,
            10, 20, 34, 255,  200, 0, 0, 255,   11, 21, 29, 255,  10, 20, 30, 0};
}

// The key is the picture's first pixel, and the tolerance applies to each channel separately.
// Pixel 6 shows this: its differences add up to 3, yet tolerance 1 already clears it.
TEST(LauncherImages, ColourKeyTolerance) {
    const struct {
        int tolerance;
        std::vector<int> clear;  // pixels whose alpha becomes 0
    } cases[] = {
        {0, {0, 1, 7}},           // exact matches only
        {-4, {0, 1, 7}},          // negative counts as 0
        {1, {0, 1, 6, 7}},
        {3, {0, 1, 2, 3, 6, 7}},  // differences of 3 on one channel
        {4, {0, 1, 2, 3, 4, 6, 7}},
        {255, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> px = keyed_picture();
        const std::vector<unsigned char> before = px;
        launcher_image_colorkey(px.data(), 4, 2, c.tolerance);
        for (int i = 0; i < 8; ++i) {
            const bool cleared = std::find(c.clear.begin(), c.clear.end(), i) != c.clear.end();
            // An unmatched pixel must keep its own alpha, not become opaque: at tolerance 1, pixel
            // 3 still has 200.
            EXPECT_EQ(px[i * 4 + 3], cleared ? 0 : before[i * 4 + 3]) << "tolerance " << c.tolerance << " pixel " << i;
            EXPECT_EQ(std::memcmp(&px[i * 4], &before[i * 4], 3), 0);  // colour untouched
        }
    }
}

std::string write_png(const TempDir& t, const char* name, int w, int h, int comp, const std::vector<unsigned char>& px) {
    const std::string p = t.path(name);
    // Rows are tightly packed, so the stride is w * comp. The check is non-fatal because a
    // function that returns a value cannot use ASSERT.
    EXPECT_NE(stbi_write_png(p.c_str(), w, h, comp, px.data(), w * comp), 0);
    return p;
}

TEST(LauncherImages, DecodeToRgba) {
    TempDir t("images");
    const std::string rgba = write_png(t, "rgba.png", 4, 2, 4, keyed_picture());
    // A single-channel file, so the loader has to expand it: grey 7 becomes 7, 7, 7 with alpha
    // 255.
    const std::string grey = write_png(t, "grey.png", 2, 1, 1, {7, 250});
    const std::string junk = t.write("junk.png", "not a picture at all");
    int w = -1, h = -1;
    unsigned char* px = launcher_image_load_rgba(rgba.c_str(), &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(std::memcmp(px, keyed_picture().data(), 32), 0);
    launcher_image_free(px);

    px = launcher_image_load_rgba(grey.c_str(), &w, &h);
    ASSERT_NE(px, nullptr);
    const unsigned char want[] = {7, 7, 7, 255, 250, 250, 250, 255};
    EXPECT_EQ(std::memcmp(px, want, 8), 0);
    launcher_image_free(px);

    // The cast gives the null the same type as the other entries, which the braced list needs to
    // deduce its element type.
    for (const char* bad : {junk.c_str(), "", static_cast<const char*>(nullptr), "/nonexistent/x.png"}) {
        w = h = -1;
        EXPECT_EQ(launcher_image_load_rgba(bad, &w, &h), nullptr);
        EXPECT_EQ(w, -1);  // sizes written only on success
        EXPECT_EQ(h, -1);
    }
    launcher_image_free(nullptr);
}

TEST(LauncherTextures, UploadReadBackAndFree) {
    TempDir t("textures");
    const std::string png = write_png(t, "rgba.png", 4, 2, 4, keyed_picture());
    Window win;
    ASSERT_TRUE(win.ok);
    // These entry points are looked up only once the window's context is current, because they are
    // called directly on that context.
    auto get_tex_image = reinterpret_cast<void(APIENTRY*)(GLenum, GLint, GLenum, GLenum, void*)>(
        SDL_GL_GetProcAddress("glGetTexImage"));
    auto is_texture = reinterpret_cast<GLboolean(APIENTRY*)(GLuint)>(SDL_GL_GetProcAddress("glIsTexture"));
    auto bind = reinterpret_cast<void(APIENTRY*)(GLenum, GLuint)>(SDL_GL_GetProcAddress("glBindTexture"));
    auto get_param = reinterpret_cast<void(APIENTRY*)(GLenum, GLenum, GLint*)>(
        SDL_GL_GetProcAddress("glGetTexParameteriv"));
    ASSERT_TRUE(get_tex_image && is_texture && bind && get_param);

    LauncherTexture plain = launcher_texture_load(png.c_str());
    LauncherTexture keyed = launcher_texture_load_colorkey(png.c_str(), 3);
    ASSERT_NE(plain.id, 0u);
    ASSERT_NE(keyed.id, 0u);
    EXPECT_NE(plain.id, keyed.id);
    EXPECT_EQ(plain.width, 4);
    EXPECT_EQ(plain.height, 2);

    // 4 x 2 pixels of 4 bytes each. A row is 16 bytes, so OpenGL's default 4-byte row packing adds
    // no padding.
    std::vector<unsigned char> got(32);
    bind(GL_TEXTURE_2D, plain.id);
    get_tex_image(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, got.data());
    // An exact match also rules out premultiplied alpha: pixel 7 keeps its colour of 10, 20, 30
    // although its alpha is 0.
    EXPECT_EQ(got, keyed_picture());
    GLint v = 0;
    get_param(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &v);
    EXPECT_EQ(v, GL_LINEAR);
    get_param(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &v);
    EXPECT_EQ(v, GL_CLAMP_TO_EDGE);
    bind(GL_TEXTURE_2D, keyed.id);
    get_tex_image(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, got.data());
    std::vector<unsigned char> want = keyed_picture();
    // The expectation comes from the same keying routine, which ColourKeyTolerance checks against
    // fixed lists. What is tested here is that the loader passes tolerance 3 on and uploads the
    // keyed pixels.
    launcher_image_colorkey(want.data(), 4, 2, 3);
    EXPECT_EQ(got, want);
    bind(GL_TEXTURE_2D, 0);

    EXPECT_EQ(launcher_texture_load("/nonexistent.png").id, 0u);
    const LauncherTexture none = launcher_texture_load_colorkey("", 0);
    EXPECT_EQ(none.id, 0u);
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.height, 0);

    // Copied first, because freeing zeroes the id in the record and the old name is still needed
    // to ask OpenGL about it.
    const uint32_t id = plain.id;
    launcher_texture_free(&plain);
    EXPECT_EQ(plain.id, 0u);
    EXPECT_EQ(plain.width, 4);  // sizes stay
    EXPECT_FALSE(is_texture(id));
    // A second free does nothing: the keyed texture (a live name) is untouched by it.
    launcher_texture_free(&plain);
    EXPECT_TRUE(is_texture(keyed.id));
    // Freed while win is still in scope, since deleting a texture needs the context that closing
    // the window destroys.
    launcher_texture_free(&keyed);
    launcher_texture_free(nullptr);
}

TEST(LauncherWindow, IconFromAPicture) {
    TempDir t("icon");
    const std::string png = write_png(t, "icon.png", 4, 2, 4, keyed_picture());
    Window win;
    ASSERT_TRUE(win.ok);
    // Only checks that the good and the bad paths are taken without harm: X11 offers no way
    // back to the icon through SDL.
    launcher_platform_set_icon(&win.p, png.c_str());
    // A missing file, an empty path and a null path must each return quietly with the window still
    // open.
    launcher_platform_set_icon(&win.p, t.path("missing.png").c_str());
    launcher_platform_set_icon(&win.p, "");
    launcher_platform_set_icon(&win.p, nullptr);
}

}  // namespace
