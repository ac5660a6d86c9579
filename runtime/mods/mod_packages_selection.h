#pragma once
// The rules that turn the catalogue and a selection into answers: which version an id stands
// for, whether a feature is on, what value an option has, whether the package's constraints
// hold, and how feature requirements switch features on and off. The manager's setters, install
// and removal use them, and so does the resolver.
#include <set>
#include <string>
#include <utility>

#include "mods/mod_packages.h"

namespace KestrovanV4 {

// The manager's way out of a failed operation: the message goes to `error` when it is given.
inline bool mod_fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// The selected version exactly when the selection names one (null when it is not installed),
// else the highest installed version by compare_semver (of equals, the first in text order).
const ModPackage* find_selected(const ModCatalogue& packages, const std::string& id, const ModSelection& selection);

// The only feature is the implicit "legacy" one.
bool is_legacy_package(const ModPackage& package);
// The legacy feature follows the selection's switch; others their choice, else their default.
bool is_feature_enabled(const ModPackage& package, const ModSelection& selection, const ModFeature& feature);
bool has_enabled_feature(const ModPackage& package, const ModSelection& selection);
// The chosen value, else the option's default, else empty.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature, const std::string& option);
// The chosen path of a resource of a feature-style feature, else empty.
std::string effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                    const std::string& feature, const std::string& resource);
// Every option of the map has exactly its required value (an empty map matches).
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                      const ModConditions& conditions);

// One constraint under the selection; a constraint of a feature that is off holds.
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* error);
// Every constraint in manifest order; the first failure names its feature and reason.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failing_feature, std::string* error);
// Switches on what `feature` requires (and what that requires, cycles ending quietly).
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature,
                                std::set<std::string>& visiting, std::string* error);
// Switches off, pass after pass, every feature whose requirement no longer holds.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection);

}  // namespace KestrovanV4
