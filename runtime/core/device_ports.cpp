/*
 * Holds the tables through which core calls the devices, and the do-nothing functions that fill
 * them while a device is absent. No entry of these defaults is null, so callers can call through a
 * port without testing it. A device puts its own functions into the globals when it registers, and
 * the reset copies the defaults back.
 */
#include "core/device_ports.h"

namespace {
// These are shared by signature, not by device: an entry takes whichever one matches its
// parameters and result, so none_write also serves notices that carry two words.
uint32_t none_read(uint32_t) { return 0; }
uint16_t none_read16(uint32_t) { return 0; }
void none_write(uint32_t, uint32_t) {}
void none_word(uint32_t) {}
void none() {}
int zero() { return 0; }
// The serial port's progress counter is read through a pointer, so it needs a real word to point
// at. This one stays 0, which reads as no progress.
constexpr uint32_t kNoSeq = 0;
uint32_t zero32() { return 0; }
uint16_t zero16() { return 0; }
uint32_t none_cpu_read(CPUState*, uint32_t) { return 0; }
void none_cpu_write(CPUState*, uint32_t, uint32_t) {}
void none_pgxp(CPUState*, uint32_t, uint32_t, uint32_t) {}

// Two answers here are not 0: a sector counts 512 words (2048 bytes), and the position is -1
// because 0 could be a real sector number. The view is cleared so that the caller's struct does
// not stay uninitialised.
constexpr CdromPorts kNoCdrom = {.read = none_read,
                                 .write = none_write,
                                 .dma_ready = zero,
                                 .dma_read = zero32,
                                 .dma_sector_word_count = [] { return 512; },
                                 .setloc_lba = [] { return -1; },
                                 .sector_view = [](CdromSectorView* out) { *out = CdromSectorView{}; }};
constexpr MdecPorts kNoMdec = {.read = none_read,
                               .write = none_write,
                               .dma_write_ready = zero,
                               .dma_read_ready = zero,
                               .dma_write_word = none_word,
                               .dma_write_words = [](const uint32_t*, uint32_t) { return 0u; },
                               .dma_read_word = zero32,
                               .debug_in_start = none_word,
                               .debug_out_start = none_word,
                               .debug_in_end = none_write,
                               .debug_out_end = none_word};
// The two quiet queries answer 0, the cautious reply: the caller may not skip the tick or the
// status read, though both do nothing here.
constexpr SioPorts kNoSio = {.read = none_read,
                             .write = none_write,
                             .tick = [](int) {},
                             .tick_quiet = zero,
                             .seq = &kNoSeq,
                             .stat_read_quiet = zero,
                             .card_protocol_active = zero,
                             .card_hold_imask_bit7 = zero,
                             .card_handoff_on_imask = none_write};
constexpr SpuPorts kNoSpu = {
    .read = none_read16, .write = none_write, .ctrl_read = zero16, .dma_write = none_word, .dma_read = zero32};
constexpr GpuPorts kNoGpu = {.write_gp0 = none_word,
                             .write_gp1 = none_word,
                             .read_gpuread = zero32,
                             .read_gpustat = zero32,
                             .set_gp0_source = none_word,
                             .set_linked_list_node = none_write,
                             .vblank_tick = none,
                             .vblank_clear_deferred_present = none,
                             .ws_begin_linked_list = none,
                             .ws_end_linked_list = none,
                             .ws_prepass_linked_list = none_word,
                             .ws_restore_linked_list_rank = [](int) {},
                             .ws_validate_linked_list_header = none_write};
// The CPU record is left untouched: a value written to a GTE register is not stored, and reading
// it back gives 0.
constexpr Cop2Ports kNoCop2 = {.execute = [](CPUState*, uint32_t) {},
                               .read_data = none_cpu_read,
                               .read_ctrl = none_cpu_read,
                               .write_data = none_cpu_write,
                               .write_ctrl = none_cpu_write,
                               .precision_store_word = none_write,
                               .pgxp_load = none_pgxp,
                               .pgxp_store = none_pgxp,
                               .pgxp_alu = [](CPUState*, uint32_t, uint32_t, uint32_t, uint32_t) {},
                               .pgxp_muldiv = none_pgxp,
                               .pgxp_cop2 = none_pgxp};
}  // namespace

// This flag is not a port, so device_ports_reset() leaves it as it is.
bool g_pgxp_active = false;
// The defaults are constexpr, so these tables are filled before any run-time constructor and
// cannot overwrite a registration made by one.
CdromPorts g_cdrom_ports = kNoCdrom;
MdecPorts g_mdec_ports = kNoMdec;
SioPorts g_sio_ports = kNoSio;
SpuPorts g_spu_ports = kNoSpu;
GpuPorts g_gpu_ports = kNoGpu;
Cop2Ports g_cop2_ports = kNoCop2;

// Each table is replaced whole, so a registered device is cut off too and must register again to
// be reached.
void device_ports_reset() {
    g_cdrom_ports = kNoCdrom;
    g_mdec_ports = kNoMdec;
    g_sio_ports = kNoSio;
    g_spu_ports = kNoSpu;
    g_gpu_ports = kNoGpu;
    g_cop2_ports = kNoCop2;
}
