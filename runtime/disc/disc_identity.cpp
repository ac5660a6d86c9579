#include "disc/disc_identity.h"

#include "disc/ascii_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "disc/crc32.h"
#include "disc/cue_sheet.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"
#include "disc/psx_sha256.h"
#include "host_file.h"

namespace KestrovanV4 {

namespace {

constexpr size_t kScanBytes = 16u * 1024 * 1024;
constexpr size_t kScanStep = disc_identity_scan_step;
constexpr uint32_t kChdScanSectors = 8192;
constexpr size_t kCrcChunk = 1024 * 1024;

constexpr auto upper_ascii = ascii_text::upper;
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_volume_descriptor(const uint8_t* s) { return s[0] == 1 && std::memcmp(s + 1, "CD001", 5) == 0 && s[6] == 1; }

std::string descriptor_volume_id(const uint8_t* s) {
    std::string v(reinterpret_cast<const char*>(s + 40), 32);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    return v;
}

// What the bytes from one "CDROM:" on say: a boot serial, none, or not yet known because the
// candidate runs to the end of what was read so far.
enum class Candidate { rejected, accepted, need_more };

Candidate boot_candidate(std::string_view bytes, size_t pos, bool complete, std::string& serial) {
    size_t i = pos;
    while (i < bytes.size() && (bytes[i] == '\\' || bytes[i] == '/')) ++i;
    std::string collected;
    bool ended = false;
    while (i < bytes.size() && collected.size() < 33) {
        const char c = bytes[i];
        if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') {
            ended = true;
            break;
        }
        collected.push_back(c);
        ++i;
    }
    if (!complete && !ended && collected.size() < 33) return Candidate::need_more;
    const size_t slash = collected.find_last_of("\\/");
    if (slash != std::string::npos) collected.erase(0, slash + 1);
    std::string kept;
    for (char c : collected)
        if (is_alpha(c) || is_digit(c)) kept.push_back(upper_ascii(c));
    if (kept.size() < 9 || !std::all_of(kept.begin(), kept.begin() + 4, is_alpha) ||
        !std::all_of(kept.begin() + 4, kept.begin() + 9, is_digit))
        return Candidate::rejected;
    serial = kept.substr(0, 4) + "-" + kept.substr(4, 5);
    return Candidate::accepted;
}

// The boot serial (the first "CDROM:" path, in any case, naming ABCD_123.45) and whether the
// expected serial occurs, over a head of the image that arrives a piece at a time. Each piece is
// looked at once; only the bytes a later piece can still need (an unfinished candidate, the last
// bytes a serial crossing into the next piece would start in) are kept, so the window stays about
// one piece long however long the head is. The answers equal those of one pass over the whole
// head, and settle as soon as more bytes cannot change them.
class SerialScan {
public:
    explicit SerialScan(const std::string& expected) : expected_(!expected.empty()) {
        for (char c : expected) serial_.push_back(upper_ascii(c));
        if (serial_.size() == 10 && serial_[4] == '-')
            file_form_ = serial_.substr(0, 4) + "_" + serial_.substr(5, 3) + "." + serial_.substr(8, 2);
    }

    // Room for the next `n` bytes of the head; add() takes them.
    uint8_t* room(size_t n) {
        const uint64_t keep_from = std::min(kept_from(), end());
        const size_t kept = size_t(end() - keep_from);
        if (keep_from > base_) std::memmove(window_.get(), window_.get() + (keep_from - base_), kept);
        base_ = keep_from;
        size_ = kept;
        if (kept + n > capacity_) {
            capacity_ = std::max(kept + n + 4096, capacity_ * 2);  // the usual few kept bytes fit beside a piece
            std::unique_ptr<uint8_t[]> grown = std::make_unique_for_overwrite<uint8_t[]>(capacity_);
            if (kept) std::memcpy(grown.get(), window_.get(), kept);
            window_ = std::move(grown);
        }
        return window_.get() + size_;
    }

    // Takes `n` bytes written at room(); `complete`: the head ends with them. True when the answers are final.
    bool add(size_t n, bool complete) {
        size_ += n;
        const std::string_view bytes(reinterpret_cast<const char*>(window_.get()), size_);
        if (!boot_done_) find_boot(bytes, complete);
        if (expected_ && !match_) {
            if (boot_done_ && !boot_serial_.empty() && boot_serial_ == serial_) match_ = true;
            else match_ = occurs(bytes, serial_) || occurs(bytes, file_form_);
            searched_ = end();
        }
        return complete || settled();
    }

    bool settled() const { return boot_done_ && (!expected_ || match_); }
    const std::string& boot_serial() const { return boot_serial_; }
    bool serial_match() const { return match_; }

private:
    uint64_t end() const { return base_ + size_; }

    // The first byte a later piece can still need.
    uint64_t kept_from() const {
        uint64_t from = UINT64_MAX;
        if (!boot_done_) from = next_ - 5;  // the "CDROM" before the next ':' looked at
        if (expected_ && !match_) {
            const size_t longest = std::max(serial_.size(), file_form_.size());
            from = std::min(from, searched_ >= longest ? searched_ - (longest - 1) : 0);
        }
        return std::max(from, base_);
    }

    // Positions below are absolute (bytes from the head's start); `bytes` starts at base_.
    void find_boot(std::string_view bytes, bool complete) {
        // A candidate is a ':' with "CDROM" before it and at least one byte after it.
        while (next_ + 1 < end()) {
            const size_t at = size_t(next_ - base_);
            const void* hit = std::memchr(bytes.data() + at, ':', bytes.size() - 1 - at);
            if (!hit) {
                next_ = end() - 1;  // a ':' in the last byte is looked at once its next byte is here
                break;
            }
            const size_t colon = size_t(static_cast<const char*>(hit) - bytes.data());
            bool prefix = true;
            for (size_t k = 0; k < 5 && prefix; ++k) prefix = upper_ascii(bytes[colon - 5 + k]) == "CDROM"[k];
            if (prefix) {
                switch (boot_candidate(bytes, colon + 1, complete, boot_serial_)) {
                case Candidate::accepted: boot_done_ = true; return;
                case Candidate::need_more: next_ = base_ + colon; return;
                case Candidate::rejected: break;
                }
            }
            next_ = base_ + colon + 1;
        }
        if (complete) boot_done_ = true;
    }

    // Whether `needle` occurs, searching only where it could not have been found before.
    bool occurs(std::string_view bytes, const std::string& needle) const {
        if (needle.empty() || needle.size() > end()) return false;
        const uint64_t from = std::max(base_, searched_ >= needle.size() ? searched_ - (needle.size() - 1) : 0);
        const size_t at = size_t(from - base_);
        if (bytes.size() - at < needle.size()) return false;
        return memmem(bytes.data() + at, bytes.size() - at, needle.data(), needle.size()) != nullptr;
    }

    bool expected_;
    std::string serial_, file_form_;
    std::unique_ptr<uint8_t[]> window_;
    size_t capacity_ = 0, size_ = 0;
    uint64_t base_ = 0;      // head position of window_[0]
    uint64_t next_ = 5;      // where the search for the next ':' resumes
    uint64_t searched_ = 0;  // head bytes already searched for the expected serial
    bool boot_done_ = false;
    bool match_ = false;
    std::string boot_serial_;
};

std::string region_from_serial(const std::string& serial) {
    if (serial.size() < 4) return {};
    std::string key;
    for (int i = 0; i < 4; ++i) key.push_back(upper_ascii(serial[size_t(i)]));
    static const struct {
        const char* region;
        const char* prefixes[5];
    } kRegions[] = {
        {"NTSC-U", {"SCUS", "SLUS", "LSP9", nullptr, nullptr}},
        {"PAL", {"SCES", "SLES", "SCED", "SLED", nullptr}},
        {"NTSC-J", {"SCPS", "SLPS", "SCPM", "SLPM", "ESPM"}},
    };
    for (const auto& r : kRegions)
        for (const char* p : r.prefixes)
            if (p && key == p) return r.region;
    return {};
}

// The scan's answers, or its failure, and the region.
void record_serials(DiscIdentity& id, bool scanned, const SerialScan& scan, const std::string& expected_serial,
                    const char* scan_failed) {
    if (!scanned) {
        id.error_message = scan_failed;
    } else {
        id.boot_serial = scan.boot_serial();
        if (id.serial_expected) id.serial_match = scan.serial_match();
    }
    id.region = region_from_serial(id.boot_serial.empty() ? expected_serial : id.boot_serial);
}

std::string toc_fingerprint(const PS1::ISOReader& reader, int32_t track_count, uint32_t leadout) {
    std::string text = "kestrovan-toc-v1\ntracks=" + std::to_string(track_count) + "\nleadout=" + std::to_string(leadout) + "\n";
    for (int32_t i = 1; i <= track_count; ++i) {
        text += "t=" + std::to_string(i) + ",a=" + (reader.TrackIsAudio(i) ? "1" : "0") +
                ",start=" + std::to_string(reader.TrackStartLBA(i)) + ",pregap=" + std::to_string(reader.TrackPregapLBA(i)) +
                "\n";
    }
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : digest) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 15]);
    }
    return hex;
}

void identify_chd(DiscIdentity& id, const std::string& mount, const std::string& expected_serial, uint32_t expected_crc,
                  bool compute_crc) {
    PS1::ISOReader reader;
    if (!reader.Open(mount)) {
        id.error_message = "Could not open or decode the CHD disc image.";
        return;
    }
    id.image_opened = true;
    uint8_t pvd[2048];
    if (!reader.ReadSector(16, pvd) || !is_volume_descriptor(pvd)) {
        id.error_message = "No ISO9660 CD001 header was found in the CHD data track.";
        id.region = region_from_serial(expected_serial);
        return;
    }
    id.iso_header_found = true;
    id.volume_id = descriptor_volume_id(pvd);

    // Every sector of the head is decoded even once the answers are settled: a damaged one still
    // fails the scan.
    const uint32_t n = std::min(reader.GetSectorCount(), kChdScanSectors);
    constexpr uint32_t kSectorsPerStep = uint32_t(kScanStep / 2048);
    SerialScan serials(expected_serial);
    std::unique_ptr<uint8_t[]> spare;
    bool scanned = true;
    for (uint32_t first = 0; first < n && scanned; first += kSectorsPerStep) {
        const uint32_t count = std::min(kSectorsPerStep, n - first);
        uint8_t* into;
        if (!serials.settled()) {
            into = serials.room(size_t(count) * 2048);
        } else {
            if (!spare) spare = std::make_unique_for_overwrite<uint8_t[]>(kScanStep);
            into = spare.get();
        }
        for (uint32_t i = 0; i < count && scanned; ++i) scanned = reader.ReadSector(first + i, into + size_t(i) * 2048);
        if (scanned && into != spare.get()) serials.add(size_t(count) * 2048, first + count == n);
    }
    if (n == 0) serials.add(0, true);
    record_serials(id, scanned, serials, expected_serial,
                   "The CHD header is present, but its data track could not be scanned.");

    if (compute_crc) {
        uint32_t crc = 0xFFFFFFFFu;
        uint8_t raw[2352];
        const uint32_t total = reader.GetSectorCount();
        for (uint32_t lba = 0; lba < total; ++lba) {
            if (!reader.ReadRawSector(lba, raw)) {
                id.error_message = "The CHD opened, but a raw sector could not be decoded.";
                return;
            }
            crc = crc32_update(crc, raw, sizeof raw);
        }
        id.crc32 = ~crc;
        id.crc_computed = true;
        if (id.crc_expected) id.crc_match = id.crc32 == expected_crc;
    }
}

} // namespace

void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& e) {
    id.netplay_ok = true;
    id.netplay_message.clear();
    char buf[160];
    if (!id.toc_opened) {
        id.netplay_ok = false;
        id.netplay_message = "Disc TOC could not be opened for netplay.";
    } else if (e.require_cue && (id.cue_fallback || !id.cue_mounted)) {
        id.netplay_ok = false;
        id.netplay_message = "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.";
    } else if (e.required_tracks >= 1 && e.required_tracks != id.track_count) {
        id.netplay_ok = false;
        std::snprintf(buf, sizeof buf, "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                      id.track_count, e.required_tracks);
        id.netplay_message = buf;
    } else if (e.has_required_leadout && id.leadout_lba != e.required_leadout_lba) {
        id.netplay_ok = false;
        std::snprintf(buf, sizeof buf, "Disc lead-out LBA %u != required %u.", id.leadout_lba, e.required_leadout_lba);
        id.netplay_message = buf;
    } else if (!e.required_disc_fp.empty() && e.required_disc_fp != id.toc_fingerprint) {
        id.netplay_ok = false;
        id.netplay_message = "Disc TOC fingerprint does not match this build's required dump.";
    }
}

namespace {

// Start-up asks about one image several times (the disc check, the region timing, the drive's
// region letters): while it asks for it, the last good answer is kept with the files' identity
// and reused while the question allows it and the files are unchanged. Only then: a file
// rewritten in place within one timestamp tick would look unchanged.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime_ns = -1;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp file_stamp(const std::filesystem::path& path) {
    FileStamp f;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return f;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.size = st.st_size;
    f.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return f;
}

struct IdentityMemo {
    std::string path, expected_serial;
    FileStamp mount, data;
    DiscIdentity id;  // netplay answers are made again for each question
    bool valid = false;
};
std::mutex g_identity_memo_lock;
IdentityMemo g_identity_memo;
bool g_identity_memo_on = false;

DiscIdentity identify_disc_scan(const DiscPathResolution& res, const std::string& expected_serial,
                                uint32_t expected_crc, bool crc_expected, bool compute_crc,
                                const NetplayDiscExpect* expectation);

} // namespace

DiscIdentity identify_disc(const std::string& disc_path, const std::string& expected_serial, uint32_t expected_crc,
                           bool crc_expected, bool compute_crc, const NetplayDiscExpect* expectation) {
    const DiscPathResolution res = resolve_disc_path(disc_path);
    const FileStamp mount = file_stamp(res.mount_path), data = file_stamp(res.data_path);
    {
        std::lock_guard<std::mutex> hold(g_identity_memo_lock);
        const IdentityMemo& m = g_identity_memo;
        // The answer depends on the expected serial only through serial_match, and through the
        // region when the image holds no boot serial.
        const bool same_question = expected_serial == m.expected_serial ||
                                   (expected_serial.empty() && !m.id.boot_serial.empty());
        if (g_identity_memo_on && m.valid && m.path == disc_path && m.mount == mount && m.data == data && mount.mtime_ns >= 0 &&
            same_question && (!compute_crc || m.id.crc_computed)) {
            DiscIdentity id = m.id;
            id.netplay_ok = true;
            id.netplay_message.clear();
            id.serial_expected = !expected_serial.empty();
            if (!id.serial_expected) id.serial_match = false;
            if (!compute_crc) {
                id.crc_computed = false;
                id.crc32 = 0;
            }
            id.crc_expected = crc_expected;
            id.crc_match = crc_expected && id.crc_computed && id.crc32 == expected_crc;
            if (expectation) apply_netplay_disc_expect(id, *expectation);
            return id;
        }
    }
    const DiscIdentity id = identify_disc_scan(res, expected_serial, expected_crc, crc_expected, compute_crc, expectation);
    if (id.iso_header_found && id.error_message.empty() && !path_has_extension_ci(res.mount_path, ".chd")) {
        std::lock_guard<std::mutex> hold(g_identity_memo_lock);
        if (g_identity_memo_on) g_identity_memo = IdentityMemo{disc_path, expected_serial, mount, data, id, true};
    }
    return id;
}

void disc_identity_keep_answers(bool on) {
    std::lock_guard<std::mutex> hold(g_identity_memo_lock);
    g_identity_memo_on = on;
    if (!on) g_identity_memo = IdentityMemo{};
}

namespace {

DiscIdentity identify_disc_scan(const DiscPathResolution& res, const std::string& expected_serial,
                                uint32_t expected_crc, bool crc_expected, bool compute_crc,
                                const NetplayDiscExpect* expectation) {
    DiscIdentity id;
    id.serial_expected = !expected_serial.empty();
    id.crc_expected = crc_expected;

    id.cue_mounted = res.cue_mounted;
    id.cue_fallback = res.cue_fallback;
    id.cue_redirected = res.cue_redirected;

    // Where sector 16's user data sits in the data file when its cue declares 2336-byte Mode 2
    // bodies (neither standard offset finds it there).
    uint64_t body_probe = 0;
    {
        PS1::ISOReader reader;
        if (reader.Open(res.mount_path.string())) {
            id.toc_opened = true;
            id.track_count = std::max<int32_t>(1, int32_t(reader.TrackCount()));
            id.leadout_lba = reader.GetSectorCount();
            id.toc_fingerprint = toc_fingerprint(reader, id.track_count, id.leadout_lba);
            const PS1::BinSegment* seg = reader.SegmentForLBA(16);
            if (seg && seg->layout == PS1::SectorLayout::Mode2Body2336 && seg->path == res.data_path.string())
                body_probe = uint64_t(16 - seg->first_lba) * 2336 + 8;
        } else {
            id.error_message = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
        }
    }

    if (path_has_extension_ci(res.mount_path, ".chd")) {
        identify_chd(id, res.mount_path.string(), expected_serial, expected_crc, compute_crc);
        return id;
    }

    // Only a regular file is read: a fifo would block and a device never ends.
    HostFile in;
    if (!in.open(res.data_path)) {
        id.error_message = !res.note.empty() ? res.note : "Could not open the disc image or its CUE-referenced BIN file.";
        if (expectation) apply_netplay_disc_expect(id, *expectation);
        else if (!id.toc_opened) id.netplay_ok = false;
        return id;
    }
    const uint64_t size = in.size();
    // What the reader cannot open (a cue sheet naming no usable file, an empty file) is no disc,
    // whatever the file holds: the CD-ROM drive could not mount it either.
    if (!id.toc_opened) {
        if (!res.note.empty()) id.error_message = res.note;
        else if (size == 0) id.error_message = "The disc image file is empty.";
        if (expectation) apply_netplay_disc_expect(id, *expectation);
        else id.netplay_ok = false;
        return id;
    }
    id.image_opened = true;

    uint8_t pvd[2048];
    bool found = false;
    if (size > 39703) found = in.read_at(37656, pvd, sizeof pvd) && is_volume_descriptor(pvd);
    if (!found && size > 34815) found = in.read_at(32768, pvd, sizeof pvd) && is_volume_descriptor(pvd);
    if (!found && body_probe && size >= body_probe + sizeof pvd)
        found = in.read_at(body_probe, pvd, sizeof pvd) && is_volume_descriptor(pvd);
    if (!found) {
        id.error_message = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        id.region = region_from_serial(expected_serial);
        if (expectation) apply_netplay_disc_expect(id, *expectation);
        return id;
    }
    id.iso_header_found = true;
    id.volume_id = descriptor_volume_id(pvd);

    // The head is read a step at a time and reading stops once the answers are settled (the boot
    // serial sits in the first sectors). A read error past that point goes unnoticed; unlike a
    // CHD's hunks, a plain file has nothing to decode.
    const uint64_t scan_size = std::min<uint64_t>(size, kScanBytes);
    SerialScan serials(expected_serial);
    bool scanned = true;
    for (uint64_t have = 0; scanned;) {
        const size_t step = size_t(std::min<uint64_t>(kScanStep, scan_size - have));
        scanned = in.read_at(have, serials.room(step), step);
        if (!scanned) break;
        have += step;
        if (serials.add(step, have == scan_size)) break;
    }
    record_serials(id, scanned, serials, expected_serial, "The ISO header is present, but the image could not be scanned.");

    if (compute_crc) {
        std::vector<uint8_t> chunk(kCrcChunk);
        uint32_t crc = 0xFFFFFFFFu;
        for (uint64_t at = 0; at < size;) {
            const size_t got = size_t(std::min<uint64_t>(chunk.size(), size - at));
            if (!in.read_at(at, chunk.data(), got)) break;
            crc = crc32_update(crc, chunk.data(), got);
            at += got;
        }
        id.crc32 = ~crc;
        id.crc_computed = true;
        if (id.crc_expected) id.crc_match = id.crc32 == expected_crc;
    }
    if (expectation) apply_netplay_disc_expect(id, *expectation);
    return id;
}

} // namespace

} // namespace KestrovanV4
