/*
 * Checks the text helpers of the configuration loader and the edit that sets one boolean in the
 * [controller] table of game.toml. The helpers are driven by tables of accepted and refused input.
 * The edit tests write a file into a TempProject, call upsert_game_toml_controller_bool and
 * compare the file with the expected bytes. They pin down its contract: true means the file now
 * holds the value, false means the file is as it was before the call.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "config/config_loader.h"
#include "config_test_util.h"
#include "disc/hostile_paths.h"

using namespace KestrovanV4;
using kvtest::error_of;
using kvtest::read_bytes;
using kvtest::TempProject;

namespace {

TEST(ParseHex, AcceptsAndRefuses) {
    // Digits are hex with or without the 0x prefix, so "+10" is 16. Blanks at either end are
    // allowed. A minus sign wraps as in unsigned arithmetic, so "-1" gives the same value as
    // sixteen F digits, the largest that fits. One digit more, 10000000000000000, is 2 to the
    // power 64 and is refused below, as is a prefix or sign without digits.
    const std::pair<const char*, uint64_t> good[] = {
        {"0x80010000", 0x80010000}, {"80010000", 0x80010000}, {"  0X1f", 0x1F}, {"+10", 0x10},
        {"-1", ~uint64_t(0)}, {"0x1F \t", 0x1F}, {"FFFFFFFFFFFFFFFF", ~uint64_t(0)}, {"0", 0},
    };
    for (auto [text, value] : good) EXPECT_EQ(parse_hex(text, "f"), value) << text;
    // Trailing junk is refused instead of silently reading a prefix.
    for (const char* bad : {"", "zz", "0x", "0x8001_0000", "1F zz", "10000000000000000", "-", "0xg"})
        EXPECT_EQ(error_of([&] { parse_hex(bad, "game.entry_pc"); }),
                  std::string("config field 'game.entry_pc': expected hex string, got '") + bad + "' (stoul)")
            << bad;
}

TEST(AspectRatio, Table) {
    // The ends of the range are included: 4:3 and 32:9 pass, while 1:1 and 33:9 below do not.
    // 64:18 is 32:9 in larger terms. The size of the terms counts as well, since 100:75 equals 4:3
    // and is still refused. A blank is tolerated before the second number, but not before the
    // colon or at the end.
    for (const char* ok : {"4:3", "16:9", "21:9", "32:9", "64:18", "16: 9", "+16:9"}) {
        int32_t w = 0, h = 0;
        EXPECT_TRUE(parse_aspect_ratio(ok, w, h)) << ok;
    }
    for (const char* bad : {"1:1", "33:9", "100:75", "0:1", ":9", "16:", "16x:9", "16 :9", "16", "16:9:1", "4:3 "}) {
        // -7 is a marker that no accepted ratio could produce, so a write before the refusal would
        // show.
        int32_t w = -7, h = -7;
        EXPECT_FALSE(parse_aspect_ratio(bad, w, h)) << bad;
        EXPECT_EQ(w, -7);   // outputs untouched on refusal
    }
    // The terms come back as written: 64 and 18, not reduced to 32 and 9.
    int32_t w = 0, h = 0;
    ASSERT_TRUE(parse_aspect_ratio("64:18", w, h));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 18);
}

TEST(PadModesAndStems, Table) {
    // The second argument is the fallback. It differs from the expected result here, so a name
    // that was not recognized would show.
    EXPECT_EQ(pad_mode_from_string("DIGITAL", 1), 2);
    EXPECT_EQ(pad_mode_from_string("Analog", 2), 1);
    EXPECT_EQ(pad_mode_from_string("", 7), 7);
    // The strict parser throws on hybrid and quotes it in lower case.
    EXPECT_NE(error_of([] { pad_mode_from_string("Hybrid", 1); }).find("\"hybrid\" is not selectable"), std::string::npos);
    // The settings variant is lenient: hybrid becomes analog (1) even with 2 as the fallback, and
    // an unknown word gives the fallback instead of an error.
    EXPECT_EQ(pad_mode_from_settings_string("Hybrid", 2), 1);
    EXPECT_EQ(pad_mode_from_settings_string("digital", 1), 2);
    EXPECT_EQ(pad_mode_from_settings_string("x", 9), 9);
    EXPECT_STREQ(pad_mode_to_string(2), "digital");
    // 0 is not one of the two parsed values, yet it still prints as analog.
    EXPECT_STREQ(pad_mode_to_string(0), "analog");
    // One trailing .bin or .exe is removed, in any letter case, and only one: main.exe.bin keeps
    // its .exe. Without a dot, "bin" is a name and stays; ".bin" leaves an empty stem.
    const std::pair<const char*, const char*> stems[] = {
        {"GAME.BIN", "GAME"}, {"main.exe.bin", "main.exe"}, {"boot.Exe", "boot"}, {"game", "game"}, {".bin", ""}, {"bin", "bin"}};
    for (auto [in, out] : stems) EXPECT_EQ(derive_out_stem(in), out) << in;
}

TEST(ProjectRoot, SearchesEightFolders) {
    TempProject p;   // its root holds a .gitignore
    EXPECT_EQ(find_project_root(p.write("a/b/game.toml", "")), p.root());
    std::filesystem::create_directories(p.root() / "a/b/CMakeLists.txt");   // any kind of entry counts
    // Neither folder c nor this game.toml exists: the search works on the path alone. It stops at
    // a/b, the nearest folder with a marker, and not at the root further up.
    EXPECT_EQ(find_project_root(p.root() / "a/b/c/game.toml"), p.root() / "a/b");
    // Nine folders up is too far: the file's own folder comes back.
    const auto deep = p.root() / "x/a/b/c/d/e/f/g/h/game.toml";
    std::filesystem::create_directories(p.root() / "x/.git");
    // Counting from the file's own folder, g is the first and x the eighth, the last one searched.
    // With h added, x becomes the ninth and is missed.
    EXPECT_EQ(find_project_root(p.root() / "x/a/b/c/d/e/f/g/game.toml"), p.root() / "x");
    EXPECT_EQ(find_project_root(deep), deep.parent_path());
}

// The controller edit, byte for byte.
TEST(ControllerEdit, ByteExactCases) {
    struct Case {
        const char* label;
        std::string before;
        std::string after;
    };
    // The rules behind the expected bytes: an existing key line is replaced whole, losing its
    // indent and its trailing comment. A new key goes after the last non-blank line of the table,
    // ahead of the blank lines before the next header. Without a table, a blank line and a new
    // [controller] are appended, after a line break if the last line lacks one. Editing inside a
    // table turns CRLF into LF throughout, while appending leaves the old lines alone. A missing
    // final newline stays missing when the last line is the one replaced.
    const Case cases[] = {
        {"no table, no final newline", "[game]\nname = \"x\"", "[game]\nname = \"x\"\n\n[controller]\nmultitap_analog = true\n"},
        {"empty file", "", "\n[controller]\nmultitap_analog = true\n"},
        {"indented key with comment", "[controller]\np1_mode = \"analog\"\n  multitap_analog = false # old\nlock_mode = true\n",
         "[controller]\np1_mode = \"analog\"\nmultitap_analog = true\nlock_mode = true\n"},
        {"key only in a comment", "[controller]\n# multitap_analog = false\np1_mode = \"digital\"\n\n[video]\nx = 1\n",
         "[controller]\n# multitap_analog = false\np1_mode = \"digital\"\nmultitap_analog = true\n\n[video]\nx = 1\n"},
        {"longer key is another key", "[controller]\nmultitap_analog_x = false\n",
         "[controller]\nmultitap_analog_x = false\nmultitap_analog = true\n"},
        {"empty table", "[controller]\n\n\n[audio]\n", "[controller]\nmultitap_analog = true\n\n\n[audio]\n"},
        {"header with comment, no final newline", "[controller] # pads\nmultitap_analog=false",
         "[controller] # pads\nmultitap_analog = true"},
        {"CRLF with table", "[game]\r\nname = \"x\"\r\n[controller]\r\nmultitap_analog = false\r\n",
         "[game]\nname = \"x\"\n[controller]\nmultitap_analog = true\n"},
        {"CRLF without table", "[game]\r\nname = \"x\"\r\n", "[game]\r\nname = \"x\"\r\n\n[controller]\nmultitap_analog = true\n"},
        {"a sub-table is not the table", "[controller.pads]\nx = 1\n", "[controller.pads]\nx = 1\n\n[controller]\nmultitap_analog = true\n"},
        // Forms the plain rule would miss; each would otherwise leave the key twice.
        {"blanks before equals", "[controller]\nmultitap_analog   = false\n", "[controller]\nmultitap_analog = true\n"},
        {"quoted key", "[controller]\n\"multitap_analog\" = false\n", "[controller]\nmultitap_analog = true\n"},
        {"blanks inside header", "[ controller ]\nmultitap_analog = false\n", "[ controller ]\nmultitap_analog = true\n"},
    };
    TempProject p;
    for (const auto& c : cases) {
        const auto path = p.write("game.toml", c.before);
        EXPECT_TRUE(upsert_game_toml_controller_bool(path, "multitap_analog", true)) << c.label;
        EXPECT_EQ(read_bytes(path), c.after) << c.label;
    }
    const auto created = p.root() / "new.toml";
    // A missing file is treated like an empty one and is created with the table.
    EXPECT_TRUE(upsert_game_toml_controller_bool(created, "multitap_analog", false));
    EXPECT_EQ(read_bytes(created), "\n[controller]\nmultitap_analog = false\n");
}

TEST(ControllerEdit, RefusesWithoutTouchingTheFile) {
    TempProject p;
    const auto path = p.write("game.toml", "[game]\nname = \"x\"\n");
    EXPECT_FALSE(upsert_game_toml_controller_bool(path, nullptr, true));
    EXPECT_FALSE(upsert_game_toml_controller_bool(path, "", true));
    // Files that define the controller table another way: a second [controller] would break them.
    for (const std::string text : {"controller = { multitap_analog = false }\n[game]\n", "controller.lock_mode = true\n",
                                   "[[controller]]\nx = 1\n", "[controller]\nmultitap_analog.x = 1\n"}) {
        // In turn: an inline table, a dotted key that creates the table implicitly, an array of
        // tables, and a [controller] in which multitap_analog is itself a table, so that giving it
        // a boolean would define it twice.
        const auto f = p.write("other.toml", text);
        EXPECT_FALSE(upsert_game_toml_controller_bool(f, "multitap_analog", true)) << text;
        EXPECT_EQ(read_bytes(f), text);
    }
    // A game.toml that cannot be read is never replaced by a file holding only [controller].
    std::filesystem::create_directories(p.root() / "dir.toml");
    EXPECT_FALSE(upsert_game_toml_controller_bool(p.root() / "dir.toml", "multitap_analog", true));
    EXPECT_TRUE(std::filesystem::is_directory(p.root() / "dir.toml"));
    // Root reads files whatever their permission bits say, so the refusal could not be provoked
    // there.
    if (::geteuid() != 0) {
        const auto locked = p.write("locked.toml", "[game]\nname = \"keep\"\n");
        std::filesystem::permissions(locked, std::filesystem::perms::none);
        EXPECT_FALSE(upsert_game_toml_controller_bool(locked, "multitap_analog", true));
        // Read access has to come back before the test can compare the contents.
        std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_EQ(read_bytes(locked), "[game]\nname = \"keep\"\n");
    }
}

// Lines inside multi-line strings are text, not tables or keys: the edit must change the real
// table and leave every string as written.
TEST(ControllerEdit, StringsAreNotTablesOrKeys) {
    struct Case {
        const char* label;
        std::string before;
        std::string after;
    };
    // What the scan has to get right: '''x'''' holds x and one quote, because the last three of
    // the four quotes close it. In a, the first quote is escaped, so the value is two quotes and
    // the string ends on the same line. In b and c, the triple quotes of the other kind sit inside
    // one-line strings and must not open a multi-line one. A slip in any of these would hide the
    // real [controller] that follows.
    const Case cases[] = {
        {"a header inside a string before the table",
         "[game]\nhelp = '''\n[controller]\nmultitap_analog = false\n'''\n[controller]\nmultitap_analog = false\n",
         "[game]\nhelp = '''\n[controller]\nmultitap_analog = false\n'''\n[controller]\nmultitap_analog = true\n"},
        {"a header inside a string, no table",
         "[game]\nhelp = \"\"\"\n[controller]\n\"\"\"\n",
         "[game]\nhelp = \"\"\"\n[controller]\n\"\"\"\n\n[controller]\nmultitap_analog = true\n"},
        {"the key inside a string in the table",
         "[controller]\nhelp = \"\"\"\nmultitap_analog = false\n\"\"\"\n",
         "[controller]\nhelp = \"\"\"\nmultitap_analog = false\n\"\"\"\nmultitap_analog = true\n"},
        {"a bracket line inside a string in the table",
         "[controller]\nhelp = \"\"\"\n[not a header]\n\"\"\"\nmultitap_analog = false\n",
         "[controller]\nhelp = \"\"\"\n[not a header]\n\"\"\"\nmultitap_analog = true\n"},
        {"a string closed with extra quotes",
         "[game]\nhelp = '''x''''\n[controller]\nmultitap_analog = false\n",
         "[game]\nhelp = '''x''''\n[controller]\nmultitap_analog = true\n"},
        {"escaped quotes and quotes of the other kind",
         "[game]\na = \"\"\"\\\"\"\"\"\"\nb = \"'''\"\nc = '\"\"\"'\n[controller]\nmultitap_analog = false\n",
         "[game]\na = \"\"\"\\\"\"\"\"\"\nb = \"'''\"\nc = '\"\"\"'\n[controller]\nmultitap_analog = true\n"},
    };
    TempProject p;
    // In the two cases with a string inside the table, the text in it neither counts as the key
    // nor ends the table, so a new key goes after the closing quotes and an existing one after
    // them is found.
    for (const auto& c : cases) {
        const auto path = p.write("game.toml", c.before);
        EXPECT_TRUE(upsert_game_toml_controller_bool(path, "multitap_analog", true)) << c.label;
        EXPECT_EQ(read_bytes(path), c.after) << c.label;
    }
}

// The new text is parsed before it is written: a result that does not parse, or that does not
// hold the value, leaves the file as it was.
TEST(ControllerEdit, WritesOnlyATextThatParsesAndHoldsTheValue) {
    TempProject p;
    for (const std::string text : {"[game]\nname = \n[controller]\nmultitap_analog = false\n",
                                   "[controller]\nmultitap_analog = false\nmultitap_analog = true\n",
                                   "help = '''\n[controller]\n"}) {
        // In turn: a key without a value elsewhere in the file, the key present twice, which TOML
        // forbids, and a string that is never closed, so its [controller] line is only text.
        const auto path = p.write("game.toml", text);
        EXPECT_FALSE(upsert_game_toml_controller_bool(path, "multitap_analog", true)) << text;
        EXPECT_EQ(read_bytes(path), text);
    }
    // Hostile paths are refused without blocking and without being replaced.
    const auto fifo = hostile::make_fifo(p.root() / "fifo.toml");
    const auto zero = hostile::make_link(p.root() / "zero.toml", "/dev/zero");
    // Two characters before the filler and a newline after it put the file three bytes over the
    // cap, hence the size checked at the end.
    const auto big = p.write("big.toml", "# " + std::string(kHostTextFileCap, 'x') + "\n");
    for (const auto& path : {fifo, zero, big}) {
        // Opening a FIFO without a writer can block, and /dev/zero has no end, so the call runs
        // under run_bounded. Whether it finished is asserted before its answer is looked at.
        const hostile::Outcome o = hostile::run_bounded(
            [&] { return std::string(upsert_game_toml_controller_bool(path, "multitap_analog", true) ? "written" : "refused"); });
        ASSERT_TRUE(o.finished) << path << ": " << hostile::describe(o);
        EXPECT_EQ(o.result, "refused") << path;
    }
    // Writing a new file over the path would leave a regular file here, so the types are checked
    // as well as the answer.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_TRUE(std::filesystem::is_symlink(zero));
    EXPECT_EQ(std::filesystem::file_size(big), kHostTextFileCap + 3);
}

TEST(ControllerEdit, KeepsThePermissionsOfTheFile) {
    TempProject p;
    const auto path = p.write("game.toml", "[controller]\n");
    // Owner read and write plus group read, 0640, which differs from the 0644 a new file gets
    // under the common umask of 022. An edit that replaces the file without copying its mode would
    // show there.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    // The table is empty, so the edit has to write; a refusal would leave the permissions alone
    // and prove nothing.
    ASSERT_TRUE(upsert_game_toml_controller_bool(path, "multitap_analog", true));
    // The mask keeps the permission bits, including set-user-ID, set-group-ID and sticky, so an
    // extra bit fails the test as much as a lost one.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read);
}

}  // namespace
