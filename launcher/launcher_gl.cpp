/*
 * Decodes image files into RGBA pixels, turns them into OpenGL textures, and clears or reads back
 * the current framebuffer. GL entry points are looked up through SDL on first use and kept in one
 * shared table, so a context must be current before a call that needs GL can work. The texture
 * loaders decode, optionally key out a colour, then hand the pixels to upload(), which uses them
 * up. After launcher_gl_forget() the next GL call looks everything up again.
 */
#include "launcher/launcher_gl.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <stb_image.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct GlCalls {
    void(APIENTRY* GenTextures)(GLsizei, GLuint*);
    void(APIENTRY* DeleteTextures)(GLsizei, const GLuint*);
    void(APIENTRY* BindTexture)(GLenum, GLuint);
    void(APIENTRY* PixelStorei)(GLenum, GLint);
    void(APIENTRY* TexParameteri)(GLenum, GLenum, GLint);
    void(APIENTRY* TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
    void(APIENTRY* ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
    void(APIENTRY* Viewport)(GLint, GLint, GLsizei, GLsizei);
    void(APIENTRY* ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat);
    void(APIENTRY* Clear)(GLbitfield);
};

GlCalls s_gl;
// A failed lookup stays at -1 and isn't retried until launcher_gl_forget() resets it.
int s_loaded;  // 0 not tried, 1 ready, -1 missing

template <typename F>
bool load(F& fn, const char* name) {
    fn = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
    return fn != nullptr;
}

const GlCalls* gl() {
    if (s_loaded == 0) {
        // Returning before s_loaded changes leaves the state at 0, so a call made too early
        // doesn't stop a later one from loading.
        if (!SDL_GL_GetCurrentContext()) return nullptr;
        bool ok = load(s_gl.GenTextures, "glGenTextures");
        // load() stands before ok so that it still runs after an earlier failure; one missing
        // entry makes the whole table unavailable.
        ok = load(s_gl.DeleteTextures, "glDeleteTextures") && ok;
        ok = load(s_gl.BindTexture, "glBindTexture") && ok;
        ok = load(s_gl.PixelStorei, "glPixelStorei") && ok;
        ok = load(s_gl.TexParameteri, "glTexParameteri") && ok;
        ok = load(s_gl.TexImage2D, "glTexImage2D") && ok;
        ok = load(s_gl.ReadPixels, "glReadPixels") && ok;
        ok = load(s_gl.Viewport, "glViewport") && ok;
        ok = load(s_gl.ClearColor, "glClearColor") && ok;
        ok = load(s_gl.Clear, "glClear") && ok;
        s_loaded = ok ? 1 : -1;
    }
    return s_loaded == 1 ? &s_gl : nullptr;
}

// Takes ownership of rgba and frees it even when GL is unavailable, in which case the result has
// id 0.
LauncherTexture upload(unsigned char* rgba, int w, int h) {
    LauncherTexture t{};
    const GlCalls* g = gl();
    if (g) {
        GLuint id = 0;
        g->GenTextures(1, &id);
        g->BindTexture(GL_TEXTURE_2D, id);
        g->PixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // Only level 0 is uploaded, and GL's default minifying filter expects mipmaps, so without
        // this the texture would be incomplete.
        g->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        g->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        g->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        g->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        g->TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        g->BindTexture(GL_TEXTURE_2D, 0);
        t = LauncherTexture{id, w, h};
    }
    launcher_image_free(rgba);
    return t;
}

}  // namespace

void launcher_gl_forget() {
    s_gl = GlCalls{};
    s_loaded = 0;
}

unsigned char* launcher_image_load_rgba(const char* path, int* out_width, int* out_height) {
    if (!path || !*path) return nullptr;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    int w = 0, h = 0, channels = 0;
    // The final 4 forces RGBA output whatever the file holds; channels only receives the file's
    // own count.
    unsigned char* pixels = stbi_load_from_file(f, &w, &h, &channels, 4);
    std::fclose(f);
    if (!pixels) return nullptr;
    if (w <= 0 || h <= 0) {
        stbi_image_free(pixels);
        return nullptr;
    }
    if (out_width) *out_width = w;
    if (out_height) *out_height = h;
    return pixels;
}

void launcher_image_free(unsigned char* pixels) {
    if (pixels) stbi_image_free(pixels);
}

// Uses the top-left pixel as the key and clears alpha wherever the largest channel difference is
// within tolerance. With key (255,0,255) and tolerance 10, (250,8,255) differs by 8 and turns
// transparent, while (240,0,255) differs by 15 and is kept.
void launcher_image_colorkey(unsigned char* rgba, int width, int height, int tolerance) {
    if (!rgba || width <= 0 || height <= 0) return;
    if (tolerance < 0) tolerance = 0;
    const int kr = rgba[0], kg = rgba[1], kb = rgba[2];
    const size_t n = size_t(width) * size_t(height);
    for (size_t i = 0; i < n; ++i) {
        unsigned char* p = rgba + i * 4;
        const int dr = std::abs(p[0] - kr), dg = std::abs(p[1] - kg), db = std::abs(p[2] - kb);
        const int d = dr > dg ? (dr > db ? dr : db) : (dg > db ? dg : db);
        if (d <= tolerance) p[3] = 0;
    }
}

LauncherTexture launcher_texture_load(const char* path) {
    int w = 0, h = 0;
    unsigned char* rgba = launcher_image_load_rgba(path, &w, &h);
    if (!rgba) return LauncherTexture{};
    return upload(rgba, w, h);
}

LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance) {
    int w = 0, h = 0;
    unsigned char* rgba = launcher_image_load_rgba(path, &w, &h);
    if (!rgba) return LauncherTexture{};
    launcher_image_colorkey(rgba, w, h, tolerance);
    return upload(rgba, w, h);
}

void launcher_texture_free(LauncherTexture* t) {
    if (!t || t->id == 0) return;
    if (const GlCalls* g = gl()) {
        const GLuint id = t->id;
        g->DeleteTextures(1, &id);
    }
    // Zeroed even if GL is unavailable, so a repeated call returns early.
    t->id = 0;
}

// rgb must hold width * height * 3 bytes; the result is top row first.
bool launcher_gl_read_rgb(int width, int height, unsigned char* rgb) {
    const GlCalls* g = gl();
    if (!g || !rgb || width <= 0 || height <= 0) return false;
    // With the default alignment of 4, a 3-pixel row would take 12 bytes instead of the 9 that
    // stride assumes.
    g->PixelStorei(GL_PACK_ALIGNMENT, 1);
    g->ReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    // GL rows run bottom-up.
    const size_t stride = size_t(width) * 3;
    // Swaps rows from the outside in; with height 5, rows 0 and 4 then 1 and 3 trade places and
    // row 2 stays.
    for (int y = 0; y < height / 2; ++y) {
        unsigned char* a = rgb + size_t(y) * stride;
        unsigned char* b = rgb + size_t(height - 1 - y) * stride;
        for (size_t i = 0; i < stride; ++i) {
            const unsigned char t = a[i];
            a[i] = b[i];
            b[i] = t;
        }
    }
    return true;
}

void launcher_gl_clear(int width, int height, float r, float g, float b, float a) {
    const GlCalls* calls = gl();
    if (!calls) return;
    // The viewport and clear colour remain set in the context for later drawing.
    calls->Viewport(0, 0, width, height);
    calls->ClearColor(r, g, b, a);
    calls->Clear(GL_COLOR_BUFFER_BIT);
}
