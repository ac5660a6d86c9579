// One side of a save-state round trip, run as its own process on the whole machine (the real
// libraries and the guest harness) with the state_mix guest program, a disc and a card folder:
//
//   state_roundtrip_tool save  EXE CUE CARDS STATES POINT MIN_FRAME FRAMES HASHES
//       runs until frame MIN_FRAME or later finds POINT busy (cd, dma, card), saves slot 0 through
//       the request and the poll, then writes one line per frame for FRAMES frames to HASHES
//   state_roundtrip_tool load  EXE CUE CARDS STATES FRAMES HASHES
//       boots fresh, loads slot 0 through the request and the poll, then the same lines
//   state_roundtrip_tool probe EXE CUE CARDS STATES
//       loads slot 0 directly and prints what was busy at the moment it was taken
//
// A frame line is "<n> <crc>": the CRC-32 of RAM, the scratchpad, VRAM, sound RAM, every device
// snapshot, the root counters, the clock, the interrupt registers and the CPU registers (the
// 524-byte block a state stores) at that vblank.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/dma_debug.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "disc/crc32.h"
#include "gpu/gpu.h"
#include "gpu/gpu_snapshot.h"
#include "harness/guest_harness.h"
#include "mix_machine.h"
#include "../../guest/tests/state/state_link.h"
#include "state/boot_state.h"
#include "state/savestate.h"

namespace {

CPUState s_cpu;
std::vector<std::string> s_lines;
int s_frames_wanted;
int s_frame;         // vblanks since boot
int s_recording;     // vblanks recorded since the save or load
int s_save_from = -1;
int s_requested;
std::string s_point;

std::vector<uint8_t> image(uint32_t (*bytes)(), void (*write)(uint8_t*)) {
    std::vector<uint8_t> b(bytes());
    write(b.data());
    return b;
}

// The parts of a frame's CRC, in order. With STATE_TOOL_PARTS set, the first frames' parts go to
// stderr one by one (to see which part two runs differ in).
uint32_t machine_crc() {
    uint8_t timers[48];
    boot_state_timers_image(timers);
    const uint64_t cycles = psx_get_cycle_count();
    const uint32_t irq[3] = {i_stat, i_mask, interrupts_get_cycles_since_vblank()};
    const std::vector<uint8_t> devices[] = {
        image(gpu_snapshot_bytes, gpu_snapshot_write),     image(spu_snapshot_bytes, spu_snapshot_write),
        image(cdrom_snapshot_bytes, cdrom_snapshot_write), image(dma_snapshot_bytes, dma_snapshot_write),
        image(sio_snapshot_bytes, sio_snapshot_write),     image(mdec_snapshot_bytes, mdec_snapshot_write)};
    const struct {
        const char* name;
        const void* data;
        size_t len;
    } parts[] = {
        {"ram", memory_get_ram_ptr(), kRamSize},
        {"scratchpad", memory_get_scratchpad_ptr(), kScratchpadSize},
        {"vram", gpu_get_vram(), 1024 * 512 * 2},
        {"spu_ram", spu_get_ram_ptr(), spu_get_ram_bytes()},
        {"gpu", devices[0].data(), devices[0].size()},
        {"spu", devices[1].data(), devices[1].size()},
        {"cdrom", devices[2].data(), devices[2].size()},
        {"dma", devices[3].data(), devices[3].size()},
        {"sio", devices[4].data(), devices[4].size()},
        {"mdec", devices[5].data(), devices[5].size()},
        {"timers", timers, sizeof timers},
        {"clock", &cycles, sizeof cycles},
        {"irq", irq, sizeof irq},
        {"cpu", &s_cpu, kCpuStateRegisterBlockSize},
    };
    static const bool show = std::getenv("STATE_TOOL_PARTS") != nullptr;
    uint32_t c = 0xFFFFFFFFu;
    for (const auto& p : parts) {
        c = crc32_update(c, p.data, p.len);
        if (show && s_recording < 3) std::fprintf(stderr, "part %d %s %08X\n", s_recording, p.name, ~c);
    }
    return ~c;
}

void record() {
    char line[64];
    std::snprintf(line, sizeof line, "%d %08X", s_recording, machine_crc());
    s_lines.emplace_back(line);
    if (++s_recording >= s_frames_wanted) psx_request_return_to_lobby();
}

void on_vblank_save() {
    ++s_frame;
    // The state is taken (and the machine continues from it) when the request leaves the queue;
    // its file is written on the writer thread meanwhile.
    if (s_recording || (s_requested && !savestate_pending())) {
        record();
        return;
    }
    if (!s_requested && s_frame >= s_save_from && mix_point_busy(s_point)) {
        std::fprintf(stderr, "tool: save requested at frame %d with %s busy\n", s_frame, s_point.c_str());
        s_requested = savestate_request_save(0);
    }
    if (s_frame > s_save_from + 600) {  // the point never came
        std::fprintf(stderr, "tool: %s never busy at a vblank; rounds=%u errors=%u\n", s_point.c_str(),
                     guest_harness_ram_word(kGuestResultAddr + 4), guest_harness_ram_word(kGuestResultAddr + 8));
        psx_request_return_to_lobby();
    }
}

void on_vblank_load() {
    ++s_frame;
    if (s_recording || savestate_take_load_completed()) {
        record();
        return;
    }
    if (s_frame > 600) psx_request_return_to_lobby();
}

bool boot(const char* exe, const char* cue, const char* cards, const char* states) {
    return mix_boot(&s_cpu, exe, cue, cards, states);
}

int write_lines(const char* path) {
    std::ofstream out(path);
    for (const std::string& l : s_lines) out << l << "\n";
    return s_recording == s_frames_wanted ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "save" && argc == 10) {
        if (!boot(argv[2], argv[3], argv[4], argv[5])) return 2;
        s_point = argv[6];
        s_save_from = std::atoi(argv[7]);
        s_frames_wanted = std::atoi(argv[8]);
        gpu_set_vblank_callback(on_vblank_save);
        psx_scheduler_run(&s_cpu);
        savestate_wait_writes();
        if (!savestate_last_save_pc()) return 4;
        return write_lines(argv[9]);
    }
    if (mode == "load" && argc == 8) {
        if (!boot(argv[2], argv[3], argv[4], argv[5])) return 2;
        s_frames_wanted = std::atoi(argv[6]);
        if (!savestate_request_load(0)) return 2;
        gpu_set_vblank_callback(on_vblank_load);
        psx_scheduler_run(&s_cpu);
        return write_lines(argv[7]);
    }
    if (mode == "probe" && argc == 6) {
        if (!boot(argv[2], argv[3], argv[4], argv[5])) return 2;
        char path[600];
        savestate_slot_path(0, path, sizeof path);
        if (!boot_state_load(path, memory_get_bios_checksum(), mix_exe_entry(argv[2]), &s_cpu)) return 2;
        DmaStateReport r{};
        dma_debug_get_state(&r);
        std::printf("pc=%08X cd=%d card=%d dma=", s_cpu.pc, cdrom_data_read_active(), sio_card_protocol_active());
        for (int ch = 0; ch < 7; ++ch) std::printf("%u", r.ch[ch].active);
        std::printf("\n");
        return 0;
    }
    std::fprintf(stderr, "usage: see the comment at the top of state_roundtrip_tool.cpp\n");
    return 2;
}
