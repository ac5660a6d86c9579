// The save-state loader against damaged states. The input edits a real state of a booted machine
// (raw, or compressed again): header words, section headers, payload bytes of any section, a
// cut or an appended tail. Whatever the loader answers, a refused state must leave the machine
// exactly as it was, and nothing may read or write outside its buffers (the sanitizers).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cpu_state.h"
#include "core/device_table.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "harness/guest_harness.h"
#include "state/boot_state.h"

namespace {

constexpr uint32_t kBios = 0x600DB105, kEntry = 0x80010000;
CPUState s_cpu;
std::vector<uint8_t> s_raw;  // the state as saved, uncompressed

struct Input {
    const uint8_t* p;
    size_t n;
    uint32_t take(int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes && n; ++i, ++p, --n) v |= uint32_t(*p) << (8 * i);
        return v;
    }
};

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The section headers of the state as saved: where each starts and its payload length. Read once,
// before any edit, since an edit may rewrite a length word.
struct Section {
    size_t at;
    uint32_t len;
};
std::vector<Section> sections(const std::vector<uint8_t>& b) {
    std::vector<Section> out;
    size_t off = 36;
    while (off + 16 <= b.size() && out.size() < 32) {
        const uint32_t len = le32(&b[off + 8]);
        if (len > b.size() - off - 16) break;
        out.push_back({off, len});
        off += 16 + len;
    }
    return out;
}
std::vector<Section> s_secs;

// Everything a state restores, as it was at the baseline: memories compared in place, devices
// as their snapshots.
struct Machine {
    std::vector<uint8_t> ram, spad, vram, spu_ram, cpu, devices;
};
Machine s_baseline;

std::vector<uint8_t> devices() {
    std::vector<uint8_t> out;
    for (const PsxDevice& d : g_psx_devices) {
        if (!d.snapshot_bytes) continue;
        const size_t at = out.size();
        out.resize(at + d.snapshot_bytes());
        d.snapshot_write(out.data() + at);
    }
    const uint32_t extra[] = {i_stat, i_mask, interrupts_get_cycles_since_vblank(), uint32_t(psx_cycle_count)};
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(extra), reinterpret_cast<const uint8_t*>(extra + 4));
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(g_psx_icache_tv),
               reinterpret_cast<const uint8_t*>(g_psx_icache_tv + 1024));
    return out;
}

bool same(const std::vector<uint8_t>& v, const void* p) { return std::memcmp(v.data(), p, v.size()) == 0; }

bool at_baseline() {
    const Machine& m = s_baseline;
    return same(m.ram, memory_get_ram_ptr()) && same(m.spad, memory_get_scratchpad_ptr()) &&
           same(m.vram, gpu_get_vram()) && same(m.spu_ram, spu_get_ram_ptr()) && same(m.cpu, &s_cpu) &&
           devices() == m.devices;
}

void keep_baseline() {
    Machine& m = s_baseline;
    m.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + kRamSize);
    m.spad.assign(memory_get_scratchpad_ptr(), memory_get_scratchpad_ptr() + kScratchpadSize);
    const uint8_t* v = reinterpret_cast<const uint8_t*>(gpu_get_vram());
    m.vram.assign(v, v + 1024 * 512 * 2);
    m.spu_ram.assign(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
    const uint8_t* c = reinterpret_cast<const uint8_t*>(&s_cpu);
    m.cpu.assign(c, c + kCpuStateRegisterBlockSize);
    m.devices = devices();
}

// Edits are made in place on the state and undone after each input (copying 3.6 MB per input
// would cost more than the load).
std::vector<std::pair<size_t, uint8_t>> s_undo;
void poke(size_t at, uint8_t v) {
    if (at >= s_raw.size()) return;
    s_undo.emplace_back(at, s_raw[at]);
    s_raw[at] = v;
}
void undo() {
    for (auto it = s_undo.rbegin(); it != s_undo.rend(); ++it) s_raw[it->first] = it->second;
    s_undo.clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    guest_harness_boot(&s_cpu, kEntry);
    for (uint32_t i = 0; i < kRamSize; i += 4) memory_get_ram_ptr()[i] = uint8_t(i >> 9);
    for (uint32_t i = 0; i < 1024 * 512; i += 5) gpu_get_vram()[i] = uint16_t(i);
    s_cpu.pc = 0x80010040;
    psx_advance_cycles(100000);
    uint8_t* b = nullptr;
    size_t n = 0;
    if (!boot_state_save_buffer_raw(&s_cpu, kBios, kEntry, &b, &n)) std::abort();
    s_raw.assign(b, b + n);
    boot_state_buffer_release(b);
    // The baseline is the machine as the state restores it.
    if (!boot_state_load_buffer(s_raw.data(), s_raw.size(), kBios, kEntry, &s_cpu)) std::abort();
    keep_baseline();
    s_secs = sections(s_raw);
    if (s_secs.empty()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const uint32_t mode = in.take(1);
    size_t len = s_raw.size();
    std::vector<uint8_t> tail;
    auto put_word = [](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) poke(at + size_t(i), uint8_t(v >> (8 * i)));
    };
    for (int edits = 0; in.n && edits < 64; ++edits) {
        const uint32_t op = in.take(1) % 6;
        if (op == 0) {  // a payload byte of a section
            const Section& s = s_secs[in.take(1) % s_secs.size()];
            if (s.len) poke(s.at + 16 + in.take(4) % s.len, uint8_t(in.take(1)));
        } else if (op == 1) {  // a section header word (id, flags, length)
            const Section& s = s_secs[in.take(1) % s_secs.size()];
            const uint32_t w = in.take(1) % 4;
            put_word(s.at + 4 * w, in.take(4));
        } else if (op == 2) {  // a header word
            const uint32_t w = in.take(1) % 9;
            put_word(4 * w, in.take(4));
        } else if (op == 3) {  // cut
            len -= std::min<size_t>(len, in.take(3));
        } else if (op == 4) {  // tail
            tail.insert(tail.end(), in.take(1), uint8_t(in.take(1)));
        } else {  // a run of bytes anywhere
            const size_t at = in.take(4) % s_raw.size();
            for (uint32_t k = in.take(1) % 16; k-- && at + k < s_raw.size();) poke(at + k, uint8_t(in.take(1)));
        }
    }
    std::vector<uint8_t> joined;
    const uint8_t* b = s_raw.data();
    if (!tail.empty() || (mode & 31) == 1) {
        joined.assign(s_raw.begin(), s_raw.begin() + long(len));
        joined.insert(joined.end(), tail.begin(), tail.end());
        if ((mode & 31) == 1) {  // compressed again (slower): the inflater sees real streams, then the payloads
            uint8_t* z = nullptr;
            size_t zn = 0;
            if (boot_state_compress_raw(joined.data(), joined.size(), &z, &zn)) {
                joined.assign(z, z + zn);
                std::free(z);
                if ((mode & 8) && joined.size() > 200) joined[36 + (mode >> 4) % (joined.size() - 36)] ^= uint8_t(mode);
            }
        }
        b = joined.data();
        len = joined.size();
    }
    const int loaded = boot_state_load_buffer(b, len, kBios, kEntry, &s_cpu);
    undo();
    if (loaded) {
        // A state that loads is as good as any other: back to the baseline for the next input.
        if (!boot_state_load_buffer(s_raw.data(), s_raw.size(), kBios, kEntry, &s_cpu)) std::abort();
        if (!at_baseline()) std::abort();  // a load is a function of the bytes alone
    } else if (!at_baseline()) {
        std::abort();  // a refused state changed the machine
    }
    return 0;
}
