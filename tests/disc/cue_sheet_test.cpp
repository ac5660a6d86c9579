/*
 * Tests the cue sheet parser with a table of small sheets, then checks its queries and path
 * helpers directly. For each table row the test creates the listed files in a fresh scratch
 * folder, writes the sheet beside them, parses it and compares files, tracks and the derived
 * answers with the row. The files hold a single character, as only their names and presence matter
 * here. Rows therefore describe both the text of a sheet and the state of the disk around it.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "disc/cue_sheet.h"
#include "disc_fixture.h"

using namespace KestrovanV4;
namespace df = disc_fixture;
namespace fs = std::filesystem;

namespace {

// One expected FILE entry. The name keeps the spelling of the sheet, while on_disk gives the
// spelling actually found, which may differ in letter case or folder separator.
struct FileWant {
    std::string name;
    std::string on_disk;    // resolved file name ("" = as written)
    bool binary;
    bool exists;
};

using TrackWant = std::tuple<int, bool, size_t, uint32_t, uint32_t, bool>;  // number, audio, file, index1, index0, has0

// Flattens a track so that whole lists can be compared with one equality check. The order must
// match TrackWant; the two index positions share a type, so swapping them would still compile.
TrackWant as_tuple(const CueTrack& t) {
    return {t.number, t.audio, t.file_index, t.index1_lba, t.index0_lba, t.has_index0};
}

struct CueCase {
    const char* what;
    std::vector<std::string> disk;      // files to create, relative to the cue's folder
    std::string cue;
    std::vector<FileWant> files;
    std::vector<TrackWant> tracks;
    // Expected true in the rows that have at least one file and whose files are all binary and
    // present. Tracks are not required: the row with broken quotes has none and is still usable.
    bool usable;
    // Also 0 when the sheet has no data track, so 0 alone does not prove that one was found.
    size_t data_index;
};

// Positions are frames from the start of the file, 75 to the second, with no lead-in added:
// 01:02:03 is 62 * 75 + 3 = 4653, and 99:59:74 is the largest accepted, 449999. In the
// out-of-range row, track 4294967298 would become 2 if cut to 32 bits. That row's INDEX 00 value
// of 75 also shows that the bad INDEX 01 lines before it did not count, because an INDEX 00 after
// an accepted INDEX 01 is ignored. A track without an INDEX 01 is not listed at all.
const CueCase kCases[] = {
    {"CRLF and lower-case keywords",
     {"game.bin"},
     "file \"game.bin\" binary\r\n  track 01 mode2/2352\r\n    index 01 00:00:00\r\n",
     {{"game.bin", "", true, true}},
     {{1, false, 0, 0, 0, false}},
     true, 0},
    {"quoted name with spaces in another letter case",
     {"GAME (TRACK 1).bin"},
     "FILE \"Game (Track 1).BIN\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n",
     {{"Game (Track 1).BIN", "GAME (TRACK 1).bin", true, true}},
     {{1, false, 0, 0, 0, false}},
     true, 0},
    {"backslash between folder and file",
     {"sub/Game.bin"},
     "FILE \"sub\\Game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n",
     {{"sub\\Game.bin", "Game.bin", true, true}},
     {{1, false, 0, 0, 0, false}},
     true, 0},
    {"unquoted name; quoted name without a type",
     {"a.bin", "b.bin"},
     "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE \"b.bin\"\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
     {{"a.bin", "", true, true}, {"b.bin", "", false, true}},
     {{1, false, 0, 0, 0, false}, {2, true, 1, 0, 0, false}},
     false, 0},
    // Only the command word makes a FILE line: other commands that contain the letters add nothing.
    {"CDTEXTFILE is not a track file",
     {"g.bin"},
     "CDTEXTFILE \"g.cdt\"\nFILE \"g.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n",
     {{"g.bin", "", true, true}},
     {{1, false, 0, 0, 0, false}},
     true, 0},
    {"TITLE containing file keeps the track",
     {"g.bin"},
     "FILE \"g.bin\" BINARY\n TRACK 01 AUDIO\n  TITLE \"My File\"\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  INDEX 01 00:10:00\n",
     {{"g.bin", "", true, true}},
     {{1, true, 0, 0, 0, false}, {2, true, 0, 750, 0, false}},
     true, 0},
    {"REM PROFILE does not double the disc",
     {"g.bin"},
     "FILE \"g.bin\" BINARY\n REM PROFILE \"g.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n",
     {{"g.bin", "", true, true}},
     {{1, false, 0, 0, 0, false}},
     true, 0},
    {"numbers out of range are skipped, not wrapped",
     {"g.bin"},
     "FILE \"g.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 -1:00:00\n  INDEX 01 00:60:00\n  INDEX 01 00:00:75\n"
     "  INDEX 01 100:00:00\n  INDEX 01 2147483648:00:00\n  INDEX 01 99999999999999999999:00:00\n  INDEX 01 +5:00:00\n"
     "  INDEX 01 00:02\n  INDEX 01 00:02:00x\n  INDEX 100 00:00:00\n  INDEX -1 00:00:00\n  INDEX 00 00:01:00\n"
     "  INDEX 01 99:59:74\n TRACK 0 AUDIO\n  INDEX 01 00:00:00\n TRACK 100 AUDIO\n  INDEX 01 00:00:00\n"
     " TRACK 4294967298 AUDIO\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  INDEX 01 0:0:5 trailing words\n",
     {{"g.bin", "", true, true}},
     {{1, false, 0, 449999, 75, true}, {2, true, 0, 5, 0, false}},
     true, 0},
    {"INDEX 00 then INDEX 01 00:02:00; INDEX 00 after 01 ignored",
     {"d.bin", "a.bin"},
     "FILE \"d.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n  INDEX 00 00:01:00\n"
     "FILE \"a.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 00 00:00:00\n  INDEX 01 00:02:00\n",
     {{"d.bin", "", true, true}, {"a.bin", "", true, true}},
     {{1, false, 0, 0, 0, false}, {2, true, 1, 150, 0, true}},
     true, 0},
    {"lines that do not scan are skipped",
     {"g.bin"},
     "INDEX 01 00:00:00\nFILE \"g.bin\" BINARY\n INDEX 01 00:00:00\n TRACK 01\n INDEX 01 00:00:00\n"
     " TRACK 03 MODE2/2352\n REM comment\n PREGAP 00:02:00\n INDEX 02 00:00:10\n INDEX 01 01:02:03\n",
     {{"g.bin", "", true, true}},
     {{3, false, 0, 4653, 0, false}},
     true, 0},
    {"unterminated and empty quotes add no file but end the track",
     {"g.bin"},
     "FILE \"g.bin\" BINARY\n TRACK 01 MODE2/2352\nFILE \"broken BINARY\n INDEX 01 00:00:00\nFILE \"\" BINARY\n",
     {{"g.bin", "", true, true}},
     {},
     true, 0},
    {"all audio, missing file",
     {},
     "FILE \"music.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n TRACK 02 AUDIO\n INDEX 01 00:03:00\n",
     {{"music.bin", "", true, false}},
     {{1, true, 0, 0, 0, false}, {2, true, 0, 225, 0, false}},
     false, 0},
    {"no FILE at all", {}, "REM nothing\n", {}, {}, false, 0},
};

} // namespace

TEST(CueSheet, ParsesTheFormsDumpsUse) {
    int n = 0;
    for (const CueCase& c : kCases) {
        SCOPED_TRACE(c.what);
        // A folder per row keeps files apart: several rows reuse g.bin, and the missing-file row
        // must not find a leftover.
        const fs::path dir = df::scratch("cue" + std::to_string(n++));
        for (const std::string& f : c.disk) {
            // Needed for names with a folder part, such as sub/Game.bin.
            fs::create_directories((dir / f).parent_path());
            df::write_text(dir / f, "x");
        }
        df::write_text(dir / "disc.cue", c.cue);
        CueSheet s = parse_cue_sheet(dir / "disc.cue");
        ASSERT_TRUE(s.opened);
        // Fatal on purpose, as the loop below indexes the parsed files by the expected count.
        ASSERT_EQ(s.files.size(), c.files.size());
        for (size_t i = 0; i < c.files.size(); ++i) {
            const FileWant& w = c.files[i];
            EXPECT_EQ(s.files[i].name, w.name);
            EXPECT_EQ(s.files[i].binary, w.binary) << w.name;
            EXPECT_EQ(s.files[i].exists, w.exists) << w.name;
            // Only the last path component is compared. The backslash row has to state on_disk,
            // because a backslash is not a separator for fs::path on POSIX systems and the
            // fallback would keep the whole name.
            EXPECT_EQ(s.files[i].path.filename().string(), w.on_disk.empty() ? fs::path(w.name).filename().string() : w.on_disk);
        }
        std::vector<TrackWant> got;
        for (const CueTrack& t : s.tracks) got.push_back(as_tuple(t));
        EXPECT_EQ(got, c.tracks);
        EXPECT_EQ(s.usable(), c.usable);
        EXPECT_EQ(s.data_file_index(), c.data_index);
    }
}

TEST(CueSheet, UnreadableCueAndQueries) {
    // A sheet that cannot be opened gives an empty result whose queries still answer, so callers
    // need not test opened before asking.
    CueSheet missing = parse_cue_sheet("/nonexistent/folder/x.cue");
    EXPECT_FALSE(missing.opened);
    EXPECT_TRUE(missing.files.empty());
    EXPECT_FALSE(missing.usable());
    EXPECT_FALSE(missing.has_non_binary_file());
    EXPECT_EQ(missing.data_file_index(), 0u);

    CueSheet s;
    s.opened = true;
    s.files = {{"a", "a", true, true}, {"b", "b", false, true}};
    EXPECT_TRUE(s.has_non_binary_file());
    EXPECT_FALSE(s.usable());
    // The first three values are number, audio flag and file index. Track 1 is audio and track 2
    // names file 5 of two, so track 3 decides the answer.
    s.tracks = {{1, true, 0, 0, 0, false}, {2, false, 5, 0, 0, false}, {3, false, 1, 0, 0, false}};
    EXPECT_EQ(s.data_file_index(), 1u);     // the data track pointing outside the files is passed over
}

TEST(CueSheet, ExtensionAndRelativeFileHelpers) {
    // A leading dot alone does not start an extension, so ".cue" has none, and a dot in a folder
    // name does not count. An empty extension matches a name without one.
    struct Case {
        const char* path;
        const char* ext;
        bool match;
    } cases[] = {
        {"a.CUE", ".cue", true},   {"dir/Game.Chd", ".chd", true}, {"a.cue.bak", ".cue", false},
        {".cue", ".cue", false},   {"a.cu", ".cue", false},        {"dir.cue/file", ".cue", false},
        {"noext", "", true},
    };
    for (const Case& c : cases) EXPECT_EQ(path_has_extension_ci(c.path, c.ext), c.match) << c.path;

    const fs::path dir = df::scratch("rel");
    df::write_text(dir / "Track.BIN", "x");
    // A match in another letter case returns the spelling on disk. With no match, or no such
    // folder, the plain joined path comes back, so the caller still has a name to report.
    EXPECT_EQ(resolve_cue_relative_file(dir, "track.bin"), dir / "Track.BIN");
    EXPECT_EQ(resolve_cue_relative_file(dir, "other.bin"), dir / "other.bin");
    // An absolute name is accepted too and is not placed below the folder a second time.
    EXPECT_EQ(resolve_cue_relative_file(dir, (dir / "Track.BIN").string()), dir / "Track.BIN");
    EXPECT_EQ(resolve_cue_relative_file(dir / "nope", "track.bin"), dir / "nope" / "track.bin");
    // Without a folder part only an exact name is found.
    EXPECT_EQ(resolve_cue_relative_file("", "track.bin"), fs::path("track.bin"));
}
