// Bad input for every disc reader: fifos, devices, folders and oversized files where images,
// cue sheets and executables should be; cue sheets built to be slow; CHD headers that claim
// huge sizes; cooked CHD tracks; short sector buffers. Readers that could hang or blow up run
// in a child process (tests/disc/hostile_paths.h). Their cost is counted, never timed: reads and
// bytes read (the kernel's counts) and, for cue sheets, the text split into lines and the folder
// entries compared with FILE names (the reader's own counts).
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <filesystem>

#include "disc/cd_sector.h"
#include "disc/cue_sheet.h"
#include "disc/cue_sheet_work.h"
#include "disc/disc_identity.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"
#include "disc/iso_reader_c.h"
#include "disc/ps1_exe_parser.h"
#include "disc_fixture.h"
#include "fake_mod_disc_patch.h"
#include "host_file.h"
#include "hostile_paths.h"

using PS1::ISOReader;
namespace df = disc_fixture;
namespace fs = std::filesystem;

namespace {

using Sector = std::vector<uint8_t>;

void expect_bounded(const hostile::Outcome& o, const std::string& label) {
    ASSERT_TRUE(o.finished) << label << ": " << hostile::describe(o);
    EXPECT_TRUE(o.reads.known()) << label << ": the kernel's read counts are needed for the bound on reads";
    if (!hostile::measured()) return;
    EXPECT_LT(o.peak_growth_kib, hostile::kReaderKib) << label << ": " << hostile::describe(o);
}

hostile::WorkCounts cue_work() {
    const KestrovanV4::CueSheetWork w = KestrovanV4::cue_sheet_work_for_tests();
    return {w.text_bytes, w.folder_entries};
}

unsigned long long folder_entries(const fs::path& dir) {
    return (unsigned long long)std::distance(fs::directory_iterator(dir), fs::directory_iterator());
}

// A disc has at most 99 tracks: the reader resolves at most 99 FILE names a sheet.
constexpr unsigned long long kMaxCueFiles = 99;

// What reading a cue sheet of `size` bytes cost in a folder of `entries`: each line split once (a
// reader that looks for its sheet reads it once or twice), and at most one folder listing for each
// FILE name not found as written (99 at most, so a sheet of 99 missing names lists the folder 99
// times; the bound is twice that), never one for every line or for every name before it.
void expect_cue_work(const hostile::Outcome& o, unsigned long long size, unsigned long long entries,
                     const std::string& label) {
    expect_bounded(o, label);
    ASSERT_EQ(o.work.size(), 2u) << label << ": " << hostile::describe(o);
    EXPECT_LE(o.work[0], hostile::linear_bound(size)) << label << ": " << hostile::describe(o);
    EXPECT_LE(o.work[1], 2 * kMaxCueFiles * entries) << label << ": " << hostile::describe(o);
}

std::string open_result(const fs::path& p) {
    ISOReader r;
    return r.Open(p.string()) ? "open" : "refused";
}

} // namespace

TEST(HostileDisc, CookedChdTracksReadLikeTheirImages) {
    REQUIRE_DISCS();
    ISOReader iso, bin, mode1, mode2;
    ASSERT_TRUE(iso.Open(d.iso.string()));
    ASSERT_TRUE(bin.Open(d.bin.string()));
    ASSERT_TRUE(mode1.Open(d.chd_mode1.string()));
    ASSERT_TRUE(mode2.Open(d.chd_mode2.string()));
    for (ISOReader* r : {&mode1, &mode2}) {
        EXPECT_EQ(r->GetVolumeID(), "KVTESTDISC");
        EXPECT_EQ(r->GetSectorCount(), d.data_sectors);
        PS1::ISOFileEntry e;
        ASSERT_TRUE(r->FindFile("SYSTEM.CNF", e));
        std::vector<uint8_t> text(e.size);
        ASSERT_EQ(r->ReadFile("SYSTEM.CNF", text.data(), text.size()), e.size);
        EXPECT_EQ(std::string(text.begin(), text.end()).substr(0, 26), "BOOT = cdrom:\\SLUS_000.01;");
    }
    Sector want(2048), got(2048), raw(2352), dumped(2352);
    for (uint32_t lba = 0; lba < d.data_sectors; ++lba) {
        ASSERT_TRUE(iso.ReadSector(lba, want.data()));
        ASSERT_TRUE(mode1.ReadSector(lba, got.data()));
        ASSERT_EQ(got, want) << "MODE1/2048 user data at " << lba;
        ASSERT_TRUE(mode2.ReadSector(lba, got.data()));
        ASSERT_EQ(got, want) << "MODE2/2336 user data at " << lba;

        // A raw read of a 2048-byte track is the sector as our own raw writer makes it, so the
        // CD-ROM controller's bytes 24-2071 are the user data.
        ASSERT_TRUE(mode1.ReadRawSector(lba, raw.data()));
        PS1::cd_encode_mode2_form1(lba, want.data(), 0x08, dumped.data());
        ASSERT_EQ(raw, dumped) << "MODE1/2048 raw at " << lba;
        ASSERT_EQ(0, std::memcmp(raw.data() + 24, want.data(), 2048));
        // A 2336-byte track keeps its subheader, EDC and ECC: only sync and header are made up.
        ASSERT_TRUE(mode2.ReadRawSector(lba, raw.data()));
        ASSERT_TRUE(bin.ReadRawSector(lba, dumped.data()));
        ASSERT_EQ(raw, dumped) << "MODE2/2336 raw at " << lba;
    }
}

TEST(HostileDisc, SectorBuffersShorterThanASectorAreRefused) {
    REQUIRE_DISCS();
    PS1::ISOReader* cue = iso_open(d.cue.string().c_str());
    ASSERT_NE(cue, nullptr);
    fake_disc_patch_calls().clear();
    uint8_t buf[2352];
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(iso_read_sector(cue, 16, buf, 512), 0);
    EXPECT_EQ(iso_read_sector(cue, 16, buf, 2047), 0);
    EXPECT_EQ(iso_read_sector(cue, 16, nullptr, 2048), 0);
    EXPECT_EQ(buf[512], 0xEE);     // nothing was written past what the caller said it holds
    EXPECT_EQ(buf[0], 0xEE);
    EXPECT_TRUE(fake_disc_patch_calls().empty());
    EXPECT_EQ(iso_read_sector(cue, 16, buf, 2048), 1);
    iso_close(cue);
}

TEST(HostileDisc, ReadersRefuseFifosDevicesAndFoldersWithoutBlocking) {
    REQUIRE_DISCS();
    const fs::path dir = df::scratch("hostile-open");
    for (const char* ext : {".cue", ".bin", ".iso", ".chd", ".exe"}) {
        hostile::make_fifo(dir / (std::string("fifo") + ext));
        hostile::make_link(dir / (std::string("zero") + ext), "/dev/zero");
        fs::create_directories(dir / (std::string("dir") + ext));
    }
    df::write_text(dir / "names-fifo.cue", "FILE \"fifo.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    df::write_text(dir / "names-zero.cue", "FILE \"zero.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    const std::string kinds[] = {"fifo", "zero", "dir", "names-fifo", "names-zero"};

    for (const std::string& kind : kinds) {
        for (const char* ext : {".cue", ".bin", ".iso", ".chd"}) {
            const fs::path p = dir / (kind + ext);
            if (!fs::exists(fs::symlink_status(p))) continue;
            SCOPED_TRACE(p.filename().string());
            hostile::Outcome o = hostile::run_bounded([&] { return open_result(p); });
            expect_bounded(o, "Open");
            EXPECT_EQ(o.result, "refused");
            if (std::string(ext) == ".cue") {
                o = hostile::run_bounded([&] { return std::string(KestrovanV4::parse_cue_sheet(p).opened ? "opened" : "unread"); });
                expect_bounded(o, "parse_cue_sheet");
                if (kind.rfind("names-", 0) != 0) {
                    EXPECT_EQ(o.result, "unread");
                }
            }
            o = hostile::run_bounded([&] {
                auto id = KestrovanV4::identify_disc(p.string(), "", 0, false, true, nullptr);
                return std::string(id.image_opened || id.toc_opened ? "opened" : "refused");
            });
            expect_bounded(o, "identify_disc");
            EXPECT_EQ(o.result, "refused");
        }
    }
    for (const char* name : {"fifo.exe", "zero.exe", "dir.exe"}) {
        const fs::path p = dir / name;
        const hostile::Outcome o = hostile::run_bounded([&] {
            std::string error;
            return Kestrovan::PS1ExeParser::parse_file(p, error) ? std::string("parsed") : error;
        });
        expect_bounded(o, name);
        EXPECT_EQ(o.result, "Failed to open file: " + p.string() + " (not a regular file)") << name;
    }
    // A cue sheet larger than the text cap is not read at all.
    df::write_text(dir / "big.cue", "FILE \"a.bin\" BINARY\nREM " + std::string(KestrovanV4::kHostTextFileCap, 'x') + "\n");
    EXPECT_FALSE(KestrovanV4::parse_cue_sheet(dir / "big.cue").opened);
}

TEST(HostileDisc, SiblingCueSheetsThatCannotBeReadAreSkipped) {
    REQUIRE_DISCS();
    const fs::path dir = df::scratch("hostile-siblings");
    fs::copy_file(d.bin, dir / "track.bin");
    // Entries that sort before and after the owner; none of them may stall or flood the scan.
    hostile::make_link(dir / "a-zero.cue", "/dev/zero");
    hostile::make_fifo(dir / "b-fifo.cue");
    fs::create_directories(dir / "c-dir.cue");
    df::write_text(dir / "d-big.cue", "FILE \"track.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\nREM " +
                                          std::string(2 * KestrovanV4::kHostTextFileCap, 'x') + "\n");
    df::write_text(dir / "m-owner.cue", "FILE \"track.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    hostile::make_link(dir / "z-zero.cue", "/dev/zero");
    const hostile::Outcome o = hostile::run_bounded(
        [&] { return KestrovanV4::resolve_disc_path(dir / "track.bin").mount_path.filename().string(); }, 120.0,
        hostile::kReaderReads, cue_work);
    // Only the readable sheets are split into lines: the owner.
    expect_cue_work(o, fs::file_size(dir / "m-owner.cue"), folder_entries(dir), "resolve_disc_path");
    EXPECT_EQ(o.result, "m-owner.cue");
}

TEST(HostileDisc, CueSheetsUpToTheCapParseQuickly) {
    const fs::path dir = df::scratch("hostile-cue-size");
    // A folder the size of a user's downloads, so that each unresolved name costs a listing.
    for (int i = 0; i < 500; ++i) df::write_text(dir / ("other" + std::to_string(i) + ".dat"), "");
    df::write_text(dir / "a.bin", std::string(2352 * 4, '\0'));
    auto fill = [](const std::string& head, const std::string& line) {
        std::string s = head;
        while (s.size() + line.size() <= KestrovanV4::kHostTextFileCap) s += line;
        return s;
    };
    const std::pair<const char*, std::string> cases[] = {
        {"missing files", fill("", "FILE \"Missing.bin\" BINARY\n")},
        {"existing files", fill("", "FILE \"a.bin\" BINARY\n")},
        {"tracks", fill("FILE \"a.bin\" BINARY\n", "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n")},
        {"one long line", "FILE \"a.bin\" BINARY\n" + std::string(KestrovanV4::kHostTextFileCap - 32, 'F') + "\n"},
        {"remarks", fill("FILE \"a.bin\" BINARY\n", "REM FILE FILE FILE\n")},
    };
    for (const auto& [label, text] : cases) {
        ASSERT_LE(text.size(), KestrovanV4::kHostTextFileCap) << label;
        df::write_text(dir / "x.cue", text);
        const unsigned long long entries = folder_entries(dir);
        hostile::Outcome o = hostile::run_bounded(
            [&] {
                const KestrovanV4::CueSheet s = KestrovanV4::parse_cue_sheet(dir / "x.cue");
                return std::to_string(s.files.size()) + " files, " + std::to_string(s.tracks.size()) + " tracks";
            },
            120.0, hostile::kReaderReads, cue_work);
        expect_cue_work(o, text.size(), entries, label);
        o = hostile::run_bounded([&] { return open_result(dir / "x.cue"); }, 120.0, hostile::kReaderReads, cue_work);
        expect_cue_work(o, text.size(), entries, std::string(label) + " (open)");
    }
    // A disc has at most 99 tracks: a sheet naming more files or tracks is no disc.
    df::write_text(dir / "x.cue", fill("", "FILE \"a.bin\" BINARY\n"));
    EXPECT_FALSE(KestrovanV4::parse_cue_sheet(dir / "x.cue").opened);
    std::string tracks = "FILE \"a.bin\" BINARY\n";
    for (int t = 1; t <= 100; ++t) tracks += " TRACK " + std::to_string((t - 1) % 99 + 1) + " AUDIO\n  INDEX 01 00:00:00\n";
    df::write_text(dir / "x.cue", tracks);
    EXPECT_FALSE(KestrovanV4::parse_cue_sheet(dir / "x.cue").opened);
    std::string ninety_nine = "FILE \"a.bin\" BINARY\n";
    for (int t = 1; t <= 99; ++t) ninety_nine += " TRACK " + std::to_string(t) + " AUDIO\n  INDEX 01 00:00:00\n";
    df::write_text(dir / "x.cue", ninety_nine);
    EXPECT_EQ(KestrovanV4::parse_cue_sheet(dir / "x.cue").tracks.size(), 99u);
}

// The fuzzer's find: a compressed hunk map whose header claims 64-bit fields made libchdr shift
// by a negative count (undefined behaviour, seen under UBSan). Every width from 32 up is refused
// before libchdr decodes the map; the widths our images carry still open.
TEST(HostileDisc, ChdMapWithOverwideFieldsIsRefused) {
    REQUIRE_DISCS();
    const fs::path dir = df::scratch("hostile-chd-map");
    for (const char* codec : {"cdlz", "cdzl"}) {
        const std::vector<uint8_t> good = df::read_file(d.chd(codec));
        ASSERT_GT(good.size(), 48u);
        uint64_t map = 0;
        for (int i = 40; i < 48; ++i) map = map << 8 | good[size_t(i)];
        ASSERT_LT(map + 16, good.size()) << codec;
        for (size_t field : {12u, 13u, 14u}) {
            for (uint8_t width : {uint8_t(32), uint8_t(64), uint8_t(255)}) {
                std::vector<uint8_t> bytes = good;
                bytes[size_t(map) + field] = width;
                const fs::path p = dir / "map.chd";
                df::write_file(p, bytes);
                EXPECT_EQ(open_result(p), "refused") << codec << " field " << field << " width " << int(width);
            }
        }
        const fs::path p = dir / "good.chd";
        df::write_file(p, good);
        EXPECT_NE(open_result(p), "refused") << codec;
    }
}

TEST(HostileDisc, ChdHeadersClaimingHugeSizesAreRefusedInBoundedMemory) {
    REQUIRE_DISCS();
    const fs::path dir = df::scratch("hostile-chd");
    const std::vector<uint8_t> good = df::read_file(d.chd("cdlz"));
    auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    const std::pair<const char*, std::pair<size_t, std::string>> edits[] = {
        {"hunks of 97 MB", {56, be32(2448u * 40000)}},
        {"hunks just above 512 KiB", {56, be32(2448u * 215)}},
        {"a terabyte of frames", {32, std::string("\0\0\1\0\0\0\0\0", 8)}},
    };
    // Baseline: libchdr reserves a 256 MiB LZMA dictionary for an LZMA image, but reading every
    // sector touches little of it.
    const hostile::Outcome whole = hostile::run_bounded([&] {
        ISOReader r;
        if (!r.Open(d.chd2("cdlz").string())) return std::string("refused");
        uint8_t buf[2352];
        for (uint32_t lba = 0; lba < r.GetSectorCount(); ++lba)
            if (!r.ReadRawSector(lba, buf)) return "failed at " + std::to_string(lba);
        return std::string("read");
    });
    expect_bounded(whole, "valid LZMA image");
    EXPECT_EQ(whole.result, "read");
    for (const auto& [label, edit] : edits) {
        std::vector<uint8_t> bytes = good;
        std::memcpy(bytes.data() + edit.first, edit.second.data(), edit.second.size());
        const fs::path p = dir / "claim.chd";
        df::write_file(p, bytes);
        const hostile::Outcome o = hostile::run_bounded([&] { return open_result(p); });
        expect_bounded(o, label);
        EXPECT_EQ(o.result, "refused") << label;
    }
}
