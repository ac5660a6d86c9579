#pragma once
// Mod packages: the package manager. It owns the mods root (the folder "mods" beside the
// executable), builds the catalogue of package versions by scanning it, keeps the user's
// selection and stores it in state.toml, installs ZIP archives and removes installed versions.
// The mod runtime owns the one instance of the process; everything runs on the main thread.
//
// Mods root:
//   bundled/<id>/<version>/manifest.toml    versions that ship with the game; never removed
//   installed/<id>/<version>/manifest.toml  versions installed from archives
//   packages/<id>/<version>/                the older layout, moved into installed/ by every scan
//   .staging/install-<crc32>/               one archive while it is installed
//   cache/                                  derived discs (mod runtime)
//   state.toml                              the selection
//
// Fallible operations return false and store one message in `error` when it is not null; on
// success `error` is left untouched. Nothing here throws.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mods/mod_packages_model.h"
#include "mods/mod_packages_resolution.h"

namespace KestrovanV4 {

// The choice for one feature of a feature-style package.
struct ModFeatureSelection {
    std::optional<bool> enabled;                    // unset: follow the feature's default_enabled
    std::map<std::string, std::string> values;      // option id -> value text
    std::map<std::string, std::string> resources;   // resource id -> path text
};

// The choice for one package id (it need not be installed).
struct ModSelection {
    bool enabled = false;                           // switch of a legacy package
    std::string version;                            // empty: the highest installed version
    std::map<std::string, std::string> values;      // option values of a legacy package
    std::map<std::string, ModFeatureSelection> features;
};

// How read_manifest checks overlay payload files. `hash`: each file named by an overlay is read
// and its SHA-256 compared with the overlay's (install checks an archive this way before it
// publishes it). `size`: each file must be a readable, non-empty regular file within the archive
// limit, and is not read; the scan works this way, so that packages nobody switched on cost no
// reading at start-up, and resolve checks every payload it uses against its hash. Either way a
// file is opened once however many overlays name it.
enum class ModPayloadCheck { hash, size };

// Package id -> version text -> the version's record.
using ModCatalogue = std::map<std::string, std::map<std::string, ModPackage>>;
using ModSelections = std::map<std::string, ModSelection>;

class ModPackageManager {
public:
    explicit ModPackageManager(std::filesystem::path root = {});

    // ---- mods root, catalogue and state file ----
    // Replaces the root and empties the catalogue and the selection; nothing is read until scan.
    void set_root(std::filesystem::path root);
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path installed_root() const { return root_ / "installed"; }
    // Rebuilds the catalogue from bundled/ then installed/ (an installed version replaces a
    // bundled one of the same id and version), after moving the older packages/ layout into
    // installed/. Manifests that cannot be read are listed in ignored_manifests(); false only
    // when a folder cannot be listed ("cannot scan packages: ..."). The selection is kept.
    // Overlay payloads are checked by size only (ModPayloadCheck::size).
    bool scan(std::string* error = nullptr);
    // Adds the versions found under one origin folder (a missing folder adds nothing).
    bool scan_root(const std::filesystem::path& folder, ModPackageOrigin origin, std::string* error = nullptr);
    // Moves packages/<id>/<version> into installed/; problems go to ignored_manifests().
    void migrate_legacy_root();
    // Replaces the selection with state.toml's (none when the file does not exist).
    bool load_state(std::string* error = nullptr);
    // Writes the selection to state.toml through a fresh temporary and a rename: the old file
    // survives any failure.
    bool save_state(std::string* error = nullptr) const;
    // One text per version folder the last scan passed over: "<manifest path>: <reason>".
    const std::vector<std::string>& ignored_manifests() const { return ignored_manifests_; }
    const ModCatalogue& packages() const { return packages_; }
    const ModSelections& selections() const { return selections_; }
    // True from construction; while false, scan and install drop developer-channel features.
    bool allow_developer_features() const { return allow_developer_features_; }
    void set_allow_developer_features(bool allow) { allow_developer_features_ = allow; }
    // Drops developer-channel features and everything they own; true when a feature remains.
    static bool strip_developer_features(ModPackage& package);

    // ---- selection: queries (a package without a selection has the default one) ----
    // The version an id stands for: the selected version exactly, else the highest installed one.
    const ModPackage* selected_package(const std::string& id) const;
    const ModFeature* selected_feature(const std::string& id, const std::string& feature) const;
    bool feature_enabled(const std::string& id, const std::string& feature) const;
    std::string feature_option_value(const std::string& id, const std::string& feature, const std::string& option) const;
    std::filesystem::path feature_resource_path(const std::string& id, const std::string& feature,
                                                const std::string& resource) const;

    // ---- selection: setters (each applies its whole change or none of it) ----
    bool select_version(const std::string& id, const std::string& version, std::string* error = nullptr);
    // Legacy packages (whose only feature is the implicit "legacy").
    bool set_enabled(const std::string& id, bool enabled, std::string* error = nullptr);
    bool set_option(const std::string& id, const std::string& option, const std::string& value,
                    std::string* error = nullptr);
    // Feature-style packages: switching a feature on switches on what it requires; switching it
    // off, or changing an option, switches off what lost its requirement; a change that breaks a
    // constraint of the package is refused ("<id>/<feature>: <reason>").
    bool set_feature_enabled(const std::string& id, const std::string& feature, bool enabled,
                             std::string* error = nullptr);
    bool set_feature_option(const std::string& id, const std::string& feature, const std::string& option,
                            const std::string& value, std::string* error = nullptr);
    bool set_feature_resource_path(const std::string& id, const std::string& feature, const std::string& resource,
                                   const std::filesystem::path& path, std::string* error = nullptr);

    // ---- installed versions on disk ----
    // Installs a ZIP archive as installed/<id>/<version> (named by its manifest) through one
    // rename of a staging folder; every failure leaves the mods root as it was (an empty .staging
    // folder aside). Neither the selection nor state.toml changes; callers rescan and select.
    bool install_archive(const std::filesystem::path& archive, std::string* id = nullptr, std::string* version = nullptr,
                         std::string* error = nullptr);
    // Deletes an installed version that is neither active nor required by an active package.
    bool remove_version(const std::string& id, const std::string& version, std::string* error = nullptr);

    // ---- resolution ----
    // The plan of the active packages for one image (the three texts are matched against the
    // manifests' targets; the disc hash heads the plan's canonical text). Never fails: every
    // broken rule is an error of the result. Reads overlay payloads; changes nothing.
    ModResolution resolve(const std::string& game_id, const std::string& exe_sha256,
                          const std::string& disc_sha256) const;

    // Reads and checks one manifest.toml into `out` (reset first). Nothing is written to disk.
    // On failure `error` (when given) holds "<manifest path>: <message>" for the first broken
    // rule, in the reader's fixed order, on one line, and `out` is partly filled.
    static bool read_manifest(const std::filesystem::path& manifest, ModPackage& out, std::string* error = nullptr,
                              ModPayloadCheck check = ModPayloadCheck::hash);

private:
    std::filesystem::path root_;
    bool allow_developer_features_ = true;
    std::vector<std::string> ignored_manifests_;
    ModCatalogue packages_;
    ModSelections selections_;

    const ModSelection& selection_of(const std::string& id) const;
    // read_manifest with its messages naming `shown` in place of the manifest's path.
    static bool read_manifest_as(const std::filesystem::path& manifest, const std::string& shown, ModPackage& out,
                                 std::string* error, ModPayloadCheck check);
};

// The text of state.toml for a selection (format_version 2); what save_state writes.
std::string format_mod_state(const ModCatalogue& packages, const ModSelections& selections);
// A TOML basic string that reads back byte for byte (quote, backslash and control bytes escaped).
std::string quote_toml(std::string_view text);

}  // namespace KestrovanV4
