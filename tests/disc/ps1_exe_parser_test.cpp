/*
 * Builds small PS-X EXE images in memory and checks which ones PS1ExeParser accepts, along with
 * the exact text it reports for the rest. make_exe turns an ExeSpec into header and payload bytes,
 * which go to parse_buffer directly or through a temporary file to parse_file. The error string is
 * also used for warnings, so success is judged by the returned value and not by an empty string.
 * Further tests cover the guard byte count and the cutting of a parsed program to a given text
 * size.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "disc/ps1_exe_parser.h"

using Kestrovan::PS1ExeParser;
using Kestrovan::PS1Executable;

namespace {

// The defaults describe a valid program of 2 KiB that is loaded and entered at 0x80010000 with no
// BSS, so a test names only the fields it wants to break.
struct ExeSpec {
    uint32_t pc0 = 0x80010000, t_addr = 0x80010000, t_size = 0x800;
    uint32_t b_addr = 0, b_size = 0;
    const char* magic = "PS-X EXE";
};

// SIZE_MAX stands for a payload as long as t_size says. Any other value makes the real size
// disagree with the header, which the size tests rely on.
std::vector<uint8_t> make_exe(const ExeSpec& s, size_t payload_bytes = SIZE_MAX) {
    if (payload_bytes == SIZE_MAX) payload_bytes = s.t_size;
    std::vector<uint8_t> v(2048 + payload_bytes, 0);
    // A magic shorter than 8 characters leaves zeros behind it, which is why the parser's message
    // shows just 'MZ' for that case.
    std::memcpy(v.data(), s.magic, std::min<size_t>(8, std::strlen(s.magic)));
    auto put = [&](size_t off, uint32_t w) { std::memcpy(v.data() + off, &w, 4); };
    put(0x10, s.pc0);
    put(0x18, s.t_addr);
    put(0x1C, s.t_size);
    put(0x28, s.b_addr);
    put(0x2C, s.b_size);
    // The pattern starts at 1 and is zero for only one byte in 256, so the payload counts as
    // non-zero data unless a test clears it.
    for (size_t i = 2048; i < v.size(); ++i) v[i] = uint8_t(i * 7 + 1);
    return v;
}

// A file of this test process, removed when the test is done with it.
struct TempFile {
    std::filesystem::path path;
    ~TempFile() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing, for instance when the file
        // can't be removed.
        std::filesystem::remove(path, ec);
    }
    operator const std::filesystem::path&() const { return path; }
};

TempFile write_temp(const std::string& name, const std::vector<uint8_t>& bytes) {
    // The process ID in the name keeps test processes that run at the same time from overwriting
    // each other's files.
    TempFile f{std::filesystem::temp_directory_path() / ("kv_exe_" + name + "_" + std::to_string(::getpid()))};
    // The stream is a temporary that is destroyed at the end of this statement, so the data is
    // flushed and the file closed before a test opens it.
    std::ofstream(f.path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return f;
}

TEST(ExeParser, TooSmallBufferAndFile) {
    // The minimum is the 2048-byte header plus 4 bytes, so 2051 is the largest size that must
    // fail.
    std::vector<uint8_t> bytes(2051, 0);
    std::string err;
    EXPECT_FALSE(PS1ExeParser::parse_buffer(bytes, err));
    EXPECT_EQ(err, "Buffer too small: 2051 bytes (minimum 2052 bytes)");
    auto path = write_temp("small", bytes);
    EXPECT_FALSE(PS1ExeParser::parse_file(path, err));
    EXPECT_EQ(err, "File too small: 2051 bytes (minimum 2052 bytes)");
    EXPECT_FALSE(PS1ExeParser::parse_file("/nonexistent/x.exe", err));
    EXPECT_EQ(err, "Failed to open file: /nonexistent/x.exe");
}

TEST(ExeParser, HeaderChecksTable) {
    struct Case {
        const char* name;
        ExeSpec spec;
        const char* error;  // nullptr: accepted with the error text untouched
    };
    // The end of the load region is exclusive: 0x801FF800 + 0x800 = 0x80200000 is accepted, and
    // one byte more is refused. The kseg1_load case has a bad entry point as well, but its message
    // names the load address, so that check comes first. BSS may begin exactly where the code
    // ends.
    const Case cases[] = {
        {"ok", {}, nullptr},
        {"bad_magic", {.magic = "PS-X EXF"}, "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'"},
        {"short_magic", {.magic = "MZ"}, "Invalid magic identifier. Expected 'PS-X EXE', got 'MZ'"},
        {"kseg1_load", {.pc0 = 0xA0010000, .t_addr = 0xA0010000},
         "Invalid load address 0xA0010000. Must be in KSEG0 (0x80000000-0x9FFFFFFF)"},
        {"physical_addresses_normalised", {.pc0 = 0x00010000, .t_addr = 0x00010000}, nullptr},
        {"ends_at_ram_end", {.pc0 = 0x801FF800, .t_addr = 0x801FF800, .t_size = 0x800}, nullptr},
        {"one_byte_past_ram", {.pc0 = 0x801FF801, .t_addr = 0x801FF801, .t_size = 0x800},
         "Load region overflows RAM: 0x801FF801-0x80200001 (beyond 0x80200000)"},
        {"bad_entry", {.pc0 = 0xBFC00000}, "Invalid entry point 0xBFC00000. Must be in KSEG0"},
        {"bss_before_code", {.b_addr = 0x8000F000, .b_size = 0x100},
         "BSS section [0x8000F000, 0x8000F100) begins before code [0x80010000, 0x80010800)"},
        {"bss_after_code", {.b_addr = 0x80010800, .b_size = 0x100}, nullptr},
    };
    for (const auto& c : cases) {
        std::string err = "untouched";
        auto exe = PS1ExeParser::parse_buffer(make_exe(c.spec), err);
        if (c.error) {
            EXPECT_FALSE(exe) << c.name;
            EXPECT_EQ(err, c.error) << c.name;
        } else {
            ASSERT_TRUE(exe) << c.name << ": " << err;
            EXPECT_EQ(err, "untouched") << c.name;
            // Physical addresses are moved into KSEG0 during parsing, so 0x00010000 must come back
            // at or above 0x80000000.
            EXPECT_GE(exe->header.t_addr, 0x80000000u) << c.name;
            EXPECT_GE(exe->header.pc0, 0x80000000u) << c.name;
        }
    }
}

TEST(ExeParser, SizeChecks) {
    std::string err;
    // Four payload bytes bring the image to the 2052-byte minimum, so the t_size checks are
    // reached. They also come before the comparison with the real size: 0x200004 is reported as
    // too large, not as a mismatch.
    EXPECT_FALSE(PS1ExeParser::parse_buffer(make_exe({.t_size = 0}, 4), err));
    EXPECT_EQ(err, "Invalid file size: 0 bytes");
    EXPECT_FALSE(PS1ExeParser::parse_buffer(make_exe({.t_size = 0x200004}, 4), err));
    EXPECT_EQ(err, "Suspicious file size: 2097156 bytes (> 2MB). PS1 only has 2MB RAM");
    EXPECT_FALSE(PS1ExeParser::parse_buffer(make_exe({}, 0x1000), err));
    EXPECT_EQ(err, "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 6144");
    // A file far larger than any executable is refused without being read whole.
    auto huge = make_exe({}, 0x800);
    huge.resize(2048 + 0x300000);
    auto path = write_temp("huge", huge);
    EXPECT_FALSE(PS1ExeParser::parse_file(path, err));
    EXPECT_EQ(err, "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 3147776");
}

TEST(ExeParser, EntryOutsideRangeWarnsButParses) {
    std::string err;
    // The entry point lies in KSEG0 but below the load address, which is allowed. The parse
    // succeeds with text in err, so callers must not treat a non-empty err as failure.
    auto exe = PS1ExeParser::parse_buffer(make_exe({.pc0 = 0x80000100}), err);
    ASSERT_TRUE(exe);
    EXPECT_EQ(err,
              "Warning: Entry point 0x80000100 is outside loaded range [0x80010000, 0x80010800). "
              "This may indicate overlay-based loading.");
}

TEST(ExeParser, BssInsidePayload) {
    ExeSpec s{.b_addr = 0x80010400, .b_size = 0x800};
    auto bytes = make_exe(s);
    // BSS covers 0x80010400 to 0x80010C00 and the payload ends at 0x80010800, so they share the
    // last 0x400 payload bytes. Overlap is accepted only while those bytes are zero; setting the
    // last one, at 0x800107FF, is enough to refuse the file.
    std::fill(bytes.begin() + 2048 + 0x400, bytes.end(), 0);
    std::string err;
    EXPECT_TRUE(PS1ExeParser::parse_buffer(bytes, err)) << err;
    bytes.back() = 1;
    EXPECT_FALSE(PS1ExeParser::parse_buffer(bytes, err));
    EXPECT_EQ(err, "BSS section [0x80010400, 0x80010C00) overlaps non-zero code/data [0x80010000, 0x80010800)");
}

TEST(ExeParser, AnalysisGuardCount) {
    struct Case { uint32_t count, t_size, expect; bool magic; };
    // A count is accepted with the magic present when it is a multiple of 4, at most 4096 and
    // smaller than t_size. So 4096 passes with 4100 but not with 4096, and 6 fails on alignment. A
    // rejected count gives 0, the same as no guard.
    const Case cases[] = {{0, 0x2000, 0, true},     {4097, 0x2000, 0, true}, {6, 0x2000, 0, true},
                          {4096, 4100, 4096, true}, {4096, 4096, 0, true},   {4096, 0x2000, 0, false},
                          {8, 0x2000, 8, true}};
    for (const auto& c : cases) {
        Kestrovan::PS1ExeHeader h{};
        if (c.magic) std::memcpy(h.guard_magic, "KSTVGRD1", 8);
        h.guard_bytes = c.count;
        EXPECT_EQ(Kestrovan::decode_analysis_guard_bytes(h, c.t_size), c.expect) << c.count << "/" << c.t_size;
    }
}

TEST(ExeParser, StaticAnalysisBound) {
    std::string err;
    auto exe = PS1ExeParser::parse_buffer(make_exe({.t_size = 0x18000}), err);
    ASSERT_TRUE(exe);
    // A non-zero guard count is set by hand so that the truncation below can be seen to clear it.
    exe->analysis_guard_bytes = 16;
    auto copy = *exe;
    EXPECT_TRUE(Kestrovan::apply_static_analysis_bound(copy, 0x18000, err));
    EXPECT_EQ(copy.payload.size(), 0x18000u);
    struct Bad { uint32_t size; const char* msg; };
    // A bound above t_size is allowed only if it equals t_size rounded up to 4 KiB; 0x18000 is
    // already rounded, so 0x19000 fails. A smaller bound must itself be a multiple of 4 KiB, which
    // 0x10800 is not. The same copy is used throughout because a refused bound must leave the
    // payload whole.
    const Bad bad[] = {
        {0, "game.text_size must be nonzero"},
        {0x10002, "game.text_size 0x10002 is not instruction-aligned"},
        {0x300000, "game.text_size 0x300000 extends past PS1 RAM"},
        {0x19000, "game.text_size 0x19000 exceeds PS-X EXE size 0x18000 and is not its canonical page-rounded reservation"},
        {0x10800, "truncated game.text_size 0x10800 must be 4 KiB page-aligned"},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(Kestrovan::apply_static_analysis_bound(copy, b.size, err)) << b.size;
        EXPECT_EQ(err, b.msg);
        EXPECT_EQ(copy.payload.size(), 0x18000u);
    }
    EXPECT_TRUE(Kestrovan::apply_static_analysis_bound(copy, 0x10000, err));
    EXPECT_EQ(copy.header.t_size, 0x10000u);
    EXPECT_EQ(copy.payload.size(), 65536u);
    EXPECT_EQ(copy.analysis_guard_bytes, 0u);

    auto odd = PS1ExeParser::parse_buffer(make_exe({.t_size = 0x1804}), err);
    ASSERT_TRUE(odd);
    // 0x1804 rounds up to 0x2000, so the bound is accepted, but the program keeps its real size.
    EXPECT_TRUE(Kestrovan::apply_static_analysis_bound(*odd, 0x2000, err));  // page-rounded reservation
    EXPECT_EQ(odd->header.t_size, 0x1804u);
    auto far_entry = PS1ExeParser::parse_buffer(make_exe({.pc0 = 0x80014000, .t_size = 0x8000}), err);
    ASSERT_TRUE(far_entry);
    // The bound ends at 0x80010000 + 0x4000 = 0x80014000, which is exclusive, so an entry at that
    // very address is already outside.
    EXPECT_FALSE(Kestrovan::apply_static_analysis_bound(*far_entry, 0x4000, err));
    EXPECT_EQ(err, "game.text_size 0x4000 excludes entry_pc 0x80014000");
}

// Garbage, truncated and oversized inputs only ever produce an error.
TEST(ExeParser, RandomInputNeverCrashes) {
    // The fixed seed makes every run use the same inputs, so a failure can be repeated.
    std::mt19937 rng(42);
    auto good = make_exe({.t_size = 0x1000});
    for (int i = 0; i < 2000; ++i) {
        auto bytes = good;
        bytes.resize(rng() % (good.size() + 64));
        // The changes stay within the first 64 bytes, where make_exe writes the magic and header
        // fields. The empty check also prevents a modulo by zero.
        for (int k = 0; k < 8 && !bytes.empty(); ++k) bytes[rng() % std::min<size_t>(bytes.size(), 64)] = uint8_t(rng());
        std::string err;
        auto exe = PS1ExeParser::parse_buffer(bytes, err);
        if (!exe) {
            EXPECT_FALSE(err.empty());
        }
    }
}

TEST(ExeParser, GuestProgramBuiltByTheProject) {
    std::string err;
    auto exe = PS1ExeParser::parse_file(std::filesystem::path(KESTROVAN_GUEST_DIR) / "hello.exe", err);
    ASSERT_TRUE(exe) << err;
    EXPECT_EQ(exe->header.pc0, 0x80010000u);
    EXPECT_EQ(exe->header.t_addr, 0x80010000u);
    EXPECT_EQ(exe->header.t_size, 2048u);
    EXPECT_EQ(exe->payload.size(), 2048u);
    // First instruction: li $t0, 0 (addiu $t0, $zero, 0).
    uint32_t first;
    // The payload excludes the 2048-byte header, so its first word is the instruction at t_addr,
    // which is also the entry point here. Copying the word avoids an unaligned or wrongly typed
    // access to the byte vector.
    std::memcpy(&first, exe->payload.data(), 4);
    EXPECT_EQ(first, 0x24080000u);
}

}  // namespace
