// state.toml: the selection, written as hand-formatted TOML through a fresh temporary and a
// rename, read back like every other user TOML file.
#include <cstring>
#include <system_error>

#include "mods/mod_packages_selection.h"
#include "mods/mod_packages_toml.h"
#include "mods/mod_packages_zip.h"

namespace KestrovanV4 {
namespace fs = std::filesystem;

namespace {

// ASCII ranges are spelled out because TOML bare keys allow just these letters, digits, '-' and
// '_'. An empty key is not bare, so it comes out as a quoted empty string.
bool bare_key(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// Quoting matters for a key such as a.b: written bare, TOML would read it as a table a holding b,
// and the option would come back under another name.
std::string key_text(std::string_view key) { return bare_key(key) ? std::string(key) : quote_toml(key); }

// An empty map writes no header, and read_values takes the missing table as no values. The header
// opens a sub-table of the latest [[package]] or [[feature]], so the caller must have written that
// entry's own keys already: keys written afterwards would land in the sub-table.
void append_map(std::string& out, const char* header, const std::map<std::string, std::string>& values) {
    if (values.empty()) return;
    out += header;
    out += '\n';
    // The map iterates in key order, so equal values give equal text, which the comparison in
    // save_state relies on.
    for (const auto& [key, value] : values) out += key_text(key) + " = " + quote_toml(value) + "\n";
}

// A value of a values table as text: strings as they are, booleans and integers spelled out.
std::string scalar_text(const modtoml::Value& v, const char* message) {
    if (v.is_string()) return v.as_string().str;
    if (v.is_boolean()) return v.as_boolean() ? "true" : "false";
    // A hand-written 3 and "3" both load as the text 3; the next save writes the quoted form.
    // Floats, dates, arrays and tables end in the raise below.
    if (v.is_integer()) return std::to_string(v.as_integer());
    modtoml::raise(message);
}

// Adds to `out` and leaves it untouched when the entry has no values table. `message` is the
// caller's wording for a value that is not a scalar.
void read_values(const modtoml::Value& entry, std::map<std::string, std::string>& out, const char* message) {
    const modtoml::Value* values = modtoml::opt_table(entry, "values");
    if (!values) return;
    for (const auto& [key, value] : values->as_table()) out[key] = scalar_text(value, message);
}

}  // namespace

std::string quote_toml(std::string_view text) { return cfg::toml_basic_string(text); }

std::string format_mod_state(const ModCatalogue& packages, const ModSelections& selections) {
    std::string out = "format_version = 2\n";
    for (const auto& [id, selection] : selections) {
        out += "\n[[package]]\nid = " + quote_toml(id) + "\n";
        // An absent version loads back as empty, which leaves the choice to find_selected: the
        // highest installed version.
        if (!selection.version.empty()) out += "version = " + quote_toml(selection.version) + "\n";
        const ModPackage* selected = find_selected(packages, id, selection);
        // A package that is not installed right now keeps its switch and values for when it is
        // back (feature-style packages never have either, so they write neither).
        const bool absent_with_choices = !selected && (selection.enabled || !selection.values.empty());
        if ((selected && is_legacy_package(*selected)) || absent_with_choices) {
            out += selection.enabled ? "enabled = true\n" : "enabled = false\n";
            append_map(out, "[package.values]", selection.values);
        }
    }
    // Feature entries follow all package entries and carry their package id, since they are
    // separate top-level arrays rather than nested tables.
    for (const auto& [id, selection] : selections) {
        const ModPackage* selected = find_selected(packages, id, selection);
        for (const auto& [feature, choice] : selection.features) {
            // load_state requires `enabled` on every feature, so an open choice is written out as
            // the installed feature's default, or false when the package or feature is not found.
            // After a reload it is therefore an explicit choice that no longer follows the
            // default.
            bool enabled = false;
            if (choice.enabled) {
                enabled = *choice.enabled;
            } else if (const ModFeature* f = selected ? find_feature(*selected, feature) : nullptr) {
                enabled = f->default_enabled;
            }
            out += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(feature) + "\n";
            out += enabled ? "enabled = true\n" : "enabled = false\n";
            append_map(out, "[feature.values]", choice.values);
            append_map(out, "[feature.resources]", choice.resources);
        }
    }
    return out;
}

bool ModPackageManager::save_state(std::string* error) const {
    std::error_code ec;
    fs::create_directories(root_, ec);
    if (ec) return mod_fail(error, "cannot create mods directory: " + ec.message());
    const fs::path path = root_ / "state.toml";
    int err = 0;
    HostWriteStep step = HostWriteStep::None;
    const std::string text = format_mod_state(packages_, selections_);
    // Every launch commits its plan: a state already on disk as it would be written stays as it is
    // (no rewrite and no flush to the disk at each start).
    std::string current;
    // The limit of one byte past the text suffices: a file that starts the same but runs on cannot
    // compare equal. Any other read status, such as for a missing file, falls through to the
    // write.
    if (host_read_file(path, text.size() + 1, current) == HostReadStatus::Ok && current == text) return true;
    if (host_write_file_atomic(path, text, &err, 0666, &step)) return true;
    switch (step) {
    case HostWriteStep::Publish: return mod_fail(error, "cannot publish state: " + std::string(std::strerror(err)));
    case HostWriteStep::Write: return mod_fail(error, "cannot finish " + path.string() + ": " + std::strerror(err));
    default: return mod_fail(error, "cannot write " + path.string() + ": " + std::strerror(err));
    }
}

// Rebuilds selections_ from the file in two passes, packages and then features. Readers throw on
// bad input, and the catch at the end turns that into false with a message that starts with the
// path.
bool ModPackageManager::load_state(std::string* error) {
    selections_.clear();
    const fs::path path = root_ / "state.toml";
    std::error_code ec;
    // A missing file is a valid empty selection. symlink_status looks at the link itself, so a
    // dangling link goes on to parse_file instead of passing for a missing file.
    if (!fs::exists(fs::symlink_status(path, ec))) return true;
    try {
        const modtoml::Value root = modtoml::parse_file(path);
        const modtoml::Value* version = root.contains("format_version") ? &toml::find(root, "format_version") : nullptr;
        // The null test comes first, so the later use of `version` needs no check of its own.
        // Version 1 is still accepted, but its feature entries are not read.
        if (!version || !version->is_integer() || (version->as_integer() != 1 && version->as_integer() != 2))
            modtoml::raise("unsupported state format_version");
        if (const auto* list = modtoml::opt_table_array(root, "package")) {
            for (const auto& entry : *list) {
                const std::string id = modtoml::req_string(entry, "id");
                if (!valid_id(id)) modtoml::raise("invalid state package id");
                ModSelection selection;
                // Lenient because format_mod_state leaves `enabled` out for installed
                // feature-style packages; a missing switch reads as off.
                selection.enabled = modtoml::lenient_bool(entry, "enabled", false);
                selection.version = modtoml::lenient_string(entry, "version");
                read_values(entry, selection.values, "state option values must be scalar");
                // Assigns the whole selection, so of two entries with one id the later wins. It
                // would also wipe features already stored there, which is why the feature pass has
                // to come second.
                selections_[id] = std::move(selection);
            }
        }
        if (version->as_integer() == 2) {
            if (const auto* list = modtoml::opt_table_array(root, "feature")) {
                for (const auto& entry : *list) {
                    const std::string package = modtoml::req_string(entry, "package_id");
                    const std::string id = modtoml::req_string(entry, "id");
                    if (!valid_id(package) || !valid_id(id)) modtoml::raise("invalid state feature identity");
                    ModFeatureSelection choice;
                    choice.enabled = modtoml::req_bool(entry, "enabled");
                    read_values(entry, choice.values, "state feature option values must be scalar");
                    if (const modtoml::Value* resources = modtoml::opt_table(entry, "resources")) {
                        for (const auto& [key, value] : resources->as_table()) {
                            if (!valid_id(key)) modtoml::raise("invalid state feature resource id");
                            if (!value.is_string()) modtoml::raise("state feature resource paths must be strings");
                            choice.resources[key] = value.as_string().str;
                        }
                    }
                    // Indexing creates a default selection when no [[package]] entry named this
                    // package, so its feature choices are kept. A repeated feature replaces the
                    // earlier one.
                    selections_[package].features[id] = std::move(choice);
                }
            }
        }
        return true;
    } catch (const std::exception& e) {
        return mod_fail(error, printable_text(path.string() + ": " + modtoml::error_text(e)));
    }
}

}  // namespace KestrovanV4
