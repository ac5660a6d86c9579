// Guarded writes: option values encoded into bytes, patches turned into writes, and the merges
// every write, overlay and plugin of a plan goes through. A write names the bytes it expects
// (its guard) and the bytes it owns; two entries may share a byte only when they agree on it.
//
// The merges compare an entry only with kept entries whose ranges can meet it: kept writes and
// overlays are indexed by target and first address, so a plan of many writes merges in
// n log n, not n squared.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "mods/mod_packages_resolver.h"
#include "mods/mod_packages_selection.h"

namespace KestrovanV4 {
namespace {

using Write = ModResolution::Write;

// The end of a range, or false when it would pass 2^64.
bool range_end(uint64_t first, uint64_t length, uint64_t& end) {
    // Unsigned addition wraps, so an end below `first` reveals the overflow: 2^64-1 plus 2 gives
    // 1. A range ending exactly at 2^64 wraps to 0 and is refused too, so later code can compare
    // ends directly.
    end = first + length;
    return end >= first;
}

// Kept entries of one target by first address, with the longest length seen: every entry that
// can meet [first, end) starts in [first - longest + 1, end).
class RangeIndex {
public:
    // `index` is the entry's position in the caller's vector. Entries are not removed, so
    // positions stay valid as that vector grows.
    void add(uint64_t first, uint64_t length, size_t index) {
        starts_.emplace(first, index);
        longest_ = std::max(longest_, length);
    }
    // Kept indexes of the entries starting where they could meet [first, end), ascending.
    std::vector<size_t> candidates(uint64_t first, uint64_t end) const {
        std::vector<size_t> out;
        // With longest_ 0x10 and first 0x100 the search starts at 0xf1: an entry at 0xf0 ends at
        // 0x100 at the latest and cannot meet the range. Near address zero the subtraction would
        // wrap, so the search starts at 0. Candidates may still miss the range, and callers
        // compare the actual bytes.
        const uint64_t from = first >= longest_ ? first - longest_ + 1 : 0;
        for (auto it = starts_.lower_bound(from); it != starts_.end() && it->first < end; ++it)
            out.push_back(it->second);
        // The map yields address order; sorting by index restores the order in which entries were
        // kept, so a conflict is reported against the earliest kept entry.
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    // A multimap, because compatible entries of different lengths may start at the same address.
    std::multimap<uint64_t, size_t> starts_;
    uint64_t longest_ = 0;
};

// Records one refusal twice, as plain text in errors and as a structured diagnostic. `guard` picks
// the wording. The newcomer is named first and the entry already kept second.
void refuse(ModResolution& plan, bool guard, std::string resource, const std::string& package,
            const std::string& feature, const std::string& other_package, const std::string& other_feature) {
    ModResolution::Diagnostic d;
    d.message = package + "/" + feature + (guard ? " has an incompatible guard at " : " collides at ") + resource +
                " with " + other_package + "/" + other_feature;
    // Moved only now, because the message above still needed the text.
    d.resource = std::move(resource);
    d.package = package;
    d.feature = feature;
    d.other_package = other_package;
    d.other_feature = other_feature;
    plan.errors.push_back(d.message);
    plan.diagnostics.push_back(std::move(d));
}

// Package and feature are left out on purpose: the same change from two packages counts as one
// write. The target is not compared either, since the caller takes both writes from one target's
// index.
bool same_write(const Write& a, const Write& b) {
    if (a.address != b.address || a.expected != b.expected || a.replace != b.replace ||
        a.fields.size() != b.fields.size())
        return false;
    for (size_t i = 0; i < a.fields.size(); ++i)
        if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes) return false;
    return true;
}

// The lowest address where the two guards differ, inside both guard ranges.
bool guard_mismatch(const Write& a, const Write& b, uint64_t& address) {
    const uint64_t first = std::max(a.address, b.address);
    // For disjoint guards `end` is not above `first`, so the loop does not run. The sums cannot
    // wrap for writes that passed mod_write_valid.
    const uint64_t end = std::min(a.address + a.expected.size(), b.address + b.expected.size());
    for (uint64_t x = first; x < end; ++x)
        if (a.expected[x - a.address] != b.expected[x - b.address]) {
            address = x;
            return true;
        }
    return false;
}

// One run of owned bytes, with the new bytes and the guard bytes for the same addresses. The
// pointers lead into the Write's own buffers, so a Span must not outlive or survive a change of
// its Write.
struct Span {
    uint64_t first;
    uint64_t length;
    const uint8_t* bytes;
    const uint8_t* guard;
};

std::vector<Span> owned_spans(const Write& w) {
    std::vector<Span> out;
    for_each_owned_span(w, [&](uint64_t first, uint64_t length, const uint8_t* bytes, const uint8_t* guard) {
        out.push_back({first, length, bytes, guard});
    });
    return out;
}

}  // namespace

const char* mod_patch_target_name(ModPatchTarget target) {
    switch (target) {
        case ModPatchTarget::main_exe: return "main_exe";
        case ModPatchTarget::disc_raw: return "disc_raw";
        default: return "disc_user";
    }
}

// Encodes value plus addend as bytes, and returns false when the text is not a canonical integer,
// the sum overflows, or it falls outside 0 to the encoding's maximum. `out` is changed only on
// success.
bool mod_encode_value(std::string_view value, int64_t addend, ModValueEncoding encoding, ModBytes& out) {
    int64_t v = 0;
    int64_t sum = 0;
    if (!parse_canonical_int64(value, v) || __builtin_add_overflow(v, addend, &sum)) return false;
    // The sign test must come first: cast to unsigned, a negative sum would turn into a huge
    // number.
    if (sum < 0 || uint64_t(sum) > mod_value_encoding_max(encoding)) return false;
    const uint64_t u = uint64_t(sum);
    out.clear();
    if (encoding == ModValueEncoding::mips_lui_ori_u32) {
        // The upper half comes first, for lui, then the lower half for ori, each little-endian:
        // 0x12345678 gives 34 12 78 56. ori zero-extends its immediate, so the upper half needs no
        // carry correction.
        out = {uint8_t(u >> 16), uint8_t(u >> 24), uint8_t(u), uint8_t(u >> 8)};
        return true;
    }
    // Least significant byte first: 0x1234 at width 2 gives 34 12.
    for (size_t i = 0; i < mod_value_encoding_width(encoding); ++i) out.push_back(uint8_t(u >> (8 * i)));
    return true;
}

// Turns one patch into at most one write. Sparse fields take precedence, then a replacement built
// from an option, then the fixed replacement. A value that cannot be encoded adds an error and
// drops the whole patch, so no half-applied patch reaches the plan.
void mod_patch_to_write(const ModPackage& package, const ModSelection& selection, const ModPatch& patch,
                        std::vector<Write>& writes, std::vector<std::string>& errors) {
    Write w;
    w.target = patch.target;
    w.address = uint64_t(patch.address);
    w.expected = patch.expected;
    w.package = package.id;
    w.feature = patch.feature;
    const std::string where = package.id + "/" + patch.feature;

    if (!patch.fields.empty()) {
        for (const ModPatchField& field : patch.fields) {
            std::vector<Write::Field> candidates;
            if (!field.replace.empty()) {
                candidates.push_back({uint64_t(field.offset), field.replace});
            } else {
                ModBytes encoded;
                const std::string value = effective_option_value(package, selection, patch.feature, field.option);
                if (!mod_encode_value(value, field.addend, field.encoding, encoded)) {
                    errors.push_back(where + ": could not encode sparse field option " + field.option);
                    return;
                }
                // The immediates sit in the low two bytes of two consecutive 4-byte instructions,
                // hence offsets +0 and +4. The opcode and register bytes between them are not
                // claimed, so another write may own them.
                if (field.encoding == ModValueEncoding::mips_lui_ori_u32) {
                    candidates.push_back({uint64_t(field.offset), {encoded[0], encoded[1]}});
                    candidates.push_back({uint64_t(field.offset) + 4, {encoded[2], encoded[3]}});
                } else {
                    candidates.push_back({uint64_t(field.offset), encoded});
                }
            }
            for (auto& c : candidates) {
                // The reader keeps fields inside the guard; a field past it stays and is refused
                // as an invalid write.
                const bool inside = c.offset <= w.expected.size() && c.bytes.size() <= w.expected.size() - c.offset;
                // A field that would write what the guard already expects changes nothing, so it
                // claims no bytes and cannot collide with another write there.
                if (inside && std::equal(c.bytes.begin(), c.bytes.end(), w.expected.begin() + ptrdiff_t(c.offset)))
                    continue;
                w.fields.push_back(std::move(c));
            }
        }
        // With no field left the guard is dropped too, so an unchanged patch puts no demand on
        // other writes.
        if (w.fields.empty()) return;
        // mod_write_valid needs ascending offsets. Manifest order is not enough, because a lui/ori
        // pair at 0 and 4 may surround a field at 2. Equal offsets keep their order and are
        // refused there as overlapping.
        std::stable_sort(w.fields.begin(), w.fields.end(),
                         [](const Write::Field& a, const Write::Field& b) { return a.offset < b.offset; });
        writes.push_back(std::move(w));
        return;
    }

    const ModReplaceFrom& from = patch.replace_from;
    if (!from.option.empty()) {
        const std::string value = effective_option_value(package, selection, patch.feature, from.option);
        if (from.omit_when_default) {
            const ModOption* o = find_option(package, patch.feature, from.option);
            // Compares the option's text, before any encoding; a default value leaves the bytes to
            // others.
            if (o && value == o->default_value) return;
        }
        ModBytes encoded;
        if (!mod_encode_value(value, from.addend, from.encoding, encoded)) {
            errors.push_back(where + ": could not encode replace_from option " + from.option);
            return;
        }
        // Starting from the guard keeps the bytes around the encoded value as they were. Unlike a
        // sparse field, this write owns the entire range, including those unchanged bytes.
        w.replace = w.expected;
        if (from.encoding == ModValueEncoding::mips_lui_ori_u32) {
            // The ori half ends at byte 5, so anything shorter than 6 bytes cannot hold the pair.
            if (w.replace.size() < 6) {
                errors.push_back(where + ": could not encode replace_from option " + from.option);
                return;
            }
            w.replace[0] = encoded[0];
            w.replace[1] = encoded[1];
            w.replace[4] = encoded[2];
            w.replace[5] = encoded[3];
        } else {
            const uint64_t at = uint64_t(from.offset);
            // Testing `at` first keeps the subtraction from wrapping. With 8 bytes and `at` 6, a
            // 4-byte value fails because just 2 bytes remain.
            if (at > w.replace.size() || encoded.size() > w.replace.size() - at) {
                errors.push_back(where + ": could not encode replace_from option " + from.option);
                return;
            }
            std::copy(encoded.begin(), encoded.end(), w.replace.begin() + ptrdiff_t(at));
        }
        // Without omit_when_default, a result equal to the guard is no change and is dropped. With
        // it, a non-default value that encodes to the guard's bytes is still emitted, so it claims
        // the range against other writes.
        if (w.replace == w.expected && !from.omit_when_default) return;
        writes.push_back(std::move(w));
        return;
    }

    w.replace = patch.replace;
    writes.push_back(std::move(w));
}

// The checks the merges build on: a guard that is not empty, a range that does not wrap, and
// either a replacement as long as the guard or fields inside it, not both.
bool mod_write_valid(const Write& w) {
    uint64_t end = 0;
    if (w.expected.empty() || !range_end(w.address, w.expected.size(), end)) return false;
    // for_each_owned_span pairs replacement and guard bytes over this length, so unequal sizes
    // would read past one of them.
    if (w.fields.empty()) return w.replace.size() == w.expected.size();
    if (!w.replace.empty()) return false;
    uint64_t previous_end = 0;
    for (const auto& f : w.fields) {
        if (f.bytes.empty() || f.offset > w.expected.size() || f.bytes.size() > w.expected.size() - f.offset)
            return false;
        // Fields must ascend without sharing bytes; touching is fine. After a 2-byte field at 0,
        // one at 2 passes and one at 1 fails.
        if (f.offset < previous_end) return false;
        previous_end = f.offset + f.bytes.size();
    }
    return true;
}

// Visits the bytes a write changes or claims: the whole range for a plain write, each field for a
// sparse one. The guard pointer is shifted along with the field so both pointers describe the same
// address.
void for_each_owned_span(const Write& w, const ModSpanVisitor& visitor) {
    if (w.fields.empty()) {
        visitor(w.address, w.replace.size(), w.replace.data(), w.expected.data());
        return;
    }
    for (const auto& f : w.fields) visitor(w.address + f.offset, f.bytes.size(), f.bytes.data(), w.expected.data() + f.offset);
}

// Looks at owned bytes rather than guards, so two sparse writes may share a guard range while
// their fields lie apart. Ranges are half-open: 0x100-0x104 and 0x104-0x108 do not overlap.
bool writes_overlap(const Write& a, const Write& b) {
    if (a.target != b.target) return false;
    for (const Span& x : owned_spans(a))
        for (const Span& y : owned_spans(b))
            if (std::max(x.first, y.first) < std::min(x.first + x.length, y.first + y.length)) return true;
    return false;
}

// Finds the first shared owned byte where guard or new value differs. Targets are not compared
// here, so the caller must pass writes of the same target.
bool write_overlap_mismatch(const Write& a, const Write& b, uint64_t& address) {
    const std::vector<Span> spans_b = owned_spans(b);
    for (const Span& x : owned_spans(a))
        for (const Span& y : spans_b) {
            const uint64_t first = std::max(x.first, y.first);
            const uint64_t end = std::min(x.first + x.length, y.first + y.length);
            for (uint64_t p = first; p < end; ++p)
                if (x.guard[p - x.first] != y.guard[p - y.first] || x.bytes[p - x.first] != y.bytes[p - y.first]) {
                    address = p;
                    return true;
                }
        }
    return false;
}

// Names the shared part of two ranges: 8 bytes at 0x100 and 8 at 0x104 in main_exe give
// main_exe:0x104-0x108. The merges pass one address with length 1 twice, to name a single byte.
std::string overlap_resource(ModPatchTarget target, uint64_t first_a, uint64_t length_a, uint64_t first_b,
                             uint64_t length_b) {
    return fmt::format("{}:0x{:x}-0x{:x}", mod_patch_target_name(target), std::max(first_a, first_b),
                       std::min(first_a + length_a, first_b + length_b));
}

// Keeps the first plugin of each id. A repeat from the same package and feature is dropped
// quietly, while one from elsewhere is refused with an error.
void mod_merge_plugins(ModResolution& plan) {
    std::vector<ModResolution::Plugin> kept;
    std::map<std::string, size_t> by_id;
    for (auto& p : plan.plugins) {
        const auto it = by_id.find(p.id);
        if (it == by_id.end()) {
            // Stores an index rather than a pointer, because `kept` may reallocate as it grows.
            by_id.emplace(p.id, kept.size());
            kept.push_back(std::move(p));
            continue;
        }
        const auto& k = kept[it->second];
        if (k.package == p.package && k.feature == p.feature) continue;
        refuse(plan, false, "plugin:" + p.id, p.package, p.feature, k.package, k.feature);
    }
    plan.plugins = std::move(kept);
}

// Takes writes in plan order and keeps each one that agrees with all those kept before it, so on a
// conflict the earlier write stays. Merging goes on after a refusal, so one run reports the
// conflicts of later writes as well.
void mod_merge_writes(ModResolution& plan) {
    std::vector<Write> kept;
    std::map<ModPatchTarget, RangeIndex> index;
    for (auto& w : plan.writes) {
        if (!mod_write_valid(w)) {
            plan.errors.push_back(w.package + "/" + w.feature + ": resolver emitted invalid write");
            continue;
        }
        bool refused = false;
        bool duplicate = false;
        // Cannot wrap, because mod_write_valid has already checked this sum. The guard range is
        // used, not the owned bytes, since guards must agree even where neither write changes
        // anything.
        const uint64_t end = w.address + w.expected.size();
        for (size_t k : index[w.target].candidates(w.address, end)) {
            const Write& kw = kept[k];
            if (same_write(kw, w)) {
                duplicate = true;
                break;
            }
            uint64_t at = 0;
            if (guard_mismatch(kw, w, at)) {
                refuse(plan, true, overlap_resource(w.target, at, 1, at, 1), w.package, w.feature, kw.package, kw.feature);
                refused = true;
                break;
            }
            // The guards agree by now, so what can still differ is the new bytes. Shared bytes
            // with equal values pass, and both writes are kept.
            if (writes_overlap(kw, w) && write_overlap_mismatch(kw, w, at)) {
                refuse(plan, false, overlap_resource(w.target, at, 1, at, 1), w.package, w.feature, kw.package,
                       kw.feature);
                refused = true;
                break;
            }
        }
        if (duplicate || refused) continue;
        // kept.size() is the position the write is about to take, so this has to run before the
        // push, and before the move empties `w`.
        index[w.target].add(w.address, w.expected.size(), kept.size());
        kept.push_back(std::move(w));
    }
    plan.writes = std::move(kept);
}

// Checks each overlay against the plan's writes, then against overlays already kept. Call it after
// mod_merge_writes: it treats plan.writes as valid and settled, and a write refused later would
// still have blocked overlays here.
void mod_merge_overlays(ModResolution& plan) {
    std::map<ModPatchTarget, RangeIndex> write_index;
    for (size_t i = 0; i < plan.writes.size(); ++i)
        write_index[plan.writes[i].target].add(plan.writes[i].address, plan.writes[i].expected.size(), i);

    std::vector<ModResolution::Overlay> kept;
    std::map<ModPatchTarget, RangeIndex> index;
    for (auto& o : plan.overlays) {
        uint64_t end = 0;
        if (o.bytes.empty() || !range_end(o.offset, o.bytes.size(), end)) continue;  // the manifest rules exclude both
        bool refused = false;
        for (size_t i : write_index[o.target].candidates(o.offset, end)) {
            const Write& w = plan.writes[i];
            // Just the bytes the write owns are compared. An overlay may cover guard-only bytes
            // with other values, and may cover owned bytes when it carries the same ones.
            for (const Span& s : owned_spans(w)) {
                const uint64_t first = std::max(s.first, o.offset);
                const uint64_t last = std::min(s.first + s.length, end);
                // The refused test stops at the first differing byte, so an overlay yields one
                // error instead of one per byte.
                for (uint64_t p = first; p < last && !refused; ++p)
                    if (o.bytes[p - o.offset] != s.bytes[p - s.first]) {
                        refuse(plan, false, overlap_resource(o.target, p, 1, p, 1), o.package, o.feature, w.package,
                               w.feature);
                        refused = true;
                    }
                if (refused) break;
            }
            if (refused) break;
        }
        bool duplicate = false;
        // An overlay already refused gets an empty list, so it is not reported a second time.
        for (size_t k : refused ? std::vector<size_t>() : index[o.target].candidates(o.offset, end)) {
            const auto& ko = kept[k];
            // The expected hash is part of identity. Overlays with the same offset and bytes but
            // different hashes agree byte for byte, so both stay and neither hash is lost.
            if (ko.offset == o.offset && ko.bytes == o.bytes && ko.expected_sha256 == o.expected_sha256) {
                duplicate = true;
                break;
            }
            const uint64_t first = std::max(ko.offset, o.offset);
            // Neither end can wrap: kept overlays passed range_end before they were added, and
            // this one passed it above.
            const uint64_t last = std::min(ko.offset + ko.bytes.size(), end);
            for (uint64_t p = first; p < last; ++p)
                if (o.bytes[p - o.offset] != ko.bytes[p - ko.offset]) {
                    refuse(plan, false, overlap_resource(o.target, p, 1, p, 1), o.package, o.feature, ko.package,
                           ko.feature);
                    refused = true;
                    break;
                }
            if (refused) break;
        }
        if (refused || duplicate) continue;
        // Refused and duplicate overlays do not reach the index, so later ones are compared with
        // kept overlays alone.
        index[o.target].add(o.offset, o.bytes.size(), kept.size());
        kept.push_back(std::move(o));
    }
    plan.overlays = std::move(kept);
}

}  // namespace KestrovanV4
