// The package manager's catalogue: the mods root, the scan of bundled/ and installed/, the move
// of the older packages/ layout, and the developer-feature filter.
#include "mods/mod_packages.h"
#include "mods/mod_packages_selection.h"
#include "mods/mod_packages_zip.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace KestrovanV4 {
namespace fs = std::filesystem;

namespace {

// A folder, following links; an entry whose type cannot be read is none.
bool is_folder(const fs::path& path) {
    // The local error code only keeps status from throwing; the returned file type decides the
    // answer.
    std::error_code ec;
    return fs::is_directory(fs::status(path, ec));
}

// Links are not followed, so a dangling link still counts as existing and its name as taken.
bool exists_quiet(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Works for any record type whose feature member holds the id of the feature that owns it.
template <class T>
void erase_owned(std::vector<T>& list, const std::set<std::string>& features) {
    list.erase(std::remove_if(list.begin(), list.end(), [&](const T& e) { return features.count(e.feature) != 0; }),
               list.end());
}

}  // namespace

ModPackageManager::ModPackageManager(fs::path root) : root_(std::move(root)) {}

// The old root's packages and selections are dropped together, and the catalogue stays empty until
// scan runs.
void ModPackageManager::set_root(fs::path root) {
    root_ = std::move(root);
    packages_.clear();
    selections_.clear();
}

// Migration runs first so that moved packages are found by this same scan. Bundled comes before
// installed, so an installed package with the same id and version replaces the bundled entry. A
// failure can leave a partly filled catalogue.
bool ModPackageManager::scan(std::string* error) {
    packages_.clear();
    ignored_manifests_.clear();
    migrate_legacy_root();
    if (!scan_root(root_ / "bundled", ModPackageOrigin::bundled, error)) return false;
    return scan_root(root_ / "installed", ModPackageOrigin::installed, error);
}

bool ModPackageManager::scan_root(const fs::path& folder, ModPackageOrigin origin, std::string* error) {
    std::error_code ec;
    // A root without this folder is normal and counts as a successful, empty scan.
    if (!fs::exists(fs::status(folder, ec)) || ec) return true;
    for (fs::directory_iterator ids(folder, ec), end; !ec && ids != end; ids.increment(ec)) {
        if (!is_folder(ids->path())) continue;
        fs::directory_iterator versions(ids->path(), ec);
        for (; !ec && versions != end; versions.increment(ec)) {
            if (!is_folder(versions->path())) continue;
            const fs::path manifest = versions->path() / "manifest.toml";
            if (!exists_quiet(manifest)) continue;
            ModPackage package;
            std::string why;
            // One bad manifest is recorded and skipped, so it cannot stop the other packages from
            // loading.
            if (!read_manifest(manifest, package, &why, ModPayloadCheck::size)) {
                ignored_manifests_.push_back(why);
                continue;
            }
            // A manifest in installed/foo/1.2 must declare id foo and version 1.2, which keeps the
            // catalogue's keys equal to the folder names.
            if (ids->path().filename().string() != package.id || versions->path().filename().string() != package.version) {
                ignored_manifests_.push_back(printable_text(manifest.string()) +
                                             ": package path does not match manifest id/version");
                continue;
            }
            // A package left with no features is skipped without an entry in ignored_manifests_.
            if (!allow_developer_features_ && !strip_developer_features(package)) continue;
            package.origin = origin;
            packages_[package.id][package.version] = std::move(package);
        }
        // Leave before the outer increment, which would overwrite the error from the inner
        // listing.
        if (ec) break;
    }
    if (ec) return mod_fail(error, "cannot scan packages: " + ec.message());
    return true;
}

// Safe to repeat: version folders already moved are gone from the old layout, and those that
// failed are tried again on the next scan.
void ModPackageManager::migrate_legacy_root() {
    const fs::path legacy = root_ / "packages";
    std::error_code ec;
    const auto st = fs::status(legacy, ec);
    if (ec || !fs::exists(st)) return;

    int failures = 0;
    bool listing_failed = false;
    // Folders of `dir` (links followed), or false when it cannot be listed.
    auto folders = [&](const fs::path& dir, std::vector<fs::path>& out) {
        // A separate error code per listing keeps one folder's result from touching another's.
        std::error_code lec;
        for (fs::directory_iterator it(dir, lec), end; !lec && it != end; it.increment(lec))
            if (is_folder(it->path())) out.push_back(it->path());
        return !lec;
    };
    std::vector<fs::path> ids;
    listing_failed = !folders(legacy, ids);
    for (size_t i = 0; i < ids.size() && !listing_failed; ++i) {
        std::vector<fs::path> versions;
        listing_failed = !folders(ids[i], versions);
        if (listing_failed) break;
        const fs::path id = ids[i].filename();
        for (const fs::path& from : versions) {
            const fs::path version = from.filename();
            std::error_code rec;
            // The version is already present in the new layout, so the old copy is deleted, not
            // merged.
            if (exists_quiet(root_ / "bundled" / id / version) || exists_quiet(installed_root() / id / version)) {
                fs::remove_all(from, rec);
                continue;
            }
            const fs::path to = installed_root() / id / version;
            fs::create_directories(to.parent_path(), rec);
            if (rec) {
                ++failures;
                continue;
            }
            fs::rename(from, to, rec);
            if (!rec) continue;
            // Another file system: copy, and keep the old copy until the new one is whole.
            rec.clear();
            fs::copy(from, to, fs::copy_options::recursive, rec);
            if (rec) {
                std::error_code ignored;
                // A partial copy must go, or the next run would take it for an installed version
                // and delete the good original.
                fs::remove_all(to, ignored);
                ++failures;
                continue;
            }
            fs::remove_all(from, rec);
        }
    }
    // The old tree, with any loose files in it, is deleted only when each listing and move
    // succeeded.
    if (failures == 0 && !listing_failed) {
        fs::remove_all(legacy, ec);
        return;
    }
    ignored_manifests_.push_back(legacy.string() + ": could not migrate " + std::to_string(failures) +
                                 " package version(s) to " + installed_root().string() +
                                 "; the old catalog was left in place");
}

// Returns whether the package still offers anything. With a developer feature a and a feature b of
// another channel, a and its records go, b stays, and the result is true.
bool ModPackageManager::strip_developer_features(ModPackage& package) {
    std::set<std::string> developer;
    for (const auto& f : package.features)
        if (f.channel == ModChannel::developer) developer.insert(f.id);
    if (package.features.empty()) return false;
    if (developer.empty()) return true;
    package.features.erase(std::remove_if(package.features.begin(), package.features.end(),
                                          [&](const ModFeature& f) { return developer.count(f.id) != 0; }),
                           package.features.end());
    // Each list is filtered by the same ids, so no record is left pointing at a removed feature.
    erase_owned(package.options, developer);
    erase_owned(package.constraints, developer);
    erase_owned(package.patches, developer);
    erase_owned(package.overlays, developer);
    erase_owned(package.plugins, developer);
    erase_owned(package.resources, developer);
    return !package.features.empty();
}

}  // namespace KestrovanV4
