/*
 * Presents a disc image as one continuous run of LBAs and reads sectors, a generated Q subchannel
 * and ISO 9660 files from it. Open fills either the segments (a bare image or the files of a cue)
 * or the CHD state, and the sector readers branch on which one is there. Both open paths end by
 * reading the volume descriptor through ReadSector, which yields the root directory that the file
 * lookups start from. CHD reads share a cache of one hunk, so even reading changes the reader's
 * state.
 */
#include "disc/iso_reader.h"

#include "disc/ascii_text.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <libchdr/chd.h>

#include "disc/cd_sector.h"
#include "disc/cue_sheet.h"

namespace fs = std::filesystem;

namespace PS1 {

// A run of LBAs from one track. chd_frame is counted separately from first_lba because the CHD
// pads its tracks and leaves some pregaps out. When stored is false the run has no frames in the
// file and chd_frame means nothing.
struct CHDSpan {
    uint32_t first_lba = 0;
    uint32_t frame_count = 0;
    uint64_t chd_frame = 0;
    CHDTrackMode mode = CHDTrackMode::Mode1;
    bool stored = true;
};

struct CHDState {
    std::FILE* host = nullptr;      // the image, opened by us as a regular file; libchdr reads through it
    chd_file* file = nullptr;
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;
    // The hunk now in hunk_buffer, or -1 when the buffer holds nothing usable.
    int32_t cached_hunk = -1;
    uint32_t total_frames = 0;
    std::vector<uint8_t> hunk_buffer;
    std::vector<CHDSpan> spans;

    ~CHDState() {
        // The CHD goes first, because libchdr reads through host.
        if (file) chd_close(file);
        if (host) std::fclose(host);
    }
};

namespace {

constexpr uint32_t kRawSectorBytes = 2352;
constexpr uint32_t kUserSectorBytes = 2048;
constexpr uint32_t kMode2BodyBytes = 2336;
// 2352 bytes of sector data followed by 96 bytes of subcode, which this reader does not use.
constexpr uint32_t kChdFrameBytes = 2448;
// The CHD format caps hunks at 512 KiB; a larger claim is a damaged header.
constexpr uint32_t kChdMaxHunkBytes = 512 * 1024;
// No real directory comes near this; a record that claims more is damaged and must not size an allocation.
constexpr uint32_t kMaxDirectoryBytes = 1024 * 1024;

const uint8_t kSyncPattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Assembled byte by byte, so the field may be unaligned and the host's byte order does not matter.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

using ascii_text::equal_ci;

// Packs two decimal digits: 59 becomes 0x59. The value must be below 100, or the high digit leaves
// the decimal range.
uint8_t bcd(uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); }

bool parse_chd_mode(const char* text, CHDTrackMode* mode) {
    // The position in this table is cast to CHDTrackMode, so the order must match the enumerators.
    // A type not listed makes OpenCHD refuse the image.
    static const char* const kNames[] = {"MODE1", "MODE1_RAW", "MODE2", "MODE2_FORM1",
                                         "MODE2_FORM2", "MODE2_FORM_MIX", "MODE2_RAW", "AUDIO"};
    for (uint32_t i = 0; i < 8; ++i) {
        if (std::strcmp(text, kNames[i]) == 0) {
            *mode = CHDTrackMode(i);
            return true;
        }
    }
    return false;
}

// Where a CHD track type keeps its 2048 bytes of user data in the stored frame. Cooked types
// store their sector without sync and header (MODE1 and MODE2_FORM1: user data only; MODE2 and
// MODE2_FORM_MIX: subheader first; MODE2_FORM2: 2324 bytes of user data), raw ones the whole
// sector (Mode 1 data after the 16-byte header, Mode 2 Form 1 after the subheader). Audio is
// read like a raw image, from byte 24.
uint32_t chd_user_offset(CHDTrackMode mode) {
    switch (mode) {
    case CHDTrackMode::Mode1:
    case CHDTrackMode::Mode2Form1:
    case CHDTrackMode::Mode2Form2: return 0;
    case CHDTrackMode::Mode2:
    case CHDTrackMode::Mode2FormMix: return 8;
    case CHDTrackMode::Mode1Raw: return 16;
    case CHDTrackMode::Mode2Raw:
    case CHDTrackMode::Audio: return 24;
    }
    return 24;
}

// Identifier bytes never reach past the record's own length, whatever the length byte at 32 says.
bool parse_record(const uint8_t* rec, uint32_t record_length, ISOFileEntry& entry) {
    // ISO 9660 stores these numbers in both byte orders, little-endian first, so reading the first
    // four bytes is enough.
    entry.lba = le32(rec + 2);
    entry.size = le32(rec + 10);
    entry.is_directory = (rec[25] & 0x02) != 0;
    // Callers must pass a record_length of at least 33; anything less would wrap the subtraction
    // and lift the limit.
    uint32_t id_len = std::min<uint32_t>(rec[32], record_length - 33);
    if (id_len == 0) return false;
    const char* id = reinterpret_cast<const char*>(rec + 33);
    // The directory itself and its parent are recorded as a single byte 0 or 1, not as text.
    if (id_len == 1 && (id[0] == 0x00 || id[0] == 0x01)) {
        entry.name = id[0] == 0x00 ? "." : "..";
        return true;
    }
    // Drops the version suffix, so README.TXT;1 is listed as README.TXT and lookups must leave the
    // suffix out.
    const void* semi = std::memchr(id, ';', id_len);
    size_t n = semi ? size_t(static_cast<const char*>(semi) - id) : id_len;
    entry.name.assign(id, n);
    return true;
}

uint32_t layout_sector_bytes(SectorLayout layout) {
    switch (layout) {
    case SectorLayout::User2048: return kUserSectorBytes;
    case SectorLayout::Mode2Body2336: return kMode2BodyBytes;
    default: return kRawSectorBytes;
    }
}

// Raw sectors begin with 12 sync and 4 header bytes, hence 16 for Mode 1; Mode 2 adds an 8-byte
// subheader, hence 24. A 2336-byte body lacks sync and header, which leaves 8.
uint32_t layout_user_offset(SectorLayout layout) {
    switch (layout) {
    case SectorLayout::User2048: return 0;
    case SectorLayout::Mode2Body2336: return 8;
    case SectorLayout::Mode1Raw2352: return 16;
    default: return 24;
    }
}

// The layout the cue declares for its file `file`: 1 when its tracks declare one, 0 when they
// declare none the reader knows, -1 when they declare sectors of different sizes in one file.
int declared_layout(const std::vector<KestrovanV4::CueTrack>& tracks, size_t file, SectorLayout* out) {
    using M = KestrovanV4::CueTrackMode;
    int found = 0;
    for (const KestrovanV4::CueTrack& t : tracks) {
        if (t.file_index != file || t.mode == M::Unknown) continue;
        const SectorLayout l = t.mode == M::Mode1_2048   ? SectorLayout::User2048
                               : t.mode == M::Mode1_2352 ? SectorLayout::Mode1Raw2352
                               : t.mode == M::Mode2_2336 ? SectorLayout::Mode2Body2336
                                                         : SectorLayout::Raw2352;  // MODE2/2352, AUDIO
        // One file has one sector size, as offsets are a plain multiplication. MODE2/2352 with
        // AUDIO passes, both being 2352 bytes; MODE1/2048 with AUDIO is refused.
        if (found && layout_sector_bytes(l) != layout_sector_bytes(*out)) return -1;
        if (!found || t.mode != M::Audio) *out = l;  // a data track decides where its user data sits
        found = 1;
    }
    return found;
}

// A bare image (or a track of a type the cue leaves open): whole sectors when it begins with the
// sync pattern (the mode byte tells Mode 1 from Mode 2), else user data when its size allows,
// else whole sectors by size (an audio rip).
SectorLayout sniff_layout(const KestrovanV4::HostFile& file, uint64_t size) {
    uint8_t head[16] = {};
    if (size >= kRawSectorBytes && file.read_at(0, head, sizeof head) && std::memcmp(head, kSyncPattern, 12) == 0)
        return head[15] == 1 ? SectorLayout::Mode1Raw2352 : SectorLayout::Raw2352;
    // Some sizes fit both: 301056 bytes is 147 sectors of 2048 or 128 of 2352. Without a sync
    // pattern such a file is taken as user data, as is one that fits neither size.
    if (size % kUserSectorBytes == 0 || size % kRawSectorBytes != 0) return SectorLayout::User2048;
    return SectorLayout::Raw2352;
}

} // namespace

ISOReader::ISOReader() = default;

ISOReader::~ISOReader() { Close(); }

// Returns the reader to its initial state. Open calls it first, and OpenSegments calls it again
// when it gives up halfway, so segments already added do not linger.
void ISOReader::Close() {
    chd.reset();
    for (BinSegment& s : segments) s.stream.close();
    segments.clear();
    tracks.clear();
    volume_id.clear();
    bin_path.clear();
    root_directory = 0;
    is_open = false;
}

bool ISOReader::Open(const std::string& path) {
    Close();
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) return false;
    if (KestrovanV4::path_has_extension_ci(path, ".chd")) return OpenCHD(path);
    return OpenSegments(path);
}

// Lays the files end to end in one LBA range. A bare image has no cue tracks, so its layout is
// always sniffed.
bool ISOReader::OpenSegments(const std::string& path) {
    std::vector<std::string> files;
    std::vector<KestrovanV4::CueTrack> cue_tracks;
    if (KestrovanV4::path_has_extension_ci(path, ".cue")) {
        KestrovanV4::CueSheet cue = KestrovanV4::parse_cue_sheet(path);
        if (!cue.opened || cue.files.empty() || cue.has_non_binary_file()) return false;
        for (const KestrovanV4::CueFileRef& f : cue.files) files.push_back(f.path.string());
        cue_tracks = std::move(cue.tracks);
    } else {
        files.push_back(path);
    }

    uint64_t running = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        BinSegment seg;
        seg.path = files[i];
        // A file that cannot be opened gets size 0 and is rejected together with empty files just
        // below.
        const uint64_t size = seg.stream.open(files[i]) ? seg.stream.size() : 0;
        SectorLayout layout = SectorLayout::User2048;
        const int declared = size < 1 ? -1 : declared_layout(cue_tracks, i, &layout);
        if (declared < 0) {
            Close();
            return false;
        }
        if (declared == 0) layout = sniff_layout(seg.stream, size);
        // An incomplete sector at the end of the file is dropped.
        uint64_t count = size / layout_sector_bytes(layout);
        // LBAs are 32 bits wide, so the running total must stay within that before it is narrowed.
        if (running + count > UINT32_MAX) {
            Close();
            return false;
        }
        seg.first_lba = uint32_t(running);
        seg.sector_count = uint32_t(count);
        seg.raw = layout_sector_bytes(layout) == kRawSectorBytes;
        seg.layout = layout;
        running += count;
        segments.push_back(std::move(seg));
    }

    // Cue indexes count from the start of their own file, so the segment's first LBA is added.
    // With a file starting at 1000, INDEX 00 at 0 and INDEX 01 at 150, the pregap is at 1000 and
    // the track at 1150.
    for (const KestrovanV4::CueTrack& t : cue_tracks) {
        if (t.file_index >= segments.size()) continue;
        uint32_t s = segments[t.file_index].first_lba;
        tracks.push_back(CDTrack{t.number, t.audio, s + t.index1_lba, t.has_index0 ? s + t.index0_lba : s + t.index1_lba});
    }
    if (tracks.empty()) tracks.push_back(CDTrack{1, false, 0, 0});

    bin_path = segments.front().path;
    // Must be set before the descriptor is parsed, since ReadSector refuses a closed reader. An
    // image without a descriptor still opens; its root of 0 makes directory listings come back
    // empty.
    is_open = true;
    if (!ParseVolumeDescriptor()) {
        volume_id.clear();
        root_directory = 0;
    }
    return true;
}

namespace {

// libchdr decodes a compressed v5 hunk map with bit fields as wide as the map's header says and
// shifts by that width, which is undefined from 32 bits on; no image it writes uses such widths.
bool chd_map_widths_sane(const KestrovanV4::HostFile& image) {
    uint8_t h[48];
    // True here means no objection: a file that is too short or not a CHD is left for libchdr to
    // judge.
    if (!image.read_at(0, h, sizeof h) || std::memcmp(h, "MComprHD", 8) != 0) return true;
    // CHD headers are big-endian.
    auto be = [](const uint8_t* p, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | p[i];
        return v;
    };
    if (be(h + 12, 4) != 5 || be(h + 16, 4) == 0) return true;  // other versions; an uncompressed map
    uint8_t map[16];
    if (!image.read_at(be(h + 40, 8), map, sizeof map)) return true;  // libchdr reports it
    return map[12] < 32 && map[13] < 32 && map[14] < 32;              // length, self, parent widths
}

}  // namespace

// Builds everything in local objects and moves them into the reader only once the whole track list
// is accepted, so a failure leaves the reader closed.
bool ISOReader::OpenCHD(const std::string& path) {
    auto state = std::make_unique<CHDState>();
    KestrovanV4::HostFile image;
    if (!image.open(path) || !chd_map_widths_sane(image)) return false;
    // Ownership of the descriptor passes from HostFile to the FILE, and from there to CHDState. If
    // fdopen fails nobody owns it, so it is closed by hand.
    const int fd = image.release();
    state->host = ::fdopen(fd, "rb");
    if (!state->host) {
        ::close(fd);
        return false;
    }
    if (chd_open_file(state->host, CHD_OPEN_READ, nullptr, &state->file) != CHDERR_NONE) {
        // Keeps the destructor from closing a CHD that was not opened.
        state->file = nullptr;
        return false;
    }
    const chd_header* header = chd_get_header(state->file);
    // A hunk must hold whole frames: 19584 bytes gives 8 frames of 2448. This also rules out a
    // division by zero later.
    if (!header || header->hunkbytes == 0 || header->hunkbytes % kChdFrameBytes != 0 ||
        header->hunkbytes > kChdMaxHunkBytes)
        return false;
    state->hunk_bytes = header->hunkbytes;
    state->frames_per_hunk = header->hunkbytes / kChdFrameBytes;
    state->hunk_buffer.assign(header->hunkbytes, 0);
    const uint64_t stored_frames = uint64_t(header->totalhunks) * state->frames_per_hunk;

    std::vector<CDTrack> new_tracks;
    uint64_t lba = 0;
    uint64_t chd_frame = 0;
    // A CD has at most 99 tracks. The loop normally ends earlier, when neither metadata tag exists
    // for the index.
    for (uint32_t i = 0; i < 99; ++i) {
        // One byte less than the buffer is offered to libchdr, so the text stays zero-terminated
        // for sscanf.
        char meta[256] = {};
        uint32_t result_len = 0, result_tag = 0;
        uint8_t result_flags = 0;
        int number = 0, frames = 0, pregap = 0, postgap = 0;
        char type[64] = {}, subtype[64] = {}, pgtype[64] = {}, pgsub[64] = {};
        // The newer tag also describes the pregap; the older one is tried for the same index only
        // when this fails, and then the pregap stays 0.
        bool v2 = chd_get_metadata(state->file, CDROM_TRACK_METADATA2_TAG, i, meta, sizeof meta - 1, &result_len,
                                   &result_tag, &result_flags) == CHDERR_NONE;
        if (v2) {
            if (std::sscanf(meta, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                            &number, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap) != 8)
                return false;
        } else {
            std::memset(meta, 0, sizeof meta);
            chd_error err = chd_get_metadata(state->file, CDROM_TRACK_METADATA_TAG, i, meta, sizeof meta - 1,
                                             &result_len, &result_tag, &result_flags);
            if (err == CHDERR_METADATA_NOT_FOUND) break;
            if (err != CHDERR_NONE) return false;
            if (std::sscanf(meta, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &number, type, subtype, &frames) != 4)
                return false;
        }
        CHDTrackMode mode;
        // Tracks must be numbered 1, 2, 3 without gaps and have at least one frame.
        if (number != int(i) + 1 || frames < 1 || !parse_chd_mode(type, &mode)) return false;

        const uint64_t entry_lba = lba;
        uint32_t stored_pregap = 0;
        if (v2 && pregap > 0) {
            // A leading V says the pregap frames are part of FRAMES. With 1000 frames and a pregap
            // of 150, the track then covers 1000 LBAs and starts 150 in. Without it, 150 unstored
            // LBAs come before the 1000 stored ones, and the disc grows by 1150.
            if (pgtype[0] == 'V' || pgtype[0] == 'v') {
                // Limited to the track's length, so the start cannot land beyond its last frame.
                stored_pregap = uint32_t(std::min(pregap, frames));
            } else {
                state->spans.push_back(CHDSpan{uint32_t(lba), uint32_t(pregap), 0, mode, false});
                lba += uint32_t(pregap);
            }
        }
        // Metadata that claims frames the file does not hold is damage, not a disc.
        if (chd_frame + uint64_t(frames) > stored_frames || lba + uint64_t(frames) > UINT32_MAX) return false;
        state->spans.push_back(CHDSpan{uint32_t(lba), uint32_t(frames), chd_frame, mode, true});
        // After an unstored pregap lba has already moved on, so entry_lba is what still marks
        // where the pregap began.
        new_tracks.push_back(CDTrack{number, mode == CHDTrackMode::Audio, uint32_t(lba + stored_pregap), uint32_t(entry_lba)});
        lba += uint32_t(frames);
        // In the CHD each track is padded to a multiple of 4 frames, while LBAs are not: after
        // 1001 frames from 0 the next track is at CHD frame 1004 but LBA 1001.
        chd_frame = (chd_frame + uint64_t(frames) + 3) / 4 * 4;
    }
    if (new_tracks.empty()) return false;

    state->total_frames = uint32_t(lba);
    tracks = std::move(new_tracks);
    bin_path = path;
    // Has to come before the descriptor is parsed, as ReadSector picks the CHD path by this
    // pointer.
    chd = std::move(state);
    is_open = true;
    if (!ParseVolumeDescriptor()) {
        volume_id.clear();
        root_directory = 0;
    }
    return true;
}

bool ISOReader::ParseVolumeDescriptor() {
    uint8_t pvd[kUserSectorBytes];
    // ISO 9660 puts the primary volume descriptor in sector 16, marked by type 1 and CD001.
    if (!ReadSector(16, pvd)) return false;
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return false;
    volume_id.clear();
    // Spaces and zeros are removed wherever they stand, not just at the end: MY DISC becomes
    // MYDISC.
    for (int i = 40; i < 72; ++i)
        if (pvd[i] != ' ' && pvd[i] != 0) volume_id.push_back(char(pvd[i]));
    // The root directory's record starts at byte 156. Its size goes into the upper half and its
    // LBA into the lower, which is how ListFiles takes them apart.
    root_directory = uint64_t(le32(pvd + 166)) << 32 | le32(pvd + 158);
    return true;
}

// Returns null for an LBA outside the image. The end is computed in 64 bits so that it cannot
// wrap.
BinSegment* ISOReader::FindSegment(uint32_t lba) {
    for (BinSegment& s : segments)
        if (lba >= s.first_lba && uint64_t(lba) < uint64_t(s.first_lba) + s.sector_count) return &s;
    return nullptr;
}

const BinSegment* ISOReader::SegmentForLBA(uint32_t lba) const {
    // The cast only lets the const version share the search; FindSegment itself modifies nothing.
    return const_cast<ISOReader*>(this)->FindSegment(lba);
}

namespace {

// The frame's first 2352 bytes as the CHD stores them (audio made little-endian; an unstored
// pregap as zeros) and the span that holds the LBA.
bool read_chd_frame(CHDState& state, uint32_t lba, uint8_t* frame, const CHDSpan** span_out) {
    const CHDSpan* span = nullptr;
    for (const CHDSpan& s : state.spans) {
        if (lba >= s.first_lba && uint64_t(lba) < uint64_t(s.first_lba) + s.frame_count) {
            span = &s;
            break;
        }
    }
    if (!span) return false;
    *span_out = span;
    if (!span->stored) {
        std::memset(frame, 0, kRawSectorBytes);
        return true;
    }
    // With 8 frames per hunk, LBA 160 in a span that starts at LBA 150 and CHD frame 0 is frame
    // 10: hunk 1, slot 2.
    uint64_t index = span->chd_frame + (lba - span->first_lba);
    uint64_t hunk = index / state.frames_per_hunk;
    uint64_t slot = index % state.frames_per_hunk;
    if (hunk > INT32_MAX || slot * kChdFrameBytes + kRawSectorBytes > state.hunk_buffer.size()) return false;
    // Neighbouring sectors usually share a hunk, so keeping the last one spares decompressing it
    // for each sector.
    if (int32_t(hunk) != state.cached_hunk) {
        if (chd_read(state.file, uint32_t(hunk), state.hunk_buffer.data()) != CHDERR_NONE) {
            // A failed read may have overwritten part of the buffer, so the former hunk can no
            // longer be claimed either.
            state.cached_hunk = -1;
            return false;
        }
        state.cached_hunk = int32_t(hunk);
    }
    const uint8_t* src = state.hunk_buffer.data() + slot * kChdFrameBytes;
    if (span->mode == CHDTrackMode::Audio) {
        // CHD keeps CD audio big-endian.
        for (uint32_t i = 0; i < kRawSectorBytes; i += 2) {
            frame[i] = src[i + 1];
            frame[i + 1] = src[i];
        }
    } else {
        std::memcpy(frame, src, kRawSectorBytes);
    }
    return true;
}

} // namespace

// Writes 2352 bytes to destination, rebuilding the sector parts that cooked track types leave out.
// mode may be null when the caller does not need it.
bool read_chd_raw(CHDState& state, uint32_t lba, uint8_t* destination, CHDTrackMode* mode) {
    uint8_t frame[kRawSectorBytes];
    const CHDSpan* span = nullptr;
    if (!read_chd_frame(state, lba, frame, &span)) return false;
    if (mode) *mode = span->mode;
    // An unstored pregap is handed over as plain zeros whatever the track's mode, without passing
    // through the encoders.
    if (!span->stored) {
        std::memcpy(destination, frame, kRawSectorBytes);
        return true;
    }
    switch (span->mode) {
    // A disc of this console holds Mode 2 sectors only: a 2048-byte dump of one becomes the
    // Mode 2 Form 1 sector it came from (as our raw writer makes it), so the controller finds
    // the user data at byte 24.
    case CHDTrackMode::Mode1:
    case CHDTrackMode::Mode2Form1: PS1::cd_encode_mode2_form1(lba, frame, 0x08, destination); break;
    case CHDTrackMode::Mode2Form2: PS1::cd_encode_mode2_form2(lba, frame, 0x20, destination); break;
    case CHDTrackMode::Mode2:
    case CHDTrackMode::Mode2FormMix: PS1::cd_encode_mode2(lba, frame, destination); break;
    case CHDTrackMode::Mode1Raw:
    case CHDTrackMode::Mode2Raw:
    case CHDTrackMode::Audio: std::memcpy(destination, frame, kRawSectorBytes); break;
    }
    return true;
}

// Delivers 2048 bytes of user data, so buffer must have room for that many. The layout or track
// mode decides where in the stored sector they start.
bool ISOReader::ReadSector(uint32_t lba, uint8_t* buffer) {
    if (!is_open || !buffer) return false;
    if (chd) {
        uint8_t frame[kRawSectorBytes];
        const CHDSpan* span = nullptr;
        if (!read_chd_frame(*chd, lba, frame, &span)) return false;
        std::memcpy(buffer, frame + (span->stored ? chd_user_offset(span->mode) : 0), kUserSectorBytes);
        return true;
    }
    BinSegment* seg = FindSegment(lba);
    if (!seg) return false;
    // Widened to 64 bits because byte offsets in a large image exceed 32. In a 2336-byte layout,
    // sector 10 is read from 10 * 2336 + 8 = 23368.
    const uint64_t d = lba - seg->first_lba;
    return seg->stream.read_at(d * layout_sector_bytes(seg->layout) + layout_user_offset(seg->layout), buffer,
                               kUserSectorBytes);
}

// Delivers a 2352-byte sector. Files that hold only user data are refused here, whereas cooked CHD
// tracks are rebuilt by read_chd_raw; for the former, ReadSector is the way in.
bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* buffer) {
    if (!is_open || !buffer) return false;
    if (chd) return read_chd_raw(*chd, lba, buffer, nullptr);
    BinSegment* seg = FindSegment(lba);
    if (!seg || seg->layout == SectorLayout::User2048) return false;
    const uint64_t d = lba - seg->first_lba;
    switch (seg->layout) {
    case SectorLayout::Mode2Body2336: {
        uint8_t body[kMode2BodyBytes];
        if (!seg->stream.read_at(d * kMode2BodyBytes, body, sizeof body)) return false;
        // The stored body starts at the subheader; the encoder needs the LBA because a sector's
        // header carries its own address.
        PS1::cd_encode_mode2(lba, body, buffer);
        return true;
    }
    case SectorLayout::Mode1Raw2352: {
        // The controller finds user data where a Mode 2 Form 1 sector keeps it (as for a CHD's
        // Mode 1 track): a Mode 1 sector comes as the Form 1 sector with the same data. An audio
        // track in the same file stays as it is.
        if (!seg->stream.read_at(d * kRawSectorBytes, buffer, kRawSectorBytes)) return false;
        // Decided for each sector, not by the layout alone, since audio sectors in the file have
        // no sync pattern.
        if (std::memcmp(buffer, kSyncPattern, 12) == 0 && buffer[15] == 1) {
            uint8_t user[kUserSectorBytes];
            // The user data is copied out first because buffer is both the source and the target
            // of the encoding.
            std::memcpy(user, buffer + 16, sizeof user);
            PS1::cd_encode_mode2_form1(lba, user, 0x08, buffer);
        }
        return true;
    }
    default: return seg->stream.read_at(d * kRawSectorBytes, buffer, kRawSectorBytes);
    }
}

// Computes the Q data from the track list instead of reading it from the image. q must hold 12
// bytes. The LBA is not checked against the disc's end.
bool ISOReader::ReadSubChannelQ(uint32_t lba, uint8_t* q, bool* valid) {
    if (!is_open || !q || !valid) return false;
    int32_t number = 1;
    for (const CDTrack& t : tracks) {
        // Tracks are in order of their start, so the last one that has begun is the current one.
        // An LBA in a later track's pregap therefore still counts to the track before it.
        if (t.start_lba > lba) break;
        number = t.number;
    }
    const CDTrack* track = nullptr;
    for (const CDTrack& t : tracks) {
        if (t.number == number) {
            track = &t;
            break;
        }
    }
    bool before_start = track && lba < track->start_lba;
    // Ahead of the first track's start the relative time stays at 0 instead of wrapping below it.
    uint32_t rel = track ? (before_start ? 0 : lba - track->start_lba) : lba;
    // Absolute disc time runs 150 frames, or two seconds, ahead of the LBA: LBA 0 is 00:02:00.
    uint32_t abs = lba + 150;

    q[0] = (track && track->audio) ? 0x01 : 0x41;
    q[1] = bcd(uint32_t(number));
    q[2] = 0x01;
    // A second has 75 frames and a minute 4500. For LBA 5000 in a track that starts at 0, the
    // relative time is 01:06:50 and the absolute time, from 5150, is 01:08:50.
    q[3] = bcd(rel / 4500);
    q[4] = bcd((rel / 75) % 60);
    q[5] = bcd(rel % 75);
    q[6] = bcd(abs / 4500);
    q[7] = bcd((abs / 75) % 60);
    q[8] = bcd(abs % 75);
    q[9] = 0;
    // A CRC-16 with polynomial 0x1021 over the ten bytes above, started at 0 and inverted at the
    // end, so those bytes must be final by now.
    uint16_t crc = 0;
    for (int i = 0; i < 10; ++i) {
        crc ^= uint16_t(q[i] << 8);
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    crc = uint16_t(~crc);
    q[10] = uint8_t(crc & 0xFF);
    q[11] = uint8_t(crc >> 8);
    *valid = true;
    return true;
}

uint32_t ISOReader::GetSectorCount() const {
    if (!is_open) return 0;
    if (chd) return chd->total_frames;
    if (segments.empty()) return 0;
    // Segments follow each other without gaps, so the end of the last one is the total.
    return segments.back().first_lba + segments.back().sector_count;
}

size_t ISOReader::TrackCount() const { return tracks.size(); }

// Answers 0 for an unknown track, which can also be a real start; TrackCount tells the two apart.
uint32_t ISOReader::TrackStartLBA(int track) const {
    for (const CDTrack& t : tracks)
        if (t.number == track) return t.start_lba;
    return 0;
}

// Equals the track's start when it has no pregap.
uint32_t ISOReader::TrackPregapLBA(int track) const {
    for (const CDTrack& t : tracks)
        if (t.number == track) return t.pregap_lba;
    return 0;
}

bool ISOReader::TrackIsAudio(int track) const {
    for (const CDTrack& t : tracks)
        if (t.number == track) return t.audio;
    return false;
}

uint32_t ISOReader::Read733(const uint8_t* field) { return le32(field); }

bool ISOReader::ParseDirectoryRecord(const uint8_t* record, ISOFileEntry& entry) {
    // A length above 32 is what parse_record relies on. The caller must make sure that record[0]
    // bytes can be read.
    if (!record || record[0] <= 32) return false;
    return parse_record(record, record[0], entry);
}

// Reads the whole extent before parsing it. A size over the limit, an extent past the disc's end
// or a failed sector gives an empty list, not a partial one.
std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size) {
    std::vector<ISOFileEntry> out;
    if (!is_open || lba == 0 || size == 0 || size > kMaxDirectoryBytes) return out;
    const uint32_t sectors = (size + kUserSectorBytes - 1) / kUserSectorBytes;
    if (uint64_t(lba) + sectors > GetSectorCount()) return out;
    std::vector<uint8_t> buf(size_t(sectors) * kUserSectorBytes, 0);
    for (uint32_t i = 0; i < sectors; ++i)
        if (!ReadSector(lba + i, buf.data() + size_t(i) * kUserSectorBytes)) return out;

    size_t c = 0;
    while (c < size) {
        uint32_t n = buf[c];
        // Records do not cross sectors, so a zero length means the rest of the sector is padding:
        // from byte 2000 the scan goes on at 2048. A zero at the very start of a sector ends the
        // directory.
        if (n == 0) {
            if (c % kUserSectorBytes == 0) break;
            c = (c / kUserSectorBytes + 1) * kUserSectorBytes;
            if (c >= size) break;
            n = buf[c];
            if (n == 0) break;
        }
        const uint8_t* rec = buf.data() + c;
        c += n;
        if (c > buf.size()) break;
        // Too short to hold a name. The position has already moved on, so the scan cannot get
        // stuck.
        if (n < 33) continue;
        ISOFileEntry e;
        if (!parse_record(rec, n, e)) continue;
        if (e.name == "." || e.name == "..") continue;
        out.push_back(std::move(e));
    }
    return out;
}

// An empty name lists the root; otherwise the name is looked up in the root only, without regard
// to case. Deeper directories are not reached.
std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& directory) {
    if (!is_open) return {};
    const uint32_t root_lba = uint32_t(root_directory);
    const uint32_t root_size = uint32_t(root_directory >> 32);
    std::vector<ISOFileEntry> root = ListFilesByLBA(root_lba, root_size);
    if (directory.empty()) return root;
    for (const ISOFileEntry& e : root) {
        // A subdirectory recorded with size 0 is read as one sector, as ListFilesByLBA would
        // otherwise return nothing.
        if (e.is_directory && equal_ci(e.name, directory))
            return ListFilesByLBA(e.lba, e.size == 0 ? kUserSectorBytes : e.size);
    }
    return {};
}

// Splits the path at the first slash, or at the first backslash if there is no slash. Only one
// directory level is resolved, so the remainder is compared as a single name. entry is left
// untouched when nothing matches, and a match may be a directory.
bool ISOReader::FindFile(const std::string& path, ISOFileEntry& entry) {
    if (!is_open) return false;
    size_t sep = path.find('/');
    if (sep == std::string::npos) sep = path.find('\\');
    std::vector<ISOFileEntry> listing;
    std::string name;
    if (sep == std::string::npos) {
        listing = ListFiles("");
        name = path;
    } else {
        listing = ListFiles(path.substr(0, sep));
        name = path.substr(sep + 1);
    }
    for (const ISOFileEntry& e : listing) {
        if (equal_ci(e.name, name)) {
            entry = e;
            return true;
        }
    }
    return false;
}

size_t ISOReader::ReadFile(const std::string& path, uint8_t* buffer, size_t max_bytes) {
    if (!buffer) return 0;
    ISOFileEntry e;
    if (!FindFile(path, e)) return 0;
    // The caller's limit may cut the file short; the result is the number of bytes actually
    // copied.
    size_t n = std::min<size_t>(max_bytes, e.size);
    size_t copied = 0;
    uint8_t sector[kUserSectorBytes];
    for (uint32_t lba = e.lba; copied < n; ++lba) {
        // A failed sector ends the copy, so the result can be less than asked for and the caller
        // has to compare.
        if (!ReadSector(lba, sector)) break;
        // The last sector is usually used in part: 3000 bytes take 2048 and then 952. Reading
        // through a local sector keeps the excess out of the caller's buffer.
        size_t take = std::min<size_t>(n - copied, kUserSectorBytes);
        std::memcpy(buffer + copied, sector, take);
        copied += take;
    }
    return copied;
}

// A missing file and an empty one both give 0; FindFile distinguishes them.
uint32_t ISOReader::GetFileSize(const std::string& path) {
    ISOFileEntry e;
    return FindFile(path, e) ? e.size : 0;
}

} // namespace PS1
