/*
 * Reads a guest program image from disk and computes natively the register values its GTE cases
 * should produce. Loading checks the header, collects the cases and probes each input block; the
 * expected values then come from running those inputs through the emulated GTE. Callers must check
 * the load error first, because the second step relies on those bounds.
 */
#include "gte_guest_cases.h"

#include <fstream>
#include <iterator>

#include "core/cpu_state.h"
#include "devices/gte.h"

namespace {
// Testing the lower bound first matters: one byte below the base gives an offset of 2^64 - 1, and
// adding 4 would wrap it to 3. ok is never set back to true, so one flag can cover many reads.
uint32_t word_at(const GteGuestProgram& p, uint32_t address, bool* ok) {
    const uint64_t off = static_cast<uint64_t>(address) - p.load_address;
    if (address < p.load_address || off + 4 > p.image.size()) {
        *ok = false;
        return 0;
    }
    return p.image[off] | (p.image[off + 1] << 8) | (p.image[off + 2] << 16) |
           (static_cast<uint32_t>(p.image[off + 3]) << 24);
}
}  // namespace

std::string gte_guest_bin_path() { return std::string(KESTROVAN_GUEST_DIR) + "/gte_ops.bin"; }

GteGuestProgram gte_guest_load(const std::string& bin_path) {
    GteGuestProgram p;
    std::ifstream f(bin_path, std::ios::binary);
    if (!f) {
        p.error = "cannot open " + bin_path;
        return p;
    }
    p.image.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    bool ok = true;
    const uint32_t base = p.load_address;
    if (word_at(p, base + 8, &ok) != 0x43455447u || !ok) {
        p.error = bin_path + ": no GTEC header at offset 8";
        return p;
    }
    const uint32_t table = word_at(p, base + 12, &ok);
    const uint32_t count = word_at(p, base + 16, &ok);
    p.results_address = word_at(p, base + 20, &ok);
    for (uint32_t i = 0; i < count && ok; ++i)
        p.cases.push_back({word_at(p, table + 8 * i, &ok), word_at(p, table + 8 * i + 4, &ok)});
    // Offset 252 is the last word of the 256-byte block.
    for (const auto& c : p.cases) word_at(p, c.input + 252, &ok);
    if (!ok) p.error = bin_path + ": case table or input block outside the image";
    return p;
}

std::vector<uint32_t> gte_guest_expected(const GteGuestProgram& program) {
    std::vector<uint32_t> out;
    out.reserve(program.cases.size() * 64);
    CPUState cpu{};
    for (const auto& c : program.cases) {
        bool ok = true;
        for (uint32_t r = 0; r < 32; ++r) gte_write_ctrl(&cpu, r, word_at(program, c.input + 4 * r, &ok));
        for (uint32_t r = 0; r < 32; ++r) gte_write_data(&cpu, r, word_at(program, c.input + 128 + 4 * r, &ok));
        gte_execute(&cpu, c.command & 0x1FFFFFF);
        // Results list data before control registers, the reverse of the input block.
        for (uint32_t r = 0; r < 32; ++r) out.push_back(gte_read_data(&cpu, r));
        for (uint32_t r = 0; r < 32; ++r) out.push_back(gte_read_ctrl(&cpu, r));
    }
    return out;
}
