// Text translation on a fake CPU state, RAM and VRAM: the table loader and its message, record
// reading, capture, the pointer swap and its scratch string, the transcoding against Python's
// shift_jis/cp932 codecs, VRAM glyph patches, the in-place passes and the debug report (every
// report parsed by Python's json). Hostile table values must stay inside RAM and VRAM.
#include <gtest/gtest.h>

#include <cstring>

#include "core/cpu_state.h"
#include "mods/text_xlate.h"
#include "mods/text_xlate_internal.h"
#include "runtime_fixture.h"

using namespace modtest;
using xlate::Term;

namespace xlate {
bool sj_read_record(const uint8_t* ram, uint32_t addr, uint8_t out[512], uint32_t* len, Term* term);
}

namespace {

// Lets a failed comparison print readable hex instead of byte lists. Expected strings in the tests
// are therefore lowercase, with no spaces, two digits per byte.
std::string hexs(const std::vector<uint8_t>& v) { return KestrovanV4::hex_bytes(v); }

// The module and the object behind mods_fake() outlive a single test, while the folder and the CPU
// state are new for each one. SetUp therefore resets the fake, and a test that depends on tables
// must call load(), which replaces whatever tables the previous test left in the module.
class Xlate : public ::testing::Test {
protected:
    TempDir dir;
    fs::path tables = dir / "translations";
    CPUState cpu{};

    void SetUp() override {
        mods_fake().reset();
        ::unsetenv("PSX_LANG");
        // A stack pointer near the top of the 2 MiB RAM. Swapped text goes to (sp - 0x900) & ~7,
        // here 0x801FF600, well away from the records the tests place at 0x1000 to 0x60000.
        cpu.r[29] = 0x801FFF00u;
    }
    // Files go into the folder the loader scans, but nothing is read until load() runs. Writing
    // the same name again replaces the earlier table, which the loops over cases rely on.
    void table(const std::string& name, const std::string& text) { write_file(tables / name, text); }
    // Loads the tables for `lang` and returns the loader's line.
    std::string load(const std::string& lang = "en") {
        testing::internal::CaptureStderr();
        text_xlate_init(dir.path().c_str(), "");
        text_xlate_set_language("off");  // forces a load below, whatever the last test left
        text_xlate_set_language(lang.c_str());
        std::string err = testing::internal::GetCapturedStderr();
        // Both the init call and the language calls may print a loader line, so only the last one
        // is kept. If nothing was printed the result is an empty string, which is what the
        // missing-folder check expects.
        const size_t last = err.rfind("[xlate]");
        return last == std::string::npos ? "" : err.substr(last);
    }
    // The mask keeps 21 address bits, so 0x80040000 and 0x40000 name the same byte and an address
    // past the end wraps to the start. Tests can use whichever form is handy.
    void ram(uint32_t addr, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) mods_fake().ram[(addr + i) & 0x1FFFFF] = bytes[i];
    }
    std::vector<uint8_t> ram_at(uint32_t addr, size_t n) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < n; ++i) out.push_back(mods_fake().ram[(addr + i) & 0x1FFFFF]);
        return out;
    }
    // Runs the hook until the in-place passes have had their turn (every 512th call).
    void dispatch_passes() {
        // Any 512 calls in a row contain exactly one multiple of 512, so this works wherever the
        // module's call counter stood when the test began.
        for (int i = 0; i < 512; ++i) text_xlate_on_dispatch(&cpu, 0x80020000);
    }
    std::string report(const char* sub, int cap = 1 << 20) {
        // One byte more than the capacity passed on, all filled with 0x7F, so a place the module
        // did not write shows up as 0x7F and not as a convenient terminator.
        std::vector<char> buf(size_t(cap) + 1, '\x7f');
        const int n = text_xlate_debug_json(sub, buf.data(), cap);
        EXPECT_GE(n, 0);
        // The return value is the full length of the report, which can exceed the buffer. Clamping
        // to cap - 1 keeps the string to the characters that fit before the terminating NUL.
        return std::string(buf.data(), std::min<size_t>(size_t(n), size_t(cap) - 1));
    }
};

// Four two-byte katakana (8 bytes) as the source. The English text has three characters, so it
// encodes to 6 bytes plus its terminator.
const std::string kHi = "[[entry]]\nsrc_hex = \"8341834383458347\"\nen = \"Hi!\"\n";

// Five files are written but the expected line says 2: one does not parse, one has an upper-case
// extension and one is a .txt. The two entries share a source, so the line counts 2 records while
// the stats report shows 1 table entry.
TEST_F(Xlate, LoaderLineAndArming) {
    table("a.toml", kHi + "[[glyph_label]]\naddr = 0x80030000\nsrc_hex = \"40814081\"\nen = \"OK\"\n");
    table("b.toml", "[[entry]]\nsrc_hex = \"8341834383458347\"\nen = \"Bye\"\nterm = \"FFFF\"\n");
    table("broken.toml", "[[entry]\nsrc_hex = ");
    table("ignored.TOML", kHi);
    table("notes.txt", kHi);
    EXPECT_EQ(load("en"), "[xlate] loaded 2 entries + 1 glyph-labels + 0 vram-patches + 0 msg-inplace from 2 file(s) in " +
                              tables.string() + " (lang=en apply=on)\n");
    const std::string stats = report("stats");
    EXPECT_NE(stats.find("\"table_entries\":1"), std::string::npos) << "a later entry replaces an earlier one";
    // For "jp" the entries are still read and counted, but the label is not and applying is off.
    EXPECT_EQ(load("jp"), "[xlate] loaded 2 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 2 file(s) in " +
                              tables.string() + " (lang=jp apply=off)\n");
    fs::remove_all(tables);
    EXPECT_EQ(load("en"), "") << "a missing folder loads silently";
    fs::create_directories(tables);
    // Applying needs something to apply: with an empty folder the line says apply=off although the
    // language is en.
    EXPECT_EQ(load("en"), "[xlate] loaded 0 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 0 file(s) in " +
                              tables.string() + " (lang=en apply=off)\n");
}

// Every case is loaded as "fr". A record with only en text still counts, because en is the
// fallback, but a record whose fr key is present and empty is dropped without falling back.
TEST_F(Xlate, RecordsTheLoaderSkips) {
    struct Case {
        const char* name;
        std::string toml;
        const char* counts;  // "entries labels patches inplace"
    };
    // The edge cases follow from sums. A patch at x = 1000 with w = 30 ends at 1030, past the 1024
    // columns, while 1022 + 2 and 511 + 1 end exactly on the edges. A 3 by 2 patch needs 6 pixels
    // of 2 bytes, so 10 bytes are too few. The label width 0x100000002 would become 2, equal to
    // its source length, if it were cut to 32 bits.
    const Case cases[] = {
        {"language key empty though en has text", "[[entry]]\nsrc_hex = \"8341834383458347\"\nfr = \"\"\nen = \"x\"\n", "0 0 0 0"},
        {"space between pairs", "[[entry]]\nsrc_hex = \"83 41\"\nen = \"x\"\n", "0 0 0 0"},
        {"odd digit ignored", "[[entry]]\nsrc_hex = \"8250f\"\nen = \"x\"\nram_addr = 0x80010000\n", "1 0 0 1"},
        {"ram_addr of another type", "[[entry]]\nsrc_hex = \"8250\"\nen = \"x\"\nram_addr = \"1\"\n", "1 0 0 0"},
        {"label without width takes its source length", "[[glyph_label]]\naddr = 1\nsrc_hex = \"4081\"\nen = \"x\"\n", "0 1 0 0"},
        {"label narrower than its source", "[[glyph_label]]\naddr = 1\nsrc_hex = \"4081\"\nwidth = 1\nen = \"x\"\n", "0 0 0 0"},
        {"label wider than a record", "[[glyph_label]]\naddr = 1\nsrc_hex = \"4081\"\nwidth = 514\nen = \"x\"\n", "0 0 0 0"},
        {"label running past the RAM window", "[[glyph_label]]\naddr = 0x801FFFFF\nsrc_hex = \"4081\"\nen = \"x\"\n", "0 0 0 0"},
        {"label of a huge width", "[[glyph_label]]\naddr = 1\nsrc_hex = \"4081\"\nwidth = 0x100000002\nen = \"x\"\n", "0 0 0 0"},
        {"patch past the right edge", "[[vram_patch]]\nsrc_hex = \"0000\"\nx = 1000\ny = 0\nw = 30\nh = 1\nen_hex = \"0000\"\n", "0 0 0 0"},
        {"patch whose x + w overflows 32 bits", "[[vram_patch]]\nsrc_hex = \"0000\"\nx = 1\ny = 0\nw = 2147483647\nh = 1\nen_hex = \"0000\"\n", "0 0 0 0"},
        {"patch with a short replacement", "[[vram_patch]]\nsrc_hex = \"000000000000000000000000\"\nx = 0\ny = 0\nw = 3\nh = 2\nen_hex = \"00000000000000000000\"\n", "0 0 0 0"},
        {"patch that fits", "[[vram_patch]]\nsrc_hex = \"00000100\"\nx = 1022\ny = 511\nw = 2\nh = 1\nen_hex = \"02000300\"\n", "0 0 1 0"},
        {"separators are not counted", "[[msg_sep]]\naddr = 0x80010000\n", "0 0 0 0"},
        {"a key that is not an array of tables", "entry = 5\n", "0 0 0 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty folder, so the counts belong to this case's table alone.
        fs::remove_all(tables);
        table("t.toml", c.toml);
        unsigned e, l, p, m;
        ASSERT_EQ(std::sscanf(c.counts, "%u %u %u %u", &e, &l, &p, &m), 4);
        char want[160];
        std::snprintf(want, sizeof want, "[xlate] loaded %u entries + %u glyph-labels + %u vram-patches + %u msg-inplace", e, l,
                      p, m);
        // Only the four counts are compared. The rest of the line (file count, folder, language,
        // apply state) is covered by the loader line test.
        EXPECT_EQ(load("fr").substr(0, std::strlen(want)), want);
    }
}

TEST_F(Xlate, TermAndLanguageChoice) {
    const std::vector<uint8_t> src{0x83, 0x41, 0x83, 0x43};
    // Only the all-lower and all-upper spellings of ffff are recognised. "Ffff" gives the same
    // result as "nul", so an unknown spelling ends up as Term::Nul.
    for (const auto& [text, term] : std::vector<std::pair<std::string, Term>>{
             {"ffff", Term::Ffff}, {"FFFF", Term::Ffff}, {"Ffff", Term::Nul}, {"none", Term::None}, {"nul", Term::Nul}}) {
        table("t.toml", "[[entry]]\nsrc_hex = \"83418343\"\nen = \"x\"\nterm = \"" + text + "\"\n");
        load();
        // The table is read under the module's own mutex. The lock ends with each turn of the
        // loop, so it is released before the next load().
        std::lock_guard<std::mutex> lock(xlate::g().mtx);
        // The table is keyed by a hash of the source bytes, so the test has to hash the same four
        // bytes the hex string describes. A missing key makes at() throw, which also fails the
        // test.
        EXPECT_EQ(xlate::g().table.at(xlate::source_hash(src.data(), src.size())).term, term) << text;
    }
    ::setenv("PSX_LANG", "fr", 1);
    table("t.toml", "[[entry]]\nsrc_hex = \"83418343\"\nen = \"x\"\n");
    testing::internal::CaptureStderr();
    text_xlate_init(dir.path().c_str(), "en");
    text_xlate_set_language("en");
    // Both calls ask for en, yet the one line expected names fr, so PSX_LANG outranks the
    // arguments. Applying is on because the entry's en text serves as the fallback for fr.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("(lang=fr apply=on)"), std::string::npos);
    EXPECT_EQ(err.find("[xlate]"), err.rfind("[xlate]")) << "the same language does not reload";
    ::unsetenv("PSX_LANG");
}

// Pins down what counts as a text record: at least 3 and at most 511 bytes before the terminator,
// with a first byte that can start text. The terminator is a NUL or a pair FF FF, and it is not
// part of the length.
TEST_F(Xlate, RecordReading) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool read;
        uint32_t len;
        Term term;
    };
    // One record on each side of the upper limit: 511 letters and a NUL fill 512 bytes and are
    // accepted, 512 letters and a NUL are refused.
    std::vector<uint8_t> at511(511, 'a'), at512(512, 'a');
    at511.push_back(0);
    at512.push_back(0);
    const Case cases[] = {
        {"two katakana", {0x83, 0x41, 0x83, 0x43, 0x00}, true, 4, Term::Nul},
        {"two letters", {0x41, 0x42, 0x00}, false, 0, Term::Nul},
        {"three letters", {0x41, 0x42, 0x43, 0x00}, true, 3, Term::Nul},
        {"NUL at 511", at511, true, 511, Term::Nul},
        {"NUL at 512", at512, false, 0, Term::Nul},
        {"ended by FF FF, a lone FF kept", {0x41, 0xFF, 0x42, 0x43, 0xFF, 0xFF}, true, 4, Term::Ffff},
        {"first byte not text", {0x05, 0x41, 0x42, 0x43, 0x00}, false, 0, Term::Nul},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ram(0x1000, c.bytes);
        uint8_t out[512];
        uint32_t len = 0;
        // No accepted case expects None, so a reader that returned true without setting the term
        // would be caught.
        Term term = Term::None;
        EXPECT_EQ(xlate::sj_read_record(mods_fake().ram.data(), 0x80001000, out, &len, &term), c.read);
        if (c.read) {
            EXPECT_EQ(len, c.len);
            EXPECT_EQ(term, c.term);
        }
        // Clears 600 bytes, more than the longest case (513), so the tail of one record cannot run
        // on into the next case.
        ram(0x1000, std::vector<uint8_t>(600, 0));
    }
    // A record at the end of the window ends there (Term::Nul) and the read stays in RAM.
    ram(0x1FFFFD, {0x41, 0x42, 0x43});
    uint8_t out[512];
    uint32_t len = 0;
    Term term = Term::None;
    // The address is a mirror: 0x807FFFFD masked to 21 bits is 0x1FFFFD, where the three letters
    // were placed. No terminator follows them, since the third letter is the last byte of RAM.
    EXPECT_TRUE(xlate::sj_read_record(mods_fake().ram.data(), 0x807FFFFD, out, &len, &term));
    EXPECT_EQ(len, 3u);
}

// The hook reads the record that a register points to, looks its bytes up in the table, writes the
// translation below the stack and makes the register point there. Each case checks both the
// register and the bytes written, or that the register kept its value.
TEST_F(Xlate, PointerSwapScratchString) {
    table("t.toml", kHi + "[[entry]]\nsrc_hex = \"83418343\"\nen = \"A\\nB\"\nterm = \"ffff\"\n" +
                        "[[entry]]\nsrc_hex = \"834183430541\"\nen = \"data\"\n" +
                        "[[entry]]\nsrc_hex = \"8341834383458349\"\nen = \"" + std::string(257, 'x') + "\"\n");
    load();
    struct Case {
        const char* name;
        std::vector<uint8_t> record;
        uint32_t sp;
        std::string scratch;  // hex at the scratch address, or "" for no swap
    };
    // In the first case 0x801FFF04 - 0x900 is 0x801FF604, rounded down to 0x801FF600. The data
    // case has a matching entry for its six bytes, so the control byte 05 alone stops the swap.
    // The last translation has 257 characters of 2 bytes, 514 in all, just over the 512 allowed.
    const Case cases[] = {
        {"Hi! at (sp - 0x900) & ~7", {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47, 0x00}, 0x801FFF04, "826782898149" "00"},
        {"line feed as FE FF in mode ffff", {0x83, 0x41, 0x83, 0x43, 0xFF, 0xFF}, 0x801FFF00, "8260feff8261ffff"},
        {"no swap below sp 0x80001000", {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47, 0x00}, 0x00100000, ""},
        {"control byte in a NUL record: data", {0x83, 0x41, 0x83, 0x43, 0x05, 0x41, 0x00}, 0x801FFF00, ""},
        {"translation beyond 512 bytes", {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x83, 0x49, 0x00}, 0x801FFF00, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ram(0x40000, c.record);
        cpu.r[4] = 0x80040000;
        cpu.r[29] = c.sp;
        const uint32_t scratch = (c.sp - 0x900) & ~7u;
        text_xlate_on_dispatch(&cpu, 0x80020000);
        if (c.scratch.empty()) {
            EXPECT_EQ(cpu.r[4], 0x80040000u);
        } else {
            EXPECT_EQ(cpu.r[4], scratch);
            // Two hex digits stand for one byte, so half the string length is read back. The
            // expected text includes the terminator: one 00, or FF FF in mode ffff.
            EXPECT_EQ(hexs(ram_at(scratch, c.scratch.size() / 2)), c.scratch);
        }
        ram(0x40000, std::vector<uint8_t>(16, 0));
    }
    // A register pointing into a recent scratch string is left alone.
    ram(0x40000, {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47, 0x00});
    cpu.r[29] = 0x801FFF00;
    cpu.r[4] = 0x80040000;
    text_xlate_on_dispatch(&cpu, 0x80020000);
    const uint32_t scratch = cpu.r[4];
    // Two bytes in, the scratch string still reads as a valid record (82 89 81 49 00), so only its
    // place in a recent scratch string tells the module to leave the register alone.
    cpu.r[5] = scratch + 2;
    text_xlate_on_dispatch(&cpu, 0x80020000);
    EXPECT_EQ(cpu.r[5], scratch + 2);
}

// The capture setting is taken over during load(): the variable is removed straight afterwards,
// and the calls that follow are still captured. The tables folder exists but is empty, so the text
// shows as untranslated.
TEST_F(Xlate, CaptureInventory) {
    ::setenv("PSX_XLATE_CAPTURE", "1", 1);
    fs::create_directories(tables);
    load();
    ::unsetenv("PSX_XLATE_CAPTURE");
    // "ァイウエオ" in katakana, NUL-ended, seen from three callers.
    const std::vector<uint8_t> kana{0x83, 0x40, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47, 0x83, 0x49, 0x00};
    ram(0x50000, kana);
    // The same text from three return addresses must become one item with a count of 3, and the
    // item must show the caller seen last.
    for (uint32_t ra : {0x80011111u, 0x80022222u, 0x80033333u}) {
        cpu.r[4] = 0x80050000;
        cpu.r[31] = ra;
        text_xlate_on_dispatch(&cpu, 0x80020000);
    }
    // From here the remaining 8 bytes would read as a record of their own. If it were captured it
    // would be a second item seen once, which the search for a count of 1 would find.
    cpu.r[4] = 0x80050002;  // the middle of the text is not captured
    text_xlate_on_dispatch(&cpu, 0x80020000);
    const std::string all = report("all");
    EXPECT_NE(all.find("\"ra\":\"80033333\",\"len\":10,\"count\":3,\"term\":\"nul\",\"xl\":false,\"hex\":\"83408343834583478349\""),
              std::string::npos)
        << all;
    EXPECT_EQ(all.find("\"count\":1"), std::string::npos);
    ::setenv("PSX_XLATE_CAPTURE", "0", 1);
    // The module keeps the capture setting after the variable is gone, so it is loaded once more
    // with 0 to stop capture reaching later tests.
    load();
    ::unsetenv("PSX_XLATE_CAPTURE");
}

// The variants differ in byte order and control characters. Swap writes the lead byte first (82 67
// for H), while label and message reverse each pair (67 82). Line feed, form feed and carriage
// return stay single bytes in swap, become spaces in label, and become two-byte codes in message.
TEST_F(Xlate, TranscodingVariants) {
    using xlate::Variant;
    EXPECT_EQ(hexs(xlate::encode("Hi!", Variant::swap)), "826782898149");
    EXPECT_EQ(hexs(xlate::encode("Hi!", Variant::label)), "678289824981");
    EXPECT_EQ(hexs(xlate::encode("Hi!", Variant::message)), "678289824981");
    EXPECT_EQ(hexs(xlate::encode("\n\x0c\r", Variant::swap)), "0a0c0d");
    EXPECT_EQ(hexs(xlate::encode("\n\x0c\r", Variant::label)), "408140814081");
    EXPECT_EQ(hexs(xlate::encode("\n\x0c\r", Variant::message)), "feff30fc10fc");
    EXPECT_EQ(hexs(xlate::encode("\xef\xbc\xa1", Variant::swap)), "8260") << "full-width A encodes like A";
    EXPECT_EQ(hexs(xlate::encode("A\xc3", Variant::swap)), "82608140") << "a cut two-byte sequence";
    EXPECT_EQ(hexs(xlate::encode("\xf0\x9f\x98\x80", Variant::swap)), "8140814081408140") << "an emoji";
    // Five characters give five spaces: the space itself, #, ~, a katakana and a kanji. A valid
    // three-byte sequence costs one space, unlike the four-byte emoji above, which gives one for
    // each of its bytes.
    EXPECT_EQ(hexs(xlate::encode(" #~\xe3\x82\xa2\xe6\xbc\xa2", Variant::swap)), "81408140814081408140");
}

TEST_F(Xlate, AsciiAgainstPythonCodecs) {
    // Python maps each printable ASCII character's full-width form with cp932 (shift_jis where it
    // has the character); ours must agree except where the table chooses otherwise on purpose.
    const std::string python = run_python(
        "for c in range(0x21, 0x7f):\n"
        "    f = chr(c + 0xfee0)\n"
        "    try:\n        b = f.encode('shift_jis')\n    except UnicodeEncodeError:\n        b = f.encode('cp932')\n"
        "    print('%02x %s' % (c, b.hex()))\n");
    std::string differ;
    size_t pos = 0;
    for (int c = 0x21; c < 0x7F; ++c) {
        // Python prints one line per character in the same ascending order as this loop, so
        // walking the output line by line keeps both sides in step without looking up the code.
        const size_t eol = python.find('\n', pos);
        const std::string line = python.substr(pos, eol - pos);
        pos = eol + 1;
        const std::string ours = hexs(xlate::encode(std::string(1, char(c)), xlate::Variant::swap));
        // The first three characters of the line are the code and a space, and the rest is
        // Python's encoding. For example # is 8194 in Python but 8140, a space, here, so it joins
        // the list of differences.
        if (line.substr(3) != ours) differ += char(c);
    }
    // Collected in ascending code order. A change to the encoding table that adds or removes a
    // difference must change this list too.
    EXPECT_EQ(differ, "\"#'\\^`{|}~");
}

// A patch is applied only when an upload covers its whole rectangle and the pixels there equal its
// source. The test keeps the pixels equal everywhere first, so that coverage alone decides.
TEST_F(Xlate, VramPatchesFollowUploads) {
    // Builds a 16 by 16 patch of 256 pixels. Pixels are stored low byte first, so the hex 3412 is
    // the value 0x1234 and 7856 is 0x5678.
    auto patch = [](int x, int y) {
        std::string src, dst;
        for (int i = 0; i < 256; ++i) {
            src += "3412";
            dst += "7856";
        }
        return "[[vram_patch]]\nsrc_hex = \"" + src + "\"\nx = " + std::to_string(x) + "\ny = " + std::to_string(y) +
               "\nw = 16\nh = 16\nen_hex = \"" + dst + "\"\n";
    };
    // The upload below covers columns 512 to 767. The first patch spans 600 to 615 and lies
    // inside, while the second spans 760 to 775 and sticks out on the right.
    table("t.toml", patch(600, 100) + patch(760, 100));
    load();
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) mods_fake().vram[size_t(y) * 1024 + x] = 0x1234;
    // The GPU reaches the module through the upload hook that the module registers.
    ASSERT_EQ(mods_fake().upload_hook, &text_xlate_vram_upload);
    mods_fake().upload_hook(512, 0, 256, 256);
    EXPECT_EQ(mods_fake().vram[100 * 1024 + 600], 0x5678);
    EXPECT_EQ(mods_fake().vram[115 * 1024 + 615], 0x5678);
    EXPECT_EQ(mods_fake().vram[100 * 1024 + 760], 0x1234) << "reaches x = 776 > 768";
    // The same upload again, but the fake writes no new pixels. The first patch now finds 0x5678
    // where it wants 0x1234, so its applied count must stay at 1.
    mods_fake().upload_hook(512, 0, 256, 256);
    const std::string forced = report("vpatch");
    EXPECT_NE(forced.find("{\"x\":600,\"y\":100,\"w\":16,\"h\":16,\"applied\":1}"), std::string::npos)
        << "the replacement no longer matches its source";
    // Asking for this report runs the patches without an upload, so coverage no longer matters and
    // the second one applies. Position 1 means the field comes directly after the opening brace.
    EXPECT_EQ(forced.find("\"applied_now\":1"), size_t(1)) << "forced, only the second patch applies";
    load("jp");
    EXPECT_EQ(report("vpatch"), "{\"applied_now\":0,\"patches\":[]}");
}

TEST_F(Xlate, InPlacePasses) {
    struct Case {
        const char* name;
        std::string toml;
        uint32_t addr;
        std::vector<uint8_t> before;
        std::string after;  // hex at addr
    };
    // In-place text never outgrows its slot. A label is padded with spaces (40 81) to its width in
    // whole pairs, so width 7 writes 6 bytes. A 6-byte message keeps 3 of 5 characters and gets
    // its NUL at the seventh byte. With term none there is neither padding nor terminator, so the
    // old bytes 45 46 remain.
    const Case cases[] = {
        {"label of 6 source bytes, width 8, one character", "[[glyph_label]]\naddr = 0x80060000\nsrc_hex = \"414243444546\"\nwidth = 8\nen = \"A\"\n",
         0x60000, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49}, "6082408140814081" "49"},
        {"label of width 7 writes 6", "[[glyph_label]]\naddr = 0x80060000\nsrc_hex = \"414243444546\"\nwidth = 7\nen = \"AB\"\n",
         0x60000, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47}, "608261824081" "47"},
        {"message of 6 bytes, five characters", "[[entry]]\nsrc_hex = \"414243444546\"\nen = \"VWXYZ\"\nram_addr = 0x80060000\n",
         0x60000, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47}, "758276827782" "00"},
        {"message, two characters, nul", "[[entry]]\nsrc_hex = \"414243444546\"\nen = \"AB\"\nram_addr = 0x80060000\n",
         0x60000, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47}, "608261824081" "00"},
        {"message, two characters, none", "[[entry]]\nsrc_hex = \"414243444546\"\nen = \"AB\"\nterm = \"none\"\nram_addr = 0x80060000\n",
         0x60000, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47}, "608261824546" "47"},
        {"message of 5 bytes, one character, ffff", "[[entry]]\nsrc_hex = \"4142434445\"\nen = \"A\"\nterm = \"ffff\"\nram_addr = 0x80060000\n",
         0x60000, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47}, "60824081ffff" "47"},
        {"message of 1 byte: done, nothing written", "[[entry]]\nsrc_hex = \"41\"\nen = \"A\"\nram_addr = 0x80060000\n",
         0x60000, {0x41, 0x42}, "4142"},
        {"separator in big-endian order is never applied", "[[msg_sep]]\naddr = 0x80060000\n", 0x60000, {0x81, 0x40}, "8140"},
        {"separator", "[[msg_sep]]\naddr = 0x80060000\n", 0x60000, {0x40, 0x81}, "ffff"},
        {"message at the very top of RAM stays inside it", "[[entry]]\nsrc_hex = \"414243\"\nen = \"A\"\nram_addr = 0x801FFFFD\n",
         0x1FFFFD, {0x41, 0x42, 0x43}, "608200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mods_fake().reset();
        table("t.toml", c.toml);
        load();
        // The text is put into RAM after loading and before the passes, which compare the bytes in
        // RAM with the source and write only on a match.
        ram(c.addr, c.before);
        dispatch_passes();
        EXPECT_EQ(hexs(ram_at(c.addr, c.after.size() / 2)), c.after);
        // The sum is made in 64 bits after masking the address, so a range that runs past the 2
        // MiB end is caught and cannot wrap round to a small number.
        for (const FakeRange& r : mods_fake().blessed) EXPECT_LE(uint64_t(r.addr & 0x1FFFFF) + r.len, 0x200000u);
    }
    // A label whose bytes appear only later is applied at the next 512th call after that.
    mods_fake().reset();
    table("t.toml", "[[glyph_label]]\naddr = 0x80060000\nsrc_hex = \"4142\"\nen = \"Z\"\n");
    load();
    dispatch_passes();
    EXPECT_EQ(hexs(ram_at(0x60000, 2)), "0000");
    ram(0x60000, {0x41, 0x42});
    dispatch_passes();
    EXPECT_EQ(hexs(ram_at(0x60000, 2)), "7982");
    // Exactly one range for two rounds of passes: the first round found zeros and must not have
    // recorded anything.
    EXPECT_EQ(mods_fake().blessed, (std::vector<FakeRange>{{0x60000, 2}}));
}

TEST_F(Xlate, DebugReportsAreJson) {
    ::setenv("PSX_XLATE_CAPTURE", "1", 1);
    table("t.toml", kHi + "[[glyph_label]]\naddr = 0x80030000\nsrc_hex = \"4081\"\nen = \"q\\\"uote\\\\\"\n" +
                        "[[vram_patch]]\nsrc_hex = \"0000\"\nx = 1\ny = 2\nw = 1\nh = 1\nen_hex = \"0100\"\n");
    // The language name and the label text both contain a double quote, and the label also ends in
    // a backslash. A report that copied either without escaping would not parse.
    load("e\"n");
    ::unsetenv("PSX_XLATE_CAPTURE");
    ram(0x50000, {0x83, 0x40, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47, 0x00});
    cpu.r[4] = 0x80050000;
    text_xlate_on_dispatch(&cpu, 0x80020000);
    TempDir out;
    std::vector<std::string> args;
    for (const char* sub : {"stats", "vpatch", "glyph", "todo", "all", "reload"}) {
        const fs::path f = out / sub;
        write_file(f, report(sub));
        args.push_back(f.string());
    }
    // json.load raises on malformed text, so a bad report cuts the output short. The printed type
    // names follow the order of the file arguments, which is the order of the loop above.
    const std::string parsed = run_python(
        "import json, sys\nfor p in sys.argv[1:]:\n    v = json.load(open(p))\n    print(type(v).__name__, end=' ')\n", args);
    EXPECT_EQ(parsed, "dict dict list list list dict ");
    // A small buffer cuts the text and reports the full length.
    char small[100];
    const int n = text_xlate_debug_json("stats", small, sizeof small);
    EXPECT_GT(n, 100);
    EXPECT_EQ(std::strlen(small), 99u);
    EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 10), 0);
    // Leaves the module with an ordinary language instead of the name containing a quote.
    load("en");
}

}  // namespace
