// Installing a portable toolchain pack from an archive, downloading the latest one, asking the
// release service for its newest tag, and the ensure job that ties them together.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "codegen/codegen_internal.h"

#ifndef KESTROVAN_TOOLCHAIN_DOWNLOAD_URL
#define KESTROVAN_TOOLCHAIN_DOWNLOAD_URL \
    "https://github.com/Brindlewick/orvelin-toolchains/releases/latest/download/cmake-clang-v1-linux-x64.zip"
#endif
#ifndef KESTROVAN_TOOLCHAIN_API_URL
#define KESTROVAN_TOOLCHAIN_API_URL "https://api.github.com/repos/Brindlewick/orvelin-toolchains/releases/latest"
#endif
#ifndef KESTROVAN_TOOLCHAIN_LATEST_URL
#define KESTROVAN_TOOLCHAIN_LATEST_URL "https://github.com/Brindlewick/orvelin-toolchains/releases/latest"
#endif

namespace cg {
namespace {

// Name the download is saved under in its private temporary folder; the same name ends the default
// download address.
constexpr const char* kAsset = "cmake-clang-v1-linux-x64.zip";
constexpr const char* kApiMediaType = "Accept: application/vnd.github+json";

bool https_address(const char* url) { return std::strncmp(url, "https://", 8) == 0; }

// Both limits are needed because the callers pass -L: --proto covers the first request and
// --proto-redir covers each redirect after it.
std::vector<std::string> curl_base() { return {"curl", "--proto", "=https", "--proto-redir", "=https"}; }

// Accepts a folder that is itself a pack as well as one with a pack beneath it. The root that
// pack_under finds is scratch here; callers want the yes or no.
bool holds_pack(const char* folder) {
    char root[1400];
    return pack_root_has_cmake_direct(folder) || pack_under(folder, root, sizeof root);
}

// Falls back to the text as given when the path cannot be resolved, so comparisons still have a
// value to work with.
std::string real_or_text(const char* path) {
    char real[1400];
    return realpath_of(path, real, sizeof real) ? std::string(real) : std::string(path);
}

// The '/' test keeps siblings apart: "/c/1.2" is within "/c", while "/c/1.20" is not within
// "/c/1.2" although it begins with the same characters.
bool path_within(const std::string& path, const std::string& base) {
    return path == base || (path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/');
}

// Resolves "a/b/../c" forms lexically.
std::string lexical_normal(const std::string& p) {
    std::vector<std::string> parts;
    size_t at = 0;
    // Runs once more when the text ends in '/', giving an empty part that is dropped below. For
    // "/c/s/../x" the parts grow to c, s, lose s at "..", then gain x, and the result is "/c/x".
    while (at <= p.size()) {
        size_t end = p.find('/', at);
        if (end == std::string::npos) end = p.size();
        const std::string part = p.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            else parts.push_back("..");
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out = p.empty() || p[0] != '/' ? "" : "/";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    return out;
}

// True when every entry stays inside root: no link whose target leaves it, nothing but plain
// files, folders and links.
bool staged_tree_contained(const std::string& root, const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    // A folder that cannot be opened counts as a refusal, since its entries could not be checked.
    if (!d) return false;
    bool ok = true;
    while (ok) {
        dirent* e = readdir(d);
        if (!e) break;
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        const std::string p = dir + "/" + e->d_name;
        struct stat st;
        // lstat looks at the link itself, so a link to a folder is judged by its target below and
        // the recursion does not walk through it.
        if (lstat(p.c_str(), &st) != 0) {
            ok = false;
        } else if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            // readlink writes no terminating NUL, so one byte is held back for it.
            const ssize_t n = readlink(p.c_str(), target, sizeof target - 1);
            if (n <= 0) {
                ok = false;
            } else {
                target[n] = '\0';
                // A relative target counts from the folder holding the link. With root
                // /c/.staging-host, lib/a pointing to ../bin/b becomes /c/.staging-host/bin/b and
                // passes; ../../b becomes /c/b and is refused.
                const std::string t = target[0] == '/' ? std::string(target) : dir + "/" + target;
                ok = path_within(lexical_normal(t), lexical_normal(root));
            }
        } else if (S_ISDIR(st.st_mode)) {
            ok = staged_tree_contained(root, p);
        } else if (!S_ISREG(st.st_mode)) {
            // Pipes, sockets and device nodes end up here.
            ok = false;
        }
    }
    closedir(d);
    return ok;
}

// Folder name of a pack from its manifest version. The version is a folder name only when it is
// one plain name: separators and control bytes become "_", and a name beginning with "." (".",
// "..", the staging folder, the hidden entries that resolution skips) is no pack of the cache.
std::string pack_folder_name(const char* pack) {
    char v[64];
    std::string name;
    if (read_manifest_version(pack, v, sizeof v, 2047)) {
        for (const char* p = v; *p; ++p) {
            const char c = *p;
            // A version "1.2/rc 3" becomes "1.2_rc_3", which cannot name a path below or outside
            // the cache.
            const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                              c == '.' || c == '_';
            name += keep ? c : '_';
        }
        if (name.size() > 79) name.resize(79);
    }
    // "latest" is reserved for the entry the install makes beside the packs. Packs without a
    // usable version share "offline", so installing a second one replaces the first.
    if (name.empty() || name == "latest" || name[0] == '.') name = "offline";
    return name;
}

// Entries of the shared cache that the install's sweep may remove: packs, set-aside packs and links.
bool sweepable(const std::string& path, const char* name) {
    const size_t n = std::strlen(name);
    // Links qualify whatever they point at, so one whose pack is gone can be swept too.
    if (is_link(path.c_str())) return true;
    // More than seven characters means something must stand before the suffix: "1.2.broken"
    // qualifies by name alone, a bare ".broken" does not.
    if (n > 7 && std::strcmp(name + n - 7, ".broken") == 0) return true;
    // A folder without a pack is left alone, so unrelated things kept in the cache survive an
    // install.
    return is_dir(path.c_str()) && holds_pack(path.c_str());
}

constexpr const char* kWillNotRun = "Extracted toolchain but cmake is missing or will not run (bin/cmake --version failed).";

// The refusal's text stays as it is whichever tool failed; the tool is named on stderr first.
void say_pack_fault(const std::string& why) {
    std::fprintf(stderr, "kestrovan-codegen: toolchain pack refused: %s\n", why.c_str());
}

// What an install replaces in the shared cache and the project: the pack folder of the same name,
// "latest" and the project's stamp and link. Set aside under hidden names in the cache (which
// resolution and the sweep skip) until the new pack is active; put back when it is not, and what
// the install made there (the new pack's folder, "latest", the project's link) goes.
class Replaced {
public:
    // Reads the project's stamp at construction, so the object must exist before the install
    // writes a new one. There is no destructor doing the work: once something has been set aside,
    // the install has to end in put_back or discard, or the old pack stays hidden.
    explicit Replaced(const std::string& cache) : cache_(cache), stamp_(project_toolchain_stamp()) {}
    // Moves what is at path aside; true when nothing is there or it was moved.
    bool set_aside(const char* path, const char* tag) {
        if (!exists_nofollow(path)) return true;
        // The tag keeps the pack and "latest" from landing on one name.
        const std::string aside = cache_ + "/.replaced-" + tag;
        // Clears what an interrupted install may have left under this name, because rename cannot
        // replace a folder that has contents.
        rmtree_path(aside.c_str());
        if (is_link(aside.c_str())) unlink(aside.c_str());
        // On failure nothing is recorded, so put_back will not touch an entry that is still in its
        // place.
        if (rename(path, aside.c_str()) != 0) return false;
        moved_.push_back({path, aside});
        return true;
    }
    // An entry the install makes at a place that it had set aside or found empty.
    void made(const char* path) { made_.push_back(path); }
    // Works in two passes, each newest first: what the install made is removed to free the places,
    // then the set-aside entries are renamed back into them. The stamp comes last.
    void put_back() {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            if (is_link(it->c_str())) unlink(it->c_str());
            else rmtree_path(it->c_str());
        }
        made_.clear();
        for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) {
            // The place is cleared again even if made() did not name it, since the rename back
            // needs it free.
            rmtree_path(it->first.c_str());
            if (is_link(it->first.c_str())) unlink(it->first.c_str());
            rename(it->second.c_str(), it->first.c_str());
        }
        moved_.clear();
        restore_project_toolchain_stamp(stamp_);
    }
    // Gives up the way back: after this put_back has no old entries to return.
    void discard() {
        for (const auto& m : moved_) {
            rmtree_path(m.second.c_str());
            if (is_link(m.second.c_str())) unlink(m.second.c_str());
        }
        moved_.clear();
    }

private:
    std::string cache_;
    // Original place first, hidden place second.
    std::vector<std::pair<std::string, std::string>> moved_;
    std::vector<std::string> made_;
    std::optional<std::string> stamp_;
};

}  // namespace

std::string toolchain_pack_folder_name(const char* pack) { return pack_folder_name(pack); }

}  // namespace cg

using namespace cg;

// Extracts into a staging folder, checks the pack there, then swaps it into the cache, points
// "latest" and the project at it, activates it and sweeps older packs. Failures before the swap
// remove the staging folder where it was used; failures once the old pack has been set aside go
// through put_back. Returns 1 on success, 0 with a message in err.
int host_install_toolchain_from_zip(const char* archive, HostProgressFn progress, void* user, char* err,
                                    size_t err_size) {
    const std::string cache = shared_toolchain_cache();
    if (cache.empty()) {
        set_error(err, err_size, "Cannot resolve shared toolchain directory.");
        return 0;
    }
    mkdir_p(cache.c_str());
    char staging[1400];
    // Staging sits inside the cache so that the later move can normally be a plain rename, and its
    // leading dot makes the sweep pass over it.
    if (!join_path(staging, sizeof staging, cache.c_str(), ".staging-host")) {
        set_error(err, err_size, "Staging path too long.");
        return 0;
    }
    report(progress, user, "Extracting portable cmake/clang\xE2\x80\xA6", 0.45f);
    if (!archive || !is_file(archive)) {
        set_error(err, err_size, "Toolchain zip not found: %s", archive ? archive : "");
        return 0;
    }
    char staging_parent[1400];
    if (!dirname_copy(staging_parent, sizeof staging_parent, staging)) {
        set_error(err, err_size, "Bad extract destination.");
        return 0;
    }
    // Whatever an archive left in the staging folder goes when its install fails: a half-extracted
    // tree may hold links that point out of the cache.
    auto fail = [&](const char* message) {
        rmtree_path(staging);
        set_error(err, err_size, "%s", message);
        return 0;
    };
    // Files left by an earlier interrupted run would otherwise mix with this archive's and could
    // pass for part of the pack.
    rmtree_path(staging);
    mkdir_p(staging);
    std::fprintf(stderr, "kestrovan-codegen: unzip -q %s -d \"%s\"\n", shell_text({archive}).c_str(), staging);
    if (run_argv({"unzip", "-q", archive, "-d", staging}) != 0) {
        // unzip may have written some files before failing, so tar starts from an empty folder.
        rmtree_path(staging);
        mkdir_p(staging);
        if (run_argv({"tar", "-xf", archive, "-C", staging}) != 0) return fail("Failed to extract toolchain zip.");
    }
    // Comes before the search for the pack and the check of its tools, so neither works on a tree
    // that has been refused.
    if (!staged_tree_contained(staging, staging))
        return fail("Toolchain archive holds an entry or link that leaves its folder; nothing was installed.");
    bool deep = false;
    std::string pack;
    // Two layouts are accepted: bin/cmake at the top of the archive, or inside one wrapping
    // folder. A pack nested deeper is not installed; it sets deep, which just selects the error
    // message.
    if (pack_root_has_cmake_direct(staging)) {
        pack = staging;
    } else {
        DIR* d = opendir(staging);
        while (d) {
            dirent* e = readdir(d);
            if (!e) break;
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            const std::string sub = std::string(staging) + "/" + e->d_name;
            if (!is_dir(sub.c_str())) continue;
            if (pack_root_has_cmake_direct(sub.c_str())) {
                pack = sub;
                break;
            }
            char root[1400];
            if (pack_under(sub.c_str(), root, sizeof root)) deep = true;
        }
        if (d) closedir(d);
    }
    if (pack.empty()) return fail(deep ? "Extracted toolchain but cmake was not found." : "Toolchain zip missing bin/cmake.");
    // The pack is checked where it was extracted: one that is refused or broken replaces nothing.
    if (!pack_meets_min_version(pack.c_str())) {
        char version[64];
        const std::string text = std::string("Toolchain pack ") +
                                 (read_manifest_version(pack.c_str(), version, sizeof version, 4095) ? version : "(no version)") +
                                 " is below ORVELIN_TOOLCHAIN_MIN_VERSION; nothing was installed.";
        return fail(text.c_str());
    }
    std::string why;
    // Checked while still in staging, so a pack whose tools fail has not yet displaced a working
    // one.
    if (!toolchain_bin_check((pack + "/bin").c_str(), why)) {
        say_pack_fault(why);
        return fail(kWillNotRun);
    }
    char dest[1400];
    if (!join_path(dest, sizeof dest, cache.c_str(), pack_folder_name(pack.c_str()).c_str()))
        return fail("Install path too long.");
    report(progress, user, "Installing into shared toolchain cache\xE2\x80\xA6", 0.70f);
    // What the install replaces is set aside until the new pack is active, and put back otherwise.
    Replaced kept(cache);
    // The plain fail is enough here: a refused set_aside has moved nothing, so there is nothing to
    // put back.
    if (!kept.set_aside(dest, "pack")) return fail("Cannot set the installed pack of that version aside.");
    // Recorded before the move, so a copy that stops halfway is also removed by put_back.
    kept.made(dest);
    mkdir_p(cache.c_str());
    // rename fails across file systems, so mv is tried next and a copy last. The copy's exit
    // status is not used; the holds_pack test below decides by what stands at dest.
    bool moved = rename(pack.c_str(), dest) == 0;
    if (!moved) moved = run_argv({"mv", pack, dest}) == 0;
    if (!moved) run_argv({"cp", "-a", pack, dest});
    // When the pack was the staging folder itself and was moved, the folder is already gone.
    // Otherwise the wrapping folder or the copy's source is still there.
    if (!(moved && pack == staging)) rmtree_path(staging);
    if (!holds_pack(dest)) {
        kept.put_back();
        set_error(err, err_size, "Installed toolchain missing bin/cmake.");
        return 0;
    }
    const std::string latest = cache + "/latest";
    // True when "latest" already leads to dest, as when the same version is installed again over
    // its old name. The entry is then kept as it is and not recorded for put_back.
    const bool latest_is_new = pack_root_has_cmake_direct(latest.c_str()) && real_or_text(latest.c_str()) == real_or_text(dest);
    if (!latest_is_new) {
        if (!kept.set_aside(latest.c_str(), "latest")) {
            kept.put_back();
            set_error(err, err_size, "Cannot replace %s.", latest.c_str());
            return 0;
        }
        kept.made(latest.c_str());
        // Where a link cannot be made, "latest" becomes a full copy of the pack.
        if (symlink(dest, latest.c_str()) != 0) run_argv({"cp", "-a", dest, latest});
    }
    report(progress, user, "Activating toolchain\xE2\x80\xA6", 0.85f);
    if (g_drv.project_root[0]) {
        char link[1100];
        // A project entry that is a real folder or already leads to a pack is kept; a link that
        // leads to neither is replaced.
        if (join_path(link, sizeof link, g_drv.project_root, "toolchain") && !holds_pack(link) && !is_dir(link)) {
            if (is_link(link)) unlink(link);
            if (symlink(dest, link) == 0) kept.made(link);
        }
        char bin[1400];
        // Overwrites the project's stamp. The earlier value is held in kept and returns if
        // activation fails.
        if (join_path(bin, sizeof bin, dest, "bin")) write_project_toolchain_stamp(bin);
    }
    std::string why_latest;
    // "latest" is tried only after dest has been refused. The reason reported is the one for dest;
    // why_latest is not shown.
    if (!activate_installed_pack(dest, why) && !activate_installed_pack(latest.c_str(), why_latest)) {
        say_pack_fault(why);
        kept.put_back();
        clear_toolchain_state();
        set_error(err, err_size, "%s", kWillNotRun);
        return 0;
    }
    // From here the old pack is gone for good, and trouble in the sweep no longer changes the
    // result.
    kept.discard();
    report(progress, user, "Removing older toolchain installs\xE2\x80\xA6", 0.92f);
    const std::string dest_real = real_or_text(dest), cache_real = real_or_text(cache.c_str());
    // The sweep runs only when dest really lies in the cache once links are resolved.
    if (path_within(dest_real, cache_real)) {
        DIR* d = opendir(cache.c_str());
        // Names are collected first and removed after closedir, so the folder does not change
        // while it is being read.
        std::vector<std::string> doomed;
        while (d) {
            dirent* e = readdir(d);
            if (!e) break;
            if (e->d_name[0] == '.' || !std::strcmp(e->d_name, "latest")) continue;
            const std::string p = cache + "/" + e->d_name;
            // Keeps the new pack and everything that resolves to it or into it: a link to dest
            // survives, while a link to an older pack can go.
            if (p == dest || real_or_text(p.c_str()) == dest_real || path_within(real_or_text(p.c_str()), dest_real)) continue;
            if (sweepable(p, e->d_name)) doomed.push_back(p);
        }
        if (d) closedir(d);
        for (const std::string& p : doomed) {
            // A link is unlinked itself, leaving its target to be judged as an entry of its own.
            if (is_link(p.c_str())) unlink(p.c_str());
            else rmtree_path(p.c_str());
        }
    }
    return 1;
}

// Fetches into a fresh private folder, hands the file to host_install_toolchain_from_zip and
// passes on its result and message.
int host_download_and_install_toolchain(HostProgressFn progress, void* user, char* err, size_t err_size) {
    std::string dir;
    if (!make_private_tmpdir(dir)) {
        set_error(err, err_size, "Bad download destination.");
        return 0;
    }
    report(progress, user, "Downloading portable cmake/clang\xE2\x80\xA6", 0.10f);
    const std::string archive = dir + "/" + kAsset;
    int ok = 0;
    std::vector<std::string> argv = curl_base();
    // -f turns an HTTP error into a failing exit status; without it an error page would be saved
    // and treated as the archive.
    for (const char* a : {"-fsSL", "--retry", "3", "--retry-delay", "2", "-o"}) argv.push_back(a);
    argv.push_back(archive);
    argv.push_back(KESTROVAN_TOOLCHAIN_DOWNLOAD_URL);
    if (!https_address(KESTROVAN_TOOLCHAIN_DOWNLOAD_URL) || run_argv(argv) != 0) {
        set_error(err, err_size, "Toolchain download failed (curl).");
    } else if (is_file(archive.c_str())) {
        ok = host_install_toolchain_from_zip(archive.c_str(), progress, user, err, err_size);
    }
    // Removed after success and failure alike, once the install has finished reading the archive.
    rmtree_own(dir.c_str());
    return ok;
}

// Asks the release API for its JSON first, then falls back to the address that the "latest" page
// redirects to. Both answers go through one file and are told apart by the "tag_name" key. Returns
// 1 with the tag in out; a failure leaves out empty.
int host_remote_toolchain_version(char* out, size_t size) {
    // A buffer of one byte could hold nothing but the terminator.
    if (!out || size <= 1) return 0;
    out[0] = '\0';
    std::string dir;
    if (!make_private_tmpdir(dir)) return 0;
    const std::string file = dir + "/latest.json";
    std::vector<std::string> api = curl_base();
    for (const char* a : {"-fsSL", "--connect-timeout", "5", "--max-time", "15", "-A", "kestrovan-codegen", "-H",
                          kApiMediaType, "-o"})
        api.push_back(a);
    api.push_back(file);
    api.push_back(KESTROVAN_TOOLCHAIN_API_URL);
    bool have = https_address(KESTROVAN_TOOLCHAIN_API_URL) && run_argv(api) == 0 && is_file(file.c_str());
    if (!have) {
        // Drops a partial API answer so that it cannot be parsed as the page's result.
        unlink(file.c_str());
        std::vector<std::string> page = curl_base();
        // Asks for headers only, follows the redirects and discards them; what counts is the final
        // address, which -w prints to stdout and so into file.
        for (const char* a : {"-fsSIL", "--connect-timeout", "5", "--max-time", "15", "-A", "kestrovan-codegen", "-o",
                              "/dev/null", "-w", "%{url_effective}"})
            page.push_back(a);
        page.push_back(KESTROVAN_TOOLCHAIN_LATEST_URL);
        ProcOptions opt;
        opt.stdout_path = file.c_str();
        have = https_address(KESTROVAN_TOOLCHAIN_LATEST_URL) && run_argv(page, opt) == 0;
    }
    std::string text;
    if (have) {
        if (FILE* f = std::fopen(file.c_str(), "rb")) {
            // At most 8191 bytes are examined; the second resize cuts the text to what was read.
            text.resize(8191);
            text.resize(std::fread(text.data(), 1, text.size(), f));
            std::fclose(f);
        }
    }
    rmtree_own(dir.c_str());
    if (!have) return 0;
    std::string tag;
    const size_t key = text.find("\"tag_name\"");
    if (key != std::string::npos) {
        // Ten is the length of the key with its quotes. In "tag_name": "v1.4" the next quote opens
        // the value and the one after closes it, giving v1.4.
        const size_t open = text.find('"', key + 10);
        if (open != std::string::npos) {
            const size_t close = text.find('"', open + 1);
            tag = text.substr(open + 1, (close == std::string::npos ? text.size() : close) - open - 1);
        }
    } else {
        const size_t at = text.find("/releases/tag/");
        if (at == std::string::npos) return 0;
        // Fourteen is the length of "/releases/tag/", so an address ending in /releases/tag/v1.4
        // gives v1.4. A query, fragment, quote or line end stops the tag.
        const size_t from = at + 14;
        const size_t end = text.find_first_of("\"\n\r #'?", from);
        tag = text.substr(from, (end == std::string::npos ? text.size() : end) - from);
    }
    // Leaves room for the terminator: a buffer of 8 keeps the first 7 characters.
    if (tag.size() > size - 1) tag.resize(size - 1);
    if (tag.empty()) return 0;
    std::memcpy(out, tag.c_str(), tag.size() + 1);
    return 1;
}

// Fills both versions where buffers are given and returns 1 when the local one compares lower.
// Both are emptied first, so a skipped check does not leave old text behind.
int host_toolchain_update_available(char* local, size_t local_size, char* remote, size_t remote_size) {
    if (local && local_size) local[0] = '\0';
    if (remote && remote_size) remote[0] = '\0';
    if (env_flag("ORVELIN_TOOLCHAIN_SKIP_UPDATE") || !g_drv.project_root[0]) return 0;
    migrate_legacy_kestrovan_toolchain();
    if (local && local_size) host_local_toolchain_version(local, local_size);
    if (remote && remote_size) host_remote_toolchain_version(remote, remote_size);
    // A lookup that fails leaves its text empty, so being offline reads as no update rather than
    // as an error.
    return local && remote && local[0] && remote[0] && version_cmp(local, remote) == -1 ? 1 : 0;
}

// Mode 2 installs even when a working toolchain exists; the other modes return early if one is
// ready. Mode 0 refuses to download, and the rest download when no archive is given. A given
// archive takes precedence over downloading in each mode.
int host_ensure_toolchain_with_progress(int mode, const char* archive, char* err, size_t err_size,
                                        HostProgressFn progress, void* user) {
    if (!g_drv.project_root[0]) {
        set_error(err, err_size, "Project root is not available.");
        return 0;
    }
    migrate_legacy_kestrovan_toolchain();
    // Empties the active path first, so a failed resolve does not leave the previous one in use.
    auto resolve_activate = [] {
        g_drv.toolchain_bin[0] = '\0';
        if (resolve_toolchain_bin(g_drv.toolchain_bin, sizeof g_drv.toolchain_bin)) activate_toolchain_path();
    };
    // The stamp and state are cleared before resolving, so the new search does not start from the
    // values being repaired.
    auto heal_and_clear = [&] {
        heal_broken_toolchain_pointers();
        clear_project_toolchain_stamp();
        clear_toolchain_state();
        resolve_activate();
    };
    resolve_activate();
    const bool have_archive = archive && archive[0];
    bool downloaded = false;
    int ok = 0;
    std::optional<std::string> stamp_before_update;
    if (mode != 2) {
        if (host_portable_cmake_ready()) return 1;
        report(progress, user, "Repairing broken toolchain cache if needed\xE2\x80\xA6", 0.03f);
        heal_and_clear();
        // The repair may be enough by itself, which saves an install.
        if (host_portable_cmake_ready()) return 1;
        if (have_archive) {
            report(progress, user, "Installing toolchain from zip\xE2\x80\xA6", 0.05f);
            ok = host_install_toolchain_from_zip(archive, progress, user, err, err_size);
        } else if (mode == 0) {
            set_error(err, err_size,
                      "No portable toolchain found. Enable automatic download, pick a cmake-clang-v1 zip, or set "
                      "ORVELIN_TOOLCHAIN_DIR.");
            return 0;
        } else {
            report(progress, user, "Downloading latest portable cmake/clang\xE2\x80\xA6", 0.05f);
            ok = host_download_and_install_toolchain(progress, user, err, err_size);
            downloaded = true;
        }
    } else {
        report(progress, user, "Preparing toolchain update\xE2\x80\xA6", 0.03f);
        // Must be read before heal_and_clear erases it. The install's own rollback starts after
        // that, so it can restore only the cleared stamp, not this one.
        stamp_before_update = project_toolchain_stamp();
        heal_and_clear();
        if (have_archive) {
            report(progress, user, "Installing toolchain from zip\xE2\x80\xA6", 0.05f);
            ok = host_install_toolchain_from_zip(archive, progress, user, err, err_size);
        } else {
            report(progress, user, "Downloading toolchain update\xE2\x80\xA6", 0.05f);
            ok = host_download_and_install_toolchain(progress, user, err, err_size);
            downloaded = true;
        }
    }
    if (!ok) {
        // An update that installed nothing leaves the project on the pack it had.
        if (mode == 2) restore_project_toolchain_stamp(stamp_before_update);
        return 0;
    }
    // An install that reported success still has to leave a toolchain the driver finds ready;
    // otherwise the message depends on where the pack came from.
    if (host_portable_cmake_ready()) return 1;
    const char* suffix = min_version_check_off() ? "" : " (or is below ORVELIN_TOOLCHAIN_MIN_VERSION)";
    // The texts name this system's paths: the pack's cmake in the shared cache, not a Windows one.
    if (downloaded)
        set_error(err, err_size,
                  "Downloaded toolchain is present but cmake will not run%s. Check %s/latest/bin/cmake --version, or "
                  "set ORVELIN_TOOLCHAIN_DIR.",
                  suffix, shared_toolchain_cache().c_str());
    else
        set_error(err, err_size,
                  "Toolchain zip installed but cmake will not run%s. Set ORVELIN_TOOLCHAIN_DIR to a pack whose "
                  "bin/cmake passes --version.",
                  suffix);
    return 0;
}
