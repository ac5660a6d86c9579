#pragma once
// The mod package model: one installed version of a mod package as a plain value record, filled
// from its manifest.toml by the manifest reader and read by the catalogue, the selection, the
// resolver and the mod runtime. Records never point at each other: a feature is named by its id,
// an option by (feature id, option id), a package by its id. Text is UTF-8 compared byte by byte.
//
// Beside the records live the small value rules every reader of them shares: the id grammar,
// channel names, semantic versions and version constraints, canonical decimal integers, hex byte
// strings, option values, the feature/option lookups, the ordered-integer constraint check, and
// lower-case hex of bytes and of a SHA-256 digest.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace KestrovanV4 {

using ModBytes = std::vector<uint8_t>;
// Option id -> required value text; every entry must hold for the owner to apply.
using ModConditions = std::map<std::string, std::string>;

// Value names are the words manifests use.
enum class ModChannel : int32_t { stable = 0, experimental = 1, developer = 2 };
enum class ModPackageOrigin : int32_t { bundled = 0, installed = 1 };
// disc_raw addresses raw 2352-byte sectors, disc_user the 2048 user-data bytes of each sector.
enum class ModPatchTarget : int32_t { main_exe = 0, disc_raw = 1, disc_user = 2 };
// Byte widths 1, 2, 4, 8; largest encodable values 0xFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF.
enum class ModValueEncoding : int32_t { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };
enum class ModIntegerPredicateOp : int32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };
enum class ModOptionType : int32_t { boolean = 0, choice = 1, integer = 2 };
enum class ModConstraintKind : int32_t { ordered_integer = 0, requires_feature = 1 };

inline constexpr uint64_t kModRawSectorSize = 2352;
inline constexpr uint64_t kModUserSectorSize = 2048;

struct ModAuthorLink {
    std::string name;  // non-empty, unique within the package
    std::string url;   // http:// or https://
};

struct ModTarget {
    std::string game_id;      // "*" stands for every game
    std::string exe_sha256;   // empty: every executable
    std::string disc_sha256;  // empty: every disc image
};

struct ModRequirement {
    std::string id;
    std::string version = "*";  // version constraint (version_satisfies)
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group = "General";
    ModChannel channel = ModChannel::stable;
    bool default_enabled = false;
    bool hidden = false;
    bool legacy = false;  // only the implicit feature "legacy" of a package without [[feature]]
};

struct ModChoice {
    std::string value;
    std::string label;
};

struct ModOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group = "General";
    ModOptionType type = ModOptionType::boolean;
    std::string default_value;  // always a valid value of the option
    int64_t min = 0;
    int64_t max = 0;
    int64_t step = 1;
    std::vector<ModChoice> choices;  // choice options only
    std::string disabled_by;         // id of a boolean option of the same feature, or empty
};

struct ModResource {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;
    std::string file_description;
    std::string format = "file";  // "file", "directory" or "folder" ("folder" means "directory")
    bool required = false;
};

struct ModConstraint {
    std::string feature;
    ModConstraintKind kind = ModConstraintKind::ordered_integer;
    bool nonincreasing = false;        // ordered_integer: false = nondecreasing
    std::vector<std::string> options;  // ordered_integer: option ids of the same feature
    std::string requires_feature;      // requires_feature: the feature that must be on
    std::string requires_option;       // requires_feature: both empty or both set
    std::string requires_value;
};

// Option-driven replacement bytes of a patch.
struct ModReplaceFrom {
    std::string option;  // empty: the patch does not take its bytes from an option
    ModValueEncoding encoding = ModValueEncoding::u8;
    int64_t offset = 0;  // within expected
    int64_t addend = 0;
    bool omit_when_default = false;
};

struct ModIntegerCondition {
    bool present = false;
    std::string option;
    ModIntegerPredicateOp op = ModIntegerPredicateOp::eq;
    int64_t value = 0;
};

// One field of a sparse patch: literal bytes, or an option value in an encoding.
struct ModPatchField {
    int64_t offset = 0;  // from the start of expected
    ModBytes replace;    // literal field
    std::string option;  // dynamic field
    ModValueEncoding encoding = ModValueEncoding::u8;
    int64_t addend = 0;
};

// A guarded write. Exactly one of replace, replace_from (option set) and fields is in use.
struct ModPatch {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::main_exe;
    int64_t address = 0;  // guest address (main_exe) or byte offset in raw/user-data space
    ModBytes expected;    // guard bytes, non-empty
    ModBytes replace;
    ModReplaceFrom replace_from;
    std::string when_option;  // first entry of conditions, or empty
    std::string when_value;
    ModConditions conditions;
    ModIntegerCondition when_integer;
    std::vector<ModPatchField> fields;
    int64_t order = 0;  // default: position among the manifest's patches
};

struct ModFeatureCondition {
    bool present = false;
    std::string package;
    std::string feature;
    bool enabled = true;
};

struct ModOverlay {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::disc_raw;  // disc_raw or disc_user
    int64_t offset = 0;
    std::filesystem::path file;    // package directory / relative name
    std::string sha256;            // of the payload
    std::string expected_sha256;   // of the stock bytes replaced, or empty
    uint64_t size = 0;             // payload length, at least 1
    ModConditions conditions;
    ModFeatureCondition when_feature;
    int64_t order = 0;
};

struct ModPlugin {
    std::string feature;
    std::string id;
    ModConditions conditions;
    int64_t order = 0;
};

struct ModDerivedDisc {
    std::string kind = "vcdiff";
    std::filesystem::path patch;  // package directory / relative name; exists when read
    std::string patch_sha256;
    int64_t output_size = 0;
    std::string output_sha256;
    std::string when_option;
    std::string when_value;
    ModConditions conditions;  // against the options of the feature "legacy"
};

// One package version as read from its manifest. Never changed after reading, except the origin
// (set by the scanner) and developer features dropped by the catalogue.
struct ModPackage {
    int32_t format_version = 0;
    std::string id;
    std::string version;  // kept exactly as written
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";  // or "builtin:<id>"
    std::string save_compatibility = "shared";
    ModChannel channel = ModChannel::stable;
    ModPackageOrigin origin = ModPackageOrigin::installed;
    std::filesystem::path directory;  // holds manifest.toml; package files resolve against it
    std::vector<ModTarget> targets;
    std::vector<ModRequirement> dependencies;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;  // only without explicit features
};

struct SemanticVersion {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    std::string prerelease;
    bool valid = false;
};

// 1 to 96 bytes of a-z, 0-9, '-', '.', '_'; neither first nor last byte is '.'. Every id of the
// model (package, feature, option, resource, plugin, dependency, conflict) uses it.
bool valid_id(std::string_view id);

const char* mod_channel_name(ModChannel channel);
// Exact, case-sensitive; false leaves `out` unchanged.
bool mod_channel_from_name(std::string_view name, ModChannel& out);

size_t mod_value_encoding_width(ModValueEncoding encoding);
uint64_t mod_value_encoding_max(ModValueEncoding encoding);

// "MAJOR.MINOR.PATCH[-prerelease]": leading zeros allowed, no build metadata, one trailing '.'
// tolerated after the patch number; everything after the first '-' is the prerelease.
SemanticVersion parse_semver(std::string_view text);
// Numeric order, a prerelease below its release, prereleases byte-wise; texts that are not both
// valid versions compare byte-wise. Negative, 0 or positive.
int compare_semver(std::string_view a, std::string_view b);
// "", "*", ">=v", "<=v", ">v", "<v", "^v" (same major, not lower), else the exact text.
bool version_satisfies(std::string_view version, std::string_view constraint);

// Only the canonical rendering of a signed 64-bit value ("7", "-12"; not "+7", "007", "-0").
bool parse_canonical_int64(std::string_view text, int64_t& out);
// Hex pairs; whitespace and '_' anywhere are ignored. An odd digit count fails with `out` unchanged.
bool parse_hex_bytes(std::string_view text, ModBytes& out);

bool valid_option_value(const ModOption& option, std::string_view value);

// First match among the package's entries (while a manifest is read: among those read so far).
const ModFeature* find_feature(const ModPackage& package, std::string_view feature_id);
const ModOption* find_option(const ModPackage& package, std::string_view feature_id, std::string_view option_id);

// Option id -> its value text under some choice of values.
using ModValueSource = std::function<std::string(const std::string& option_id)>;
// The ordered-integer check: neighbours in the constraint's option list must be canonical
// integers in the constraint's direction. Other kinds report false without a message.
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint, const ModValueSource& values,
                          std::string* error);

// Two lower-case hex digits per byte.
std::string hex_bytes(std::span<const uint8_t> bytes);
// Lower-case hex SHA-256 of the bytes.
std::string fingerprint_text(std::string_view bytes);
// 64 characters of 0-9 and a-f.
bool is_sha256_text(std::string_view text);

}  // namespace KestrovanV4
