/*
 * Runs the emulated console for tests. SetUp brings up memory, devices and CPU state and activates
 * the OpenBIOS backend; boot then stores the stop condition and enters the scheduler, and the
 * vblank callback counts frames and escapes from it when the test is finished. That condition and
 * the counters are file-wide, so one machine runs at a time. The placing helpers write straight
 * into guest RAM and therefore need SetUp to have run.
 */
#include "openbios_machine.h"

#include <fstream>
#include <iterator>

#include "bios/openbios_backend.h"
#include "core/bios_hle.h"
#include "core/dirty_ram_guards.h"
#include "core/dma.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "machine_hooks.h"
#include "guest_asm.h"
#include "openbios_abi.h"

namespace openbios_machine {
namespace {
// The vblank callback takes no arguments, so the condition has to be kept here; when empty, only
// the frame limit ends a run.
std::function<bool()> s_stop;
int s_frames, s_max_frames;

// Checked at every vblank: leave the scheduler when the test has seen enough.
void on_vblank() {
    ++s_frames;
    if ((s_stop && s_stop()) || s_frames >= s_max_frames) psx_scheduler_escape(3, 0, 0);
}
}  // namespace

// The count is a running total, not a ring position, so only its last OPENBIOS_TTY_SIZE bytes can
// still be read. With a ring of 8 and a count of 11, i runs from 3 to 10 and reads slots 3 to 7,
// then 0 to 2.
std::string tty_text() {
    const uint32_t count = psx_read_word_raw(OPENBIOS_TTY_BASE + OPENBIOS_TTY_OFF_COUNT);
    std::string s;
    for (uint32_t i = count > OPENBIOS_TTY_SIZE ? count - OPENBIOS_TTY_SIZE : 0; i < count; ++i)
        s += static_cast<char>(psx_read_byte_raw(OPENBIOS_TTY_DATA + (i & (OPENBIOS_TTY_SIZE - 1))));
    return s;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// The mask drops the MIPS segment bits: 0x80010000 and 0xA0010000 both read physical 0x00010000.
uint32_t word(uint32_t a) { return psx_read_word_raw(a & 0x1FFFFFFF); }

void Machine::SetUp() {
    machine_register_hooks();
    psx_cycles_reset_for_boot();
    memory_init(KESTROVAN_OPENBIOS_BIN);
    dirty_ram_reset_for_boot();
    psx_kernel_bless_reset_for_boot();
    gpu_init();
    dma_init();
    timers_init();
    interrupts_init();
    sio_init();
    cdrom_init(nullptr);
    psx_cpu_state_init(&cpu);
    psx_cpu_state_bind(&cpu);
    psx_advance_cycles(0);
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on without the
    // backend.
    ASSERT_EQ(psx_bios_activate(&OpenBIOS_psx_bios_backend), 1);
    gpu_set_vblank_callback(on_vblank);
    fntrace_set_game_range(0);
    s_stop = nullptr;
    s_frames = 0;
}

void Machine::TearDown() {
    // The stop condition may refer to locals of the finished test, so no later vblank may reach
    // it.
    gpu_set_vblank_callback(nullptr);
    cdrom_init("");  // no path opens: the drive is left empty for the next test
}

int Machine::boot(std::function<bool()> stop, int max_frames) {
    s_stop = std::move(stop);
    s_max_frames = max_frames;
    cpu.pc = 0xBFC00000;
    psx_scheduler_run(&cpu);
    return s_frames;
}

// Fills the registers by the MIPS convention: r4 to r6 arguments, r29 stack, r31 return address,
// r2 result. The return address must match the one given to the dispatcher.
uint32_t Machine::call(uint32_t pc, uint32_t a0, uint32_t a1, uint32_t a2) {
    cpu.r[4] = a0;
    cpu.r[5] = a1;
    cpu.r[6] = a2;
    cpu.r[29] = 0x801FF800;
    cpu.r[31] = 0x80000040;
    psx_dispatch_call(&cpu, pc, 0x80000040);
    EXPECT_EQ(cpu.pc, 0u);
    return cpu.r[2];
}

uint32_t Machine::place_guest_exe(const char* name) {
    const std::vector<uint8_t> exe = read_file(std::string(KESTROVAN_GUEST_DIR) + "/" + name);
    EXPECT_GE(exe.size(), 0x800u);
    // The check above doesn't end the function, so a short file must leave before its header is
    // read.
    if (exe.size() < 0x800) return 0;
    uint32_t hdr[14];
    std::memcpy(hdr, exe.data(), sizeof hdr);
    const uint32_t pc0 = hdr[4], t_addr = hdr[6], t_size = hdr[7];
    uint8_t* ram = memory_get_ram_ptr();
    std::memcpy(ram + OPENBIOS_HANDOFF_EXE, exe.data(), sizeof hdr);
    // The mask turns the load address into an offset in the 2 MB of RAM: 0x80010000 becomes
    // 0x10000. The program bytes follow the 0x800-byte header.
    std::memcpy(ram + (t_addr & 0x1FFFFF), exe.data() + 0x800, t_size);
    dirty_ram_mark_executable_range(t_addr & 0x1FFFFF, t_size);
    return pc0;
}

void Machine::place_ram_disc(const std::vector<uint8_t>& iso, uint32_t ram) {
    uint8_t* p = memory_get_ram_ptr();
    // Here ram is a plain offset. The limit keeps the top 4 KB free, where the stack at 0x801FF800
    // starts.
    ASSERT_LE(ram + iso.size(), 0x1FF000u) << "the disc image does not fit in RAM";
    std::memcpy(p + ram, iso.data(), iso.size());
    const uint32_t desc[3] = {OPENBIOS_RAMDISC_MAGIC, ram, static_cast<uint32_t>(iso.size() / 2048)};
    std::memcpy(p + OPENBIOS_RAMDISC, desc, sizeof desc);
}

void Machine::place_ram_card(const std::vector<uint8_t>& card, uint32_t ram) {
    uint8_t* p = memory_get_ram_ptr();
    ASSERT_EQ(card.size(), OPENBIOS_CARD_BYTES);
    std::memcpy(p + ram, card.data(), card.size());
    // No length is stored, as a card has one fixed size.
    const uint32_t desc[2] = {OPENBIOS_RAMCARD_MAGIC, ram};
    std::memcpy(p + OPENBIOS_RAMCARD, desc, sizeof desc);
}

bool Machine::done() const { return word(GUEST_RESULT_ADDR) == GUEST_DONE_MAGIC; }

}  // namespace openbios_machine
