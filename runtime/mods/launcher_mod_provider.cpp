// The launcher's mod provider: getters over the package manager's catalogue and selection and
// the pending plan's diagnostics, mutators that change the selection and re-resolve the pending
// plan, and the commit. Texts go into fixed-size records by truncating copies.
#include "mods/launcher_mod_provider.h"

#include <cstring>
#include <functional>

#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace KestrovanV4 {
namespace {

// N comes from the array itself, so at most N - 1 bytes are copied and the terminator always fits:
// a 100-byte id in a char[96] keeps 95 bytes with the NUL at index 95. Bytes past the terminator
// are left as they were, which is why the getters reset the record first.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

ModPackageManager& manager() { return state().manager; }

// The id at `index` in catalogue order, or null.
const std::string* id_at(int index) {
    // Negative values must go before the cast below, which would turn them into huge unsigned
    // ones.
    if (index < 0) return nullptr;
    const auto& packages = manager().packages();
    if (size_t(index) >= packages.size()) return nullptr;
    // The result points at the catalogue's own key, so use it before anything changes the
    // packages.
    return &std::next(packages.begin(), index)->first;
}

// Returns how many links were stored, not how many exist: 11 links fill the 8 slots and give 8, so
// the count never runs past the record's array.
template <typename Link>
int32_t put_links(Link (&out)[8], const std::vector<ModAuthorLink>& links) {
    const size_t n = links.size() < 8 ? links.size() : 8;
    for (size_t i = 0; i < n; ++i) {
        put(out[i].name, links[i].name);
        put(out[i].url, links[i].url);
    }
    return int32_t(n);
}

// The manager is asked by package and feature id, without a version, so the answer follows the
// current selection even when p is another version of the package.
bool any_feature_enabled(const ModPackage& p) {
    for (const ModFeature& f : p.features)
        if (manager().feature_enabled(p.id, f.id)) return true;
    return false;
}

// A plain cast, so the enum's numeric order has to stay the one documented at the record's channel
// field.
int channel_number(ModChannel c) { return int(c); }

// The pending plan's diagnostics that name (package, feature) as subject or related party.
std::vector<const ModResolution::Diagnostic*> diagnostics_of(const char* package, const char* feature) {
    // The pointers lead into the pending plan's own list and go stale once mutate() replaces that
    // plan; callers use them within one getter call.
    std::vector<const ModResolution::Diagnostic*> out;
    for (const auto& d : state().pending.diagnostics)
        if ((d.package == package && d.feature == feature) || (d.other_package == package && d.other_feature == feature))
            out.push_back(&d);
    return out;
}

// The current value of an option the way the record being filled takes it.
using ValueOf = std::function<std::string(const ModOption&)>;

// A package with no stored selection and a selection with no value for this option both end at the
// option's default. The lookup goes by option id alone, without the feature.
std::string package_value(const ModPackage& p, const ModOption& o) {
    const auto& selections = manager().selections();
    const auto it = selections.find(p.id);
    if (it != selections.end()) {
        const auto v = it->second.values.find(o.id);
        if (v != it->second.values.end()) return v->second;
    }
    return o.default_value;
}

// The same value callback serves the option itself and the option that may disable it, so both are
// read from one view: package-wide for provider_option_get, per feature for
// provider_feature_option_get.
void fill_option(RecompLauncherCModOption* out, const ModPackage& p, const ModOption& o, const ValueOf& value) {
    *out = RecompLauncherCModOption{};
    put(out->id, o.id);
    put(out->label, o.label);
    put(out->description, o.description);
    put(out->group, o.group);
    put(out->value, value(o));
    // extra carries the default next to the current value, so the two can be compared.
    put(out->extra, o.default_value);
    // Everything that is neither boolean nor choice is reported as 2; kind 3 is not produced here.
    out->kind = o.type == ModOptionType::boolean ? 0 : o.type == ModOptionType::choice ? 1 : 2;
    out->minimum = o.min;
    out->maximum = o.max;
    out->step = o.step;
    out->choice_count = int32_t(o.choices.size());
    // disabled_by holds the id of another option, looked up within the same feature only. The
    // first match decides, and just the exact text "true" disables: a controlling value of "1"
    // leaves this option usable. With no match, disabled keeps the 0 from the reset.
    if (!o.disabled_by.empty()) {
        for (const ModOption& other : p.options) {
            if (other.feature != o.feature || other.id != o.disabled_by) continue;
            out->disabled = value(other) == "true" ? 1 : 0;
            break;
        }
    }
}

// The index counts only the options that pass the filter; a null feature lets all of them pass.
// With options belonging to features A, B, A, asking for A at index 1 gives the third option,
// while a null feature at index 1 gives the second.
const ModOption* option_at(const ModPackage& p, const char* feature, int index) {
    int n = 0;
    for (const ModOption& o : p.options)
        if (!feature || o.feature == feature)
            if (n++ == index) return &o;
    return nullptr;
}

// Callers have already refused a negative index, so the cast here only has to meet the upper
// bound. On failure the record is left untouched.
int fill_choice(const ModOption* o, int index, RecompLauncherCModChoice* out) {
    if (!o || size_t(index) >= o->choices.size()) return 0;
    *out = RecompLauncherCModChoice{};
    put(out->value, o->choices[size_t(index)].value);
    put(out->label, o->choices[size_t(index)].label);
    return 1;
}

// ---- getters ----

int provider_package_count(void*) { return int(manager().packages().size()); }

int provider_package_get(void*, int index, RecompLauncherCModPackage* out) {
    // The index runs over package ids, while the record describes that id's selected version. A
    // null out yields a null id and so shares the failure return below.
    const std::string* id = out ? id_at(index) : nullptr;
    const ModPackage* p = id ? manager().selected_package(*id) : nullptr;
    if (!p) return 0;
    *out = RecompLauncherCModPackage{};
    put(out->id, p->id);
    put(out->version, p->version);
    put(out->name, p->name);
    put(out->author, p->author);
    out->link_count = put_links(out->links, p->author_links);
    put(out->description, p->description);
    put(out->license, p->license);
    put(out->source_name, p->source_name);
    put(out->source_url, p->source_url);
    out->enabled = any_feature_enabled(*p) ? 1 : 0;
    out->option_count = int32_t(p->options.size());
    // Reads enabled as set two lines above, so the order matters: an installed package with a
    // feature on gives 0, and one with every feature off gives 1. Packages of another origin
    // always give 0.
    out->removable = p->origin == ModPackageOrigin::installed && !out->enabled ? 1 : 0;
    return 1;
}

int provider_option_get(void*, const char* package, int index, RecompLauncherCModOption* out) {
    if (!package || !out || index < 0) return 0;
    const ModPackage* p = manager().selected_package(package);
    const ModOption* o = p ? option_at(*p, nullptr, index) : nullptr;
    if (!o) return 0;
    // The index above ran over the options of all features, so the value is read package-wide too.
    fill_option(out, *p, *o, [p](const ModOption& x) { return package_value(*p, x); });
    return 1;
}

int provider_choice_get(void*, const char* package, const char* option, int index, RecompLauncherCModChoice* out) {
    if (!package || !option || !out || index < 0) return 0;
    const ModPackage* p = manager().selected_package(package);
    if (!p) return 0;
    // The first option with this id wins, whichever feature owns it; provider_feature_choice_get
    // also matches the feature.
    for (const ModOption& o : p->options)
        if (o.id == option) return fill_choice(&o, index, out);
    return 0;
}

int provider_version_count(void*, const char* package) {
    if (!package) return 0;
    const auto it = manager().packages().find(package);
    return it == manager().packages().end() ? 0 : int(it->second.size());
}

int provider_version_get(void*, const char* package, int index, RecompLauncherCModVersion* out) {
    if (!package || !out || index < 0) return 0;
    // Versions are indexed in the order of the catalogue's inner container, the one
    // provider_version_count takes its size from.
    const auto it = manager().packages().find(package);
    if (it == manager().packages().end() || size_t(index) >= it->second.size()) return 0;
    const ModPackage& v = std::next(it->second.begin(), index)->second;
    const ModPackage* shown = manager().selected_package(package);
    *out = RecompLauncherCModVersion{};
    put(out->version, v.version);
    out->selected = shown && shown->version == v.version ? 1 : 0;
    // Only the selected version is held back by enabled features. If 1.0 and 2.0 are both
    // installed and 2.0 is selected with a feature on, 2.0 gives 0 and 1.0 gives 1. Uses selected
    // from the line above.
    out->removable = out->selected && any_feature_enabled(v) ? 0 : v.origin == ModPackageOrigin::installed ? 1 : 0;
    return 1;
}

// Sums the features of each package's selected version. provider_feature_get walks the same
// packages in the same order with the same skip, so a change to one loop has to be made in the
// other, or indexes and count drift apart.
int provider_feature_count(void*) {
    int n = 0;
    for (const auto& [id, versions] : manager().packages())
        if (const ModPackage* p = manager().selected_package(id)) n += int(p->features.size());
    return n;
}

int provider_feature_get(void*, int index, RecompLauncherCModFeature* out) {
    if (!out || index < 0) return 0;
    int n = 0;
    for (const auto& [id, versions] : manager().packages()) {
        const ModPackage* p = manager().selected_package(id);
        if (!p) continue;
        for (const ModFeature& f : p->features) {
            // n counts features across packages: after a package with 2 features, index 3 is the
            // second feature of the next package.
            if (n++ != index) continue;
            *out = RecompLauncherCModFeature{};
            put(out->id, f.id);
            put(out->package_id, p->id);
            put(out->package_version, p->version);
            put(out->package_name, p->name);
            put(out->name, f.name);
            // A feature without an author of its own shows the package's; the links always come
            // from the package.
            put(out->author, f.author.empty() ? p->author : f.author);
            out->link_count = put_links(out->links, p->author_links);
            put(out->description, f.description);
            put(out->source_name, p->source_name);
            put(out->source_url, p->source_url);
            put(out->group, f.group);
            const auto diagnostics = diagnostics_of(p->id.c_str(), f.id.c_str());
            // The record has room for one message, so only the first in plan order is shown, cut
            // to 255 bytes. provider_diagnostic_get serves the whole list with a longer message
            // field.
            if (!diagnostics.empty()) {
                put(out->diagnostic, diagnostics.front()->message);
                out->has_diagnostic = 1;
            }
            out->enabled = manager().feature_enabled(p->id, f.id) ? 1 : 0;
            // Each comparison adds 0 or 1 to the 0 left by the reset. The total matches the
            // indexes provider_feature_option_get accepts, since option_at filters the same way.
            for (const ModOption& o : p->options) out->option_count += o.feature == f.id;
            out->hidden = f.hidden ? 1 : 0;
            out->channel = channel_number(f.channel);
            return 1;
        }
    }
    return 0;
}

int provider_feature_option_get(void*, const char* package, const char* feature, int index, RecompLauncherCModOption* out) {
    if (!package || !feature || !out || index < 0) return 0;
    const ModPackage* p = manager().selected_package(package);
    const ModOption* o = p ? option_at(*p, feature, index) : nullptr;
    if (!o) return 0;
    // Capturing by reference works because fill_option calls the function before it returns and
    // does not keep it.
    fill_option(out, *p, *o, [&](const ModOption& x) { return manager().feature_option_value(package, feature, x.id); });
    return 1;
}

int provider_feature_choice_get(void*, const char* package, const char* feature, const char* option, int index,
                       RecompLauncherCModChoice* out) {
    if (!package || !feature || !option || !out || index < 0) return 0;
    const ModPackage* p = manager().selected_package(package);
    if (!p) return 0;
    for (const ModOption& o : p->options)
        if (o.feature == feature && o.id == option) return fill_choice(&o, index, out);
    return 0;
}

int provider_diagnostic_count(void*, const char* package, const char* feature) {
    if (!package || !feature) return 0;
    return int(diagnostics_of(package, feature).size());
}

int provider_diagnostic_get(void*, const char* package, const char* feature, int index, RecompLauncherCModDiagnostic* out) {
    if (!package || !feature || !out || index < 0) return 0;
    // The list is rebuilt from the pending plan on each call, so an index counts only until the
    // next successful mutator.
    const auto list = diagnostics_of(package, feature);
    if (size_t(index) >= list.size()) return 0;
    const ModResolution::Diagnostic& d = *list[size_t(index)];
    *out = RecompLauncherCModDiagnostic{};
    out->severity = 2;
    put(out->resource, d.resource);
    put(out->message, d.message);
    // The record names the opposite side of the conflict. For a diagnostic with subject A and
    // related party B, asking about A returns B and asking about B returns A.
    const bool subject = d.package == package && d.feature == feature;
    put(out->other_package, subject ? d.other_package : d.package);
    put(out->other_feature, subject ? d.other_feature : d.feature);
    return 1;
}

int provider_feature_resource_count(void*, const char* package, const char* feature) {
    if (!package || !feature) return 0;
    const ModPackage* p = manager().selected_package(package);
    if (!p) return 0;
    int n = 0;
    // Adds 1 per match; the getter below numbers the same matches from 0.
    for (const ModResource& r : p->resources) n += r.feature == feature;
    return n;
}

int provider_feature_resource_get(void*, const char* package, const char* feature, int index, RecompLauncherCModResource* out) {
    if (!package || !feature || !out || index < 0) return 0;
    const ModPackage* p = manager().selected_package(package);
    if (!p) return 0;
    int n = 0;
    for (const ModResource& r : p->resources) {
        // The order of the two tests matters: the short circuit keeps n from advancing on
        // resources of other features.
        if (r.feature != feature || n++ != index) continue;
        *out = RecompLauncherCModResource{};
        const std::filesystem::path path = manager().feature_resource_path(package, feature, r.id);
        put(out->id, r.id);
        put(out->label, r.label);
        put(out->description, r.description);
        put(out->path, path.string());
        put(out->patterns, r.file_patterns);
        put(out->file_description, r.file_description);
        out->required = r.required ? 1 : 0;
        put(out->format, r.format);
        // An empty path means nothing was chosen; path_present then stays 0 from the reset.
        if (path.empty()) {
            put(out->status, "Not selected");
        } else {
            // With an error code the file tests report failure as false instead of throwing
            // through the C callback.
            std::error_code ec;
            const bool folder = r.format == "directory" || r.format == "folder";
            // The kind of path has to match the format: a regular file chosen for a "directory"
            // resource counts as missing. The test uses the full path, not the copy cut to the
            // record's field.
            out->path_present = (folder ? std::filesystem::is_directory(path, ec) : std::filesystem::is_regular_file(path, ec)) ? 1 : 0;
            put(out->status, out->path_present ? "Selected" : "Selected path is missing");
        }
        return 1;
    }
    return 0;
}

// ---- mutators ----

int mutate(const std::function<bool(std::string&)>& change) {
    // Shared path of the mutators below. The change runs at once, so the lambdas may hold the
    // launcher's raw pointers. A refused change leaves its message for provider_error and keeps
    // the old pending plan.
    RuntimeMods& mods = state();
    std::string error;
    if (!change(error)) {
        mods.last_error = error;
        return 0;
    }
    // The new plan replaces the pending one so that the diagnostic getters match the changed
    // selection; the committed plan is not touched here. Resolving needs the disc's fingerprint,
    // so without a disc path the plan is an empty one.
    mods.pending = mods.disc_path.empty() ? ModResolution{}
                                          : mods.manager.resolve(mods.game_id, mods.exe_sha256, disc_fingerprint(mods));
    mods.last_error.clear();
    // Success means the change was accepted. The new plan may still carry conflicts, which show up
    // as diagnostics.
    return 1;
}

// An unknown feature counts as not legacy, so the mutators send it down the per-feature call.
bool legacy(const char* package, const char* feature) {
    const ModFeature* f = manager().selected_feature(package, feature);
    return f && f->legacy;
}

int provider_install(void*, const char* archive) {
    if (!archive) return 0;
    return mutate([archive](std::string& e) {
        std::string id, version;
        // The order is needed: installing yields the id and version, the scan refreshes the
        // catalogue, and the selection then uses that id and version. The chain stops at the first
        // failure, whose text mutate() stores.
        return manager().install_archive(archive, &id, &version, &e) && manager().scan(&e) &&
               manager().select_version(id, version, &e);
    });
}

int provider_remove(void*, const char* package, const char* version) {
    if (!package || !version) return 0;
    return mutate([=](std::string& e) { return manager().remove_version(package, version, &e); });
}

int provider_enable(void*, const char* package, int enabled) {
    if (!package) return 0;
    return mutate([=](std::string& e) { return manager().set_enabled(package, enabled != 0, &e); });
}

int provider_select(void*, const char* package, const char* version) {
    if (!package || !version) return 0;
    return mutate([=](std::string& e) { return manager().select_version(package, version, &e); });
}

int provider_set_option(void*, const char* package, const char* option, const char* value) {
    if (!package || !option || !value) return 0;
    return mutate([=](std::string& e) { return manager().set_option(package, option, value, &e); });
}

int provider_feature_enable(void*, const char* package, const char* feature, int enabled) {
    if (!package || !feature) return 0;
    return mutate([=](std::string& e) {
        // A legacy feature has no switch of its own here: toggling it switches the whole package.
        return legacy(package, feature) ? manager().set_enabled(package, enabled != 0, &e)
                                        : manager().set_feature_enabled(package, feature, enabled != 0, &e);
    });
}

int provider_feature_set_option(void*, const char* package, const char* feature, const char* option, const char* value) {
    if (!package || !feature || !option || !value) return 0;
    return mutate([=](std::string& e) {
        // Likewise, a legacy feature's option is written at package level, without the feature id.
        return legacy(package, feature) ? manager().set_option(package, option, value, &e)
                                        : manager().set_feature_option(package, feature, option, value, &e);
    });
}

int provider_feature_resource_set_path(void*, const char* package, const char* feature, const char* resource,
                              const char* path) {
    // Null is refused, but an empty path is passed on to the manager.
    if (!package || !feature || !resource || !path) return 0;
    return mutate([=](std::string& e) {
        return manager().set_feature_resource_path(package, feature, resource, std::filesystem::path(path), &e);
    });
}

int provider_commit(void*, const char* disc) {
    RuntimeMods& mods = state();
    std::string error;
    // A null disc is passed as an empty path. On success the old message is cleared, so
    // provider_error reflects the latest action.
    if (!mod_runtime_commit(disc ? disc : "", &error)) {
        mods.last_error = error;
        return 0;
    }
    mods.last_error.clear();
    return 1;
}

int provider_commit_netplay(void*, const char*) {
    std::string scratch;
    mod_runtime_clear_for_netplay(&scratch);
    state().last_error.clear();
    return 1;
}

// The text belongs to the runtime state: it is empty after a successful action, and the pointer
// holds only until last_error next changes, so a caller that needs it longer must copy it.
const char* provider_error(void*) { return state().last_error.c_str(); }

}  // namespace

// Unnamed slots: no user pointer, the launcher's own package texts, no load-error list. The C
// layout cannot give its slots a default, so the compiler's note on each unnamed one is off here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const RecompLauncherCModProvider provider = {
    .package_count = provider_package_count,
    .package_get = provider_package_get,
    .option_get = provider_option_get,
    .choice_get = provider_choice_get,
    .version_count = provider_version_count,
    .version_get = provider_version_get,
    .install = provider_install,
    .remove = provider_remove,
    .enable = provider_enable,
    .select = provider_select,
    .set_option = provider_set_option,
    .commit = provider_commit,
    .error = provider_error,
    .feature_count = provider_feature_count,
    .feature_get = provider_feature_get,
    .feature_option_get = provider_feature_option_get,
    .feature_choice_get = provider_feature_choice_get,
    .feature_enable = provider_feature_enable,
    .feature_set_option = provider_feature_set_option,
    .diagnostic_count = provider_diagnostic_count,
    .diagnostic_get = provider_diagnostic_get,
    .commit_netplay = provider_commit_netplay,
    .feature_resource_count = provider_feature_resource_count,
    .feature_resource_get = provider_feature_resource_get,
    .feature_resource_set_path = provider_feature_resource_set_path,
};
#pragma GCC diagnostic pop

const RecompLauncherCModProvider* mod_runtime_launcher_provider() { return &provider; }

}  // namespace KestrovanV4
