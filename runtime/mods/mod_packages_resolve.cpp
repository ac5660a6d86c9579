// The resolver: the active set, admission checks, dependency order, per-package expansion, the
// merges and the fingerprint, in that order. Errors of the first three steps end the run before
// any payload is read; later errors leave the entry out and go on, so one run reports every
// problem it can see.
#include <algorithm>

#include <fmt/format.h>

#include "mods/mod_packages_resolver.h"
#include "mods/mod_packages_selection.h"
#include "mods/mod_packages_zip.h"

namespace KestrovanV4 {
namespace {

using ActiveMap = std::map<std::string, const ModPackage*>;

// Packages without a stored entry share one empty selection. Lookup goes through find, not
// operator[], so resolving never adds entries to the user's selections. The returned reference
// must not outlive `selections`.
const ModSelection& selection_in(const ModSelections& selections, const std::string& id) {
    static const ModSelection s_empty;
    const auto it = selections.find(id);
    return it == selections.end() ? s_empty : it->second;
}

// The values the user stored for a feature's options: the package's for the legacy feature, else
// the feature's own; null when there is no entry.
const std::map<std::string, std::string>* stored_values(const ModSelection& s, const ModFeature& f) {
    if (f.legacy) return &s.values;
    const auto it = s.features.find(f.id);
    return it == s.features.end() ? nullptr : &it->second.values;
}

// A feature name the package does not declare counts as off, so an entry tied to it is left out
// rather than reported.
bool feature_on(const ModPackage& package, const ModSelection& selection, const std::string& feature) {
    const ModFeature* f = find_feature(package, feature);
    return f && is_feature_enabled(package, selection, *f);
}

// A patch without a condition passes. Otherwise the option's effective text must parse as a
// canonical integer: with "5", op lt and value 8, 5 < 8 holds and the patch applies. Text that
// does not parse fails every op, ne included.
bool integer_condition_holds(const ModPackage& package, const ModSelection& selection, const ModPatch& patch) {
    const ModIntegerCondition& c = patch.when_integer;
    if (!c.present) return true;
    int64_t v = 0;
    if (!parse_canonical_int64(effective_option_value(package, selection, patch.feature, c.option), v)) return false;
    switch (c.op) {
        case ModIntegerPredicateOp::eq: return v == c.value;
        case ModIntegerPredicateOp::ne: return v != c.value;
        case ModIntegerPredicateOp::lt: return v < c.value;
        case ModIntegerPredicateOp::le: return v <= c.value;
        case ModIntegerPredicateOp::gt: return v > c.value;
        case ModIntegerPredicateOp::ge: return v >= c.value;
    }
    // An op outside the enumeration drops the patch instead of applying it unchecked.
    return false;
}

// Entries that apply, stable-sorted by order.
template <class T, class Pred>
std::vector<const T*> applying(const std::vector<T>& list, Pred applies) {
    std::vector<const T*> out;
    for (const T& e : list)
        if (applies(e)) out.push_back(&e);
    // Stability matters: entries of equal order keep their list order, so orders 10, 5, 10 give
    // second, first, third. The pointers refer into `list`, which must outlive the result.
    std::stable_sort(out.begin(), out.end(), [](const T* a, const T* b) { return a->order < b->order; });
    return out;
}

// The overlay payload files one resolve has read: many overlays may name one file, which is read
// and hashed once.
struct PayloadRead {
    ModBuffer bytes;
    std::string sha256, error;
};
using PayloadReads = std::map<std::filesystem::path, PayloadRead>;

// The entry is created before the read, so a failed read is remembered as well and every overlay
// naming the file reports the same error without a second attempt. References stay valid while
// later files are added, because map nodes do not move, but end when the map is cleared.
const PayloadRead& read_payload(PayloadReads& reads, const std::filesystem::path& file) {
    auto [it, fresh] = reads.try_emplace(file);
    PayloadRead& r = it->second;
    if (fresh && read_file(file, r.bytes, &r.error))
        r.sha256 = fingerprint_text({reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size()});
    return r;
}

// Appends one package's contribution to the plan. Faults go to plan.errors and the function
// carries on, so the caller must look at the errors and not expect a result. It relies on the
// admission checks having passed.
void expand(const ModPackage& p, const ModSelection& s, const ActiveMap& active, const ModSelections& selections,
            PayloadReads& payloads, ModResolution& plan) {
    // Derived discs and patches come only from declarative packages; a built-in resolver produces
    // its writes itself. Overlays, plugins and resources below are handled alike for both kinds.
    if (p.resolver == "declarative") {
        if (is_legacy_package(p) && s.enabled)
            for (const ModDerivedDisc& d : p.derived_discs)
                if (conditions_match(p, s, "legacy", d.conditions))
                    plan.derived_discs.push_back(
                        {d.kind, d.patch, d.patch_sha256, uint64_t(d.output_size), d.output_sha256, p.id});
        const auto patches = applying(p.patches, [&](const ModPatch& patch) {
            return feature_on(p, s, patch.feature) && conditions_match(p, s, patch.feature, patch.conditions) &&
                   integer_condition_holds(p, s, patch);
        });
        for (const ModPatch* patch : patches) mod_patch_to_write(p, s, *patch, plan.writes, plan.errors);
    } else {
        // Whatever is not "declarative" is taken to start with "builtin:", so "builtin:abc" looks
        // up "abc". The at() below would throw for an unknown id; admission has already reported
        // those and stopped the run.
        const std::string id = p.resolver.substr(std::string_view("builtin:").size());
        const ModBuiltinResolverContext context{active, selections};
        // The generic message is added only while the plan has no error at all. That is enough to
        // keep a resolver that returns false without a message from ending in an ok plan.
        if (!builtin_resolvers().at(id)(p, s, context, plan.writes, plan.errors) && plan.errors.empty())
            plan.errors.push_back(p.id + ": built-in resolver failed");
    }

    const auto overlays = applying(p.overlays, [&](const ModOverlay& o) {
        if (!feature_on(p, s, o.feature) || !conditions_match(p, s, o.feature, o.conditions)) return false;
        if (!o.when_feature.present) return true;
        bool on = false;
        // A package that is not active counts as having the feature off. An overlay asking for
        // enabled = false therefore applies when the other package is absent, and one asking for
        // true does not.
        if (const auto q = active.find(o.when_feature.package); q != active.end())
            on = feature_on(*q->second, selection_in(selections, q->first), o.when_feature.feature);
        return on == o.when_feature.enabled;
    });
    for (const ModOverlay* o : overlays) {
        const std::string where = p.id + "/" + o->feature;
        const PayloadRead& payload = read_payload(payloads, o->file);
        if (!payload.error.empty()) {
            plan.errors.push_back(where + ": " + payload.error);
            continue;
        }
        // Size and hash are compared with the manifest again on each resolve, since the file on
        // disk can change after installation. The size comparison comes first and is the cheaper
        // one.
        if (payload.bytes.size() != o->size || payload.sha256 != o->sha256) {
            plan.errors.push_back(where + ": overlay payload changed after installation");
            continue;
        }
        plan.overlays.push_back({o->target, uint64_t(o->offset), ModBytes(payload.bytes.begin(), payload.bytes.end()),
                                 o->sha256, o->expected_sha256, p.id, o->feature});
    }

    const auto plugins = applying(p.plugins, [&](const ModPlugin& pl) {
        return feature_on(p, s, pl.feature) && conditions_match(p, s, pl.feature, pl.conditions);
    });
    for (const ModPlugin* pl : plugins) {
        // Registration is looked up now, so plugins have to be registered before resolve runs.
        // Only the id enters the plan, not the function pointer.
        if (mod_plugin_registered(pl->id))
            plan.plugins.push_back({pl->id, p.id, pl->feature});
        else
            plan.errors.push_back(p.id + "/" + pl->feature + ": trusted plugin is unavailable: " + pl->id);
    }

    // Resources have no order key and keep the manifest's order. A missing choice is an error only
    // for a required resource; an optional one is left out silently. Whether the path still exists
    // is not tested here.
    for (const ModResource& r : p.resources) {
        if (!feature_on(p, s, r.feature)) continue;
        const std::string path = effective_resource_path(p, s, r.feature, r.id);
        if (!path.empty())
            plan.resources.push_back({p.id, r.feature, r.id, path});
        else if (r.required)
            plan.errors.push_back(p.id + "/" + r.feature + ": required resource not selected: " + r.id);
    }
}

}  // namespace

// Changes nothing in the manager. Failure is reported through the returned plan: `ok` stays false
// and `errors` says why.
ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256) const {
    ModResolution plan;

    // 1. The active set.
    ActiveMap active;
    // Packages are considered even without a selection entry, because a feature enabled by default
    // makes one active. The missing-version error needs an entry, which is where a pinned version
    // comes from.
    for (const auto& [id, versions] : packages_) {
        const bool has_entry = selections_.count(id) != 0;
        const ModSelection& s = selection_in(selections_, id);
        const ModPackage* p = find_selected(packages_, id, s);
        if (!p) {
            if (has_entry) plan.errors.push_back("selected package/version is not installed: " + id);
            continue;
        }
        // This test precedes the target test, so an installed package for another game causes no
        // error while all its features are off.
        if (!has_enabled_feature(*p, s)) continue;
        // All three fields must match within the same target. "*" accepts any game and an empty
        // hash accepts any image; a package with no targets matches nothing and is refused.
        const bool targets = std::any_of(p->targets.begin(), p->targets.end(), [&](const ModTarget& t) {
            return (t.game_id == "*" || t.game_id == game_id) && (t.exe_sha256.empty() || t.exe_sha256 == exe_sha256) &&
                   (t.disc_sha256.empty() || t.disc_sha256 == disc_sha256);
        });
        if (targets)
            active.emplace(id, p);
        else
            plan.errors.push_back("package does not target this game/image: " + id);
    }

    // 2. Admission.
    for (const auto& [id, p] : active) {
        // Each check adds its own error and the loop continues. Dependencies and conflicts look at
        // active packages, so one that is installed but switched off neither satisfies a
        // requirement nor raises a conflict. Two packages that name each other as conflicts yield
        // two errors.
        const ModSelection& s = selection_in(selections_, id);
        for (const ModRequirement& d : p->dependencies) {
            const auto q = active.find(d.id);
            if (q == active.end())
                plan.errors.push_back(id + " requires enabled package " + d.id);
            else if (!version_satisfies(q->second->version, d.version))
                plan.errors.push_back(id + " requires " + d.id + " " + d.version);
        }
        for (const std::string& c : p->conflicts)
            if (active.count(c)) plan.errors.push_back(id + " conflicts with " + c);
        std::string feature, message;
        if (!package_constraints_satisfied(*p, s, &feature, &message))
            plan.errors.push_back(id + "/" + feature + ": " + message);
        // Only stored values are validated, and only for enabled features: a stale value under a
        // disabled feature does not block the plan. Values can become stale when another version
        // with different option rules is selected.
        if (selections_.count(id)) {
            for (const ModOption& o : p->options) {
                const ModFeature* f = find_feature(*p, o.feature);
                if (!f || !is_feature_enabled(*p, s, *f)) continue;
                const auto* stored = stored_values(s, *f);
                if (!stored) continue;
                const auto v = stored->find(o.id);
                if (v != stored->end() && !valid_option_value(o, v->second))
                    plan.errors.push_back(id + "/" + o.feature + ": invalid value for " + o.id);
            }
        }
        if (p->resolver.rfind("builtin:", 0) == 0) {
            const std::string rid = p->resolver.substr(8);
            if (!builtin_resolvers().count(rid))
                plan.errors.push_back(id + ": built-in resolver is unavailable: " + rid);
        }
    }

    // 3. Dependency order, ties by id.
    std::map<std::string, int> state;
    // `state` holds 0 for unseen, 1 while a package's dependencies are being visited and 2 when it
    // is placed. If A needs C and B, the sorted visit places B, C, then A.
    std::vector<const ModPackage*> ordered;
    std::function<void(const std::string&)> visit = [&](const std::string& id) {
        int& st = state[id];
        if (st == 2) return;
        // Meeting a package still in progress means the path has returned to it: A needs B needs A
        // reports "includes A". The unwinding still places both, but the gate below returns before
        // that order is used.
        if (st == 1) {
            plan.errors.push_back("dependency cycle includes " + id);
            return;
        }
        st = 1;
        const ModPackage* p = active.at(id);
        std::vector<std::string> deps;
        // Inactive dependencies were reported during admission and are skipped, since active.at
        // would throw on them. A dependency listed twice does no harm: the second visit finds
        // state 2.
        for (const ModRequirement& d : p->dependencies)
            if (active.count(d.id)) deps.push_back(d.id);
        std::sort(deps.begin(), deps.end());
        for (const auto& d : deps) visit(d);
        state[id] = 2;
        ordered.push_back(p);
    };
    for (const auto& entry : active) visit(entry.first);

    // 4. The admission gate.
    if (!plan.errors.empty()) return plan;

    // The plan owns copies of its packages: it outlives rescans, installs and removals.
    for (const ModPackage* p : ordered) plan.packages.push_back(std::make_shared<const ModPackage>(*p));

    // 5 and 6. Expansion and the derived-disc limit.
    PayloadReads payloads;
    // Packages expand in dependency order, so a dependency's writes precede those of its
    // dependents when the merges see them.
    for (const auto& p : plan.packages)
        expand(*p, selection_in(selections_, p->id), active, selections_, payloads, plan);
    payloads.clear();  // the plan holds its copies; the merges need no more memory than that
    // Having several providers is an error but not an early return; the merges still run and can
    // report their own conflicts in the same pass.
    if (plan.derived_discs.size() > 1) {
        std::string ids;
        for (const auto& d : plan.derived_discs) ids += (ids.empty() ? "" : ", ") + d.package;
        plan.errors.push_back("more than one derived-disc provider is active: " + ids);
    }

    // 7 to 9. The merges.
    mod_merge_plugins(plan);
    mod_merge_writes(plan);
    mod_merge_overlays(plan);

    // 10. The fingerprint, or an emptied plan.
    if (plan.errors.empty()) {
        plan.fingerprint = fingerprint_text(canonical_resolution(plan.packages, selections_, plan.writes, plan.overlays,
                                                                 plan.derived_discs, plan.plugins, plan.resources,
                                                                 disc_sha256));
        plan.ok = true;
    } else {
        // The refused plan keeps only `errors` and `diagnostics`, so the launcher can explain the
        // refusal while no partial write list is left to apply.
        plan.packages.clear();
        plan.writes.clear();
        plan.overlays.clear();
        plan.derived_discs.clear();
        plan.plugins.clear();
        plan.resources.clear();
    }
    return plan;
}

// The order of packages and of each list is part of the text, so it must be reproducible from the
// same inputs. Altering any line's format changes the fingerprint of every plan.
std::string canonical_resolution(const std::vector<std::shared_ptr<const ModPackage>>& packages,
                                 const ModSelections& selections, const std::vector<ModResolution::Write>& writes,
                                 const std::vector<ModResolution::Overlay>& overlays,
                                 const std::vector<ModResolution::DerivedDisc>& derived_discs,
                                 const std::vector<ModResolution::Plugin>& plugins,
                                 const std::vector<ModResolution::Resource>& resources,
                                 std::string_view disc_sha256) {
    std::string out;
    out.reserve(256 + 96 * writes.size());
    out += "source_disc=";
    out += disc_sha256;
    out += '\n';
    for (const auto& p : packages) {
        const ModSelection& s = selection_in(selections, p->id);
        out += p->id + "@" + p->version + "\n";
        // Options are written for disabled features too, so changing a value under a feature that
        // is off still changes the fingerprint.
        for (const ModFeature& f : p->features) {
            out += "feature:" + f.id + "=" + (is_feature_enabled(*p, s, f) ? "enabled" : "disabled") + "\n";
            const auto* stored = stored_values(s, f);
            for (const ModOption& o : p->options) {
                if (o.feature != f.id) continue;
                // Starts from the default and switches to the stored value if there is one.
                // Storing a value equal to the default thus gives the same text as storing none.
                const std::string* value = &o.default_value;
                if (stored)
                    if (const auto v = stored->find(o.id); v != stored->end()) value = &v->second;
                out += "feature:" + f.id + ":" + o.id + "=" + *value + "\n";
            }
        }
    }
    for (const auto& w : writes) {
        const char* target = mod_patch_target_name(w.target);
        // No fields means a whole write: guard, ">" and replacement. A sparse write gives its
        // guard once and then each owned run. Numbers are hex without a prefix, so address
        // 0x80010000 prints as 80010000 and a run at offset 16 starts "10=".
        if (w.fields.empty()) {
            out += fmt::format("{}@{:x}:{}>{}:{}:{}\n", target, w.address, hex_bytes(w.expected), hex_bytes(w.replace),
                               w.package, w.feature);
        } else {
            out += fmt::format("sparse_{}@{:x}:guard={}:owned=", target, w.address, hex_bytes(w.expected));
            for (const auto& f : w.fields) out += fmt::format("{:x}={},", f.offset, hex_bytes(f.bytes));
            out += ":" + w.package + ":" + w.feature + "\n";
        }
    }
    // The payload is represented by its hash instead of its bytes, which expansion has already
    // compared with that hash.
    for (const auto& o : overlays)
        out += fmt::format("{}@{:x}:{}:{}:{}:{}\n",
                           o.target == ModPatchTarget::disc_raw ? "disc_raw_overlay" : "disc_user_overlay", o.offset,
                           o.sha256, o.expected_sha256, o.package, o.feature);
    for (const auto& d : derived_discs)
        out += fmt::format("derived_disc:{}:{}:{}:{}:{}\n", d.kind, d.patch_sha256, d.output_size, d.output_sha256,
                           d.package);
    for (const auto& p : plugins) out += "plugin:" + p.id + ":" + p.package + ":" + p.feature + "\n";
    // A resource enters by its path text alone; the contents of the chosen file are not hashed
    // here.
    for (const auto& r : resources)
        out += "resource:" + r.package + ":" + r.feature + ":" + r.id + "=" + r.path.string() + "\n";
    return out;
}

}  // namespace KestrovanV4
