// The state digests against Python's zlib.crc32 over the concatenations they are documented as:
// the machine's pieces go to files and a small script builds each concatenation itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram_guards.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "disc/disc_fixture.h"
#include "gpu/gpu.h"
#include "gpu/gpu_snapshot.h"
#include "harness/guest_harness.h"
#include "state/boot_state.h"
#include "state/netplay_state_digest.h"
#include "state_test_util.h"

namespace {

using namespace state_test;
using path = fs::path;

// Static storage, so it starts zeroed. machine() fills it and the test then reads it, both for the
// Python side and for the digests.
CPUState s_cpu;

// Gives every digested area a position-dependent pattern, so a piece that is skipped, shortened or
// taken from the wrong offset changes a checksum. The strides of 7, 3 and 5 leave what the boot
// put in the gaps. RAM byte 224, for example, gets 224 >> 5 = 7.
void machine() {
    guest_harness_boot(&s_cpu, 0x80010000);
    for (uint32_t i = 0; i < kRamSize; i += 7) memory_get_ram_ptr()[i] = uint8_t(i >> 5);
    for (uint32_t i = 0; i < kScratchpadSize; ++i) memory_get_scratchpad_ptr()[i] = uint8_t(255 - i);
    for (uint32_t i = 0; i < 1024 * 512; i += 3) gpu_get_vram()[i] = uint16_t(i);
    for (uint32_t i = 0; i < spu_get_ram_bytes(); i += 5) spu_get_ram_ptr()[i] = uint8_t(i);
    // Starts at 1 because register 0 is hardwired to zero on MIPS. Each other register repeats its
    // own number in all four bytes, up to 0x1F1F1F1F in r[31], so swapped registers show.
    for (int i = 1; i < 32; ++i) s_cpu.r[i] = 0x01010101u * uint32_t(i);
    s_cpu.pc = 0x80012344;
    s_cpu.hi = 5;
    s_cpu.lo = 6;
    s_cpu.cop0[12] = 0x40000401;
    s_cpu.cop0[13] = 0x400;
    s_cpu.cop0[14] = 0x80011110;
    for (int i = 0; i < 32; ++i) s_cpu.gte_data[i] = 0xA0000000u + uint32_t(i), s_cpu.gte_ctrl[i] = 0xB000u * uint32_t(i);
    for (uint32_t i = 0; i < 1024; ++i) g_psx_icache_tv[i] = 0x80020000u + 8 * i;
    i_stat = 0x44;
    i_mask = 0x4D;
    // Whatever advancing the clock does to i_stat or the counters is harmless here: the test reads
    // the expected values from the live globals afterwards, not from the constants above.
    psx_advance_cycles(99991);
    dirty_ram_mark_executable_range(0x30000, 0x5000);
}

// Appends each word low byte first whatever the host's byte order, matching the '<' formats in the
// script: 0x80020008 becomes 08 00 02 80. Widening to 64 bits keeps the shift valid for 8-byte
// types too.
template <class T>
void put_words(std::vector<uint8_t>& b, std::initializer_list<T> words) {
    for (T w : words)
        for (size_t i = 0; i < sizeof(T); ++i) b.push_back(uint8_t(uint64_t(w) >> (8 * i)));
}

// Asks for the size first, then lets the writer fill the buffer. The writer gets no length, so its
// size function must report at least as many bytes as it writes.
std::vector<uint8_t> image(uint32_t (*bytes)(), void (*write)(uint8_t*)) {
    std::vector<uint8_t> b(bytes());
    write(b.data());
    return b;
}

TEST(StateDigest, EveryDigestIsTheCrcOfItsDocumentedConcatenation) {
    machine();
    // The process id keeps concurrent runs apart, and the removal clears leftovers from an earlier
    // process with the same id.
    const path dir = fs::absolute("state-scratch") / ("digest-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The pieces, each written by what owns it.
    write_bytes(dir / "ram", std::vector<uint8_t>(memory_get_ram_ptr(), memory_get_ram_ptr() + kRamSize));
    write_bytes(dir / "spad", std::vector<uint8_t>(memory_get_scratchpad_ptr(), memory_get_scratchpad_ptr() + kScratchpadSize));
    const uint8_t* vram = reinterpret_cast<const uint8_t*>(gpu_get_vram());
    write_bytes(dir / "vram", std::vector<uint8_t>(vram, vram + 1024 * 512 * 2));
    // The script always puts sound RAM into spu, and through it into aux, so this program has to
    // run with PSX_RB_SPU_DIG_REGS_ONLY unset.
    write_bytes(dir / "spuram", std::vector<uint8_t>(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes()));
    write_bytes(dir / "gpu", image(gpu_snapshot_bytes, gpu_snapshot_write));
    write_bytes(dir / "spu", image(spu_snapshot_bytes, spu_snapshot_write));
    write_bytes(dir / "cdrom", image(cdrom_snapshot_bytes, cdrom_snapshot_write));
    write_bytes(dir / "dma", image(dma_snapshot_bytes, dma_snapshot_write));
    write_bytes(dir / "sio", image(sio_snapshot_bytes, sio_snapshot_write));
    write_bytes(dir / "mdec", image(mdec_snapshot_bytes, mdec_snapshot_write));
    // The timer image has no size function, so its 48 bytes are fixed here and image() can't be
    // used.
    std::vector<uint8_t> timers(48);
    boot_state_timers_image(timers.data());
    write_bytes(dir / "timers", timers);
    std::vector<uint8_t> icache;
    for (uint32_t t : g_psx_icache_tv) put_words<uint32_t>(icache, {t});
    write_bytes(dir / "icache", icache);
    // One line per key, followed by decimal numbers. The script turns each line into a list, so
    // even a single value such as pc is read back as v['pc'][0].
    std::ostringstream vals;
    vals << "r";
    for (uint32_t r : s_cpu.r) vals << " " << r;
    vals << "\npc " << s_cpu.pc << "\nhi " << s_cpu.hi << "\nlo " << s_cpu.lo << "\nsr " << s_cpu.cop0[12]
         << "\ncause " << s_cpu.cop0[13] << "\nepc " << s_cpu.cop0[14] << "\ngd";
    for (uint32_t v : s_cpu.gte_data) vals << " " << v;
    vals << "\ngc";
    for (uint32_t v : s_cpu.gte_ctrl) vals << " " << v;
    vals << "\ncycles " << psx_cycle_count << "\nistat " << i_stat << "\nimask " << i_mask << "\ncsv "
         << interrupts_get_cycles_since_vblank() << "\ndirty";
    for (uint32_t i = 0; i < dirty_ram_get_bitmap_word_count(); ++i) vals << " " << dirty_ram_get_bitmap_word(i);
    // These are running end offsets into the SIO snapshot. The sio digest stops at ends[3]; the
    // bytes after it are checked only as rest, which enters neither sio nor ext.
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    vals << "\nsio_ends";
    for (uint32_t e : ends) vals << " " << e;
    vals << "\n";
    disc_fixture::write_text(dir / "values", vals.str());
    // Digests nest: a parent hashes its children's CRCs as little-endian words, not their bytes
    // again. One wrong RAM byte therefore changes ram, core and master but leaves cpu alone, and
    // the lowest failing name points to the cause. The clk input is 8 bytes of cycles, 12 of
    // interrupt state and 4096 of icache words, 4116 in all.
    disc_fixture::write_text(dir / "digest.py", R"(import os, struct, sys, zlib
d = sys.argv[1]
def rd(n): return open(os.path.join(d, n), 'rb').read()
v = {}
for line in open(os.path.join(d, 'values')):
    k, *xs = line.split()
    v[k] = [int(x) for x in xs]
crc = lambda b: zlib.crc32(b) & 0xFFFFFFFF
u32 = lambda *xs: struct.pack('<%dI' % len(xs), *xs)
cpu = crc(u32(*v['r']) + u32(v['pc'][0], v['hi'][0], v['lo'][0], v['sr'][0], v['cause'][0], v['epc'][0])
          + u32(*v['gd']) + u32(*v['gc']))
clk = crc(struct.pack('<Q', v['cycles'][0]) + u32(v['istat'][0], v['imask'][0], v['csv'][0]) + rd('icache'))
tim = crc(rd('timers'))
ram = crc(rd('ram'))
dirty = crc(u32(*v['dirty']))
core = crc(u32(cpu, clk, tim, ram, dirty))
cd = crc(rd('cdrom'))
av = crc(rd('gpu') + rd('vram'))
spu_regs = crc(rd('spu'))
spu = crc(u32(spu_regs) + rd('spuram'))
mdec = crc(rd('mdec'))
aux = crc(u32(spu, mdec))
spad = crc(rd('spad'))
dma = crc(rd('dma'))
sio_b = rd('sio')
e = v['sio_ends']
sio = crc(sio_b[:e[3]])
parts = [crc(sio_b[0:e[0]]), crc(sio_b[e[0]:e[1]]), crc(sio_b[e[1]:e[2]]), crc(sio_b[e[2]:e[3]]), crc(sio_b[e[3]:])]
ext = crc(u32(aux, cd, spad, dma, sio))
master = crc(u32(core, cd))
for k, x in [('cpu', cpu), ('clk', clk), ('tim', tim), ('ram', ram), ('dirty', dirty), ('core', core),
             ('cd', cd), ('av', av), ('spu_regs', spu_regs), ('spu', spu), ('mdec', mdec), ('aux', aux),
             ('spad', spad), ('dma', dma), ('sio', sio), ('sioR', parts[0]), ('sioP', parts[1]), ('sioM', parts[2]),
             ('sioT', parts[3]), ('rest', parts[4]), ('ext', ext), ('master', master)]:
    print(k, x)
)");
    const std::string out = disc_fixture::capture("python3 " + disc_fixture::shell_quote((dir / "digest.py").string()) +
                                                  " " + disc_fixture::shell_quote(dir.string()));
    std::map<std::string, uint32_t> py;
    std::istringstream in(out);
    // Reads name and value pairs until the output runs out.
    for (std::string k; in >> k;) in >> py[k];
    // Stops here if the script failed or printed too little, since py[k] below would quietly
    // supply 0 for a missing name.
    ASSERT_EQ(py.size(), 22u) << out;

    CoreDigestParts core;
    // Nothing has run the machine since the pieces were written, so both sides describe the same
    // state. Any step that advances it must stay above the first write.
    netplay_core_digest_parts(&s_cpu, &core);
    SioDigestParts sio;
    netplay_sio_digest_parts(&sio);
    const std::map<std::string, uint32_t> ours = {
        {"cpu", core.cpu},           {"clk", core.clk},
        {"tim", core.tim},           {"ram", core.ram},
        {"dirty", core.dirty},       {"core", core.core},
        {"cd", netplay_cdrom_digest()}, {"av", netplay_av_digest()},
        {"spu_regs", netplay_spu_regs_digest()}, {"spu", netplay_spu_digest()},
        {"mdec", netplay_mdec_digest()}, {"aux", netplay_aux_digest()},
        {"spad", netplay_spad_digest()}, {"dma", netplay_dma_digest()},
        {"sio", netplay_sio_digest()}, {"sioR", sio.sioR},
        {"sioP", sio.sioP},           {"sioM", sio.sioM},
        {"sioT", sio.sioT},           {"rest", sio.rest},
        {"ext", netplay_baseline_ext_digest()}, {"master", netplay_master_digest(&s_cpu)},
    };
    for (const auto& [k, x] : ours) EXPECT_EQ(x, py[k]) << k;
    // The single-value call has to agree with the core field of the parts call.
    EXPECT_EQ(netplay_core_digest(&s_cpu), core.core);
    // Without a CPU the digest is a plain 0, not the CRC of the remaining parts.
    EXPECT_EQ(netplay_core_digest(nullptr), 0u);
    EXPECT_EQ(netplay_master_digest(nullptr), 0u);
    // Filled with ones so that the zeros checked below can only come from the call.
    CoreDigestParts none{1, 1, 1, 1, 1, 1};
    netplay_core_digest_parts(nullptr, &none);
    EXPECT_EQ(none.core + none.cpu + none.ram, 0u) << "cleared without a CPU";
    // Two machines that differ only in pc differ in cpu.
    CPUState other = s_cpu;
    // Works on a copy, so s_cpu keeps 0x80012344 while this one has 0x80012348. RAM is not part of
    // CPUState, which is why its digest must stay put.
    other.pc += 4;
    CoreDigestParts moved;
    netplay_core_digest_parts(&other, &moved);
    EXPECT_NE(moved.cpu, core.cpu);
    EXPECT_EQ(moved.ram, core.ram);
    // Reached even when an EXPECT above failed; only a failed ASSERT returns earlier and leaves
    // the pieces and the script on disk.
    fs::remove_all(dir);
}

}  // namespace
