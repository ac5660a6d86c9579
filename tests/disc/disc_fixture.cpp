/*
 * Builds the disc images that the disc tests share, and offers small file and shell helpers. The
 * first call to discs() runs build, which makes an ISO with genisoimage, wraps it into raw
 * sectors, adds an audio track and compresses the results with chdman. The set is assembled in a
 * private folder and renamed into place, so later runs and parallel processes can reuse it.
 * Callers must look at ok before using the paths, and why holds the reason for a failure.
 */
#include "disc_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>

#ifndef KV_GENISOIMAGE
#define KV_GENISOIMAGE ""
#endif
#ifndef KV_ISOINFO
#define KV_ISOINFO ""
#endif
#ifndef KV_CHDMAN
#define KV_CHDMAN ""
#endif

namespace disc_fixture {

namespace {

// Bump when the discs below change, so stale caches are not reused.
constexpr const char* kFixtureVersion = "v5";

// A 2048-byte header followed by 0x1800 body bytes, the same size that is stored at 0x1C. Words
// are copied in host byte order, so the little-endian header relies on a little-endian host. The
// body is a computed pattern, starting with byte 5, so misplaced reads show up.
std::vector<uint8_t> make_exe() {
    std::vector<uint8_t> v(2048 + 0x1800, 0);
    std::memcpy(v.data(), "PS-X EXE", 8);
    auto put = [&](size_t off, uint32_t w) { std::memcpy(v.data() + off, &w, 4); };
    put(0x10, 0x80010000);
    put(0x18, 0x80010000);
    put(0x1C, 0x1800);
    put(0x30, 0x801FFFF0);
    // 55 is the length of the text without its terminator.
    std::memcpy(v.data() + 0x4C, "Sony Computer Entertainment Inc. for North America area", 55);
    for (size_t i = 2048; i < v.size(); ++i) v[i] = uint8_t(i * 13 + 5);
    return v;
}

std::once_flag s_once;
Discs s_discs;

bool make_chd(Discs& d, const fs::path& cue, const fs::path& chd, const std::string& codec) {
    // An empty codec leaves out the option, so chdman picks its own defaults. The -f lets it
    // overwrite an existing output.
    std::string cmd = shell_quote(chdman_path()) + " createcd -f" + (codec.empty() ? "" : " -c " + codec) + " -i " +
                      shell_quote(cue.string()) + " -o " + shell_quote(chd.string());
    if (run(cmd) == 0) return true;
    d.why = "chdman failed: " + cmd;
    return false;
}

bool make_chds(Discs& d, const fs::path& dir) {
    for (const std::string& codec : d.codecs) {
        // The paths in d already point to the final folder, so only their file names are used
        // while the set is still being made in dir.
        for (const auto& [cue, out] : {std::pair{d.cue, d.chd(codec)}, std::pair{d.cue2, d.chd2(codec)}})
            if (!make_chd(d, dir / cue.filename(), dir / out.filename(), codec)) return false;
    }
    // Cooked tracks: the 2048-byte image as MODE1, and the raw copy without sync and header as
    // MODE2/2336. Their cue sheets go once the CHDs exist, so no cue sheet owns game.iso.
    std::vector<uint8_t> raw = read_file(dir / "game.bin"), cooked;
    // Skips 12 sync and 4 header bytes, which keeps 2336 of each 2352. A partial sector at the end
    // is left out.
    for (size_t at = 0; at + 2352 <= raw.size(); at += 2352) cooked.insert(cooked.end(), raw.begin() + at + 16, raw.begin() + at + 2352);
    write_file(dir / "game.2336", cooked);
    write_text(dir / "game-mode1.cue", "FILE \"game.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    write_text(dir / "game-mode2.cue", "FILE \"game.2336\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n");
    const bool ok = make_chd(d, dir / "game-mode1.cue", dir / d.chd_mode1.filename(), "") &&
                    make_chd(d, dir / "game-mode2.cue", dir / d.chd_mode2.filename(), "");
    std::error_code ec;
    for (const char* name : {"game-mode1.cue", "game-mode2.cue", "game.2336"}) fs::remove(dir / name, ec);
    return ok;
}

void build(Discs& d) {
    d.codecs = {"none", "cdlz", "cdzl", "cdfl", "cdzs"};
    if (!*KV_GENISOIMAGE || !*KV_CHDMAN || !*KV_ISOINFO) {
        d.why = "genisoimage, isoinfo or chdman not found at configure time";
        return;
    }
    // Relative to the working directory, so tests started from the same folder share one cache.
    const fs::path final_dir = fs::absolute(std::string("disc-fixtures-") + kFixtureVersion);
    d.dir = final_dir;
    d.iso = final_dir / "game.iso";
    d.bin = final_dir / "game.bin";
    d.cue = final_dir / "game.cue";
    d.cue2 = final_dir / "Game.cue";
    d.track1 = final_dir / "Game (Track 1).bin";
    d.track2 = final_dir / "Game (Track 2).bin";
    d.chd_mode1 = final_dir / "game-mode1.chd";
    d.chd_mode2 = final_dir / "game-mode2.chd";

    std::error_code ec;
    // The marker file, not the folder, decides whether the cache can be used.
    if (!fs::exists(final_dir / "complete", ec)) {
        // The process id keeps parallel builders apart; the removal below clears what an earlier
        // process with the same id may have left.
        const fs::path tmp = fs::absolute(std::string("disc-fixtures-tmp-") + std::to_string(getpid()));
        fs::remove_all(tmp, ec);
        const fs::path tree = tmp / "tree";
        fs::create_directories(tree / "DATA");
        write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n");
        write_file(tree / "SLUS_000.01", make_exe());
        std::string readme;
        for (int i = 0; readme.size() < 7000; ++i) readme += "line " + std::to_string(i) + " of the readme\n";
        write_text(tree / "README.TXT", readme);
        for (uint32_t i = 0; i < kDataFiles; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%03u.DAT", i);
            // Sizes grow by 7 bytes per file and contents start at the file's own number, so
            // reading the wrong file or a wrong length is noticed.
            std::vector<uint8_t> bytes(100 + i * 7);
            for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = uint8_t(k + i);
            write_file(tree / "DATA" / name, bytes);
        }
        const fs::path iso = tmp / "game.iso";
        if (run(shell_quote(KV_GENISOIMAGE) + " -quiet -V 'KV TEST DISC' -sysid PLAYSTATION -o " + shell_quote(iso.string()) +
                " " + shell_quote(tree.string())) != 0) {
            d.why = "genisoimage failed";
            return;
        }
        // 4k+1 sectors, so the CHD pads the data track and the audio track starts mid-hunk.
        std::vector<uint8_t> iso_bytes = read_file(iso);
        // An image of 403 sectors, for example, grows by two zero-filled ones to 405. This has to
        // happen before the raw copy is made, so that both images have the same sector count.
        size_t sectors = iso_bytes.size() / 2048;
        while (sectors % 4 != 1) ++sectors;
        iso_bytes.resize(sectors * 2048, 0);
        write_file(iso, iso_bytes);
        fs::remove_all(tree);

        write_raw_from_iso(iso, tmp / "game.bin");
        write_text(tmp / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        fs::copy_file(tmp / "game.bin", tmp / "Game (Track 1).bin");
        // Two seconds of silence, 150 frames, as the pregap. It matches INDEX 01 00:02:00 in the
        // sheet below, so the music starts at byte 352800 of the file.
        std::vector<uint8_t> audio(150 * 2352, 0);
        std::vector<uint8_t> music = audio_frames(kAudioFrames, 7);
        audio.insert(audio.end(), music.begin(), music.end());
        write_file(tmp / "Game (Track 2).bin", audio);
        write_text(tmp / "Game.cue",
                   "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                   "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n");
        // Returning here leaves no marker, so the next process builds again.
        if (!make_chds(d, tmp)) return;
        write_text(tmp / "complete", kFixtureVersion);
        // Renaming onto a folder that already has contents fails, in which case the existing set
        // is used and this one is dropped.
        fs::rename(tmp, final_dir, ec);
        if (ec) fs::remove_all(tmp, ec);   // another test process got there first
    }
    d.data_sectors = uint32_t(fs::file_size(d.iso, ec) / 2048);
    d.ok = fs::exists(final_dir / "complete", ec);
    if (!d.ok) d.why = "fixture folder incomplete";
}

} // namespace

bool write_raw_from_iso(const fs::path& iso, const fs::path& bin) {
    std::ifstream in(iso, std::ios::binary);
    std::ofstream out(bin, std::ios::binary | std::ios::trunc);
    if (!in || !out) return false;
    in.seekg(0, std::ios::end);
    // Rounds down, so trailing bytes short of a full sector are not written.
    const uint32_t sectors = uint32_t(in.tellg() / 2048);
    in.seekg(0);
    std::vector<uint8_t> user(2048);
    uint8_t raw[2352];
    for (uint32_t lba = 0; lba < sectors; ++lba) {
        in.read(reinterpret_cast<char*>(user.data()), 2048);
        uint8_t submode = 0x08;                         // data
        if (lba == 16) submode = 0x09;                  // volume descriptor: end of record
        // Tested last so that it wins when the last sector is also sector 16.
        if (lba == 17 || lba + 1 == sectors) submode = 0x89;  // terminator and last sector: end of file
        encode_mode2_form1(lba, user.data(), submode, raw);
        out.write(reinterpret_cast<const char*>(raw), sizeof raw);
    }
    return bool(out);
}

// The same count and seed give the same bytes, so a test can regenerate the expected audio instead
// of reading it back. Each sample is stored low byte first: 0x1234 becomes 34 12.
std::vector<uint8_t> audio_frames(uint32_t count, uint32_t seed) {
    std::vector<uint8_t> v(size_t(count) * 2352);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < v.size(); i += 2) {
        x = x * 1103515245u + 12345u;
        uint16_t s = uint16_t(x >> 16);
        v[i] = uint8_t(s);
        v[i + 1] = uint8_t(s >> 8);
    }
    return v;
}

// Makes a data-only disc in dir, which must already exist, and returns its cue sheet. An empty
// path means that the tool is not available or a step failed.
fs::path raw_disc_from_tree(const fs::path& tree, const fs::path& dir) {
    const fs::path iso = dir / "disc.iso", cue = dir / "disc.cue";
    if (!*KV_GENISOIMAGE ||
        run(shell_quote(KV_GENISOIMAGE) + " -quiet -o " + shell_quote(iso.string()) + " " + shell_quote(tree.string())) != 0 ||
        !write_raw_from_iso(iso, dir / "disc.bin"))
        return {};
    write_text(cue, "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return cue;
}

// A file that cannot be opened reads as an empty vector.
std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so a tool started next sees the
// complete file.
void write_file(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void write_text(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Inside single quotes only the quote itself is special to the shell, so it is written by closing,
// escaping and reopening: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Returns what std::system reports, with 0 for success. The redirection binds to the last command
// if several are joined.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Returns standard output only. The exit status is not passed on, so a failed command may look
// like one that printed nothing.
std::string capture(const std::string& command) {
    std::string out;
    FILE* f = popen((command + " 2>/dev/null").c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}

const Discs& discs() {
    // A build that returns with an error still counts as done, so the failure is kept for the rest
    // of the process and not retried.
    std::call_once(s_once, [] { build(s_discs); });
    return s_discs;
}

// Scratch folders live for the process; they are removed when it exits.
static std::vector<fs::path> s_scratch;

static void remove_scratch() {
    std::error_code ec;
    for (const fs::path& p : s_scratch) fs::remove_all(p, ec);
}

fs::path scratch(const std::string& name) {
    fs::path p = fs::absolute("disc-scratch") / (name + "-" + std::to_string(getpid()));
    std::error_code ec;
    // Asking for the same name twice in one process empties the earlier folder.
    fs::remove_all(p, ec);
    fs::create_directories(p);
    // Registers the cleanup once, with the first folder. Handlers run in reverse order, so it runs
    // before s_scratch is destroyed.
    if (s_scratch.empty()) std::atexit(remove_scratch);
    s_scratch.push_back(p);
    return p;
}

const char* chdman_path() { return KV_CHDMAN; }
const char* isoinfo_path() { return KV_ISOINFO; }

} // namespace disc_fixture
