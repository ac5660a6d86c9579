// Selection queries and setters, and the selection rules they share with install, removal and
// the resolver.
#include <iterator>
#include <system_error>

#include "mods/mod_packages_selection.h"

namespace KestrovanV4 {
namespace {

// Stands in for packages the user has never touched: no pinned version, no stored values. It lives
// for the whole process, so selection_of can return a reference to it without inserting an entry.
const ModSelection& default_selection() {
    static const ModSelection s_default;
    return s_default;
}

}  // namespace

// A pinned version is matched exactly and never replaced by another: if it is gone the result is
// null, which resolve reports as an error. Without a pin the newest installed version is used.
const ModPackage* find_selected(const ModCatalogue& packages, const std::string& id, const ModSelection& selection) {
    const auto it = packages.find(id);
    if (it == packages.end() || it->second.empty()) return nullptr;
    if (!selection.version.empty()) {
        const auto v = it->second.find(selection.version);
        return v == it->second.end() ? nullptr : &v->second;
    }
    auto best = it->second.begin();
    // Compared as semantic versions, because as text "1.9.0" sorts after "1.10.0" although it is
    // older. The strict > keeps the earlier entry if two compare equal.
    for (auto v = std::next(best); v != it->second.end(); ++v)
        if (compare_semver(v->first, best->first) > 0) best = v;
    return &best->second;
}

// The package-wide switch and values apply only when the legacy feature stands alone. A package
// with further features is treated as feature-style even if one of them is legacy.
bool is_legacy_package(const ModPackage& package) {
    return package.features.size() == 1 && package.features[0].legacy;
}

// `enabled` in a feature's entry is optional, so three cases exist. An entry that stores only
// option values leaves the default in force: with default_enabled true the feature stays on until
// an explicit false is stored. The legacy feature ignores both and follows the package switch.
bool is_feature_enabled(const ModPackage&, const ModSelection& selection, const ModFeature& feature) {
    if (feature.legacy) return selection.enabled;
    const auto it = selection.features.find(feature.id);
    if (it != selection.features.end() && it->second.enabled) return *it->second.enabled;
    return feature.default_enabled;
}

bool has_enabled_feature(const ModPackage& package, const ModSelection& selection) {
    for (const auto& f : package.features)
        if (is_feature_enabled(package, selection, f)) return true;
    return false;
}

// The stored value wins over the option's default and is returned without validation. An
// undeclared option with nothing stored gives an empty string, which callers cannot tell from an
// empty value.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature, const std::string& option) {
    if (const ModFeature* f = find_feature(package, feature)) {
        const std::map<std::string, std::string>* values = nullptr;
        if (f->legacy) {
            values = &selection.values;
        } else if (const auto it = selection.features.find(feature); it != selection.features.end()) {
            values = &it->second.values;
        }
        if (values)
            if (const auto v = values->find(option); v != values->end()) return v->second;
    }
    const ModOption* o = find_option(package, feature, option);
    return o ? o->default_value : std::string();
}

// Resources have no default, so an empty result means nothing was chosen, the feature is unknown
// or it is legacy. The stored path comes back as it is, without a look at the disk.
std::string effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                    const std::string& feature, const std::string& resource) {
    const ModFeature* f = find_feature(package, feature);
    if (!f || f->legacy) return {};
    const auto it = selection.features.find(feature);
    if (it == selection.features.end()) return {};
    const auto r = it->second.resources.find(resource);
    return r == it->second.resources.end() ? std::string() : r->second;
}

// All conditions must hold and an empty set matches. Values are compared as text, so "01" does not
// match "1".
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                      const ModConditions& conditions) {
    for (const auto& [option, value] : conditions)
        if (effective_option_value(package, selection, feature, option) != value) return false;
    return true;
}

// Constraints bind only while their owning feature is on; otherwise they hold trivially. `error`
// may be null, as when the cascade only needs the verdict.
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* error) {
    const ModFeature* owner = find_feature(package, constraint.feature);
    if (!owner || !is_feature_enabled(package, selection, *owner)) return true;
    if (constraint.kind == ModConstraintKind::ordered_integer) {
        // The callback ties option lookups to the constraint's own feature and this selection, so
        // the shared constraint check sees effective values, defaults included, without knowing
        // about selections.
        const ModValueSource values = [&](const std::string& option) {
            return effective_option_value(package, selection, constraint.feature, option);
        };
        return constraint_satisfied(package, constraint, values, error);
    }
    if (constraint.kind == ModConstraintKind::requires_feature) {
        const ModFeature* required = find_feature(package, constraint.requires_feature);
        // The message uses the feature's display name and falls back to its id, which also covers
        // a required feature that the package does not declare.
        const std::string name = required && !required->name.empty() ? required->name : constraint.requires_feature;
        if (!required || !is_feature_enabled(package, selection, *required))
            return mod_fail(error, "requires " + name + " to be enabled");
        // A required option is examined only once its feature is known to be on. With no option
        // named, being on is enough.
        if (constraint.requires_option.empty()) return true;
        if (effective_option_value(package, selection, constraint.requires_feature, constraint.requires_option) ==
            constraint.requires_value)
            return true;
        const ModOption* o = find_option(package, constraint.requires_feature, constraint.requires_option);
        const std::string option = o && !o->label.empty() ? o->label : constraint.requires_option;
        return mod_fail(error, "requires " + name + " " + option + " = " + constraint.requires_value);
    }
    // A kind not handled above fails the check, so an unknown rule blocks the selection instead of
    // being ignored.
    return mod_fail(error, "unsupported constraint kind");
}

// Stops at the first failing constraint in manifest order and reports that one alone. Both output
// pointers may be null, and neither is written on success.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failing_feature, std::string* error) {
    for (const auto& c : package.constraints) {
        std::string why;
        if (!runtime_constraint_satisfied(package, selection, c, &why)) {
            if (failing_feature) *failing_feature = c.feature;
            return mod_fail(error, why);
        }
    }
    return true;
}

// Turns on everything `feature` needs, directly and through other features, and sets the required
// option values. It does not enable `feature` itself. The selection is edited in place and stays
// half-changed on failure, so callers must pass a copy.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature,
                                std::set<std::string>& visiting, std::string* error) {
    // `visiting` holds the current path, not all features seen. If A needs B and B needs A, the
    // second arrival at A returns true and ends the recursion. Names are erased on the way out, so
    // a feature needed along two paths is processed for both.
    if (!visiting.insert(feature).second) return true;  // a requirement cycle
    for (const auto& c : package.constraints) {
        if (c.kind != ModConstraintKind::requires_feature || c.feature != feature) continue;
        const ModFeature* required = find_feature(package, c.requires_feature);
        if (!required || required->legacy) {
            visiting.erase(feature);
            return mod_fail(error, feature + ": has an invalid feature requirement");
        }
        // This overwrites the user's earlier choice for the required feature. When two constraints
        // demand different values of one option the later one stays, and the full constraint check
        // in set_feature_enabled then refuses the change.
        ModFeatureSelection& choice = selection.features[c.requires_feature];
        choice.enabled = true;
        if (!c.requires_option.empty()) choice.values[c.requires_option] = c.requires_value;
        if (!apply_feature_requirements(package, selection, c.requires_feature, visiting, error)) {
            visiting.erase(feature);
            return false;
        }
    }
    visiting.erase(feature);
    return true;
}

// Switches off features whose requirements no longer hold, repeating until a pass changes nothing.
// Say C needs B, B needs A, C's rule is listed first and A has just gone off: pass one disables B,
// pass two C, pass three ends the loop. It must terminate, since features are only ever turned
// off.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection) {
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& c : package.constraints) {
            // Other constraint kinds are not repaired by disabling anything; they are left to the
            // full check that follows in the setters.
            if (c.kind != ModConstraintKind::requires_feature) continue;
            const ModFeature* owner = find_feature(package, c.feature);
            if (!owner || owner->legacy || !is_feature_enabled(package, selection, *owner)) continue;
            if (!runtime_constraint_satisfied(package, selection, c, nullptr)) {
                // Only the switch changes. Option values and resource paths in the entry remain,
                // so they are still there if the feature is enabled again.
                selection.features[c.feature].enabled = false;
                changed = true;
            }
        }
    }
}

// ---- the manager's queries ----

const ModSelection& ModPackageManager::selection_of(const std::string& id) const {
    const auto it = selections_.find(id);
    return it == selections_.end() ? default_selection() : it->second;
}

// The pointer refers into the catalogue and is not owned by the caller; it must not be kept once
// that version can be removed.
const ModPackage* ModPackageManager::selected_package(const std::string& id) const {
    return find_selected(packages_, id, selection_of(id));
}

const ModFeature* ModPackageManager::selected_feature(const std::string& id, const std::string& feature) const {
    const ModPackage* p = selected_package(id);
    return p ? find_feature(*p, feature) : nullptr;
}

bool ModPackageManager::feature_enabled(const std::string& id, const std::string& feature) const {
    const ModPackage* p = selected_package(id);
    const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
    // A non-null `f` implies a non-null `p`, which is what makes the dereference valid.
    return f && is_feature_enabled(*p, selection_of(id), *f);
}

std::string ModPackageManager::feature_option_value(const std::string& id, const std::string& feature,
                                                    const std::string& option) const {
    const ModPackage* p = selected_package(id);
    return p ? effective_option_value(*p, selection_of(id), feature, option) : std::string();
}

std::filesystem::path ModPackageManager::feature_resource_path(const std::string& id, const std::string& feature,
                                                               const std::string& resource) const {
    const ModPackage* p = selected_package(id);
    return p ? std::filesystem::path(effective_resource_path(*p, selection_of(id), feature, resource))
             : std::filesystem::path();
}

// ---- the manager's setters ----

bool ModPackageManager::select_version(const std::string& id, const std::string& version, std::string* error) {
    // Only the version changes. Stored options and feature choices carry over, even where the new
    // version declares them differently; resolve checks the values of enabled features again.
    const auto it = packages_.find(id);
    if (it == packages_.end() || !it->second.count(version)) return mod_fail(error, "package version is not installed");
    selections_[id].version = version;
    return true;
}

bool ModPackageManager::set_enabled(const std::string& id, bool enabled, std::string* error) {
    if (!packages_.count(id)) return mod_fail(error, "package is not installed");
    // The id may be installed while its pinned version is not, hence the second test with its own
    // message.
    const ModPackage* p = selected_package(id);
    if (!p) return mod_fail(error, "package/version is not installed");
    if (!is_legacy_package(*p)) return mod_fail(error, "feature-style packages must be enabled per feature");
    selections_[id].enabled = enabled;
    return true;
}

bool ModPackageManager::set_option(const std::string& id, const std::string& option, const std::string& value,
                                   std::string* error) {
    const ModPackage* p = selected_package(id);
    if (!p) return mod_fail(error, "package/version is not installed");
    if (!is_legacy_package(*p)) return mod_fail(error, "feature-style package options must name a feature");
    // Options of a legacy package belong to a feature with the fixed id "legacy". The value is
    // checked on its own and stored directly; constraints across options are not tested here but
    // in resolve.
    const ModOption* o = find_option(*p, "legacy", option);
    if (!o) return mod_fail(error, "unknown package option");
    if (!valid_option_value(*o, value)) return mod_fail(error, "invalid option value");
    selections_[id].values[option] = value;
    return true;
}

bool ModPackageManager::set_feature_enabled(const std::string& id, const std::string& feature, bool enabled,
                                            std::string* error) {
    const ModPackage* p = selected_package(id);
    const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
    if (!f || f->legacy) return mod_fail(error, "unknown package feature");
    // All edits go to a copy, so each failing return below leaves the stored selection as it was.
    ModSelection copy = selection_of(id);
    if (!enabled) {
        // An explicit false is stored instead of dropping the entry, because without it a feature
        // enabled by default would come back on. The cascade then turns off the features that
        // needed this one.
        copy.features[feature].enabled = false;
        cascade_unsatisfied_feature_requirements(*p, copy);
    } else {
        std::set<std::string> visiting;
        // Enabling pulls requirements in, where disabling pushes dependents out. The feature's own
        // switch is set last, after its requirements could be applied.
        if (!apply_feature_requirements(*p, copy, feature, visiting, error)) return false;
        copy.features[feature].enabled = true;
    }
    std::string failing, why;
    // The whole package is checked, because features just switched on bring their own constraints
    // into force, including those on option values that were ignored while they were off.
    if (!package_constraints_satisfied(*p, copy, &failing, &why))
        return mod_fail(error, id + "/" + (failing.empty() ? feature : failing) + ": " + why);
    selections_[id] = std::move(copy);
    return true;
}

bool ModPackageManager::set_feature_option(const std::string& id, const std::string& feature, const std::string& option,
                                           const std::string& value, std::string* error) {
    const ModPackage* p = selected_package(id);
    const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
    // Each failed lookup, of package, feature or option, ends in a null `o`, so one test covers
    // them all. Legacy features are excluded because their values are stored at package level.
    const ModOption* o = f && !f->legacy ? find_option(*p, feature, option) : nullptr;
    if (!o) return mod_fail(error, "unknown feature option");
    if (!valid_option_value(*o, value)) return mod_fail(error, "invalid feature option value");
    ModSelection copy = selection_of(id);
    copy.features[feature].values[option] = value;
    // A new value can break another feature's requirement. If B needs option x of A to be 2 and x
    // becomes 3, the value is accepted and B is switched off. A broken ordered_integer constraint
    // is not resolved this way and refuses the change below.
    cascade_unsatisfied_feature_requirements(*p, copy);
    std::string failing, why;
    if (!package_constraints_satisfied(*p, copy, &failing, &why))
        return mod_fail(error, id + "/" + (failing.empty() ? feature : failing) + ": " + why);
    selections_[id] = std::move(copy);
    return true;
}

bool ModPackageManager::set_feature_resource_path(const std::string& id, const std::string& feature,
                                                  const std::string& resource, const std::filesystem::path& path,
                                                  std::string* error) {
    const ModPackage* p = selected_package(id);
    const ModResource* r = nullptr;
    if (p)
        for (const auto& candidate : p->resources)
            if (candidate.feature == feature && candidate.id == resource) {
                r = &candidate;
                break;
            }
    const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
    if (!r || !f || f->legacy) return mod_fail(error, "unknown feature resource");
    if (path.empty()) return mod_fail(error, "resource path is empty");
    // The error_code overload reports a missing or unreadable path without throwing. It follows
    // symbolic links, so a link is judged by what it points to.
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    // Two format names ask for a directory; all others need a regular file, so devices and pipes
    // are refused.
    if (r->format == "directory" || r->format == "folder") {
        if (ec || !std::filesystem::is_directory(st)) return mod_fail(error, "selected resource path is not a directory");
    } else if (ec || !std::filesystem::is_regular_file(st)) {
        return mod_fail(error, "selected resource path is not a file");
    }
    // Written directly without a copy, since constraints look at switches and options but not at
    // resource paths. The path is stored even while the feature is off, and its existence is
    // checked only at this moment.
    selections_[id].features[feature].resources[resource] = path.string();
    return true;
}

}  // namespace KestrovanV4
