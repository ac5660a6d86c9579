/*
 * Opens the same disc contents as an ISO, as raw BIN with and without a cue, and as CHD, and
 * checks that ISOReader gives matching sectors, track tables, subchannel Q and volume IDs. The ISO
 * is the reference for 2048-byte user data and the cue is the reference for whole 2352-byte
 * sectors. Other tests build bare, truncated, cyclic or damaged images in scratch directories and
 * check how they are classified or refused. The plain iso_ functions are tested against a fake
 * patch hook whose call list and marker live outside the readers, so that test clears the list
 * before counting and resets the marker at its end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "disc/cd_sector.h"
#include "disc/iso_reader.h"
#include "disc/iso_reader_c.h"
#include "disc_fixture.h"
#include "fake_mod_disc_patch.h"

using PS1::ISOReader;
namespace df = disc_fixture;
namespace fs = std::filesystem;

namespace {


using Sector = std::vector<uint8_t>;

// The buffer starts as 0xEE instead of zero, so a read that reports success without writing
// anything is not mistaken for an empty sector. Without ok, a failed read shows only through the
// contents, so tests that expect failure pass ok.
Sector user(ISOReader& r, uint32_t lba, bool* ok = nullptr) {
    Sector s(2048, 0xEE);
    bool good = r.ReadSector(lba, s.data());
    if (ok) *ok = good;
    return s;
}

// Works like user() but for a whole sector: 12 sync bytes, 4 header bytes and the 2336 bytes after
// them make 2352. It fails on images that store only user data, which callers detect through ok.
Sector raw(ISOReader& r, uint32_t lba, bool* ok = nullptr) {
    Sector s(2352, 0xEE);
    bool good = r.ReadRawSector(lba, s.data());
    if (ok) *ok = good;
    return s;
}

// A failing ASSERT_EQ returns from this helper only, and the calling test goes on. It has to come
// before the loop, because the loop indexes b's tracks with a's count.
void expect_same_toc(const ISOReader& a, const ISOReader& b, const std::string& what) {
    ASSERT_EQ(a.TrackCount(), b.TrackCount()) << what;
    for (size_t i = 0; i < a.Tracks().size(); ++i) {
        const PS1::CDTrack& x = a.Tracks()[i];
        const PS1::CDTrack& y = b.Tracks()[i];
        EXPECT_EQ(x.number, y.number) << what;
        EXPECT_EQ(x.audio, y.audio) << what;
        EXPECT_EQ(x.start_lba, y.start_lba) << what;
        EXPECT_EQ(x.pregap_lba, y.pregap_lba) << what;
    }
    EXPECT_EQ(a.GetSectorCount(), b.GetSectorCount()) << what;
}

} // namespace

TEST(DiscImage, RawBinUserDataEqualsIsoAndIsoHasNoRawSectors) {
    // The macro brings the fixture object d into scope, so it has to come before any use of the
    // disc paths. Tests that build their own images from nothing do without it.
    REQUIRE_DISCS();
    ISOReader iso, cue, bare;
    ASSERT_TRUE(iso.Open(d.iso.string()));
    ASSERT_TRUE(cue.Open(d.cue.string()));
    ASSERT_TRUE(bare.Open(d.bin.string()));
    ASSERT_EQ(iso.GetSectorCount(), d.data_sectors);
    ASSERT_EQ(cue.GetSectorCount(), d.data_sectors);
    ASSERT_EQ(bare.GetSectorCount(), d.data_sectors);
    for (uint32_t lba = 0; lba < d.data_sectors; ++lba) {
        // The flags start at the opposite of the expected result, so each read must really store
        // its outcome for the assertions to hold.
        bool a = false, b = false, c = false, r = true;
        Sector want = user(iso, lba, &a);
        ASSERT_TRUE(a) << lba;
        ASSERT_EQ(user(cue, lba, &b), want) << "cue lba " << lba;
        ASSERT_EQ(user(bare, lba, &c), want) << "bin lba " << lba;
        ASSERT_TRUE(b && c);
        raw(iso, lba, &r);
        ASSERT_FALSE(r) << "raw read of a 2048-byte image at " << lba;
    }
    bool ok = true;
    // Valid LBAs run from 0 to data_sectors - 1, so data_sectors is the first address that has to
    // fail.
    user(iso, d.data_sectors, &ok);
    EXPECT_FALSE(ok);
    user(cue, d.data_sectors, &ok);
    EXPECT_FALSE(ok);
    // The raw sector as dumped: sync, BCD address of LBA + 150, mode 2.
    Sector s = raw(cue, 16, &ok);
    ASSERT_TRUE(ok);
    // LBA 16 + 150 = 166 frames, which is 2 seconds of 75 frames plus 16, so the header holds
    // 00:02:16 as BCD bytes 0x00, 0x02, 0x16, followed by mode byte 0x02.
    const uint8_t head[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x00, 0x02, 0x16, 0x02};
    EXPECT_EQ(0, std::memcmp(s.data(), head, 16));
    EXPECT_EQ(iso.GetVolumeID(), "KVTESTDISC");
    EXPECT_EQ(cue.GetVolumeID(), "KVTESTDISC");
    EXPECT_EQ(cue.GetBinPath(), d.bin.string());
}

TEST(DiscImage, ChdOfEveryCodecMatchesItsCue) {
    REQUIRE_DISCS();
    // The one-track and two-track discs both run through every codec, so the CHD is compared for a
    // lone data track as well as for data, pregap and audio together.
    for (bool two_track : {false, true}) {
        ISOReader cue;
        ASSERT_TRUE(cue.Open((two_track ? d.cue2 : d.cue).string()));
        for (const std::string& codec : d.codecs) {
            const fs::path path = two_track ? d.chd2(codec) : d.chd(codec);
            SCOPED_TRACE(path.filename().string());
            ISOReader chd;
            ASSERT_TRUE(chd.Open(path.string()));
            EXPECT_EQ(chd.GetBinPath(), path.string());
            expect_same_toc(cue, chd, codec);
            EXPECT_EQ(chd.GetVolumeID(), "KVTESTDISC");
            // The bound comes from the cue, whose count expect_same_toc has just compared with the
            // CHD's. Reading every LBA in order crosses all hunk boundaries and, on the two-track
            // disc, the change from data to audio.
            for (uint32_t lba = 0; lba < cue.GetSectorCount(); ++lba) {
                bool a = false, b = false;
                Sector want = raw(cue, lba, &a);
                ASSERT_TRUE(a);
                ASSERT_EQ(raw(chd, lba, &b), want) << "raw lba " << lba;
                ASSERT_TRUE(b);
                ASSERT_EQ(user(chd, lba), user(cue, lba)) << "user lba " << lba;
            }
            bool ok = true;
            raw(chd, chd.GetSectorCount(), &ok);
            EXPECT_FALSE(ok);
        }
    }
}

TEST(DiscImage, TwoFileCueTrackTable) {
    REQUIRE_DISCS();
    ISOReader r;
    ASSERT_TRUE(r.Open(d.cue2.string()));
    // L is the length of the data track and so also the LBA where track 2's pregap begins. With L
    // = 277 the pregap covers 277 to 426 and INDEX 01 is at 427.
    const uint32_t L = d.data_sectors;
    ASSERT_EQ(r.TrackCount(), 2u);
    EXPECT_EQ(r.TrackStartLBA(1), 0u);
    EXPECT_EQ(r.TrackPregapLBA(1), 0u);
    EXPECT_FALSE(r.TrackIsAudio(1));
    EXPECT_EQ(r.TrackPregapLBA(2), L);
    EXPECT_EQ(r.TrackStartLBA(2), L + 150);
    EXPECT_TRUE(r.TrackIsAudio(2));
    EXPECT_EQ(r.GetSectorCount(), L + 150 + df::kAudioFrames);
    // A track number that does not exist gives 0, the same value as the real start of track 1, so
    // a caller can't tell the two apart without checking TrackCount.
    EXPECT_EQ(r.TrackStartLBA(3), 0u);
    // A lookup at L must return the segment that begins there, not the one that ends there. The
    // sector count itself belongs to no segment and gives null.
    ASSERT_NE(r.SegmentForLBA(L), nullptr);
    EXPECT_EQ(r.SegmentForLBA(L)->first_lba, L);
    EXPECT_EQ(r.SegmentForLBA(r.GetSectorCount()), nullptr);
    // Audio comes back in file byte order (little-endian samples).
    std::vector<uint8_t> music = df::audio_frames(df::kAudioFrames, 7);
    Sector first = raw(r, L + 150);
    EXPECT_EQ(0, std::memcmp(first.data(), music.data(), 2352));
}

TEST(DiscImage, SubchannelQ) {
    REQUIRE_DISCS();
    const uint32_t L = d.data_sectors;
    struct Case {
        const char* what;
        uint32_t lba;
        // The bytes are control and ADR (0x41 data, 0x01 audio), track, index, relative minute,
        // second and frame, a zero, then absolute minute, second and frame, all times in BCD. For
        // LBA 100 the relative time is 100 = 1 * 75 + 25, or 00:01:25, and the absolute time is
        // 250 = 3 * 75 + 25, or 00:03:25. For L + 186 the relative time restarts at INDEX 01,
        // giving 36 frames, while the absolute time is 613 = 8 * 75 + 13.
        std::vector<uint8_t> q;     // bytes 0..9; CRC checked separately
    } cases[] = {
        {"first data sector", 0, {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}},
        {"data sector 100", 100, {0x41, 0x01, 0x01, 0x00, 0x01, 0x25, 0x00, 0x03, 0x25, 0x00}},
        // Inside track 2's pregap: still track 1, relative time counting on from track 1.
        {"pregap of track 2", L + 140, {0x41, 0x01, 0x01, 0x00, 0x05, 0x42, 0x00, 0x07, 0x42, 0x00}},
        {"first pregap sector", L, {0x41, 0x01, 0x01, 0x00, 0x03, 0x52, 0x00, 0x05, 0x52, 0x00}},
        {"audio INDEX 01", L + 150, {0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x07, 0x52, 0x00}},
        {"audio frame 36", L + 186, {0x01, 0x02, 0x01, 0x00, 0x00, 0x36, 0x00, 0x08, 0x13, 0x00}},
    };
    // Only the pregap and audio rows depend on L. For example, L + 140 = 417 gives 00:05:42
    // relative and 567 gives 00:07:42 absolute, so another track length would need new rows.
    ASSERT_EQ(L, 277u) << "the table's times assume a 277-sector data track";
    ISOReader cue, chd;
    ASSERT_TRUE(cue.Open(d.cue2.string()));
    ASSERT_TRUE(chd.Open(d.chd2("cdzs").string()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t q[12];
        bool valid = false;
        ASSERT_TRUE(cue.ReadSubChannelQ(c.lba, q, &valid));
        EXPECT_TRUE(valid);
        EXPECT_EQ(std::vector<uint8_t>(q, q + 10), c.q);
        uint8_t q2[12];
        ASSERT_TRUE(chd.ReadSubChannelQ(c.lba, q2, &valid));
        // All 12 bytes are compared, so the CRC from the CHD has to agree with the cue's as well
        // as the ten bytes in the table.
        EXPECT_EQ(0, std::memcmp(q, q2, 12));
    }
    // CRC-16 (0x1021) of bytes 0..9, complemented, low byte first.
    uint8_t q[12];
    bool valid = false;
    ASSERT_TRUE(cue.ReadSubChannelQ(0, q, &valid));
    EXPECT_EQ(q[10], 0x30);
    EXPECT_EQ(q[11], 0x20);
    ASSERT_TRUE(cue.ReadSubChannelQ(L + 150, q, &valid));
    EXPECT_EQ(q[10], 0x43);
    EXPECT_EQ(q[11], 0xFC);

    // Both output pointers are required, and a reader that was never opened refuses too. In all
    // three cases the call returns false.
    EXPECT_FALSE(cue.ReadSubChannelQ(0, nullptr, &valid));
    EXPECT_FALSE(cue.ReadSubChannelQ(0, q, nullptr));
    ISOReader closed;
    EXPECT_FALSE(closed.ReadSubChannelQ(0, q, &valid));
}

TEST(DiscImage, PlainFunctionsPatchOnlyDeliveredSectors) {
    REQUIRE_DISCS();
    EXPECT_EQ(iso_open((d.dir / "missing.bin").string().c_str()), nullptr);
    EXPECT_EQ(iso_open(nullptr), nullptr);

    // A null handle is accepted by every function here: reads return 0, and closing it does
    // nothing harmful. The track count is 1 for a null handle, whereas a closed ISOReader reports
    // 0 tracks.
    PS1::ISOReader* none = nullptr;
    uint8_t buf[2352];
    int32_t valid = 0;
    EXPECT_EQ(iso_read_sector(none, 0, buf, 2048), 0);
    EXPECT_EQ(iso_read_raw_sector(none, 0, buf, 2352), 0);
    EXPECT_EQ(iso_read_subq(none, 0, buf, 12, &valid), 0);
    EXPECT_EQ(iso_sector_count(none), 0u);
    EXPECT_EQ(iso_track_count(none), 1);
    EXPECT_EQ(iso_track_start_lba(none, 1), 0u);
    EXPECT_EQ(iso_track_pregap_lba(none, 1), 0u);
    EXPECT_EQ(iso_track_is_audio(none, 1), 0);
    iso_close(none);

    // The list is emptied after the null-handle calls and before the failing reads, so the empty()
    // check below covers just the reads on open images.
    fake_disc_patch_calls().clear();
    fake_disc_patch_set_marker(0xA5);
    PS1::ISOReader* iso = iso_open(d.iso.string().c_str());
    PS1::ISOReader* cue = iso_open(d.cue2.string().c_str());
    ASSERT_NE(iso, nullptr);
    ASSERT_NE(cue, nullptr);
    EXPECT_EQ(iso_read_raw_sector(iso, 16, buf, 2352), 0);          // no raw sectors in an ISO
    EXPECT_EQ(iso_read_raw_sector(cue, 16, buf, 2351), 0);          // buffer too short
    // The sector count is one past the last LBA. Together with the two raw reads above it shows
    // that a read which delivers nothing never reaches the patch hook.
    EXPECT_EQ(iso_read_sector(cue, iso_sector_count(cue), buf, 2048), 0);
    EXPECT_TRUE(fake_disc_patch_calls().empty());

    ASSERT_EQ(iso_read_sector(cue, 16, buf, 2048), 1);
    EXPECT_EQ(buf[0], 0xA5);                                        // the caller gets the patched bytes
    ASSERT_EQ(iso_read_raw_sector(cue, 17, buf, 2352), 1);
    EXPECT_EQ(buf[0], 0xA5);
    // One entry per delivered read, in call order, is what lets the entries be checked by index.
    // Each records the LBA, whether the read was raw, and the length of the delivered sector, 2048
    // or 2352.
    ASSERT_EQ(fake_disc_patch_calls().size(), 2u);
    EXPECT_EQ(fake_disc_patch_calls()[0].lba, 16u);
    EXPECT_EQ(fake_disc_patch_calls()[0].raw, 0);
    EXPECT_EQ(fake_disc_patch_calls()[0].length, 2048u);
    EXPECT_EQ(fake_disc_patch_calls()[1].lba, 17u);
    EXPECT_EQ(fake_disc_patch_calls()[1].raw, 1);
    EXPECT_EQ(fake_disc_patch_calls()[1].length, 2352u);

    // Subchannel Q needs room for 12 bytes, so 11 is refused, as is a missing valid pointer. Only
    // the complete call returns 1.
    EXPECT_EQ(iso_read_subq(cue, 0, buf, 11, &valid), 0);
    EXPECT_EQ(iso_read_subq(cue, 0, buf, 12, nullptr), 0);
    EXPECT_EQ(iso_read_subq(cue, 0, buf, 12, &valid), 1);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(iso_track_count(cue), 2);
    EXPECT_EQ(iso_track_is_audio(cue, 2), 1);
    EXPECT_EQ(iso_track_start_lba(cue, 2), d.data_sectors + 150);
    EXPECT_EQ(iso_track_pregap_lba(cue, 2), d.data_sectors);
    EXPECT_EQ(iso_track_start_lba(cue, 9), 0u);
    EXPECT_EQ(iso_sector_count(iso), d.data_sectors);
    iso_close(iso);
    iso_close(cue);
    // The marker is held by the fake and not by a reader, so closing the readers does not undo the
    // 0xA5 set above.
    fake_disc_patch_set_marker(-1);
}

TEST(DiscImage, BareImageGeometry) {
    const fs::path dir = df::scratch("bare");
    // The files hold only zeros, so no sync is present and size alone decides. 2048 * 1000 is not
    // a multiple of 2352, so it is user data; 2352 * 1000 = 2,352,000 is not a multiple of 2048,
    // so it is raw. 2048 * 10 + 100 = 20,580 is a multiple of neither and is taken as user data
    // with 20,580 / 2048 = 10 whole sectors.
    struct Case {
        const char* name;
        size_t bytes;
        bool opens;
        bool raw;
        uint32_t sectors;
    } cases[] = {
        {"iso1000.img", 2048u * 1000, true, false, 1000},
        {"raw1000.bin", 2352u * 1000, true, true, 1000},
        {"both.iso", 2352u * 2048, true, false, 2352},         // a multiple of both without sync: user data
        {"audio.bin", 2352u * 4, true, true, 4},               // no sync, not whole user sectors: raw by size
        {"partial.iso", 2048u * 10 + 100, true, false, 10},     // the trailing part sector is not addressable
        {"empty.bin", 0, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        df::write_file(dir / c.name, std::vector<uint8_t>(c.bytes, 0));
        ISOReader r;
        ASSERT_EQ(r.Open((dir / c.name).string()), c.opens);
        EXPECT_EQ(r.IsOpen(), c.opens);
        // A refused image has no tracks or segments, so the geometry checks below apply only to
        // images that opened.
        if (!c.opens) {
            EXPECT_EQ(r.TrackCount(), 0u);
            continue;
        }
        EXPECT_EQ(r.GetSectorCount(), c.sectors);
        ASSERT_NE(r.SegmentForLBA(0), nullptr);
        EXPECT_EQ(r.SegmentForLBA(0)->raw, c.raw);
        ASSERT_EQ(r.TrackCount(), 1u);
        EXPECT_EQ(r.TrackStartLBA(1), 0u);
        // The 4-sector and 10-sector images have no sector 16 at all, and the volume ID and root
        // directory must be empty there too.
        EXPECT_EQ(r.GetVolumeID(), "");                       // sector 16 is no volume descriptor
        EXPECT_EQ(r.GetRootDirectory(), 0u);
    }
}

// A bare image that begins with the sync pattern holds whole sectors, whatever its size; the
// mode byte of its first sector says where the user data sits.
TEST(DiscImage, BareImageWithSyncIsRawWhateverItsSize) {
    const fs::path dir = df::scratch("bare-sync");
    for (const uint8_t mode : {uint8_t{1}, uint8_t{2}}) {
        SCOPED_TRACE(int(mode));
        // By size alone this file would count as 2352 sectors of 2048 bytes, as both.iso does in
        // the test above. The expected count of 2048 proves that the sync pattern takes precedence
        // over the size.
        std::vector<uint8_t> bytes(2352u * 2048, 0);  // also a whole number of 2048-byte sectors
        for (uint32_t lba = 0; lba < 2048; ++lba) {
            PS1::cd_write_sync_header(lba, mode, bytes.data() + lba * 2352);
            // Mode 1 user data follows the 16 bytes of sync and header; Mode 2 Form 1 has 8
            // subheader bytes in between, so its data starts at 24. The first user byte is the low
            // byte of the LBA, which identifies the sector: 7 for LBA 7.
            bytes[lba * 2352 + (mode == 1 ? 16 : 24)] = uint8_t(lba);
        }
        const fs::path bin = dir / ("mode" + std::to_string(mode) + ".bin");
        df::write_file(bin, bytes);
        ISOReader r;
        ASSERT_TRUE(r.Open(bin.string()));
        EXPECT_EQ(r.GetSectorCount(), 2048u);
        EXPECT_EQ(user(r, 7)[0], 7) << "user data of sector 7";
        bool ok = false;
        const Sector s = raw(r, 7, &ok);
        ASSERT_TRUE(ok);
        // For the Mode 1 file this means a conversion: the mode byte changes from 1 to 2 and the
        // user data moves from byte 16 to byte 24. The Mode 2 file already has this layout.
        EXPECT_EQ(s[15], 2) << "delivered as Mode 2";
        EXPECT_EQ(s[24], 7) << "user data where the controller reads it";
    }
}

// Sectors as a cue's TRACK line declares them, whatever the file's size: the same ISO tree as
// 2048-byte user data, 2336-byte Mode 2 bodies, whole Mode 1 and whole Mode 2 sectors. Each reads
// back the same user data, and raw sectors come as Mode 2 Form 1 with the data at byte 24.
TEST(DiscImage, CueDeclaredTrackModesAreHonoured) {
    REQUIRE_DISCS();
    const fs::path dir = df::scratch("cue-modes");
    const std::vector<uint8_t> iso = df::read_file(d.iso), bin = df::read_file(d.bin);
    const uint32_t n = uint32_t(iso.size() / 2048);
    // The rest of each Mode 1 sector, including its error detection and correction bytes, stays
    // zero, so these reads must not depend on a valid checksum.
    std::vector<uint8_t> mode1(size_t(n) * 2352, 0), body(size_t(n) * 2336);
    for (uint32_t lba = 0; lba < n; ++lba) {
        PS1::cd_write_sync_header(lba, 1, mode1.data() + size_t(lba) * 2352);
        std::memcpy(mode1.data() + size_t(lba) * 2352 + 16, iso.data() + size_t(lba) * 2048, 2048);
        // A 2336-byte body is the raw sector without its first 16 bytes, that is without sync and
        // header.
        std::memcpy(body.data() + size_t(lba) * 2336, bin.data() + size_t(lba) * 2352 + 16, 2336);
    }
    df::write_file(dir / "m1.bin", mode1);
    df::write_file(dir / "m2body.bin", body);
    const struct {
        const char* type;
        fs::path file;
        bool has_raw;
    } cases[] = {{"MODE1/2048", d.iso, false},
                 {"MODE1/2352", dir / "m1.bin", true},
                 {"MODE2/2336", dir / "m2body.bin", true},
                 {"MODE2/2352", d.bin, true}};
    ISOReader plain;
    ASSERT_TRUE(plain.Open(d.iso.string()));
    // An empty ID here would let the comparison in the loop pass without proving that the volume
    // descriptor was found.
    ASSERT_NE(plain.GetVolumeID(), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Character 5 of the type is the slash, which would otherwise split the file name into a
        // directory: MODE1/2048 becomes MODE1-2048.cue.
        const fs::path cue = dir / (std::string(c.type).replace(5, 1, "-") + ".cue");
        df::write_text(cue, "FILE \"" + c.file.string() + "\" BINARY\n  TRACK 01 " + c.type + "\n    INDEX 01 00:00:00\n");
        ISOReader r;
        ASSERT_TRUE(r.Open(cue.string()));
        EXPECT_EQ(r.GetSectorCount(), n);
        EXPECT_EQ(r.GetVolumeID(), plain.GetVolumeID());
        // The sample takes both ends, the middle, and sectors 16 and 17, where the volume
        // descriptors of an ISO 9660 disc begin.
        for (uint32_t lba : {0u, 16u, 17u, n / 2, n - 1}) {
            EXPECT_EQ(user(r, lba), Sector(iso.begin() + lba * 2048, iso.begin() + (lba + 1) * 2048)) << "sector " << lba;
            bool ok = false;
            const Sector s = raw(r, lba, &ok);
            ASSERT_EQ(ok, c.has_raw) << "sector " << lba;
            if (!ok) continue;
            EXPECT_EQ(Sector(s.begin() + 24, s.begin() + 24 + 2048), Sector(iso.begin() + lba * 2048, iso.begin() + (lba + 1) * 2048));
            EXPECT_EQ(s[15], 2);
            // Only these two files store the subheader and everything after the user data, so only
            // they can match the dump byte for byte. For the 2336-byte bodies the reader has to
            // rebuild the sync and the address from the LBA.
            if (c.file == d.bin || c.file == dir / "m2body.bin") {
                EXPECT_EQ(s, Sector(bin.begin() + lba * 2352, bin.begin() + (lba + 1) * 2352)) << "the sector as dumped";
            }
        }
    }
    // Tracks of one file that declare different sector sizes cannot be read.
    df::write_text(dir / "mixed.cue", "FILE \"" + d.bin.string() + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                      "  TRACK 02 MODE1/2048\n    INDEX 01 00:10:00\n");
    ISOReader mixed;
    EXPECT_FALSE(mixed.Open((dir / "mixed.cue").string()));
}

TEST(DiscImage, BadInputLeavesReaderClosed) {
    REQUIRE_DISCS();
    const fs::path dir = df::scratch("bad");
    fs::create_directories(dir / "folder.bin");
    df::write_text(dir / "wave.cue", "FILE \"a.wav\" WAVE\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n");
    df::write_text(dir / "missing.cue", "FILE \"gone.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    df::write_file(dir / "zero.bin", {});
    df::write_text(dir / "zero.cue", "FILE \"zero.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    df::write_text(dir / "nofile.cue", "TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    df::write_text(dir / "dir.cue", "FILE \"folder.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    // Each link points to the other, so resolving either name never reaches a file. create_symlink
    // does not need its target to exist, but it throws if the link itself does, so the scratch
    // directory must not hold links from an earlier run.
    fs::create_symlink(dir / "loop-b.cue", dir / "loop-a.cue");
    fs::create_symlink(dir / "loop-a.cue", dir / "loop-b.cue");
    fs::create_symlink(dir / "loop-b.bin", dir / "loop-a.bin");
    fs::create_symlink(dir / "loop-a.bin", dir / "loop-b.bin");
    df::write_text(dir / "loopfile.cue", "FILE \"loop-a.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");

    for (const char* name : {"absent.iso", "folder.bin", "wave.cue", "missing.cue", "zero.cue", "nofile.cue", "dir.cue",
                             "loop-a.cue", "loop-a.bin", "loopfile.cue", "absent.chd"}) {
        SCOPED_TRACE(name);
        ISOReader r;
        // Opening a good image first gives the reader tracks, a path and a volume ID. The checks
        // after the failed Open then show that none of that state survives.
        ASSERT_TRUE(r.Open(d.iso.string()));
        EXPECT_FALSE(r.Open((dir / name).string()));       // the earlier image is closed first
        EXPECT_FALSE(r.IsOpen());
        EXPECT_EQ(r.TrackCount(), 0u);
        EXPECT_EQ(r.GetSectorCount(), 0u);
        EXPECT_EQ(r.GetBinPath(), "");
        EXPECT_EQ(r.GetVolumeID(), "");
        uint8_t buf[2352];
        EXPECT_FALSE(r.ReadSector(16, buf));
        EXPECT_TRUE(r.ListFiles("").empty());
    }
}

TEST(DiscImage, TruncatedRawBinKeepsItsWholeSectors) {
    REQUIRE_DISCS();
    const fs::path dir = df::scratch("trunc");
    std::vector<uint8_t> bin = df::read_file(d.bin);
    // Cutting 1000 bytes leaves 1352 of the last 2352-byte sector. That sector is dropped from the
    // count, so the last readable LBA is data_sectors - 2.
    bin.resize(bin.size() - 1000);
    df::write_file(dir / "cut.bin", bin);
    df::write_text(dir / "cut.cue", "FILE \"cut.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    ISOReader iso;
    ASSERT_TRUE(iso.Open(d.iso.string()));
    for (const char* name : {"cut.bin", "cut.cue"}) {
        SCOPED_TRACE(name);
        ISOReader r;
        ASSERT_TRUE(r.Open((dir / name).string()));
        ASSERT_EQ(r.GetSectorCount(), d.data_sectors - 1);
        EXPECT_EQ(r.GetVolumeID(), "KVTESTDISC");
        EXPECT_EQ(user(r, d.data_sectors - 2), user(iso, d.data_sectors - 2));
        bool ok = true;
        raw(r, d.data_sectors - 1, &ok);
        EXPECT_FALSE(ok);
    }
}

TEST(DiscImage, ChdHeaderAndMetadataDamage) {
    REQUIRE_DISCS();
    const fs::path dir = df::scratch("chd");
    const std::vector<uint8_t> good = df::read_file(d.chd2("cdzs"));
    // Returns the offset of the first match, or npos. It works on the track descriptions because
    // CHD metadata is stored as plain text, not compressed.
    auto find = [&](const std::string& text) {
        auto it = std::search(good.begin(), good.end(), text.begin(), text.end());
        return it == good.end() ? std::string::npos : size_t(it - good.begin());
    };
    struct Edit {
        const char* what;
        std::string at;         // text to find (empty: absolute offset)
        size_t offset;
        // The bytes overwrite what is there and never insert, so all later offsets in the file
        // stay valid. Values with zero bytes give their length explicitly, since a plain literal
        // would end at the first zero. 0x098F is 2447, one less than the 2448 bytes of a CD frame
        // with its 96 subcode bytes.
        std::string bytes;
        bool opens;
    } edits[] = {
        {"magic", "", 0, "XComprHD", false},
        {"header length", "", 8, std::string("\0\0\0\0", 4), false},
        {"hunk size 2447", "", 56, std::string("\0\0\x09\x8F", 4), false},
        {"hunk size 0", "", 56, std::string("\0\0\0\0", 4), false},
        {"track out of order", "TRACK:2 TYPE:", 6, "4", false},
        {"unknown type", "TYPE:AUDIO", 5, "audio", false},
        {"frames beyond the file", "FRAMES:187", 7, "987", false},
        {"zero frames", "FRAMES:187", 7, "000", false},
        {"garbled text", "TRACK:1 TYPE:", 0, "TRACK?1", false},
        {"truncated file", "", 0, "", false},
        {"unstored pregap", "PGTYPE:V", 7, "X", true},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.what);
        std::vector<uint8_t> bytes = good;
        // This case is chosen by its label, so the text must match the table entry. Its opens
        // value is not used.
        if (std::string(e.what) == "truncated file") {
            bytes.resize(bytes.size() / 2);
        } else {
            size_t at = e.at.empty() ? e.offset : find(e.at);
            // The check has to come before the offset is added: npos is the largest size_t, so
            // npos + 6 would wrap to 5 and look like a valid position.
            ASSERT_NE(at, std::string::npos);
            if (!e.at.empty()) at += e.offset;
            std::memcpy(bytes.data() + at, e.bytes.data(), e.bytes.size());
        }
        const fs::path p = dir / "damaged.chd";
        df::write_file(p, bytes);
        ISOReader r;
        bool opened = r.Open(p.string());
        if (std::string(e.what) == "truncated file") {
            // libchdr may accept the header; every read past the cut must then fail quietly.
            if (opened) {
                uint8_t buf[2352];
                for (uint32_t lba = 0; lba < r.GetSectorCount(); ++lba) r.ReadRawSector(lba, buf);
            }
            continue;
        }
        ASSERT_EQ(opened, e.opens);
        EXPECT_EQ(r.IsOpen(), e.opens);
        if (!e.opens) {
            EXPECT_EQ(r.TrackCount(), 0u);
            continue;
        }
        // PGTYPE not starting with V: 150 extra zero LBAs before the stored frames of track 2.
        const uint32_t L = d.data_sectors;
        EXPECT_EQ(r.TrackPregapLBA(2), L);
        EXPECT_EQ(r.TrackStartLBA(2), L + 150);
        EXPECT_EQ(r.GetSectorCount(), L + 150 + 150 + df::kAudioFrames);
        // With L = 277, the added zero sectors fill 277 to 426. The stored frames follow,
        // beginning with the 150 stored pregap frames, so the first audio frame is at L + 300. The
        // zero sectors carry no sync or header, since they lie in an audio track.
        EXPECT_EQ(raw(r, L + 10), Sector(2352, 0));
        EXPECT_EQ(user(r, L + 10), Sector(2048, 0));
        std::vector<uint8_t> music = df::audio_frames(df::kAudioFrames, 7);
        Sector s = raw(r, L + 300);
        EXPECT_EQ(0, std::memcmp(s.data(), music.data(), 2352));
    }
}

TEST(DiscImage, TwoReadersOnOneImageAreIndependent) {
    REQUIRE_DISCS();
    ISOReader a, b, iso;
    ASSERT_TRUE(a.Open(d.chd("cdlz").string()));
    ASSERT_TRUE(b.Open(d.chd("cdlz").string()));
    ASSERT_TRUE(iso.Open(d.iso.string()));
    // Reader a walks forward from the start while b walks backward from the end of the same file.
    // Alternating the reads would expose a file position or decoded hunk shared between them.
    for (uint32_t i = 0; i < 40; ++i) {
        uint32_t la = i, lb = d.data_sectors - 1 - i;
        ASSERT_EQ(user(a, la), user(iso, la));
        ASSERT_EQ(user(b, lb), user(iso, lb));
    }
    // Closing a must leave b's file and decoder usable.
    a.Close();
    EXPECT_EQ(user(b, 16), user(iso, 16));
}
