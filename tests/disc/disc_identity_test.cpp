/*
 * Checks what identify_disc reports about a disc image: volume name, boot serial, region,
 * fingerprint of the table of contents, CRC and netplay verdict. Inputs are either the generated
 * discs or small images put together in a scratch folder, and expected values are literals or come
 * by another route, such as sha256sum or a CRC over the file's bytes. Most tests ask through
 * identify(), which leaves the CRC out; the CRC and kept-answer tests call identify_disc directly.
 * Keeping answers is a setting that outlives a call, so the last test leaves it switched off when
 * it ends.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "disc/crc32.h"
#include "disc/disc_identity.h"
#include "disc/iso_reader.h"
#include "disc_fixture.h"

using KestrovanV4::DiscIdentity;
using KestrovanV4::identify_disc;
using KestrovanV4::NetplayDiscExpect;
namespace df = disc_fixture;
namespace fs = std::filesystem;

namespace {


// Passes CRC 0 as neither expected nor to be computed. A null `e` sets no netplay demands, but
// netplay_ok can still come back false, as it does for a plain image whose table of contents
// cannot be opened.
DiscIdentity identify(const fs::path& p, const std::string& serial = "", const NetplayDiscExpect* e = nullptr) {
    return identify_disc(p.string(), serial, 0, false, false, e);
}

// SHA-256 from coreutils, not from our own code.
std::string sha256sum_of(const std::string& text, const fs::path& dir) {
    df::write_text(dir / "toc.txt", text);
    // sha256sum prints the digest before the file name, so the first 64 characters are the hex
    // digits. If the tool is missing the result is shorter, which the caller tests for.
    return df::capture("sha256sum " + df::shell_quote((dir / "toc.txt").string())).substr(0, 64);
}

// A bare 2048-byte image with a volume descriptor at sector 16 and `text` at byte 0.
fs::path pvd_image(const fs::path& dir, const std::string& name, const std::string& text, size_t bytes = 40 * 2048) {
    std::vector<uint8_t> img(bytes, 0);
    // `text` must fit in `bytes`, and must stay below byte 32768 if the descriptor written next is
    // not to overwrite part of it.
    std::memcpy(img.data(), text.data(), text.size());
    // Sector 16 covers bytes 32768 to 34815, so an image needs 34816 bytes to hold it. A smaller
    // one is left without a descriptor, which the too-small case of BootSerialScan relies on.
    if (bytes >= 17 * 2048) {
        uint8_t* pvd = img.data() + 16 * 2048;
        pvd[0] = 1;
        std::memcpy(pvd + 1, "CD001", 5);
        pvd[6] = 1;
        // The volume name field is 32 bytes padded with spaces. Tests expect "MY DISC" back, so
        // the padding has to be trimmed while the space inside the name stays.
        std::memset(pvd + 40, ' ', 32);
        std::memcpy(pvd + 40, "MY DISC", 7);
    }
    df::write_file(dir / name, img);
    return dir / name;
}

} // namespace

// The raw disc's sectors less sync and header (2336-byte Mode 2 bodies) in `dir`, with a cue sheet
// that says so; the volume descriptor then sits at neither offset of a raw or a 2048-byte image.
static fs::path mode2_bodies_disc(const disc_fixture::Discs& d, const fs::path& dir) {
    const std::vector<uint8_t> raw = df::read_file(d.bin);
    std::vector<uint8_t> bodies;
    // Each 2352-byte sector loses its first 16 bytes, 12 of sync and 4 of header, which leaves
    // 2336. The descriptor's user data then starts at 16 * 2336 + 8 = 37384, against 16 * 2352 +
    // 24 = 37656 in a raw image and 32768 in a 2048-byte one. A partial sector at the end would be
    // dropped.
    for (size_t at = 0; at + 2352 <= raw.size(); at += 2352)
        bodies.insert(bodies.end(), raw.begin() + long(at) + 16, raw.begin() + long(at) + 2352);
    df::write_file(dir / "game.img", bodies);
    df::write_text(dir / "game.cue", "FILE \"game.img\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n");
    return dir / "game.cue";
}

// One disc in eight shapes must give one identity: plain image, raw image, cue sheets, a bare
// audio track, CHDs of two codecs and 2336-byte bodies.
TEST(DiscIdentity, SerialAndRegionOfEveryForm) {
    REQUIRE_DISCS();
    const fs::path bodies = mode2_bodies_disc(d, df::scratch("id-2336"));
    for (const fs::path& p : {d.iso, d.bin, d.cue, d.cue2, d.track2, d.chd("cdlz"), d.chd2("cdzs"), bodies}) {
        SCOPED_TRACE(p.filename().string());
        // The expected serial goes in as lower case while the disc's own is reported in capitals,
        // so the match below also shows that letter case is ignored.
        DiscIdentity id = identify(p, "slus-00001");
        EXPECT_TRUE(id.toc_opened);
        EXPECT_TRUE(id.image_opened);
        EXPECT_TRUE(id.iso_header_found);
        EXPECT_EQ(id.volume_id, "KV TEST DISC");
        EXPECT_EQ(id.boot_serial, "SLUS-00001");
        EXPECT_EQ(id.region, "NTSC-U");
        EXPECT_TRUE(id.serial_expected);
        EXPECT_TRUE(id.serial_match);
        EXPECT_EQ(id.error_message, "");
        EXPECT_TRUE(id.netplay_ok);
        EXPECT_EQ(id.toc_fingerprint.size(), 64u);
    }
    // track2 holds only audio. It can be identified because the cue sheet that names it is mounted
    // in its place, which is also why two tracks are counted.
    DiscIdentity red = identify(d.track2);
    EXPECT_TRUE(red.cue_redirected);
    EXPECT_TRUE(red.cue_mounted);
    EXPECT_EQ(red.track_count, 2);
    // The bodies disc has the raw disc's table of contents; without its cue sheet the file's
    // layout is not declared, and no descriptor is found.
    EXPECT_EQ(identify(bodies).toc_fingerprint, identify(d.cue).toc_fingerprint);
    // `bodies` is the path of the cue sheet, so this leaves game.img alone in the folder. The
    // fingerprint comparison above has to run first, since it still needs the sheet.
    fs::remove(bodies);
    const DiscIdentity bare = identify(bodies.parent_path() / "game.img");
    EXPECT_TRUE(bare.image_opened);
    EXPECT_FALSE(bare.iso_header_found);
}

TEST(DiscIdentity, TocFingerprintSameForCueAndChd) {
    REQUIRE_DISCS();
    const fs::path dir = df::scratch("toc");
    const uint32_t L = d.data_sectors;
    // The exact text that is hashed: a version line, the track count, the lead-out, then one line
    // per track, each ended by a newline. A changed space or a missing last newline would give
    // another digest.
    const std::string one = "kestrovan-toc-v1\ntracks=1\nleadout=" + std::to_string(L) + "\nt=1,a=0,start=0,pregap=0\n";
    // Track 2's start is its INDEX 01, after 150 pregap frames, and its pregap field holds the
    // sector where the pregap begins, not its length. With L = 1001 the text has leadout=1188
    // (1001 + 150 + 37), start=1151 and pregap=1001.
    const std::string two = "kestrovan-toc-v1\ntracks=2\nleadout=" + std::to_string(L + 150 + df::kAudioFrames) +
                            "\nt=1,a=0,start=0,pregap=0\nt=2,a=1,start=" + std::to_string(L + 150) +
                            ",pregap=" + std::to_string(L) + "\n";
    const std::string fp1 = sha256sum_of(one, dir), fp2 = sha256sum_of(two, dir);
    // Stops here if sha256sum gave no digest, so that a missing tool does not show up as a row of
    // wrong fingerprints.
    ASSERT_EQ(fp1.size(), 64u);
    EXPECT_EQ(identify(d.cue).toc_fingerprint, fp1);
    EXPECT_EQ(identify(d.iso).toc_fingerprint, fp1);
    EXPECT_EQ(identify(d.cue2).toc_fingerprint, fp2);
    // The fingerprint depends on the track layout alone, so the container and its codec must not
    // change it.
    for (const std::string& codec : d.codecs) {
        SCOPED_TRACE(codec);
        DiscIdentity a = identify(d.chd(codec)), b = identify(d.chd2(codec));
        EXPECT_EQ(a.toc_fingerprint, fp1);
        EXPECT_EQ(b.toc_fingerprint, fp2);
        EXPECT_EQ(b.track_count, 2);
        EXPECT_EQ(b.leadout_lba, L + 150 + df::kAudioFrames);
    }
    // A fixed table of contents, its digest worked out once with sha256sum.
    const fs::path blank = pvd_image(dir, "blank.iso", "", 1000 * 2048);
    // The image has 1000 sectors, so the hashed text is the one-track form with leadout=1000. The
    // strings above are built by the test and could be edited along with the reader; this literal
    // digest would still fail if the text format changed.
    EXPECT_EQ(identify(blank).toc_fingerprint, "9b2406aca5eac58ad56d76ad56b110b0abcdb661c479e3294e4cba7a6cbf8721");
}

TEST(DiscIdentity, CrcOfFileAndOfChdFrames) {
    REQUIRE_DISCS();
    const std::vector<uint8_t> bin = df::read_file(d.bin);
    const uint32_t want = crc32_compute(bin.data(), bin.size());
    // The cue sheet names a single track file, so the CRC is taken over that file's bytes and not
    // over the sheet's text.
    DiscIdentity a = identify_disc(d.cue.string(), "", want, true, true, nullptr);
    EXPECT_TRUE(a.crc_computed);
    EXPECT_EQ(a.crc32, want);
    EXPECT_TRUE(a.crc_match);
    // The CHD's raw frames are the .bin's bytes.
    DiscIdentity b = identify_disc(d.chd("cdzl").string(), "", want + 1, true, true, nullptr);
    // The expected value passed in was off by one. The CRC must still be computed and reported,
    // with only the match failing, which shows that crc_match is a real comparison.
    EXPECT_TRUE(b.crc_computed);
    EXPECT_EQ(b.crc32, want);
    EXPECT_FALSE(b.crc_match);
    DiscIdentity c = identify_disc(d.iso.string(), "", 0, false, false, nullptr);
    // A crc32 of 0 could also be a genuine result, so crc_computed is what tells "not asked" from
    // "computed as 0".
    EXPECT_FALSE(c.crc_computed);
    EXPECT_EQ(c.crc32, 0u);
}

TEST(DiscIdentity, BootSerialScan) {
    const fs::path dir = df::scratch("serial");
    // `expected` is what the caller passes in and `serial` is what the scan must find. The name
    // after "cdrom:" is taken past slashes and folders and rewritten, as in abcd_123.45 to
    // ABCD-12345; one that is too short, such as AB_12.3, is passed over for the next. The region
    // comes from the found serial's prefix, or from the expected serial if none was found. A match
    // needs an expected serial that equals the boot serial or stands in the image, with a hyphen
    // or as a file name.
    struct Case {
        const char* what;
        std::string text;
        std::string expected;       // expected serial passed in
        const char* serial;
        const char* region;
        bool match;
    } cases[] = {
        {"plain boot line", "BOOT = cdrom:\\ABCD_123.45;1", "", "ABCD-12345", "", false},
        {"capitals, slash, folder", "BOOT=CDROM:/GAME\\abcd_123.45 x", "", "ABCD-12345", "", false},
        {"pal prefix", "BOOT = cdrom:\\SLES_012.34;1", "", "SLES-01234", "PAL", false},
        {"japan prefix", "BOOT = cdrom:SLPM_861.23", "", "SLPM-86123", "NTSC-J", false},
        {"first line too short, second found", "cdrom:\\AB_12.3;1 then cdrom:\\SCUS_944.26;1", "", "SCUS-94426",
         "NTSC-U", false},
        {"no serial, region from expected", "nothing here", "scus-94426", "", "NTSC-U", false},
        {"file-name form of the expected serial", "xx SLES_999.99 xx", "SLES-99999", "", "PAL", true},
        {"expected in lower case matches", "cdrom:\\SCES_000.01;1", "sces-00001", "SCES-00001", "PAL", true},
        {"unknown prefix", "cdrom:\\ABCD_123.45", "ZZZZ-00000", "ABCD-12345", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiscIdentity id = identify(pvd_image(dir, "s.iso", c.text), c.expected);
        EXPECT_TRUE(id.iso_header_found);
        EXPECT_EQ(id.volume_id, "MY DISC");
        EXPECT_EQ(id.boot_serial, c.serial);
        EXPECT_EQ(id.region, c.region);
        EXPECT_EQ(id.serial_match, c.match);
    }
    // Too small to probe: opened, but no header looked for.
    DiscIdentity small = identify(pvd_image(dir, "small.iso", "cdrom:\\SLUS_000.01", 34815), "SLUS-00001");
    EXPECT_TRUE(small.image_opened);
    EXPECT_FALSE(small.iso_header_found);
    // Without a descriptor the boot line at byte 0 is not used, although it is in the file. The
    // region is then taken from the expected serial's SLUS prefix.
    EXPECT_EQ(small.boot_serial, "");
    EXPECT_EQ(small.region, "NTSC-U");
    EXPECT_EQ(small.error_message, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
}

// The head of an image is read and scanned a step at a time, and reading stops once the answers
// are settled: a serial split over a step's edge, or found only at the image's last byte, must give
// what one pass over the whole head gives.
TEST(DiscIdentity, SerialsAcrossScanSteps) {
    const fs::path dir = df::scratch("serial-steps");
    // Three whole steps and a short fourth of 1000 bytes, so the cases can reach two later edges
    // as well as a last read that does not fill a step.
    const size_t S = KestrovanV4::disc_identity_scan_step, size = 3 * S + 1000;
    ASSERT_GT(S, 17u * 2048);  // the volume descriptor sits in the first step
    // Text to place at byte `at`. Bytes no piece covers stay zero.
    struct Piece {
        size_t at;
        std::string text;
    };
    // 30 letters, a backslash and an 11-character name make 42 characters. Cut at 33, only "SL" is
    // left of the name, which is no serial, so the scan has to go on to the next "cdrom:".
    const std::string far_dir = std::string(30, 'A') + "\\SLUS_012.34";  // cut at 33 characters
    // Offsets follow from the lengths of the texts. At S - 3 the first step ends with "cdr" and
    // the next begins with "om:"; at S - 6 the colon is byte S - 1; "cdrom:SCES_000.03" has 17
    // characters, so at size - 17 it ends with the image. Changing a text means working out its
    // offset again.
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        std::string expected;
        const char* serial;
        bool match;
    } cases[] = {
        {"prefix split by the edge", {{S - 3, "cdrom:\\SLUS_012.34;1"}}, "", "SLUS-01234", false},
        {"':' is the step's last byte", {{S - 6, "CDROM:SCES_000.01;1"}}, "", "SCES-00001", false},
        {"name split by the edge", {{S - 8, "cdrom:\\SLPS_000.99;1"}}, "", "SLPS-00099", false},
        {"slashes run over the edge", {{S - 10, "cdrom:" + std::string(40, '/') + "SCUS_944.26;1"}}, "", "SCUS-94426",
         false},
        {"rejected one over the edge, the next taken",
         {{S - 4, "cdrom:\\AB_12.3x;1"}, {2 * S - 5, "CdRoM:\\SLES_012.34"}}, "", "SLES-01234", false},
        {"33-character cut over the edge", {{S - 20, "cdrom:" + far_dir + ";"}, {S + 100, "cdrom:SLUS_999.99"}}, "",
         "SLUS-99999", false},
        {"overlapping prefixes", {{S - 2, "cdrocdrom:cdrom:\\SLUS_000.02"}}, "", "SLUS-00002", false},
        {"name ends at the image's end", {{size - 17, "cdrom:SCES_000.03"}}, "", "SCES-00003", false},
        {"':' is the image's last byte", {{size - 6, "cdrom:"}}, "", "", false},
        {"expected split by a later edge", {{0, "cdrom:\\ABCD_123.45;1"}, {2 * S - 4, "SLES-99999"}}, "sles-99999",
         "ABCD-12345", true},
        {"file form split by a later edge", {{0, "cdrom:\\ABCD_123.45;1"}, {3 * S - 7, "SLES_999.99"}}, "SLES-99999",
         "ABCD-12345", true},
        {"expected in the image's last bytes", {{0, "cdrom:\\ABCD_123.45;1"}, {size - 10, "SCUS-00004"}}, "SCUS-00004",
         "ABCD-12345", true},
        {"expected after a false start", {{0, "cdrom:\\ABCD_123.45;1"}, {S - 2, "SLESSLES-99999"}}, "SLES-99999",
         "ABCD-12345", true},
        {"expected only as the boot serial", {{S - 4, "cdrom:\\slus012.34;1"}}, "SLUS-01234", "SLUS-01234", true},
        {"expected nowhere", {{0, "cdrom:\\ABCD_123.45;1"}, {S - 4, "SLES-9999"}}, "SLES-99999", "ABCD-12345", false},
        {"no boot serial, expected late", {{3 * S, "SLPM-86123"}}, "SLPM-86123", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new zeroed image for each case, so nothing from the case before can be found by the
        // scan.
        std::vector<uint8_t> img(size, 0);
        // The descriptor is needed in every case, because without one no serial is looked for. It
        // goes in before the pieces, which therefore must not touch its first bytes.
        uint8_t* pvd = img.data() + 16 * 2048;
        pvd[0] = 1;
        std::memcpy(pvd + 1, "CD001", 5);
        pvd[6] = 1;
        for (const Piece& piece : c.pieces) {
            // Guards the copy below against writing past the image if a case's offset is wrong.
            ASSERT_LE(piece.at + piece.text.size(), size);
            std::memcpy(img.data() + piece.at, piece.text.data(), piece.text.size());
        }
        df::write_file(dir / "steps.iso", img);
        const DiscIdentity id = identify(dir / "steps.iso", c.expected);
        EXPECT_EQ(id.error_message, "");
        EXPECT_EQ(id.boot_serial, c.serial);
        EXPECT_EQ(id.serial_match, c.match);
    }
}

// Unlike a plain file, a CHD's head is decoded to its end even once the serials are settled in
// its first step: a damaged later hunk still fails the scan.
TEST(DiscIdentity, DamagedChdHunkPastTheSerialsFailsTheScan) {
    REQUIRE_DISCS();
    // The data must run past the first step; otherwise no later hunk would exist and the damage
    // would hit the hunks that hold the serials.
    ASSERT_GT(d.data_sectors, KestrovanV4::disc_identity_scan_step / 2048);
    std::vector<uint8_t> bytes = df::read_file(d.chd("cdzs"));
    ASSERT_GT(bytes.size(), 48u);
    uint64_t map = 0;  // the last hunks lie just before the map, whose offset the v5 header holds at byte 40
    // CHD header fields are big-endian, so the eight bytes are shifted in from the highest down.
    for (int i = 40; i < 48; ++i) map = map << 8 | bytes[size_t(i)];
    // The lower limit keeps map - 256 from wrapping below zero and keeps the overwritten bytes
    // clear of the header; the upper one keeps them inside the file.
    ASSERT_TRUE(map > 512 && map <= bytes.size()) << map;
    // Only compressed data just before the map is overwritten. Header and map stay whole, so the
    // CHD still opens and the fault appears only when a late hunk is decoded.
    std::fill(bytes.begin() + long(map - 256), bytes.begin() + long(map), 0x55);
    const fs::path damaged = df::scratch("chd-late") / "damaged.chd";
    df::write_file(damaged, bytes);
    const DiscIdentity id = identify(damaged, "slus-00001");
    EXPECT_TRUE(id.iso_header_found);
    EXPECT_EQ(id.error_message, "The CHD header is present, but its data track could not be scanned.");
    // The serial sits in the first step, but a failed scan must not report what it had found until
    // then. The region below therefore comes from the expected serial.
    EXPECT_EQ(id.boot_serial, "");
    EXPECT_FALSE(id.serial_match);
    EXPECT_EQ(id.region, "NTSC-U");
}

TEST(DiscIdentity, FailuresAreReportedInTheRecord) {
    REQUIRE_DISCS();
    const fs::path dir = df::scratch("id-fail");
    df::write_text(dir / "missing.cue", "FILE \"gone.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    std::vector<uint8_t> chd = df::read_file(d.chd("cdzs"));
    // A CHD starts with the signature "MComprHD". With its first byte changed the content is no
    // longer a CHD, while the extension still sends the file down the CHD branch.
    chd[0] = 'X';
    df::write_file(dir / "bad.chd", chd);
    df::write_text(dir / "notes.cue", std::string(40000, 'n'));  // large enough to be probed
    df::write_text(dir / "empty.iso", "");
    fs::create_directories(dir / "folder.iso");
    // Each link points at the other, so following either never reaches a file. The first can be
    // made before its target exists, because a link's target is not checked.
    fs::create_symlink(dir / "loop-b.cue", dir / "loop-a.cue");
    fs::create_symlink(dir / "loop-a.cue", dir / "loop-b.cue");

    struct Case {
        const char* what;
        fs::path path;
        bool image_opened;
        bool netplay_ok;
        std::string error;
    } cases[] = {
        {"empty path", "", false, false, "Could not open the disc image or its CUE-referenced BIN file."},
        {"missing file", dir / "absent.bin", false, false, "Could not open the disc image or its CUE-referenced BIN file."},
        // What the disc reader cannot open is no image, whatever the file holds; the note says why.
        {"cue with a missing file", dir / "missing.cue", false, false,
         "The cue sheet \"missing.cue\" references files that are not next to it: \"gone.bin\"."},
        {"text file named .cue", dir / "notes.cue", false, false, "The cue sheet \"notes.cue\" names no FILE."},
        {"empty image", dir / "empty.iso", false, false, "The disc image file is empty."},
        {"folder", dir / "folder.iso", false, false, "Could not open the disc image or its CUE-referenced BIN file."},
        // The CHD branch never judges netplay, so the initial value stays.
        {"corrupt chd", dir / "bad.chd", false, true, "Could not open or decode the CHD disc image."},
        {"cue symlink loop", dir / "loop-a.cue", false, false, "The cue sheet \"loop-a.cue\" could not be read."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No netplay demands are passed, yet netplay_ok is expected to be false for everything but
        // the CHD, since an unopened table of contents is itself a reason to refuse.
        DiscIdentity id = identify(c.path);
        EXPECT_FALSE(id.toc_opened);
        EXPECT_EQ(id.image_opened, c.image_opened);
        EXPECT_EQ(id.error_message, c.error);
        EXPECT_EQ(id.toc_fingerprint, "");
        EXPECT_EQ(id.netplay_ok, c.netplay_ok);
    }
}

TEST(DiscIdentity, NetplayJudgement) {
    REQUIRE_DISCS();
    // Supplies the lead-out and fingerprint that the "all met" case demands, so that case follows
    // the size of the generated disc.
    const DiscIdentity cue2 = identify(d.cue2);
    struct Case {
        const char* what;
        fs::path path;
        // In order: whether the full cue sheet is required, the track count (0 demands nothing),
        // whether to compare the lead-out, the lead-out itself, and the fingerprint (empty demands
        // nothing). The first unmet demand gives the message: the bare .iso also lacks a second
        // track, but is refused for its missing cue sheet.
        NetplayDiscExpect e;
        bool ok;
        std::string message;
    } cases[] = {
        {"all met", d.cue2, {true, 2, true, cue2.leadout_lba, cue2.toc_fingerprint}, true, ""},
        {"bare track file needs its cue first", d.iso, {true, 2, false, 0, ""}, false,
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {"track count", d.cue, {false, 2, false, 0, ""}, false,
         "Disc has 1 track(s); netplay requires 2 (use the supported multi-track .cue dump)."},
        {"lead-out", d.cue2, {false, 0, true, 5, ""}, false,
         "Disc lead-out LBA " + std::to_string(cue2.leadout_lba) + " != required 5."},
        {"fingerprint letter case", d.cue2, {false, 0, false, 0, "ABC"}, false,
         "Disc TOC fingerprint does not match this build's required dump."},
        {"missing disc", d.dir / "absent.bin", {false, 0, false, 0, ""}, false, "Disc TOC could not be opened for netplay."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiscIdentity id = identify(c.path, "", &c.e);
        EXPECT_EQ(id.netplay_ok, c.ok);
        EXPECT_EQ(id.netplay_message, c.message);
    }
    // The judgement is kept apart from CHD images (an open question): they come back acceptable.
    NetplayDiscExpect strict{true, 9, false, 0, ""};
    // The disc has two tracks and nine are demanded, so an acceptable answer can only mean that no
    // judgement was made.
    DiscIdentity chd = identify(d.chd2("cdzs"), "", &strict);
    EXPECT_TRUE(chd.netplay_ok);
    // And callable on its own.
    DiscIdentity again = cue2;
    KestrovanV4::apply_netplay_disc_expect(again, strict);
    // The same demand fails once it is applied to an identity read through a cue sheet. `again` is
    // a copy, so cue2 keeps its own verdict.
    EXPECT_FALSE(again.netplay_ok);
}

namespace {

// Compares field by field, without stopping at the first difference, so a failure names each field
// that went wrong. A field added to DiscIdentity is checked only once it has a line here.
void expect_same_identity(const DiscIdentity& a, const DiscIdentity& b) {
    EXPECT_EQ(a.image_opened, b.image_opened);
    EXPECT_EQ(a.iso_header_found, b.iso_header_found);
    EXPECT_EQ(a.volume_id, b.volume_id);
    EXPECT_EQ(a.boot_serial, b.boot_serial);
    EXPECT_EQ(a.region, b.region);
    EXPECT_EQ(a.serial_expected, b.serial_expected);
    EXPECT_EQ(a.serial_match, b.serial_match);
    EXPECT_EQ(a.crc_computed, b.crc_computed);
    EXPECT_EQ(a.crc32, b.crc32);
    EXPECT_EQ(a.crc_expected, b.crc_expected);
    EXPECT_EQ(a.crc_match, b.crc_match);
    EXPECT_EQ(a.cue_mounted, b.cue_mounted);
    EXPECT_EQ(a.cue_fallback, b.cue_fallback);
    EXPECT_EQ(a.toc_opened, b.toc_opened);
    EXPECT_EQ(a.track_count, b.track_count);
    EXPECT_EQ(a.leadout_lba, b.leadout_lba);
    EXPECT_EQ(a.toc_fingerprint, b.toc_fingerprint);
    EXPECT_EQ(a.netplay_ok, b.netplay_ok);
    EXPECT_EQ(a.netplay_message, b.netplay_message);
    EXPECT_EQ(a.error_message, b.error_message);
}

} // namespace

// Kept answers are the answers a fresh scan gives, whatever the next question asks.
TEST(DiscIdentity, KeptAnswersEqualFreshOnes) {
    REQUIRE_DISCS();
    const std::vector<uint8_t> bin = df::read_file(d.bin);
    const uint32_t crc = crc32_compute(bin.data(), bin.size());
    // The raw disc has one track, so this demand is refused. The kept answer then has to carry a
    // verdict and message that the earlier question never asked for.
    const NetplayDiscExpect strict{true, 2, false, 0, ""};
    // The fields follow the parameters of identify_disc, so that each question can be put twice in
    // the same words.
    struct Question {
        const char* what;
        fs::path path;
        std::string serial;
        uint32_t crc;
        bool crc_expected, compute_crc;
        const NetplayDiscExpect* expect;
    } questions[] = {
        {"serial expected", d.cue, "slus-00001", 0, false, false, nullptr},
        {"no serial", d.cue, "", 0, false, false, nullptr},
        {"another serial", d.cue, "SCES-00002", 0, false, false, nullptr},
        {"netplay", d.cue, "", 0, false, false, &strict},
        {"crc asked", d.cue, "", crc, true, true, nullptr},
        {"crc not asked after one was made", d.cue, "", 0, false, false, nullptr},
        {"crc expected, not computed", d.cue, "", crc, true, false, nullptr},
        {"another image", d.iso, "", 0, false, false, nullptr},
    };
    for (const Question& q : questions) {
        SCOPED_TRACE(q.what);
        // Keeping is off for the first call so that the reference answer comes from a real scan
        // and not from an earlier round.
        KestrovanV4::disc_identity_keep_answers(false);
        const DiscIdentity fresh = identify_disc(q.path.string(), q.serial, q.crc, q.crc_expected, q.compute_crc, q.expect);
        KestrovanV4::disc_identity_keep_answers(true);
        identify_disc(d.cue.string(), "slus-00001", crc, true, true, nullptr);  // what start-up asks first
        // The question before this one had a serial and a CRC. Anything of them carried over, such
        // as serial_expected or a computed CRC where none was asked for, shows up as a difference
        // from the fresh answer.
        expect_same_identity(identify_disc(q.path.string(), q.serial, q.crc, q.crc_expected, q.compute_crc, q.expect),
                             fresh);
    }
    // An image rewritten while answers are kept is scanned again.
    const fs::path dir = df::scratch("kept");
    const fs::path img = pvd_image(dir, "k.iso", "cdrom:\\SLUS_000.01");
    EXPECT_EQ(identify(img).boot_serial, "SLUS-00001");
    // Rewritten under the same name with another serial and one sector more, 41 instead of 40, so
    // the file differs in size as well as in content.
    pvd_image(dir, "k.iso", "cdrom:\\SLES_000.02", 41 * 2048);
    EXPECT_EQ(identify(img).boot_serial, "SLES-00002");
    // Switched off again so that tests running later in the same process do not get kept answers.
    KestrovanV4::disc_identity_keep_answers(false);
}
