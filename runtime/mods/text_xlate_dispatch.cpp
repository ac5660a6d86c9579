// Text capture and the pointer swap at dispatch: each argument register that points at a
// Shift-JIS record in guest RAM is read and hashed; untranslated records go to the inventory when
// capture is on, and a translated one is written below the guest stack and the register pointed
// at it. Every 512th call runs the in-place passes.
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "mods/text_xlate.h"
#include "mods/text_xlate_internal.h"

namespace xlate {

bool sj_first_byte_textish(uint8_t b) { return (b >= 0x20 && b <= 0x7E) || (b >= 0x81 && b <= 0x9F) || (b >= 0xA1 && b <= 0xFC); }

// Reads one record at addr: at most 511 bytes before its terminator (NUL, FF FF or the end of
// the RAM window). Accepted with two double-byte characters or three characters.
bool sj_read_record(const uint8_t* ram, uint32_t addr, uint8_t out[512], uint32_t* len, Term* term) {
    auto at = [ram](uint32_t a) { return ram[a & 0x1FFFFFu]; };
    if (!in_ram(addr) || !sj_first_byte_textish(at(addr))) return false;
    uint32_t n = 0, chars = 0, pairs = 0;
    Term end = Term::Nul;
    for (;;) {
        const uint32_t a = addr + n;
        if (!in_ram(a) || at(a) == 0x00) break;
        if (n > 511) return false;  // no terminator within 511 bytes
        const uint8_t b = at(a);
        const bool next_in = in_ram(a + 1);
        if (b == 0xFF && next_in && at(a + 1) == 0xFF) {
            end = Term::Ffff;
            break;
        }
        if (lead_byte(b) && next_in && trail_byte(at(a + 1))) {
            if (n + 1 > 511) return false;
            out[n] = b;
            out[n + 1] = at(a + 1);
            n += 2;
            ++chars;
            ++pairs;
            continue;
        }
        if ((b >= 0xA1 && b <= 0xDF) || (b >= 0x20 && b <= 0x7E)) ++chars;
        out[n++] = b;
    }
    if (n > 511) return false;
    if (pairs < 2 && chars < 3) return false;
    *len = n;
    *term = end;
    return true;
}

bool sj_capture_worthy(const uint8_t* rec, uint32_t len) {
    if (len <= 3) return false;
    uint32_t pairs = 0, common = 0, kana = 0, common_bytes = 0;
    for (uint32_t i = 0; i + 1 < len;) {
        const uint8_t b = rec[i], t = rec[i + 1];
        if (lead_byte(b) && trail_byte(t)) {
            ++pairs;
            if ((b >= 0x81 && b <= 0x83) || (b >= 0x88 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEA)) {
                ++common;
                common_bytes += 2;
            }
            if (b == 0x83 || (b == 0x82 && t >= 0x4F)) ++kana;
            i += 2;
        } else {
            ++i;
        }
    }
    return kana >= 2 && pairs >= 1 && 5 * common >= 4 * pairs && 2 * common_bytes >= len;
}

namespace {

bool allow_nul() {
    static const bool s_allow = [] {
        const char* v = std::getenv("PSX_XLATE_ALLOW_NUL");
        return v && v[0] == '1';
    }();
    return s_allow;
}

bool starts_record(const uint8_t* ram, uint32_t v) {
    auto at = [ram](uint32_t a) { return ram[a & 0x1FFFFFu]; };
    if (!in_ram(v - 1)) return true;
    const uint8_t before = at(v - 1);
    if (before == 0x00) return true;
    return before == 0xFF && in_ram(v - 2) && at(v - 2) == 0xFF;
}

void capture(const uint8_t* rec, uint32_t len, Term term, uint64_t hash, uint32_t v, uint32_t target, uint32_t ra) {
    State& s = g();
    std::lock_guard<std::mutex> lock(s.mtx);
    const auto it = s.inv.find(hash);
    if (it != s.inv.end()) {
        ++it->second.count;
        it->second.addr = v;
        it->second.pc = target;
        it->second.ra = ra;
        return;
    }
    if (s.inv.size() >= kInventoryLimit) return;
    CapRec r;
    r.stored_len = uint8_t(len < 96 ? len : 96);
    std::memcpy(r.bytes, rec, r.stored_len);
    r.len = uint16_t(len);
    r.addr = v;
    r.pc = target;
    r.ra = ra;
    r.count = 1;
    r.term = term;
    r.xl = s.table.count(hash) != 0;
    s.inv.emplace(hash, r);
}

// Control bytes in a NUL-ended record mark it as data, not text.
bool looks_like_data(const uint8_t* rec, uint32_t len) {
    for (uint32_t i = 0; i < len; ++i) {
        const uint8_t b = rec[i];
        if (lead_byte(b)) {
            if (i + 1 >= len) break;
            if (trail_byte(rec[i + 1])) ++i;
            continue;
        }
        if (b <= 0x1F && b != 0x0A && b != 0x10) return true;
    }
    return false;
}

bool swap(uint8_t* ram, CPUState* cpu, int reg, const uint8_t* rec, uint32_t len, Term term, uint64_t hash) {
    State& s = g();
    TableEntry entry;
    {
        std::lock_guard<std::mutex> lock(s.mtx);
        const auto it = s.table.find(hash);
        if (it == s.table.end()) return false;
        entry = it->second;
    }
    if (term != Term::Ffff && !allow_nul() && looks_like_data(rec, len)) return false;
    const std::vector<uint8_t> text = encode(entry.text, Variant::swap);
    if (text.empty()) return false;
    const Term mode = entry.term != Term::Nul ? entry.term : term;
    std::vector<uint8_t> out;
    for (uint8_t b : text) {
        if (b == 0x0A) {
            if (mode == Term::Ffff) out.insert(out.end(), {0xFE, 0xFF});
        } else if (b == 0x0C) {
            out.insert(out.end(), {0x30, 0xFC});
        } else if (b == 0x0D) {
            out.insert(out.end(), {0x10, 0xFC});
        } else {
            out.push_back(b);
        }
    }
    if (out.empty() || out.size() > 512) return false;
    const uint32_t sp = cpu->r[29];
    if (sp < 0x80001000u || !in_ram(sp - 0x900)) return false;
    const uint32_t base = (sp - 0x900) & ~7u;
    if (!in_ram(base + uint32_t(out.size()) + 2)) return false;
    // Byte by byte through the window mask: a scratch string near the top of one mirror wraps
    // into the next instead of running past the host's 2 MiB.
    uint32_t a = base;
    for (uint8_t b : out) ram[a++ & 0x1FFFFFu] = b;
    if (mode == Term::Ffff) {
        ram[a++ & 0x1FFFFFu] = 0xFF;
        ram[a & 0x1FFFFFu] = 0xFF;
    } else {
        ram[a & 0x1FFFFFu] = 0x00;
    }
    s.scratch_ring[s.scratch_pos.fetch_add(1) % 32] = base;
    cpu->r[reg] = base;
    s.hits.fetch_add(1);
    return true;
}

}  // namespace
}  // namespace xlate

void text_xlate_on_dispatch(CPUState* cpu, uint32_t target) {
    using namespace xlate;
    State& s = g();
    const bool capture_on = s.capture_on.load(std::memory_order_relaxed);
    const bool armed = s.apply_armed.load(std::memory_order_relaxed);
    if (!capture_on && !armed) return;
    uint8_t* ram = memory_get_ram_ptr();
    if (!ram || !cpu) return;
    const uint64_t n = s.calls.fetch_add(1);
    if (armed && n % 512 == 0) inplace_passes(ram);
    for (int reg = 4; reg <= 7; ++reg) {
        const uint32_t v = cpu->r[reg];
        if (!in_ram(v) || !sj_first_byte_textish(ram[v & 0x1FFFFFu])) continue;
        bool in_scratch = false;
        for (uint32_t e : s.scratch_ring)
            if (e - 1 < v && v < e + 516) in_scratch = true;
        if (in_scratch) continue;
        uint8_t rec[512];
        uint32_t len = 0;
        Term term = Term::Nul;
        if (!sj_read_record(ram, v, rec, &len, &term)) continue;
        const uint64_t hash = source_hash(rec, len);
        if (capture_on && starts_record(ram, v) && sj_capture_worthy(rec, len))
            capture(rec, len, term, hash, v, target, cpu->r[31]);
        if (armed) swap(ram, cpu, reg, rec, len, term, hash);
    }
}
