#pragma once
// The resolver's parts: the process-wide registries of native code that packages may name
// (trusted plugins, built-in resolvers), the option encodings and the rules of guarded writes,
// and the canonical text of a plan that its fingerprint hashes. ModPackageManager::resolve puts
// them together.
//
// Registries are filled from static initialisers before main and read on the main thread; only
// their creation is safe against concurrent first use.
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mods/mod_packages.h"
#include "mods/mod_packages_resolution.h"

extern "C" {
// Flat entry points with the rules of the namespaced ones; a null id gives 0.
int psx_mod_register_activation_plugin(const char* id, void (*callback)());
int psx_mod_register_vblank_plugin(const char* id, void (*callback)());
}

namespace KestrovanV4 {

using ModPluginFn = void (*)();

struct RegisteredPlugin {
    ModPluginFn activation = nullptr;
    ModPluginFn vblank = nullptr;
};

// What a built-in resolver may read besides its own package and selection.
struct ModBuiltinResolverContext {
    const std::map<std::string, const ModPackage*>& active_packages;
    const ModSelections& selections;
};

using ModBuiltinResolver =
    std::function<bool(const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                       std::vector<ModResolution::Write>&, std::vector<std::string>&)>;

std::map<std::string, RegisteredPlugin>& registered_plugins();
std::map<std::string, ModBuiltinResolver>& builtin_resolvers();

// The first registration of a kind wins; a null callback or an invalid id changes nothing.
bool mod_register_activation_plugin(std::string_view id, ModPluginFn callback);
bool mod_register_vblank_plugin(std::string_view id, ModPluginFn callback);
bool mod_plugin_registered(std::string_view id);
void mod_invoke_activation_plugin(std::string_view id);
void mod_invoke_vblank_plugin(std::string_view id);
bool mod_register_builtin_resolver(std::string_view id, ModBuiltinResolver resolver);
void mod_clear_plugins_for_tests();
void mod_clear_builtin_resolvers_for_tests();

// ---- guarded writes ----

// The value text (canonical decimal) plus the addend in an encoding's bytes, least significant
// first (mips_lui_ori_u32: the four immediate bytes LUI lo, LUI hi, ORI lo, ORI hi). False on a
// text that is not canonical, a signed overflow or a sum outside the encoding's range.
bool mod_encode_value(std::string_view value, int64_t addend, ModValueEncoding encoding, ModBytes& out);

// The write a selected patch gives, appended to `writes`, or nothing (dropped as unchanged, or an
// encoding failure appended to `errors`).
void mod_patch_to_write(const ModPackage& package, const ModSelection& selection, const ModPatch& patch,
                        std::vector<ModResolution::Write>& writes, std::vector<std::string>& errors);

bool mod_write_valid(const ModResolution::Write& write);

using ModSpanVisitor = std::function<void(uint64_t first, uint64_t length, const uint8_t* bytes, const uint8_t* guard)>;
void for_each_owned_span(const ModResolution::Write& write, const ModSpanVisitor& visitor);
bool writes_overlap(const ModResolution::Write& a, const ModResolution::Write& b);
bool write_overlap_mismatch(const ModResolution::Write& a, const ModResolution::Write& b, uint64_t& address);
// "<target>:0x<larger first>-0x<smaller end>" in lower-case hex.
std::string overlap_resource(ModPatchTarget target, uint64_t first_a, uint64_t length_a, uint64_t first_b,
                             uint64_t length_b);

// The merges of a plan (plugins, then writes, then overlays against the merged writes): refused
// entries leave the plan with a diagnostic and an error.
void mod_merge_plugins(ModResolution& plan);
void mod_merge_writes(ModResolution& plan);
void mod_merge_overlays(ModResolution& plan);

// The text a plan's fingerprint hashes: one line per fact, each ended by a line feed.
std::string canonical_resolution(const std::vector<std::shared_ptr<const ModPackage>>& packages,
                                 const ModSelections& selections, const std::vector<ModResolution::Write>& writes,
                                 const std::vector<ModResolution::Overlay>& overlays,
                                 const std::vector<ModResolution::DerivedDisc>& derived_discs,
                                 const std::vector<ModResolution::Plugin>& plugins,
                                 const std::vector<ModResolution::Resource>& resources,
                                 std::string_view disc_sha256);

}  // namespace KestrovanV4
