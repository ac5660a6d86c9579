/*
 * Turns manifest text into checked values and back: versions, integers, hex bytes, option values
 * and digests. Bad input is reported through a return value or a valid flag. Version constraints
 * rest on the semantic version comparison, which rests on the version parser and its digit parser;
 * the option and ordering checks rest on the canonical integer parser. Nothing is remembered
 * between calls, so no call order is needed, but the lookups return pointers into the caller's
 * package.
 */
#include "mods/mod_packages_model.h"

#include <charconv>

#include "disc/psx_sha256.h"

namespace KestrovanV4 {
namespace {

// The digit check comes first because from_chars would accept a leading '-'. Values above
// 9223372036854775807 fail as out of range.
bool parse_u63(std::string_view digits, int64_t& out) {
    if (digits.empty()) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return r.ec == std::errc() && r.ptr == digits.data() + digits.size();
}

int compare_bytes(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool valid_id(std::string_view id) {
    // The empty test must stay first, since front() and back() are undefined on an empty view.
    if (id.empty() || id.size() > 96 || id.front() == '.' || id.back() == '.') return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Must stay in step with mod_channel_from_name, which reads these same words back.
const char* mod_channel_name(ModChannel channel) {
    switch (channel) {
    case ModChannel::experimental: return "experimental";
    case ModChannel::developer: return "developer";
    default: return "stable";
    }
}

bool mod_channel_from_name(std::string_view name, ModChannel& out) {
    if (name == "stable") out = ModChannel::stable;
    else if (name == "experimental") out = ModChannel::experimental;
    else if (name == "developer") out = ModChannel::developer;
    else return false;
    return true;
}

size_t mod_value_encoding_width(ModValueEncoding encoding) {
    switch (encoding) {
    case ModValueEncoding::u8: return 1;
    case ModValueEncoding::u16le: return 2;
    case ModValueEncoding::u32le: return 4;
    // A MIPS LUI/ORI pair is two 4-byte instructions, each carrying one 16-bit half of the value.
    case ModValueEncoding::mips_lui_ori_u32: return 8;
    }
    return 0;
}

uint64_t mod_value_encoding_max(ModValueEncoding encoding) {
    switch (encoding) {
    case ModValueEncoding::u8: return 0xFF;
    case ModValueEncoding::u16le: return 0xFFFF;
    case ModValueEncoding::u32le:
    case ModValueEncoding::mips_lui_ori_u32: return 0xFFFFFFFF;
    }
    return 0;
}

SemanticVersion parse_semver(std::string_view text) {
    SemanticVersion v;
    std::string_view core = text;
    // The prerelease is cut off before dots are searched, so "1.2.3-rc.1" gives core "1.2.3" and
    // prerelease "rc.1".
    if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
        v.prerelease = std::string(text.substr(dash + 1));
        core = text.substr(0, dash);
    }
    int64_t* parts[3] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        const size_t dot = core.find('.');
        const std::string_view part = core.substr(0, dot);
        // Early returns leave valid false while earlier numbers and the prerelease may already be
        // filled in, so callers must test valid first.
        if (!parse_u63(part, *parts[i])) return v;
        if (i < 2) {
            if (dot == std::string_view::npos) return v;  // a missing component
            core.remove_prefix(dot + 1);
        } else {
            // Nothing but one '.' may follow the patch number.
            core = dot == std::string_view::npos ? std::string_view() : core.substr(dot);
        }
    }
    v.valid = core.empty() || core == ".";
    return v;
}

int compare_semver(std::string_view a, std::string_view b) {
    const SemanticVersion va = parse_semver(a), vb = parse_semver(b);
    if (!va.valid || !vb.valid) return compare_bytes(a, b);
    if (va.major != vb.major) return va.major < vb.major ? -1 : 1;
    if (va.minor != vb.minor) return va.minor < vb.minor ? -1 : 1;
    if (va.patch != vb.patch) return va.patch < vb.patch ? -1 : 1;
    // Reached with equal numbers; if just one side has a prerelease, the other ranks higher, so
    // 1.0.0 is above 1.0.0-rc.
    if (va.prerelease.empty() != vb.prerelease.empty()) return va.prerelease.empty() ? 1 : -1;
    return compare_bytes(va.prerelease, vb.prerelease);
}

bool version_satisfies(std::string_view version, std::string_view constraint) {
    if (constraint.empty() || constraint == "*") return true;
    auto rest = [&](size_t n) { return constraint.substr(n); };
    // Two-character operators are tested before their one-character prefixes; otherwise ">=1.0.0"
    // would match ">" and compare against "=1.0.0".
    if (constraint.starts_with(">=")) return compare_semver(version, rest(2)) >= 0;
    if (constraint.starts_with("<=")) return compare_semver(version, rest(2)) <= 0;
    if (constraint.starts_with(">")) return compare_semver(version, rest(1)) > 0;
    if (constraint.starts_with("<")) return compare_semver(version, rest(1)) < 0;
    if (constraint.starts_with("^")) {
        const SemanticVersion v = parse_semver(version), base = parse_semver(rest(1));
        // Both validity tests are needed because compare_semver falls back to byte order for
        // invalid text. "^1.2.0" accepts 1.9.0 but refuses 2.0.0 and 1.1.9.
        return v.valid && base.valid && v.major == base.major && compare_semver(version, rest(1)) >= 0;
    }
    return version == constraint;
}

bool parse_canonical_int64(std::string_view text, int64_t& out) {
    int64_t value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
    // The longest rendering, "-9223372036854775808", takes 20 characters, so to_chars always has
    // room.
    char canonical[24];
    const auto w = std::to_chars(canonical, canonical + sizeof canonical, value);
    // Rendering the value again exposes other spellings: "007" parses as 7, renders as "7" and is
    // refused.
    if (std::string_view(canonical, size_t(w.ptr - canonical)) != text) return false;
    out = value;
    return true;
}

// Separators are dropped before pairing, so they may even split a byte: "3C_0 1" becomes 0x3C,
// 0x01. Text without digits succeeds with an empty result.
bool parse_hex_bytes(std::string_view text, ModBytes& out) {
    std::string digits;
    digits.reserve(text.size());
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '_') continue;
        digits += c;
    }
    if (digits.size() % 2) return false;
    // From here the old content is gone; a non-hex character returns false with the bytes decoded
    // so far left in out.
    out.clear();
    out.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int hi = hex_digit(digits[i]), lo = hex_digit(digits[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

bool valid_option_value(const ModOption& option, std::string_view value) {
    switch (option.type) {
    case ModOptionType::boolean: return value == "true" || value == "false";
    case ModOptionType::choice:
        for (const auto& c : option.choices)
            if (c.value == value) return true;
        return false;
    case ModOptionType::integer: {
        int64_t v = 0;
        // Requiring a step of at least 1 also keeps the remainder below from dividing by zero.
        if (!parse_canonical_int64(value, v) || v < option.min || v > option.max || option.step < 1) return false;
        // Unsigned subtraction gives the right distance even where a signed one would overflow.
        // With min -10 and step 5, value 5 is 15 away and passes, while 7 is 17 away and fails.
        return (uint64_t(v) - uint64_t(option.min)) % uint64_t(option.step) == 0;
    }
    }
    return false;
}

// The pointer refers into package.features, so it lasts only until that vector reallocates or the
// package goes away; null means no match.
const ModFeature* find_feature(const ModPackage& package, std::string_view feature_id) {
    for (const auto& f : package.features)
        if (f.id == feature_id) return &f;
    return nullptr;
}

// The feature id is part of the key, so two features may use the same option id.
const ModOption* find_option(const ModPackage& package, std::string_view feature_id, std::string_view option_id) {
    for (const auto& o : package.options)
        if (o.feature == feature_id && o.id == option_id) return &o;
    return nullptr;
}

// Comparing neighbours is enough because the order is transitive: nonincreasing values 5, 3, 4
// pass at 5, 3 and fail at 3, 4. Fewer than two options always hold. The first failure ends the
// check, and error may be null.
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint, const ModValueSource& values,
                          std::string* error) {
    if (constraint.kind != ModConstraintKind::ordered_integer) return false;
    auto name_of = [&](const std::string& id) {
        const ModOption* o = find_option(package, constraint.feature, id);
        // Falls back to the raw id when the option is not found, so the message still names
        // something.
        return o ? o->label : id;
    };
    for (size_t i = 1; i < constraint.options.size(); ++i) {
        const std::string& a = constraint.options[i - 1];
        const std::string& b = constraint.options[i];
        int64_t va = 0, vb = 0;
        if (!parse_canonical_int64(values(a), va) || !parse_canonical_int64(values(b), vb)) {
            if (error) *error = "constraint references a non-integer value";
            return false;
        }
        if (constraint.nonincreasing ? va < vb : va > vb) {
            if (error)
                *error = name_of(a) + (constraint.nonincreasing ? " must be greater than or equal to "
                                                                : " must be less than or equal to ") +
                         name_of(b);
            return false;
        }
    }
    return true;
}

std::string hex_bytes(std::span<const uint8_t> bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s(bytes.size() * 2, '0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // High nibble first: 0x3C becomes "3c".
        s[2 * i] = kDigits[bytes[i] >> 4];
        s[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return s;
}

std::string fingerprint_text(std::string_view bytes) {
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    return hex_bytes(digest);
}

// Upper case is refused, which matches what fingerprint_text produces and lets digests be compared
// as plain text.
bool is_sha256_text(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace KestrovanV4
