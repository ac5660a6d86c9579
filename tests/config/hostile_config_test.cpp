// Bad files handed to every configuration reader: broken UTF-8, strings that hide brackets,
// fifos, devices, oversized files and files built to make the TOML library slow. Each reader
// runs in a child process, so a crash or a hang fails the case instead of the whole test. What a
// reader spends is counted, never timed: the bytes it reads (the kernel's count) and the bytes its
// lexical pass looks at (the pass's own count), each bound by the file's size. The TOML library's
// own steps are not counted; what it spends is held by the limits that pass enforces (values,
// values times the length of their lines), which are counts too.
#include <gtest/gtest.h>

#include <string>

#include "config/config_loader.h"
#include "config/toml_scan.h"
#include "config_test_util.h"
#include "disc/hostile_paths.h"

using namespace KestrovanV4;
using kvtest::error_of;
using kvtest::TempProject;

namespace {

// A valid game.toml is "[game]", a name line and the rest.
const std::string kGameRest =
    "exe = \"main.exe\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010100\"\n"
    "text_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
const std::string kGame = "[game]\nname = \"Demo\"\n" + kGameRest;

enum class Reader { Game, Options, Settings, Profile };
const Reader kReaders[] = {Reader::Game, Reader::Options, Reader::Settings, Reader::Profile};
const char* name_of(Reader r) {
    switch (r) {
    case Reader::Game: return "game.toml";
    case Reader::Options: return "game_options.toml";
    case Reader::Settings: return "settings.toml";
    case Reader::Profile: return "BIOS profile";
    }
    return "?";
}

// What the reader made of the file: its error message, "syntax error" for the lenient reader's
// flag, or "ok".
std::string read_with(Reader r, const std::filesystem::path& path) {
    switch (r) {
    case Reader::Game: return error_of([&] { (void)load_game_config(path); });
    case Reader::Options: return error_of([&] { (void)load_game_options(path); });
    case Reader::Settings: return load_user_settings(path).had_syntax_error ? "syntax error" : "ok";
    case Reader::Profile: return error_of([&] { (void)load_bios_config(path); });
    }
    return "?";
}

hostile::Outcome bounded_read(Reader r, const std::filesystem::path& path) {
    return hostile::run_bounded([&] { return read_with(r, path); }, 120.0, hostile::kReaderReads,
                                [] { return hostile::WorkCounts{cfg::toml_scan_work_for_tests()}; });
}

// A read of a text of `size` bytes did the work of a linear pass: the lexical pass looked at every
// byte (a reader that skipped the check looks at none) and at each only a few times, and the file
// was read once.
void expect_linear(const hostile::Outcome& o, size_t size, const std::string& label) {
    ASSERT_EQ(o.work.size(), 1u) << label << ": " << hostile::describe(o);
    EXPECT_GE(o.work[0], size) << label << ": the lexical check did not see the whole text; " << hostile::describe(o);
    EXPECT_LE(o.work[0], hostile::linear_bound(size)) << label << ": " << hostile::describe(o);
    ASSERT_TRUE(o.reads.known()) << label << ": the kernel's read counts are needed";
    EXPECT_LE(o.reads.bytes, (long long)(size + 64 * 1024)) << label << ": " << hostile::describe(o);
}

// A refusal is an error message (strict readers) or the syntax-error flag (settings.toml).
void expect_refused(Reader r, const std::filesystem::path& path, const std::string& needle, const std::string& label) {
    const hostile::Outcome o = bounded_read(r, path);
    ASSERT_TRUE(o.finished) << label << " / " << name_of(r) << ": " << hostile::describe(o);
    if (r == Reader::Settings) {
        EXPECT_EQ(o.result, "syntax error") << label;
    } else {
        EXPECT_NE(o.result.find(needle), std::string::npos) << label << " / " << name_of(r) << ": " << o.result;
        EXPECT_NE(o.result.find(path.string()), std::string::npos) << label << " / " << name_of(r) << ": " << o.result;
    }
    if (r == Reader::Game && needle == "UTF-8") {
        EXPECT_EQ(o.result.rfind("TOML syntax error in " + path.string() + ": ", 0), 0u) << o.result;
    }
}

// Each case's text through every reader: it finishes in linear work, then `check` judges its result.
template <size_t N, class Check>
void read_each(const std::pair<std::string, std::string> (&cases)[N], Check check) {
    TempProject p;
    for (const auto& [label, text] : cases) {
        ASSERT_LE(text.size(), kHostTextFileCap) << label;
        const auto path = p.write("in.toml", text);
        for (Reader r : kReaders) {
            const std::string where = label + " / " + name_of(r);
            const hostile::Outcome o = bounded_read(r, path);
            ASSERT_TRUE(o.finished) << where << ": " << hostile::describe(o);
            check(r, o, where);
            expect_linear(o, text.size(), where);
        }
    }
}

TEST(HostileConfig, InvalidUtf8IsASyntaxErrorInEveryReader) {
    const std::pair<const char*, std::string> cases[] = {
        {"lone lead byte in a literal block", "a = '''\xf5'''\n"},
        {"overlong slash in a string", "a = \"\xc0\xaf\"\n"},
        {"surrogate in a comment", "# \xed\xa0\x80\n"},
        {"truncated sequence at the end", "a = 1 # \xe2\x82"},
        {"continuation byte alone in a key", "\x80 = 1\n"},
        {"above U+10FFFF", "a = \"\xf4\x90\x80\x80\"\n"},
    };
    TempProject p;
    for (const auto& [label, text] : cases) {
        const auto path = p.write("in.toml", text + kGame);
        for (Reader r : kReaders) expect_refused(r, path, "UTF-8", label);
    }
    // Well-formed UTF-8 of every length still loads.
    const auto good = p.write("good.toml", "[game]\nname = \"D\xc3\xa9j\xc3\xa0 \xe2\x82\xac \xf0\x9f\x8e\xae\"\n" + kGameRest);
    EXPECT_EQ(load_game_config(good).name, "D\xc3\xa9j\xc3\xa0 \xe2\x82\xac \xf0\x9f\x8e\xae");
}

TEST(HostileConfig, StringsClosedWithExtraQuotesStillCountBrackets) {
    TempProject p;
    for (const std::string quotes : {"\"\"\"", "'''"}) {
        const std::string q = quotes.substr(0, 1);
        // Up to two extra quote characters belong to the string; the brackets after it are code.
        const auto deep = p.write("in.toml", "a = [" + quotes + "x" + quotes + q + ", " + std::string(100000, '[') + "\n");
        for (Reader r : kReaders) expect_refused(r, deep, "nested more than 64 levels", quotes);
        const auto deeper = p.write("in.toml", "a = [" + quotes + "x" + quotes + q + q + ", " + std::string(100000, '[') + "\n");
        for (Reader r : kReaders) expect_refused(r, deeper, "nested more than 64 levels", quotes + " two extra");
    }
    // An unterminated string does not hide what follows it either.
    const auto open = p.write("in.toml", "a = [\"x\n" + std::string(100000, '[') + "\n");
    for (Reader r : kReaders) expect_refused(r, open, "nested more than 64 levels", "unterminated");

    // The same strings in a valid file keep their quotes, and 64 levels after them still load.
    const auto ok = p.write("game.toml", "[game]\nname = \"\"\"Demo\"\"\"\"\nid = '''x'''''\nx = [[\"\"\"a\"\"\"\"], " +
                                             std::string(63, '[') + std::string(63, ']') + "]\n" + kGameRest);
    const GameConfig c = load_game_config(ok);
    EXPECT_EQ(c.name, "Demo\"");
    EXPECT_EQ(c.id, "x''");
}

TEST(HostileConfig, ReadersRefuseFifosDevicesFoldersAndOversizedFiles) {
    TempProject p;
    const auto fifo = hostile::make_fifo(p.root() / "fifo.toml");
    const auto zero = hostile::make_link(p.root() / "zero.toml", "/dev/zero");
    std::filesystem::create_directories(p.root() / "dir.toml");
    const auto big = p.write("big.toml", kGame + "# " + std::string(kHostTextFileCap, 'x') + "\n");
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {fifo, "not a regular file"},
        {zero, "not a regular file"},
        {p.root() / "dir.toml", "not a regular file"},
        {big, "larger than 1048576 bytes"},
    };
    for (const auto& [path, needle] : cases)
        for (Reader r : kReaders) expect_refused(r, path, needle, path.filename().string());

    // A file of exactly the cap is read.
    std::string at_cap = kGame + "# ";
    at_cap += std::string(kHostTextFileCap - at_cap.size() - 1, 'x') + "\n";
    EXPECT_EQ(load_game_config(p.write("game.toml", at_cap)).name, "Demo");
}

// Texts shaped to make the TOML library slow, each close to the limit of values (every key, key
// part, value and element counts) and within the other limits, at most 1 MiB.
std::vector<std::pair<std::string, std::string>> shapes_within_limits() {
    std::vector<std::pair<std::string, std::string>> v;
    const size_t n = kTomlMaxValues - 64;
    std::string s = "big = [\n";
    for (size_t i = 0; i < n; ++i) s += std::to_string(i) + ",\n";
    v.push_back({"array, one element per line", s + "]\n"});
    s = "big = [";
    const size_t per_line = 256;
    for (size_t i = 0; i < n; ++i) s += ((i + 1) % per_line ? "0x80012345, " : "0x80012345,\n");
    v.push_back({"array, long lines", s + "]\n"});
    s.clear();
    for (size_t i = 0; i < n / 2; ++i) s += "t.k" + std::to_string(i) + " = 1\n";   // a key part and a value
    v.push_back({"dotted keys", s});
    s.clear();
    for (size_t i = 0; i < n / 3; ++i) s += "[t.k" + std::to_string(i) + "]\nx = 1\n";
    v.push_back({"sub-tables", s});
    s.clear();
    for (size_t i = 0; i < n / 6; ++i) s += "[[a]]\nx.y = 1\n[a.b]\nz = 1\n";
    v.push_back({"arrays of tables with sub-tables", s});
    s = "big = [\n";
    for (size_t i = 0; i < n / (2 * kTomlMaxInlineKeys + 1); ++i) {
        s += "{";
        for (size_t k = 0; k < kTomlMaxInlineKeys - 1; ++k) s += "k" + std::to_string(k) + " = 1, ";
        s += "z = 1},\n";
    }
    v.push_back({"widest inline tables", s + "]\n"});
    s.clear();
    std::string key = "k";
    for (size_t i = 1; i < kTomlMaxKeyParts; ++i) key += ".k";
    for (size_t i = 0; i < n / kTomlMaxKeyParts; ++i) s += key + std::to_string(i) + " = 1\n";
    v.push_back({"longest dotted keys", s});
    s.clear();
    std::string nest = std::string(kTomlMaxNesting, '[') + std::string(kTomlMaxNesting, ']');
    for (size_t i = 0; i < n / (kTomlMaxNesting + 1); ++i) s += "n" + std::to_string(i) + " = " + nest + "\n";
    v.push_back({"deepest arrays", s});
    return v;
}

TEST(HostileConfig, FilesWithinTheLimitsParseQuicklyInBoundedMemory) {
    TempProject p;
    for (const auto& [label, body] : shapes_within_limits()) {
        ASSERT_LE(body.size(), kHostTextFileCap) << label;
        const auto path = p.write("settings.toml", body);
        const hostile::Outcome o = bounded_read(Reader::Settings, path);
        ASSERT_TRUE(o.finished) << label << ": " << hostile::describe(o);
        EXPECT_EQ(o.result, "ok") << label;
        expect_linear(o, body.size(), label);
        if (!hostile::measured()) continue;
        EXPECT_LT(o.peak_growth_kib, hostile::kReaderKib) << label << ": " << hostile::describe(o);
    }
}

TEST(HostileConfig, FilesBeyondTheLimitsAreRefusedQuickly) {
    std::string array = "a = [";
    for (int i = 0; i < 200000; ++i) array += "1,";
    std::string dotted;
    for (int i = 0; i < 20000; ++i) dotted += "a.k" + std::to_string(i) + " = 1\n";
    std::string one_line = "a = [";
    for (size_t i = 0; i < kTomlMaxValues / 2; ++i) one_line += "0x80012345, ";
    std::string inline_table = "a = {";
    for (size_t i = 0; i <= kTomlMaxInlineKeys; ++i) inline_table += "k" + std::to_string(i) + " = 1, ";
    std::string long_key = "k";
    for (size_t i = 0; i < kTomlMaxKeyParts; ++i) long_key += ".k";
    const std::pair<std::string, std::string> cases[] = {
        {"200,000-element array", array + "]\n"},
        {"20,000 dotted keys", dotted},
        {"values on one long line", one_line + "]\n"},
        {"inline table too wide", inline_table + "z = 1}\n"},
        {"dotted key too long", long_key + " = 1\n"},
        {"header key too long", "[" + long_key + "]\n"},
    };
    read_each(cases, [](Reader r, const hostile::Outcome& o, const std::string& label) {
        if (r == Reader::Settings) {
            EXPECT_EQ(o.result, "syntax error") << label;
        } else {
            EXPECT_NE(o.result.find("limit"), std::string::npos) << label << ": " << o.result;
        }
    });
}

// Strings that never close, each opened again after an escape, and a file-long run of quotes: the
// lexical pass once scanned the rest of the line or of the file from every opener (a minute and
// more on a file at the cap). Every reader refuses them in linear work.
TEST(HostileConfig, UnclosedStringsAreRefusedInLinearWork) {
    auto fill = [](std::string s, const std::string& unit) {
        while (s.size() + unit.size() <= kHostTextFileCap - 1) s += unit;
        return s + "\n";
    };
    const std::pair<std::string, std::string> cases[] = {
        {"basic strings opened after escapes, one line", fill("a = ", "\"\\")},
        {"multi-line basic strings opened after escapes", fill("a = ", "\"\"\"\\")},
        {"a run of quotes the length of the file", fill("a = ", "'")},
        {"a run of double quotes the length of the file", fill("a = ", "\"")},
    };
    read_each(cases, [](Reader, const hostile::Outcome& o, const std::string& label) {
        EXPECT_NE(o.result, "ok") << label;
    });
}

}  // namespace
