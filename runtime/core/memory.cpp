/*
 * Routes guest loads and stores to RAM, scratchpad, BIOS ROM, mod memory or device registers. A
 * CPU access enters through a hook that serves the recording modes, then loses its segment bits
 * and is decoded as a physical address; the raw entry points begin at that decode. Register
 * accesses are matched against a compile-time table of windows, with the devices synchronised
 * before the access and notified after it, except for reads known to leave timing alone. RAM
 * stores also pass the game hook, the traces and the code-page bookkeeping before they land.
 * memory_init must run before ROM reads return the image.
 */
#include "core/memory.h"
#include "core/host_pages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "core/cpu_state.h"
#include "core/device_ports.h"
#include "core/dirty_ram_guards.h"
#include "core/dma.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/ls_shadow.h"
#include "core/machine_exit.h"
#include "core/memory_debug.h"
#include "core/parity_trace.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "core/trace_hooks.h"
#include "host_file.h"

// Every array is padded by one word so that an access at its last byte never leaves it.
alignas(64) uint8_t g_psx_ram[kRamSize + 4];

uint64_t g_io_openbus_reads, g_io_openbus_writes;
uint64_t g_kseg2_ignored_reads, g_kseg2_ignored_writes;
uint64_t g_guest_store_count;
uint64_t g_mmio_access_count;
uint64_t g_shadow_mmio_hits;
int g_shadow_mmio_watch;
uint64_t g_vblank_ack_count;
uint32_t g_psx_ram_store_hooks;
uint32_t* g_psx_bus_sr;
BusGameHooks g_bus_game_hooks;
int g_bus_word_hook_all;
// RAM offsets end at 0x1FFFFF, so this value matches no store and means that no single word is
// hooked.
uint32_t g_bus_word_hook_off = 0xFFFFFFFFu;

void bus_clear_game_hooks() {
    g_bus_game_hooks = BusGameHooks{};
    g_bus_word_hook_all = 0;
    g_bus_word_hook_off = 0xFFFFFFFFu;
}

namespace {
alignas(64) uint8_t s_scratchpad[kScratchpadSize + 4];
alignas(64) uint8_t s_bios_rom[kBiosSize + 4];
uint8_t s_mod_memory[kModWindowSize + 4];
// Bytes handed out so far. Accesses at or past this mark are treated as unallocated, although the
// array behind them exists.
uint32_t s_mod_memory_used;
uint8_t s_mod_gpu_dma_memory[kModWindowSize + 4];
uint32_t s_mod_gpu_dma_memory_used;
// Sixteen words cover the 0x40-byte window exactly, so the index (addr - 0x1F801000) >> 2 runs
// from 0 to 15.
uint32_t s_mem_ctrl[16];  // 0x1F801000-0x1F80103F memory control
uint32_t s_ram_size_reg;  // 0x1F801060 RAM_SIZE
uint32_t s_cache_ctrl;    // 0xFFFE0130 cache control
uint32_t s_bios_checksum;
// Non-zero while a recorded access is under way, so that an access nested inside it through the
// hooks is not recorded as well.
int s_ls_op_active;

constexpr uint32_t kSrIsolateCache = 1u << 16;
constexpr uint32_t kCacheCtrlAddr = 0xFFFE0130;

// memcpy keeps loads at unaligned offsets well defined; bytes and halves come back zero-extended.
template <int W>
inline uint32_t ld(const uint8_t* p) {
    if constexpr (W == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else if constexpr (W == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    } else {
        return *p;
    }
}

template <int W>
inline void st(uint8_t* p, uint32_t v) {
    if constexpr (W == 4) {
        std::memcpy(p, &v, 4);
    } else if constexpr (W == 2) {
        uint16_t h = static_cast<uint16_t>(v);
        std::memcpy(p, &h, 2);
    } else {
        *p = static_cast<uint8_t>(v);
    }
}

// All bytes of the access lie in the allocated part of a mod window.
template <int W>
inline bool inside(uint32_t used, uint32_t off) {
    // The subtraction form cannot wrap, as off + W could. With used = 8 and W = 4, off 4 passes (4
    // > 3) and off 5 fails (3 > 3).
    if constexpr (W == 1)
        return off < used;
    else
        return used >= off && used - off > W - 1;
}


// Bit position of the access inside its 32-bit register: a half at 0x1F801072 gives 16, a byte at
// 0x1F801073 gives 24. Only the Lanes and Merge rules use the result, and no word row has either.
inline uint32_t lane_shift(uint32_t phys, int w) { return w == 2 ? ((phys & 2) ? 16 : 0) : 8 * (phys & 3); }

inline uint32_t open_bus_read() {
    ++g_io_openbus_reads;
    return 0;
}

inline void open_bus_write() { ++g_io_openbus_writes; }

// stable: a read that read_keeps_timing lets through without stepping the devices (below).
inline void mmio_enter(bool stable) {
    // The devices must be brought up to date before the register is touched, or the access would
    // meet state from an earlier guest time.
    if (stable)
        psx_devices_sync_for_stable_read();
    else
        psx_devices_mmio_sync();
    ++g_mmio_access_count;
    // Adding the watch value itself avoids a branch; while it is 0 the counter stays put.
    g_shadow_mmio_hits += static_cast<uint64_t>(g_shadow_mmio_watch);
}

// The tick comes before the sample so that anything it changes in i_stat shows in this same read.
inline uint32_t read_istat() {
    g_sio_ports.tick(0);
    return i_stat;
}

// Within the written lanes, I_STAT bits 0-10 written as 0 are acknowledged.
void istat_acknowledge(uint32_t value, uint32_t lanes) {
    uint32_t old = i_stat;
    // Only bits that are set, written as 0 and inside the lanes are flipped off; writing 1 never
    // raises a bit. With old = 0x009 and a word write of 0xFFFFFFFE, the mask is 0x001 and 0x008
    // remains. A byte write at 0x1F801071 has lanes 0xFF00 and cannot touch bits 0-7.
    i_stat = old ^ (old & ~value & lanes & 0x7FF);
    // Counts real 1-to-0 transitions, so acknowledging an already clear bit 0 adds nothing.
    if ((old & 1) && !(i_stat & 1)) ++g_vblank_ack_count;
    psx_irq_refresh_cause_ip2();
}

// For old = 0x11223344 and the byte 0xAB at offset 1, sh is 8 and lanes is 0xFF00, giving
// 0x1122AB44. Value bits shifted outside the lanes are masked away.
inline uint32_t lane_merge(uint32_t old, uint32_t value, uint32_t lanes, uint32_t sh) {
    return (old & ~lanes) | ((value << sh) & lanes);
}

void gp0_write(uint32_t port, uint32_t value) {
    // The source is set before the word is sent, so the GPU already has it when it handles the
    // word. Without a game hook the source is the port address itself.
    g_gpu_ports.set_gp0_source(g_bus_game_hooks.gp0_source ? g_bus_game_hooks.gp0_source(port) : port);
    g_gpu_ports.write_gp0(value);
}

// ---- the register window 0x1F801000-0x1F803FFF ----

// How an access of one width reaches a register window.
enum class BusRule : uint8_t {
    Open,      // no register: reads 0 and writes vanish, both counted as open bus
    Ignored,   // reads 0 and writes vanish, not counted
    Port,      // the device's port at this width: read(addr); write(addr, value cut to the width)
    Lanes,     // lanes of a 32-bit register: read(addr & ~3) >> shift; masked(addr & ~3, value << shift, lanes)
    Merge,     // lanes merged by the bus: write(addr & ~3, read(addr & ~3) with the written lanes replaced)
    BytePort,  // a byte port at the word address: low byte of read(addr & ~3), unshifted; write(addr & ~3, value)
};

// A member may be null when no table row using the port has a rule that calls it; giving a row the
// Lanes write rule, for instance, requires masked to be set.
struct BusPort {
    uint32_t (*read)(uint32_t addr);
    void (*write)(uint32_t addr, uint32_t value);
    void (*masked)(uint32_t addr, uint32_t value, uint32_t lanes);
};

// A row is matched by the first address of the access alone, so hi is the last permitted start
// address and not the last byte reached.
struct BusWindow {
    uint32_t lo, hi;  // physical, inclusive
    int width;        // 4, 2 or 1
    BusRule read, write;
    BusPort port;
};

using R = BusRule;

// The shift drops the low two address bits, so a word read at 0x1F80103D returns the same register
// as one at 0x1F80103C.
constexpr BusPort kMemCtrl = {  // 0x1F801000-0x1F80103F memory control
    [](uint32_t a) { return s_mem_ctrl[(a - 0x1F801000) >> 2]; },
    [](uint32_t a, uint32_t v) { s_mem_ctrl[(a - 0x1F801000) >> 2] = v; },
    [](uint32_t a, uint32_t v, uint32_t lanes) {
        uint32_t& r = s_mem_ctrl[(a - 0x1F801000) >> 2];
        r = (r & ~lanes) | (v & lanes);
    }};
constexpr BusPort kSio = {[](uint32_t a) { return g_sio_ports.read(a); },  // 0x1F801040-0x1F80105F
                          [](uint32_t a, uint32_t v) { g_sio_ports.write(a, v); }, nullptr};
constexpr BusPort kRamSize = {  // 0x1F801060 RAM_SIZE
    [](uint32_t) { return s_ram_size_reg; }, [](uint32_t, uint32_t v) { s_ram_size_reg = v; },
    [](uint32_t, uint32_t v, uint32_t lanes) { s_ram_size_reg = (s_ram_size_reg & ~lanes) | (v & lanes); }};
constexpr BusPort kIstat = {  // 0x1F801070 I_STAT: a read ticks the serial port first; writes acknowledge
    [](uint32_t) { return read_istat(); }, [](uint32_t, uint32_t v) { istat_acknowledge(v, 0xFFFFFFFFu); },
    [](uint32_t, uint32_t v, uint32_t lanes) { istat_acknowledge(v, lanes); }};
// The lane mask is always one full access wide here, so its bit count is the width: 0xFFFF0000
// gives 16 and 0xFF000000 gives 8.
constexpr BusPort kImask = {  // 0x1F801074 I_MASK; the trace tags a write with its width
    [](uint32_t) { return i_mask; }, [](uint32_t, uint32_t v) { interrupt_write_mask_masked(v, 0xFFFFFFFFu, 32); },
    [](uint32_t, uint32_t v, uint32_t lanes) { interrupt_write_mask_masked(v, lanes, __builtin_popcount(lanes)); }};
constexpr BusPort kDma = {dma_read, dma_write, dma_write_masked};         // 0x1F801080-0x1F8010FF
// There is no masked writer, so a byte write is merged by the bus: for 0x1F801101 it reads at
// 0x1F801100, replaces bits 8-15 and writes the result back at 0x1F801100.
constexpr BusPort kTimers = {timers_read, timers_write, nullptr};         // 0x1F801100-0x1F80112F
constexpr BusPort kCdrom = {[](uint32_t a) { return g_cdrom_ports.read(a); },  // 0x1F801800-0x1F801803
                            [](uint32_t a, uint32_t v) { g_cdrom_ports.write(a, v); }, nullptr};
constexpr BusPort kGp0 = {[](uint32_t) { return g_gpu_ports.read_gpuread(); }, gp0_write, nullptr};  // 0x1F801810
constexpr BusPort kGp1 = {[](uint32_t) { return g_gpu_ports.read_gpustat(); },                       // 0x1F801814
                          [](uint32_t, uint32_t v) { g_gpu_ports.write_gp1(v); }, nullptr};
constexpr BusPort kMdec = {[](uint32_t a) { return g_mdec_ports.read(a); },  // 0x1F801820 data/command, 0x1F801824
                           [](uint32_t a, uint32_t v) { g_mdec_ports.write(a, v); }, nullptr};  // status/control
constexpr BusPort kSpu = {[](uint32_t a) -> uint32_t { return g_spu_ports.read(a); },  // 0x1F801C00-0x1F801FFF
                          [](uint32_t a, uint32_t v) { g_spu_ports.write(a, v); }, nullptr};
constexpr BusPort kNone = {nullptr, nullptr, nullptr};

// Every register window at every width; an address no row holds is open bus. Rows do not overlap.
constexpr BusWindow kBusWindows[] = {
    {0x1F801000, 0x1F80103C, 4, R::Port, R::Port, kMemCtrl},
    {0x1F80103D, 0x1F80103F, 4, R::Port, R::Open, kMemCtrl},
    {0x1F801000, 0x1F80103F, 2, R::Lanes, R::Lanes, kMemCtrl},
    {0x1F801000, 0x1F80103F, 1, R::Lanes, R::Lanes, kMemCtrl},
    {0x1F801040, 0x1F80105F, 4, R::Port, R::Port, kSio},
    {0x1F801040, 0x1F80105F, 2, R::Port, R::Port, kSio},
    {0x1F801040, 0x1F80104F, 1, R::BytePort, R::BytePort, kSio},
    {0x1F801050, 0x1F80105F, 1, R::Open, R::BytePort, kSio},  // SIO1 bytes: written, never read
    {0x1F801060, 0x1F801060, 4, R::Port, R::Port, kRamSize},
    {0x1F801060, 0x1F801063, 2, R::Lanes, R::Lanes, kRamSize},
    {0x1F801060, 0x1F801063, 1, R::Lanes, R::Lanes, kRamSize},
    {0x1F801070, 0x1F801070, 4, R::Port, R::Port, kIstat},
    {0x1F801070, 0x1F801072, 2, R::Lanes, R::Lanes, kIstat},
    {0x1F801070, 0x1F801073, 1, R::Lanes, R::Lanes, kIstat},
    {0x1F801074, 0x1F801074, 4, R::Port, R::Port, kImask},
    {0x1F801074, 0x1F801076, 2, R::Lanes, R::Lanes, kImask},
    {0x1F801074, 0x1F801077, 1, R::Lanes, R::Lanes, kImask},
    {0x1F801080, 0x1F8010FF, 4, R::Port, R::Port, kDma},
    {0x1F801080, 0x1F8010FF, 2, R::Lanes, R::Lanes, kDma},
    {0x1F801080, 0x1F8010FF, 1, R::Lanes, R::Lanes, kDma},
    {0x1F801100, 0x1F80112F, 4, R::Port, R::Port, kTimers},
    {0x1F801100, 0x1F80112F, 2, R::Port, R::Port, kTimers},  // 16-bit registers
    {0x1F801100, 0x1F80112F, 1, R::Open, R::Merge, kTimers},
    {0x1F801800, 0x1F801803, 4, R::Port, R::Port, kCdrom},
    {0x1F801800, 0x1F801803, 2, R::Open, R::Open, kNone},  // a byte-wide controller
    {0x1F801800, 0x1F801803, 1, R::Port, R::Port, kCdrom},
    {0x1F801810, 0x1F801810, 4, R::Port, R::Port, kGp0},
    {0x1F801814, 0x1F801814, 4, R::Port, R::Port, kGp1},
    {0x1F801810, 0x1F801817, 2, R::Open, R::Open, kNone},  // the GPU takes words only
    {0x1F801810, 0x1F801817, 1, R::Open, R::Open, kNone},
    {0x1F801820, 0x1F801820, 4, R::Port, R::Port, kMdec},
    {0x1F801824, 0x1F801824, 4, R::Port, R::Port, kMdec},
    {0x1F801820, 0x1F801827, 2, R::Lanes, R::Merge, kMdec},
    {0x1F801820, 0x1F801827, 1, R::Lanes, R::Merge, kMdec},
    {0x1F801C00, 0x1F801FFF, 4, R::Port, R::Port, kSpu},
    {0x1F801C00, 0x1F801FFF, 2, R::Port, R::Port, kSpu},  // 16-bit registers
    {0x1F801C00, 0x1F801FFF, 1, R::Open, R::Open, kNone},
    {0x1F802000, 0x1F802FFF, 4, R::Ignored, R::Ignored, kNone},  // expansion 2
    {0x1F802000, 0x1F802FFF, 2, R::Open, R::Open, kNone},
    {0x1F802000, 0x1F802FFF, 1, R::Ignored, R::Ignored, kNone},
};

// Calls f(std::integral_constant<size_t, i>) for the rows in order until one returns true.
template <class F>
inline bool bus_windows_find(F&& f) {
    // The row index travels as a type, which lets the callback use the row as a constant and
    // discard unused rules at compile time. The || fold stops at the first row that returns true.
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (f(std::integral_constant<std::size_t, I>{}) || ...);
    }(std::make_index_sequence<std::size(kBusWindows)>{});
}

constexpr uint32_t width_mask(int w) { return w == 4 ? 0xFFFFFFFFu : w == 2 ? 0xFFFFu : 0xFFu; }

// Picks the row for this width and address and applies its read rule. The rule is chosen at
// compile time, leaving only the address range tests at run time.
template <int W>
uint32_t mmio_read_width(uint32_t a) {
    const uint32_t sh = lane_shift(a, W);
    uint32_t v = 0;
    const bool hit = bus_windows_find([&](auto i) {
        constexpr BusWindow r = kBusWindows[i];
        if constexpr (r.width != W) {
            // Rows of another width reduce to a constant false, so they cost nothing in this
            // instantiation.
            return false;
        } else {
            if (a < r.lo || a > r.hi) return false;
            if constexpr (r.read == R::Open) v = open_bus_read();
            else if constexpr (r.read == R::Ignored) v = 0;
            else if constexpr (r.read == R::Port) v = r.port.read(a);
            else if constexpr (r.read == R::Lanes) v = r.port.read(a & ~3u) >> sh;
            else if constexpr (r.read == R::BytePort) v = r.port.read(a & ~3u);
            else static_assert(r.read != R::Merge, "Merge is a write rule");
            return true;
        }
    });
    if (!hit) v = open_bus_read();
    // Lanes and BytePort hand over more bits than were asked for: a byte read at 0x1F801070 yields
    // all of I_STAT before this cut.
    return v & width_mask(W);
}

// The write counterpart of mmio_read_width. A Merge row reads the device before it writes, so any
// side effect of that port's read happens on a narrow write too.
template <int W>
void mmio_write_width(uint32_t a, uint32_t v) {
    const uint32_t sh = lane_shift(a, W);
    const uint32_t lanes = width_mask(W) << sh;
    const bool hit = bus_windows_find([&](auto i) {
        constexpr BusWindow r = kBusWindows[i];
        if constexpr (r.width != W) {
            return false;
        } else {
            if (a < r.lo || a > r.hi) return false;
            if constexpr (r.write == R::Open) open_bus_write();
            else if constexpr (r.write == R::Port) r.port.write(a, v & width_mask(W));
            else if constexpr (r.write == R::Lanes) r.port.masked(a & ~3u, v << sh, lanes);
            else if constexpr (r.write == R::Merge)
                r.port.write(a & ~3u, lane_merge(r.port.read(a & ~3u), v, lanes, sh));
            else if constexpr (r.write == R::BytePort) r.port.write(a & ~3u, v & 0xFF);
            // An Ignored row matches none of the branches above but still counts as a hit, which
            // keeps its writes out of the open-bus counter.
            return true;
        }
    });
    if (!hit) open_bus_write();
}

// Reads that move no device's next event, so the service point set on entry still holds, and whose
// value only a device event or a register write changes: the DMA registers and the CD-ROM's
// interrupt enable/flag byte, which are what polling loops read most. (A serial-port read counts
// down its interrupt delay and runs the debug server; FIFO reads pop.)
constexpr bool read_keeps_timing(uint32_t phys) {
    return (phys >= 0x1F801080 && phys <= 0x1F8010FF) || phys == 0x1F801803;
}

// The serial port's status, which the pad driver polls through each byte: it keeps timing while the
// port says the read changes only its status bits (they change only at the port's own events).
// I_STAT likewise, whose read ticks the port: its bits are raised only at the devices' events.
inline bool sio_stat_read_keeps_timing(uint32_t phys) {
    // A port that supplies no quiet test is taken as not quiet, so the read falls back to the full
    // device synchronisation.
    if (phys == 0x1F801044) return g_sio_ports.stat_read_quiet != nullptr && g_sio_ports.stat_read_quiet();
    if (phys == 0x1F801070) return g_sio_ports.tick_quiet != nullptr && g_sio_ports.tick_quiet();
    return false;
}

template <int W>
uint32_t mmio_read(uint32_t phys) {
    // Decided once, before the read, because entry and exit must agree: a stable read uses the
    // lighter sync and skips the notification afterwards.
    const bool stable = read_keeps_timing(phys) || sio_stat_read_keeps_timing(phys);
    mmio_enter(stable);
    uint32_t v = mmio_read_width<W>(phys);
    if (!stable) psx_devices_after_register_access();
    if (g_core_trace.mmio_read) g_core_trace.mmio_read(phys, v, W);
    return v;
}

template <int W>
void mmio_write(uint32_t phys, uint32_t v) {
    mmio_enter(false);
    // The trace is told before the device acts, so it precedes whatever the write sets off; reads
    // are traced afterwards, once their value is known.
    if (g_core_trace.mmio_write) g_core_trace.mmio_write(phys, v, W);
    mmio_write_width<W>(phys, v);
    psx_devices_after_register_access();
}

// Performs a RAM store with all its observers; off must already be reduced to the 2 MiB range. The
// inline path in psx_store_direct_ok may bypass this only when nothing here has work to do, so a
// new observer needs a matching condition there.
template <int W>
void ram_store(uint32_t off, uint32_t value) {
    uint8_t* p = g_psx_ram + off;
    // Fetched first because the game hook and the write trace both need the contents about to be
    // replaced.
    uint32_t old = ld<W>(p);
    if constexpr (W == 4)
        if (g_bus_game_hooks.ram_word_store && g_bus_game_hooks.ram_word_store(off, value, old)) return;
    if (g_core_trace.write_check) g_core_trace.write_check(off, old, value, W);
    // During DMA the store is charged to the instruction that started the transfer, if known,
    // instead of the last CPU store.
    uint32_t pc = (g_dma_exec_depth >= 1 && g_dma_initiator_pc) ? g_dma_initiator_pc : g_debug_last_store_pc;
    parity_trace_note_write(off, W, pc);
    // Only the low byte is compared, so a word store of 0x1234 matches a watch value of 0x34.
    if (__builtin_expect(g_card_data_watch_armed, 0) && (value & 0xFF) == g_card_data_watch_value &&
        g_core_trace.card_write_caught)
        g_core_trace.card_write_caught(off, value, W);
    // The code-page bookkeeping only where it can act, as the direct store path decides (DMA
    // writes RAM a word at a time through here).
    if (dirty_ram_store_needs_note(off, W)) dirty_ram_note_ram_store(off, W, value);
    // The store lands last: the observers above run while RAM still holds the old contents.
    st<W>(p, value);
}

template <int W>
uint32_t read_raw(uint32_t phys) {
    if (phys < 0x800000) {
        // Four mirrors share one array: 0x00200010 and 0x00600010 both become offset 0x10.
        uint32_t off = phys & 0x1FFFFF;
        uint32_t v = ld<W>(g_psx_ram + off);
        if (W == 4 && g_ram_read_watch_active && g_core_trace.ram_read_watch) g_core_trace.ram_read_watch(off, v);
        return v;
    }
    // The test looks at the low 24 bits only. An access beyond the allocated part falls through to
    // the ordinary decode, so 0x00F00000 reads 0 while nothing is allocated.
    if ((phys & 0xFFFFFF) >= 0xF00000) {  // mod GPU-DMA memory
        uint32_t off = (phys & 0xFFFFFF) - 0xF00000;
        if (inside<W>(s_mod_gpu_dma_memory_used, off)) return ld<W>(s_mod_gpu_dma_memory + off);
    }
    if (phys < 0x1F000000) return 0;
    if (phys < 0x1F800000) {  // mod memory, else the expansion gap
        uint32_t off = phys - 0x1F000000;
        if (inside<W>(s_mod_memory_used, off)) return ld<W>(s_mod_memory + off);
        return 0xFFFFFFFFu;
    }
    if (phys < 0x1F800400) return ld<W>(s_scratchpad + (phys - 0x1F800000));
    if (phys >= 0x1F801000 && phys < 0x1F804000) return mmio_read<W>(phys);
    if (phys >= 0x1FC00000 && phys < 0x1FC80000) return ld<W>(s_bios_rom + (phys - 0x1FC00000));
    // Reached by holes in the map, such as 0x1F800400-0x1F800FFF between the scratchpad and the
    // registers.
    return 0;
}

// Mirrors the decode order of read_raw; the two must stay in step, or a value could be written to
// one place and read from another.
template <int W>
void write_raw(uint32_t phys, uint32_t value) {
    if (phys < 0x800000) {
        ram_store<W>(phys & 0x1FFFFF, value);
        return;
    }
    if ((phys & 0xFFFFFF) >= 0xF00000) {
        uint32_t off = (phys & 0xFFFFFF) - 0xF00000;
        if (inside<W>(s_mod_gpu_dma_memory_used, off)) {
            st<W>(s_mod_gpu_dma_memory + off, value);
            return;
        }
    }
    if (phys < 0x1F000000) return;
    if (phys < 0x1F800000) {
        uint32_t off = phys - 0x1F000000;
        if (inside<W>(s_mod_memory_used, off)) st<W>(s_mod_memory + off, value);
        return;
    }
    if (phys < 0x1F800400) {
        uint8_t* p = s_scratchpad + (phys - 0x1F800000);
        // The scratchpad reports its full physical address while RAM reports an offset, so the
        // trace can tell the two apart.
        if (g_core_trace.write_check) g_core_trace.write_check(phys, ld<W>(p), value, W);
        st<W>(p, value);
        return;
    }
    if (phys >= 0x1F801000 && phys < 0x1F804000) mmio_write<W>(phys, value);
    // BIOS ROM and unmapped addresses: dropped
}

template <int W>
inline uint32_t access_read(uint32_t addr) {
    // Addresses above 0xBFFFFFFF reach no memory; only a word read of the cache control register
    // is answered. Below that the mask folds the segments together: 0x80010000 and 0xA0010000 both
    // become 0x00010000.
    if (addr > 0xBFFFFFFFu) {
        if (W == 4 && addr == kCacheCtrlAddr) return s_cache_ctrl;
        ++g_kseg2_ignored_reads;
        return 0;
    }
    return read_raw<W>(addr & 0x1FFFFFFF);
}

template <int W>
inline uint32_t read_hook(uint32_t addr) {
    // The common case, with neither kind of recording on, costs a single test.
    if (__builtin_expect((g_ls_mode | g_ds_recording) == 0, 1)) return access_read<W>(addr);
    // In mode 2 the value comes from ls_read_hook and the bus is not accessed from here.
    if (g_ls_mode == 2) return ls_read_hook(addr, W, 0);
    if (g_ds_recording && g_dma_exec_depth == 0 && !psx_get_in_exception() && g_overlay_ports.ds_note_read)
        g_overlay_ports.ds_note_read(addr, W);
    // Mode 1 records CPU accesses only: DMA, nested accesses and suppressed stretches go straight
    // to the bus below.
    if (g_ls_mode == 1 && !s_ls_op_active && !g_ls_suppress_record && g_dma_exec_depth <= 0) {
        s_ls_op_active = 1;
        uint32_t v = access_read<W>(addr);
        s_ls_op_active = 0;
        // Recorded after the access because the entry needs the value read. Accesses made inside
        // an exception are performed but not recorded.
        if (!psx_get_in_exception()) ls_read_hook(addr, W, v);
        return v;
    }
    return access_read<W>(addr);
}

// With no SR bound the cache counts as not isolated, so stores go through.
inline bool sr_isolated() { return g_psx_bus_sr && (*g_psx_bus_sr & kSrIsolateCache); }

// The order of the checks depends on the width. A word store reaches cache control, or counts as
// ignored above 0xBFFFFFFF, even with the cache isolated; a narrower store is dropped by isolation
// first and not counted.
template <int W>
inline void store(uint32_t addr, uint32_t value) {
    if constexpr (W == 4) {
        if (addr == kCacheCtrlAddr) {
            s_cache_ctrl = value;
            return;
        }
        if (addr > 0xBFFFFFFFu) {
            ++g_kseg2_ignored_writes;
            return;
        }
        if (sr_isolated()) return;
    } else {
        if (sr_isolated()) return;
        if (addr > 0xBFFFFFFFu) {
            ++g_kseg2_ignored_writes;
            return;
        }
    }
    write_raw<W>(addr & 0x1FFFFFFF, value);
}

template <int W>
inline void write_hook(uint32_t addr, uint32_t value) {
    // Runs ahead of every mode, so pending cycles are settled before the store can reach a device.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    // Mode 2 hands the store to ls_write_hook and returns: neither memory nor the store counter
    // changes here.
    if (g_ls_mode == 2) {
        ls_write_hook(addr, W, value);
        return;
    }
    if (g_ds_recording && g_overlay_ports.ds_note_write) {
        // A DMA write is noted without its address; a CPU write is noted with address and width,
        // unless it happens inside an exception.
        if (g_dma_exec_depth > 0)
            g_overlay_ports.ds_note_dma_write();
        else if (!psx_get_in_exception())
            g_overlay_ports.ds_note_write(addr, W);
    }
    const bool record = g_ls_mode == 1 && !s_ls_op_active && !g_ls_suppress_record && g_dma_exec_depth <= 0;
    if (record) {
        // Unlike a read, a store is recorded before it is performed, while memory still has its
        // old contents.
        if (!psx_get_in_exception()) ls_write_hook(addr, W, value);
        s_ls_op_active = 1;
    }
    ++g_guest_store_count;
    store<W>(addr, value);
    if (record) s_ls_op_active = 0;
}

// Carves the next aligned, zeroed block from a mod window; blocks are never given back. With used
// = 5, align = 4 and len = 8, off is 8, used becomes 16 and base + 8 is returned. Failure returns
// 0, which no block can have as its address because both bases are non-zero.
uint32_t bump_alloc(uint8_t* mem, uint32_t& used, uint32_t len, uint32_t align, uint32_t base) {
    if (len == 0) return 0;
    if (align == 0) align = 1;
    // The rounding below works only for powers of two. The 4096 limit also keeps used + align - 1
    // far from overflow.
    if ((align & (align - 1)) || align > 4096) return 0;
    uint32_t off = (used + align - 1) & ~(align - 1);
    // The first test guards the subtraction in the second, which would otherwise wrap when off
    // lies past the window.
    if (off > kModWindowSize || kModWindowSize - off < len) return 0;
    std::memset(mem + off, 0, len);
    used = off + len;
    return base + off;
}
}  // namespace

void psx_ram_store_trace(uint32_t off, uint32_t value, int width) {
    if (!g_core_trace.write_check) return;
    const uint8_t* p = g_psx_ram + off;
    // Widths other than 4 and 2 are read as a byte. off is used as it stands, so the caller must
    // already have masked it to the RAM size.
    const uint32_t old = width == 4 ? ld<4>(p) : width == 2 ? ld<2>(p) : ld<1>(p);
    g_core_trace.write_check(off, old, value, width);
}

uint32_t psx_read_word(uint32_t addr) { return read_hook<4>(addr); }
uint32_t psx_read_half(uint32_t addr) { return read_hook<2>(addr); }
uint32_t psx_read_byte(uint32_t addr) { return read_hook<1>(addr); }
// psx_store_direct_ok compares the CPU's store pointers with this function and the two below; a
// CPU given any other function never takes the inline RAM path.
void psx_write_word(uint32_t addr, uint32_t value) { write_hook<4>(addr, value); }
void psx_write_half(uint32_t addr, uint32_t value) { write_hook<2>(addr, value & 0xFFFF); }
void psx_write_byte(uint32_t addr, uint32_t value) { write_hook<1>(addr, value & 0xFF); }
uint32_t psx_guest_read_word(uint32_t addr) { return read_hook<4>(addr); }
uint32_t psx_guest_read_half(uint32_t addr) { return read_hook<2>(addr); }
uint32_t psx_guest_read_byte(uint32_t addr) { return read_hook<1>(addr); }

// The raw forms skip recording, cache isolation and the segment mask, yet register addresses still
// reach the devices with their side effects. The caller must strip the segment: 0x80000000 passed
// here does not reach RAM.
uint32_t psx_read_word_raw(uint32_t phys) { return read_raw<4>(phys); }
uint32_t psx_read_half_raw(uint32_t phys) { return read_raw<2>(phys); }
uint32_t psx_read_byte_raw(uint32_t phys) { return read_raw<1>(phys); }
void psx_write_word_raw(uint32_t phys, uint32_t value) { write_raw<4>(phys, value); }
void psx_write_half_raw(uint32_t phys, uint32_t value) { write_raw<2>(phys, value & 0xFFFF); }
void psx_write_byte_raw(uint32_t phys, uint32_t value) { write_raw<1>(phys, value & 0xFF); }

uint32_t mmio_read32(uint32_t phys) { return mmio_read<4>(phys); }

// Replaces the written lanes of I_MASK and keeps bits 0-10. With old = 0x109, value = 0x04 and
// lane_mask = 0xFF, next is 0x104. Clearing kBit7 is special, since the serial port may refuse it.
void interrupt_write_mask_masked(uint32_t value, uint32_t lane_mask, int width_tag) {
    constexpr uint32_t kBit7 = 1u << PSX_IRQ_SIO0;
    uint32_t old = i_mask;
    uint32_t next = ((old & ~lane_mask) | (value & lane_mask)) & 0x7FF;
    uint8_t set = 0, cleared = 0;
    if (old & kBit7) {
        if (!(next & kBit7)) {
            // When the port holds the bit, the mask keeps it and the matching I_STAT bit is
            // raised; set and cleared both stay 0, as the mask bit did not change.
            if (g_sio_ports.card_hold_imask_bit7()) {
                next |= kBit7;
                i_stat |= kBit7;
            } else {
                cleared = 1;
            }
        }
    } else {
        set = (next & kBit7) ? 1 : 0;
    }
    i_mask = next;
    memory_debug_note_imask_write(old, next, width_tag, set, cleared);
    g_sio_ports.card_handoff_on_imask(old, next);
    // Comes last so that it works from the final i_mask and i_stat, including a bit raised above.
    psx_irq_refresh_cause_ip2();
}

// Clears the guest memories and interrupt registers, then loads and sums the BIOS. Mod
// allocations, cache control and the counters are left as they are. A missing or short ROM ends
// the process, so a return means the full image is loaded.
void memory_init(const char* bios_path) {
    host_pages_zero(g_psx_ram, sizeof g_psx_ram);
    std::memset(s_scratchpad, 0, sizeof s_scratchpad);
    std::memset(s_mem_ctrl, 0, sizeof s_mem_ctrl);
    s_ram_size_reg = 0;
    i_stat = 0;
    i_mask = 0;
    dirty_ram_reset_for_boot();
    psx_kernel_bless_reset_for_boot();

    // Only a regular file is a ROM image: a folder reads as nothing, a fifo blocks the open and
    // a device never ends.
    KestrovanV4::HostFile rom;
    if (!rom.open(bios_path)) {
        psx_exit_failuref("FATAL: cannot open BIOS file: %s", bios_path);
    }
    // Reads at most 512 KiB, so the tail of a longer file is ignored without an error.
    size_t got = rom.read_some(0, s_bios_rom, kBiosSize);
    rom.close();
    if (got < kBiosSize) {
        psx_exit_failuref("FATAL: BIOS file %s is %zu bytes (expected %d)", bios_path, got, static_cast<int>(kBiosSize));
    }
    uint32_t sum = 0;
    // Adds the 131072 words of the image; the unsigned sum wraps modulo 2^32.
    for (uint32_t off = 0; off < kBiosSize; off += 4) sum += ld<4>(s_bios_rom + off);
    s_bios_checksum = sum;
}

uint8_t* memory_get_ram_ptr() { return g_psx_ram; }
uint8_t* memory_get_scratchpad_ptr() { return s_scratchpad; }
const uint8_t* memory_get_bios_ptr() { return s_bios_rom; }
void memory_clear_low_boot_scratch() { std::memset(g_psx_ram, 0, 16); }
uint32_t memory_get_bios_checksum() { return s_bios_checksum; }
// The pointer is kept, so later SR changes take effect at the next store without another call; the
// register must outlive its use here.
void memory_set_sr_ptr(uint32_t* sr) { g_psx_bus_sr = sr; }
uint32_t memory_get_sr() { return g_psx_bus_sr ? *g_psx_bus_sr : 0; }
uint32_t memory_get_cache_ctrl() { return s_cache_ctrl; }

uint32_t psx_mod_memory_alloc(uint32_t len, uint32_t align) {
    // Masked with 0x1FFFFFFF, this base becomes 0x1F000000, where read_raw and write_raw place the
    // mod window.
    return bump_alloc(s_mod_memory, s_mod_memory_used, len, align, 0x9F000000);
}

uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t len, uint32_t align) {
    // This base becomes physical 0x00F00000, above the four RAM mirrors, so its accesses are not
    // folded into RAM.
    return bump_alloc(s_mod_gpu_dma_memory, s_mod_gpu_dma_memory_used, len, align, 0x80F00000);
}

// Turns a DMA address into a word-aligned one. 0x80F00010 stays 0xF00010 if that whole word is
// allocated; otherwise it wraps into RAM as 0x100010, like any other address.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t addr) {
    uint32_t a24 = addr & 0xFFFFFF;
    if (a24 >= 0xF00000 && inside<4>(s_mod_gpu_dma_memory_used, (a24 & ~3u) - 0xF00000)) return addr & 0xFFFFFC;
    return addr & 0x1FFFFC;
}
