#pragma once
// Disc images for the disc tests, made during the run from a few lines of source:
// an ISO 9660 tree by genisoimage, raw MODE2/2352 images by our own encoder, CHDs by chdman.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/cd_sector.h"

namespace disc_fixture {

namespace fs = std::filesystem;

constexpr uint32_t kAudioFrames = 37;      // track 2 of the two-file disc, after its 150-frame pregap
constexpr uint32_t kDataFiles = 90;         // files in DATA/, enough for a two-sector directory

// One Mode 2 Form 1 sector as a real dump holds it: sync, header, subheader, EDC, ECC.
inline void encode_mode2_form1(uint32_t lba, const uint8_t* user, uint8_t submode, uint8_t out[2352]) {
    PS1::cd_encode_mode2_form1(lba, user, submode, out);
}
// Raw image of a 2048-byte image, sector by sector.
bool write_raw_from_iso(const fs::path& iso, const fs::path& bin);
// A one-track raw disc of the folder `tree`: dir/disc.iso by genisoimage, then dir/disc.bin and
// dir/disc.cue. Returns the cue sheet, or an empty path when genisoimage is missing or fails.
fs::path raw_disc_from_tree(const fs::path& tree, const fs::path& dir);
std::vector<uint8_t> audio_frames(uint32_t count, uint32_t seed);
std::vector<uint8_t> read_file(const fs::path& p);
void write_file(const fs::path& p, const std::vector<uint8_t>& bytes);
void write_text(const fs::path& p, const std::string& text);
std::string shell_quote(const std::string& s);
int run(const std::string& command);                // std::system, output silenced
std::string capture(const std::string& command);    // stdout of a command

struct Discs {
    bool ok = false;
    std::string why;                // set when the tools are missing or failed
    fs::path dir;
    fs::path iso;                   // genisoimage output, padded to 4k+1 sectors
    fs::path bin, cue;              // raw single-track copy
    fs::path cue2, track1, track2;  // two-file cue: data + audio with INDEX 00/01
    uint32_t data_sectors = 0;
    fs::path chd_mode1, chd_mode2;  // cooked tracks: game.iso as MODE1/2048, game.bin less sync and header as MODE2/2336
    std::vector<std::string> codecs;    // chdman CD codecs, one CHD per codec and disc
    fs::path chd(const std::string& codec) const { return dir / ("game-" + codec + ".chd"); }
    fs::path chd2(const std::string& codec) const { return dir / ("game2-" + codec + ".chd"); }
};

// Built once per build tree, shared by every test process (ctest runs each case on its own).
const Discs& discs();

// A fresh empty folder for one test.
fs::path scratch(const std::string& name);

const char* chdman_path();
const char* isoinfo_path();

} // namespace disc_fixture

// Every disc test needs the generated discs; a fixture that cannot be made is a failure.
#define REQUIRE_DISCS()                                   \
    const disc_fixture::Discs& d = disc_fixture::discs(); \
    ASSERT_TRUE(d.ok) << d.why
