/*
 * Builds a bootable machine around a guest program and runs it without a window. Booting writes a
 * small ROM whose reset stub jumps to the program's entry, then initialises the devices and binds
 * the CPU record; loading copies the executable into RAM and sets its registers; running hands
 * control to the scheduler. A vblank callback ends the run by watching a result word in RAM and
 * the cycle budget. The order is boot, load, run, and each run needs its own boot because the
 * callback is removed at the end.
 */
#include "harness/guest_harness.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/cpu_state.h"
#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_interp.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_scheduler.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "machine_hooks.h"

namespace {
// The vblank callback takes no arguments, so the budget reaches it through this variable.
uint64_t s_max_cycles;
CPUState* s_cpu;

void empty_dispatch(CPUState* cpu, uint32_t pc) { psx_dispatch_table_run(cpu, pc, 0, nullptr, 0); }
void empty_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret) {
    psx_dispatch_table_run(cpu, pc, ret, nullptr, 0);
}

const PsxBiosImage kImage = {0, 0, 0, 0, 0, 0x80000, 0, 0, "", "HARNESS", 0};
const PsxBiosBackend kBackend = {&kImage, empty_dispatch, empty_dispatch_call, nullptr, 0};

// lui r, hi; ori r, r, lo; jr r; nop: a stub the unknown-dispatch follower takes.
void put_stub(std::vector<uint32_t>& rom, uint32_t at, uint32_t reg, uint32_t target) {
    // A target of 0x80010000 becomes LUI 0x8001 and ORI 0x0000. ORI does not sign-extend, so the
    // upper half needs no correction when the lower half is 0x8000 or more.
    rom[at / 4 + 0] = 0x3C000000u | (reg << 16) | (target >> 16);
    rom[at / 4 + 1] = 0x34000000u | (reg << 21) | (reg << 16) | (target & 0xFFFF);
    rom[at / 4 + 2] = (reg << 21) | 8;
    rom[at / 4 + 3] = 0;
}

std::string write_rom(uint32_t entry_pc) {
    std::vector<uint32_t> rom(kBiosSize / 4, 0);
    put_stub(rom, 0x000, 8, entry_pc);     // reset vector -> program entry
    // Register 26 is k0, which MIPS convention reserves for the kernel, so the stub does not
    // destroy a register the interrupted program is using.
    put_stub(rom, 0x180, 26, 0x80000080);  // ROM exception vector -> RAM vector
    // A memory file with no name anywhere: a process killed before it let go of the ROM (the crash
    // drills are) leaves nothing behind in the temporary folder.
    const int fd = ::memfd_create("kv_harness_rom", 0);
    // A short write counts as a failure too, since a truncated ROM would not boot as expected.
    if (fd < 0 || ::write(fd, rom.data(), rom.size() * 4) != static_cast<ssize_t>(rom.size() * 4)) std::abort();
    // The path works only while the descriptor is open, so the caller must close it, and not
    // before the ROM has been read.
    return "/proc/self/fd/" + std::to_string(fd);
}

// The top byte is widened before the shift because a value of 0x80 or more would not fit a signed
// int. The caller makes sure that off + 3 is inside the buffer.
uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
    return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}

// Stops the run once the result word says done or the budget is spent.
void on_vblank() {
    // Both conditions are checked only at vblank, so a run can go past max_cycles before it stops.
    if (guest_harness_ram_word(kGuestResultAddr) == kGuestDoneMagic || psx_get_cycle_count() >= s_max_cycles)
        psx_request_return_to_lobby();
}

// A file that cannot be opened gives an empty vector, which the callers' size checks turn into a
// failure.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

void guest_harness_boot(CPUState* cpu, uint32_t entry_pc) {
    machine_register_hooks();
    psx_bios_activate(&kBackend);
    psx_cycles_reset_for_boot();
    const std::string rom = write_rom(entry_pc);
    // Once the ROM is loaded, the descriptor number is parsed back from the end of the path
    // ("/proc/self/fd/7" gives 7) and closed.
    memory_init(rom.c_str());
    ::close(std::stoi(rom.substr(rom.rfind('/') + 1)));
    gpu_init();
    dma_init();
    timers_init();
    interrupts_init();
    mdec_init();
    sio_init();
    psx_scheduler_reset_for_tests();
    dirty_ram_interp_reset_for_tests();
    psx_cpu_state_init(cpu);
    psx_cpu_state_bind(cpu);
    vblank_cycles = kVblankCyclesNtsc;
    gpu_set_vblank_callback(on_vblank);
    psx_advance_cycles(0);
}

uint32_t guest_harness_load_exe(CPUState* cpu, const std::string& exe_path) {
    const std::vector<uint8_t> exe = read_file(exe_path);
    // The header takes 0x800 bytes. Checking this first keeps the field reads in bounds and stops
    // exe.size() - 0x800 from wrapping around below.
    if (exe.size() < 0x800 || std::memcmp(exe.data(), "PS-X EXE", 8) != 0) return 0;
    const uint32_t pc0 = le32(exe, 0x10), gp0 = le32(exe, 0x14), t_addr = le32(exe, 0x18), t_size = le32(exe, 0x1C);
    const uint32_t s_addr = le32(exe, 0x30), s_size = le32(exe, 0x34);
    // Only the offset within the 2 MiB of RAM is kept: a load address of 0x80010000 becomes
    // 0x10000.
    const uint32_t off = t_addr & 0x1FFFFF;
    if (t_size > exe.size() - 0x800 || off + t_size > kRamSize) return 0;
    std::memcpy(memory_get_ram_ptr() + off, exe.data() + 0x800, t_size);
    dirty_ram_mark_executable_range(off, t_size);  // as the CD-ROM DMA that loads it would
    cpu->r[28] = gp0;
    // A header without a stack address gets one just below the top of RAM. The frame pointer
    // starts at the same place.
    cpu->r[29] = s_addr ? s_addr + s_size : 0x801FFF00;
    cpu->r[30] = cpu->r[29];
    return pc0;
}

GuestRun guest_harness_run(CPUState* cpu, uint64_t max_cycles) {
    s_max_cycles = max_cycles;
    s_cpu = cpu;
    GuestRun r;
    r.loaded = true;
    psx_scheduler_run(cpu);
    // This has to be read before the request is cleared on the next line; afterwards a stopped run
    // would look like one that returned by itself.
    r.returned = !psx_return_to_lobby_requested();
    psx_clear_return_to_lobby();
    // Done depends only on the result word, so a program that stores it and returns before the
    // next vblank is both done and returned.
    r.done = guest_harness_ram_word(kGuestResultAddr) == kGuestDoneMagic;
    r.cycles = psx_get_cycle_count();
    gpu_set_vblank_callback(nullptr);
    return r;
}

uint32_t guest_harness_boot_exe(CPUState* cpu, const std::string& exe_path) {
    // The entry address is needed before boot, because the reset stub in the ROM holds it, while
    // the program itself is loaded after boot. That is why the file is read twice.
    const std::vector<uint8_t> exe = read_file(exe_path);
    if (exe.size() < 0x800) return 0;
    guest_harness_boot(cpu, le32(exe, 0x10));
    return guest_harness_load_exe(cpu, exe_path);
}

GuestRun guest_harness_run_exe_cpu(const std::string& exe_path, uint64_t max_cycles, CPUState* cpu) {
    const std::vector<uint8_t> exe = read_file(exe_path);
    if (exe.size() < 0x800) return GuestRun{};
    guest_harness_boot(cpu, le32(exe, 0x10));
    if (!guest_harness_load_exe(cpu, exe_path)) return GuestRun{};
    return guest_harness_run(cpu, max_cycles);
}

GuestRun guest_harness_run_exe_with_disc(const std::string& exe_path, const std::string& disc_path,
                                         uint64_t max_cycles, CPUState* cpu) {
    const std::vector<uint8_t> exe = read_file(exe_path);
    if (exe.size() < 0x800) return GuestRun{};
    guest_harness_boot(cpu, le32(exe, 0x10));
    cdrom_init(disc_path.c_str());
    if (!guest_harness_load_exe(cpu, exe_path)) return GuestRun{};
    return guest_harness_run(cpu, max_cycles);
}

uint32_t guest_harness_ram_word(uint32_t address) {
    uint32_t w;
    std::memcpy(&w, memory_get_ram_ptr() + (address & 0x1FFFFC), 4);
    return w;
}

std::string guest_harness_exe_path(const char* name) { return std::string(KESTROVAN_GUEST_DIR) + "/" + name + ".exe"; }

bool guest_harness_run_exe(const std::string& exe_path, uint64_t max_cycles, std::vector<uint8_t>& ram_out) {
    // Static storage keeps the record that boot binds alive after this function returns.
    static CPUState cpu;
    const GuestRun r = guest_harness_run_exe_cpu(exe_path, max_cycles, &cpu);
    // Success here means only that the program was loaded. A run that used up its budget still
    // returns true and copies out its RAM.
    if (!r.loaded) return false;
    const uint8_t* ram = memory_get_ram_ptr();
    ram_out.assign(ram, ram + kRamSize);
    return true;
}

bool guest_run_exe_until_done(const std::string& exe_path, uint64_t max_cycles) {
    static CPUState cpu;
    return guest_harness_run_exe_cpu(exe_path, max_cycles, &cpu).done;
}
