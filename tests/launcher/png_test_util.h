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
    // A pixel of the theme's warning orange (errors, "Needed"), past the antialiased edges.
    bool warning(int x, int y) const { return at(x, y)[0] > 180 && at(x, y)[1] > 120 && at(x, y)[2] < 120; }
};

// Rows [top, bottom) of one line of text.
struct Band {
    int top, bottom;
};

// The lines of warning-coloured text in the rectangle [x0, x1) x [y0, y1): each run of rows that
// holds a pixel of that colour (the strokes of one line leave no empty row; lines leave a few).
inline std::vector<Band> warning_bands(const Png& p, int x0, int y0, int x1, int y1) {
    std::vector<Band> bands;
    for (int y = y0; y < y1; ++y) {
        bool any = false;
        for (int x = x0; x < x1 && !any; ++x) any = p.warning(x, y);
        if (!any) continue;
        if (!bands.empty() && bands.back().bottom == y) ++bands.back().bottom;
        else bands.push_back({y, y + 1});
    }
    return bands;
}

}  // namespace launcher_test
