#include "state/boot_state.h"

#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/cpu_state.h"
#include "core/device_table.h"
#include "core/dirty_ram_guards.h"
#include "core/dma.h"
#include "core/host_pages.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/pst_cursor.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/gte.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/gpu_vram_dirty.h"
#include "host_file.h"

namespace {

constexpr uint32_t kVramBytes = 1024 * 512 * 2;
constexpr uint32_t kVramRowBytes = 2048;
constexpr uint32_t kVramRows = 512;
constexpr uint32_t kTimerBytes = 48;
constexpr size_t kBufferSinkCapacity = 0x200000;

// ---- buffers kept for the run ----
// Memory the process has not written yet costs a page fault per 4 KiB when it is first written:
// on a virtual machine tens of ms for a whole state, all of it while the guest waits. The large
// buffers of a save or a load (the raw copy, the file's bytes, the inflated sections) are blocks
// from a small pool instead, written once off the guest's path (boot_state_warm_buffers) and
// kept. A block carries its size in front of it; blocks of the standard size are pooled.
constexpr size_t kBlockBytes = 0x400000;  // a whole raw state with room to spare
constexpr size_t kBlockHead = 64;         // keeps the payload aligned for any use
constexpr uint64_t kBlockMagic = 0x4B565354424C4B31ull;
constexpr int kPoolBlocks = 3;  // a save's copy, a load's file and its inflated sections
constexpr int kWarmBlocks = 2;
std::mutex s_pool_mutex;
std::condition_variable s_pool_cv;  // the warm-up's end
uint8_t* s_pool[kPoolBlocks];
int s_pool_count;
int s_warm_running;       // the warm-up thread has not finished
uint16_t* s_warm_mirror;  // a written VRAM mirror, until the first raw save takes it
bool s_warm_started;
std::thread s_warm_thread;
struct WarmJoin {
    ~WarmJoin() {
        if (s_warm_thread.joinable()) s_warm_thread.join();
    }
} s_warm_join;

struct BlockHead {
    uint64_t magic;
    size_t bytes;
};

uint8_t* block_new(size_t bytes) {
    if (bytes > SIZE_MAX - kBlockHead) return nullptr;
    uint8_t* m = static_cast<uint8_t*>(std::malloc(kBlockHead + bytes));
    if (!m) return nullptr;
    const BlockHead h{kBlockMagic, bytes};
    std::memcpy(m, &h, sizeof h);
    return m + kBlockHead;
}

size_t block_bytes(const uint8_t* p) {
    BlockHead h;
    std::memcpy(&h, p - kBlockHead, sizeof h);
    if (h.magic != kBlockMagic) std::abort();  // not a block: freeing it would corrupt the heap
    return h.bytes;
}

// A free standard block when the pool has one, else a new block of this size. Nothing waits for
// the warm-up: on a busy host its thread may not run for a while, and a new block costs only the
// page faults the warm-up would have taken.
uint8_t* block_for(size_t bytes) {
    if (bytes <= kBlockBytes) {
        std::lock_guard<std::mutex> lock(s_pool_mutex);
        if (s_pool_count) return s_pool[--s_pool_count];
    }
    return block_new(bytes <= kBlockBytes ? kBlockBytes : bytes);
}

// A state file's bytes: a free block only while another is left for the inflated sections, which
// need far more memory than the file's few pages.
uint8_t* file_buffer(size_t bytes) {
    if (bytes <= kBlockBytes) {
        std::lock_guard<std::mutex> lock(s_pool_mutex);
        if (s_pool_count > 1) return s_pool[--s_pool_count];
    }
    return block_new(bytes);
}

// Standard blocks go back to the pool while it has room; the others are freed.
void block_release(uint8_t* p) {
    if (!p) return;
    if (block_bytes(p) == kBlockBytes) {
        std::lock_guard<std::mutex> lock(s_pool_mutex);
        if (s_pool_count < kPoolBlocks) {
            s_pool[s_pool_count++] = p;
            p = nullptr;
        }
    }
    if (p) std::free(p - kBlockHead);
}

// Maps every page, so later writes find them mapped: in one call where the kernel can, else by
// writing each page once (volatile: a memset of fresh memory may become a calloc that writes
// nothing).
void touch(void* p, size_t n) {
    if (host_pages_populate(p, n)) return;
    volatile uint8_t* b = static_cast<uint8_t*>(p);
    for (size_t i = 0; i < n; i += 4096) b[i] = 0;
    if (n) b[n - 1] = 0;
}

// The blocks first (a load staged at start-up comes soonest), then the VRAM mirror of saves.
void warm_job(int blocks) {
    for (int i = 0; i < blocks; ++i) {
        uint8_t* b = block_new(kBlockBytes);
        if (!b) break;
        touch(b, kBlockBytes);
        block_release(b);
    }
    uint16_t* m = static_cast<uint16_t*>(std::malloc(kVramBytes));
    if (m) touch(m, kVramBytes);
    {
        std::lock_guard<std::mutex> lock(s_pool_mutex);
        s_warm_mirror = m;
        s_warm_running = 0;
    }
    s_pool_cv.notify_all();
}

// ---- VRAM mirror and capture request ----
uint16_t* s_vram_mirror;
int s_vram_mirror_valid;
uint32_t s_last_vram_dirty_rows;
int s_last_vram_incremental;

char s_capture_path[512];
uint32_t s_capture_checksum, s_capture_entry_pc;

// ---- snapshot sections ----
// The sections that carry a module's own snapshot trio: the devices through the device table, the
// clock, the instruction cache and the code-page bitmap through core's routines. The check is the
// reader's acceptance without the restore: readers that take any section of their size (they
// clamp what they restore) are checked by size.
struct SnapshotOps {
    const char* name;
    uint32_t (*bytes)();
    void (*write)(uint8_t*);
    int (*read)(const uint8_t*, uint32_t);
};

// A device's row is read when the section is used: the devices fill theirs at registration.
template <PsxDeviceId D>
SnapshotOps device_ops() {
    const PsxDevice& d = g_psx_devices[D];
    return {d.name, d.snapshot_bytes, d.snapshot_write, d.snapshot_read};
}
SnapshotOps clock_ops() {
    return {"clock", psx_cycles_snapshot_bytes, psx_cycles_snapshot_write, psx_cycles_snapshot_read};
}
SnapshotOps icache_ops() {
    return {"icache", psx_icache_snapshot_bytes, psx_icache_snapshot_write, psx_icache_snapshot_read};
}
SnapshotOps dirty_ops() {
    return {"dirty_ram", dirty_ram_bitmap_snapshot_bytes, dirty_ram_bitmap_snapshot_write,
            dirty_ram_bitmap_snapshot_read};
}

template <SnapshotOps (*Ops)()>
int size_check(const uint8_t* b, uint32_t n) {
    return b && n == Ops().bytes();
}

struct SnapshotSection {
    uint32_t id;
    SnapshotOps (*ops)();
    int (*check)(const uint8_t*, uint32_t);
    const char* name() const { return ops().name; }
    uint32_t bytes() const { return ops().bytes(); }
    void write(uint8_t* b) const { ops().write(b); }
    int read(const uint8_t* b, uint32_t n) const { return ops().read(b, n); }
};
constexpr SnapshotSection kSnapshotSections[] = {
    {kSecInterrupts, device_ops<kDevVblank>, interrupts_snapshot_check},
    {kSecTimers, device_ops<kDevTimers>, size_check<device_ops<kDevTimers>>},
    {kSecCycles, clock_ops, size_check<clock_ops>},
    {kSecGpu, device_ops<kDevGpu>, size_check<device_ops<kDevGpu>>},
    {kSecSpu, device_ops<kDevSpu>, size_check<device_ops<kDevSpu>>},
    {kSecCdrom, device_ops<kDevCdrom>, cdrom_snapshot_check},
    {kSecDma, device_ops<kDevDma>, dma_snapshot_check},
    {kSecSio, device_ops<kDevSio>, sio_snapshot_check},
    {kSecMdec, device_ops<kDevMdec>, mdec_snapshot_check},
    {kSecIcache, icache_ops, size_check<icache_ops>},
    {kSecDirtyRam, dirty_ops, dirty_ram_bitmap_snapshot_check},
};

const SnapshotSection* snapshot_section(uint32_t id) {
    for (const SnapshotSection& d : kSnapshotSections)
        if (d.id == id) return &d;
    return nullptr;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

// ---- writer ----

int bs_write(BootStateSink* sink, const void* src, size_t n) {
    if (n == 0) return 1;
    if (sink->file) return std::fwrite(src, 1, n, sink->file) == n;
    if (sink->length + n < sink->length) return 0;
    if (sink->length + n > sink->capacity) {
        size_t cap = sink->capacity ? sink->capacity * 2 : 0x40000;
        while (cap < sink->length + n) {
            if (cap * 2 < cap) return 0;
            cap *= 2;
        }
        void* grown;
        if (sink->block) {  // the larger buffer is a block too; this one goes back to the pool
            grown = block_new(cap);
            if (!grown) return 0;
            std::memcpy(grown, sink->data, sink->length);
            block_release(sink->data);
        } else {
            grown = std::realloc(sink->data, cap);
        }
        if (!grown) return 0;
        sink->data = static_cast<uint8_t*>(grown);
        sink->capacity = cap;
    }
    std::memcpy(sink->data + sink->length, src, n);
    sink->length += n;
    return 1;
}

int write_section_header(BootStateSink* sink, uint32_t id, uint32_t flags, uint64_t length) {
    uint8_t h[kBootStateSectionHeaderBytes];
    PstCursor c = PstCursor::writer(h, sizeof h);
    pst_w_u32(c, id);
    pst_w_u32(c, flags);
    pst_w_u64(c, length);
    return bs_write(sink, h, sizeof h);
}

// One section's payload as gathered: borrowed bytes, or bytes the piece owns.
struct Piece {
    uint32_t id = 0;
    const uint8_t* data = nullptr;
    size_t len = 0;
    std::vector<uint8_t> owned;
    std::unique_ptr<uint8_t[]> z;  // u32 inflated length + zlib stream, when compressed
    size_t z_len = 0;
};

Piece borrowed(uint32_t id, const void* data, size_t len) {
    Piece p;
    p.id = id;
    p.data = static_cast<const uint8_t*>(data);
    p.len = len;
    return p;
}

Piece owned(uint32_t id, std::vector<uint8_t> bytes) {
    Piece p;
    p.id = id;
    p.owned = std::move(bytes);
    p.data = p.owned.data();
    p.len = p.owned.size();
    return p;
}

Piece snapshot_piece(uint32_t id) {
    const SnapshotSection& d = *snapshot_section(id);
    std::vector<uint8_t> b(d.bytes());
    if (!b.empty()) d.write(b.data());
    return owned(d.id, std::move(b));
}

// zlib level 1 into p.z; a piece that cannot be compressed stays as it is.
void compress_piece(Piece& p) {
    if (p.len < kBootStateCompressMin || p.len > 0xFFFFFFFFu) return;
    uLongf zlen = compressBound(uLong(p.len));
    std::unique_ptr<uint8_t[]> z(new (std::nothrow) uint8_t[size_t(zlen) + 4]);  // not zeroed: zlib fills it
    if (!z || compress2(z.get() + 4, &zlen, p.data, uLong(p.len), 1) != Z_OK) return;
    PstCursor c = PstCursor::writer(z.get(), 4);
    pst_w_u32(c, uint32_t(p.len));
    p.z = std::move(z);
    p.z_len = size_t(zlen) + 4;
}

// The large sections (RAM, VRAM, sound RAM) are compressed side by side; the file is the same.
constexpr size_t kParallelMin = 0x40000;
void compress_pieces(std::vector<Piece>& pieces) {
    std::vector<std::thread> workers;
    for (Piece& p : pieces)
        if (p.len >= kParallelMin) {
            try {
                workers.emplace_back(compress_piece, std::ref(p));
            } catch (const std::system_error&) {
                compress_piece(p);
            }
        }
    for (Piece& p : pieces)
        if (p.len < kParallelMin) compress_piece(p);
    for (std::thread& t : workers) t.join();
}

int emit(BootStateSink* sink, const std::vector<Piece>& pieces) {
    for (const Piece& p : pieces) {
        const bool z = p.z != nullptr;
        if (!write_section_header(sink, p.id, z ? 1 : 0, z ? p.z_len : p.len)) return 0;
        if (!bs_write(sink, z ? p.z.get() : p.data, z ? p.z_len : p.len)) return 0;
    }
    return 1;
}

int ensure_mirror() {
    if (s_vram_mirror) return 1;
    {
        std::lock_guard<std::mutex> lock(s_pool_mutex);
        s_vram_mirror = s_warm_mirror;
        s_warm_mirror = nullptr;
    }
    if (!s_vram_mirror) s_vram_mirror = static_cast<uint16_t*>(std::calloc(kVramBytes, 1));
    return s_vram_mirror != nullptr;
}

bool vram_piece(bool raw, Piece& out) {
    if (raw && !gpu_vram_dirty_tracking()) {
        // Through the mirror all the same: it is memory already written, a new buffer is not.
        if (!ensure_mirror()) return false;
        gr_vram_transfer_out(0, 0, 1024, 512, s_vram_mirror);
        s_vram_mirror_valid = 0;  // no dirty rows are kept to bring it up to date later
        s_last_vram_dirty_rows = kVramRows;
        s_last_vram_incremental = 0;
        out = borrowed(kSecVram, s_vram_mirror, kVramBytes);
        return true;
    }
    if (!raw) {
        std::vector<uint8_t> v(kVramBytes);
        gr_vram_transfer_out(0, 0, 1024, 512, reinterpret_cast<uint16_t*>(v.data()));
        s_last_vram_dirty_rows = kVramRows;
        s_last_vram_incremental = 0;
        out = owned(kSecVram, std::move(v));
        return true;
    }
    if (!ensure_mirror()) return false;
    const uint16_t* vram = gpu_get_vram();
    const uint32_t dirty = gpu_vram_dirty_row_count();
    s_last_vram_dirty_rows = dirty;
    if (!vram) {
        gr_vram_transfer_out(0, 0, 1024, 512, s_vram_mirror);
        s_vram_mirror_valid = 1;
        s_last_vram_dirty_rows = kVramRows;
        s_last_vram_incremental = 0;
    } else {
        if (!s_vram_mirror_valid || dirty > kVramRows - 1) {
            std::memcpy(s_vram_mirror, vram, kVramBytes);
            s_vram_mirror_valid = 1;
            s_last_vram_incremental = 0;
        } else if (dirty == 0) {
            s_last_vram_incremental = 1;
        } else {
            const uint64_t* mask = gpu_vram_dirty_mask();
            for (uint32_t row = 0; row < kVramRows; ++row)
                if ((mask[row >> 6] >> (row & 63)) & 1)
                    std::memcpy(s_vram_mirror + row * 1024, vram + row * 1024, kVramRowBytes);
            s_last_vram_incremental = 1;
        }
        if (gpu_vram_dirty_verify_enabled()) {
            std::vector<uint16_t> full(kVramBytes / 2);
            gr_vram_transfer_out(0, 0, 1024, 512, full.data());
            if (std::memcmp(full.data(), s_vram_mirror, kVramBytes) != 0) {
                std::fprintf(stderr, "kestrovan: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n",
                             dirty, s_last_vram_incremental);
                std::memcpy(s_vram_mirror, full.data(), kVramBytes);
                s_last_vram_dirty_rows = kVramRows;
                s_last_vram_incremental = 0;
            }
        }
    }
    gpu_vram_dirty_clear();
    out = borrowed(kSecVram, s_vram_mirror, kVramBytes);
    return true;
}

// Gathers the 16 sections in file order; false when a memory the state needs is missing.
bool gather(CPUState* cpu, bool raw, std::vector<Piece>& pieces) {
    // Charge what compiled code has accumulated first: the service it may run must happen before
    // any section is taken, or the timers and interrupts would predate the saved clock.
    psx_cyc_batch_flush();
    const uint8_t* ram = memory_get_ram_ptr();
    const uint8_t* spad = memory_get_scratchpad_ptr();
    const uint8_t* spu_ram = spu_get_ram_ptr();
    const uint32_t spu_ram_bytes = spu_get_ram_bytes();
    if (!ram || !spad || (!spu_ram && spu_ram_bytes)) return false;
    pieces.reserve(kBootStateSectionCount);
    std::vector<uint8_t> regs(cpu_snapshot_bytes());
    cpu_snapshot_write(cpu, regs.data());
    pieces.push_back(owned(kSecCpu, std::move(regs)));
    pieces.push_back(borrowed(kSecRam, ram, kRamSize));
    pieces.push_back(borrowed(kSecScratchpad, spad, kScratchpadSize));
    for (uint32_t id : {kSecInterrupts, kSecTimers, kSecCycles, kSecGpu}) pieces.push_back(snapshot_piece(id));
    Piece vram;
    if (!vram_piece(raw, vram)) return false;
    pieces.push_back(std::move(vram));
    pieces.push_back(snapshot_piece(kSecSpu));
    pieces.push_back(borrowed(kSecSpuRam, spu_ram, spu_ram_bytes));
    for (uint32_t id : {kSecCdrom, kSecDma, kSecSio, kSecMdec, kSecIcache, kSecDirtyRam})
        pieces.push_back(snapshot_piece(id));
    return true;
}

int write_header(BootStateSink* sink, uint32_t bios_checksum, uint32_t entry_pc, uint32_t count) {
    uint8_t header[kBootStateHeaderBytes];
    PstCursor hc = PstCursor::writer(header, sizeof header);
    for (uint32_t w : {kBootStateMagic, kBootStateVersion, bios_checksum, entry_pc, kPsxCodegenHash, kPsxAbiTag,
                       kPsxCodegenVersion, count, 0u})
        pst_w_u32(hc, w);
    return bs_write(sink, header, sizeof header);
}

int save_into(BootStateSink* sink, CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
    std::vector<Piece> pieces;
    if (!gather(cpu, sink->raw != 0, pieces)) return 0;
    if (!sink->raw) compress_pieces(pieces);
    return write_header(sink, bios_checksum, entry_pc, kBootStateSectionCount) && emit(sink, pieces);
}

int save_buffer(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out, size_t* out_len, int raw) {
    if (!out || !out_len) return 0;
    *out = nullptr;
    *out_len = 0;
    BootStateSink sink;
    sink.raw = raw;
    sink.block = raw;
    sink.capacity = raw ? kBlockBytes : kBufferSinkCapacity;
    sink.data = raw ? block_for(kBlockBytes) : static_cast<uint8_t*>(std::malloc(sink.capacity));
    if (!sink.data) return 0;
    if (!boot_state_save_to(&sink, cpu, bios_checksum, entry_pc)) {
        if (raw) block_release(sink.data);
        else std::free(sink.data);
        return 0;
    }
    *out = sink.data;
    *out_len = sink.length;
    return 1;
}

// ---- loader ----

struct Section {
    uint32_t id = 0;
    uint32_t flags = 0;
    const uint8_t* stored = nullptr;  // as stored in the buffer
    uint64_t stored_len = 0;
    const uint8_t* data = nullptr;  // the payload: in the buffer or inflated into the plan's memory
    uint32_t len = 0;
    uint8_t* dst = nullptr;  // where it inflates
    int zerr = Z_OK;
};

struct LoadPlan {
    std::vector<Section> sections;
    uint32_t pc = 0;
    double inflate_ms = 0;
    uint8_t* inflated = nullptr;  // a pool block when the sections fit one
    LoadPlan() = default;
    LoadPlan(const LoadPlan&) = delete;
    LoadPlan& operator=(const LoadPlan&) = delete;
    ~LoadPlan() { block_release(inflated); }
};

void inflate_section(Section& s) {
    const uint32_t want = le32(s.stored);
    uLongf got = want;
    s.zerr = s.dst ? uncompress(s.dst, &got, s.stored + 4, uLong(s.stored_len - 4)) : Z_MEM_ERROR;
    if (s.zerr == Z_OK && got != want) s.zerr = Z_DATA_ERROR;
    s.data = s.dst;
    s.len = want;
}

// One piece of memory for every inflated section, 16-byte aligned each.
void place_sections(LoadPlan& plan) {
    auto round = [](size_t n) { return (n + 15) & ~size_t(15); };
    size_t total = 0;
    for (const Section& s : plan.sections)
        if (s.flags == 1) total += round(le32(s.stored));
    if (!total) return;
    plan.inflated = block_for(total);
    if (!plan.inflated) return;  // every section then fails with Z_MEM_ERROR
    size_t at = 0;
    for (Section& s : plan.sections)
        if (s.flags == 1) {
            s.dst = plan.inflated + at;
            at += round(le32(s.stored));
        }
}

// On the loading thread, one after the other: worker threads cost more than they save on a busy
// host (their start and first allocations), and a whole state inflates in a few ms.
void inflate_sections(LoadPlan& plan) {
    place_sections(plan);
    for (Section& s : plan.sections)
        if (s.flags == 1) inflate_section(s);
}

void reject(const char* fmt, uint32_t id, uint64_t a = 0, uint64_t b = 0) {
    char what[160];
    std::snprintf(what, sizeof what, fmt, static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
    std::fprintf(stderr, "boot_state: reject — section %u %s\n", id, what);
}

// The fixed sizes of the memories and the register block; 0 = checked elsewhere.
uint32_t fixed_size(uint32_t id) {
    switch (id) {
    case kSecCpu: return cpu_snapshot_bytes();
    case kSecRam: return kRamSize;
    case kSecScratchpad: return kScratchpadSize;
    case kSecVram: return kVramBytes;
    default: return 0;
    }
}

// Every check of a section that does not change the machine.
bool check_section(const Section& s) {
    const uint32_t want = fixed_size(s.id);
    if (want && s.len != want) {
        reject("size %llu (want %llu)", s.id, s.len, want);
        return false;
    }
    if (s.id == kSecSpuRam && (s.len != spu_get_ram_bytes() || (s.len && !spu_get_ram_ptr()))) {
        reject("size %llu (want %llu)", s.id, s.len, spu_get_ram_bytes());
        return false;
    }
    if (const SnapshotSection* d = snapshot_section(s.id); d && !d->check(s.data, s.len)) {
        std::fprintf(stderr, "boot_state: reject — section %u (%s, %u bytes) refused (its snapshot is %u bytes)\n",
                     s.id, d->name(), s.len, d->bytes());
        return false;
    }
    return true;
}

// Parses, inflates and checks the whole state; nothing of the machine is touched.
bool prepare(const uint8_t* buf, size_t len, uint32_t bios_checksum, uint32_t entry_pc, LoadPlan& plan) {
    char reason[256];
    if (!boot_state_check_buffer(buf, len, bios_checksum, entry_pc, reason, sizeof reason)) {
        std::fprintf(stderr, "boot_state: reject — %s\n", reason[0] ? reason : "unknown");
        return false;
    }
    const uint32_t count = le32(buf + 28);
    size_t off = kBootStateHeaderBytes;
    uint32_t seen = 0;  // bit id for ids 1..16
    plan.sections.reserve(kBootStateSectionCount);
    for (uint32_t i = 0; i < count; ++i) {
        if (len - off < kBootStateSectionHeaderBytes) {
            std::fprintf(stderr, "boot_state: reject — section %u of %u: header past the end (file=%zu)\n", i + 1,
                         count, len);
            return false;
        }
        const uint32_t id = le32(buf + off), flags = le32(buf + off + 4);
        const uint64_t length = le64(buf + off + 8);
        off += kBootStateSectionHeaderBytes;
        if (length > kBootStateMaxBytes || length > len - off) {
            reject("length %llu past the end of the file (%llu bytes left)", id, length, len - off);
            return false;
        }
        const uint8_t* payload = buf + off;
        off += size_t(length);
        if (flags > 1) {
            reject("flags %llu", id, flags);
            return false;
        }
        if (id < 1 || id > kBootStateSectionCount) continue;  // unknown ids are skipped
        if (seen >> id & 1) {
            reject("appears twice", id);
            return false;
        }
        seen |= 1u << id;
        Section s;
        s.id = id;
        s.flags = flags;
        s.stored = payload;
        s.stored_len = length;
        if (flags == 1) {
            const uint32_t want = length >= 4 ? le32(payload) : 0;
            if (length < 4 || want == 0 || want > kBootStateMaxBytes) {
                reject("compressed payload of %llu bytes, inflated length %llu", id, length, want);
                return false;
            }
        } else {
            s.data = payload;
            s.len = uint32_t(length);
        }
        plan.sections.push_back(std::move(s));
    }
    if (off != len) {
        std::fprintf(stderr, "boot_state: reject — %zu bytes after the last of %u sections\n", len - off, count);
        return false;
    }
    uint32_t missing = 0;
    for (uint32_t id = 1; id <= 15; ++id)
        if (!(seen >> id & 1)) missing |= 1u << id;
    if (missing) {
        std::string list;
        for (uint32_t id = 1; id <= 15; ++id)
            if (missing >> id & 1) {
                if (!list.empty()) list += ',';
                list += std::to_string(id);
            }
        std::fprintf(stderr, "boot_state: reject — missing section(s) %s\n", list.c_str());
        return false;
    }
    const auto t0 = std::chrono::steady_clock::now();
    inflate_sections(plan);
    plan.inflate_ms = ms_since(t0);
    for (const Section& s : plan.sections) {
        if (s.zerr != Z_OK) {
            reject("does not inflate to its stored length %llu (zlib %lld)", s.id, s.len, uint64_t(int64_t(s.zerr)));
            return false;
        }
        if (!check_section(s)) return false;
        if (s.id == kSecCpu) plan.pc = le32(s.data + 128);
    }
    return true;
}

void apply_vram(const uint8_t* p) {
    std::vector<uint16_t> aligned;
    const uint16_t* src = reinterpret_cast<const uint16_t*>(p);
    if (reinterpret_cast<uintptr_t>(p) & 1) {
        aligned.resize(kVramBytes / 2);
        std::memcpy(aligned.data(), p, kVramBytes);
        src = aligned.data();
    }
    gr_vram_transfer_in(0, 0, 1024, 512, src);
    if (gpu_vram_dirty_tracking() && ensure_mirror()) {
        std::memcpy(s_vram_mirror, p, kVramBytes);
        s_vram_mirror_valid = 1;
        gpu_vram_dirty_clear();
    } else {
        s_vram_mirror_valid = 0;
    }
}

// Restores a checked state in file order (devices read the clock restored before them).
void apply(const LoadPlan& plan, CPUState* cpu, size_t file_len, std::chrono::steady_clock::time_point t0) {
    double ram_ms = 0, vram_ms = 0, spuram_ms = 0, other_ms = 0;
    for (const Section& s : plan.sections) {
        const auto t = std::chrono::steady_clock::now();
        const uint8_t* p = s.data;
        switch (s.id) {
        case kSecCpu:
            cpu_snapshot_read(cpu, p, s.len);
            gte_canonicalize_cpu_state(cpu);
            break;
        case kSecRam:
            std::memcpy(memory_get_ram_ptr(), p, kRamSize);
            psx_kernel_bless_note_range(0, kRamSize);
            ram_ms += ms_since(t);
            continue;
        case kSecScratchpad: std::memcpy(memory_get_scratchpad_ptr(), p, kScratchpadSize); break;
        case kSecVram:
            apply_vram(p);
            vram_ms += ms_since(t);
            continue;
        case kSecSpuRam:
            if (s.len) std::memcpy(spu_get_ram_ptr(), p, s.len);
            spuram_ms += ms_since(t);
            continue;
        default:
            // Checked by prepare(); a reader that still refuses here leaves its device as it was.
            if (const SnapshotSection* d = snapshot_section(s.id); d && !d->read(p, s.len))
                std::fprintf(stderr, "boot_state: section %u (%s) refused after its check\n", s.id, d->name());
            break;
        }
        other_ms += ms_since(t);
    }
    psx_irq_refresh_cause_ip2();
    overlay_watch_invalidate_after_ram_restore();
    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 plan.inflate_ms, ram_ms, vram_ms, spuram_ms, other_ms, ms_since(t0), file_len);
}

int write_file(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path) {
    if (!path || !path[0] || !cpu) return 0;
    uint8_t* buf = nullptr;
    size_t len = 0;
    if (!save_buffer(cpu, bios_checksum, entry_pc, &buf, &len, 0)) {
        std::fprintf(stderr, "boot_state: save to %s failed: the state could not be gathered\n", path);
        return 0;
    }
    int err = 0;
    const bool ok = KestrovanV4::host_write_file_atomic(path, std::string_view(reinterpret_cast<char*>(buf), len), &err);
    std::free(buf);
    if (!ok) std::fprintf(stderr, "boot_state: save to %s failed: %s\n", path, std::strerror(err));
    return ok ? 1 : 0;
}

}  // namespace

int boot_state_save_to(BootStateSink* sink, CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
    if (!sink || !cpu) return 0;
    return save_into(sink, cpu, bios_checksum, entry_pc);
}

int boot_state_save(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path) {
    return write_file(cpu, bios_checksum, entry_pc, path);
}

int boot_state_save_buffer(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out, size_t* out_len) {
    return save_buffer(cpu, bios_checksum, entry_pc, out, out_len, 0);
}

int boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out,
                               size_t* out_len) {
    return save_buffer(cpu, bios_checksum, entry_pc, out, out_len, 1);
}

int boot_state_compress_raw(const uint8_t* raw, size_t len, uint8_t** out, size_t* out_len) {
    if (!out || !out_len) return 0;
    *out = nullptr;
    *out_len = 0;
    if (!raw || len < kBootStateHeaderBytes) return 0;
    std::vector<Piece> pieces;
    size_t off = kBootStateHeaderBytes;
    const uint32_t count = le32(raw + 28);
    for (uint32_t i = 0; i < count; ++i) {
        if (len - off < kBootStateSectionHeaderBytes) return 0;
        const uint64_t n = le64(raw + off + 8);
        if (le32(raw + off + 4) != 0 || n > len - off - kBootStateSectionHeaderBytes) return 0;
        pieces.push_back(borrowed(le32(raw + off), raw + off + kBootStateSectionHeaderBytes, size_t(n)));
        off += kBootStateSectionHeaderBytes + size_t(n);
    }
    compress_pieces(pieces);
    BootStateSink sink;
    sink.capacity = kBufferSinkCapacity;
    sink.data = static_cast<uint8_t*>(std::malloc(sink.capacity));
    if (!sink.data || !bs_write(&sink, raw, kBootStateHeaderBytes) || !emit(&sink, pieces)) {
        std::free(sink.data);
        return 0;
    }
    *out = sink.data;
    *out_len = sink.length;
    return 1;
}

int boot_state_check_buffer(const uint8_t* buf, size_t len, uint32_t bios_checksum, uint32_t entry_pc, char* reason,
                            size_t reason_size) {
    if (reason && reason_size) reason[0] = 0;
    size_t used = 0;
    auto add = [&](const char* fmt, auto... args) {
        if (!reason || !reason_size) return;
        char one[96];
        std::snprintf(one, sizeof one, fmt, args...);
        const size_t sep = used ? 1 : 0, n = std::strlen(one);
        if (used + sep + n + 1 > reason_size) return;
        if (sep) reason[used++] = ',';
        std::memcpy(reason + used, one, n + 1);
        used += n;
    };
    if (!buf || len <= 35) {
        add("%s", "missing_or_truncated");
        return 0;
    }
    if (len > kBootStateMaxBytes) {
        add("%s", "too_large");
        return 0;
    }
    const BootStateHeader h{le32(buf),      le32(buf + 4),  le32(buf + 8),  le32(buf + 12), le32(buf + 16),
                            le32(buf + 20), le32(buf + 24), le32(buf + 28), le32(buf + 32)};
    int ok = 1;
    if (h.magic != kBootStateMagic) ok = 0, add("magic=%08X(want %08X)", h.magic, kBootStateMagic);
    if (h.version != kBootStateVersion)
        ok = 0, add("version=%u(want %u..%u)", h.version, kBootStateVersion, kBootStateVersion);
    if (h.bios_checksum != bios_checksum) ok = 0, add("bios=%08X(want %08X)", h.bios_checksum, bios_checksum);
    if (h.entry_pc != entry_pc) ok = 0, add("entry=%08X(want %08X)", h.entry_pc, entry_pc);
    if (h.codegen_hash != kPsxCodegenHash) ok = 0, add("codegen_hash=%08X(want %08X)", h.codegen_hash, kPsxCodegenHash);
    if (h.abi_tag != kPsxAbiTag) ok = 0, add("abi_tag=%d(want %d)", int(h.abi_tag), int(kPsxAbiTag));
    if (h.codegen_version != kPsxCodegenVersion)
        ok = 0, add("codegen_ver=%u(want %u)", h.codegen_version, kPsxCodegenVersion);
    return ok;
}

BootStateLoadResult boot_state_load_buffer_checked(const uint8_t* buf, size_t len, uint32_t bios_checksum,
                                                   uint32_t entry_pc, CPUState* cpu, int (*resume_ok)(uint32_t pc),
                                                   uint32_t* pc_out) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!cpu) return kBootStateRejected;
    LoadPlan plan;
    if (!prepare(buf, len, bios_checksum, entry_pc, plan)) return kBootStateRejected;
    if (pc_out) *pc_out = plan.pc;
    if (resume_ok && !resume_ok(plan.pc)) return kBootStateBadResume;
    apply(plan, cpu, len, t0);
    return kBootStateLoaded;
}

int boot_state_load_buffer(const uint8_t* buf, size_t len, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu) {
    return boot_state_load_buffer_checked(buf, len, bios_checksum, entry_pc, cpu, nullptr, nullptr) ==
                   kBootStateLoaded
               ? 1
               : 0;
}

int boot_state_read_file(const char* path, uint8_t** out, size_t* out_len) {
    if (!out || !out_len) return 0;
    *out = nullptr;
    *out_len = 0;
    if (!path) {
        std::fprintf(stderr, "boot_state: reject — missing (null)\n");
        return 0;
    }
    int err = 0;
    KestrovanV4::HostFile f;
    KestrovanV4::HostReadStatus st{};
    if (!f.open(path, &st, &err)) {
        if (st == KestrovanV4::HostReadStatus::Missing)
            std::fprintf(stderr, "boot_state: reject — missing %s\n", path);
        else
            std::fprintf(stderr, "boot_state: reject — %s: %s\n", path,
                         KestrovanV4::host_read_status_text(st, kBootStateMaxBytes, err).c_str());
        return 0;
    }
    const uint64_t n = f.size();
    if (n < kBootStateHeaderBytes || n > kBootStateMaxBytes) {
        std::fprintf(stderr, "boot_state: reject — bad size %ld for %s\n", long(n), path);
        return 0;
    }
    uint8_t* b = file_buffer(size_t(n));
    if (!b) return 0;
    if (!f.read_at(0, b, size_t(n))) {
        std::fprintf(stderr, "boot_state: reject — %s: short read\n", path);
        block_release(b);
        return 0;
    }
    *out = b;
    *out_len = size_t(n);
    return 1;
}

int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu) {
    uint8_t* buf = nullptr;
    size_t len = 0;
    if (!boot_state_read_file(path, &buf, &len)) return 0;
    const int ok = boot_state_load_buffer(buf, len, bios_checksum, entry_pc, cpu);
    block_release(buf);
    return ok;
}

void boot_state_buffer_release(uint8_t* buf) { block_release(buf); }

int boot_state_buffers_warming() {
    std::lock_guard<std::mutex> lock(s_pool_mutex);
    return s_warm_running;
}

void boot_state_warm_buffers_wait() {
    std::unique_lock<std::mutex> lock(s_pool_mutex);
    s_pool_cv.wait(lock, [] { return s_warm_running == 0; });
}

void boot_state_warm_buffers() {
    std::lock_guard<std::mutex> lock(s_pool_mutex);
    if (s_warm_started) return;
    s_warm_started = true;
    s_warm_running = 1;
    try {
        s_warm_thread = std::thread(warm_job, kWarmBlocks);
    } catch (const std::system_error&) {
        s_warm_running = 0;  // no thread: blocks are made when they are needed
    }
}

void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc) {
    s_capture_path[0] = 0;
    if (path) {
        std::strncpy(s_capture_path, path, sizeof s_capture_path - 1);
        s_capture_path[sizeof s_capture_path - 1] = 0;
    }
    s_capture_checksum = bios_checksum;
    s_capture_entry_pc = entry_pc;
}

void boot_state_trigger_capture(CPUState* cpu) {
    if (!s_capture_path[0]) return;
    char path[sizeof s_capture_path];
    std::memcpy(path, s_capture_path, sizeof path);
    s_capture_path[0] = 0;  // at most once, whatever the outcome
    if (cpu) write_file(cpu, s_capture_checksum, s_capture_entry_pc, path);
}

void boot_state_timers_image(uint8_t out[48]) {
    if (timers_snapshot_bytes() == kTimerBytes) timers_snapshot_write(out);
}

void boot_state_vram_mirror_reset() {
    s_vram_mirror_valid = 0;
    s_last_vram_dirty_rows = kVramRows;
    s_last_vram_incremental = 0;
}

uint32_t boot_state_last_vram_dirty_rows() { return s_last_vram_dirty_rows; }
int boot_state_last_vram_incremental() { return s_last_vram_incremental; }
