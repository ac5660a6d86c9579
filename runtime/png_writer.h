#pragma once
#include <cstdint>
#include <string>

// An 8-bit RGB PNG of tightly packed rows in stored (uncompressed) deflate blocks.
// Empty when width or height is 0 or memory runs out.
std::string png_encode_rgb(const uint8_t* rgb, int width, int height);
// Writes it to path whole (never a partial file); 1 on success.
int png_write_rgb(const char* path, const uint8_t* rgb, int width, int height);
