// The manifest reader: manifest.toml into a ModPackage, every rule checked in a fixed order so
// that a manifest with several faults always reports the same (first) one.
#include <limits>
#include <map>
#include <set>

#include "mods/mod_packages.h"
#include "mods/mod_packages_toml.h"
#include "mods/mod_packages_zip.h"

namespace KestrovanV4 {

// Turns a manifest on disk into a filled ModPackage, or into an error text and a false return. The
// file is read whole under a size cap, screened as text and only then parsed into a TOML tree. A
// reader object walks that tree section by section and appends to one shared package, which the
// later sections search: features must be loaded before options, and both before constraints,
// patches, overlays and plugins. A broken rule is raised as an exception from wherever it is
// found, and the manager's entry point catches it and puts the name of the manifest in front.
modtoml::Value modtoml::parse_file(const std::filesystem::path& path) {
    std::string bytes;
    int err = 0;
    const HostReadStatus status = host_read_file(path, kHostTextFileCap, bytes, &err);
    if (status != HostReadStatus::Ok) raise("cannot read file: " + host_read_status_text(status, kHostTextFileCap, err));
    const std::string problem = cfg::toml_check_text(bytes);
    if (!problem.empty()) raise("TOML syntax error: " + problem);
    std::istringstream in(bytes);
    return toml::parse(in, path.string());
}

std::string modtoml::error_text(const std::exception& e) {
    const std::string_view what = e.what();
    if (dynamic_cast<const RuleError*>(&e) || what.find('\n') == std::string_view::npos) return std::string(what);
    // These are views into the exception's own text, so they hold only while e is alive. Nothing
    // is copied until the result string is built.
    std::vector<std::string_view> lines;
    // The bound is <= so that a text ending in a newline still yields a last, empty line. This
    // branch is reached only with at least one newline present, so there are at least two lines
    // and lines[0] exists.
    for (size_t at = 0; at <= what.size();) {
        const size_t end = std::min(what.find('\n', at), what.size());
        lines.push_back(what.substr(at, end - at));
        at = end + 1;
    }
    std::string_view head = lines[0];
    if (head.starts_with("[error]")) head.remove_prefix(7);
    while (!head.empty() && head.front() == ' ') head.remove_prefix(1);
    std::string out(head);
    // The first source line: " N | text", then the marker line "   | ^--- remark".
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        // Stopping one short of the end guarantees that lines[i + 1], where the marker is
        // expected, exists. If no numbered source line is found, the headline alone is returned.
        const std::string_view l = lines[i];
        const size_t bar = l.find(" | ");
        const size_t digits = l.find_first_not_of(' ');
        // Skips lines without a gutter, such as a file name, and gutter lines without a number. In
        // "   | ^---" the bar match starts at 2 and the first non-blank is the bar itself at 3, so
        // digits >= bar holds.
        if (bar == std::string_view::npos || digits >= bar) continue;
        const std::string_view number = l.substr(digits, bar - digits);
        if (number.find_first_not_of("0123456789") != std::string_view::npos) continue;
        std::string_view remark = lines[i + 1];
        // The search starts at the gutter bar, so a caret or tilde before it is not taken for the
        // marker. With no bar or no marker the remark ends up empty and only the line number is
        // added.
        const size_t mark = remark.find_first_of("^~", remark.find('|'));
        remark = mark == std::string_view::npos ? std::string_view() : remark.substr(mark);
        // A marker with no words after it gives npos here; taking the minimum with the size then
        // empties the view, where removing npos characters would be undefined.
        remark.remove_prefix(std::min(remark.find_first_not_of("^~-"), remark.size()));
        while (!remark.empty() && remark.front() == ' ') remark.remove_prefix(1);
        out += " (line " + std::string(number) + (remark.empty() ? "" : ": " + std::string(remark)) + ")";
        break;
    }
    return out;
}

namespace {

using modtoml::has;
using modtoml::lenient_bool;
using modtoml::lenient_int;
using modtoml::lenient_string;
using modtoml::opt_string;
using modtoml::opt_table;
using modtoml::opt_table_array;
using modtoml::raise;
using modtoml::req_bool;
using modtoml::req_int;
using modtoml::req_string;
using modtoml::Value;

bool is_http_url(const std::string& url) { return url.starts_with("https://") || url.starts_with("http://"); }

// Matches the exact lower-case name. On an unknown name it returns false and leaves out as it was,
// so the caller must raise before using the encoding.
bool encoding_from_name(const std::string& name, ModValueEncoding& out) {
    if (name == "u8") out = ModValueEncoding::u8;
    else if (name == "u16le") out = ModValueEncoding::u16le;
    else if (name == "u32le") out = ModValueEncoding::u32le;
    else if (name == "mips_lui_ori_u32") out = ModValueEncoding::mips_lui_ori_u32;
    else return false;
    return true;
}

// Same contract as encoding_from_name: an exact match sets out, anything else returns false and
// leaves it alone.
bool predicate_from_name(const std::string& name, ModIntegerPredicateOp& out) {
    static const std::pair<const char*, ModIntegerPredicateOp> kOps[] = {
        {"eq", ModIntegerPredicateOp::eq}, {"ne", ModIntegerPredicateOp::ne}, {"lt", ModIntegerPredicateOp::lt},
        {"le", ModIntegerPredicateOp::le}, {"gt", ModIntegerPredicateOp::gt}, {"ge", ModIntegerPredicateOp::ge}};
    for (const auto& [text, op] : kOps)
        if (name == text) {
            out = op;
            return true;
        }
    return false;
}

// The option range [min, max] shifted by `addend` fits the encoding, without overflow.
bool option_range_fits_encoding(const ModOption& option, ModValueEncoding encoding, int64_t addend) {
    // The limits are compared before anything is added, because signed overflow is undefined. With
    // an addend of 10, a bound above kMax - 10 is refused here, so the sums further down cannot
    // wrap.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    if (addend > 0 && (option.min > kMax - addend || option.max > kMax - addend)) return false;
    if (addend < 0 && (option.min < kMin - addend || option.max < kMin - addend)) return false;
    // Encoded values are unsigned, so the smallest shifted value must not be negative: min 2 with
    // addend -2 gives 0 and passes, addend -3 gives -1 and fails.
    if (option.min + addend < 0) return false;
    // The cast relies on max >= min, which options() has enforced: with the shifted minimum at
    // zero or above, the shifted maximum cannot be negative either.
    return uint64_t(option.max + addend) <= mod_value_encoding_max(encoding);
}

// Has no bounds check of its own; the caller must ensure that four bytes exist from at onwards.
// Each byte is widened to 32 bits before its shift, which keeps the top byte out of the sign bit
// of an int.
uint32_t le32(const ModBytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// LUI rX, imm then ORI rX, rX, imm, with X not zero.
bool linked_lui_ori(const ModBytes& b, size_t at) {
    // Needs eight bytes from at, so callers test the length first. Example: 01 80 08 3C 45 23 08
    // 35 reads as 0x3C088001 and 0x35082345. The opcodes are 15 and 13, and the LUI target, ORI
    // source and ORI target are all register 8, so the pair is linked.
    const uint32_t lui = le32(b, at), ori = le32(b, at + 4);
    const uint32_t reg = (lui >> 16) & 31;
    // Register 0 is excluded because on MIPS it always reads as zero, so a value loaded into it
    // would be lost. The LUI source field must be 0 as well, which the instruction format
    // prescribes.
    return lui >> 26 == 15 && ((lui >> 21) & 31) == 0 && reg != 0 && ori >> 26 == 13 && ((ori >> 21) & 31) == reg &&
           ((ori >> 16) & 31) == reg;
}

// `offset` + `length` lies within `size`, without overflow.
bool fits(int64_t offset, uint64_t length, size_t size) {
    // Subtracting from size avoids the sum offset + length, which could wrap. Offset 6 with length
    // 4 in 8 bytes fails because 4 > 2. A negative offset becomes a huge unsigned number and fails
    // the first test.
    return uint64_t(offset) <= size && length <= size - uint64_t(offset);
}

// Holds one pass over one manifest. It keeps references to the tree, the path and the package, so
// these must outlive it, and it fills the package in place: when a check raises, whatever was
// appended before stays there.
class ManifestReader {
public:
    ManifestReader(const Value& root, const std::filesystem::path& manifest, ModPackage& p, ModPayloadCheck check)
        : root_(root), manifest_(manifest), p_(p), check_(check) {}

    // The order carries dependencies. identity() sets the format version that gates later sections
    // and the directory that payload paths are joined to; features() decides how owners are named;
    // options() must finish before anything that refers to an option. Moving a section ahead of
    // what it looks up makes valid references fail as unknown.
    void read() {
        identity();
        targets_and_dependencies();
        features();
        options();
        resources();
        constraints();
        patches();
        overlays();
        plugins();
        derived_discs();
    }

private:
    const Value& root_;
    const std::filesystem::path& manifest_;
    ModPackage& p_;
    const ModPayloadCheck check_;
    // Set by features() and read by owner(), overlays(), plugins() and derived_discs(), so none of
    // those may run before it.
    bool explicit_features_ = false;
    // Payload file -> (size, SHA-256): many overlays may name one file, which is read once.
    std::map<std::filesystem::path, std::pair<uint64_t, std::string>> payloads_;

    // The size of an overlay's payload file, checked against its hash when the check asks for it.
    uint64_t payload_size(const ModOverlay& o) {
        // The key is the joined path as written, compared as a path and not resolved on disk. Two
        // spellings that lead to the same file through different components are separate entries
        // and are read separately.
        auto known = payloads_.find(o.file);
        if (known == payloads_.end()) {
            std::pair<uint64_t, std::string> seen;
            std::string why;
            // In hash mode the whole file is loaded and its size taken from the loaded bytes, so
            // size and digest describe the same content. Otherwise only the size is queried and
            // the digest stays empty.
            if (check_ == ModPayloadCheck::hash) {
                ModBuffer payload;
                if (!read_file(o.file, payload, &why)) raise(why);
                seen = {payload.size(), fingerprint_text({reinterpret_cast<const char*>(payload.data()), payload.size()})};
            } else if (!file_size(o.file, seen.first, &why)) {
                raise(why);
            }
            known = payloads_.emplace(o.file, std::move(seen)).first;
        }
        const auto& [size, digest] = known->second;
        if (size == 0) raise("overlay payload is empty");
        // Compared on each call and not just on the first read, since two overlays can share a
        // file yet state different hashes. The mode test comes first because the stored digest is
        // empty when no hash was asked for.
        if (check_ == ModPayloadCheck::hash && digest != o.sha256) raise("overlay payload checksum failed");
        return size;
    }

    void identity() {
        // The clamp comes before the narrowing to 32 bits. Without it 4294967297 would typically
        // wrap to 1 and look like a supported version; here it becomes 1000 and is refused by the
        // range check below.
        p_.format_version = int32_t(std::clamp<int64_t>(req_int(root_, "format_version"), -1, 1000));
        p_.id = req_string(root_, "id");
        p_.version = req_string(root_, "version");
        p_.name = req_string(root_, "name");
        p_.author = opt_string(root_, "author");
        if (const auto* links = opt_table_array(root_, "author_link")) {
            for (const auto& t : *links) {
                ModAuthorLink link{req_string(t, "name"), req_string(t, "url")};
                bool duplicate = false;
                // Looks only at links already accepted, as the current one is pushed last. The
                // comparison is exact, so names differing in case count as different.
                for (const auto& earlier : p_.author_links) duplicate |= earlier.name == link.name;
                if (link.name.empty() || duplicate) raise("empty or duplicate author link name");
                if (!is_http_url(link.url)) raise("author link URL must use http or https");
                p_.author_links.push_back(std::move(link));
            }
        }
        p_.description = opt_string(root_, "description");
        p_.license = opt_string(root_, "license");
        p_.source_name = opt_string(root_, "source_name");
        p_.source_url = opt_string(root_, "source_url");
        if (!p_.source_url.empty()) {
            if (!is_http_url(p_.source_url)) raise("source URL must use http or https");
            if (p_.source_name.empty()) p_.source_name = "Project page";
        }
        p_.resolver = opt_string(root_, "resolver", "declarative");
        p_.save_compatibility = opt_string(root_, "save_compatibility", "shared");
        // Without the key, p_.channel keeps the default it was constructed with. The value matters
        // beyond the package, because features() copies it as the starting channel of each
        // feature.
        if (has(root_, "channel") && !mod_channel_from_name(req_string(root_, "channel"), p_.channel))
            raise("channel must be stable, experimental or developer");
        // overlays() and derived_discs() resolve their file names against this directory, so it
        // has to be set before they run.
        p_.directory = manifest_.parent_path();

        // The value checks start only after the fields above have been read. A manifest that lacks
        // its name and also has format_version 9 is therefore reported for the missing name.
        if (p_.format_version < 1 || p_.format_version > 6) raise("unsupported format_version");
        if (!valid_id(p_.id)) raise("invalid package id");
        if (!parse_semver(p_.version).valid) raise("invalid semantic version");
        if (p_.name.empty()) raise("package name is empty");
        if (p_.resolver != "declarative" && !p_.resolver.starts_with("builtin:"))
            raise("resolver must be declarative or builtin:<id>");
        if (p_.save_compatibility != "shared" && p_.save_compatibility != "isolated")
            raise("save_compatibility must be shared or isolated");
    }

    void targets_and_dependencies() {
        if (const auto* targets = opt_table_array(root_, "target")) {
            for (const auto& t : *targets) {
                // The hashes are optional and unchecked at this point. overlays() later demands a
                // well-formed disc_sha256 on each target, but only if the package has overlays.
                ModTarget target{req_string(t, "game_id"), opt_string(t, "exe_sha256"), opt_string(t, "disc_sha256")};
                if (target.game_id.empty()) raise("target game_id is empty");
                p_.targets.push_back(std::move(target));
            }
        }
        if (p_.targets.empty()) raise("package has no [[target]] entries");
        if (const auto* deps = opt_table_array(root_, "dependency")) {
            for (const auto& t : *deps) {
                // A dependency without a version gets "*". Only the id is validated here; the
                // version text is stored as written.
                ModRequirement dep{req_string(t, "id"), opt_string(t, "version", "*")};
                if (!valid_id(dep.id)) raise("invalid dependency id");
                p_.dependencies.push_back(std::move(dep));
            }
        }
        // The typed find throws when the value is not an array of strings, and that exception
        // takes the same route to the caller as a broken rule.
        if (has(root_, "conflicts")) p_.conflicts = toml::find<std::vector<std::string>>(root_, "conflicts");
        for (const auto& id : p_.conflicts)
            if (!valid_id(id)) raise("invalid conflict id");
    }

    void features() {
        explicit_features_ = has(root_, "feature");
        // A package with no feature key gets one implicit feature built from the package's own
        // fields. It gives owner() and derived_discs() a real "legacy" entry to refer to, so later
        // lookups need no special case.
        if (!explicit_features_) {
            ModFeature legacy;
            legacy.id = "legacy";
            legacy.name = p_.name;
            legacy.author = p_.author;
            legacy.description = p_.description;
            legacy.channel = p_.channel;
            legacy.legacy = true;
            p_.features.push_back(std::move(legacy));
            return;
        }
        for (const auto& t : *opt_table_array(root_, "feature")) {
            ModFeature f;
            f.id = req_string(t, "id");
            f.name = req_string(t, "name");
            f.author = opt_string(t, "author");
            f.description = opt_string(t, "description");
            f.group = opt_string(t, "group", "General");
            f.default_enabled = lenient_bool(t, "default_enabled", false);
            f.hidden = lenient_bool(t, "hidden", false);
            // The channel is inherited first and then overridden, so a feature without its own key
            // follows the package. The override is refused below format_version 6.
            f.channel = p_.channel;
            if (has(t, "channel")) {
                if (p_.format_version < 6) raise("per-feature channel requires format_version 6");
                if (!mod_channel_from_name(req_string(t, "channel"), f.channel))
                    raise("channel must be stable, experimental or developer");
            }
            // find_feature searches the features pushed so far, which makes it the duplicate test.
            // It has to stay ahead of the push_back, or each feature would find itself.
            if (!valid_id(f.id) || find_feature(p_, f.id)) raise("invalid or duplicate feature id");
            if (f.name.empty()) raise("feature name is empty");
            p_.features.push_back(std::move(f));
        }
        // Reached when the key exists but holds an empty array. That counts as explicit, so no
        // legacy feature was made and the package would otherwise have none.
        if (p_.features.empty()) raise("package has no [[feature]] entries");
    }

    // The owning feature of an option, resource or patch: named when the package has explicit
    // features, else the implicit "legacy".
    std::string owner(const Value& t) const { return explicit_features_ ? req_string(t, "feature") : "legacy"; }

    // Defaults are stored as text for each type, for instance "true" or "15", while the integer
    // bounds stay numeric. References between options are checked in a second pass once the list
    // is complete.
    void options() {
        if (const auto* list = opt_table_array(root_, "option")) {
            for (const auto& t : *list) {
                ModOption o;
                o.feature = owner(t);
                o.id = req_string(t, "id");
                o.label = req_string(t, "label");
                o.description = opt_string(t, "description");
                o.group = opt_string(t, "group", "General");
                o.disabled_by = opt_string(t, "disabled_by");
                const std::string type = req_string(t, "type");
                if (!find_feature(p_, o.feature)) raise("option references unknown feature");
                // Ids need to be unique only within one feature; two features may each have an
                // option with the same id. This is why later lookups pass both the feature and the
                // option id.
                if (!valid_id(o.id) || find_option(p_, o.feature, o.id)) raise("invalid or duplicate option id");
                if (type == "boolean") {
                    o.type = ModOptionType::boolean;
                    o.default_value = lenient_string(t, "default", "false");
                    if (o.default_value != "true" && o.default_value != "false")
                        raise("boolean default must be true or false");
                } else if (type == "choice") {
                    o.type = ModOptionType::choice;
                    o.default_value = req_string(t, "default");
                    for (const auto& c : toml::find<toml::array>(t, "choice"))
                        o.choices.push_back({req_string(c, "value"), req_string(c, "label")});
                    // Must follow the loop that fills o.choices, because the default is checked
                    // against the declared values of this same option.
                    if (!valid_option_value(o, o.default_value)) raise("choice default is not declared");
                } else if (type == "integer") {
                    o.type = ModOptionType::integer;
                    o.min = req_int(t, "min");
                    o.max = req_int(t, "max");
                    o.step = lenient_int(t, "step", 1);
                    const int64_t def = req_int(t, "default");
                    // The order of the tests matters: step >= 1 keeps the modulo from dividing by
                    // zero, and def >= min makes the difference non-negative. Example: min -10,
                    // step 5 and default 5 give 15 % 5 = 0 and pass; default 7 gives 17 % 5 = 2
                    // and fails.
                    const bool ok = o.max >= o.min && o.step >= 1 && def >= o.min && def <= o.max &&
                                    (uint64_t(def) - uint64_t(o.min)) % uint64_t(o.step) == 0;
                    if (!ok) raise("invalid integer bounds/default");
                    o.default_value = std::to_string(def);
                } else {
                    raise("unknown option type");
                }
                p_.options.push_back(std::move(o));
            }
        }
        // Runs after the loop so that disabled_by may name an option declared further down. The
        // lookup uses the option's own feature, so a switch in another feature is not found.
        for (const auto& o : p_.options) {
            if (o.disabled_by.empty()) continue;
            if (o.disabled_by == o.id) raise("option disabled_by references itself");
            const ModOption* target = find_option(p_, o.feature, o.disabled_by);
            if (!target || target->type != ModOptionType::boolean)
                raise("option disabled_by must name a boolean option in the same feature");
        }
    }

    void resources() {
        if (!has(root_, "resource")) return;
        if (p_.format_version < 5) raise("resources require format_version 5");
        for (const auto& t : *opt_table_array(root_, "resource")) {
            ModResource r;
            r.feature = owner(t);
            r.id = req_string(t, "id");
            r.label = req_string(t, "label");
            r.description = lenient_string(t, "description");
            r.file_patterns = lenient_string(t, "file_patterns");
            r.file_description = lenient_string(t, "file_description");
            r.format = lenient_string(t, "format", "file");
            r.required = lenient_bool(t, "required", false);
            if (!find_feature(p_, r.feature)) raise("resource references unknown feature");
            bool duplicate = false;
            // As with options, the id must be unique within its feature only. Earlier entries are
            // scanned directly, comparing feature and id together.
            for (const auto& earlier : p_.resources) duplicate |= earlier.feature == r.feature && earlier.id == r.id;
            if (!valid_id(r.id) || duplicate) raise("invalid or duplicate resource id");
            if (r.label.empty()) raise("resource label is empty");
            // "folder" is accepted besides the two names in the message. The text is stored as
            // written, so directory and folder remain different strings in r.format.
            if (r.format != "file" && r.format != "directory" && r.format != "folder")
                raise("resource format must be file or directory");
            p_.resources.push_back(std::move(r));
        }
    }

    // Links options or features to one another, so it relies on both lists being complete. Unlike
    // options, a constraint must always name its feature; in a package without explicit features
    // the only name that resolves is "legacy".
    void constraints() {
        if (!has(root_, "constraint")) return;
        if (p_.format_version < 3) raise("constraints require format_version 3");
        for (const auto& t : *opt_table_array(root_, "constraint")) {
            ModConstraint c;
            c.feature = req_string(t, "feature");
            const std::string kind = req_string(t, "kind");
            if (!find_feature(p_, c.feature)) raise("constraint references unknown feature");
            if (kind == "ordered_integer") {
                c.kind = ModConstraintKind::ordered_integer;
                const std::string direction = req_string(t, "direction");
                c.options = toml::find<std::vector<std::string>>(t, "options");
                if (direction != "nondecreasing" && direction != "nonincreasing")
                    raise("ordered_integer direction must be nondecreasing or nonincreasing");
                c.nonincreasing = direction == "nonincreasing";
                if (c.options.size() < 2) raise("ordered_integer requires at least two options");
                // An option listed twice would be compared with itself, so a failed insert into
                // the set is reported as a duplicate.
                std::set<std::string> seen;
                for (const auto& id : c.options) {
                    const ModOption* o = find_option(p_, c.feature, id);
                    if (!o || o->type != ModOptionType::integer)
                        raise("ordered_integer must reference same-feature integer options");
                    if (!seen.insert(id).second) raise("ordered_integer contains a duplicate option");
                }
                std::string why;
                // Feeds the declared defaults to the constraint check, so that a package cannot
                // start out in a state its own rule forbids. A nondecreasing pair whose defaults
                // are 5 and then 3 is refused when the manifest is read.
                const ModValueSource defaults = [&](const std::string& id) {
                    const ModOption* o = find_option(p_, c.feature, id);
                    return o ? o->default_value : std::string();
                };
                if (!constraint_satisfied(p_, c, defaults, &why)) raise("constraint defaults are invalid: " + why);
            } else if (kind == "requires_feature") {
                c.kind = ModConstraintKind::requires_feature;
                if (p_.format_version < 4) raise("requires_feature constraints require format_version 4");
                // The required feature may be declared before or after the one that needs it,
                // since features() has already loaded the whole list.
                c.requires_feature = req_string(t, "requires_feature");
                if (!find_feature(p_, c.requires_feature)) raise("requires_feature references unknown feature");
                c.requires_option = lenient_string(t, "requires_option");
                c.requires_value = lenient_string(t, "requires_value");
                // Both fields or neither: comparing the two empty() results catches a lone option
                // and a lone value in one test. With neither, only the feature itself is required.
                if (c.requires_option.empty() != c.requires_value.empty())
                    raise("requires_feature option constraint requires both requires_option and requires_value");
                if (!c.requires_option.empty()) {
                    // The option is looked up in the required feature and not in c.feature, so its
                    // id is understood in the scope of the other side.
                    const ModOption* o = find_option(p_, c.requires_feature, c.requires_option);
                    if (!o) raise("requires_feature references unknown option");
                    if (!valid_option_value(*o, c.requires_value))
                        raise("requires_feature references invalid option value");
                }
            } else {
                raise("unknown constraint kind");
            }
            p_.constraints.push_back(std::move(c));
        }
    }

    // when_option/when_value and the table `when`, checked against the options of `feature`.
    void read_conditions(const Value& t, const std::string& feature, ModConditions& out, const std::string& context) {
        // The single pair and the table are merged into one set of conditions before anything is
        // validated, so either form or both may be used. Callers pass an empty out and a feature
        // already known to exist.
        const std::string when_option = opt_string(t, "when_option"), when_value = opt_string(t, "when_value");
        if (when_option.empty() != when_value.empty())
            raise(context + " condition requires both when_option and when_value");
        if (!when_option.empty()) out[when_option] = when_value;
        if (const Value* when = opt_table(t, "when")) {
            // The keys are visited in sorted order, so which of several bad entries is reported
            // does not depend on how the table stores them.
            for (const auto& key : modtoml::sorted_keys(*when)) {
                const std::string value = toml::find<std::string>(*when, key);
                // Repeating a condition is allowed if it agrees. With when_option "mode" and
                // when_value "hd", a table entry mode = "hd" changes nothing, while mode = "sd" is
                // a conflict.
                const auto it = out.find(key);
                if (it != out.end() && it->second != value) raise(context + " has conflicting conditions for " + key);
                out[key] = value;
            }
        }
        for (const auto& [key, value] : out) {
            const ModOption* o = find_option(p_, feature, key);
            if (!o) raise(context + " references unknown option");
            if (!valid_option_value(*o, value)) raise(context + " condition has invalid option value");
        }
    }

    // The integer option `id` of `feature`, or null.
    const ModOption* integer_option(const std::string& feature, const std::string& id) const {
        const ModOption* o = find_option(p_, feature, id);
        return o && o->type == ModOptionType::integer ? o : nullptr;
    }

    // Handles a patch whose bytes come from an integer option. The caller must already have set
    // the patch's feature, target, address and expected bytes, since each of them is used in the
    // checks here.
    void replace_from(const Value& t, ModPatch& patch) {
        if (p_.format_version < 2) raise("replace_from requires format_version 2");
        // A misspelled key is reported instead of being ignored; otherwise a typo in addend would
        // silently leave the addend at 0.
        if (const std::string k = modtoml::unknown_key(t, {"option", "encoding", "offset", "addend", "omit_when_default"});
            !k.empty())
            raise("replace_from has unknown field: " + k);
        ModReplaceFrom& r = patch.replace_from;
        r.option = req_string(t, "option");
        const std::string encoding = req_string(t, "encoding");
        r.offset = lenient_int(t, "offset", 0);
        if (r.offset < 0) raise("replace_from offset must not be negative");
        r.addend = lenient_int(t, "addend", 0);
        r.omit_when_default = lenient_bool(t, "omit_when_default", false);
        if (!encoding_from_name(encoding, r.encoding)) raise("replace_from encoding is unsupported");
        const bool mips = r.encoding == ModValueEncoding::mips_lui_ori_u32;
        if ((mips || r.omit_when_default) && p_.format_version < 3)
            raise("typed MIPS encodings and omit_when_default require format_version 3");
        const ModOption* o = integer_option(patch.feature, r.option);
        if (!o) raise("replace_from must reference a same-feature integer option");
        // Only the encoded value has to lie inside the expected bytes, not fill them. With four
        // expected bytes, a two-byte value fits at offset 2 but not at 3, where one byte is left.
        if (!fits(r.offset, mod_value_encoding_width(r.encoding), patch.expected.size()))
            raise("replace_from value exceeds expected byte range");
        // Checks the option's whole range and not just its default, so a value chosen later within
        // the bounds still fits the encoding.
        if (!option_range_fits_encoding(*o, r.encoding, r.addend))
            raise("replace_from option range/addend does not fit encoding");
        if (mips) {
            // This form rewrites a whole instruction pair, hence exactly eight expected bytes at
            // offset 0 and a word-aligned address. The size test must also precede linked_lui_ori,
            // which reads eight bytes without checking.
            if (patch.target != ModPatchTarget::main_exe || patch.expected.size() != 8 || r.addend != 0 ||
                patch.address % 4 != 0 || r.offset != 0)
                raise("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset "
                      "zero without an addend");
            if (!linked_lui_ori(patch.expected, 0)) raise("typed MIPS encoding guard is not a linked LUI/ORI register pair");
        }
    }

    // Replaces separate pieces inside one expected block. Each field is either literal hex or an
    // encoded option, must lie within the block, and may not claim bytes that an earlier field has
    // claimed.
    void sparse_fields(const Value& t, ModPatch& patch) {
        if (p_.format_version < 4) raise("sparse patch fields require format_version 4");
        const toml::array& list = *opt_table_array(t, "fields");
        if (list.empty()) raise("sparse patch fields must not be empty");
        std::vector<std::pair<uint64_t, uint64_t>> spans;  // [begin, end) of each field
        const size_t size = patch.expected.size();
        for (const auto& e : list) {
            if (const std::string k = modtoml::unknown_key(e, {"offset", "replace", "option", "encoding", "addend"});
                !k.empty())
                raise("sparse patch field has unknown field: " + k);
            ModPatchField field;
            field.offset = lenient_int(e, "offset", 0);
            if (field.offset < 0) raise("sparse patch field offset must not be negative");
            const bool literal = has(e, "replace");
            // Any one of the three keys marks the field as dynamic, so an addend next to a literal
            // replace is rejected. An addend alone passes the next test and is then stopped for
            // lacking option and encoding.
            const bool dynamic = has(e, "option") || has(e, "encoding") || has(e, "addend");
            if (literal == dynamic) raise("sparse patch field requires exactly one of literal replace or option encoding");
            const uint64_t offset = uint64_t(field.offset);
            std::vector<std::pair<uint64_t, uint64_t>> covered;
            if (literal) {
                if (!parse_hex_bytes(req_string(e, "replace"), field.replace) || field.replace.empty())
                    raise("sparse patch literal field must be non-empty hex");
                if (!fits(field.offset, field.replace.size(), size)) raise("sparse patch field exceeds expected guard");
                covered.emplace_back(offset, offset + field.replace.size());
            } else {
                if (!has(e, "option") || !has(e, "encoding")) raise("sparse dynamic field requires option and encoding");
                field.option = req_string(e, "option");
                if (!encoding_from_name(req_string(e, "encoding"), field.encoding))
                    raise("sparse dynamic field encoding is unsupported");
                field.addend = lenient_int(e, "addend", 0);
                const ModOption* o = integer_option(patch.feature, field.option);
                if (!o) raise("sparse dynamic field must reference a same-feature integer option");
                if (!option_range_fits_encoding(*o, field.encoding, field.addend))
                    raise("sparse dynamic field option range/addend does not fit encoding");
                const bool mips = field.encoding == ModValueEncoding::mips_lui_ori_u32;
                // The terms are evaluated left to right, so fits() confirms eight available bytes
                // before linked_lui_ori reads them. Alignment is tested on address plus offset, so
                // a field may sit at offset 2 if the patch address itself ends in 2.
                if (mips && (patch.target != ModPatchTarget::main_exe || field.addend != 0 ||
                             (uint64_t(patch.address) + offset) % 4 != 0 || !fits(field.offset, 8, size) ||
                             !linked_lui_ori(patch.expected, size_t(offset))))
                    raise("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
                if (!fits(field.offset, mod_value_encoding_width(field.encoding), size))
                    raise("sparse patch field exceeds expected guard");
                if (mips) {
                    // Only the two 16-bit immediates are claimed. In a little-endian word they are
                    // the first two bytes, so a pair at offset 8 claims [8, 10) and [12, 14) and
                    // leaves the opcode and register halves out.
                    covered.emplace_back(offset, offset + 2);
                    covered.emplace_back(offset + 4, offset + 6);
                } else {
                    covered.emplace_back(offset, offset + mod_value_encoding_width(field.encoding));
                }
            }
            // The ranges are half-open, so touching fields are fine: [0, 2) and [2, 4) fail the
            // test b < a_end or a < b_end, while [1, 3) against [0, 2) meets both. The new ranges
            // join spans only afterwards, so a field is not compared with itself.
            for (const auto& [a, a_end] : covered)
                for (const auto& [b, b_end] : spans)
                    if (a < b_end && b < a_end) raise("sparse patch fields overlap");
            spans.insert(spans.end(), covered.begin(), covered.end());
            patch.fields.push_back(std::move(field));
        }
    }

    // Adds a numeric comparison to a patch, next to the text conditions of read_conditions. It
    // uses patch.feature to find the option, so the owner must be set before the call.
    void when_integer(const Value& t, ModPatch& patch) {
        if (p_.format_version < 4) raise("when_integer requires format_version 4");
        if (const std::string k = modtoml::unknown_key(t, {"option", "op", "value"}); !k.empty())
            raise("when_integer has unknown field: " + k);
        ModIntegerCondition& w = patch.when_integer;
        w.present = true;
        w.option = req_string(t, "option");
        if (!predicate_from_name(req_string(t, "op"), w.op)) raise("when_integer op must be eq, ne, lt, le, gt, or ge");
        w.value = req_int(t, "value");
        const ModOption* o = integer_option(patch.feature, w.option);
        if (!o) raise("when_integer must reference a same-feature integer option");
        if (w.value < o->min || w.value > o->max) raise("when_integer value is outside option bounds");
        // An equality test needs a value the option can actually take, while an ordering test only
        // needs one within bounds. With min 0 and step 5, eq 7 is refused because 7 % 5 = 2, but
        // ge 7 is accepted and holds from 10 upwards.
        const bool equality = w.op == ModIntegerPredicateOp::eq || w.op == ModIntegerPredicateOp::ne;
        if (equality && o->step >= 1 && (uint64_t(w.value) - uint64_t(o->min)) % uint64_t(o->step) != 0)
            raise("when_integer equality value is not selectable");
    }

    // Reads target and address first, then the expected bytes, then the one replacement form, as
    // each later check builds on the earlier values. The address limits come last because they
    // need the length of expected.
    void patches() {
        const auto* list = opt_table_array(root_, "patch");
        if (!list) return;
        int64_t index = 0;
        for (const auto& t : *list) {
            ModPatch patch;
            patch.feature = owner(t);
            if (!find_feature(p_, patch.feature)) raise("patch references unknown feature");
            const std::string target = req_string(t, "target");
            if (target == "main_exe") {
                patch.target = ModPatchTarget::main_exe;
                patch.address = req_int(t, "address");
                if (patch.address < 0) raise("patch address is negative");
            } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
                patch.target = target == "disc_user" ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
                patch.address = req_int(t, "offset");
                if (patch.address < 0) raise("patch offset is negative");
            } else {
                raise("patch target must be main_exe, disc_raw, or disc_user");
            }
            if (!parse_hex_bytes(req_string(t, "expected"), patch.expected) || patch.expected.empty())
                raise("patch expected must be non-empty hex");
            // Counting the keys rejects a patch with no replacement form as well as one with two
            // or three, so the branches below deal with a single form.
            const int forms = int(has(t, "replace")) + int(has(t, "replace_from")) + int(has(t, "fields"));
            if (forms != 1) raise("patch requires exactly one of replace, replace_from, or fields");
            if (has(t, "replace")) {
                if (!parse_hex_bytes(req_string(t, "replace"), patch.replace) ||
                    patch.replace.size() != patch.expected.size())
                    raise("patch expected/replace must be equal-length non-empty hex");
            } else if (const Value* from = opt_table(t, "replace_from")) {
                replace_from(*from, patch);
            } else {
                sparse_fields(t, patch);
            }
            const uint64_t address = uint64_t(patch.address), length = patch.expected.size();
            if (patch.target == ModPatchTarget::main_exe) {
                // The end may equal 2^32 but not pass it: at 0xFFFFFFFC four bytes remain, so
                // length 4 is accepted and 5 is not. Testing address first keeps the subtraction
                // from wrapping.
                constexpr uint64_t kSpace = uint64_t(1) << 32;
                if (address >= kSpace || length > kSpace - address)
                    raise("main_exe patch exceeds 32-bit guest address space");
            } else {
                const uint64_t sector = patch.target == ModPatchTarget::disc_raw ? kModRawSectorSize : kModUserSectorSize;
                // The position within the sector plus the length must stay inside that sector. For
                // a 2048-byte sector, offset 2046 with two bytes ends exactly at the boundary and
                // passes; three bytes give 2049 and fail.
                if (address % sector + length > sector) raise("disc patch may not cross a sector boundary");
                // The quotient is the sector index, which has to fit in 32 bits.
                if (address / sector > 0xFFFFFFFFu) raise("disc patch LBA exceeds runtime index range");
            }
            // Without an explicit order a patch takes its position in the list, counted from 0, so
            // the third one gets 2. Explicit and implied numbers share one scale.
            patch.order = lenient_int(t, "order", index);
            read_conditions(t, patch.feature, patch.conditions, "patch");
            if (!patch.conditions.empty()) {
                // The single pair mirrors the first entry of the merged conditions. When there are
                // several, the pair shows just that one, so code that needs the full test must use
                // patch.conditions.
                patch.when_option = patch.conditions.begin()->first;
                patch.when_value = patch.conditions.begin()->second;
            }
            if (const Value* w = opt_table(t, "when_integer")) when_integer(*w, patch);
            p_.patches.push_back(std::move(patch));
            ++index;
        }
    }

    void overlays() {
        if (!has(root_, "overlay")) return;
        // An overlay always names its feature, and the implicit legacy feature does not qualify as
        // an owner here.
        if (!explicit_features_) raise("disc overlays require explicit [[feature]] ownership");
        int64_t index = 0;
        for (const auto& t : *opt_table_array(root_, "overlay")) {
            ModOverlay o;
            o.feature = req_string(t, "feature");
            if (!find_feature(p_, o.feature)) raise("overlay references unknown feature");
            const std::string target = req_string(t, "target");
            if (target == "disc_raw") o.target = ModPatchTarget::disc_raw;
            else if (target == "disc_user") o.target = ModPatchTarget::disc_user;
            else raise("overlay target must be disc_raw or disc_user");
            o.offset = req_int(t, "offset");
            if (o.offset < 0) raise("overlay offset is negative");
            const std::string file = req_string(t, "file");
            // The name is checked before it is joined to the package directory. Appending an
            // absolute path with operator/ would replace the directory altogether.
            if (!safe_archive_name(file)) raise("overlay file path is unsafe");
            o.file = p_.directory / file;
            o.sha256 = req_string(t, "sha256");
            o.expected_sha256 = opt_string(t, "expected_sha256");
            if (!is_sha256_text(o.sha256) || (!o.expected_sha256.empty() && !is_sha256_text(o.expected_sha256)))
                raise("overlay hashes must be lowercase SHA-256");
            // Has to follow the hash format check and the assignment of o.file and o.sha256,
            // because payload_size uses both and may compare the digest.
            o.size = payload_size(o);
            // Offset plus size is the end of the range. Comparing with the maximum minus the
            // offset finds an overflow without computing a wrapped sum; the offset is known to be
            // non-negative.
            if (o.size > std::numeric_limits<uint64_t>::max() - uint64_t(o.offset)) raise("overlay range overflows");
            o.order = lenient_int(t, "order", index);
            read_conditions(t, o.feature, o.conditions, "overlay");
            // The condition may point to a feature of another package, so the two ids are checked
            // for form only and not looked up in p_.
            if (const Value* w = opt_table(t, "when_feature")) {
                if (p_.format_version < 4) raise("overlay when_feature requires format_version 4");
                if (const std::string k = modtoml::unknown_key(*w, {"package", "feature", "enabled"}); !k.empty())
                    raise("overlay when_feature has unknown field: " + k);
                o.when_feature.present = true;
                o.when_feature.package = req_string(*w, "package");
                o.when_feature.feature = req_string(*w, "feature");
                o.when_feature.enabled = req_bool(*w, "enabled");
                if (!valid_id(o.when_feature.package) || !valid_id(o.when_feature.feature))
                    raise("overlay when_feature references an invalid id");
            }
            p_.overlays.push_back(std::move(o));
            ++index;
        }
        // An empty overlay array asks nothing of the targets. With at least one overlay, each
        // target must identify its disc by hash, because the payload is written at fixed disc
        // offsets.
        if (p_.overlays.empty()) return;
        for (const auto& target : p_.targets)
            if (!is_sha256_text(target.disc_sha256))
                raise("feature disc overlays require an exact disc_sha256 on every [[target]]");
    }

    // Records which plugin ids belong to which feature, in what order and under which conditions.
    // The id is checked for form only, and the same id may appear in more than one entry.
    void plugins() {
        if (!has(root_, "plugin")) return;
        if (!explicit_features_) raise("plugins require explicit [[feature]] ownership");
        if (p_.format_version < 5) raise("plugins require format_version 5");
        int64_t index = 0;
        for (const auto& t : *opt_table_array(root_, "plugin")) {
            ModPlugin plugin;
            plugin.feature = req_string(t, "feature");
            if (!find_feature(p_, plugin.feature)) raise("plugin references unknown feature");
            plugin.id = req_string(t, "id");
            if (!valid_id(plugin.id)) raise("invalid plugin id");
            plugin.order = lenient_int(t, "order", index);
            read_conditions(t, plugin.feature, plugin.conditions, "plugin");
            p_.plugins.push_back(std::move(plugin));
            ++index;
        }
    }

    void derived_discs() {
        if (!has(root_, "derived_disc")) return;
        // Only packages without a feature key may use this section. That also guarantees that the
        // "legacy" feature passed to read_conditions below exists.
        if (explicit_features_)
            raise("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
        for (const auto& t : *opt_table_array(root_, "derived_disc")) {
            ModDerivedDisc d;
            d.kind = lenient_string(t, "kind", "vcdiff");
            const std::string patch = req_string(t, "patch");
            d.patch_sha256 = req_string(t, "patch_sha256");
            d.output_size = req_int(t, "output_size");
            d.output_sha256 = req_string(t, "output_sha256");
            if (d.kind != "vcdiff") raise("derived_disc kind must be vcdiff");
            if (!safe_archive_name(patch)) raise("derived_disc patch path is unsafe");
            if (!is_sha256_text(d.patch_sha256) || !is_sha256_text(d.output_sha256))
                raise("derived_disc hashes must be lowercase SHA-256");
            if (d.output_size < 1) raise("derived_disc output_size must be positive");
            read_conditions(t, "legacy", d.conditions, "derived_disc");
            // Same mirroring as for patches: the pair repeats the first merged condition, and
            // d.conditions holds the full set.
            if (!d.conditions.empty()) {
                d.when_option = d.conditions.begin()->first;
                d.when_value = d.conditions.begin()->second;
            }
            d.patch = p_.directory / patch;
            // With the error_code overload a failed file query does not throw; it returns false
            // and is reported as a missing asset. Only the presence of the patch is tested here,
            // while its hash and the output size are just recorded.
            std::error_code ec;
            if (!std::filesystem::is_regular_file(d.patch, ec)) raise("derived_disc patch asset is missing: " + patch);
            p_.derived_discs.push_back(std::move(d));
        }
    }
};

}  // namespace

// Uses the path itself as the name shown in errors. Callers that want another name in the message
// call read_manifest_as directly.
bool ModPackageManager::read_manifest(const std::filesystem::path& manifest, ModPackage& out, std::string* error,
                                      ModPayloadCheck check) {
    return read_manifest_as(manifest, manifest.string(), out, error, check);
}

// Exceptions derived from std::exception end here, whether from reading, parsing or a rule, and
// become false plus a text. The error pointer may be null when the caller needs only the result.
bool ModPackageManager::read_manifest_as(const std::filesystem::path& manifest, const std::string& shown,
                                         ModPackage& out, std::string* error, ModPayloadCheck check) {
    try {
        const modtoml::Value root = modtoml::parse_file(manifest);
        // Cleared only after parsing has succeeded, since the reader appends to its lists and old
        // entries would look like duplicates. A file that cannot be read or parsed leaves out
        // untouched; a broken rule leaves it partly filled, so use it only when true is returned.
        out = ModPackage{};
        ManifestReader(root, manifest, out, check).read();
        return true;
    } catch (const std::exception& e) {
        if (error) *error = printable_text(shown + ": " + modtoml::error_text(e));
        return false;
    }
}

}  // namespace KestrovanV4
