#pragma once
// Images and OpenGL textures of the launcher, and the few GL entry points it calls itself
// (the UI's renderer loads its own). Entry points are looked up by name in the current
// context on first use; texture calls need the launcher window's context current.
#include <cstdint>

struct LauncherTexture {
    uint32_t id;  // GL texture name; 0 = none
    int width, height;
};

// Decodes a PNG, TGA or JPEG file to 8-bit RGBA, rows top to bottom; null for a null or empty
// path, an unreadable or undecodable file, or an empty image. Sizes are written on success.
unsigned char* launcher_image_load_rgba(const char* path, int* out_width, int* out_height);
void launcher_image_free(unsigned char* pixels);
// Clears the alpha of every pixel whose red, green and blue each lie within `tolerance` of the
// first pixel's (a negative tolerance counts as 0). The first pixel always becomes transparent.
void launcher_image_colorkey(unsigned char* rgba, int width, int height, int tolerance);

// {0, 0, 0} when the file cannot be read or decoded (or no GL context is current).
LauncherTexture launcher_texture_load(const char* path);
LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance);
// Deletes the texture when its name is non-zero and sets the name to 0; sizes stay.
void launcher_texture_free(LauncherTexture* texture);

// Reads the lower-left width x height pixels of the current read buffer as RGB, rows top to
// bottom. False without touching `rgb` when GL is unavailable or a size is not positive.
bool launcher_gl_read_rgb(int width, int height, unsigned char* rgb);
// Clears the current draw buffer to a colour over the whole viewport width x height.
void launcher_gl_clear(int width, int height, float r, float g, float b, float a);

// Drops the looked-up entry points; called when the launcher's context is made or destroyed.
void launcher_gl_forget();
