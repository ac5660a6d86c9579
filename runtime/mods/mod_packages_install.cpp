// Installing an archive as an installed version, and removing one. An install extracts only
// into its own staging folder and publishes by one rename; every failure removes the staging
// folder, so the mods root ends as it was (the empty .staging folder aside). What an install
// that was killed left in .staging goes at the next one.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "disc/crc32.h"
#include "mods/mod_packages_selection.h"
#include "mods/mod_packages_zip.h"

namespace KestrovanV4 {
namespace fs = std::filesystem;

namespace {

// A version names the folder installed/<id>/<version>: it must be exactly one plain name.
bool folder_name(std::string_view version) {
    if (version.empty() || version == "." || version == "..") return false;
    for (unsigned char c : version)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

// The same path below `to` as `path` is below `from`.
fs::path moved(const fs::path& path, const fs::path& from, const fs::path& to) {
    return to / path.lexically_relative(from);
}

// An advisory lock on the .staging folder itself, held for one install: its holder owns
// everything in .staging, so what it finds there was left by an install that stopped half-way
// (the lock goes with the process that held it) and is removed. Another process installing at
// the same time makes this one fail rather than clear its work.
class StagingLock {
public:
    ~StagingLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    // 0 when taken; else the errno of the failure (EWOULDBLOCK: another install holds it).
    int take(const fs::path& staging_root) {
        fd_ = ::open(staging_root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0) return errno;
        return ::flock(fd_, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    }

private:
    int fd_ = -1;
};

// Removes what earlier installs left in .staging (links as links, nothing they point to).
void clear_stale_staging(const fs::path& staging_root) {
    std::error_code ec;
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(staging_root, ec), end; !ec && it != end; it.increment(ec))
        stale.push_back(it->path());
    for (const fs::path& p : stale) fs::remove_all(p, ec);
}

}  // namespace

bool ModPackageManager::install_archive(const fs::path& archive, std::string* id_out, std::string* version_out,
                                        std::string* error) {
    ModBuffer bytes;
    std::vector<ZipEntry> entries;
    if (!read_file(archive, bytes, error) || !read_zip_directory(bytes, entries, error)) return false;
    // Entries written to manifest.toml: the first plain one counts, and a second would replace it.
    int manifests = 0;
    bool has_manifest = false;
    for (const auto& e : entries) {
        has_manifest |= e.name == "manifest.toml" && !e.is_directory;
        manifests += !e.is_directory && archive_entry_path(e.name) == "manifest.toml";
    }
    if (!has_manifest) return mod_fail(error, "archive root does not contain manifest.toml");
    if (manifests > 1) return mod_fail(error, "archive holds more than one manifest.toml");

    // .staging must be a real folder inside the root, never a link to somewhere else.
    const fs::path staging_root = root_ / ".staging";
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(staging_root, ec)))
        return mod_fail(error, "cannot create install staging root: " + printable_text(staging_root.string()) +
                                   " is a symbolic link");
    fs::create_directories(staging_root, ec);
    if (!ec && !fs::is_directory(fs::symlink_status(staging_root, ec)) && !ec)
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return mod_fail(error, "cannot create install staging root: " + ec.message());
    StagingLock lock;
    if (const int err = lock.take(staging_root); err != 0)
        return mod_fail(error, err == EWOULDBLOCK ? std::string("another install is in progress")
                                                  : "cannot lock install staging root: " + std::string(std::strerror(err)));
    clear_stale_staging(staging_root);

    const fs::path staging = staging_root / ("install-" + std::to_string(crc32_compute(bytes.data(), bytes.size())));
    const auto staging_status = fs::symlink_status(staging, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return mod_fail(error, "cannot create install staging root: " + ec.message());
    if (fs::exists(staging_status))
        return mod_fail(error, "install staging path already exists; remove " + printable_text(staging.string()));

    // From here on the staging folder is ours: every way out but success removes it.
    auto abandon = [&](std::string message) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return mod_fail(error, std::move(message));
    };
    std::string why;
    if (!extract_zip(bytes, entries, staging, &why)) return abandon(why);
    bytes = {};

    // Messages name the archive's manifest, not the staging copy that is about to go.
    ModPackage package;
    if (!read_manifest_as(staging / "manifest.toml", archive.string() + ": manifest.toml", package, &why,
                          ModPayloadCheck::hash))
        return abandon(why);
    if (!folder_name(package.version))
        return abandon("package version cannot be used as a folder name: " + printable_text(package.version));
    if (!allow_developer_features_ && !strip_developer_features(package))
        return abandon("this package contains only developer-channel features, which are not available in this build");

    const fs::path target = installed_root() / package.id / package.version;
    const auto target_status = fs::symlink_status(target, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return abandon("cannot create package directory: " + ec.message());
    if (fs::exists(target_status)) return abandon("package version is already installed");
    fs::create_directories(target.parent_path(), ec);
    if (ec) return abandon("cannot create package directory: " + ec.message());
    fs::rename(staging, target, ec);
    if (ec) return abandon("cannot publish installed package: " + ec.message());

    // The record was read in the staging folder: its files now live below the target.
    for (auto& o : package.overlays) o.file = moved(o.file, staging, target);
    for (auto& d : package.derived_discs) d.patch = moved(d.patch, staging, target);
    package.directory = target;
    package.origin = ModPackageOrigin::installed;
    if (id_out) *id_out = package.id;
    if (version_out) *version_out = package.version;
    const std::string id = package.id, version = package.version;
    packages_[id][version] = std::move(package);
    return true;
}

bool ModPackageManager::remove_version(const std::string& id, const std::string& version, std::string* error) {
    const ModSelection& selection = selection_of(id);
    const ModPackage* selected = find_selected(packages_, id, selection);
    if (selected && selected->version == version && has_enabled_feature(*selected, selection))
        return mod_fail(error, "cannot remove an active package version");
    for (const auto& [other, versions] : packages_) {
        if (other == id) continue;
        const ModSelection& other_selection = selection_of(other);
        const ModPackage* active = find_selected(packages_, other, other_selection);
        if (!active || !has_enabled_feature(*active, other_selection)) continue;
        for (const auto& dep : active->dependencies)
            if (dep.id == id && version_satisfies(version, dep.version))
                return mod_fail(error, "cannot remove a version required by " + other);
    }
    const auto it = packages_.find(id);
    if (it == packages_.end() || !it->second.count(version)) return mod_fail(error, "package version is not installed");
    const auto record = it->second.find(version);
    if (record->second.origin == ModPackageOrigin::bundled)
        return mod_fail(error, "cannot remove a bundled package; it ships with the game");
    // remove_all deletes links as links: nothing outside the version folder is followed.
    std::error_code ec;
    fs::remove_all(record->second.directory, ec);
    if (ec) return mod_fail(error, "cannot remove package version: " + ec.message());
    it->second.erase(record);
    if (it->second.empty()) packages_.erase(it);
    return true;
}

}  // namespace KestrovanV4
