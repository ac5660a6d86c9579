// The mod runtime's record and its start-up side: initialisation, commit (the disc fingerprint when
// the plan needs it, resolve, stock range checks, derived disc, state.toml, adoption and sector
// indexes), the networked-game clear and the plugin passes.
#include "mods/mod_runtime.h"

#include <cstdio>

#include "disc/iso_reader_c.h"
#include "gpu/gpu.h"
#include "mods/mod_builtin.h"
#include "mods/mod_disc_layer.h"
#include "mods/mod_packages_resolver.h"
#include "mods/mod_runtime_state.h"

namespace KestrovanV4 {
namespace fs = std::filesystem;

namespace {

bool fail(RuntimeMods& mods, std::string* error) {
    if (error) *error = mods.last_error;
    return false;
}

// A plan with no entries names nothing but its source disc, and nothing at start-up reads its
// fingerprint: committed before the disc was read, it keeps an empty fingerprint until
// disc_fingerprint makes it (an ok plan otherwise always has one).
bool fingerprint_waits(const ModResolution& plan) { return plan.ok && plan.fingerprint.empty(); }

std::string plan_fingerprint(const RuntimeMods& mods, const ModResolution& plan, const std::string& disc_sha256) {
    return fingerprint_text(canonical_resolution(plan.packages, mods.manager.selections(), plan.writes, plan.overlays,
                                                 plan.derived_discs, plan.plugins, plan.resources, disc_sha256));
}

// Whether some package's target names a disc fingerprint: only then can the image decide which
// packages resolve.
bool catalogue_targets_discs(const ModPackageManager& manager) {
    for (const auto& [id, versions] : manager.packages())
        for (const auto& [version, package] : versions)
            for (const ModTarget& target : package.targets)
                if (!target.disc_sha256.empty()) return true;
    return false;
}

void index_range(ModSectorIndex& index, uint64_t first, uint64_t length, uint64_t size, uint64_t i) {
    if (!length) return;
    for (uint64_t lba = first / size, last = (first + length - 1) / size; lba <= last && lba <= 0xFFFFFFFFu; ++lba)
        index[uint32_t(lba)].push_back(i);
}

}  // namespace

const std::string& disc_fingerprint(RuntimeMods& mods) {
    if (mods.disc_sha256_due) {
        std::string digest, ignored;
        if (!sha256_file(mods.disc_path, digest, ignored)) digest.clear();
        mods.disc_sha256 = digest;
        mods.disc_sha256_due = false;
    }
    for (ModResolution* plan : {&mods.committed, &mods.pending})
        if (fingerprint_waits(*plan)) plan->fingerprint = plan_fingerprint(mods, *plan, mods.disc_sha256);
    return mods.disc_sha256;
}

void rebuild_sector_indexes(RuntimeMods& mods) {
    mods.disc_raw_writes.clear();
    mods.disc_user_writes.clear();
    mods.disc_raw_overlays.clear();
    mods.disc_user_overlays.clear();
    const ModResolution& plan = mods.committed;
    for (uint64_t i = 0; i < plan.writes.size(); ++i) {
        const ModResolution::Write& w = plan.writes[i];
        if (w.target == ModPatchTarget::disc_raw)
            mods.disc_raw_writes[uint32_t(w.address / kModRawSectorSize)].push_back(i);
        else if (w.target == ModPatchTarget::disc_user)
            mods.disc_user_writes[uint32_t(w.address / kModUserSectorSize)].push_back(i);
    }
    for (uint64_t i = 0; i < plan.overlays.size(); ++i) {
        const ModResolution::Overlay& o = plan.overlays[i];
        if (o.target == ModPatchTarget::disc_raw)
            index_range(mods.disc_raw_overlays, o.offset, o.bytes.size(), kModRawSectorSize, i);
        else if (o.target == ModPatchTarget::disc_user)
            index_range(mods.disc_user_overlays, o.offset, o.bytes.size(), kModUserSectorSize, i);
    }
}

bool mod_runtime_initialize(const fs::path& mods_root, const std::string& game_id, unsigned entry_pc,
                            const fs::path& game_exe, std::string* error) {
    RuntimeMods& mods = state();
    mods.manager.set_root({});
    mods.committed = ModResolution{};
    mods.pending = ModResolution{};
    mods.disc_raw_writes.clear();
    mods.disc_user_writes.clear();
    mods.disc_raw_overlays.clear();
    mods.disc_user_overlays.clear();
    mods.last_error.clear();
    mods.exe_sha256.clear();
    mods.disc_sha256.clear();
    mods.disc_path.clear();
    mods.disc_sha256_due = false;
    mods.derived_disc_path.clear();
    mods.initialized = mods.main_exe_settled = mods.disc_patches_enabled = mods.disc_guard_failed = false;
    mods.exe_state = ModExeState::pending;
    mods.current_plugin = nullptr;

    mods.manager.set_root(mods_root);
    mods.game_id = game_id;
    mods.entry_pc = entry_pc & 0x1FFFFFFFu;
    if (!mods.manager.scan(&mods.last_error) || !mods.manager.load_state(&mods.last_error))
        return fail(mods, error);
    for (const std::string& ignored : mods.manager.ignored_manifests())
        std::fprintf(stderr, "kestrovan: mod manifest ignored: %s\n", ignored.c_str());
    if (!sha256_file(game_exe, mods.exe_sha256, mods.last_error)) {
        mods.exe_sha256.clear();
        mods.last_error.clear();
    }
    iso_set_sector_hook(mod_runtime_patch_disc_sector);
    gpu_set_vblank_hook(mod_runtime_on_vblank);
    mods.initialized = true;
    return true;
}

bool mod_runtime_commit(const fs::path& disc, std::string* error) {
    RuntimeMods& mods = state();
    if (!mods.initialized) return true;
    if (disc != mods.disc_path) {
        // A plan waiting for its fingerprint names the disc it was resolved for.
        if (fingerprint_waits(mods.committed) || fingerprint_waits(mods.pending)) disc_fingerprint(mods);
        mods.disc_path = disc;
        mods.disc_sha256.clear();
        mods.disc_sha256_due = !disc.empty();
    }
    // The image is read (once per path) only when the plan depends on it: when a target names a
    // disc fingerprint, or when the plan has entries (its fingerprint heads with the disc's).
    // With nothing enabled, start-up never reads it.
    if (catalogue_targets_discs(mods.manager)) disc_fingerprint(mods);
    ModResolution plan = mods.manager.resolve(mods.game_id, mods.exe_sha256, mods.disc_sha256);
    if (plan.ok && mods.disc_sha256_due) {
        if (plan.packages.empty())
            plan.fingerprint.clear();
        else
            plan.fingerprint = plan_fingerprint(mods, plan, disc_fingerprint(mods));
    }
    mods.pending = plan;
    if (!plan.ok) {
        mods.last_error.clear();
        for (size_t i = 0; i < plan.errors.size(); ++i) mods.last_error += (i ? "\n" : "") + plan.errors[i];
        return fail(mods, error);
    }
    for (const ModResolution::Overlay& overlay : plan.overlays) {
        if (overlay.expected_sha256.empty()) continue;
        std::string digest;
        if (!sha256_disc_range(mods.disc_path, overlay.target, overlay.offset, overlay.bytes.size(), digest,
                               mods.last_error))
            return fail(mods, error);
        if (digest != overlay.expected_sha256) {
            mods.last_error = overlay.package + "/" + overlay.feature + ": stock overlay range checksum failed";
            return fail(mods, error);
        }
    }
    fs::path derived;
    if (!materialize_derived_disc(mods.manager.root(), mods.disc_path, plan, derived, mods.last_error))
        return fail(mods, error);
    if (!mods.manager.save_state(&mods.last_error)) return fail(mods, error);

    mods.committed = std::move(plan);
    rebuild_sector_indexes(mods);
    mods.derived_disc_path = derived;
    mods.main_exe_settled = false;
    mods.exe_state = ModExeState::pending;
    mods.current_plugin = nullptr;
    mods.last_error.clear();
    return true;
}

bool mod_runtime_clear_for_netplay(std::string* error) {
    RuntimeMods& mods = state();
    if (error) error->clear();
    if (!mods.initialized) return true;
    mods.committed = ModResolution{};
    mods.pending = ModResolution{};
    rebuild_sector_indexes(mods);
    mods.derived_disc_path.clear();
    mods.main_exe_settled = mods.disc_patches_enabled = mods.disc_guard_failed = false;
    mods.exe_state = ModExeState::pending;
    mods.last_error.clear();
    std::printf("kestrovan: mods cleared for netplay (vanilla session)\n");
    return true;
}

const std::string& mod_runtime_fingerprint() {
    RuntimeMods& mods = state();
    if (fingerprint_waits(mods.committed)) disc_fingerprint(mods);
    return mods.committed.fingerprint;
}
const fs::path& mod_runtime_effective_disc_path() { return state().derived_disc_path; }

}  // namespace KestrovanV4

using KestrovanV4::state;

// Refers to the built-in plugins so that their files (and their registrations) come along.
bool mod_runtime_builtins_linked() {
    return g_mod_builtin_speed && g_mod_builtin_pgxp && g_mod_builtin_bezel && g_mod_builtin_demo_wide;
}

void mod_runtime_enable_disc_patches() { state().disc_patches_enabled = true; }

namespace {

template <typename Invoke>
void run_plugins(Invoke invoke) {
    auto& mods = state();
    if (!mods.initialized || !mods.committed.ok) return;
    // Indexes, not iterators: a plugin must not be able to invalidate the walk.
    for (size_t i = 0; i < mods.committed.plugins.size(); ++i) {
        mods.current_plugin = &mods.committed.plugins[i];
        invoke(mods.committed.plugins[i].id);
        mods.current_plugin = nullptr;
    }
}

}  // namespace

void mod_runtime_activate_plugins() { run_plugins(KestrovanV4::mod_invoke_activation_plugin); }
void mod_runtime_on_vblank() {
    auto& mods = state();
    if (!mods.initialized || !mods.committed.ok || mods.committed.plugins.empty()) return;
    run_plugins(KestrovanV4::mod_invoke_vblank_plugin);
}
