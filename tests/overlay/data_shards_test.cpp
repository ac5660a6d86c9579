// Data shards through the real hooks: a routine in RAM run by the interpreter reads and writes
// through the bus, whose notes build the recording; the shard replays on equal arguments and
// bytes, is refused on a changed byte, and is never stored from a poisoned run. Files read back
// with Python's struct.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/dirty_ram_interp.h"
#include "core/dma.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "harness/guest_harness.h"
#include "overlay/data_shards.h"
#include "overlay/overlay_loader.h"
#include "overlay_test_util.h"

namespace {

constexpr uint32_t kRoutine = 0x800A0000, kRet = 0x80001000, kSp = 0x801FF000;
constexpr uint32_t kIn = 0x80120000, kOut = 0x80121000, kKey = 0x800A0000;

uint32_t crc32_of(const uint8_t* p, size_t n) { return uint32_t(crc32(0, p, uInt(n))); }

// v0 = word(a0) + byte(a0 + 4); word(a1) = v0; byte(a1 + 3) = that byte; t2 = word(a1) (read
// after its own write: no input).
const std::vector<uint32_t> kCode = {
    0x8C880000,  // lw    t0, 0(a0)
    0x90890004,  // lbu   t1, 4(a0)
    0x00000000,  // nop
    0x01091021,  // addu  v0, t0, t1
    0xACA20000,  // sw    v0, 0(a1)
    0xA0A90003,  // sb    t1, 3(a1)
    0x8CAA0000,  // lw    t2, 0(a1)
    0x03E00008,  // jr    ra
    0x00000000,  // nop
};

class DataShards : public ::testing::Test {
protected:
    CPUState cpu{};
    TempTree t;
    std::string folder;
    void SetUp() override {
        guest_harness_boot(&cpu, 0x80010000);
        ds_reset_for_tests();
        ds_set_enabled(1);
        put_words(kRoutine, kCode);
        put_words(kIn, {0x11223344, 0x000000A5});
        put_words(kOut, {0, 0});
        folder = t.path("GAME/datashards");
        make_dirs(folder);
        ds_init(t.root.c_str(), "GAME");
    }
    void TearDown() override { ds_reset_for_tests(); }
    // One call the way a memoised routine's hooks see it: 1 replayed, 0 ran.
    int call(uint32_t a0, uint32_t a1, uint32_t key = kKey, uint32_t a2 = 0) {
        cpu.r[4] = a0;
        cpu.r[5] = a1;
        cpu.r[6] = a2;
        cpu.r[29] = kSp;
        cpu.r[31] = kRet;
        if (psx_datashard_enter(&cpu, key)) return 1;
        EXPECT_EQ(dirty_ram_dispatch(&cpu, kRoutine, kRet), 1);
        psx_datashard_ret(&cpu);
        return 0;
    }
    std::string py(const std::string& script, const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv = {"python3", "-c", script};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        EXPECT_EQ(run_argv(argv, &out), 0) << out;
        return out;
    }
};

TEST_F(DataShards, ReplaysOnEqualArgumentsAndBytesAndRefusesAChangedByte) {
    const uint64_t c0 = psx_get_cycle_count();
    ASSERT_EQ(call(kIn, kOut), 0);
    const uint64_t run_cycles = psx_get_cycle_count() - c0;
    const CPUState ran = cpu;
    EXPECT_EQ(guest_harness_ram_word(kOut), 0xA52233E9u);
    EXPECT_EQ(ds_stats().captures_ok, 1u);
    EXPECT_EQ(ds_stats().shards, 1u);

    // Same arguments and bytes: replayed; the output bytes, registers and cycles come back.
    put_words(kOut, {0});
    cpu.r[2] = cpu.r[8] = cpu.r[9] = cpu.r[10] = 0xDEAD;
    const uint64_t c1 = psx_get_cycle_count();
    ASSERT_EQ(call(kIn, kOut), 1);
    EXPECT_EQ(cpu.pc, kRet);
    EXPECT_EQ(guest_harness_ram_word(kOut), 0xA52233E9u);
    for (int r : {2, 8, 9, 10}) EXPECT_EQ(cpu.r[r], ran.r[r]) << "r" << r;
    EXPECT_EQ(psx_get_cycle_count() - c1, run_cycles);
    EXPECT_EQ(ds_stats().replays, 1u);
    EXPECT_EQ(ds_stats().bytes_replayed, 4u);
    EXPECT_EQ(ds_stats().cycles_credited, run_cycles);
    EXPECT_EQ(ds_stats().verify_fails, 0u);

    // Another argument (same bytes behind it) is no match and no verify fail: a new recording.
    ASSERT_EQ(call(kIn, kOut, kKey, 7), 0);
    EXPECT_EQ(ds_stats().verify_fails, 0u);
    EXPECT_EQ(ds_stats().shards, 2u);
    // One changed input byte: one verify fail per shard tried (the one with these arguments).
    put_words(kIn + 4, {0x000000A6});
    ASSERT_EQ(call(kIn, kOut), 0);
    EXPECT_EQ(ds_stats().verify_fails, 1u);
    EXPECT_EQ(guest_harness_ram_word(kOut), 0xA62233EAu);
    // Back to the first bytes: the newer shard (A6) is tried first and fails, then the first replays.
    put_words(kIn + 4, {0x000000A5});
    ASSERT_EQ(call(kIn, kOut), 1);
    EXPECT_EQ(ds_stats().verify_fails, 2u);
    EXPECT_EQ(guest_harness_ram_word(kOut), 0xA52233E9u);

    char json[1024];
    ds_stats_json(json, sizeof json);
    EXPECT_EQ(std::string(json).rfind("\"enabled\":1,\"enters\":5,\"replays\":2,\"captures_armed\":3,\"captures_ok\":3,"
                                      "\"captures_poisoned\":0,\"verify_fail\":2,\"shards\":3,\"bytes_replayed\":8,",
                                      0),
              0u)
        << json;
    EXPECT_NE(std::string(json).find(",\"recording\":0,\"last_key\":\"0x800A0000\",\"last_poison_key\":\"0x00000000\","
                                     "\"poison_mmio\":0,\"poison_dma\":0,\"poison_thread\":0,\"poison_budget\":0,"
                                     "\"poison_stale\":0"),
              std::string::npos)
        << json;
    char small[16];
    EXPECT_EQ(ds_stats_json(small, sizeof small), 15);
    EXPECT_STREQ(small, "\"enabled\":1,\"en");
}

// Each reason, made the way it happens: I/O through the bus, a store while DMA runs, the core's
// thread-switch call, a budget of bytes through the bus, re-entering the armed routine. None stores a
// shard; each counts its reason and the key.
TEST_F(DataShards, EachPoisonReasonIsCountedAndStoresNothing) {
    const struct {
        const char* name;
        uint32_t DataShardStats::*counter;
        void (*during)();  // between entry and the routine's run
        uint32_t a0;
    } cases[] = {
        {"mmio", &DataShardStats::poison_mmio, nullptr, 0x1F801070},  // the routine reads I_STAT
        {"dma", &DataShardStats::poison_dma,
         [] {
             ++g_dma_exec_depth;
             psx_write_word(0x80130000, 1);
             --g_dma_exec_depth;
         },
         kIn},
        // What the core calls where it is about to switch guest threads.
        {"thread", &DataShardStats::poison_thread, [] { EXPECT_EQ(overlay_loader_shadow_native_thread_switch_bail(), 0); },
         kIn},
        {"budget", &DataShardStats::poison_budget,
         [] {
             for (uint32_t a = 0x80000000; a < 0x80200000; a += 4) psx_write_word(a, psx_read_word(a));
             for (uint32_t a = 0x1F800000; a < 0x1F800400; a += 4) psx_read_word(a);
         },
         kIn},
        {"stale", &DataShardStats::poison_stale, [] {}, kIn},
    };
    uint32_t key = 0x80050000;
    for (const auto& c : cases) {
        const DataShardStats before = ds_stats();
        key += 4;
        cpu.r[4] = c.a0;
        cpu.r[5] = kOut;
        cpu.r[29] = kSp;
        cpu.r[31] = kRet;
        ASSERT_EQ(psx_datashard_enter(&cpu, key), 0) << c.name;
        ASSERT_EQ(g_ds_recording, 1) << c.name;
        if (c.during) c.during();
        if (std::string(c.name) == "stale") {
            EXPECT_EQ(psx_datashard_enter(&cpu, key), 0);
        }
        dirty_ram_dispatch(&cpu, kRoutine, kRet);
        psx_datashard_ret(&cpu);
        EXPECT_EQ(g_ds_recording, 0) << c.name;
        EXPECT_EQ(ds_stats().*c.counter, before.*c.counter + 1) << c.name;
        EXPECT_EQ(ds_stats().captures_poisoned, before.captures_poisoned + 1) << c.name;
        EXPECT_EQ(ds_stats().last_poison_key, key) << c.name;
        EXPECT_EQ(ds_stats().shards, before.shards) << c.name;
        EXPECT_EQ(ds_stats().captures_ok, before.captures_ok) << c.name;
    }
    // Not poisons: a nested routine entered on the same CPU, a BIOS ROM read, a return from an
    // inner frame (other sp) which does not end the recording either.
    cpu.r[4] = kIn;
    cpu.r[5] = kOut;
    cpu.r[29] = kSp;
    cpu.r[31] = kRet;
    ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey + 0x100), 0);
    psx_read_word(0xBFC00100);
    cpu.r[29] = kSp - 32;
    psx_datashard_ret(&cpu);
    EXPECT_EQ(g_ds_recording, 1);
    cpu.r[29] = kSp;
    dirty_ram_dispatch(&cpu, kRoutine, kRet);
    psx_datashard_ret(&cpu);
    EXPECT_EQ(g_ds_recording, 0);
    EXPECT_EQ(ds_stats().captures_ok, 1u);
    EXPECT_EQ(ds_stats().captures_poisoned, 5u);
    // The stored shard has only the routine's five input bytes (no BIOS ROM byte).
    const std::string file = [&] {
        char name[64];
        const uint8_t in[5] = {0x44, 0x33, 0x22, 0x11, 0xA5};
        std::snprintf(name, sizeof name, "/%08X_%08X.dss", kKey, crc32_of(in, 5));
        return folder + name;
    }();
    EXPECT_TRUE(file_exists(file)) << file;
}

TEST_F(DataShards, FilesReadBackWithPythonStruct) {
    // No inputs and no outputs: CRC 0 and the 124-byte header alone.
    cpu.r[29] = kSp;
    cpu.r[31] = kRet;
    cpu.r[4] = 1;
    cpu.r[5] = cpu.r[6] = 0;
    cpu.r[7] = 4;
    ASSERT_EQ(psx_datashard_enter(&cpu, 0x80077000), 0);
    cpu.r[2] = 0x55;
    psx_datashard_ret(&cpu);
    const std::string empty = folder + "/80077000_00000000.dss";
    ASSERT_TRUE(file_exists(empty));
    // The routine's shard, and the same key and input CRC again (other a2): the file is replaced.
    ASSERT_EQ(call(kIn, kOut), 0);
    ASSERT_EQ(call(kIn, kOut, kKey, 9), 0);
    const std::string reader =
        "import struct,sys,zlib\n"
        "def read(p):\n"
        "    b=open(p,'rb').read()\n"
        "    magic,key,cyc,ni,no,ib,ob=struct.unpack_from('<4sIQIIII',b,0)\n"
        "    args=struct.unpack_from('<4I',b,32); regs=struct.unpack_from('<19I',b,48)\n"
        "    at=124; ins=[struct.unpack_from('<II',b,at+8*k) for k in range(ni)]; at+=8*ni\n"
        "    inb=b[at:at+ib]; at+=ib\n"
        "    outs=[struct.unpack_from('<II',b,at+8*k) for k in range(no)]; at+=8*no\n"
        "    outb=b[at:at+ob]; at+=ob\n"
        "    assert magic==b'PDS1' and at==len(b), (magic,at,len(b))\n"
        "    return key,cyc,ins,inb,outs,outb,args,regs,len(b)\n"
        "k,c,ins,inb,outs,outb,args,regs,n=read(sys.argv[1])\n"
        "assert (k,ins,outs,n)==(0x80077000,[],[],124), (hex(k),ins,outs,n)\n"
        "assert args==(1,0,0,4) and regs[1]==0x55, (args,regs)\n"
        "k,c,ins,inb,outs,outb,args,regs,n=read(sys.argv[2])\n"
        "assert ins==[(0x120000,5)] and inb==bytes([0x44,0x33,0x22,0x11,0xA5]), (ins,inb)\n"
        "assert outs==[(0x121000,4)] and outb==bytes([0xE9,0x33,0x22,0xA5]), (outs,outb)\n"
        "assert sys.argv[2].endswith('%08X.dss'%zlib.crc32(inb)) and args[2]==9 and c>0, args\n"
        "assert regs[1]==0x112233E9 and regs[7]==0x11223344 and regs[9]==0xA52233E9, regs\n"
        "print('ok')\n";
    char name[64];
    const uint8_t in[5] = {0x44, 0x33, 0x22, 0x11, 0xA5};
    std::snprintf(name, sizeof name, "/%08X_%08X.dss", kKey, crc32_of(in, 5));
    py(reader, {empty, folder + name});
}

// The scratchpad's last byte is index 0x2003FF and comes back at 0x1F8003FF on replay; a link
// planted under a shard's file name is not followed (its target stays as it was).
TEST_F(DataShards, ScratchpadLastByteAndNoLinkFollowed) {
    const uint32_t out = 0x1F8003FC;
    ASSERT_EQ(call(kIn, out, 0x800A0010), 0);
    uint8_t* sp = memory_get_scratchpad_ptr();
    EXPECT_EQ(sp[0x3FF], 0xA5);
    std::memset(sp + 0x3FC, 0, 4);
    ASSERT_EQ(call(kIn, out, 0x800A0010), 1);
    EXPECT_EQ(sp[0x3FF], 0xA5);
    EXPECT_EQ(sp[0x3FC], 0xE9);

    const std::string target = t.path("elsewhere");
    write_text(target, "keep");
    char name[64];
    const uint8_t in[5] = {0x44, 0x33, 0x22, 0x11, 0xA5};
    std::snprintf(name, sizeof name, "/%08X_%08X.dss", 0x800A0020, crc32_of(in, 5));
    ASSERT_EQ(::symlink(target.c_str(), (folder + name).c_str()), 0);
    ASSERT_EQ(call(kIn, kOut, 0x800A0020), 0);
    EXPECT_EQ(ds_stats().shards, 2u) << "the shard stays usable without its file";
    EXPECT_EQ(read_text(target), "keep");
    ASSERT_EQ(call(kIn, kOut, 0x800A0020), 1);
}

}  // namespace
