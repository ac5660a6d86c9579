#pragma once
// An 8-bit RGB PNG read back with stb_image, for tests that look at the launcher's shots.
#include <stb_image.h>

#include <string>
#include <vector>

namespace launcher_test {

struct Png {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    explicit Png(const std::string& path) {
        int n = 0;
        unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 3);
        if (px) rgb.assign(px, px + size_t(w) * size_t(h) * 3);
        stbi_image_free(px);
    }
    const unsigned char* at(int x, int y) const { return &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
    int luma(int x, int y) const { return (at(x, y)[0] * 3 + at(x, y)[1] * 6 + at(x, y)[2]) / 10; }
};

}  // namespace launcher_test
