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
    const uint64_t disp = overlay_loader_get_dispatch_counts().native;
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
