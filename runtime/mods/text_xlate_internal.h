#pragma once
// The text translator's shared state and helpers (private to runtime/mods). The tables and lists
// live under g_mtx; the flags and counters the per-dispatch hook reads without it are atomics.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace xlate {

enum class Term : int32_t { None = 0, Nul = 1, Ffff = 2 };

struct TableEntry {
    std::string text;
    Term term = Term::Nul;
};

struct GlyphLabel {
    uint32_t addr = 0;
    uint32_t width = 0;
    std::vector<uint8_t> src;
    std::string text;
    bool patched = false;
};

struct MsgInplace {
    uint32_t addr = 0;
    std::vector<uint8_t> src;
    std::string text;
    Term term = Term::Nul;
    bool done = false;
};

struct VramPatch {
    int32_t x = 0, y = 0, w = 0, h = 0;
    std::vector<uint16_t> src, dst;
    uint64_t applied = 0;
};

struct NulSep {
    uint32_t addr = 0;
    bool done = false;
};

struct CapRec {
    uint8_t bytes[96] = {};
    uint8_t stored_len = 0;
    uint16_t len = 0;
    uint32_t addr = 0, pc = 0, ra = 0;
    uint64_t count = 0;
    Term term = Term::Nul;
    bool xl = false;
};

struct State {
    std::string lang = "en";
    std::string dir;
    std::unordered_map<uint64_t, TableEntry> table;
    std::unordered_map<uint64_t, CapRec> inv;
    std::vector<GlyphLabel> glyph_labels;
    std::vector<VramPatch> vram_patches;
    std::vector<MsgInplace> msg_inplace;
    std::vector<NulSep> msg_seps;
    int32_t glyph_pending = 0, msg_inplace_pending = 0, msg_sep_pending = 0, vram_patch_n = 0;
    std::atomic<bool> capture_on{false};
    std::atomic<bool> apply_armed{false};
    std::atomic<uint64_t> calls{0}, hits{0};
    uint32_t scratch_ring[32] = {};
    std::atomic<uint32_t> scratch_pos{0};
    std::mutex mtx;
};

State& g();

constexpr size_t kInventoryLimit = 60000;

// An address is in the RAM window when its bits 23..28 are clear; its byte is addr & 0x1FFFFF.
inline bool in_ram(uint32_t v) { return (v & 0x1F800000u) == 0; }
inline bool lead_byte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool trail_byte(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

uint64_t source_hash(const uint8_t* bytes, size_t n);
std::vector<uint8_t> hex_to_bytes(const std::string& text);
std::vector<uint16_t> hex_to_halfwords(const std::string& text);
// The caller holds g().mtx.
void load_tables_locked();

// The three encodings of a UTF-8 translation as full-width Shift-JIS.
enum class Variant { swap, label, message };
std::vector<uint8_t> encode(const std::string& utf8, Variant variant);

// Run from the dispatch hook every 512th call (the lock is taken inside).
void inplace_passes(uint8_t* ram);
// The caller holds g().mtx.
int vram_patches_apply_locked(int x, int y, int w, int h, bool force);

}  // namespace xlate
