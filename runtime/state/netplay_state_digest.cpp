/*
 * Boils the machine state down to 32-bit CRCs, so that two states can be compared by a few words
 * instead of byte by byte. Device state is first written as a snapshot image into a static scratch
 * buffer and hashed from there, while main RAM, VRAM, sound RAM and the scratchpad are hashed in
 * place. Combined digests are CRCs over other digests, laid out in a fixed order, so changing the
 * order or the set of parts changes the result. The scratch buffers are shared and have no lock,
 * so calls must not overlap on different threads.
 */
#include "state/netplay_state_digest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <initializer_list>

#include "core/cpu_state.h"
#include "core/device_table.h"
#include "core/dirty_ram_guards.h"
#include "core/memory.h"
#include "core/pst_cursor.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "disc/crc32.h"
#include "gpu/gpu.h"

namespace {

// Scratch images of the device snapshots: they grow to a device's size and never shrink.
struct Scratch {
    uint8_t* data = nullptr;
    uint32_t cap = 0;
    bool fit(uint32_t n) {
        if (n <= cap) return true;
        void* g = std::realloc(data, n);
        if (!g) return false;
        // A failed realloc leaves the old block alive, so data and cap change only after success
        // and still match each other.
        data = static_cast<uint8_t*>(g);
        cap = n;
        return true;
    }
};
// s_shared serves several devices in turn; an image in it lasts only until the next one, so its
// CRC must be taken first.
Scratch s_sio_parts, s_sio, s_shared, s_gpu, s_cdrom;

// -1 means not read yet; after that 0 or 1 stays for the whole run, and later changes to the
// environment have no effect.
int s_spu_regs_only = -1;  // PSX_RB_SPU_DIG_REGS_ONLY, read on the first SPU digest

// Fills the scratch with a snapshot image; false (nothing to hash) for size 0 or no memory.
bool image(Scratch& s, uint32_t (*bytes)(), void (*write)(uint8_t*), uint32_t* size) {
    *size = bytes ? bytes() : 0;
    // The size is already set when the allocation fails, so false with a nonzero size means no
    // memory; netplay_av_digest relies on this.
    if (!*size || !s.fit(*size)) return false;
    write(s.data);
    return true;
}
bool image(Scratch& s, PsxDeviceId dev, uint32_t* size) {
    return image(s, g_psx_devices[dev].snapshot_bytes, g_psx_devices[dev].snapshot_write, size);
}

uint32_t device_crc(Scratch& s, PsxDeviceId dev) {
    uint32_t n = 0;
    return image(s, dev, &n) ? crc32_compute(s.data, n) : 0;
}

// CRC-32 of little-endian u32 values laid end to end.
template <class... W>
uint32_t crc_words(W... words) {
    // Four bytes per word, so two words hash as 8 bytes; the comma fold writes them left to right.
    uint8_t b[4 * sizeof...(W)];
    PstCursor c = PstCursor::writer(b, sizeof b);
    (pst_w_u32(c, uint32_t(words)), ...);
    return crc32_compute(b, sizeof b);
}

// Continues a CRC over snapshot images laid end to end (each image into the scratch in turn).
struct ImageSource {
    uint32_t (*bytes)();
    void (*write)(uint8_t*);
};
// Takes and returns the CRC without the final inversion, which is left to the caller. A part
// without an image leaves the CRC as it was.
uint32_t crc_images(uint32_t crc, Scratch& s, std::initializer_list<ImageSource> parts) {
    for (const ImageSource& p : parts) {
        uint32_t n = 0;
        if (image(s, p.bytes, p.write, &n)) crc = crc32_update(crc, s.data, n);
    }
    return crc;
}
ImageSource device_source(PsxDeviceId dev) { return {g_psx_devices[dev].snapshot_bytes, g_psx_devices[dev].snapshot_write}; }

uint32_t spu_snapshot_crc() { return device_crc(s_shared, kDevSpu); }

// Section ends must not decrease, or the unsigned lengths taken as differences between them would
// wrap to huge values.
bool sio_ends_consistent(const uint32_t e[5], uint32_t size) {
    return e[4] == size && e[0] <= e[1] && e[1] <= e[2] && e[2] <= e[3] && e[3] <= size;
}

}  // namespace

void netplay_core_digest_parts(CPUState* cpu, CoreDigestParts* out) {
    if (!out) return;
    *out = CoreDigestParts{};
    if (!cpu) return;
    uint8_t b[4096 + 64];
    PstCursor c = PstCursor::writer(b, sizeof b);
    for (uint32_t r : cpu->r) pst_w_u32(c, r);
    // Of the cop0 registers only these three are hashed; a difference in another one does not show
    // in the cpu part.
    for (uint32_t v : {cpu->pc, cpu->hi, cpu->lo, cpu->cop0[COP0_SR], cpu->cop0[COP0_CAUSE], cpu->cop0[COP0_EPC]})
        pst_w_u32(c, v);
    for (uint32_t v : cpu->gte_data) pst_w_u32(c, v);
    for (uint32_t v : cpu->gte_ctrl) pst_w_u32(c, v);
    // Hashes only the c.pos bytes written, as the rest of b is uninitialised.
    out->cpu = crc32_compute(b, c.pos);

    // The clock, the interrupt controller and the cache tags as their save-state images.
    out->clk = ~crc_images(0xFFFFFFFFu, s_shared,
                           {{psx_cycles_snapshot_bytes, psx_cycles_snapshot_write}, device_source(kDevVblank),
                            {psx_icache_snapshot_bytes, psx_icache_snapshot_write}});
    out->tim = ~crc_images(0xFFFFFFFFu, s_shared, {device_source(kDevTimers)});

    const uint8_t* ram = memory_get_ram_ptr();
    out->ram = ram ? crc32_compute(ram, kRamSize) : 0;

    // An empty bitmap hashes to 0, as the digest of no words must.
    out->dirty = ~crc_images(0xFFFFFFFFu, s_shared, {{dirty_ram_bitmap_snapshot_bytes, dirty_ram_bitmap_snapshot_write}});
    // Built from the five part CRCs, so when two cores differ, comparing the parts shows which
    // area diverged.
    out->core = crc_words(out->cpu, out->clk, out->tim, out->ram, out->dirty);
}

uint32_t netplay_core_digest(CPUState* cpu) {
    if (!cpu) return 0;
    CoreDigestParts p;
    netplay_core_digest_parts(cpu, &p);
    return p.core;
}

uint32_t netplay_cdrom_digest() { return device_crc(s_cdrom, kDevCdrom); }

uint32_t netplay_av_digest() {
    uint32_t crc = 0xFFFFFFFFu;
    uint32_t n = 0;
    if (image(s_gpu, kDevGpu, &n)) crc = crc32_update(crc, s_gpu.data, n);
    else if (n) return 0;  // the image did not fit in memory
    // VRAM continues the same CRC: 1024 * 512 pixels of 2 bytes, 1,048,576 bytes. With neither
    // image nor VRAM the result is ~0xFFFFFFFF, which is 0.
    if (const uint16_t* vram = gpu_get_vram()) crc = crc32_update(crc, vram, 1024 * 512 * 2);
    return ~crc;
}

uint32_t netplay_spu_regs_digest() { return spu_snapshot_crc(); }

uint32_t netplay_spu_digest() {
    if (s_spu_regs_only < 0) {
        const char* v = std::getenv("PSX_RB_SPU_DIG_REGS_ONLY");
        s_spu_regs_only = v && std::strcmp(v, "1") == 0;
        if (s_spu_regs_only)
            std::fprintf(stderr, "kestrovan: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in "
                                 "spu/aux)\n");
    }
    uint8_t w[4];
    PstCursor c = PstCursor::writer(w, 4);
    pst_w_u32(c, spu_snapshot_crc());
    uint32_t crc = crc32_update(0xFFFFFFFFu, w, 4);
    const uint8_t* ram = spu_get_ram_ptr();
    const uint32_t n = spu_get_ram_bytes();
    // With the regs-only setting sound RAM is left out, which also changes the aux and baseline
    // digests; compared runs need the same setting.
    if (ram && n && !s_spu_regs_only) crc = crc32_update(crc, ram, n);
    return ~crc;
}

uint32_t netplay_mdec_digest() { return device_crc(s_shared, kDevMdec); }
uint32_t netplay_aux_digest() { return crc_words(netplay_spu_digest(), netplay_mdec_digest()); }

uint32_t netplay_spad_digest() {
    const uint8_t* spad = memory_get_scratchpad_ptr();
    return spad ? crc32_compute(spad, kScratchpadSize) : 0;
}

uint32_t netplay_dma_digest() { return device_crc(s_shared, kDevDma); }

uint32_t netplay_sio_digest() {
    uint32_t n = 0;
    if (!image(s_sio, kDevSio, &n)) return 0;
    uint32_t e[5];
    sio_snapshot_section_ends(e);
    // Stops at the fourth section end, leaving the tail out: with n = 100, e[3] = 80 and e[4] =
    // 100, 80 bytes are hashed. If the ends do not fit the image, all of it is hashed.
    const uint32_t len = (e[4] == n && e[3] <= n) ? e[3] : n;
    return crc32_compute(s_sio.data, len);
}

void netplay_sio_digest_parts(SioDigestParts* out) {
    if (!out) return;
    *out = SioDigestParts{};
    uint32_t n = 0;
    if (!image(s_sio_parts, kDevSio, &n)) return;
    uint32_t e[5];
    sio_snapshot_section_ends(e);
    // Inconsistent ends leave every part at zero, whereas netplay_sio_digest still hashes the
    // image.
    if (!sio_ends_consistent(e, n)) return;
    const uint8_t* b = s_sio_parts.data;
    out->sioR = crc32_compute(b, e[0]);
    out->sioP = crc32_compute(b + e[0], e[1] - e[0]);
    out->sioM = crc32_compute(b + e[1], e[2] - e[1]);
    out->sioT = crc32_compute(b + e[2], e[3] - e[2]);
    // The tail that netplay_sio_digest skips when the ends fit, so rest can differ while that
    // digest agrees.
    out->rest = crc32_compute(b + e[3], n - e[3]);
}

uint32_t netplay_baseline_ext_digest() {
    // The order in which these arguments are evaluated is open, but each digest finishes with
    // s_shared before it returns, so the result does not depend on it.
    return crc_words(netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(), netplay_dma_digest(),
                     netplay_sio_digest());
}

uint32_t netplay_master_digest(CPUState* cpu) {
    if (!cpu) return 0;
    // Covers core and CD-ROM only; differences in sound, MDEC, DMA, SIO, scratchpad or video need
    // the other digests.
    return crc_words(netplay_core_digest(cpu), netplay_cdrom_digest());
}
