/*
 * Exercises the memory bus through guest reads and writes of each width, checking how address,
 * width and byte lane decide what is reached: RAM, scratchpad, ROM, the mod windows, cache
 * control, interrupt registers or device ports. For devices, a test plants a value in a fake and
 * reads it through the bus, or writes through the bus and inspects the address and value the fake
 * recorded. Running counters are mostly compared with a snapshot taken just before. The last part
 * covers loading the BIOS image, where failures end the process, so those calls run in a child
 * process through EXPECT_EXIT.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/memory_debug.h"
#include "core/machine_exit.h"
#include "core/trace_hooks.h"
#include "core_test_machine.h"

namespace {

using Bus = CoreMachine;

TEST_F(Bus, RamMirrorsInEverySegment) {
    psx_write_word(0x80000004, 0xCAFEF00D);
    // The 2 MiB of RAM repeat through an 8 MiB window, so offsets 0x200004 and 0x600004 fold back
    // to 4, and the segment bits do not matter either.
    for (uint32_t a : {0x00000004u, 0x00200004u, 0x80200004u, 0xA0600004u, 0x00600004u})
        EXPECT_EQ(psx_read_word(a), 0xCAFEF00Du) << std::hex << a;
    // Memory is little-endian: 0xCAFEF00D at 4 puts 0xCAFE in the halfword at 6 and 0xCA in the
    // byte at 7.
    EXPECT_EQ(psx_read_half(0x00600006), 0xCAFEu);
    EXPECT_EQ(psx_read_byte(0xA0000007), 0xCAu);
    psx_write_byte(0x00600005, 0x11);
    psx_write_half(0xA0200006, 0x2233);
    // Byte 5 became 0x11 and the halfword at 6 became 0x2233, each through a different mirror,
    // while byte 4 keeps 0x0D.
    EXPECT_EQ(psx_read_word(4), 0x2233110Du);
}

TEST_F(Bus, UnmappedExpansionScratchpadAndRom) {
    struct Case {
        uint32_t addr, word, half, byte;
    } cases[] = {
        {0x1F000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},  // expansion gap: all ones at every width
        {0x1F7FFFFC, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
        {0x00800000, 0, 0, 0},                             // beyond the RAM window: nothing
        {0x1EEFFFFC, 0, 0, 0},
        {0x1F800400, 0, 0, 0},                             // past the scratchpad
        {0x1FC80000, 0, 0, 0},                             // past the ROM
        {0x20000000 + 0x1FC00004, core_test_bios_word(1), core_test_bios_word(1) & 0xFFFF,
         core_test_bios_word(1) & 0xFF},                   // 0x3FC00004 reduces to ROM
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        EXPECT_EQ(psx_read_word(c.addr), c.word);
        EXPECT_EQ(psx_read_half(c.addr), c.half);
        EXPECT_EQ(psx_read_byte(c.addr), c.byte);
    }
    // ROM is read-only; expansion writes vanish.
    psx_write_word(0xBFC00000, 0);
    EXPECT_EQ(psx_read_word(0xBFC00000), core_test_bios_word(0));
    // This is the last ROM word, read through the other segment: offset 0x7FFFC divided by 4 is
    // word 0x1FFFF.
    EXPECT_EQ(psx_read_word(0x9FC7FFFC), core_test_bios_word(0x1FFFF));
    psx_write_word(0x1F000000, 0);
    EXPECT_EQ(psx_read_word(0x1F000000), 0xFFFFFFFFu);
    // Scratchpad.
    psx_write_word(0x1F8003FC, 0x01020304);
    psx_write_byte(0x9F800000, 0x77);
    EXPECT_EQ(psx_read_word(0x1F8003FC), 0x01020304u);
    EXPECT_EQ(psx_read_half(0x1F8003FE), 0x0102u);
    EXPECT_EQ(psx_read_byte(0x1F800000), 0x77u);
}

TEST_F(Bus, ModWindowsAllocateZeroedMemoryAndAreVisibleToTheGuest) {
    // The bump pointers never reset, so the whole sequence lives in one test.
    EXPECT_EQ(psx_read_word(0x1F000000), 0xFFFFFFFFu);
    // Three refusals return 0: an alignment of 3, a size of zero, and an alignment of 8192. None
    // of them may use up space, because the next allocation still gets the start of the window.
    EXPECT_EQ(psx_mod_memory_alloc(1, 3), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(0, 4), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(4, 8192), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(16, 4), 0x9F000000u);
    EXPECT_EQ(psx_read_word(0x1F000000), 0u);
    psx_write_word(0x9F00000C, 0xAABBCCDD);
    EXPECT_EQ(psx_read_word(0x1F00000C), 0xAABBCCDDu);
    EXPECT_EQ(psx_read_word(0x1F000010), 0xFFFFFFFFu);  // past the allocated part
    EXPECT_EQ(psx_read_half(0x1F00000E), 0xAABBu);
    EXPECT_EQ(psx_read_byte(0x1F00000F), 0xAAu);
    EXPECT_EQ(psx_mod_memory_alloc(1, 0), 0x9F000010u);  // align 0 means 1
    // The one-byte block ended at 0x11, so an alignment of 16 moves this one up to 0x20. It ends
    // at 0x24, where the next allocation begins.
    EXPECT_EQ(psx_mod_memory_alloc(4, 16), 0x9F000020u);
    // The request fills the window to its last byte, showing that an exact fit is accepted; after
    // it even a single byte is refused.
    EXPECT_EQ(psx_mod_memory_alloc(0x100000 - 0x24, 1), 0x9F000024u);
    EXPECT_EQ(psx_mod_memory_alloc(1, 1), 0u);  // window exhausted
    EXPECT_EQ(psx_read_word(0x1F0FFFFC), 0u);

    EXPECT_EQ(psx_read_word(0x80F00000), 0u);  // nothing allocated: unmapped
    // Before anything is allocated, the DMA address folds into RAM like any mirror: 0xF00010 &
    // 0x1FFFFC is 0x100010. After the allocation below, the same region resolves to itself, with
    // the low two bits dropped.
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80F00010), 0x00F00010u & 0x1FFFFCu);
    // One block takes the whole 1 MiB window, and an alignment of 4096 is still accepted, unlike
    // the 8192 refused above.
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(0x100000, 4096), 0x80F00000u);
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(1, 1), 0u);
    psx_write_word(0x80F00010, 0x12345678);
    EXPECT_EQ(psx_read_word(0x00F00010), 0x12345678u);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80F00012), 0xF00010u);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80010012), 0x010010u);
}

TEST_F(Bus, CacheControlAndKseg2) {
    psx_write_word(0xFFFE0130, 0x1E988);
    EXPECT_EQ(psx_read_word(0xFFFE0130), 0x1E988u);
    EXPECT_EQ(memory_get_cache_ctrl(), 0x1E988u);
    // Two reads and two writes below are ignored and counted. The halfword store of 1 must also
    // leave the register at 0x1E988.
    uint64_t r0 = g_kseg2_ignored_reads, w0 = g_kseg2_ignored_writes;
    EXPECT_EQ(psx_read_half(0xFFFE0130), 0u);  // only word accesses reach the register
    EXPECT_EQ(psx_read_word(0xC0000000), 0u);
    psx_write_half(0xFFFE0130, 1);
    psx_write_word(0xC0000000, 1);
    EXPECT_EQ(g_kseg2_ignored_reads, r0 + 2);
    EXPECT_EQ(g_kseg2_ignored_writes, w0 + 2);
    EXPECT_EQ(memory_get_cache_ctrl(), 0x1E988u);
}

TEST_F(Bus, IsolatedCacheDropsEveryStoreButCacheControl) {
    psx_write_word(0x100, 0x11111111);
    // Status bit 16 isolates the cache: stores no longer reach RAM or the scratchpad, while the
    // cache control register still takes them.
    cpu.cop0[COP0_SR] |= 0x10000;
    uint64_t stores = g_guest_store_count;
    psx_write_word(0x100, 0);
    psx_write_half(0x100, 0);
    psx_write_byte(0x80000100, 0);
    psx_write_word(0x1F800000, 5);
    psx_write_word(0xFFFE0130, 0x804);
    EXPECT_EQ(psx_read_word(0x100), 0x11111111u);
    EXPECT_EQ(psx_read_word(0x1F800000), 0u);
    EXPECT_EQ(memory_get_cache_ctrl(), 0x804u);
    EXPECT_EQ(g_guest_store_count, stores + 5);  // counted, then dropped
    cpu.cop0[COP0_SR] &= ~0x10000u;
    // With the bit cleared again stores land, and the byte at the lowest address replaces the low
    // end of the word.
    psx_write_byte(0x100, 0x22);
    EXPECT_EQ(psx_read_word(0x100), 0x11111122u);
}

// Lanes outside the access act as if ones were written. A byte 0xFE at offset 1 therefore works as
// the mask 0xFEFF, and 0x301 becomes 0x201.
TEST_F(Bus, IstatAcknowledgeClearsOnlyZeroBitsInWrittenLanes) {
    struct Case {
        const char* what;
        int width;
        uint32_t addr, value, before, after;
    } cases[] = {
        {"word ack bit 0", 4, 0x1F801070, 0xFFFFFFFE, 0x009, 0x008},
        {"word ack all", 4, 0x1F801070, 0, 0x7FF, 0},
        {"half low lane", 2, 0x1F801070, 0xFFF7, 0x009, 0x001},
        {"half high lane touches nothing", 2, 0x1F801072, 0, 0x7FF, 0x7FF},
        {"byte lane 1", 1, 0x1F801071, 0xFE, 0x301, 0x201},
        {"byte lane 0", 1, 0x1F801070, 0x00, 0x301, 0x300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        i_stat = c.before;
        if (c.width == 4) psx_write_word(c.addr, c.value);
        if (c.width == 2) psx_write_half(c.addr, c.value);
        if (c.width == 1) psx_write_byte(c.addr, c.value);
        EXPECT_EQ(i_stat, c.after);
    }
    i_stat = 0x9;
    uint64_t acks = g_vblank_ack_count;
    // Clearing a pending bit 0 counts as one vblank acknowledgement; bit 3 stays pending.
    psx_write_word(0x1F801070, 0xFFFFFFFE);
    EXPECT_EQ(i_stat, 0x8u);
    EXPECT_EQ(g_vblank_ack_count, acks + 1);
}

TEST_F(Bus, ImaskWritesLanesTraceAndCauseMirror) {
    psx_write_word(0x1F801074, 0xFFFFFFFF);
    // Only the eleven interrupt lines are kept, so a word of all ones reads back as 0x7FF.
    EXPECT_EQ(i_mask, 0x7FFu);
    psx_write_half(0x1F801076, 0);  // upper lane: bits 0-15 untouched
    EXPECT_EQ(i_mask, 0x7FFu);
    // The byte at offset 1 covers bits 8 to 15, so zeroing it takes 0x7FF down to 0x0FF.
    psx_write_byte(0x1F801075, 0x00);
    EXPECT_EQ(i_mask, 0x0FFu);
    psx_write_half(0x1F801074, 0x0001);
    EXPECT_EQ(i_mask, 0x001u);
    EXPECT_EQ(psx_read_word(0x1F801074), 0x001u);
    EXPECT_EQ(psx_read_half(0x1F801074), 0x001u);
    EXPECT_EQ(psx_read_byte(0x1F801075), 0x00u);

    // Assigning i_stat directly bypasses the bus, so Cause has to be refreshed by hand. The mask
    // write further down updates it by itself: pending 1 and mask 2 share no bit, so 0x400 goes
    // away.
    i_stat = 1;
    psx_irq_refresh_cause_ip2();
    EXPECT_EQ(cpu.cop0[COP0_CAUSE] & 0x400, 0x400u);
    psx_write_word(0x1F801074, 0x2);
    EXPECT_EQ(cpu.cop0[COP0_CAUSE] & 0x400, 0u);

    int idx;
    uint32_t count;
    const ImaskTraceRecord* trace = memory_get_imask_trace(&idx, &count);
    // The index names the slot to be filled next, so the newest record sits one before it. Adding
    // the size before subtracting keeps the index from going negative when it is 0.
    const ImaskTraceRecord& last = trace[(idx + kImaskTraceSize - 1) % kImaskTraceSize];
    EXPECT_EQ(last.before, 0x1u);
    EXPECT_EQ(last.after, 0x2u);
    EXPECT_EQ(last.width, 32);
    EXPECT_GE(count, 5u);
}

TEST_F(Bus, ImaskBit7HoldForMemoryCardHandOff) {
    psx_write_word(0x1F801074, 0x80);
    // The snapshot comes after the first write, so that write's setting of bit 7 is not part of
    // the counts checked below.
    uint32_t sets = memory_get_imask_bit7_set_count(), clears = memory_get_imask_bit7_clear_count();
    g_fake_dev.hold_bit7 = 1;
    psx_write_word(0x1F801074, 0x01);
    EXPECT_EQ(i_mask, 0x81u);
    EXPECT_EQ(i_stat & 0x80, 0x80u);
    EXPECT_EQ(memory_get_imask_bit7_clear_count(), clears);
    EXPECT_EQ(g_fake_dev.handoff_old, 0x80u);
    EXPECT_EQ(g_fake_dev.handoff_new, 0x81u);
    g_fake_dev.hold_bit7 = 0;
    // The same write without the hold goes through unchanged, so now the clear is counted.
    psx_write_word(0x1F801074, 0x01);
    EXPECT_EQ(i_mask, 0x01u);
    EXPECT_EQ(memory_get_imask_bit7_clear_count(), clears + 1);
    psx_write_byte(0x1F801074, 0x80);
    EXPECT_EQ(memory_get_imask_bit7_set_count(), sets + 1);
}

TEST_F(Bus, EveryRegisterAccessFirstSyncsDevicesToNow) {
    // Stepped cycles first gather in a batch. The assertion makes sure something is waiting, since
    // otherwise a zero batch after the access would prove nothing.
    for (int i = 0; i < 20; ++i) psx_cyc_step(&cpu, 0);
    ASSERT_GT(g_psx_cyc_batch, 0u);
    (void)psx_read_word(0x1F801074);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    // The fake's clock must equal the full cycle count, so the device has seen the batched cycles
    // before the register is read.
    EXPECT_EQ(g_fake_dev.sio_advanced, psx_cycle_count);
    for (int i = 0; i < 7; ++i) psx_cyc_step(&cpu, 0);
    psx_write_byte(0x1F801040, 1);
    EXPECT_EQ(g_fake_dev.cdrom_advanced, psx_cycle_count);
    uint64_t accesses = g_mmio_access_count;
    (void)psx_read_half(0x1F801C00);
    EXPECT_EQ(g_mmio_access_count, accesses + 1);
}

TEST_F(Bus, IstatReadTicksTheSerialPortFirst) {
    g_core_fake_log_on = true;
    // The pending value fits in the low byte, so all three widths return the same number. Each
    // read ticks the port once with 0 cycles, which gives three ticks.
    i_stat = 0x44;
    EXPECT_EQ(psx_read_word(0x1F801070), 0x44u);
    EXPECT_EQ(psx_read_half(0x1F801070), 0x44u);
    EXPECT_EQ(psx_read_byte(0x1F801070), 0x44u);
    EXPECT_EQ(g_fake_dev.sio_ticks0, 3);
    EXPECT_EQ(g_core_fake_log.back(), "sio_tick 0");
}

TEST_F(Bus, OpenBusCounting) {
    struct Case {
        int width;
        uint32_t addr;
        bool counted;
    } cases[] = {
        {1, 0x1F801100, true},   // byte reads of the root counters are open bus
        {2, 0x1F801800, true},   // halfword reads of the CD-ROM
        {2, 0x1F801810, true},   // halfword reads of the GPU
        {1, 0x1F801050, true},   // SIO1 bytes
        {1, 0x1F801C00, true},   // SPU bytes
        {4, 0x1F801064, true},   // beside RAM_SIZE
        {4, 0x1F801078, true},
        {2, 0x1F802000, true},   // expansion 2 halfwords
        {4, 0x1F802000, false},  // expansion 2 words and bytes read 0 uncounted
        {1, 0x1F802041, false},
        {4, 0x1F803000, true},
    };
    // Each of these reads returns 0, so the counter is the only thing that tells open bus from a
    // region that quietly reads as zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        uint64_t before = g_io_openbus_reads;
        uint32_t v = c.width == 4 ? psx_read_word(c.addr) : c.width == 2 ? psx_read_half(c.addr) : psx_read_byte(c.addr);
        EXPECT_EQ(v, 0u);
        EXPECT_EQ(g_io_openbus_reads, before + (c.counted ? 1 : 0));
    }
    uint64_t w = g_io_openbus_writes;
    psx_write_half(0x1F801810, 1);  // GPU halfword
    psx_write_byte(0x1F801C00, 1);  // SPU byte
    psx_write_word(0x1F802000, 1);  // ignored, uncounted
    psx_write_byte(0x1F802000, 1);  // ignored, uncounted
    // Only the GPU halfword and the SPU byte are counted, and the empty GP0 list shows that the
    // halfword was not passed on as a command.
    EXPECT_EQ(g_io_openbus_writes, w + 2);
    EXPECT_TRUE(g_fake_gpu.gp0.empty());
}

TEST_F(Bus, DeviceRoutingOfReadsAndWrites) {
    g_fake_dev.sio_value = 0x1234ABCD;
    g_fake_dev.spu_value = 0x5678;
    g_fake_dev.cdrom_value = 0x19;
    g_fake_dev.mdec_value = 0x80040000;
    g_fake_gpu.gpustat = 0x14802000;
    g_fake_gpu.gpuread = 0xDEAD;
    EXPECT_EQ(psx_read_word(0x1F801044), 0x1234ABCDu);
    // For the serial port a narrow read returns the low part of the word whatever the offset, so
    // the halfword at 0x4A gives 0xABCD and not 0x1234.
    EXPECT_EQ(psx_read_half(0x1F80104A), 0xABCDu);
    EXPECT_EQ(psx_read_byte(0x1F801045), 0xCDu);  // low byte of the aligned word, unshifted
    EXPECT_EQ(psx_read_word(0x1F801C00), 0x5678u);
    EXPECT_EQ(psx_read_byte(0x1F801801), 0x19u);
    EXPECT_EQ(psx_read_word(0x1F801814), 0x14802000u);
    EXPECT_EQ(psx_read_word(0x1F801810), 0xDEADu);
    EXPECT_EQ(psx_read_word(0x1F801824), 0x80040000u);
    // MDEC reads do pick their lane, unlike the serial port's: of 0x80040000, the upper halfword
    // is 0x8004 and the top byte 0x80.
    EXPECT_EQ(psx_read_half(0x1F801826), 0x8004u);
    EXPECT_EQ(psx_read_byte(0x1F801827), 0x80u);

    psx_write_word(0x1F801810, 0xE1000000);
    psx_write_word(0x1F801814, 0x08000000);
    EXPECT_EQ(g_fake_gpu.gp0, std::vector<uint32_t>{0xE1000000});
    EXPECT_EQ(g_fake_gpu.gp0_source, std::vector<uint32_t>{0x1F801810});
    EXPECT_EQ(g_fake_gpu.gp1, std::vector<uint32_t>{0x08000000});

    // The value is cut to the width of the access before the device sees it: 0x12345 arrives as
    // 0x2345, and 0x1FF as a byte arrives as 0xFF.
    psx_write_half(0x1F801C02, 0x12345);
    EXPECT_EQ(g_fake_dev.last_write_addr, 0x1F801C02u);
    EXPECT_EQ(g_fake_dev.last_write_value, 0x2345u);
    psx_write_byte(0x1F801803, 0x1FF);
    EXPECT_EQ(g_fake_dev.last_write_addr, 0x1F801803u);
    EXPECT_EQ(g_fake_dev.last_write_value, 0xFFu);
    // Serial port byte writes are handed over at the aligned word address, with the value left in
    // the low byte and not moved to its lane.
    psx_write_byte(0x1F80104A, 0x42);
    EXPECT_EQ(g_fake_dev.last_write_addr, 0x1F801048u);
    EXPECT_EQ(g_fake_dev.last_write_value, 0x42u);
    psx_write_half(0x1F801826, 0x1111);  // read-modify-write of the aligned MDEC word
    EXPECT_EQ(g_fake_dev.last_write_addr, 0x1F801824u);
    // The fake still returns 0x80040000, so the upper half is replaced by 0x1111 and the zero
    // lower half is kept.
    EXPECT_EQ(g_fake_dev.last_write_value, 0x11110000u);
}

TEST_F(Bus, MemoryControlRamSizeAndTimerLaneMerges) {
    psx_write_word(0x1F801008, 0x0013243F);
    // Narrow writes merge into the stored word: byte 1 turns 0x0013243F into 0x0013AA3F, and the
    // halfword that follows replaces just the upper 16 bits.
    psx_write_byte(0x1F801009, 0xAA);
    EXPECT_EQ(psx_read_word(0x1F801008), 0x0013AA3Fu);
    psx_write_half(0x1F80100A, 0xBEEF);
    EXPECT_EQ(psx_read_half(0x1F80100A), 0xBEEFu);
    EXPECT_EQ(psx_read_byte(0x1F80100B), 0xBEu);
    psx_write_word(0x1F801060, 0x00000B88);
    psx_write_byte(0x1F801062, 0x01);
    EXPECT_EQ(psx_read_word(0x1F801060), 0x00010B88u);
    // A timer byte write merges into the register it reads.
    psx_write_word(0x1F801108, 0x1234);
    // Byte reads of the timers are open bus, but a byte write still works: 0x1234 with 0x56 in
    // byte 1 gives 0x5634.
    psx_write_byte(0x1F801109, 0x56);
    EXPECT_EQ(psx_read_word(0x1F801108), 0x5634u);
}

TEST_F(Bus, LowBootScratchClears16Bytes) {
    // Five words are filled although four get cleared; the fifth is there to catch a clear that
    // runs too far.
    for (uint32_t a = 0; a < 20; a += 4) psx_write_word(a, 0xFFFFFFFF);
    memory_clear_low_boot_scratch();
    for (uint32_t a = 0; a < 16; a += 4) EXPECT_EQ(psx_read_word(a), 0u);
    EXPECT_EQ(psx_read_word(16), 0xFFFFFFFFu);
}

// ---- BIOS loading ----

std::string write_file(const char* name, size_t bytes) {
    // The process id keeps test processes that share a temporary folder from using each other's
    // files.
    std::string path = ::testing::TempDir() + std::to_string(getpid()) + "." + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // Each byte holds the low eight bits of its offset, so a test can work out what any loaded
    // address should contain.
    for (size_t i = 0; i < bytes; ++i) std::fputc(static_cast<int>(i & 0xFF), f);
    std::fclose(f);
    return path;
}

TEST_F(Bus, BiosChecksumIsTheWrappingWordSum) {
    // The unsigned 32-bit sum wraps on overflow, which is the arithmetic the checksum is expected
    // to use.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kBiosSize / 4; ++i) sum += core_test_bios_word(i);
    EXPECT_EQ(memory_get_bios_checksum(), sum);
}

TEST_F(Bus, LongerBiosFileLoadsItsFirst512KiB) {
    std::string path = write_file("kv_bios_long.bin", kBiosSize + 1);
    memory_init(path.c_str());
    std::remove(path.c_str());
    // Offsets 0 to 3 hold 00 01 02 03, read as 0x03020100 in little-endian order. The last byte
    // kept is at offset 0x7FFFF and holds 0xFF; the extra byte of the file has no place in the
    // ROM.
    EXPECT_EQ(psx_read_word(0xBFC00000), 0x03020100u);
    EXPECT_EQ(psx_read_byte(0xBFC7FFFF), 0xFFu);
}

using BiosDeathTest = CoreMachine;

TEST_F(BiosDeathTest, MissingFileStopsWithFatalLine) {
    EXPECT_EXIT(memory_init("/nonexistent/bios.bin"), ::testing::ExitedWithCode(1),
                "FATAL: cannot open BIOS file: /nonexistent/bios.bin\n");
}

// The one exit of the machine: the line exactly as given, nothing before or after it, status 1.
TEST(MachineExit, PrintsTheLineAsGivenAndEndsWithStatusOne) {
    // The expected text is a regular expression, so literal parentheses are escaped, and the
    // anchors at both ends reject any additional output.
    EXPECT_EXIT(psx_exit_failuref("FATAL: BIOS file %s is %zu bytes (expected %d)", "b.bin", size_t(3), 524288),
                ::testing::ExitedWithCode(1), "^FATAL: BIOS file b.bin is 3 bytes \\(expected 524288\\)\n$");
    EXPECT_EXIT(psx_exit_failure("kestrovan: plain line"), ::testing::ExitedWithCode(1), "^kestrovan: plain line\n$");
    // psx_fatal adds the "FATAL: " prefix itself, whereas the two calls above print just what they
    // are given.
    EXPECT_EXIT(psx_fatal("guest fault"), ::testing::ExitedWithCode(1), "^FATAL: guest fault\n$");
}

// Only a regular file is a BIOS image: a folder, a fifo (which would block the open) and a
// device (endless bytes) cannot be opened as one. alarm() turns a hang into a failure; it leaves
// room for a sanitizer build's leak check at exit, which scans the static arrays for seconds.
TEST_F(BiosDeathTest, NonRegularFilesCannotBeOpened) {
    const std::string base = ::testing::TempDir() + std::to_string(getpid());
    const std::string dir = base + ".kv_bios_dir", fifo = base + ".kv_bios_fifo", zero = base + ".kv_bios_zero";
    ::mkdir(dir.c_str(), 0700);
    ::mkfifo(fifo.c_str(), 0600);
    ::symlink("/dev/zero", zero.c_str());
    for (const std::string& path : {dir, fifo, zero}) {
        // The alarm is set inside the tested statement, so it runs in the child and cannot stop
        // the test program. A child killed by it does not exit with status 1, and the check fails.
        EXPECT_EXIT((::alarm(30), memory_init(path.c_str())), ::testing::ExitedWithCode(1),
                    "FATAL: cannot open BIOS file: " + path + "\n")
            << path;
    }
    ::rmdir(dir.c_str());
    std::remove(fifo.c_str());
    // Removing the symbolic link deletes the link itself and leaves the device it points to alone.
    std::remove(zero.c_str());
}

TEST_F(BiosDeathTest, ShortFileStopsWithSizeLine) {
    // One byte too few is the closest failing size. A file that is too long is accepted, but a
    // short one must stop with both sizes in the message.
    std::string path = write_file("kv_bios_short.bin", kBiosSize - 1);
    EXPECT_EXIT(memory_init(path.c_str()), ::testing::ExitedWithCode(1),
                "FATAL: BIOS file .*kv_bios_short.bin is 524287 bytes \\(expected 524288\\)\n");
    std::remove(path.c_str());
}

}  // namespace
