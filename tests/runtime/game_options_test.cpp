// Game options persistence: the values file's rules and the store hook generated code calls.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "game_options.h"
#include "input_test_util.h"

namespace {

using input_test::read_text;
using input_test::TempDir;
using input_test::write_text;

struct GameOptions : testing::Test {
    TempDir dir;
    std::string path() const { return (dir.path / "DEMO_001.options").string(); }
    // volume (byte at 0x80010000, 0..10), speed (halfword at the odd 0x80010003), "text speed"
    // (a name with a space, byte at 0x80010008).
    void configure(int count = 3) {
        static const uint32_t addrs[] = {0x80010000, 0x80010003, 0x80010008};
        static const uint8_t sizes[] = {1, 2, 7};
        static const char* const names[] = {"volume", "speed", "text speed"};
        static const int32_t mins[] = {0, 0, 0}, maxs[] = {10, 60000, 3};
        game_options_configure(path().c_str(), addrs, sizes, names, mins, maxs, count);
    }
    void SetUp() override {
        for (uint32_t a = 0x80010000; a < 0x80010010; ++a) psx_write_byte(a, 0);
    }
    std::string json() {
        std::vector<char> buf(4096);
        game_options_debug_json(buf.data(), buf.size());
        return buf.data();
    }
};

TEST_F(GameOptions, NothingWrittenUntilAValueIsSet) {
    configure();
    game_options_save_now();
    EXPECT_FALSE(std::filesystem::exists(path())) << "all zero and no file read";
    psx_write_byte(0x80010000, 7);
    psx_write_byte(0x80010003, 0x34);  // odd address: two byte reads, low byte first
    psx_write_byte(0x80010004, 0x12);
    game_options_save_now();
    EXPECT_EQ(read_text(path()),
              "# Persistent game options (issue #5). Written by the runtime on exit.\n"
              "format_version=1\n"
              "volume=7\n"
              "speed=4660\n"
              "text speed=0\n");
    // Read back in the next run; the values replace the game's constants.
    configure();
    EXPECT_EQ(psx_game_option_store(0x80010000, 3), 7u);
    EXPECT_EQ(psx_game_option_store(0xA0010000, 3), 7u) << "the uncached mirror";
    EXPECT_EQ(psx_game_option_store(0x00010003, 1), 4660u) << "the physical address";
    EXPECT_EQ(psx_game_option_store(0x80010004, 9), 9u) << "not an option";
    // Once a file exists it is rewritten even when everything is 0.
    for (uint32_t a = 0x80010000; a < 0x80010010; ++a) psx_write_byte(a, 0);
    game_options_save_now();
    EXPECT_NE(read_text(path()).find("volume=0\n"), std::string::npos);
}

TEST_F(GameOptions, ReaderRules) {
    write_text(path(),
               "# comment\n"
               "volume = 5\n"  // spaces around '=': no match
               "speed=0x10\n"
               "text speed=4\n"  // above the maximum
               "unknown=1\n"
               "novalue\n"
               "\r\n");
    configure();
    EXPECT_EQ(psx_game_option_store(0x80010000, 2), 2u);
    EXPECT_EQ(psx_game_option_store(0x80010003, 2), 16u);
    EXPECT_EQ(psx_game_option_store(0x80010008, 1), 1u) << "out of range: the game's constant";
    const std::string j = json();
    EXPECT_NE(j.find("\"count\":3,\"have_file\":1,\"fopen\":1,\"matched\":1,\"rejected\":1,\"version_rejected\":0"),
              std::string::npos)
        << j;
    EXPECT_NE(j.find("{\"name\":\"speed\",\"addr\":\"0x80010003\",\"size\":2,\"min\":0,\"max\":60000,\"loaded\":16,"
                     "\"valid\":1,\"cur\":0}"),
              std::string::npos)
        << j;
    EXPECT_NE(j.find("\"size\":1,\"min\":0,\"max\":3"), std::string::npos) << "size 7 becomes 1";
}

TEST_F(GameOptions, NewerFormatIgnoresTheFile) {
    for (const char* text : {"format_version=2\nvolume=5\n", "volume=5\nformat_version=2\n"}) {
        write_text(path(), text);
        configure();
        EXPECT_EQ(psx_game_option_store(0x80010000, 1), 1u) << text;
        EXPECT_NE(json().find("\"have_file\":0,\"fopen\":1,\"matched\":0,\"rejected\":0,\"version_rejected\":1"),
                  std::string::npos)
            << text;
    }
    write_text(path(), "format_version=1\nvolume=5\n");
    configure();
    EXPECT_EQ(psx_game_option_store(0x80010000, 1), 5u);
}

TEST_F(GameOptions, LimitsAndAtomicWrite) {
    std::vector<uint32_t> addrs(33);
    std::vector<uint8_t> sizes(33, 1);
    std::vector<std::string> names(33);
    std::vector<const char*> name_ptrs(33);
    for (int i = 0; i < 33; ++i) {
        addrs[size_t(i)] = 0x80010000u + uint32_t(i);
        names[size_t(i)] = "opt" + std::to_string(i);
        name_ptrs[size_t(i)] = names[size_t(i)].c_str();
    }
    game_options_configure(path().c_str(), addrs.data(), sizes.data(), name_ptrs.data(), nullptr, nullptr, 33);
    EXPECT_NE(json().find("\"count\":32"), std::string::npos);
    psx_write_byte(0x80010001, 200);
    game_options_save_now();
    const std::string text = read_text(path());
    EXPECT_NE(text.find("opt31=0\n"), std::string::npos);
    EXPECT_EQ(text.find("opt32"), std::string::npos);
    EXPECT_NE(text.find("opt1=200\n"), std::string::npos);
    // The write goes through a temporary beside the file: no temporary is left, and a read-only
    // file keeps its mode after the rename.
    ::chmod(path().c_str(), 0600);
    game_options_save_now();
    struct stat st{};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);
    // A small buffer cuts the JSON, and the result still counts the closing brackets.
    char small[64];
    const int n = game_options_debug_json(small, sizeof small);
    EXPECT_EQ(std::string(small).size(), sizeof small - 1);
    EXPECT_GT(n, 0);
    game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

}  // namespace
