// Data shards: arming a recording at a routine's entry, turning the recording into a shard at its
// return, replaying a shard whose arguments and input bytes match memory now, and the shard files
// (".dss"), written for readers elsewhere; nothing here reads them back.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram_guards.h"
#include "core/exceptions.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "disc/crc32.h"
#include "host_file.h"
#include "overlay/data_shards_internal.h"

namespace ds {
namespace {

// A run of consecutive indices in the recorder's index space, not guest addresses; replay turns
// them back into addresses.
struct Range {
    uint32_t start, length;
};

// One finished recording. The bytes of in lie end to end in in_bytes, in range order without gaps,
// and out_bytes follows out the same way, so readers walk both with one running offset. The bucket
// chain owns the shard until store_reset.
struct DataShard {
    DataShard* next;
    uint32_t key;
    uint32_t args[4];
    uint32_t crc;
    std::vector<Range> in;
    std::vector<uint8_t> in_bytes;
    std::vector<Range> out;
    std::vector<uint8_t> out_bytes;
    uint32_t regs[19];  // r1-r15, r24, r25, hi, lo
    uint64_t cycles;
    uint32_t replays;
};

DataShard* s_buckets[64];

// Drops the two low bits, which are the same for word-aligned keys: 0x80010008 gives (0x80010008
// >> 2) & 63 = 2.
int bucket(uint32_t key) { return int((key >> 2) & 63); }

// The registers a routine may change under the calling convention, in shard order.
void regs_get(const CPUState& c, uint32_t* out) {
    for (int r = 1; r <= 15; ++r) out[r - 1] = c.r[r];
    out[15] = c.r[24];
    out[16] = c.r[25];
    out[17] = c.hi;
    out[18] = c.lo;
}
void regs_set(CPUState& c, const uint32_t* in) {
    for (int r = 1; r <= 15; ++r) c.r[r] = in[r - 1];
    c.r[24] = in[15];
    c.r[25] = in[16];
    c.hi = in[17];
    c.lo = in[18];
}

// Maximal runs of flagged indices over the touched pages (ascending).
std::vector<Range> runs(const uint8_t* flags) {
    std::vector<Range> out;
    for (int k = 0; k < s_ntouched; ++k) {
        const uint32_t lo = uint32_t(s_touched[k]) * 4096, hi = std::min(lo + 4096, kSpace);
        for (uint32_t i = lo; i < hi; ++i) {
            if (!flags[i]) continue;
            // Joining runs across a page border needs s_touched in ascending order, which
            // psx_datashard_ret sorts first. RAM and scratchpad indices adjoin, so one run may
            // span both.
            if (!out.empty() && out.back().start + out.back().length == i)
                ++out.back().length;
            else
                out.push_back({i, 1});
        }
    }
    return out;
}

uint32_t total(const std::vector<Range>& rs) {
    uint32_t n = 0;
    for (const Range& r : rs) n += r.length;
    return n;
}

// Compares memory as it is now with the recorded inputs and stops at the first difference. A shard
// that read nothing matches on key and arguments alone.
bool inputs_match(const DataShard& s) {
    size_t at = 0;
    for (const Range& r : s.in)
        for (uint32_t i = 0; i < r.length; ++i)
            if (byte_at(r.start + i) != s.in_bytes[at++]) return false;
    return true;
}

// Low byte first whatever the host's byte order: 0x11223344 is stored as 44 33 22 11.
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Written whole through a temporary and a rename, so that a reader never meets a file cut short
// (a crash, a full disk); a link at the name is replaced, never followed. Errors are silent: the
// shard in memory stays usable.
void persist(const DataShard& s) {
    if (!s_folder[0]) return;
    char path[sizeof s_folder + 32];
    const int n = std::snprintf(path, sizeof path, "%s/%08X_%08X.dss", s_folder, s.key, s.crc);
    if (n <= 0 || n >= int(sizeof path)) return;
    std::vector<uint8_t> b;
    // 124 is the fixed part: 8 header words, 4 arguments and 19 registers, 31 words of 4 bytes.
    // Each range adds 8 more.
    b.reserve(124 + 8 * (s.in.size() + s.out.size()) + s.in_bytes.size() + s.out_bytes.size());
    put32(b, 0x31534450u);
    put32(b, s.key);
    put32(b, uint32_t(s.cycles));
    put32(b, uint32_t(s.cycles >> 32));
    put32(b, uint32_t(s.in.size()));
    put32(b, uint32_t(s.out.size()));
    put32(b, uint32_t(s.in_bytes.size()));
    put32(b, uint32_t(s.out_bytes.size()));
    for (uint32_t a : s.args) put32(b, a);
    for (uint32_t r : s.regs) put32(b, r);
    for (const Range& r : s.in) {
        put32(b, r.start);
        put32(b, r.length);
    }
    b.insert(b.end(), s.in_bytes.begin(), s.in_bytes.end());
    for (const Range& r : s.out) {
        put32(b, r.start);
        put32(b, r.length);
    }
    b.insert(b.end(), s.out_bytes.begin(), s.out_bytes.end());
    KestrovanV4::host_write_file_atomic_nofollow(path, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()),
                                                 nullptr, 0644);
}

// Stands in for running the routine. It runs only while nothing is being recorded, since
// psx_datashard_enter returns earlier otherwise, so these stores are not noted as another
// routine's output.
void replay(CPUState* cpu, DataShard& s) {
    ++s.replays;
    ++s_stats.replays;
    size_t at = 0;
    for (const Range& r : s.out) {
        for (uint32_t i = 0; i < r.length; ++i) {
            const uint32_t index = r.start + i;
            // Index 0x10 becomes 0x80000010 in RAM, index 0x200010 becomes 0x1F800010 in the
            // scratchpad.
            const uint32_t addr = index < kScratchIndex ? 0x80000000u + index : 0x1F800000u + (index - kScratchIndex);
            psx_write_byte(addr, s.out_bytes[at++]);
        }
        // A run that begins in RAM may end in the scratchpad; the min cuts the marked length at
        // the end of RAM.
        if (r.start < kScratchIndex)
            dirty_ram_mark_executable_range(r.start, std::min(r.start + r.length, kScratchIndex) - r.start);
    }
    // Registers go in before time advances, so an interrupt taken below finds the state the
    // routine would have left.
    regs_set(*cpu, s.regs);
    s_stats.bytes_replayed += s.out_bytes.size();
    // Time is paid in slices so that interrupts are checked along the way rather than once at the
    // end: 5000 cycles go as 2048, 2048 and 904.
    for (uint64_t left = s.cycles; left > 0;) {
        const uint32_t step = uint32_t(std::min<uint64_t>(left, 2048));
        psx_advance_cycles(step);
        psx_check_interrupts_at(cpu, cpu->r[31]);
        left -= step;
    }
    cpu->pc = cpu->r[31];
    s_stats.cycles_credited += s.cycles;
}

// Starts a recording. When a buffer can't be allocated it returns false with nothing armed; the
// buffers that were obtained stay, and the next call asks just for the missing ones.
bool arm(CPUState* cpu, uint32_t key) {
    if (!s_read || !s_write || !s_first) {
        if (!s_read) s_read = static_cast<uint8_t*>(std::calloc(kSpace, 1));
        if (!s_write) s_write = static_cast<uint8_t*>(std::calloc(kSpace, 1));
        // Left uninitialised on purpose: a byte of s_first is read back only where s_read is set,
        // and note fills it when setting that flag.
        if (!s_first) s_first = static_cast<uint8_t*>(std::malloc(kSpace));
        if (!s_read || !s_write || !s_first) return false;
    }
    clear_touched();
    // Stack pointer and return address identify the matching return later; see psx_datashard_ret.
    s_armed_sp = cpu->r[29];
    s_armed_ra = cpu->r[31];
    std::memcpy(s_armed_args, &cpu->r[4], sizeof s_armed_args);
    s_armed_cpu = cpu;
    s_armed_key = key;
    s_poisoned = 0;
    s_armed_cycle = psx_get_cycle_count();
    ++s_stats.captures_armed;
    // Switched on last, once the flags are empty and the entry state is stored.
    g_ds_recording = 1;
    return true;
}

}  // namespace

void store_reset() {
    for (DataShard*& head : s_buckets) {
        while (DataShard* s = head) {
            head = s->next;
            delete s;
        }
    }
}

}  // namespace ds

using namespace ds;

// Looks for a shard first and arms a recording only when none fits. The lookup is skipped entirely
// while another recording runs.
int psx_datashard_enter(CPUState* cpu, uint32_t key) {
    if (!s_enabled) return 0;
    ++s_stats.enters;
    s_stats.last_key = key;
    if (g_ds_recording) {
        if (key != s_armed_key && cpu == s_armed_cpu) return 0;  // a routine nested in the recorded one
        // The same key again means recursion or a return that was never seen, and another CPUState
        // means a different context; in both cases the recording no longer describes one plain
        // run.
        poison(kStale);
        return 0;
    }
    for (DataShard* s = s_buckets[bucket(key)]; s; s = s->next) {
        if (s->key != key || std::memcmp(s->args, &cpu->r[4], sizeof s->args) != 0) continue;
        if (inputs_match(*s)) {
            replay(cpu, *s);
            return 1;
        }
        // Counted per shard tried, not per entry: several shards may share key and arguments and
        // differ in their input bytes, so the search goes on.
        ++s_stats.verify_fails;
    }
    arm(cpu, key);
    return 0;
}

void psx_datashard_ret(CPUState* cpu) {
    // Other routines returning inside the recorded one differ in stack pointer or return address
    // and pass through here without ending it.
    if (!g_ds_recording || cpu != s_armed_cpu || cpu->r[29] != s_armed_sp || cpu->r[31] != s_armed_ra) return;
    g_ds_recording = 0;
    if (!s_poisoned) {
        // runs needs ascending pages; s_touched holds them in order of first use.
        std::sort(s_touched, s_touched + s_ntouched);
        auto* s = new DataShard{};
        s->key = s_armed_key;
        std::memcpy(s->args, s_armed_args, sizeof s->args);
        s->in = runs(s_read);
        s->out = runs(s_write);
        s->in_bytes.reserve(total(s->in));
        // Inputs come from the copy made at the first read, because the routine may have
        // overwritten those bytes since.
        for (const Range& r : s->in) s->in_bytes.insert(s->in_bytes.end(), s_first + r.start, s_first + r.start + r.length);
        s->out_bytes.reserve(total(s->out));
        // Outputs are taken from memory at the return, so just the final value of each written
        // byte is kept.
        for (const Range& r : s->out)
            for (uint32_t i = 0; i < r.length; ++i) s->out_bytes.push_back(byte_at(r.start + i));
        // Serves the file name; lookups compare the bytes themselves.
        s->crc = s->in_bytes.empty() ? 0 : crc32_compute(s->in_bytes.data(), s->in_bytes.size());
        regs_get(*cpu, s->regs);
        s->cycles = psx_get_cycle_count() - s_armed_cycle;
        ++s_stats.captures_ok;
        ++s_stats.shards;
        DataShard*& head = s_buckets[bucket(s->key)];
        s->next = head;
        head = s;
        persist(*s);
    }
    clear_touched();
    s_poisoned = 0;
}

void ds_reset_for_tests() {
    // Without s_read nothing was ever armed, and clear_touched would have no buffers to clear.
    if (s_read) clear_touched();
    g_ds_recording = 0;
    s_enabled = s_poisoned = 0;
    s_armed_cpu = nullptr;
    s_stats = {};
    s_folder[0] = 0;
    store_reset();
}
