// The state container on a booted machine: the file byte for byte (header, section order,
// compressed and stored sections, inflated by Python's zlib), the header check's reasons, the
// loader's refusals (the machine untouched by every one of them), the VRAM mirror of raw saves,
// the one-shot capture and a save that cannot be written.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram_guards.h"
#include "core/dma.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "devices/cdrom.h"
#include "devices/gte.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "disc/crc32.h"
#include "disc/disc_fixture.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/gpu_vram_dirty.h"
#include "harness/guest_harness.h"
#include "host_file.h"
#include "state/boot_state.h"
#include "state_test_util.h"

namespace {

using namespace state_test;
using path = fs::path;

// The identity the tests save and load with. The two values go into header words 2 and 3
// little-endian, so kBios appears in a file as CD AB 34 12.
constexpr uint32_t kBios = 0x1234ABCD, kEntry = 0x80010000;

// The CPU block that saves read and loads overwrite. It outlives a single test, which is why each
// test starts with machine_with_contents().
CPUState s_cpu;

// A booted machine with recognisable contents everywhere a state looks.
void machine_with_contents() {
    guest_harness_boot(&s_cpu, kEntry);
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0; i < kRamSize; i += 4) {
        // The multiplier is odd, so the product modulo 2^32 differs for each word of the first
        // MiB, and a misplaced word shows. The zero part gives the compressor long runs.
        const uint32_t v = (i < 0x100000) ? i * 2654435761u : 0;  // half random, half zero
        std::memcpy(ram + i, &v, 4);
    }
    for (uint32_t i = 0; i < kScratchpadSize; ++i) memory_get_scratchpad_ptr()[i] = uint8_t(i ^ 0x5A);
    uint16_t* vram = gpu_get_vram();
    // Adding the row number i >> 10 keeps the rows apart. Without it row 64 would equal row 0,
    // because 64 * 1024 * 31 is a multiple of 65536, and a row copied to the wrong place could go
    // unnoticed.
    for (uint32_t i = 0; i < 1024 * 512; ++i) vram[i] = uint16_t(i * 31 + (i >> 10));
    uint8_t* spu_ram = spu_get_ram_ptr();
    for (uint32_t i = 0; i < spu_get_ram_bytes(); ++i) spu_ram[i] = uint8_t(i >> 3);
    for (int i = 0; i < 32; ++i) s_cpu.r[i] = 0x1000u * uint32_t(i) + 7;
    // Register 0 reads as zero on a MIPS CPU, and the loop above has just put 7 into it.
    s_cpu.r[0] = 0;
    s_cpu.pc = 0x80010040;
    s_cpu.hi = 0x11;
    s_cpu.lo = 0x22;
    for (int i = 0; i < 32; ++i) s_cpu.gte_data[i] = 0xD000u + uint32_t(i), s_cpu.gte_ctrl[i] = 0xC000u + uint32_t(i);
    // This has to follow the GTE writes. The tests compare fingerprints taken before a save and
    // after a load, and raw values here would make the two differ although the load was right.
    gte_canonicalize_cpu_state(&s_cpu);  // as a load leaves the GTE registers
    for (uint32_t i = 0; i < 1024; ++i) g_psx_icache_tv[i] = 0x80010000u + 4 * i;
    i_mask = 0x0D;
    i_stat = 0x05;
    // Both registers were written directly, so the refresh comes after the pair: it then sees 0x05
    // & 0x0D = 0x05, an enabled interrupt that is pending.
    psx_irq_refresh_cause_ip2();
    psx_advance_cycles(123457);
    dirty_ram_mark_executable_range(0x10000, 0x3000);
}

// Runs a device's own snapshot writer into a buffer of the size the device reports. The two
// functions must belong to the same device, since the writer gets no length to check against.
std::vector<uint8_t> device_image(uint32_t (*bytes)(), void (*write)(uint8_t*)) {
    std::vector<uint8_t> b(bytes());
    write(b.data());
    return b;
}

// Everything a state restores, as one value: a refused load must not change it.
uint32_t machine_fingerprint(const CPUState& cpu) {
    // One CRC-32 is chained through all the parts, starting from all ones and inverted at the end.
    // The result only means something next to another fingerprint from this function.
    uint32_t c = 0xFFFFFFFFu;
    c = crc32_update(c, memory_get_ram_ptr(), kRamSize);
    c = crc32_update(c, memory_get_scratchpad_ptr(), kScratchpadSize);
    c = crc32_update(c, gpu_get_vram(), 1024 * 512 * 2);
    c = crc32_update(c, spu_get_ram_ptr(), spu_get_ram_bytes());
    // The devices are hashed through the same snapshot functions whose sizes the section tests
    // use, so device state that a snapshot leaves out is not noticed here either.
    for (auto img : {device_image(gpu_snapshot_bytes, gpu_snapshot_write), device_image(spu_snapshot_bytes, spu_snapshot_write),
                     device_image(cdrom_snapshot_bytes, cdrom_snapshot_write),
                     device_image(dma_snapshot_bytes, dma_snapshot_write),
                     device_image(sio_snapshot_bytes, sio_snapshot_write),
                     device_image(mdec_snapshot_bytes, mdec_snapshot_write)})
        c = crc32_update(c, img.data(), img.size());
    uint8_t timers[48];
    boot_state_timers_image(timers);
    c = crc32_update(c, timers, 48);
    const uint32_t irq[3] = {i_stat, i_mask, interrupts_get_cycles_since_vblank()};
    c = crc32_update(c, irq, sizeof irq);
    c = crc32_update(c, &psx_cycle_count, 8);
    c = crc32_update(c, g_psx_icache_tv, sizeof g_psx_icache_tv);
    for (uint32_t i = 0; i < dirty_ram_get_bitmap_word_count(); ++i) {
        const uint32_t w = dirty_ram_get_bitmap_word(i);
        c = crc32_update(c, &w, 4);
    }
    // Only the leading register block of the CPU struct is hashed; fields behind it do not count
    // as restored state.
    c = crc32_update(c, &cpu, kCpuStateRegisterBlockSize);
    return ~c;
}

// Saves the shared machine and returns the bytes as a vector, so callers need not care which of
// the two buffer kinds was used. A non-zero raw asks for the uncompressed form.
std::vector<uint8_t> saved_state(int raw = 0) {
    uint8_t* buf = nullptr;
    size_t len = 0;
    const int ok = raw ? boot_state_save_buffer_raw(&s_cpu, kBios, kEntry, &buf, &len)
                       : boot_state_save_buffer(&s_cpu, kBios, kEntry, &buf, &len);
    EXPECT_EQ(ok, 1);
    std::vector<uint8_t> v(buf, buf + len);
    // The two forms have different owners: a raw buffer goes back to the state code for reuse,
    // while a compressed one is freed with free(). The copy above must be made first.
    if (raw) boot_state_buffer_release(buf);
    else std::free(buf);
    return v;
}

// Rebuilds a state from sections (payloads as stored) with the given count in the header.
std::vector<uint8_t> rebuild(const std::vector<uint8_t>& file, const std::vector<StoredSection>& secs,
                             uint32_t count) {
    // The 36 header bytes are kept and only word 7, the section count at byte 28, is replaced. The
    // count is a parameter so that a caller can announce sections it appends itself.
    std::vector<uint8_t> out(file.begin(), file.begin() + 36);
    put_le32(out.data() + 28, count);
    for (const StoredSection& s : secs) {
        // A StoredSection's offset points at its payload. The 16 bytes before it are the section
        // header: id, flags and a 64-bit length.
        const uint8_t* h = &file[s.offset - 16];
        out.insert(out.end(), h, h + 16);
        out.insert(out.end(), file.begin() + long(s.offset), file.begin() + long(s.offset + s.length));
    }
    return out;
}

int load(const std::vector<uint8_t>& b) {
    return boot_state_load_buffer(b.data(), b.size(), kBios, kEntry, &s_cpu);
}

TEST(StateContainer, FileLayoutByteForByteAndPythonInflatesEverySection) {
    machine_with_contents();
    const path dir = disc_fixture::scratch("state-layout");
    const path file = dir / "state.pst";
    ASSERT_EQ(boot_state_save(&s_cpu, kBios, kEntry, file.c_str()), 1);
    const std::vector<uint8_t> b = read_bytes(file);
    ASSERT_GE(b.size(), 36u);
    // Nine little-endian words: magic 0x50535842, version 7, BIOS, entry, codegen hash 0xEA3D3259,
    // ABI tag 22, codegen version 10, section count 16 and a reserved zero.
    const uint8_t header[36] = {'B', 'X', 'S', 'P', 7,    0, 0, 0, 0xCD, 0xAB, 0x34, 0x12,
                                0,   0,   1,   0x80, 0x59, 0x32, 0x3D, 0xEA, 22, 0, 0, 0,
                                10,  0,   0,   0,    16,   0,    0,    0,    0,  0, 0, 0};
    EXPECT_EQ(std::memcmp(b.data(), header, 36), 0);

    const std::vector<StoredSection> secs = walk_sections(b);
    std::vector<uint32_t> order;
    for (const StoredSection& s : secs) order.push_back(s.id);
    // Section 14 comes last, after 15 and 16. Up to id 13 a section sits at index id - 1; beyond
    // that it does not: index 13 holds id 15, index 14 holds id 16 and index 15 holds id 14.
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14}));
    const StoredSection& last = secs.back();
    EXPECT_EQ(last.offset + last.length, b.size()) << "sections follow each other without padding";

    // What each section holds, inflated: the sizes the devices report.
    const std::vector<uint32_t> sizes = {524, kRamSize, kScratchpadSize, 12, 48, 8, gpu_snapshot_bytes(), 1048576,
                                         spu_snapshot_bytes(), spu_get_ram_bytes(), cdrom_snapshot_bytes(),
                                         dma_snapshot_bytes(), sio_snapshot_bytes(), mdec_snapshot_bytes(), 4096, 64};
    // The sizes are listed in file order, not id order, so the same index serves both vectors. The
    // last three entries belong to sections 15, 16 and 14.
    for (size_t i = 0; i < secs.size(); ++i) {
        const StoredSection& s = secs[i];
        const uint32_t n = sizes[i];
        SCOPED_TRACE("section " + std::to_string(s.id));
        // With this threshold the 12, 48, 8 and 64 byte sections (4, 5, 6 and 14) are stored
        // plainly, while the 524 byte register block is compressed.
        EXPECT_EQ(s.flags, n >= 256 ? 1u : 0u) << "sections of 256 bytes or more are compressed";
        if (s.flags == 1)
            EXPECT_EQ(le32(&b[s.offset]), n) << "a compressed payload starts with its inflated length";
        else
            EXPECT_EQ(s.length, n);
    }
    for (uint32_t id : {4u, 5u, 6u}) EXPECT_EQ(secs[id - 1].flags, 0u);

    // Python's zlib inflates every compressed section; its CRC-32s are compared with ours.
    const path py = dir / "inflate.py";
    // The script walks the file on its own, so a mistake shared by our writer and loader would
    // still show. It skips the four length bytes before inflating, and a wrong length stops it
    // before that row is printed.
    disc_fixture::write_text(py, R"(import struct, sys, zlib
b = open(sys.argv[1], 'rb').read()
off, count = 36, struct.unpack_from('<I', b, 28)[0]
for _ in range(count):
    sid, flags, n = struct.unpack_from('<IIQ', b, off)
    off += 16
    p = b[off:off + n]
    off += n
    if flags == 1:
        want = struct.unpack_from('<I', p, 0)[0]
        p = zlib.decompress(p[4:])
        assert len(p) == want, (sid, len(p), want)
    print(sid, flags, len(p), zlib.crc32(p))
)");
    const std::string out = disc_fixture::capture("python3 " + disc_fixture::shell_quote(py.string()) + " " +
                                                  disc_fixture::shell_quote(file.string()));
    std::vector<std::string> rows;
    // Splits the output at newlines. A row counts only if it ends in one, so the empty rest after
    // the last newline adds nothing.
    for (size_t a = 0, e; (e = out.find('\n', a)) != std::string::npos; a = e + 1) rows.push_back(out.substr(a, e - a));
    ASSERT_EQ(rows.size(), 16u) << out;
    // Builds the same text as the script's print(): four decimal numbers with single spaces
    // between them.
    auto row = [](uint32_t id, uint32_t flags, size_t len, uint32_t crc) {
        return std::to_string(id) + " " + std::to_string(flags) + " " + std::to_string(len) + " " + std::to_string(crc);
    };
    // The checksums are taken from the live machine, which works because nothing has run or
    // changed it since the save. 524 bytes are the 131 words of the register block.
    EXPECT_EQ(rows[0], row(1, 1, 524, crc32_compute(&s_cpu, 524)));
    EXPECT_EQ(rows[1], row(2, 1, kRamSize, crc32_compute(memory_get_ram_ptr(), kRamSize)));
    EXPECT_EQ(rows[7], row(8, 1, 1048576, crc32_compute(gpu_get_vram(), 1048576)));
    EXPECT_EQ(rows[9], row(10, 1, spu_get_ram_bytes(), crc32_compute(spu_get_ram_ptr(), spu_get_ram_bytes())));
    EXPECT_EQ(rows[14], row(16, 1, 4096, crc32_compute(g_psx_icache_tv, 4096)));
    // The array has the section's own order, status, mask and then cycles since vblank, because
    // its bytes are hashed as they lie.
    const uint32_t irq[3] = {i_stat, i_mask, interrupts_get_cycles_since_vblank()};
    EXPECT_EQ(rows[3], row(4, 0, 12, crc32_compute(irq, 12)));
    EXPECT_EQ(rows[5], row(6, 0, 8, crc32_compute(&psx_cycle_count, 8)));
    const std::vector<uint8_t> sio = device_image(sio_snapshot_bytes, sio_snapshot_write);
    // The expected flag 1 also states that the SIO image is at least 256 bytes long.
    EXPECT_EQ(rows[12], row(13, 1, sio.size(), crc32_compute(sio.data(), sio.size())));

    // The raw form stores every section as it is, in the same order.
    const std::vector<uint8_t> raw = saved_state(1);
    const std::vector<StoredSection> rs = walk_sections(raw);
    // The loop below indexes order and sizes with the same i, so the count must be right before it
    // starts.
    ASSERT_EQ(rs.size(), 16u);
    for (size_t i = 0; i < rs.size(); ++i) {
        EXPECT_EQ(rs[i].id, order[i]);
        EXPECT_EQ(rs[i].flags, 0u);
        // A raw section has no length word in front: its payload is exactly the device's size,
        // also above 256 bytes.
        EXPECT_EQ(rs[i].length, sizes[i]);
    }
}

TEST(StateContainer, HeaderCheckGivesEveryReasonInOrder) {
    machine_with_contents();
    const std::vector<uint8_t> good = saved_state();
    // Returns a bare header with one word replaced; word n starts at byte 4 * n. No section data
    // is needed, because the check looks at the header and the total length.
    auto with = [&](int word, uint32_t v) {
        std::vector<uint8_t> b(good.begin(), good.begin() + 36);
        put_le32(b.data() + 4 * word, v);
        return b;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // The length handed to the check, kept apart from the vector so that a row can claim a
        // size the bytes do not have. The row above 64 MiB claims 67108865 bytes, so it must be
        // refused on the length alone.
        size_t len;
        size_t reason_size;
        // The expected text. An empty string stands for an accepted header.
        const char* reason;
    };
    std::vector<uint8_t> two = with(0, 0x11111111);
    put_le32(two.data() + 4, 8);
    std::vector<uint8_t> all = two;
    // One value in every remaining field also shows the number formats: the ABI tag is printed
    // signed, as -286331154, and the codegen version unsigned, as 4008636142.
    for (int w = 2; w < 7; ++w) put_le32(all.data() + 4 * w, 0xEEEEEEEEu);
    // A reason that does not fit is left out whole, not cut. The magic and version parts take 50
    // characters and the BIOS part would add 29 with its comma, too many for a 64 byte buffer, so
    // the text ends after the version.
    const Case cases[] = {
        {"35 bytes", good, 35, 256, "missing_or_truncated"},
        {"above 64 MiB", good, 0x4000001, 256, "too_large"},
        {"good", good, good.size(), 256, ""},
        {"magic and version", two, 36, 256, "magic=11111111(want 50535842),version=8(want 7..7)"},
        {"bios", with(2, 0xAAAA5555), 36, 256, "bios=AAAA5555(want 1234ABCD)"},
        {"entry", with(3, 0x80020000), 36, 256, "entry=80020000(want 80010000)"},
        {"codegen hash", with(4, 1), 36, 256, "codegen_hash=00000001(want EA3D3259)"},
        {"abi", with(5, 21), 36, 256, "abi_tag=21(want 22)"},
        {"codegen version", with(6, 9), 36, 256, "codegen_ver=9(want 10)"},
        {"every field, room for two", all, 36, 64, "magic=11111111(want 50535842),version=8(want 7..7)"},
        {"every field", all, 36, 512,
         "magic=11111111(want 50535842),version=8(want 7..7),bios=EEEEEEEE(want 1234ABCD),entry=EEEEEEEE(want "
         "80010000),codegen_hash=EEEEEEEE(want EA3D3259),abi_tag=-286331154(want 22),codegen_ver=4008636142(want 10)"},
    };
    for (const Case& c : cases) {
        char reason[512];
        const int ok = boot_state_check_buffer(c.bytes.data(), c.len, kBios, kEntry, reason, c.reason_size);
        EXPECT_EQ(ok, c.reason[0] ? 0 : 1) << c.name;
        EXPECT_STREQ(reason, c.reason) << c.name;
        // Asking without a reason buffer must give the same verdict.
        EXPECT_EQ(boot_state_check_buffer(c.bytes.data(), c.len, kBios, kEntry, nullptr, 0), ok) << c.name;
    }
    // A null pointer is refused even when the length given would be enough for a header.
    EXPECT_EQ(boot_state_check_buffer(nullptr, 100, kBios, kEntry, nullptr, 0), 0);
}

TEST(StateContainer, LoaderTable) {
    machine_with_contents();
    const std::vector<uint8_t> good = saved_state();
    const std::vector<StoredSection> secs = walk_sections(good);
    // Drops one section and lowers the count to match, so that a refusal can only come from the
    // missing section and not from a wrong count.
    auto without = [&](uint32_t id) {
        std::vector<StoredSection> v;
        for (const StoredSection& s : secs)
            if (s.id != id) v.push_back(s);
        return rebuild(good, v, uint32_t(v.size()));
    };
    // Overwrites one word of a section, with the position counted from its header: 4 is the flags,
    // 8 the low half of the length, and 16 the first payload word, which in a compressed section
    // is the inflated length.
    auto patched = [&](uint32_t id, size_t at, uint32_t value) {
        std::vector<uint8_t> b = good;
        for (const StoredSection& s : secs)
            if (s.id == id) put_le32(&b[s.offset - 16 + at], value);
        return b;
    };
    // Section 20 between 3 and 4: a copy of section 3's bytes under an unknown id.
    std::vector<uint8_t> unknown;
    {
        std::vector<StoredSection> v(secs.begin(), secs.begin() + 3);
        // The count 17 covers the 3 sections copied here, the unknown one and the 13 appended
        // below.
        unknown = rebuild(good, v, 17);
        const StoredSection& s3 = secs[2];
        std::vector<uint8_t> h(&good[s3.offset - 16], &good[s3.offset + s3.length]);
        put_le32(h.data(), 20);
        unknown.insert(unknown.end(), h.begin(), h.end());
        for (size_t i = 3; i < secs.size(); ++i) {
            const StoredSection& s = secs[i];
            unknown.insert(unknown.end(), good.begin() + long(s.offset - 16), good.begin() + long(s.offset + s.length));
        }
    }
    // Section 4 cut to 8 bytes.
    std::vector<uint8_t> short4;
    {
        short4.assign(good.begin(), good.begin() + 36);
        for (const StoredSection& s : secs) {
            std::vector<uint8_t> h(&good[s.offset - 16], &good[s.offset + s.length]);
            if (s.id == 4) {
                // The length field and the bytes are shortened together. With only one of them
                // changed, the loader would look for the next section in the wrong place. The
                // count stays 16, as no section is removed.
                put_le32(h.data() + 8, 8);
                h.resize(16 + 8);
            }
            short4.insert(short4.end(), h.begin(), h.end());
        }
    }
    // The header still announces 16 sections, but none follow.
    std::vector<uint8_t> header_only(good.begin(), good.begin() + 36);
    // The header's last word is reserved: the loader reads nothing from it.
    auto reserved_inverted = [&](int bytes) {
        std::vector<uint8_t> b = good;
        for (int i = 0; i < bytes; ++i) b[32 + i] ^= 0xFF;
        return b;
    };

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int loads;
    };
    // The table splits what a file may lack from what it may not: the cache tags (16) can be
    // missing and unknown ids are passed over, while a missing register block (1) or code-page
    // bitmap (14), a length that disagrees or a single surplus byte is refused.
    const Case cases[] = {
        {"the state as saved", good, 1},
        {"flags 2", patched(4, 4, 2), 0},
        {"stored inflated length differs", patched(2, 16, kRamSize - 4), 0},
        {"stored inflated length 0", patched(2, 16, 0), 0},
        {"missing section 14", without(14), 0},
        {"missing section 16", without(16), 1},
        {"missing section 1", without(1), 0},
        {"unknown section 20 skipped", unknown, 1},
        {"section 4 of 8 bytes", short4, 1},
        {"36 bytes, count 16", header_only, 0},
        {"reserved header byte 32 inverted", reserved_inverted(1), 1},
        {"reserved header word inverted", reserved_inverted(4), 1},
        {"section length past the end", patched(7, 8, 0x7FFFFFF), 0},
        {"bytes after the last section", [&] {
             std::vector<uint8_t> b = good;
             b.push_back(0);
             return b;
         }(), 0},
    };
    // The fingerprint of the machine as it was saved; every full load must bring it back.
    const uint32_t before = machine_fingerprint(s_cpu);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A different machine each time, so a load shows in the fingerprint.
        psx_advance_cycles(1000);
        // The clock has to move as well. After two refused cases in a row the XOR undoes itself,
        // whereas the cycles keep adding up, so the machine still differs from the saved one.
        memory_get_ram_ptr()[0x123456] ^= 0xFF;
        const uint32_t prior = machine_fingerprint(s_cpu);
        stderr_capture_begin();
        const int ok = load(c.bytes);
        const std::string err = stderr_capture_end();
        EXPECT_EQ(ok, c.loads) << err;
        if (c.loads) {
            // The read time is 0.0 because load() hands over a buffer and no file is read.
            EXPECT_NE(err.find("savestate: load_timing read=0.0 inflate="), std::string::npos) << err;
            // The 8 byte form has no cycles since vblank, so this load cannot reproduce the whole
            // fingerprint. Its values are checked after the loop.
            if (std::string(c.name) != "section 4 of 8 bytes") {
                EXPECT_EQ(machine_fingerprint(s_cpu), before);
            }
        } else {
            EXPECT_NE(err.find("boot_state: reject"), std::string::npos) << err;
            EXPECT_EQ(machine_fingerprint(s_cpu), prior) << "a refused load changed the machine";
        }
    }
    ASSERT_EQ(load(short4), 1);
    // The word missing from the short section is set to zero, while the mask, its second word,
    // still arrives.
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    EXPECT_EQ(i_mask, 0x0Du);
}

TEST(StateContainer, DamagedFilesAreRefusedWithTheMachineUntouched) {
    machine_with_contents();
    const std::vector<uint8_t> good = saved_state();
    stderr_capture_begin();
    ASSERT_EQ(load(good), 1);
    stderr_capture_end();
    // Taken after a good load, so that loading the good state again in the loop leads back to
    // exactly this value.
    const uint32_t prior = machine_fingerprint(s_cpu);
    int refused = 0, loaded = 0;
    // A xorshift generator with a fixed seed, so the sequence repeats from run to run. The seed
    // must not be zero, since xorshift would then return zero for ever.
    uint32_t x = 0x9E3779B9u;
    auto rnd = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    stderr_capture_begin();
    for (int i = 0; i < 200; ++i) {
        std::vector<uint8_t> b = good;
        const int kind = i % 5;  // flips cost a whole inflation each: fewer of them
        // The new size lies between 36 and one byte less than the whole, so the header stays
        // complete and at least one byte is missing.
        if (kind == 0 || kind == 3) b.resize(36 + rnd() % (good.size() - 36));  // truncated
        if (kind == 1) b[rnd() % b.size()] ^= uint8_t(1u << (rnd() % 8));      // one bit flipped
        if (kind == 2 || kind == 4) b.insert(b.end(), 1 + rnd() % 4096, uint8_t(rnd()));  // trailing bytes
        const int ok = load(b);
        // A flipped bit can land in bytes that are not verified, such as the reserved header word,
        // and then the file loads. The good state is put back so that the next case starts from
        // the same machine.
        if (ok) {
            ++loaded;
            ASSERT_EQ(load(good), 1);
            ASSERT_EQ(machine_fingerprint(s_cpu), prior);
        } else {
            ++refused;
            ASSERT_EQ(machine_fingerprint(s_cpu), prior) << "case " << i << " changed the machine";
        }
    }
    stderr_capture_end();
    std::printf("damaged states: %d refused, %d loaded (bit flips in stored bytes a device accepts)\n", refused, loaded);
    // Of the 200 files 160 are truncated or extended and 40 have a flipped bit, so the limit
    // leaves room for ten of those flips to load.
    EXPECT_GE(refused, 190);
    // A file above 64 MiB is refused before it is read.
    const path dir = disc_fixture::scratch("state-oversize");
    const path big = dir / "big.pst";
    {
        std::FILE* f = std::fopen(big.c_str(), "wb");
        std::fwrite(good.data(), 1, good.size(), f);
        // Seeking to the limit and writing one byte gives a file of 64 MiB + 1 = 67108865 bytes,
        // the size in the message, without writing the gap.
        std::fseek(f, long(kBootStateMaxBytes), SEEK_SET);
        std::fputc(0, f);
        std::fclose(f);
    }
    stderr_capture_begin();
    EXPECT_EQ(boot_state_load(big.c_str(), kBios, kEntry, &s_cpu), 0);
    const std::string err = stderr_capture_end();
    EXPECT_NE(err.find("boot_state: reject — bad size 67108865 for "), std::string::npos) << err;
    EXPECT_EQ(machine_fingerprint(s_cpu), prior);
}

// The machine's own sections (register block, interrupts, clock, cache tags, code-page bitmap) as
// earlier writers laid them out, assembled by hand here: a saved file holds exactly these bytes,
// and a file whose sections were written that way (the interrupts in their older 8-byte form)
// loads every value into its place.
TEST(StateContainer, MachineSectionsKeepTheirLayoutAndHandBuiltFilesLoad) {
    machine_with_contents();
    // Appends words to a byte vector in little-endian order and returns it. The vector is passed
    // by value, so the calls below can feed a result back in and build a payload step by step.
    auto words = [](std::initializer_list<uint32_t> w, std::vector<uint8_t> b = {}) {
        for (uint32_t v : w) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
        return b;
    };
    // Builds the expected payload of one section from the live machine. It knows only the five ids
    // used here.
    auto layout = [&](uint32_t id) {
        std::vector<uint8_t> b;
        switch (id) {
        case 1:
            // The register block is read as 131 consecutive words starting at r[0], which ties the
            // test to the order of the fields in CPUState.
            for (uint32_t i = 0; i < 131; ++i) b = words({(&s_cpu.r[0])[i]}, b);
            return b;
        case 4: return words({i_stat, i_mask, interrupts_get_cycles_since_vblank()});
        case 6: return words({uint32_t(psx_cycle_count), uint32_t(psx_cycle_count >> 32)});
        case 14:
            for (uint32_t i = 0; i < 16; ++i) b = words({dirty_ram_get_bitmap_word(i)}, b);
            return b;
        // This is section 16, the 1024 cache tags.
        default:
            for (uint32_t t : g_psx_icache_tv) b = words({t}, b);
            return b;
        }
    };
    const std::vector<uint8_t> raw = saved_state(1);
    for (const StoredSection& s : walk_sections(raw)) {
        if (s.id == 1 || s.id == 4 || s.id == 6 || s.id == 14 || s.id == 16) {
            EXPECT_EQ(std::vector<uint8_t>(raw.begin() + long(s.offset), raw.begin() + long(s.offset + s.length)),
                      layout(s.id))
                << "section " << s.id;
        }
    }

    // The same state with those five sections replaced by hand-made payloads of other values.
    std::vector<uint8_t> cpu_words;
    // Each word carries its own index, so a value in the wrong place is recognised: word 5 is
    // 0xA000000F. Word 0 stays zero because it is register 0.
    for (uint32_t i = 0; i < 131; ++i) cpu_words = words({i == 0 ? 0u : 0xA0000000u + i * 3}, cpu_words);
    std::vector<uint8_t> tags, dirty;
    for (uint32_t i = 0; i < 1024; ++i) tags = words({0x80040000u + 4 * i}, tags);
    // One bit per byte, moved along from word to word, so that swapped neighbouring words or a
    // wrong bit order would show.
    for (uint32_t i = 0; i < 16; ++i) dirty = words({0x01010101u << (i % 8)}, dirty);
    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> hand = {
        {1, cpu_words},
        {4, words({0x0004, 0x0044})},
        {6, words({0x89ABCDEF, 0x00000012})},
        {14, dirty},
        {16, tags},
    };
    std::vector<uint8_t> file(raw.begin(), raw.begin() + 36);
    for (const StoredSection& s : walk_sections(raw)) {
        std::vector<uint8_t> payload(raw.begin() + long(s.offset), raw.begin() + long(s.offset + s.length));
        for (const auto& [id, bytes] : hand)
            if (id == s.id) payload = bytes;
        // A section header as four words: id, flags 0 for stored, and the 64-bit length as low and
        // high half. Every section is written again, so the count in the copied header still
        // holds.
        file = words({s.id, 0, uint32_t(payload.size()), 0}, file);
        file.insert(file.end(), payload.begin(), payload.end());
    }
    // A value other than zero, so that the zero expected after the load proves that the 8 byte
    // form of section 4 resets the counter.
    interrupts_set_cycles_since_vblank(777);
    stderr_capture_begin();
    const int ok = load(file);
    const std::string err = stderr_capture_end();
    ASSERT_EQ(ok, 1) << err;
    EXPECT_EQ(s_cpu.r[5], 0xA000000Fu);
    // The program counter is word 32 of the block, directly after the 32 general registers, and
    // the COP0 registers begin at word 35.
    EXPECT_EQ(s_cpu.pc, 0xA0000000u + 32 * 3);
    EXPECT_EQ(s_cpu.cop0[COP0_SR], 0xA0000000u + (35 + COP0_SR) * 3);
    EXPECT_EQ(i_stat, 0x0004u);
    EXPECT_EQ(i_mask, 0x0044u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    EXPECT_EQ(psx_cycle_count, 0x0000001289ABCDEFull);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(dirty_ram_get_bitmap_word(i), 0x01010101u << (i % 8)) << i;
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(g_psx_icache_tv[i], 0x80040000u + 4 * i) << i;
    // Saved again, the loaded values come back in the same layout.
    const std::vector<uint8_t> again = saved_state(1);
    for (const StoredSection& s : walk_sections(again)) {
        for (const auto& [id, bytes] : hand) {
            // Only these two are compared byte for byte. Section 4, for one, was given as 8 bytes
            // and is saved as 12.
            if (id == s.id && (id == 14 || id == 16)) {
                EXPECT_EQ(std::vector<uint8_t>(again.begin() + long(s.offset), again.begin() + long(s.offset + s.length)),
                          bytes)
                    << "section " << id;
            }
        }
    }
}

TEST(StateContainer, RawSavesCopyOnlyTheDirtyVramRows) {
    machine_with_contents();
    gpu_vram_dirty_set_tracking(1);
    // The mirror is kept between saves. Emptying it makes the next raw save copy the whole VRAM,
    // whatever was saved before.
    boot_state_vram_mirror_reset();
    std::vector<uint8_t> first = saved_state(1);
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);
    saved_state(1);
    EXPECT_EQ(boot_state_last_vram_incremental(), 1);
    // Nothing was drawn between the two saves, so the mirror is used as it stands and no row is
    // copied.
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 0u);
    gr_fill_rect(16, 100, 64, 3, 0x7C1F);  // rows 100..102
    const std::vector<uint8_t> third = saved_state(1);
    EXPECT_EQ(boot_state_last_vram_incremental(), 1);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 3u);
    // Index 7 is section 8, the VRAM, as ids and positions agree up to 13.
    const StoredSection v = walk_sections(third)[7];
    ASSERT_EQ(v.id, 8u);
    EXPECT_EQ(std::memcmp(&third[v.offset], gpu_get_vram(), 1048576), 0) << "the mirror holds the drawn rows";
    boot_state_vram_mirror_reset();
    saved_state(1);
    // Without a mirror the save is a full copy again, and the dirty row count reads 0 because it
    // belongs to incremental saves.
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 0u);
    // Tracking is a process-wide switch and is turned off again for the tests that follow.
    gpu_vram_dirty_set_tracking(0);
}

TEST(StateContainer, LoadRestagesVramToTheActiveRenderer) {
    machine_with_contents();
    const std::vector<uint8_t> state = saved_state();
    const uint16_t* vram = gpu_get_vram();
    // A copy, not a pointer: the fill below draws over the VRAM and the expected pixels would be
    // lost.
    const std::vector<uint16_t> want(vram, vram + 1024 * 512);
    // The whole area is painted over, so no old pixel can make the comparison pass without a
    // working load.
    gr_fill_rect(0, 0, 1024, 512, 0x1234);
    ASSERT_EQ(load(state), 1);
    std::vector<uint16_t> got(1024 * 512);
    // The pixels are read back through the renderer interface and not from gpu_get_vram(), since
    // the test is about what the renderer holds after a load.
    gr_vram_transfer_out(0, 0, 1024, 512, got.data());
    EXPECT_EQ(got, want);
    EXPECT_EQ(gr_vram_read(5, 7), want[7 * 1024 + 5]);
}

TEST(StateContainer, ArmedCaptureWritesExactlyOneFile) {
    machine_with_contents();
    const path dir = disc_fixture::scratch("state-capture");
    const path file = dir / "boot.pst";
    // This only arms the capture; the file appears when the game-start hook runs.
    boot_state_set_capture(file.c_str(), kBios, kEntry);
    fntrace_mark_game_started(&s_cpu);  // the game-start hook triggers the capture
    ASSERT_TRUE(fs::exists(file));
    const std::vector<uint8_t> b = read_bytes(file);
    EXPECT_EQ(boot_state_check_buffer(b.data(), b.size(), kBios, kEntry, nullptr, 0), 1);
    // With the file gone, a second capture would be visible as a new one. Both ways in are then
    // tried, the direct trigger and the hook.
    fs::remove(file);
    boot_state_trigger_capture(&s_cpu);
    fntrace_mark_game_started(&s_cpu);
    EXPECT_FALSE(fs::exists(file)) << "the capture happens at most once";
    size_t files = 0;
    // Counts all regular files, so a capture left under another name would be found too.
    for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 0u);
}

TEST(StateContainer, SaveThatCannotBeWrittenKeepsTheOldFile) {
    machine_with_contents();
    const path dir = disc_fixture::scratch("state-fsize");
    const path file = dir / "slot.pst";
    write_bytes(file, std::vector<uint8_t>{'o', 'l', 'd'});
    // A write beyond the size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored the write fails with EFBIG instead, the "File too large" expected below.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit tiny = old;
    // Only the soft limit is lowered. The hard limit stays, so the process can raise it again
    // without privileges.
    tiny.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    stderr_capture_begin();
    const int ok = boot_state_save(&s_cpu, kBios, kEntry, file.c_str());
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The size limit is lifted before the capture ends and the checks run, so that it applies to
    // the save alone.
    const std::string err = stderr_capture_end();
    EXPECT_EQ(ok, 0);
    EXPECT_NE(err.find("boot_state: save to " + file.string() + " failed: File too large"), std::string::npos) << err;
    EXPECT_EQ(read_bytes(file), (std::vector<uint8_t>{'o', 'l', 'd'}));
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "no temporary is left behind";
}

// The buffers of raw saves and of state files are kept and given out again: a save taken after a
// release writes into memory the process has already written.
TEST(StateContainer, RawSaveAndFileBuffersAreReused) {
    machine_with_contents();
    uint8_t *a = nullptr, *b = nullptr;
    size_t an = 0, bn = 0;
    ASSERT_EQ(boot_state_save_buffer_raw(&s_cpu, kBios, kEntry, &a, &an), 1);
    const std::vector<uint8_t> first(a, a + an);
    // The contents were copied out before this, because the next save is expected to write into
    // the same memory.
    boot_state_buffer_release(a);
    ASSERT_EQ(boot_state_save_buffer_raw(&s_cpu, kBios, kEntry, &b, &bn), 1);
    EXPECT_EQ(b, a);
    EXPECT_EQ(std::vector<uint8_t>(b, b + bn), first);
    const path file = disc_fixture::scratch("state-reuse") / "s.pst";
    write_bytes(file, saved_state());
    uint8_t* f = nullptr;
    size_t fn = 0;
    // The buffer goes back before the file is read, so that the reader can be given memory that is
    // already in use by the process.
    boot_state_buffer_release(b);
    ASSERT_EQ(boot_state_read_file(file.c_str(), &f, &fn), 1);
    EXPECT_EQ(std::vector<uint8_t>(f, f + fn), read_bytes(file));
    boot_state_buffer_release(f);
    EXPECT_EQ(boot_state_load(file.c_str(), kBios, kEntry, &s_cpu), 1);
}

// What a save and a load cost the running guest. A slot save stops the guest for the raw copy
// and its restore (the compression and the file write run on the writer thread); a load reads,
// inflates and restores. The first of each in the process is shown apart: it is the one that
// meets memory the process has not touched yet.
TEST(StateContainer, SpeedAndSizeOfAFullState) {
    machine_with_contents();
    boot_state_warm_buffers();  // as start-up does
    boot_state_warm_buffers_wait();
    const path dir = disc_fixture::scratch("state-speed");
    const path file = dir / "s.pst";
    using clock = std::chrono::steady_clock;
    auto ms = [](clock::time_point t0) { return std::chrono::duration<double, std::milli>(clock::now() - t0).count(); };
    // The times start far above any real measurement, so the first std::min() takes the first
    // round's time. That is why first_take and its fellows can be copied from the minimum in round
    // 0.
    double take = 1e9, compress = 1e9, write = 1e9, load_file = 1e9, restore_raw = 1e9;
    double first_take = 0, first_restore = 0, first_load = 0;
    size_t size = 0;
    for (int i = 0; i < 5; ++i) {
        uint8_t* raw = nullptr;
        size_t raw_len = 0;
        auto t0 = clock::now();
        ASSERT_EQ(boot_state_save_buffer_raw(&s_cpu, kBios, kEntry, &raw, &raw_len), 1);
        take = std::min(take, ms(t0));
        if (i == 0) first_take = take;
        stderr_capture_begin();
        t0 = clock::now();
        // The raw state goes straight back into the machine it came from, so each round saves the
        // same contents.
        const int restored = boot_state_load_buffer(raw, raw_len, kBios, kEntry, &s_cpu);
        restore_raw = std::min(restore_raw, ms(t0));
        if (i == 0) first_restore = restore_raw;
        stderr_capture_end();
        ASSERT_EQ(restored, 1);
        uint8_t* z = nullptr;
        size_t zlen = 0;
        t0 = clock::now();
        ASSERT_EQ(boot_state_compress_raw(raw, raw_len, &z, &zlen), 1);
        compress = std::min(compress, ms(t0));
        t0 = clock::now();
        // The string_view only points into the compressed buffer, so that buffer is freed after
        // the write.
        ASSERT_TRUE(KestrovanV4::host_write_file_atomic(file, std::string_view(reinterpret_cast<char*>(z), zlen)));
        write = std::min(write, ms(t0));
        size = zlen;
        boot_state_buffer_release(raw);
        std::free(z);
        stderr_capture_begin();
        t0 = clock::now();
        const int ok = boot_state_load(file.c_str(), kBios, kEntry, &s_cpu);
        load_file = std::min(load_file, ms(t0));
        if (i == 0) first_load = load_file;
        stderr_capture_end();
        ASSERT_EQ(ok, 1);
    }
    // The times are printed and not compared with a limit, so a slow host does not fail the test;
    // only the return values can.
    std::printf("full state (1 MiB of RAM random, VRAM and sound RAM patterned): %zu bytes on disk\n"
                "  guest stopped for a slot save: take %.2f ms + restore %.2f ms = %.2f ms\n"
                "  writer thread: compress %.2f ms, atomic write with fsync %.2f ms\n"
                "  load from the file: %.2f ms (best of 5 each)\n"
                "  the first in the process: take %.2f ms + restore %.2f ms, load from the file %.2f ms\n",
                size, take, restore_raw, take + restore_raw, compress, write, load_file, first_take, first_restore,
                first_load);
}

}  // namespace
