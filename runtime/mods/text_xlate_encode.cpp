// UTF-8 translations as full-width Shift-JIS in three variants: the pointer swap (high byte
// first unless PSX_XLATE_LE), glyph labels and in-place messages (low byte first, each with its
// own control codes). Letters, digits and ASCII punctuation map to their full-width forms; every
// other character becomes the full-width space.
#include <cstdlib>

#include "mods/text_xlate_internal.h"

namespace xlate {
namespace {

constexpr uint16_t kSpace = 0x8140;

// ASCII 0x21..0x5F that are neither digits nor capitals; unlisted ones are the full-width space.
uint16_t punctuation(uint32_t c) {
    switch (c) {
    case '!': return 0x8149;
    case '"': return 0x8168;
    case '$': return 0x8190;
    case '%': return 0x8193;
    case '&': return 0x8195;
    case '\'': return 0x8166;
    case '(': return 0x8169;
    case ')': return 0x816A;
    case '*': return 0x8196;
    case '+': return 0x817B;
    case ',': return 0x8143;
    case '-': return 0x817C;
    case '.': return 0x8144;
    case '/': return 0x815E;
    case ':': return 0x8146;
    case ';': return 0x8147;
    case '<': return 0x8183;
    case '=': return 0x8181;
    case '>': return 0x8184;
    case '?': return 0x8148;
    case '@': return 0x8197;
    case '[': return 0x816D;
    case ']': return 0x816E;
    case '_': return 0x8151;
    default: return kSpace;  // '#', '\\', '^'
    }
}

uint16_t map_code(uint32_t c) {
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
    if (c >= 'A' && c <= 'Z') return uint16_t(c + 0x821F);
    if (c >= 'a' && c <= 'z') return uint16_t(c + 0x8220);
    if (c >= '0' && c <= '9') return uint16_t(c + 0x821F);
    if (c >= 0x21 && c <= 0x5F) return punctuation(c);
    return kSpace;
}

bool little_endian_swap() {
    static const bool s_le = [] {
        const char* v = std::getenv("PSX_XLATE_LE");
        return v && v[0] == '1';
    }();
    return s_le;
}

}  // namespace

std::vector<uint8_t> encode(const std::string& utf8, Variant variant) {
    std::vector<uint8_t> out;
    const bool low_first = variant != Variant::swap || little_endian_swap();
    auto put = [&](uint16_t code) {
        if (low_first)
            out.insert(out.end(), {uint8_t(code), uint8_t(code >> 8)});
        else
            out.insert(out.end(), {uint8_t(code >> 8), uint8_t(code)});
    };
    const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
    const size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        uint32_t c;
        const uint8_t b = p[i];
        if (b < 0x80) {
            c = b;
            i += 1;
        } else if ((b & 0xE0) == 0xC0 && i + 1 < n) {
            c = (b & 0x1Fu) << 6 | (p[i + 1] & 0x3Fu);
            i += 2;
        } else if ((b & 0xF0) == 0xE0 && i + 2 < n) {
            c = (b & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu);
            i += 3;
        } else {
            put(kSpace);
            i += 1;
            continue;
        }
        if (c == 0x0A || c == 0x0C || c == 0x0D) {
            if (variant == Variant::swap) {
                out.push_back(uint8_t(c));
            } else if (variant == Variant::label) {
                out.insert(out.end(), {0x40, 0x81});
            } else {
                static const uint8_t kMsg[3][2] = {{0xFE, 0xFF}, {0x30, 0xFC}, {0x10, 0xFC}};
                const int k = c == 0x0A ? 0 : c == 0x0C ? 1 : 2;
                out.insert(out.end(), {kMsg[k][0], kMsg[k][1]});
            }
            continue;
        }
        put(map_code(c));
    }
    return out;
}

}  // namespace xlate
