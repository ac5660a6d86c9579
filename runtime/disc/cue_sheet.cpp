/*
 * Reads a cue sheet into lists of files and tracks, and finds the named files on disk. The parser
 * goes through the text line by line, carrying the open track from its TRACK line to the INDEX 01
 * line that adds it to the list. Each track refers to its file by position in the file list.
 * Malformed lines are passed over, while a sheet that cannot be read or names too many entries
 * comes back unopened and empty. Callers test the result with usable() before relying on its
 * files.
 */
#include "disc/cue_sheet.h"

#include "disc/ascii_text.h"
#include "disc/cue_sheet_work.h"
#include "host_file.h"

#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace KestrovanV4 {

namespace {

using ascii_text::equal_ci;
constexpr auto upper_ascii = ascii_text::upper;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// First whitespace-separated word at or after `from`; npos start when there is none.
std::string first_word(const std::string& s, size_t from, size_t* word_start) {
    size_t i = from;
    while (i < s.size() && is_space(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !is_space(s[j])) ++j;
    if (word_start) *word_start = (i < s.size()) ? i : std::string::npos;
    // The start is clamped to the string's size because substr throws when it begins past the end.
    return s.substr(i < s.size() ? i : s.size(), j - i);
}

// A disc holds at most 99 tracks, so a sheet naming more files or tracks describes no disc.
constexpr size_t kMaxCueEntries = 99;

// The whole word as a decimal number no larger than `max`: digits only, no sign.
bool parse_number(std::string_view word, uint32_t max, uint32_t& out) {
    if (word.empty()) return false;
    uint32_t v = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint32_t(c - '0');
        // Checked after each digit, so v cannot overflow however long the word is. On failure out
        // keeps its old value.
        if (v > max) return false;
    }
    out = v;
    return true;
}

// mm:ss:ff (minutes 0-99, seconds 0-59, frames 0-74) in sectors.
bool parse_cue_time(std::string_view word, uint32_t& sectors) {
    const size_t a = word.find(':');
    const size_t b = a == std::string_view::npos ? a : word.find(':', a + 1);
    if (b == std::string_view::npos) return false;
    uint32_t mm = 0, ss = 0, ff = 0;
    if (!parse_number(word.substr(0, a), 99, mm) || !parse_number(word.substr(a + 1, b - a - 1), 59, ss) ||
        !parse_number(word.substr(b + 1), 74, ff))
        return false;
    // 02:03:04 gives (2 * 60 + 3) * 75 + 4 = 9229 sectors. The time has no 150-sector lead added.
    sectors = (mm * 60 + ss) * 75 + ff;
    return true;
}

// The first words of a line, split at white space.
// The layout a TRACK type word (upper-cased) names.
CueTrackMode track_mode(std::string_view type) {
    static const struct {
        const char* word;
        CueTrackMode mode;
    } kModes[] = {{"AUDIO", CueTrackMode::Audio},           {"MODE1/2048", CueTrackMode::Mode1_2048},
                  {"MODE1/2352", CueTrackMode::Mode1_2352}, {"MODE2/2336", CueTrackMode::Mode2_2336},
                  {"MODE2/2352", CueTrackMode::Mode2_2352}};
    for (const auto& m : kModes)
        if (type == m.word) return m.mode;
    return CueTrackMode::Unknown;
}

// The returned views point into the caller's text, which must outlive them. Words past max_words
// are dropped, so trailing text on a line does not make it invalid.
std::vector<std::string_view> words_of(std::string_view line, size_t max_words) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (words.size() < max_words) {
        while (i < line.size() && is_space(line[i])) ++i;
        if (i == line.size()) break;
        size_t j = i;
        while (j < line.size() && !is_space(line[j])) ++j;
        words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

bool exists_not_dir(const fs::path& p) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    // The status follows symbolic links, so a link whose target is gone counts as missing. Errors
    // also give false.
    if (ec || !fs::exists(st)) return false;
    return !fs::is_directory(st);
}

} // namespace

bool CueSheet::usable() const {
    if (!opened || files.empty()) return false;
    // One missing or non-binary file makes the whole sheet unusable, even if no track refers to
    // it.
    for (const CueFileRef& f : files)
        if (!f.binary || !f.exists) return false;
    return true;
}

bool CueSheet::has_non_binary_file() const {
    for (const CueFileRef& f : files)
        if (!f.binary) return true;
    return false;
}

size_t CueSheet::data_file_index() const {
    for (const CueTrack& t : tracks)
        if (!t.audio && t.file_index < files.size()) return t.file_index;
    // Also the answer when there are no files at all, so check that the list is not empty before
    // indexing with it.
    return 0;
}

bool path_has_extension_ci(const fs::path& path, const char* extension) {
    // The extension is compared with its leading dot, as in ".chd".
    return equal_ci(path.extension().string(), extension);
}

fs::path resolve_cue_relative_file(const fs::path& base_folder, const std::string& name) {
    std::string fixed = name;
    // Backslashes become slashes so that a path written in the Windows manner splits into folders
    // on other hosts.
    for (char& c : fixed)
        if (c == '\\') c = '/';
    fs::path rel(fixed);
    // A name that starts at the root is used as it is, not joined to the cue's folder.
    fs::path candidate = rel.has_root_directory() ? rel : base_folder / rel;

    std::error_code ec;
    if (fs::exists(fs::symlink_status(candidate, ec)) && !ec) return candidate;

    // Dumps made on other systems often differ from the cue in letter case.
    fs::path parent = candidate.parent_path();
    // The failed lookup above may have left an error in ec, which would otherwise be mistaken for
    // a failure of the folder check.
    ec.clear();
    if (parent.empty() || !fs::is_directory(parent, ec) || ec) return candidate;
    const std::string want = candidate.filename().string();
    fs::directory_iterator it(parent, ec);
    // Only the last path component is matched without regard to case; the folder must exist as
    // spelled. If several entries differ only in case, the first one the directory listing returns
    // wins. When none matches, the original candidate is returned and later found not to exist.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        cue_sheet_add_work(0, 1);
        if (equal_ci(it->path().filename().string(), want)) return it->path();
    }
    return candidate;
}

CueSheet parse_cue_sheet(const fs::path& cue_path) {
    CueSheet sheet;
    // Regular files of at most the text cap: a fifo or a device is no cue sheet.
    std::string text;
    if (host_read_file(cue_path, kHostTextFileCap, text) != HostReadStatus::Ok) return sheet;
    sheet.opened = true;
    const fs::path base = cue_path.parent_path();

    // -1 means no track is open, and INDEX lines are then ignored.
    int track = -1;
    uint32_t pending_index0 = 0;
    bool index0_seen = false;
    bool audio = false;
    CueTrackMode mode = CueTrackMode::Unknown;

    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        cue_sheet_add_work(nl - pos + 1, 0);
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Upper-casing keeps the length, so offsets found in up are valid in line. Commands are
        // matched in up, while file names are taken from line with their case intact.
        std::string up = line;
        for (char& c : up) c = upper_ascii(c);

        // The command is the line's first word (up to white space or a quote).
        size_t cmd = 0;
        while (cmd < up.size() && is_space(up[cmd])) ++cmd;
        size_t cmd_end = cmd;
        while (cmd_end < up.size() && !is_space(up[cmd_end]) && up[cmd_end] != '"') ++cmd_end;
        const std::string_view command = std::string_view(up).substr(cmd, cmd_end - cmd);

        if (command == "FILE") {
            const size_t p = cmd_end;
            std::string name;
            size_t rest = std::string::npos;
            size_t q1 = line.find('"', p);
            if (q1 != std::string::npos) {
                size_t q2 = line.find('"', q1 + 1);
                // An unclosed or empty pair of quotes leaves name empty, and the line then adds no
                // file.
                if (q2 != std::string::npos && q2 > q1 + 1) {
                    name = line.substr(q1 + 1, q2 - q1 - 1);
                    rest = q2 + 1;
                }
            } else {
                size_t ws = 0;
                name = first_word(line, p, &ws);
                if (!name.empty()) rest = line.find(name, p) + name.size();
            }
            if (!name.empty() && rest != std::string::npos) {
                // Returns a fresh sheet, not the part read so far, so opened is false again and
                // usable() refuses it.
                if (sheet.files.size() == kMaxCueEntries) return CueSheet{};
                CueFileRef ref;
                ref.name = name;
                std::string type = first_word(line, rest, nullptr);
                ref.binary = type.size() == 6 && equal_ci(type, "BINARY");
                ref.path = resolve_cue_relative_file(base, name);
                ref.exists = exists_not_dir(ref.path);
                sheet.files.push_back(std::move(ref));
            }
            // A FILE line closes the open track and forgets its INDEX 00, since index times count
            // from the start of their own file.
            track = -1;
            pending_index0 = 0;
            index0_seen = false;
        } else if (command == "TRACK") {
            const auto w = words_of(up, 3);
            uint32_t number = 0;
            if (w.size() == 3 && parse_number(w[1], 99, number) && number >= 1) {
                track = int(number);
                audio = w[2].find("AUDIO") != std::string_view::npos;
                mode = track_mode(w[2]);
                pending_index0 = 0;
                index0_seen = false;
            }
        } else if (command == "INDEX") {
            const auto w = words_of(up, 3);
            uint32_t index = 0, t = 0;
            // The check for files also protects the size() - 1 below from wrapping around when a
            // track comes before any FILE line.
            if (w.size() == 3 && parse_number(w[1], 99, index) && parse_cue_time(w[2], t) && track > 0 &&
                !sheet.files.empty()) {
                if (index == 0) {
                    // Held until INDEX 01 completes the track. With INDEX 00 at 03:00:00 and INDEX
                    // 01 at 03:02:00, the track gets index0_lba 13500 and index1_lba 13650.
                    pending_index0 = t;
                    index0_seen = true;
                } else if (index == 1) {
                    if (sheet.tracks.size() == kMaxCueEntries) return CueSheet{};
                    sheet.tracks.push_back(
                        CueTrack{track, audio, sheet.files.size() - 1, t, pending_index0, index0_seen, mode});
                    // Closing the track here makes INDEX 02 and later, or a repeated INDEX 01,
                    // have no effect, so one TRACK line adds at most one entry.
                    track = -1;
                }
            }
        }
        // Every other command (REM, PREGAP, POSTGAP, TITLE, CDTEXTFILE, ...) is ignored.
    }
    return sheet;
}

} // namespace KestrovanV4
