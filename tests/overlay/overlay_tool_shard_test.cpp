// Shards the recompiler tool builds from a capture against the interpreter, call by call: after
// every hand-back the registers, HI/LO, the load-shadow and multiplier timing state and the cycle
// count agree, and so does RAM at the end. The routines cover plain ALU loops (held cycles and
// settled step runs), loads of every width with their shadows (the inline RAM path), stores,
// multiply/divide, nested loops and calls out of the shard; each runs with nothing pending (the
// quiet budget), with an interrupt pending but masked (every check and fetch through the host),
// and with the shard never given the host's view (as on a host that does not offer it: the table's
// operations for everything). The host's gate for stores written straight into RAM is checked on
// its own.
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <functional>

#include "core/cpu_state.h"
#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_interp.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "harness/guest_harness.h"
#include "overlay/overlay_loader_internal.h"
#include "overlay/overlay_shard_view.h"
#include "overlay/shard_file.h"
#include "overlay_test_util.h"
#include "tool_shard_util.h"

namespace {

constexpr uint32_t kDest = 0x800A0000, kRet = 0x800A1000, kBuf = 0x80100000;
enum : uint32_t { zero = 0, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, t0 = 8, t1 = 9, t2 = 10, t3 = 11, s0 = 16, ra = 31 };

uint32_t R(uint32_t funct, uint32_t rd, uint32_t rs, uint32_t rt, uint32_t sa = 0) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
uint32_t I(uint32_t op, uint32_t rt, uint32_t rs, int32_t imm) { return op << 26 | rs << 21 | rt << 16 | (uint32_t(imm) & 0xFFFF); }
// Branch at word index `at` to word index `to`.
uint32_t B(uint32_t op, uint32_t rs, uint32_t rt, int at, int to) { return I(op, rt, rs, to - at - 1); }
uint32_t J(uint32_t op, int to) { return op << 26 | (((kDest >> 2) + uint32_t(to)) & 0x03FFFFFF); }
constexpr uint32_t kNop = 0;
uint32_t addu(uint32_t d, uint32_t s, uint32_t t) { return R(0x21, d, s, t); }
uint32_t addiu(uint32_t t, uint32_t s, int32_t i) { return I(9, t, s, i); }

struct Routine {
    const char* name;
    std::vector<uint32_t> words;
    uint32_t executed;  // words the interpreter runs (from kDest), the rest is data or another function
    uint64_t native = 60;  // native calls at least
    // Before each call the page's executed-word mark is dropped, as a DMA bringing the code in
    // drops it: only the loader's watch over the shard's words then sees a store into them.
    bool fresh_page = false;
};

const std::vector<Routine> kRoutines = {
    {"alu_loop",  // the bench's routine: six ALU words a round
     {addu(v0, zero, zero), I(0xD, t0, zero, 0x1234), addu(v0, v0, a0), R(0, t1, 0, v0, 3), R(0x26, t0, t0, t1),
      addiu(a0, a0, -1), B(5, a0, zero, 6, 2), addu(v0, v0, t0), I(0x2B, v0, a1, 0), R(8, 0, ra, 0), kNop},
     11},
    {"loads_and_shadows",
     {addu(v0, zero, zero), I(0x23, t0, a1, 0), I(0x21, t1, a1, 2), addu(v0, v0, t0), I(0x24, t2, a1, 5),
      addu(v0, v0, t2), I(0x22, t3, a1, 7), I(0x26, t3, a1, 4), R(0x26, v0, v0, t3), I(0x25, t1, a1, 6),
      addu(v0, v0, t1), I(0x20, t2, a1, 3), R(0x23, v0, v0, t2), addiu(a1, a1, 8), addiu(a0, a0, -1),
      B(5, a0, zero, 15, 1), I(0x23, t0, a1, -4), addu(v0, v0, t0), R(8, 0, ra, 0), kNop},
     20},
    {"stores",
     {I(0x2B, a0, a1, 0), I(0x29, a0, a1, 4), I(0x28, a0, a1, 6), I(0x2A, a0, a1, 9), I(0x2E, a0, a1, 12),
      addiu(a1, a1, 16), addiu(a0, a0, -1), B(7, a0, zero, 7, 0), I(0x2B, a0, a1, 0), R(8, 0, ra, 0), kNop},
     11},
    {"multiply_divide",
     {I(0xD, v0, zero, 1), R(0x18, 0, v0, a0), R(0x12, v0, 0, 0), addiu(v0, v0, 7), R(0x1B, 0, v0, a0),
      R(0x10, t0, 0, 0), addu(v0, v0, t0), addiu(a0, a0, -1), B(5, a0, zero, 8, 1), kNop, R(0x11, 0, v0, 0),
      R(0x13, 0, a0, 0), R(8, 0, ra, 0), kNop},
     14},
    {"nested_loops",
     {addu(v0, zero, zero), I(0xD, t0, zero, 5), R(0x2A, t1, t0, a0), addu(v0, v0, t1), I(0xB, t2, v0, 100),
      R(4, t3, t0, t2), R(0x25, v0, v0, t3), addiu(t0, t0, -1), B(1, t0, 1, 8, 2), R(2, v1, 0, v0, 1),
      addiu(a0, a0, -1), B(6, a0, zero, 11, 15), kNop, J(2, 1), R(0x26, v0, v0, v1), R(8, 0, ra, 0), kNop},
     17},
    {"table_multiply_store",  // the demo overlays' shape: byte table reads into multiplies, three
                              // stores a round into an open page and one into the kernel area
     {addu(v0, zero, zero), I(0x24, t0, a1, 0), I(0xC, t1, a0, 3), addiu(t1, t1, 2), R(0x18, 0, t0, t1),
      I(0x24, t2, a1, 1), R(0x19, 0, a0, a0), addiu(t3, a0, 1), addu(v0, v0, t2), R(0x12, t1, 0, 0),
      I(0x2B, t1, a1, 0x100), I(0x29, t3, a1, 0x104), I(0x28, t2, a1, 0x107), I(0x2B, v0, zero, 0x7F00),
      addiu(a0, a0, -1), B(5, a0, zero, 15, 1), addiu(a1, a1, 4), R(8, 0, ra, 0), kNop},
     19},
    {"patches_its_own_code",  // its first word becomes addiu v0,v0,2: from the second call on the
                              // shard no longer matches RAM and the interpreter runs the new word
                              // (a kernel-area store first, so the bus has read its switches)
     {addiu(v0, v0, 1), I(0x2B, v0, zero, 0x7F00), I(0xF, a2, zero, kDest >> 16), I(0xF, t0, zero, 0x2442),
      I(0xD, t0, t0, 2), I(0x2B, t0, a2, 0), R(8, 0, ra, 0), kNop},
     8, 1, true},
    {"loads_into_registers_named_nowhere_else",  // the tool once left their locals undeclared
     {I(0x23, s0, a1, 0), I(0x20, t3, a1, 1), I(0x22, t2, a1, 5), R(8, 0, ra, 0), kNop}, 5},
    {"calls_out",  // a leaf at word 16, called through the dispatcher
     {addu(a2, ra, zero), J(3, 16), addiu(a0, a0, -1), B(5, a0, zero, 3, 1), kNop, R(8, 0, a2, 0), kNop, kNop,
      kNop, kNop, kNop, kNop, kNop, kNop, kNop, kNop, addiu(v0, v0, 3), R(8, 0, ra, 0), R(0, v0, 0, v0, 1)},
     7},
};

struct Snapshot {
    uint32_t r[32], hi, lo;
    uint8_t reg_delay[33], delay_index, last_load_reg, pending_load_reg;
    uint32_t pending_load_delay;
    uint64_t muldiv_ready, cycles;
};
Snapshot snap(const CPUState& c) {
    Snapshot s{};
    std::memcpy(s.r, c.r, sizeof s.r);
    s.hi = c.hi;
    s.lo = c.lo;
    std::memcpy(s.reg_delay, c.reg_delay, sizeof s.reg_delay);
    s.delay_index = c.delay_index;
    s.last_load_reg = c.last_load_reg;
    s.pending_load_reg = c.pending_load_reg;
    s.pending_load_delay = c.pending_load_delay;
    s.muldiv_ready = c.muldiv_ready;
    s.cycles = psx_get_cycle_count();
    return s;
}

struct Outcome {
    std::vector<Snapshot> calls;
    std::vector<uint8_t> ram;
    uint64_t native = 0;
};

enum class Mode { kQuiet, kMaskedIrq, kNoView };

// The shard's own overlay_init_view, called again with no view.
void withdraw_view(const std::string& root) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (e.path().extension() != ".so") continue;
        void* lib = shard_library_reopen(e.path().c_str());
        ASSERT_NE(lib, nullptr) << e.path();
        auto init_view = reinterpret_cast<void (*)(const void*)>(dlsym(lib, "overlay_init_view"));
        ASSERT_NE(init_view, nullptr);
        init_view(nullptr);
        dlclose(lib);
    }
}

Outcome run(const Routine& rt, bool shard, Mode mode) {
    Outcome o;
    TempTree tree;
    CPUState cpu{};
    overlay_loader_reset_for_tests();
    guest_harness_boot(&cpu, 0x80010000);
    put_words(kDest, rt.words);
    put_words(kRet, {kNop, kNop});
    std::vector<uint32_t> data(2048);
    for (size_t k = 0; k < data.size(); ++k) data[k] = uint32_t(k * 0x9E3779B1u) ^ 0x80008001u;
    put_words(kBuf, data);
    if (shard) {
        std::vector<uint32_t> executed;
        for (uint32_t k = 0; k < rt.executed; ++k) executed.push_back(kDest + 4 * k);
        write_text(tree.path("capture.json"), capture_of_ram(kDest, 0x400, executed, kDest));
        std::string err;
        EXPECT_TRUE(build_tool_shard(tree.root, tree.path("capture.json"), &err)) << err;
        overlay_loader_init(tree.root.c_str(), "GAME", 1);
    }
    if (mode == Mode::kMaskedIrq) {  // pending and enabled in I_MASK, but SR keeps it out
        i_mask |= 1;
        i_stat |= 1;
        cpu.cop0[COP0_SR] &= ~1u;
    }
    for (uint32_t k = 0; k < 60; ++k) {
        if (k == 1 && shard && mode == Mode::kNoView) withdraw_view(tree.root);  // the first call loaded it
        cpu.r[4] = 1 + (k * 37) % 90;
        cpu.r[5] = kBuf + 16 * (k % 8);
        cpu.r[31] = kRet;
        if (rt.fresh_page) g_dirty_ram_exec_page_bitmap[kDest >> 17 & 15] &= ~(1u << ((kDest >> 12) & 31));
        dirty_ram_dispatch(&cpu, kDest, kRet);
        o.calls.push_back(snap(cpu));
    }
    o.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x200000);
    o.native = overlay_loader_get_dispatch_counts().native;
    overlay_loader_reset_for_tests();
    return o;
}

TEST(OverlayToolShard, EveryHandBackMatchesTheInterpreter) {
    for (const Routine& rt : kRoutines)
        for (Mode mode : {Mode::kQuiet, Mode::kMaskedIrq, Mode::kNoView}) {
            SCOPED_TRACE(std::string(rt.name) + (mode == Mode::kMaskedIrq ? " (interrupt pending, masked)"
                                                 : mode == Mode::kNoView  ? " (no view)"
                                                                          : ""));
            const Outcome interp = run(rt, false, mode), native = run(rt, true, mode);
            EXPECT_EQ(interp.native, 0u);
            EXPECT_GE(native.native, rt.native);
            ASSERT_EQ(native.calls.size(), interp.calls.size());
            for (size_t k = 0; k < interp.calls.size(); ++k) {
                const Snapshot &a = interp.calls[k], &b = native.calls[k];
                SCOPED_TRACE("call " + std::to_string(k));
                for (int r = 0; r < 32; ++r) EXPECT_EQ(b.r[r], a.r[r]) << "r" << r;
                EXPECT_EQ(b.hi, a.hi);
                EXPECT_EQ(b.lo, a.lo);
                for (int r = 0; r < 33; ++r) EXPECT_EQ(b.reg_delay[r], a.reg_delay[r]) << "reg_delay[" << r << "]";
                EXPECT_EQ(b.delay_index, a.delay_index);
                EXPECT_EQ(b.last_load_reg, a.last_load_reg);
                EXPECT_EQ(b.pending_load_reg, a.pending_load_reg);
                EXPECT_EQ(b.pending_load_delay, a.pending_load_delay);
                EXPECT_EQ(b.muldiv_ready, a.muldiv_ready);
                ASSERT_EQ(b.cycles, a.cycles);
            }
            EXPECT_TRUE(native.ram == interp.ram) << "RAM differs";
        }
}

// A shard writes a store straight into RAM only on a page the host opened for it; each thing that
// must see a store there keeps the page closed, and only while it is there.
TEST(OverlayToolShard, StorePagesStayClosedWhileAnythingMustSeeTheirStores) {
    CPUState cpu{};
    overlay_loader_reset_for_tests();
    guest_harness_boot(&cpu, 0x80010000);
    constexpr uint32_t kPage = 0x100000, kBit = 1u << ((kPage >> 12) & 31), kWord = kPage >> 17;
    uint32_t& exec = g_dirty_ram_exec_page_bitmap[kWord];
    uint32_t& watch = g_dirty_ram_overlay_watch_bitmap[kWord];
    uint32_t& walk = g_dma_walk_watch_bitmap[kWord];
    static const uint8_t image[4] = {};
    const auto hook32 = cpu.write32;
    const uint32_t hook_off = g_bus_word_hook_off;
    const int hook_all = g_bus_word_hook_all;
    struct Case {
        const char* what;
        uint32_t off;  // where the store goes
        std::function<void(bool)> set;
    };
    const std::vector<Case> cases = {
        {"kernel area", 0x8000, [](bool) {}},
        {"BIOS shell window", 0x40010, [](bool) {}},
        {"executed words on the page", kPage + 4, [&](bool on) { exec = on ? exec | kBit : exec & ~kBit; }},
        {"overlay watch", kPage + 4, [&](bool on) { watch = on ? watch | kBit : watch & ~kBit; }},
        {"GPU list walk reads ahead", kPage + 4, [&](bool on) { walk = on ? walk | kBit : walk & ~kBit; }},
        {"game-text image reaching into the page", kPage + 4,
         [&](bool on) {
             g_dirty_ram_text_ref_image = on ? image : nullptr;
             g_dirty_ram_text_ref_lo = on ? kPage - 8 : 0;
             g_dirty_ram_text_ref_hi = on ? kPage + 2 : 0;
         }},
        {"game word hook on the page", kPage + 4, [&](bool on) { g_bus_word_hook_off = on ? kPage + 0xFFC : hook_off; }},
        {"game word hooks not yet read", kPage + 4, [&](bool on) { g_bus_word_hook_all = on ? -1 : 0; }},
        {"write trace", kPage + 4, [&](bool on) { g_psx_ram_store_hooks = on ? uint32_t{kRamStoreHookWriteTrace} : 0u; }},
        {"load/store recording", kPage + 4, [&](bool on) { g_ls_mode = on ? 1 : 0; }},
        {"data-shard recording", kPage + 4, [&](bool on) { g_ds_recording = on ? 1 : 0; }},
        {"cache isolated", kPage + 4,
         [&](bool on) { cpu.cop0[COP0_SR] = on ? cpu.cop0[COP0_SR] | 1u << 16 : cpu.cop0[COP0_SR] & ~(1u << 16); }},
        {"another bus hook", kPage + 4, [&](bool on) { cpu.write32 = on ? +[](uint32_t, uint32_t) {} : hook32; }},
    };
    g_bus_word_hook_all = 0;
    EXPECT_EQ(overlay_shard_store_page(&cpu, kPage + 4), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set(true);
        EXPECT_EQ(overlay_shard_store_page(&cpu, c.off), 0);
        c.set(false);
        if (c.off == kPage + 4) {
            EXPECT_EQ(overlay_shard_store_page(&cpu, c.off), 1);
        }
    }
    g_bus_word_hook_all = hook_all;
}

}  // namespace
