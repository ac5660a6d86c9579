/*
 * Turns a shard's manifest text into an array of entry records with their code ranges, and tests
 * such ranges by shape or against guest RAM. The parser gathers the file line by line: an F line
 * opens a record and the R lines after it add ranges to that record. Malformed input refuses the
 * whole file, so a caller gets a complete array or null. The delay-slot check and the CRC read RAM
 * as it stands at the call, so their answers hold only until those bytes change. Nothing is kept
 * between calls.
 */
#include "overlay/overlay_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"

namespace {
constexpr int kLineKeep = 159;
constexpr int kLineChars = 128;
constexpr uint32_t kRamBytes = 0x200000;
const char kProvPrefix[] = "# kestrovan overlay provenance ";  // 31 characters

// Newline is left out because the reader has already split on it; CR counts, so CRLF files parse.
bool is_ws(char c) { return c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whitespace then at least one field, then only whitespace up to the end.
bool fields(const char* p, int n, int digits, uint64_t* out) {
    for (int i = 0; i < n; ++i) {
        if (!is_ws(*p)) return false;
        while (is_ws(*p)) ++p;
        if (!manifest_hex_field(&p, digits, &out[i])) return false;
    }
    while (is_ws(*p)) ++p;
    // Trailing text makes the line fail: with two fields wanted, " 80010000 40" passes and "
    // 80010000 40 x" does not.
    return *p == 0;
}

// 0 none, 1 hosted, 2 orphan, -1 any other line with the prefix.
int provenance_of(const char* line, int len) {
    if (len > 0 && line[len - 1] == '\r') --len;
    if (len <= 30 || std::strncmp(line, kProvPrefix, 31) != 0) return 0;
    // The 31 prefix characters plus a 9-character tag make exactly 40, so even one trailing space
    // yields -1.
    if (len == 40 && std::memcmp(line + 31, "hosted-v1", 9) == 0) return 1;
    if (len == 40 && std::memcmp(line + 31, "orphan-v1", 9) == 0) return 2;
    return -1;
}

// The bound is tested as a subtraction, which cannot wrap because start < kRamBytes is tested
// first. For start 0x1FFFF0 the longest length accepted is 0x10.
bool range_word_ok(uint32_t start, uint32_t len) {
    return (start & 3) == 0 && start < kRamBytes && len >= 4 && len <= kRamBytes - start;
}

// Opcodes 0x10 to 0x13 with 8 in the rs field are the conditional branches of coprocessors 0 to 3.
bool is_cop_branch(uint32_t w) {
    const uint32_t op = w >> 26;
    return op >= 0x10 && op <= 0x13 && ((w >> 21) & 31) == 8;
}
bool is_likely(uint32_t w) { return (w >> 26) >= 0x14 && (w >> 26) <= 0x17; }
// Covers JR, JALR, BLTZ, BGEZ, BLTZAL, BGEZAL, J, JAL and BEQ to BGTZ. Coprocessor and likely
// branches are not included, so callers test for those separately.
bool is_branch_or_jump(uint32_t w) {
    const uint32_t op = w >> 26;
    if (op == 0) return (w & 63) == 8 || (w & 63) == 9;
    if (op == 1) {
        const uint32_t rt = (w >> 16) & 31;
        return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    }
    return op >= 2 && op <= 7;
}
}  // namespace

// Reads hex digits at the cursor and moves it past them. With no digit, or more than max_digits,
// it returns 0 and leaves both cursor and out untouched. It stops at the first non-hex character
// without judging it: "0x12" gives 0 with the cursor on the x, which fields then rejects.
int manifest_hex_field(const char** cursor, int max_digits, uint64_t* out) {
    const char* p = *cursor;
    uint64_t v = 0;
    int n = 0;
    for (int d; (d = hex_value(p[n])) >= 0; ++n) {
        if (n == max_digits) return 0;
        v = (v << 4) | uint64_t(d);
    }
    if (n == 0) return 0;
    *out = v;
    *cursor = p + n;
    return 1;
}

// The returned array comes from malloc and belongs to the caller, who releases it with std::free.
// Outputs are optional; they are zeroed first and filled only on success, so a null result leaves
// them at zero. out_has_pair tells a pair id of 0 from a manifest without a P line.
OverlayManifestRecord* parse_manifest(const char* path, int* out_count, uint64_t* out_pair_id, int* out_has_pair,
                                      int* out_provenance) {
    if (out_count) *out_count = 0;
    if (out_pair_id) *out_pair_id = 0;
    if (out_has_pair) *out_has_pair = 0;
    if (out_provenance) *out_provenance = 0;
    if (!path) return nullptr;
    // Only a regular file: a fifo or a device would block or feed us without end.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    // The type is checked on the open descriptor, not the path, so the file examined is the one
    // that gets read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // Once fdopen succeeds the stream owns fd and fclose closes it; on failure fd must still be
    // closed by hand.
    FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    int cap = 1024, n = 0;
    auto* recs = static_cast<OverlayManifestRecord*>(std::malloc(sizeof(OverlayManifestRecord) * cap));
    if (!recs) {
        std::fclose(f);
        return nullptr;
    }
    // bad is sticky: reading goes on after a malformed line, but the result is refused at the end.
    // oom ends the loop at once.
    bool bad = false, have_pair = false, oom = false;
    uint64_t pair = 0;
    int prov = 0, prov_lines = 0;
    OverlayManifestRecord* cur = nullptr;
    char line[kLineKeep + 1];
    int len = 0;
    bool overlong = false, nul_or_high = false, eof = false;
    long long bytes = 0;
    int last = '\n';
    while (!eof && !oom) {
        const int c = std::fgetc(f);
        if (c != EOF) {
            ++bytes;
            last = c;
        }
        if (c != EOF && c != '\n') {
            if (c == 0 || c >= 0x80) nul_or_high = true;
            if (len < kLineKeep)
                line[len++] = char(c);
            else
                overlong = true;
            continue;
        }
        // The text before end of file still goes through the line handling below; an unfinished
        // last line is refused afterwards through last.
        if (c == EOF) eof = true;
        line[len] = 0;
        const int this_len = len;
        const bool this_overlong = overlong, this_odd = nul_or_high;
        len = 0;
        overlong = nul_or_high = false;
        if (this_len == 0 && !this_overlong && !this_odd) continue;
        // Characters before the first CR.
        int chars = 0;
        while (chars < this_len && line[chars] != '\r') ++chars;
        // Applies to comment lines too, since the tag has not been looked at yet. The 128 limit
        // counts up to the first CR, while more than 159 stored characters fail wherever a CR
        // stands.
        if (this_overlong || this_odd || chars > kLineChars) {
            bad = true;
            continue;
        }
        const int p = provenance_of(line, this_len);
        if (p != 0) {
            // A second provenance line gives -1 even when it repeats the first.
            prov = ++prov_lines > 1 ? -1 : p;
        }
        const char* s = line;
        while (is_ws(*s)) ++s;
        const char tag = *s;
        // The tag must stand alone: "F 80010000 1234" is a record, while "Foo" is passed over like
        // a comment and does not spoil the file.
        if ((tag != 'P' && tag != 'F' && tag != 'R') || (s[1] != 0 && !is_ws(s[1]))) continue;
        uint64_t v[2] = {0, 0};
        if (tag == 'P') {
            if (have_pair || !fields(s + 1, 1, 16, v)) {
                bad = true;
                continue;
            }
            have_pair = true;
            pair = v[0];
        } else if (tag == 'F') {
            if (!fields(s + 1, 2, 8, v)) {
                bad = true;
                continue;
            }
            if (n == cap) {
                // On failure realloc leaves the old block valid, so recs can still be freed below.
                // On success cur may point into the released block until it is set again just
                // after.
                auto* grown = static_cast<OverlayManifestRecord*>(std::realloc(recs, sizeof(OverlayManifestRecord) * cap * 2));
                if (!grown) {
                    oom = true;
                    break;
                }
                recs = grown;
                cap *= 2;
            }
            cur = &recs[n++];
            std::memset(cur, 0, sizeof *cur);
            // Segment bits are folded to the 0x80000000 form, so 0xA0012340 is stored as
            // 0x80012340.
            cur->entry = (uint32_t(v[0]) & 0x1FFFFFFF) | 0x80000000u;
            cur->crc = uint32_t(v[1]);
            cur->valid = 1;
        } else if (cur) {
            // A range beyond the record's capacity refuses the file; dropping it would leave a
            // record that covers less code than the manifest lists.
            if (!fields(s + 1, 2, 8, v) || v[1] == 0 || cur->count >= kOverlayMaxRanges) {
                bad = true;
                continue;
            }
            cur->start[cur->count] = uint32_t(v[0]);
            cur->length[cur->count] = uint32_t(v[1]);
            ++cur->count;
        }
    }
    // A file that ends inside a line, or that changed while it was read, is cut short or being
    // replaced: refused whole.
    struct stat after {};
    // The error flag and the second fstat have to be taken before fclose, which ends both the
    // stream and fd.
    const bool read_error = std::ferror(f) != 0;
    if (::fstat(fd, &after) != 0 || read_error || bytes != (long long)st.st_size || after.st_size != st.st_size ||
        after.st_ino != st.st_ino || after.st_mtim.tv_sec != st.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != st.st_mtim.tv_nsec || last != '\n')
        bad = true;
    std::fclose(f);
    if (oom || n == 0 || bad || !man_structurally_valid(&recs[n - 1])) {
        std::free(recs);
        return nullptr;
    }
    for (int i = 0; i < n; ++i) {
        const OverlayManifestRecord& r = recs[i];
        bool ok = r.count >= 1;
        bool holds_entry = false;
        const uint32_t pe = r.entry & 0x1FFFFFFF;
        for (int k = 0; ok && k < r.count; ++k) {
            const uint32_t ps = r.start[k] & 0x1FFFFFFF;
            if (ps >= kRamBytes || r.length[k] > kRamBytes - ps) ok = false;
            if (pe >= ps && pe - ps < r.length[k]) holds_entry = true;
        }
        ok = ok && holds_entry;
        // Entries must be unique by physical address; comparing with earlier records only still
        // meets each pair once.
        for (int j = 0; ok && j < i; ++j)
            if ((recs[j].entry & 0x1FFFFFFF) == pe) ok = false;
        if (!ok) {
            std::free(recs);
            return nullptr;
        }
    }
    if (out_count) *out_count = n;
    if (out_provenance) *out_provenance = prov;
    if (have_pair) {
        if (out_pair_id) *out_pair_id = pair;
        if (out_has_pair) *out_has_pair = 1;
    }
    return recs;
}

// Checks shape alone, without reading RAM: a word-aligned entry in the 2 MB at 0x80000000, and
// aligned, non-empty, disjoint ranges inside it, one of which holds the entry's whole instruction.
int man_structurally_valid(const OverlayManifestRecord* r) {
    if (!r || !r->valid || r->count < 1 || r->count > kOverlayMaxRanges) return 0;
    if ((r->entry & 0xFFE00003u) != 0x80000000u) return 0;
    bool entry_in = false;
    for (int i = 0; i < r->count; ++i) {
        const uint32_t s = r->start[i], l = r->length[i];
        if (s < 0x80000000u || s >= 0x80200000u) return 0;
        if ((s & 3) || (l & 3) || l < 4) return 0;
        if (l > 0x80200000u - s) return 0;
        for (int j = 0; j < i; ++j) {
            const uint32_t s2 = r->start[j], l2 = r->length[j];
            // The ranges are half-open, so neighbours may touch: 0x80010000 with length 0x10 and
            // 0x80010010 do not overlap.
            if (s < s2 + l2 && s2 < s + l) return 0;
        }
        if (r->entry >= s && r->entry - s <= l - 4) entry_in = true;
    }
    return entry_in ? 1 : 0;
}

// Returns 1 only if each branch or jump in the ranges has its delay slot inside one of them, and
// that slot is not itself a branch. A likely or coprocessor branch, or another opcode 1 form,
// gives 0 for the whole set.
int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lengths, int count) {
    const uint8_t* ram = memory_get_ram_ptr();
    if (!ram || !starts || !lengths || count < 1 || count > kOverlayMaxRanges) return 0;
    auto word = [ram](uint32_t a) {
        uint32_t w;
        std::memcpy(&w, ram + a, 4);
        return w;
    };
    auto slot_hashed = [&](uint32_t slot) {
        // 0x1FFFFC is the last RAM word. A branch there has its slot at 0x200000, which must be
        // refused before word() reads it.
        if (slot > 0x1FFFFC) return false;
        for (int k = 0; k < count; ++k) {
            const uint32_t s = starts[k] & 0x1FFFFFFF, l = lengths[k];
            if (l >= 4 && s <= slot && slot <= s + l - 4) return true;
        }
        return false;
    };
    for (int k = 0; k < count; ++k) {
        const uint32_t s = starts[k] & 0x1FFFFFFF, l = lengths[k];
        if (!range_word_ok(s, l)) return 0;
        for (uint32_t a = s; a + 4 <= s + l; a += 4) {
            const uint32_t w = word(a), op = w >> 26;
            if (is_likely(w) || is_cop_branch(w)) return 0;
            if (op == 1) {
                const uint32_t rt = (w >> 16) & 31;
                if (rt != 0 && rt != 1 && rt != 16 && rt != 17) return 0;
            }
            if (!is_branch_or_jump(w)) continue;
            const uint32_t slot = a + 4;
            // The slot may lie in another range: with a range at 0x10000 of length 8, a branch at
            // 0x10004 needs 0x10008 to be covered by a different one.
            if (!slot_hashed(slot)) return 0;
            const uint32_t sw = word(slot);
            if (is_branch_or_jump(sw) || is_cop_branch(sw) || is_likely(sw) || (sw >> 26) == 1) return 0;
        }
    }
    return 1;
}

// Runs one CRC-32 through the ranges in the order given, so reordering them changes the result. It
// returns 0 when RAM is unavailable, and also when no byte was hashed.
uint32_t overlay_ranges_crc(const uint32_t* starts, const uint32_t* lengths, int count) {
    const uint8_t* ram = memory_get_ram_ptr();
    if (!ram) return 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    for (int k = 0; k < count; ++k) {
        const uint32_t s = starts[k] & 0x1FFFFFFF;
        if (s >= kRamBytes) continue;
        // A range running past the end of RAM is clipped: start 0x801FFFF0 with length 0x20 hashes
        // 0x10 bytes.
        const uint32_t l = lengths[k] > kRamBytes - s ? kRamBytes - s : lengths[k];
        crc = crc32(crc, ram + s, l);
    }
    return uint32_t(crc);
}
