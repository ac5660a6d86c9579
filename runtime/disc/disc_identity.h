#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace KestrovanV4 {

struct DiscIdentity {
    bool image_opened = false;
    bool iso_header_found = false;
    std::string volume_id;
    std::string boot_serial;        // ABCD-12345
    std::string region;             // "NTSC-U", "PAL", "NTSC-J" or empty
    bool serial_expected = false;
    bool serial_match = false;
    bool crc_computed = false;
    uint32_t crc32 = 0;
    bool crc_expected = false;
    bool crc_match = false;
    bool cue_mounted = false;
    bool cue_fallback = false;
    bool cue_redirected = false;
    bool toc_opened = false;
    int32_t track_count = 0;
    uint32_t leadout_lba = 0;
    std::string toc_fingerprint;    // 64 lower-case hex digits
    bool netplay_ok = true;
    std::string netplay_message;
    std::string error_message;
};

// What a networked game requires of the disc ([netplay] of game.toml).
struct NetplayDiscExpect {
    bool require_cue = false;
    int32_t required_tracks = 0;
    bool has_required_leadout = false;
    uint32_t required_leadout_lba = 0;
    std::string required_disc_fp;
    friend bool operator==(const NetplayDiscExpect&, const NetplayDiscExpect&) = default;
};

DiscIdentity identify_disc(const std::string& disc_path, const std::string& expected_serial, uint32_t expected_crc,
                           bool crc_expected, bool compute_crc, const NetplayDiscExpect* expectation);

// Between on and off, identify_disc answers a repeated question about unchanged files from its
// last scan (start-up asks several times about one image).
void disc_identity_keep_answers(bool on);

// An image's head is read and scanned for serials in pieces of this many bytes.
inline constexpr size_t disc_identity_scan_step = 256u * 1024;

void apply_netplay_disc_expect(DiscIdentity& identity, const NetplayDiscExpect& expectation);

} // namespace KestrovanV4
