/*
 * Checks how ISOReader looks up, lists, extracts and parses ISO 9660 entries. The first two tests
 * take their expected extents, sizes and bytes from the external isoinfo tool run on the plain
 * .iso, then hold the reader to them on several image formats. The listing test relies on the
 * fixture's known names and sizes, and the record test feeds hand-built bytes to the static parser
 * without an image. The last test patches size and extent fields in copies of the good image and
 * expects short or empty listings. Tests that use the disc fixture get `d` from REQUIRE_DISCS(),
 * so that line has to come first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <sstream>

#include "disc/iso_reader.h"
#include "disc_fixture.h"

using PS1::ISOFileEntry;
using PS1::ISOReader;
namespace df = disc_fixture;
namespace fs = std::filesystem;

namespace {


struct IsoInfoEntry {
    // In 2048-byte sectors and in bytes respectively; both stay 0 for a key that was never listed.
    uint32_t extent = 0, size = 0;
};

// "isoinfo -l" lines: "----------   0    0    0    68 Dec 13 2026 [     34 00]  SYSTEM.CNF;1"
std::map<std::string, IsoInfoEntry> isoinfo_listing(const fs::path& iso) {
    std::map<std::string, IsoInfoEntry> out;
    std::string text = df::capture(df::shell_quote(df::isoinfo_path()) + " -l -i " + df::shell_quote(iso.string()));
    std::istringstream in(text);
    std::string line, dir;
    // Captures size, extent and name in that order, while IsoInfoEntry takes the extent first, so
    // m[2] is stored before m[1].
    static const std::regex entry(R"(^\S+\s+\d+\s+\d+\s+\d+\s+(\d+)\s+.*\[\s*(\d+)\s+\d+\]\s+(\S+)\s*$)");
    static const std::regex heading(R"(^Directory listing of (\S+))");
    std::smatch m;
    while (std::getline(in, line)) {
        // A heading applies to the entries after it. Its leading slash is cut when the key is
        // built: "/DATA/" and "F042.DAT;1" give "DATA/F042.DAT;1". An entry before any heading
        // would make substr(1) throw on the empty string.
        if (std::regex_search(line, m, heading)) dir = m[1];
        else if (std::regex_search(line, m, entry))
            out[dir.substr(1) + m[3].str()] = IsoInfoEntry{uint32_t(std::stoul(m[2])), uint32_t(std::stoul(m[1]))};
    }
    return out;
}

std::vector<fs::path> images(const df::Discs& d) { return {d.iso, d.cue, d.bin, d.cue2, d.chd("cdzs"), d.chd2("cdfl")}; }

} // namespace

TEST(Iso9660, FindFileAgreesWithIsoinfo) {
    REQUIRE_DISCS();
    auto listing = isoinfo_listing(d.iso);
    // Checked before the lookups below, since operator[] on a missing key inserts a zeroed entry
    // instead of failing.
    ASSERT_TRUE(listing.count("SYSTEM.CNF;1")) << "isoinfo output not understood";
    const IsoInfoEntry cnf = listing["SYSTEM.CNF;1"];
    const IsoInfoEntry f042 = listing["DATA/F042.DAT;1"];
    ASSERT_NE(f042.extent, 0u);
    for (const fs::path& image : images(d)) {
        SCOPED_TRACE(image.filename().string());
        ISOReader r;
        ASSERT_TRUE(r.Open(image.string()));
        struct Case {
            const char* path;
            bool found;
            const char* name;
        } cases[] = {
            {"system.cnf", true, "SYSTEM.CNF"},
            {"SYSTEM.CNF", true, "SYSTEM.CNF"},
            {"/SYSTEM.CNF", true, "SYSTEM.CNF"},
            {"\\System.Cnf", true, "SYSTEM.CNF"},
            {"SYSTEM.CNF;1", false, ""},
            {"cdrom:SYSTEM.CNF", false, ""},
            {"data/f042.dat", true, "F042.DAT"},
            {"DATA\\F042.DAT", true, "F042.DAT"},
            {"DATA", true, "DATA"},
            {"DATA/F042.DAT/X", false, ""},
            {"NOPE/F042.DAT", false, ""},
            {"F042.DAT", false, ""},
        };
        // The table fixes the path rules: case is ignored, either slash separates, and one leading
        // slash is accepted. A ";1" version or a "cdrom:" prefix is not stripped, and a bare file
        // name is not searched for in subdirectories.
        for (const Case& c : cases) {
            ISOFileEntry e;
            ASSERT_EQ(r.FindFile(c.path, e), c.found) << c.path;
            if (c.found) {
                EXPECT_EQ(e.name, c.name) << c.path;
            }
        }
        ISOFileEntry e;
        ASSERT_TRUE(r.FindFile("system.cnf", e));
        EXPECT_EQ(e.lba, cnf.extent);
        EXPECT_EQ(e.size, cnf.size);
        EXPECT_FALSE(e.is_directory);
        ASSERT_TRUE(r.FindFile("DATA/F042.DAT", e));
        EXPECT_EQ(e.lba, f042.extent);
        EXPECT_EQ(e.size, f042.size);
        EXPECT_EQ(r.GetFileSize("README.TXT"), listing["README.TXT;1"].size);
        EXPECT_EQ(r.GetFileSize("nope"), 0u);
    }
}

TEST(Iso9660, ReadFileEqualsIsoinfoExtract) {
    REQUIRE_DISCS();
    const char* files[] = {"SYSTEM.CNF", "SLUS_000.01", "README.TXT", "DATA/F089.DAT"};
    std::map<std::string, std::string> extracted;
    for (const char* f : files) {
        // isoinfo wants the absolute path with its version suffix, whereas the reader is asked for
        // the same file without either.
        extracted[f] = df::capture(df::shell_quote(df::isoinfo_path()) + " -i " + df::shell_quote(d.iso.string()) + " -x " +
                                   df::shell_quote(std::string("/") + f + ";1"));
        ASSERT_FALSE(extracted[f].empty()) << f;
    }
    for (const fs::path& image : images(d)) {
        SCOPED_TRACE(image.filename().string());
        ISOReader r;
        ASSERT_TRUE(r.Open(image.string()));
        for (const char* f : files) {
            const std::string& want = extracted[f];
            // The 5000 spare bytes hold a 0xCC pattern, so copying the padding of the file's last
            // sector would show at got[want.size()].
            std::vector<uint8_t> got(want.size() + 5000, 0xCC);
            ASSERT_EQ(r.ReadFile(f, got.data(), got.size()), want.size()) << f;
            EXPECT_EQ(0, std::memcmp(got.data(), want.data(), want.size())) << f;
            EXPECT_EQ(got[want.size()], 0xCC) << "wrote past the file's size: " << f;
            // A smaller maximum copies exactly that much.
            std::vector<uint8_t> part(want.size(), 0xCC);
            // 2100 ends 52 bytes into a second 2048-byte sector, so larger files test a cut just
            // past a sector boundary. A 723-byte file is cut at 361 instead. Either way max is
            // below want.size(), which keeps part[max] in range.
            const size_t max = want.size() > 2100 ? 2100 : want.size() / 2;
            ASSERT_EQ(r.ReadFile(f, part.data(), max), max) << f;
            EXPECT_EQ(0, std::memcmp(part.data(), want.data(), max));
            EXPECT_EQ(part[max], 0xCC);
        }
        std::string cnf(200, '\0');
        size_t n = r.ReadFile("system.cnf", reinterpret_cast<uint8_t*>(cnf.data()), cnf.size());
        // find() returning 0 means the text starts with this line; an empty read would give npos
        // and fail.
        EXPECT_EQ(cnf.substr(0, n).find("BOOT = cdrom:\\SLUS_000.01;1"), 0u);
        EXPECT_EQ(r.ReadFile("system.cnf", nullptr, 10), 0u);
        EXPECT_EQ(r.ReadFile("absent", reinterpret_cast<uint8_t*>(cnf.data()), 10), 0u);
    }
}

TEST(Iso9660, ListingsSpanSectorsAndSkipDotEntries) {
    REQUIRE_DISCS();
    ISOReader r;
    ASSERT_TRUE(r.Open(d.cue.string()));
    std::vector<ISOFileEntry> root = r.ListFiles("");
    std::vector<std::string> names;
    for (const ISOFileEntry& e : root) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"DATA", "README.TXT", "SLUS_000.01", "SYSTEM.CNF"}));
    ASSERT_TRUE(root[0].is_directory);
    EXPECT_GT(root[0].size, 2048u) << "the DATA directory must span more than one sector";

    std::vector<ISOFileEntry> data = r.ListFiles("data");
    // Must be an ASSERT: the loop below indexes data[i] up to this count.
    ASSERT_EQ(data.size(), df::kDataFiles);
    for (uint32_t i = 0; i < df::kDataFiles; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03u.DAT", i);
        EXPECT_EQ(data[i].name, name);
        // The fixture's size rule makes each file's size distinct, for example 394 bytes for
        // F042.DAT, so a size paired with the wrong name is noticed.
        EXPECT_EQ(data[i].size, 100 + i * 7);
    }
    EXPECT_EQ(r.ListFilesByLBA(root[0].lba, root[0].size).size(), df::kDataFiles);
    EXPECT_TRUE(r.ListFiles("README.TXT").empty());     // a file is not a directory
    EXPECT_TRUE(r.ListFiles("NOPE").empty());
    EXPECT_TRUE(r.ListFilesByLBA(0, 2048).empty());
    EXPECT_TRUE(r.ListFilesByLBA(root[0].lba, 0).empty());
    // Packs two values: the directory's size in the high 32 bits and its sector in the low 32.
    const uint64_t rd = r.GetRootDirectory();
    EXPECT_EQ(uint32_t(rd >> 32), 2048u);
    EXPECT_NE(uint32_t(rd), 0u);

    // A reader that was never opened gets requests that succeed on the open one, including the
    // real root extent, so only the missing image can explain the empty results.
    ISOReader closed;
    ISOFileEntry e;
    EXPECT_TRUE(closed.ListFiles("").empty());
    EXPECT_FALSE(closed.FindFile("SYSTEM.CNF", e));
    EXPECT_TRUE(closed.ListFilesByLBA(uint32_t(rd), 2048).empty());
}

TEST(Iso9660, DirectoryRecordParse) {
    uint8_t rec[64] = {};
    ISOFileEntry e;
    // The fixed part of a record is 33 bytes and the identifier needs at least one more, so 34 is
    // the smallest length accepted.
    rec[0] = 32;
    EXPECT_FALSE(ISOReader::ParseDirectoryRecord(rec, e));
    rec[0] = 34;
    rec[32] = 1;
    rec[33] = 0x01;
    ASSERT_TRUE(ISOReader::ParseDirectoryRecord(rec, e));
    EXPECT_EQ(e.name, "..");
    rec[33] = 0x00;
    ASSERT_TRUE(ISOReader::ParseDirectoryRecord(rec, e));
    EXPECT_EQ(e.name, ".");
    // The identifier never reaches past the record, whatever its length byte says.
    std::memset(rec, 0, sizeof rec);
    // A 40-byte record leaves 40 - 33 = 7 identifier bytes, hence "ABCDEFG" despite the claimed
    // 200. Only the little-endian halves of extent and size are set, so the expected 0x34 and 0x44
    // also show which half is read.
    rec[0] = 40;
    rec[2] = 0x34;
    rec[10] = 0x44;
    rec[25] = 0x02;
    rec[32] = 200;
    std::memcpy(rec + 33, "ABCDEFGHIJKLMN", 14);
    ASSERT_TRUE(ISOReader::ParseDirectoryRecord(rec, e));
    EXPECT_EQ(e.name, "ABCDEFG");
    EXPECT_EQ(e.lba, 0x34u);
    EXPECT_EQ(e.size, 0x44u);
    EXPECT_TRUE(e.is_directory);
    rec[32] = 0;
    EXPECT_FALSE(ISOReader::ParseDirectoryRecord(rec, e));
    // The same value twice, little-endian first and then big-endian.
    const uint8_t both[8] = {0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(ISOReader::Read733(both), 0x12345678u);
}

// Damaged directory records: sizes that claim gigabytes or nothing, and a root beyond the image.
TEST(Iso9660, DamagedDirectorySizes) {
    REQUIRE_DISCS();
    const fs::path dir = df::scratch("iso-damage");
    const std::vector<uint8_t> good = df::read_file(d.iso);
    ISOReader probe;
    ASSERT_TRUE(probe.Open(d.iso.string()));
    const uint32_t root_lba = uint32_t(probe.GetRootDirectory());
    // Offset of the DATA record's both-endian size inside the root directory sector.
    size_t data_size_at = 0;
    // Steps by each record's own length byte; a zero length marks the end of the records in the
    // sector.
    for (size_t c = size_t(root_lba) * 2048; c < size_t(root_lba + 1) * 2048 && good[c];) {
        if (good[c + 32] == 4 && std::memcmp(&good[c + 33], "DATA", 4) == 0) data_size_at = c + 10;
        c += good[c];
    }
    ASSERT_NE(data_size_at, 0u);
    // Patches a fresh copy, so damage does not add up between cases. Both byte orders are written
    // to keep the field consistent: 0x7FFFFFF0 becomes F0 FF FF 7F, then 7F FF FF F0.
    auto patched = [&](size_t at, uint32_t v) {
        std::vector<uint8_t> b = good;
        for (int i = 0; i < 4; ++i) {
            b[at + size_t(i)] = uint8_t(v >> (8 * i));
            b[at + 7 - size_t(i)] = uint8_t(v >> (8 * i));
        }
        return b;
    };
    // Sector 16 is the primary volume descriptor, with the root record at byte 156; adding 2
    // reaches its extent (158) and adding 10 its size (166).
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        size_t root_entries;
        size_t data_entries;
    } cases[] = {
        {"DATA claims 4 GiB", data_size_at, 0xFFFFF800u, 4, 0},
        {"DATA claims 2 MiB", data_size_at, 2u << 20, 4, 0},
        {"DATA size 0 lists one sector", data_size_at, 0, 4, 0 /* filled below */},
        {"root claims 4 GiB", 16 * 2048 + 166, 0xFFFFF800u, 0, 0},
        {"root beyond the image", 16 * 2048 + 158, 0x7FFFFFF0u, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path p = dir / "damaged.iso";
        df::write_file(p, patched(c.at, c.value));
        ISOReader r;
        // Opening must succeed even with a damaged root; the damage shows only as empty listings.
        ASSERT_TRUE(r.Open(p.string()));
        EXPECT_EQ(r.ListFiles("").size(), c.root_entries);
        std::vector<ISOFileEntry> data = r.ListFiles("DATA");
        // The size-0 row ignores data_entries: one sector holds some of the files but not all, so
        // a range is checked.
        if (c.value == 0) {
            EXPECT_GT(data.size(), 10u);
            EXPECT_LT(data.size(), size_t(df::kDataFiles));
        } else {
            EXPECT_EQ(data.size(), c.data_entries);
        }
        ISOFileEntry e;
        // Fails in every case, including size 0, where F089.DAT lies beyond the single sector that
        // is listed.
        EXPECT_EQ(r.FindFile("DATA/F089.DAT", e), false);
    }
}
