// libFuzzer harness: arbitrary bytes as one of the launcher's font files. The font check runs on
// them as they are, then on a copy whose checksums are made to match (as a font tool would write
// the changed bytes), so that the fuzzer's changes meet the glyph checks and not only the
// checksums. Whatever the check lets through goes to the atlas as the launcher hands a font over,
// and the atlas bakes the printable ASCII characters and a block of 128 more picked by the input,
// the ASCII ones also at the launcher's title size. The atlas (Dear ImGui with its stb_truetype)
// is compiled into the harness with the sanitizers and its asserts on: an assert, a crash or a
// sanitizer report behind a font the check passed is a finding.
#include <imgui.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_font_file.h"

namespace {

uint32_t get16(const std::vector<uint8_t>& b, size_t at) { return uint32_t(b[at]) << 8 | b[at + 1]; }
uint32_t get32(const std::vector<uint8_t>& b, size_t at) { return get16(b, at) << 16 | get16(b, at + 2); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (24 - 8 * k));
}
uint32_t word_sum(const std::vector<uint8_t>& b, size_t at, size_t len) {
    uint32_t sum = 0;
    const uint8_t* p = b.data() + at;
    size_t i = 0;
    for (; i + 4 <= len; i += 4)
        sum += uint32_t(p[i]) << 24 | uint32_t(p[i + 1]) << 16 | uint32_t(p[i + 2]) << 8 | p[i + 3];
    for (size_t k = 0; i + k < len; ++k) sum += uint32_t(p[i + k]) << (24 - 8 * k);
    return sum;
}

// The bytes with every table checksum and head's adjustment made to match; empty when the table
// directory does not lie inside them (a collection's first font counts as any other font).
std::vector<uint8_t> with_checksums(const uint8_t* data, size_t size) {
    std::vector<uint8_t> b(data, data + size);
    size_t start = 0;
    if (size >= 16 && std::memcmp(data, "ttcf", 4) == 0) start = get32(b, 12);
    if (start > size || size - start < 12) return {};
    const size_t count = get16(b, start + 4);
    if ((size - start - 12) / 16 < count) return {};
    size_t head = SIZE_MAX;
    for (size_t i = 0; i < count; ++i) {
        const size_t e = start + 12 + 16 * i, at = get32(b, e + 8), len = get32(b, e + 12);
        if (at > size || len > size - at) return {};
        if (std::memcmp(&b[e], "head", 4) == 0 && head == SIZE_MAX && len >= 12) head = at;
    }
    if (head != SIZE_MAX) put32(b, head + 8, 0);
    for (size_t i = 0; i < count; ++i) {
        const size_t e = start + 12 + 16 * i;
        put32(b, e + 4, word_sum(b, get32(b, e + 8), get32(b, e + 12)));
    }
    if (head != SIZE_MAX && start == 0) put32(b, head + 8, 0xB1B0AFBAu - word_sum(b, 0, size));
    return b;
}

// Blocks where the launcher's fonts hold characters: Latin, punctuation, arrows and symbols,
// kana, kanji, full-width forms, emoji.
constexpr uint32_t kBlocks[] = {0x0000, 0x0100, 0x2000, 0x2100, 0x2300, 0x2400,  0x2500,  0x2600,  0x2700,
                                0x2B00, 0x3000, 0x4E00, 0x5200, 0x5600, 0x5A00,  0x5E00,  0x6200,  0x6600,
                                0x6A00, 0x6E00, 0x7200, 0x7600, 0x7A00, 0x7E00,  0x8200,  0x8600,  0x8A00,
                                0x8E00, 0x9200, 0x9600, 0x9A00, 0xFF00, 0x1F300, 0x1F500, 0x1F700, 0x1F900};

void draw(const uint8_t* data, size_t size) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; i += 1 + size / 64) hash = (hash ^ data[i]) * 16777619u;
    const uint32_t block = kBlocks[hash % (sizeof kBlocks / sizeof kBlocks[0])];
    const ImWchar ranges[] = {0x20, 0x7E, ImWchar(block), ImWchar(block + 0x7F), 0};

    ImGuiContext* ctx = ImGui::CreateContext();
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ImFontConfig cfg;
    cfg.OversampleH = cfg.OversampleV = 2;
    cfg.FontDataOwnedByAtlas = false;  // the atlas takes a copy of exactly these bytes
    ImFont* font = atlas->AddFontFromMemoryTTF(const_cast<uint8_t*>(data), int(size), 18.0f, &cfg, ranges);
    if (font) {
        atlas->Build();  // no renderer here: the atlas bakes every character of the ranges at 18 px
        ImFontBaked* title = font->GetFontBaked(18.0f * 1.55f);
        for (uint32_t c = 0x20; c <= 0x7E; ++c) title->FindGlyph(ImWchar(c));
    }
    ImGui::DestroyContext(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string why;
    if (launcher_font_data_usable(data, size, &why)) draw(data, size);
    const std::vector<uint8_t> fixed = with_checksums(data, size);
    if (fixed.empty() || std::memcmp(fixed.data(), data, size) == 0) return 0;  // nothing to mend: checked above
    if (launcher_font_data_usable(fixed.data(), fixed.size(), &why)) draw(fixed.data(), fixed.size());
    return 0;
}
