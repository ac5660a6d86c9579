// Every register window at every width, read and written: the result, the device calls it makes
// and whether it counts as open bus. The serial port, CD-ROM, GPU, MDEC and SPU are fakes that log
// their calls; memory control, RAM_SIZE, I_STAT, I_MASK, DMA and the root counters are real.
#include <string>

#include "core/dma.h"
#include "core_test_machine.h"

namespace {

using BusTable = CoreMachine;

// One bus access and everything it should cause. Rows are filled by position, so a new field has
// to go in the same place in each row of kCases.
struct BusCase {
    // Shown with a failure, as all rows run inside a single test.
    const char* name;
    int width;         // 4, 2 or 1
    bool write;
    // The value matters for writes only; read rows carry 0.
    uint32_t addr, value;
    uint32_t expect;    // a read's result; after a write, the register word at addr & ~3 (when `check`)
    // Set for writes whose result can be read back through the bus. Writes to the faked devices
    // leave it false, with expect at 0 and unused, and are judged by their calls.
    bool check;
    bool open;          // counted as an open-bus access
    // Compared as a whole string, so order, spacing and upper-case hex digits count, and an empty
    // text means that no listed device may be called.
    const char* calls;  // the device calls made, "; "-separated
};

// Short names that keep the write column of the table narrow.
constexpr bool R = false, W = true;

// Register state before every case.
void preset() {
    // Four different bytes show which lane an access used: the byte at +1 is 0x33 and the halfword
    // at +2 is 0x1122.
    psx_write_word(0x1F801008, 0x11223344);  // memory control
    // The upper half is not zero, so a halfword read at +2 gives 0x0012 and cannot be mistaken for
    // an open-bus 0.
    psx_write_word(0x1F801060, 0x00120B88);  // RAM_SIZE
    // Assigned directly, because a write through the bus can only clear bits here. Writing 0xFFF0
    // as a halfword keeps the bits that are one in both, 0x7F5 & 0xFFF0 = 0x7F0. A zero byte at +1
    // clears bits 8 to 15 only and leaves 0x0F5.
    i_stat = 0x7F5;
    // Unlike I_STAT, a write here replaces the lane: a zero byte at +0 turns 0x5A5 into 0x500. A
    // word of all ones reads back as 0x7FF.
    i_mask = 0x5A5;
    // Again four different bytes. Writing byte 0x77 at +0 must give 0xAABBCC77, with the other
    // three lanes untouched.
    dma_write(0x1F801080, 0xAABBCCDD);      // D0_MADR
    // A byte write of 0x56 at +1 is merged with this value and gives 0x5634, although byte reads
    // of the same register are open bus.
    timers_write(0x1F801108, 0x1234);       // counter 0 target
    // The fakes return these values for a read, so a narrow result shows how the bus cuts it down:
    // a halfword gives 0xABCD and a byte 0xCD, at odd addresses too.
    g_fake_dev.sio_value = 0x1234ABCD;
    g_fake_dev.cdrom_value = 0x19;
    g_fake_dev.spu_value = 0x5678;
    // A narrow write reads this word, replaces one lane and writes the word back. The halfword
    // 0x1111 at +2 gives 0x11110000, and the byte 0x22 at +1 gives 0x80042200. That is why those
    // rows expect two calls.
    g_fake_dev.mdec_value = 0x80040000;
    // The two GPU words differ, so swapping GPUREAD and GPUSTAT would show. These reads leave no
    // entry among the compared calls, and the value alone proves them.
    g_fake_gpu.gpustat = 0x14802000;
    g_fake_gpu.gpuread = 0xDEAD;
}

// Rows are grouped by address window, and many sit on the edge of one: a serial halfword read
// still works at 0x1F80105E, while a byte read at 0x1F801050 is already open bus. Reading and
// writing can differ at the same width, as byte writes reach the serial port up to 0x1F80105F. An
// access that has no effect is not the same as an open one: expansion 2 words and bytes do nothing
// and are not counted, but halfwords there are. Row order does not matter, since preset runs
// before each row.
const BusCase kCases[] = {
    // memory control 0x1F801000-0x1F80103F: lanes of the word
    {"memctrl word read", 4, R, 0x1F801008, 0, 0x11223344, false, false, ""},
    {"memctrl halfword read is the upper lane", 2, R, 0x1F80100A, 0, 0x1122, false, false, ""},
    {"memctrl byte read is its lane", 1, R, 0x1F801009, 0, 0x33, false, false, ""},
    {"memctrl word write", 4, W, 0x1F801008, 0xCAFEBABE, 0xCAFEBABE, true, false, ""},
    {"memctrl halfword write merges its lane", 2, W, 0x1F80100A, 0xBEEF, 0xBEEF3344, true, false, ""},
    {"memctrl byte write merges its lane", 1, W, 0x1F801009, 0xAA, 0x1122AA44, true, false, ""},
    {"memctrl word write past the last register is open", 4, W, 0x1F80103D, 1, 0, false, true, ""},
    // serial port 0x1F801040-0x1F80105F
    {"sio word read", 4, R, 0x1F801044, 0, 0x1234ABCD, false, false, "sio_read 1F801044"},
    {"sio halfword read keeps the address", 2, R, 0x1F80104A, 0, 0xABCD, false, false, "sio_read 1F80104A"},
    {"sio halfword reads run to 0x1F80105F", 2, R, 0x1F80105E, 0, 0xABCD, false, false, "sio_read 1F80105E"},
    {"sio byte read is the aligned word's low byte", 1, R, 0x1F801045, 0, 0xCD, false, false, "sio_read 1F801044"},
    {"sio byte reads end at 0x1F80104F", 1, R, 0x1F801050, 0, 0, false, true, ""},
    {"sio word write", 4, W, 0x1F801040, 0x12345678, 0, false, false, "sio_write 1F801040 12345678"},
    {"sio halfword write keeps the address", 2, W, 0x1F80104A, 0x1234, 0, false, false, "sio_write 1F80104A 1234"},
    {"sio byte write goes to the word address", 1, W, 0x1F80104A, 0x42, 0, false, false, "sio_write 1F801048 42"},
    {"sio byte writes run to 0x1F80105F", 1, W, 0x1F801051, 0x42, 0, false, false, "sio_write 1F801050 42"},
    // RAM_SIZE 0x1F801060: a word register, lanes at 0x1F801060-0x1F801063
    {"ram_size word read", 4, R, 0x1F801060, 0, 0x00120B88, false, false, ""},
    {"ram_size word reads beside it are open", 4, R, 0x1F801064, 0, 0, false, true, ""},
    {"ram_size halfword read is its lane", 2, R, 0x1F801062, 0, 0x0012, false, false, ""},
    {"ram_size byte read is its lane", 1, R, 0x1F801061, 0, 0x0B, false, false, ""},
    {"ram_size word write", 4, W, 0x1F801060, 0x00000B88, 0x00000B88, true, false, ""},
    {"ram_size halfword write merges its lane", 2, W, 0x1F801062, 0x0034, 0x00340B88, true, false, ""},
    {"ram_size byte write merges its lane", 1, W, 0x1F801063, 0x56, 0x56120B88, true, false, ""},
    // I_STAT 0x1F801070: reads tick the serial port first; writes acknowledge within their lanes
    {"istat word read", 4, R, 0x1F801070, 0, 0x7F5, false, false, "sio_tick 0"},
    {"istat halfword read", 2, R, 0x1F801070, 0, 0x7F5, false, false, "sio_tick 0"},
    {"istat byte read is its lane", 1, R, 0x1F801071, 0, 0x07, false, false, "sio_tick 0"},
    {"istat word write acknowledges its zero bits", 4, W, 0x1F801070, 0xFFFFFFFE, 0x7F4, true, false, ""},
    {"istat halfword write acknowledges within its lane", 2, W, 0x1F801070, 0xFFF0, 0x7F0, true, false, ""},
    {"istat upper halfword write acknowledges nothing", 2, W, 0x1F801072, 0, 0x7F5, true, false, ""},
    {"istat byte write acknowledges within its lane", 1, W, 0x1F801071, 0, 0x0F5, true, false, ""},
    // I_MASK 0x1F801074: lanes of the word
    {"imask word read", 4, R, 0x1F801074, 0, 0x5A5, false, false, ""},
    {"imask halfword read", 2, R, 0x1F801074, 0, 0x5A5, false, false, ""},
    {"imask byte read is its lane", 1, R, 0x1F801075, 0, 0x05, false, false, ""},
    {"imask word write keeps eleven bits", 4, W, 0x1F801074, 0xFFFFFFFF, 0x7FF, true, false, ""},
    {"imask upper halfword write changes nothing", 2, W, 0x1F801076, 0xFFFF, 0x5A5, true, false, ""},
    {"imask byte write replaces its lane", 1, W, 0x1F801074, 0, 0x500, true, false, ""},
    // DMA 0x1F801080-0x1F8010FF: lanes of the word, masked writes
    {"dma word read", 4, R, 0x1F801080, 0, 0xAABBCCDD, false, false, ""},
    {"dma halfword read is its lane", 2, R, 0x1F801082, 0, 0xAABB, false, false, ""},
    {"dma byte read is its lane", 1, R, 0x1F801081, 0, 0xCC, false, false, ""},
    {"dma word write", 4, W, 0x1F801080, 0x00123456, 0x00123456, true, false, ""},
    {"dma halfword write is masked to its lane", 2, W, 0x1F801082, 0x0011, 0x0011CCDD, true, false, ""},
    {"dma byte write is masked to its lane", 1, W, 0x1F801080, 0x77, 0xAABBCC77, true, false, ""},
    // root counters 0x1F801100-0x1F80112F: 16-bit registers
    {"timers word read", 4, R, 0x1F801108, 0, 0x1234, false, false, ""},
    {"timers halfword read is the register", 2, R, 0x1F801108, 0, 0x1234, false, false, ""},
    {"timers halfword read at +2 is no register", 2, R, 0x1F80110A, 0, 0, false, false, ""},
    {"timers byte reads are open", 1, R, 0x1F801108, 0, 0, false, true, ""},
    {"timers word write", 4, W, 0x1F801108, 0x4321, 0x4321, true, false, ""},
    {"timers halfword write", 2, W, 0x1F801108, 0x5555, 0x5555, true, false, ""},
    {"timers byte write merges into the register read", 1, W, 0x1F801109, 0x56, 0x5634, true, false, ""},
    // CD-ROM 0x1F801800-0x1F801803: a byte port
    {"cdrom word read", 4, R, 0x1F801800, 0, 0x19, false, false, "cdrom_read 1F801800"},
    {"cdrom halfword reads are open", 2, R, 0x1F801800, 0, 0, false, true, ""},
    {"cdrom byte read", 1, R, 0x1F801801, 0, 0x19, false, false, "cdrom_read 1F801801"},
    {"cdrom word write", 4, W, 0x1F801801, 0x12345678, 0, false, false, "cdrom_write 1F801801 12345678"},
    {"cdrom halfword writes are open", 2, W, 0x1F801802, 1, 0, false, true, ""},
    {"cdrom byte write", 1, W, 0x1F801803, 0xFF, 0, false, false, "cdrom_write 1F801803 FF"},
    // GPU 0x1F801810 GP0/GPUREAD, 0x1F801814 GP1/GPUSTAT: words only
    {"gpu GPUREAD word read", 4, R, 0x1F801810, 0, 0xDEAD, false, false, ""},
    {"gpu GPUSTAT word read", 4, R, 0x1F801814, 0, 0x14802000, false, false, ""},
    {"gpu halfword reads are open", 2, R, 0x1F801814, 0, 0, false, true, ""},
    {"gpu byte reads are open", 1, R, 0x1F801810, 0, 0, false, true, ""},
    {"gpu GP0 word write", 4, W, 0x1F801810, 0xE1000000, 0, false, false, "gp0 E1000000"},
    {"gpu GP1 word write", 4, W, 0x1F801814, 0x08000000, 0, false, false, "gp1 08000000"},
    {"gpu halfword writes are open", 2, W, 0x1F801810, 1, 0, false, true, ""},
    {"gpu byte writes are open", 1, W, 0x1F801814, 1, 0, false, true, ""},
    // MDEC 0x1F801820/0x1F801824: lanes read from the word; narrow writes read, merge and write it
    {"mdec word read", 4, R, 0x1F801824, 0, 0x80040000, false, false, "mdec_read 1F801824"},
    {"mdec halfword read is its lane", 2, R, 0x1F801826, 0, 0x8004, false, false, "mdec_read 1F801824"},
    {"mdec byte read is its lane", 1, R, 0x1F801827, 0, 0x80, false, false, "mdec_read 1F801824"},
    {"mdec word write", 4, W, 0x1F801820, 0x30000000, 0, false, false, "mdec_write 1F801820 30000000"},
    {"mdec halfword write merges into the word", 2, W, 0x1F801826, 0x1111, 0, false, false,
     "mdec_read 1F801824; mdec_write 1F801824 11110000"},
    {"mdec byte write merges into the word", 1, W, 0x1F801825, 0x22, 0, false, false,
     "mdec_read 1F801824; mdec_write 1F801824 80042200"},
    // SPU 0x1F801C00-0x1F801FFF: 16-bit registers
    {"spu word read", 4, R, 0x1F801C00, 0, 0x5678, false, false, "spu_read 1F801C00"},
    {"spu halfword read", 2, R, 0x1F801DAA, 0, 0x5678, false, false, "spu_read 1F801DAA"},
    {"spu byte reads are open", 1, R, 0x1F801C00, 0, 0, false, true, ""},
    {"spu word write", 4, W, 0x1F801C00, 0x12345, 0, false, false, "spu_write 1F801C00 12345"},
    {"spu halfword write", 2, W, 0x1F801C02, 0x2345, 0, false, false, "spu_write 1F801C02 2345"},
    {"spu byte writes are open", 1, W, 0x1F801C00, 1, 0, false, true, ""},
    // expansion 2 0x1F802000-0x1F802FFF: words and bytes ignored uncounted, halfwords open
    {"exp2 word read is 0 uncounted", 4, R, 0x1F802000, 0, 0, false, false, ""},
    {"exp2 halfword reads are open", 2, R, 0x1F802000, 0, 0, false, true, ""},
    {"exp2 byte read is 0 uncounted", 1, R, 0x1F802041, 0, 0, false, false, ""},
    {"exp2 word write is ignored uncounted", 4, W, 0x1F802000, 1, 0, false, false, ""},
    {"exp2 halfword writes are open", 2, W, 0x1F802002, 1, 0, false, true, ""},
    {"exp2 byte write is ignored uncounted", 1, W, 0x1F802041, 1, 0, false, false, ""},
    // the rest of the window
    {"unassigned word read is open", 4, R, 0x1F803000, 0, 0, false, true, ""},
    {"unassigned halfword read is open", 2, R, 0x1F801130, 0, 0, false, true, ""},
    {"unassigned byte read is open", 1, R, 0x1F801078, 0, 0, false, true, ""},
    {"unassigned word write is open", 4, W, 0x1F801400, 1, 0, false, true, ""},
    {"unassigned halfword write is open", 2, W, 0x1F801130, 1, 0, false, true, ""},
    {"unassigned byte write is open", 1, W, 0x1F801200, 1, 0, false, true, ""},
};

// Picks the device entries out of the shared fake log and joins them in call order, in the form
// used by BusCase::calls. Other entries are passed over, so they cannot fail a row.
std::string device_calls() {
    // An entry counts when it starts with one of these. The space after gp0 and gp1 keeps longer
    // names with the same beginning from matching. A new fake device needs its prefix here, or its
    // calls go unnoticed.
    static const char* const kPrefixes[] = {"sio_read", "sio_write", "sio_tick", "cdrom_read", "cdrom_write",
                                            "spu_read",  "spu_write", "mdec_read", "mdec_write", "gp0 ", "gp1 "};
    std::string out;
    for (const std::string& s : g_core_fake_log)
        for (const char* p : kPrefixes)
            if (s.rfind(p, 0) == 0) {
                // The separator goes in front of every entry but the first, so one call gives "gp0
                // E1000000" with nothing trailing.
                out += (out.empty() ? "" : "; ") + s;
                // Leaves the prefix loop only, so an entry is added once and the search goes on
                // with the next one.
                break;
            }
    return out;
}

// SetUp runs once for the whole table, not once per row, so each row restores the registers itself
// and measures counters as differences. The checks are EXPECTs, which lets the remaining rows run
// after a failure.
TEST_F(BusTable, EveryWindowAtEveryWidthReadAndWritten) {
    for (const BusCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Has to come before the counter is sampled and the log is cleared, because it writes
        // through the bus itself.
        preset();
        // The counters keep growing from row to row, so only the difference over this one access
        // is meaningful. Reads and writes have separate counters.
        const uint64_t open0 = c.write ? g_io_openbus_writes : g_io_openbus_reads;
        g_core_fake_log.clear();
        // Logging covers just the access under test.
        g_core_fake_log_on = true;
        uint32_t v = 0;
        if (c.write) {
            if (c.width == 4) psx_write_word(c.addr, c.value);
            else if (c.width == 2) psx_write_half(c.addr, c.value);
            else psx_write_byte(c.addr, c.value);
        } else {
            // Narrow results are widened to 32 bits, so the comparison also requires the upper
            // bits to be zero: the DMA byte at +1 must be exactly 0xCC.
            v = c.width == 4 ? psx_read_word(c.addr) : c.width == 2 ? psx_read_half(c.addr) : psx_read_byte(c.addr);
        }
        // Switched off before the checks, as the read-back below is a bus access too and reading
        // I_STAT ticks the serial port.
        g_core_fake_log_on = false;
        EXPECT_EQ(device_calls(), c.calls);
        // Exactly one count for an open access and none otherwise, so counting one access twice
        // fails as well.
        EXPECT_EQ((c.write ? g_io_openbus_writes : g_io_openbus_reads) - open0, c.open ? 1u : 0u);
        // Applies to open reads too, which must return 0.
        if (!c.write) {
            EXPECT_EQ(v, c.expect);
        }
        // Reading the whole aligned word shows the neighbouring lanes as well. The halfword 0xBEEF
        // written at 0x1F80100A is checked at 0x1F801008 as 0xBEEF3344. This comes last so that
        // the extra read cannot disturb the call and counter checks.
        if (c.check) {
            EXPECT_EQ(psx_read_word(c.addr & ~3u), c.expect);
        }
    }
}

}  // namespace
