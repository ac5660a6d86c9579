// Real guest code: a program copies a routine into RAM above the overlay floor and calls it. A
// shard written for that routine, honouring the calling contract (icache fetches through the
// table, one step per word with its load-shadow bookkeeping, cycles held and flushed, the store
// through the CPU's bus hook), leaves the machine exactly as the interpreter does.
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "core/psx_cycles.h"
#include "harness/guest_harness.h"
#include "overlay/overlay_loader_internal.h"
#include "overlay_test_util.h"

namespace {

constexpr uint32_t kHash = 0x00000001;
constexpr uint32_t kDest = 0x800A0000, kLen = 9 * 4;

// The routine (see guest/tests/overlay/ovl_call.S), word for word.
const char* const kRoutineShard = R"(
typedef void (*fetch_fn)(CPUState*, uint32_t);
static uint32_t held;
void overlay_flush_cycles(void) {
    if (held) { uint32_t n = held; held = 0; ((adv_fn)T[3])(n); }
}
#define FETCH(pc) ((fetch_fn)T[21])(cpu, pc)
static inline __attribute__((always_inline)) void step(CPUState* cpu, uint32_t regs) {
    uint8_t* shadow = &cpu->reg_delay[cpu->delay_index];
    if (*shadow) --*shadow; else ++held;
    const uint8_t p = cpu->pending_load_reg, di = cpu->delay_index, pd = (uint8_t)cpu->pending_load_delay;
    regs &= ~1u;
    while (regs) { cpu->reg_delay[__builtin_ctz(regs)] = 0; regs &= regs - 1; }
    cpu->reg_delay[p] = pd;
    cpu->last_load_reg = p;
    cpu->delay_index = (uint8_t)(di | (p & 31));
    cpu->pending_load_reg = 32;
}
#define R(n) (1u << (n))
void func_800A0000(CPUState* cpu) {
    uint32_t* r = cpu->r;
    FETCH(0x800A0000); step(cpu, R(0) | R(2));          r[2] = 0;                    /* move v0, zero */
    FETCH(0x800A0004); step(cpu, R(8));                  r[8] = 0x1234;               /* li t0, 0x1234 */
    for (;;) {
        FETCH(0x800A0008); step(cpu, R(2) | R(4));       r[2] += r[4];                /* addu v0, v0, a0 */
        FETCH(0x800A000C); step(cpu, R(9) | R(2));       r[9] = r[2] << 3;            /* sll t1, v0, 3 */
        FETCH(0x800A0010); step(cpu, R(8) | R(9));       r[8] ^= r[9];                /* xor t0, t0, t1 */
        FETCH(0x800A0014); step(cpu, R(4));              r[4] -= 1;                   /* addiu a0, a0, -1 */
        FETCH(0x800A0018); step(cpu, R(4));              const int taken = r[4] != 0; /* bnez a0, 2b */
        FETCH(0x800A001C); step(cpu, R(2) | R(8));       r[2] += r[8];                /* addu v0, v0, t0 */
        if (!taken) break;
        overlay_flush_cycles();
        ((ci_at_fn)T[2])(cpu, 0x800A0008);
    }
    overlay_flush_cycles();
    FETCH(0x800A0020); step(cpu, R(2) | R(5));
    ((void (*)(uint32_t, uint32_t))cpu->bus[1])(r[5], r[2]);                         /* sw v0, 0(a1) */
    FETCH(0x800A0024); step(cpu, R(31));                const uint32_t target = r[31]; /* jr ra */
    FETCH(0x800A0028); step(cpu, 0);                                                  /* nop */
    overlay_flush_cycles();
    cpu->pc = target;
}
)";

struct Outcome {
    CPUState cpu{};
    GuestRun run;
    std::vector<uint8_t> ram;
};

Outcome run_program(bool with_shards, const std::string& root) {
    Outcome o;
    overlay_loader_reset_for_tests();
    const uint32_t entry = guest_harness_boot_exe(&o.cpu, guest_harness_exe_path("ovl_call"));
    EXPECT_NE(entry, 0u);
    if (with_shards) overlay_loader_init(root.c_str(), "GAME", kHash);
    o.run = guest_harness_run(&o.cpu, 50'000'000);
    o.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x200000);
    return o;
}

TEST(OverlayGuest, ShardRunMatchesTheInterpretedRun) {
    TempTree t;
    const Outcome interp = run_program(false, t.root);
    ASSERT_TRUE(interp.run.returned);
    ASSERT_EQ(guest_harness_ram_word(kGuestResultAddr), kGuestDoneMagic);
    // The routine's bytes as the program left them at kDest.
    const uint32_t crc = ram_crc({{kDest & 0x1FFFFF, kLen}});
    const std::string dir = shard_folder(t.root, "GAME", "gcc", kHash);
    std::string err;
    std::string src = shard_source({}, 22);
    const std::string flush = "void overlay_flush_cycles(void) {}\n";
    src.erase(src.find(flush), flush.size());
    ASSERT_TRUE(compile_shard(dir + "/000a0000_00000001.so", src + kRoutineShard, &err)) << err;
    write_text(dir + "/000a0000_00000001.ranges", manifest_text({{kDest, crc, {{kDest, kLen}}}}));

    const Outcome native = run_program(true, t.root);
    ASSERT_TRUE(native.run.returned);
    uint64_t disp = 0;
    overlay_loader_get_dispatch_counts(&disp, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(disp, 3u) << overlay_loader_last_msg();
    EXPECT_EQ(native.run.cycles, interp.run.cycles);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(native.cpu.r[i], interp.cpu.r[i]) << "r" << i;
    EXPECT_EQ(native.cpu.hi, interp.cpu.hi);
    EXPECT_EQ(native.cpu.lo, interp.cpu.lo);
    EXPECT_TRUE(native.ram == interp.ram) << "RAM differs";
    for (int i = 0; i < 4; ++i) EXPECT_NE(guest_harness_ram_word(0x80100000 + 4 * i), 0u) << i;
    overlay_loader_reset_for_tests();
}

}  // namespace
