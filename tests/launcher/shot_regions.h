#pragma once
// Regions of a launcher shot against the same regions recorded from a known-good run of the same
// test (tests/launcher/golden/shots/<name>.png, each region a PNG of its own). A region matches
// when few of its pixels differ from the recording by more than a small step per channel: the
// glyphs of another word, a missing column or a control in another state move hundreds of pixels,
// while a run on another machine of the same kind moves none. KV_RECORD_SHOTS=1 writes the
// regions of this run as the new recording (the test then fails, so that nobody records by
// accident); a person looks at them before they are committed.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "png_test_util.h"

namespace launcher_test {

struct ShotRegion {
    const char* name;  // file name under golden/shots, without ".png"
    int x, y, w, h;
};

inline std::string shot_golden_path(const char* name) {
    return std::string(KESTROVAN_SOURCE_DIR) + "/tests/launcher/golden/shots/" + name + ".png";
}

// The pixels of a region as tight RGB rows.
inline std::vector<unsigned char> shot_crop(const Png& shot, const ShotRegion& r) {
    std::vector<unsigned char> out;
    out.reserve(size_t(r.w) * size_t(r.h) * 3);
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) out.insert(out.end(), shot.at(x, y), shot.at(x, y) + 3);
    return out;
}

// Pixels of `a` and `b` (same size) with a channel more than `step` apart.
inline int shot_changed_pixels(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, int step) {
    int n = 0;
    for (size_t i = 0; i + 2 < a.size() && i + 2 < b.size(); i += 3) {
        bool far = false;
        for (int c = 0; c < 3; ++c) far |= std::abs(int(a[i + c]) - int(b[i + c])) > step;
        n += far;
    }
    return n;
}

// At most `max_changed` pixels of the region differ from its recording by more than 24 per channel.
inline ::testing::AssertionResult shot_region_matches(const Png& shot, const ShotRegion& r, int max_changed = 8) {
    if (shot.w < r.x + r.w || shot.h < r.y + r.h)
        return ::testing::AssertionFailure() << r.name << ": the shot is " << shot.w << "x" << shot.h;
    const std::vector<unsigned char> got = shot_crop(shot, r);
    const std::string path = shot_golden_path(r.name);
    const char* record = std::getenv("KV_RECORD_SHOTS");
    if (record && *record == '1') {
        stbi_write_png(path.c_str(), r.w, r.h, 3, got.data(), r.w * 3);
        return ::testing::AssertionFailure() << r.name << ": recorded to " << path;
    }
    const Png want(path);
    if (want.w != r.w || want.h != r.h)
        return ::testing::AssertionFailure() << r.name << ": no recording of " << r.w << "x" << r.h << " at " << path;
    const int changed = shot_changed_pixels(got, want.rgb, 24);
    if (changed > max_changed) {
        // The region as this run drew it, beside the pictures a person keeps.
        const char* keep = std::getenv("KV_UI_SHOTS_DIR");
        if (keep) stbi_write_png((std::string(keep) + "/" + r.name + ".got.png").c_str(), r.w, r.h, 3, got.data(), r.w * 3);
        return ::testing::AssertionFailure() << r.name << ": " << changed << " pixels differ from the recording";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace launcher_test
