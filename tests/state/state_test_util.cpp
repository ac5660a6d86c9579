/*
 * Builds the disc and card fixture that the save-state tests boot from, and gives them helpers to
 * read what a run leaves behind. The fixture goes tree, ISO, raw image, cue sheet, then card, each
 * step using the files of the one before. The file helpers pass whole files as byte vectors, which
 * the section walker then splits. The stderr capture keeps its state in two file-level variables,
 * so captures cannot nest and each begin needs its end.
 */
#include "state_test_util.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "disc/disc_fixture.h"
#include "harness/guest_harness.h"

namespace state_test {

MixFixture make_mix_fixture(const std::string& name, uint32_t rounds) {
    MixFixture f;
    if (!*KV_GENISOIMAGE) {
        f.why = "genisoimage not found at configure time";
        return f;
    }
    // The process id keeps test processes that run at the same time out of each other's folders.
    f.dir = fs::absolute("state-scratch") / (name + "-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(f.dir, ec);
    fs::create_directories(f.dir);
    const fs::path tree = f.dir / "tree";
    fs::create_directories(tree);
    std::vector<uint8_t> data(48 * 2048);
    // Xorshift from a fixed non-zero seed gives the same bytes in every run; a zero state would
    // stay zero.
    uint32_t x = 2463534242u;
    for (uint8_t& b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    // Goes in after the fill, which would otherwise overwrite it.
    put_le32(data.data(), rounds);
    disc_fixture::write_file(tree / "DATA.BIN", data);
    // The BIOS boots the program from the disc as it would a game's.
    disc_fixture::write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\STATEMIX.EXE;1\r\nTCB = 4\r\nEVENT = 16\r\nSTACK = 801FFF00\r\n");
    fs::copy_file(guest_harness_exe_path("state_mix"), tree / "STATEMIX.EXE");
    const fs::path iso = f.dir / "disc.iso";
    if (disc_fixture::run(disc_fixture::shell_quote(KV_GENISOIMAGE) + " -quiet -o " +
                          disc_fixture::shell_quote(iso.string()) + " " + disc_fixture::shell_quote(tree.string())) != 0 ||
        !disc_fixture::write_raw_from_iso(iso, f.dir / "disc.bin")) {
        f.why = "the disc could not be made";
        return f;
    }
    f.cue = f.dir / "disc.cue";
    disc_fixture::write_text(f.cue, "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    f.cards = f.dir / "cards";
    f.states = f.dir / "states";
    fs::create_directories(f.cards);
    fs::create_directories(f.states);
    std::vector<uint8_t> card(128 * 1024);
    // The shifted term changes the pattern from one 128-byte block to the next: byte 0 is 0x00,
    // byte 128 is 0x81 (896 + 1, cut to 8 bits).
    for (size_t i = 0; i < card.size(); ++i) card[i] = uint8_t(i * 7 + (i >> 7));
    write_bytes(f.cards / "card1.mcd", card);
    f.ok = true;
    return f;
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The section count is at byte 28 and the first 16-byte section header at byte 36. A first payload
// of 100 bytes starts at 52, so the next header is at 152.
std::vector<StoredSection> walk_sections(const std::vector<uint8_t>& file) {
    std::vector<StoredSection> out;
    if (file.size() < 36) return out;
    size_t off = 36;
    for (uint32_t i = 0; i < le32(file.data() + 28) && off + 16 <= file.size(); ++i) {
        StoredSection s{le32(&file[off]), le32(&file[off + 4]),
                        uint64_t(le32(&file[off + 8])) | uint64_t(le32(&file[off + 12])) << 32, off + 16};
        out.push_back(s);
        off += 16 + size_t(s.length);
    }
    return out;
}

std::string line_with(const std::string& text, const std::string& what) {
    const size_t at = text.find(what);
    if (at == std::string::npos) return "";
    // On the first line rfind gives npos, and npos + 1 wraps to 0, the start of the text.
    const size_t start = text.rfind('\n', at) + 1;
    return text.substr(start, text.find('\n', at) - start);
}

namespace {
int s_saved_fd = -1;
std::FILE* s_tmp;
}  // namespace

void stderr_capture_begin() {
    std::fflush(stderr);
    s_tmp = std::tmpfile();
    s_saved_fd = ::dup(2);
    ::dup2(::fileno(s_tmp), 2);
}

std::string stderr_capture_end() {
    std::fflush(stderr);
    ::dup2(s_saved_fd, 2);
    ::close(s_saved_fd);
    std::string text;
    // Descriptor 2 shared its file position with s_tmp, so that position is now at the end of the
    // captured text.
    std::rewind(s_tmp);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, s_tmp)) > 0) text.append(buf, n);
    std::fclose(s_tmp);
    return text;
}

}  // namespace state_test
