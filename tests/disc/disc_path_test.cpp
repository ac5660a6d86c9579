/*
 * Checks which file resolve_disc_path chooses to mount for the path a user picked, which file
 * holds the disc's data, and what note explains the choice. Most situations are rows of a table:
 * each lists the files of a folder, the pick and the expected answer, and one loop writes the
 * files, resolves the pick and compares the fields. A second test covers an empty path, a relative
 * one and symlink loops. No image is read as a disc here, so one letter is enough content for a
 * track file and only the cue sheets need real text.
 */
#include <gtest/gtest.h>

#include "disc/disc_path.h"
#include "disc_fixture.h"

using KestrovanV4::DiscPathResolution;
using KestrovanV4::resolve_disc_path;
namespace df = disc_fixture;
namespace fs = std::filesystem;

namespace {

// Two files, one track each. Track 2 has its INDEX 01 two seconds into its own file, a pregap of
// 150 frames at 75 a second.
const char* kTwoTrackCue =
    "FILE \"Game (Track 1).bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
    "FILE \"Game (Track 2).bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 00 00:00:00\n  INDEX 01 00:02:00\n";

// Rows of the table are filled by position, so the order of these fields must match the order of
// the values below.
struct PathCase {
    const char* what;
    // A file that should be missing is simply left out of this list, even when a cue sheet names
    // it.
    std::vector<std::pair<std::string, std::string>> disk;     // file name, contents ("" = empty file)
    std::string pick;                                           // what the user chose
    std::string mount;                                          // expected mount file name
    // Differs from `mount` only when a cue sheet is mounted: the sheet is then mounted and the
    // data is in its first track file. In the other rows both are the same file.
    std::string data;                                           // expected data file name
    // mounted: a usable cue sheet was chosen. redirected: the user picked a track file and got its
    // cue sheet instead. fallback: the user picked a cue sheet that cannot be used and got a bare
    // image instead. The last two exclude each other in these rows.
    bool mounted, redirected, fallback;
    // Compared word for word; empty when there is nothing to tell. A redirect gets a note only if
    // it brings in more tracks: two in the first row, one and therefore silence in the second.
    std::string note;
};

// Rows with a cue sheet that fails and no image to fall back on keep the picked sheet as both
// paths, with all three flags false and the reason in the note.
const PathCase kCases[] = {
    {"audio track redirects to its cue",
     {{"Game.cue", kTwoTrackCue}, {"Game (Track 1).bin", "d"}, {"Game (Track 2).bin", "a"}},
     "Game (Track 2).bin", "Game.cue", "Game (Track 1).bin", true, true, false,
     "Mounting \"Game.cue\" instead of \"Game (Track 2).bin\" so the disc's 2 tracks (including CD audio) are available."},
    {"single-track cue redirects without a note",
     {{"One.cue", "FILE \"ONE.BIN\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"}, {"ONE.BIN", "d"}},
     "ONE.BIN", "One.cue", "ONE.BIN", true, true, false, ""},
    {"owner found by walking the folder; a cue naming other files ignored",
     {{"aaa.cue", "FILE \"x.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"}, {"x.bin", "x"},
      {"zzz.cue", "FILE \"data.img\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"}, {"data.img", "d"}},
     "data.img", "zzz.cue", "data.img", true, true, false, ""},
    {"bare image without a cue",
     {{"lone.iso", "d"}},
     "lone.iso", "lone.iso", "lone.iso", false, false, false, ""},
    {"usable cue",
     {{"Game.cue", kTwoTrackCue}, {"Game (Track 1).bin", "d"}, {"Game (Track 2).bin", "a"}},
     "Game.cue", "Game.cue", "Game (Track 1).bin", true, false, false, ""},
    {"cue with its only file missing falls back to a sibling",
     {{"Game.cue", "FILE \"Other.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"}, {"Game.bin", "d"}},
     "Game.cue", "Game.bin", "Game.bin", false, false, true,
     "The cue sheet \"Game.cue\" does not resolve to a usable BINARY payload; falling back to \"Game.bin\". CD audio "
     "tracks described by the cue will not be available."},
    {"sibling found by walking the folder",
     {{"Game.cue", "FILE \"Other.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"}, {"Game.CAR", "d"}},
     "Game.cue", "Game.CAR", "Game.CAR", false, false, true,
     "The cue sheet \"Game.cue\" does not resolve to a usable BINARY payload; falling back to \"Game.CAR\". CD audio "
     "tracks described by the cue will not be available."},
    {"WAVE file without another image",
     {{"W.cue", "FILE \"a.wav\" WAVE\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n"}, {"a.wav", "a"}},
     "W.cue", "W.cue", "W.cue", false, false, false,
     "The cue sheet \"W.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and "
     "cannot be mounted."},
    {"WAVE audio with a BINARY data file falls back to the data file",
     {{"W.cue", "FILE \"d.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\nFILE \"a.wav\" WAVE\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n"},
      {"d.bin", "d"}, {"a.wav", "a"}},
     "W.cue", "d.bin", "d.bin", false, false, true,
     "The cue sheet \"W.cue\" does not resolve to a usable BINARY payload; falling back to \"d.bin\". CD audio tracks "
     "described by the cue will not be available."},
    {"missing files named in cue order as written",
     {{"M.cue", "FILE \"Sub\\Track 1.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
                "FILE \"track 2.bin\" BINARY\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n"}},
     "M.cue", "M.cue", "M.cue", false, false, false,
     "The cue sheet \"M.cue\" references files that are not next to it: \"Sub\\Track 1.bin\", \"track 2.bin\"."},
    {"zero-length track file is still there",
     {{"Z.cue", "FILE \"z.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"}, {"z.bin", ""}},
     "Z.cue", "Z.cue", "z.bin", true, false, false, ""},
    {"cue that names no file",
     {{"N.cue", "REM nothing\n"}},
     "N.cue", "N.cue", "N.cue", false, false, false, "The cue sheet \"N.cue\" names no FILE."},
    {"cue that cannot be read",
     {},
     "Gone.cue", "Gone.cue", "Gone.cue", false, false, false, "The cue sheet \"Gone.cue\" could not be read."},
    {"chd and other extensions pass through",
     {{"g.chd", "x"}},
     "g.chd", "g.chd", "g.chd", false, false, false, ""},
    {"unrelated extension",
     {{"notes.txt", "x"}},
     "notes.txt", "notes.txt", "notes.txt", false, false, false, ""},
};

} // namespace

TEST(DiscPath, Resolution) {
    int n = 0;
    for (const PathCase& c : kCases) {
        SCOPED_TRACE(c.what);
        // Each row gets a numbered folder of its own. Resolution looks at neighbouring files, so
        // leftovers of another row could be taken for an owner or a sibling.
        const fs::path dir = df::scratch("path" + std::to_string(n++));
        for (const auto& [name, text] : c.disk) df::write_text(dir / name, text);
        DiscPathResolution r = resolve_disc_path(dir / c.pick);
        // The user's own choice must survive a redirect or a fallback, since only the mount and
        // data paths may move to another file.
        EXPECT_EQ(r.requested_path, dir / c.pick);
        EXPECT_EQ(r.mount_path.filename().string(), c.mount);
        // The table holds bare file names, so the folder is checked apart: a file of the right
        // name elsewhere would pass the line above.
        EXPECT_EQ(r.mount_path.parent_path(), dir);
        EXPECT_EQ(r.data_path.filename().string(), c.data);
        EXPECT_EQ(r.cue_mounted, c.mounted);
        EXPECT_EQ(r.cue_redirected, c.redirected);
        EXPECT_EQ(r.cue_fallback, c.fallback);
        EXPECT_EQ(r.note, c.note);
    }
}

TEST(DiscPath, RelativeEmptyAndLoopingPaths) {
    // An empty pick must stay empty. Joined to the current folder, as a relative path is, it would
    // name that folder instead.
    DiscPathResolution empty = resolve_disc_path("");
    EXPECT_TRUE(empty.requested_path.empty());
    EXPECT_TRUE(empty.mount_path.empty());
    EXPECT_EQ(empty.note, "");

    DiscPathResolution rel = resolve_disc_path("some/where/x.iso");
    // A relative path is resolved against the current folder, and the file does not have to exist
    // for that.
    EXPECT_EQ(rel.requested_path, fs::current_path() / "some/where/x.iso");
    EXPECT_EQ(rel.mount_path, rel.requested_path);

    // Symlink loops answer through the fields, never by throwing.
    const fs::path dir = df::scratch("loops");
    // Two pairs of links that point at each other: a.cue with b.cue, and x.bin with y.bin. The
    // names are there in the folder listing, but following them never reaches a file.
    fs::create_symlink(dir / "b.cue", dir / "a.cue");
    fs::create_symlink(dir / "a.cue", dir / "b.cue");
    fs::create_symlink(dir / "y.bin", dir / "x.bin");
    fs::create_symlink(dir / "x.bin", dir / "y.bin");
    df::write_text(dir / "x.cue", "FILE \"x.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    DiscPathResolution a = resolve_disc_path(dir / "a.cue");
    EXPECT_EQ(a.note, "The cue sheet \"a.cue\" could not be read.");
    DiscPathResolution x = resolve_disc_path(dir / "x.bin");
    // x.cue does name x.bin, yet it must not be mounted for it, because the sheet's only file
    // cannot be reached.
    EXPECT_FALSE(x.cue_redirected);
    // The looping x.bin counts as missing for the cue, yet the folder walk still offers it as the
    // sibling image; opening it fails later, in the reader.
    DiscPathResolution xc = resolve_disc_path(dir / "x.cue");
    EXPECT_FALSE(xc.cue_mounted);
    EXPECT_TRUE(xc.cue_fallback);
    EXPECT_EQ(xc.mount_path, dir / "x.bin");
}
