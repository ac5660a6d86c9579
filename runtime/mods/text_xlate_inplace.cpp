// In-place text passes: glyph labels, messages (entries with ram_addr) and separators written
// over the game's own bytes once those bytes are found at their address. Every write is reported
// to the code-modification guard as the runtime's own, so native code for those pages stays valid.
#include <cstring>

#include "core/dirty_ram_guards.h"
#include "mods/text_xlate_internal.h"

namespace xlate {
namespace {

constexpr uint32_t kRamMask = 0x1FFFFFu;

bool ram_equals(const uint8_t* ram, uint32_t addr, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint32_t a = uint32_t(addr + i);
        if (!in_ram(a) || ram[a & kRamMask] != bytes[i]) return false;
    }
    return true;
}

// Reports a written range; the host pointer and length stay inside the 2 MiB.
void bless(const uint8_t* ram, uint32_t addr, uint32_t len) {
    const uint32_t off = addr & kRamMask;
    if (off + uint64_t(len) > kRamMask + 1) len = kRamMask + 1 - off;
    dirty_ram_text_bless(addr & 0x1FFFFFFFu, ram + off, len);
}

bool glyph_label(uint8_t* ram, GlyphLabel& l) {
    if (l.text.empty() || !l.width) return false;
    if (!in_ram(l.addr) || !in_ram(l.addr + l.width - 1) || l.width < l.src.size()) return false;
    if ((l.addr & kRamMask) + uint64_t(l.width) > kRamMask + 1) return false;
    if (!ram_equals(ram, l.addr, l.src)) return false;
    const uint32_t room = l.width & ~1u;
    const std::vector<uint8_t> chars = encode(l.text, Variant::label);
    std::vector<uint8_t> buf;
    for (size_t i = 0; i + 1 < chars.size() && buf.size() + 2 <= room; i += 2) buf.insert(buf.end(), {chars[i], chars[i + 1]});
    while (buf.size() + 2 <= room) buf.insert(buf.end(), {0x40, 0x81});
    if (buf.empty()) return false;
    std::memcpy(ram + (l.addr & kRamMask), buf.data(), buf.size());
    bless(ram, l.addr, room);
    l.patched = true;
    return true;
}

bool message(uint8_t* ram, MsgInplace& m) {
    if (m.text.empty() || m.src.empty()) return false;
    const uint32_t last = uint32_t(m.addr + m.src.size() - 1);
    if (!in_ram(m.addr) || !in_ram(last) || !ram_equals(ram, m.addr, m.src)) return false;
    std::vector<uint8_t> out = encode(m.text, Variant::message);
    while (out.size() > m.src.size()) out.resize(out.size() >= 2 ? out.size() - 2 : 0);
    if (out.empty()) {
        m.done = true;
        return true;
    }
    if (m.term != Term::None)
        while (out.size() + 2 <= m.src.size()) out.insert(out.end(), {0x40, 0x81});
    const size_t written = out.size();
    if (m.term == Term::Ffff) out.insert(out.end(), {0xFF, 0xFF});
    if (m.term == Term::Nul) out.push_back(0x00);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint32_t a = uint32_t(m.addr + i);
        if (in_ram(a)) ram[a & kRamMask] = out[i];
    }
    bless(ram, m.addr, uint32_t(written + 2));
    m.done = true;
    return true;
}

template <typename Item, typename Apply, typename Done>
int32_t pass(std::vector<Item>& items, Done done, Apply apply) {
    int32_t pending = 0;
    for (Item& item : items) {
        if (!done(item)) apply(item);
        pending += !done(item);
    }
    return pending;
}

}  // namespace

void inplace_passes(uint8_t* ram) {
    State& s = g();
    if (s.glyph_pending > 0) {
        std::lock_guard<std::mutex> lock(s.mtx);
        s.glyph_pending = pass(s.glyph_labels, [](const GlyphLabel& l) { return l.patched; },
                               [ram](GlyphLabel& l) { glyph_label(ram, l); });
    }
    if (s.msg_inplace_pending > 0) {
        std::lock_guard<std::mutex> lock(s.mtx);
        s.msg_inplace_pending = pass(s.msg_inplace, [](const MsgInplace& m) { return m.done; },
                                     [ram](MsgInplace& m) { message(ram, m); });
    }
    if (s.msg_sep_pending > 0) {
        std::lock_guard<std::mutex> lock(s.mtx);
        s.msg_sep_pending = pass(s.msg_seps, [](const NulSep& n) { return n.done; }, [ram](NulSep& n) {
            if (!in_ram(n.addr) || !in_ram(n.addr + 1)) return;
            uint8_t& a = ram[n.addr & kRamMask];
            uint8_t& b = ram[(n.addr + 1) & kRamMask];
            if (a != 0x40 || b != 0x81) return;
            a = b = 0xFF;
            bless(ram, n.addr, 2);
            n.done = true;
        });
    }
}

}  // namespace xlate
