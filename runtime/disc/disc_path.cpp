/*
 * Turns the path a user picked into the file to mount and the file that holds the disc's data. A
 * usable cue sheet is mounted as it is, a broken one is replaced by a binary image if one can be
 * found, and a lone track image is swapped for the cue that names it. CHD files and unknown
 * extensions pass through unchanged. The outcome is told by the flags and the note, not by an
 * error.
 */
#include "disc/disc_path.h"

#include <system_error>

#include "disc/cue_sheet.h"

namespace fs = std::filesystem;

namespace KestrovanV4 {

namespace {

// The order is a priority: find_sibling_image takes the first hit, so game.bin wins over game.iso.
const char* const kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

fs::path absolute_or_self(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

// Does not follow links, so a dangling symlink still counts as an entry.
bool entry_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

// Compares file identity where both entries exist, so links and different spellings match. If one
// is missing or the check errors, only the spelling counts: a/./x.bin still equals a/x.bin.
bool same_file_path(const fs::path& a, const fs::path& b) {
    if (entry_exists(a) && entry_exists(b)) {
        std::error_code ec;
        bool same = fs::equivalent(a, b, ec);
        if (!ec) return same;
    }
    return a.lexically_normal() == b.lexically_normal();
}

bool has_image_extension(const fs::path& p) {
    for (const char* ext : kImageExtensions)
        if (path_has_extension_ci(p, ext)) return true;
    return false;
}

bool cue_names_file(const CueSheet& cue, const fs::path& track) {
    if (!cue.usable()) return false;
    for (const CueFileRef& f : cue.files)
        if (same_file_path(f.path, track)) return true;
    return false;
}

// Tries the cue with the track's own stem before parsing others in the folder. Directory order is
// unspecified, so if several other cues name the track, whichever is listed first wins.
fs::path find_owning_cue(const fs::path& track) {
    fs::path same_stem = track;
    same_stem.replace_extension(".cue");
    if (entry_exists(same_stem) && cue_names_file(parse_cue_sheet(same_stem), track)) return same_stem;

    std::error_code ec;
    fs::path folder = track.parent_path();
    if (!fs::is_directory(folder, ec) || ec) return {};
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& entry = it->path();
        if (!path_has_extension_ci(entry, ".cue") || same_file_path(entry, same_stem)) continue;
        if (cue_names_file(parse_cue_sheet(entry), track)) return entry;
    }
    return {};
}

fs::path find_sibling_image(const fs::path& p) {
    std::error_code ec;
    for (const char* ext : kImageExtensions) {
        fs::path candidate = p;
        candidate.replace_extension(ext);
        ec.clear();
        fs::file_status st = fs::status(candidate, ec);
        if (!ec && fs::exists(st) && !fs::is_directory(st)) return candidate;
    }
    // The second pass finds extensions in another case, such as GAME.BIN beside GAME.cue on a
    // case-sensitive file system. The stem must still match exactly.
    ec.clear();
    fs::path folder = p.parent_path();
    if (!fs::is_directory(folder, ec) || ec) return {};
    const fs::path stem = p.stem();
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& entry = it->path();
        if (entry.stem() == stem && has_image_extension(entry)) return entry;
    }
    return {};
}

std::string quoted_name(const fs::path& p) {
    std::string s(1, '"');
    s += p.filename().string();
    s += '"';
    return s;
}

} // namespace

DiscPathResolution resolve_disc_path(const fs::path& path) {
    DiscPathResolution r;
    // An empty path stays empty instead of being resolved against the working directory.
    r.requested_path = path.empty() ? path : absolute_or_self(path);
    r.mount_path = r.requested_path;
    r.data_path = r.requested_path;
    if (r.requested_path.empty() || path_has_extension_ci(r.requested_path, ".chd")) return r;

    if (path_has_extension_ci(r.requested_path, ".cue")) {
        CueSheet cue = parse_cue_sheet(r.requested_path);
        const size_t data_index = cue.data_file_index();
        if (cue.usable()) {
            r.cue_mounted = true;
            if (data_index < cue.files.size()) r.data_path = cue.files[data_index].path;
            return r;
        }
        fs::path replacement;
        // The data track's file is preferred, since booting needs it; failing that, the first
        // binary file present is taken, and only then a sibling image.
        if (data_index < cue.files.size() && cue.files[data_index].binary && cue.files[data_index].exists) {
            replacement = cue.files[data_index].path;
        } else {
            for (const CueFileRef& f : cue.files) {
                if (f.binary && f.exists) {
                    replacement = f.path;
                    break;
                }
            }
        }
        if (replacement.empty()) replacement = find_sibling_image(r.requested_path);
        const std::string requested = quoted_name(r.requested_path);
        if (!replacement.empty()) {
            r.mount_path = absolute_or_self(replacement);
            r.data_path = r.mount_path;
            r.cue_fallback = true;
            r.note = "The cue sheet " + requested + " does not resolve to a usable BINARY payload; falling back to " +
                     quoted_name(r.mount_path) + ". CD audio tracks described by the cue will not be available.";
        } else if (!cue.opened) {
            // From here on nothing can replace the cue: mount_path stays the cue itself, both cue
            // flags stay false and the note carries the reason.
            r.note = "The cue sheet " + requested + " could not be read.";
        } else if (cue.has_non_binary_file()) {
            r.note = "The cue sheet " + requested +
                     " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and "
                     "cannot be mounted.";
        } else if (!cue.files.empty()) {
            std::string list;
            for (const CueFileRef& f : cue.files) {
                if (f.exists) continue;
                if (!list.empty()) list += ", ";
                list += "\"" + f.name + "\"";
            }
            r.note = "The cue sheet " + requested + " references files that are not next to it: " + list + ".";
        } else {
            r.note = "The cue sheet " + requested + " names no FILE.";
        }
        return r;
    }

    if (has_image_extension(r.requested_path)) {
        fs::path owner = find_owning_cue(r.requested_path);
        if (owner.empty()) return r;
        CueSheet cue = parse_cue_sheet(owner);
        r.mount_path = absolute_or_self(owner);
        const size_t data_index = cue.data_file_index();
        // The data file may differ from the request: asking for an audio track's file yields the
        // file of the data track.
        r.data_path = data_index < cue.files.size() ? cue.files[data_index].path : r.requested_path;
        r.cue_mounted = true;
        r.cue_redirected = true;
        // With a single track the redirect changes nothing worth telling, so cue_redirected is its
        // only sign.
        if (cue.tracks.size() > 1)
            r.note = "Mounting " + quoted_name(r.mount_path) + " instead of " + quoted_name(r.requested_path) +
                     " so the disc's " + std::to_string(cue.tracks.size()) + " tracks (including CD audio) are available.";
    }
    return r;
}

} // namespace KestrovanV4
