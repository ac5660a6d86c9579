#include "disc/cue_sheet.h"

#include "disc/ascii_text.h"

#include <cstdio>
#include <fstream>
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
    return s.substr(i < s.size() ? i : s.size(), j - i);
}

// mm:ss:ff in sectors; wraps like 32-bit arithmetic instead of overflowing.
uint32_t cue_time_to_sectors(int mm, int ss, int ff) {
    int64_t t = (int64_t(mm) * 60 + ss) * 75 + ff;
    return uint32_t(uint64_t(t));
}

bool exists_not_dir(const fs::path& p) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st)) return false;
    return !fs::is_directory(st);
}

} // namespace

bool CueSheet::usable() const {
    if (!opened || files.empty()) return false;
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
    return 0;
}

bool path_has_extension_ci(const fs::path& path, const char* extension) {
    return equal_ci(path.extension().string(), extension);
}

fs::path resolve_cue_relative_file(const fs::path& base_folder, const std::string& name) {
    std::string fixed = name;
    for (char& c : fixed)
        if (c == '\\') c = '/';
    fs::path rel(fixed);
    fs::path candidate = rel.has_root_directory() ? rel : base_folder / rel;

    std::error_code ec;
    if (fs::exists(fs::symlink_status(candidate, ec)) && !ec) return candidate;

    // Dumps made on other systems often differ from the cue in letter case.
    fs::path parent = candidate.parent_path();
    ec.clear();
    if (parent.empty() || !fs::is_directory(parent, ec) || ec) return candidate;
    const std::string want = candidate.filename().string();
    fs::directory_iterator it(parent, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (equal_ci(it->path().filename().string(), want)) return it->path();
    }
    return candidate;
}

CueSheet parse_cue_sheet(const fs::path& cue_path) {
    CueSheet sheet;
    std::ifstream in(cue_path);
    if (!in.is_open()) return sheet;
    sheet.opened = true;
    const fs::path base = cue_path.parent_path();

    int track = -1;
    uint32_t pending_index0 = 0;
    bool index0_seen = false;
    bool audio = false;

    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string up = line;
        for (char& c : up) c = upper_ascii(c);

        size_t file_at = up.find("FILE");
        if (file_at != std::string::npos) {
            size_t p = file_at + 4;
            std::string name;
            size_t rest = std::string::npos;
            size_t q1 = line.find('"', p);
            if (q1 != std::string::npos) {
                size_t q2 = line.find('"', q1 + 1);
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
                CueFileRef ref;
                ref.name = name;
                std::string type = first_word(line, rest, nullptr);
                ref.binary = type.size() == 6 && equal_ci(type, "BINARY");
                ref.path = resolve_cue_relative_file(base, name);
                ref.exists = exists_not_dir(ref.path);
                sheet.files.push_back(std::move(ref));
            }
            track = -1;
            pending_index0 = 0;
            index0_seen = false;
            continue;
        }

        int number = 0;
        char type[32] = {};
        if (std::sscanf(up.c_str(), " TRACK %d %31s", &number, type) == 2) {
            track = number;
            audio = std::string(type).find("AUDIO") != std::string::npos;
            pending_index0 = 0;
            index0_seen = false;
            continue;
        }

        int index = 0, mm = 0, ss = 0, ff = 0;
        if (std::sscanf(up.c_str(), " INDEX %d %d:%d:%d", &index, &mm, &ss, &ff) == 4 && track > 0 &&
            !sheet.files.empty()) {
            uint32_t t = cue_time_to_sectors(mm, ss, ff);
            if (index == 0) {
                pending_index0 = t;
                index0_seen = true;
            } else if (index == 1) {
                sheet.tracks.push_back(CueTrack{track, audio, sheet.files.size() - 1, t, pending_index0, index0_seen});
                track = -1;
            }
        }
    }
    return sheet;
}

} // namespace KestrovanV4
