#include "core/device_ports.h"

namespace {
uint32_t none_read(uint32_t) { return 0; }
uint16_t none_read16(uint32_t) { return 0; }
void none_write(uint32_t, uint32_t) {}
void none_word(uint32_t) {}
void none() {}
int zero() { return 0; }
uint32_t zero32() { return 0; }
uint16_t zero16() { return 0; }
uint32_t none_cpu_read(CPUState*, uint32_t) { return 0; }
void none_cpu_write(CPUState*, uint32_t, uint32_t) {}
void none_pgxp(CPUState*, uint32_t, uint32_t, uint32_t) {}

constexpr CdromPorts kNoCdrom = {none_read, none_write, zero, zero32, [] { return 512; }, [] { return -1; },
                                 [](CdromSectorView* out) { *out = CdromSectorView{}; }};
constexpr MdecPorts kNoMdec = {none_read, none_write, zero, zero, none_word,
                               [](const uint32_t*, uint32_t) { return 0u; }, zero32, none_word, none_word,
                               none_write, none_word};
constexpr SioPorts kNoSio = {none_read, none_write, [](int) {}, zero, zero, zero, none_write};
constexpr SpuPorts kNoSpu = {none_read16, none_write, zero16, none_word, zero32};
constexpr GpuPorts kNoGpu = {none_word, none_word, zero32, zero32, none_word, none_write, none, none,
                             none, none, none_word, [](int) {}, none_write};
constexpr Cop2Ports kNoCop2 = {
    [](CPUState*, uint32_t) {}, none_cpu_read, none_cpu_read, none_cpu_write, none_cpu_write, none_write,
    none_pgxp, none_pgxp, [](CPUState*, uint32_t, uint32_t, uint32_t, uint32_t) {}, none_pgxp, none_pgxp};
}  // namespace

bool g_pgxp_active = false;
CdromPorts g_cdrom_ports = kNoCdrom;
MdecPorts g_mdec_ports = kNoMdec;
SioPorts g_sio_ports = kNoSio;
SpuPorts g_spu_ports = kNoSpu;
GpuPorts g_gpu_ports = kNoGpu;
Cop2Ports g_cop2_ports = kNoCop2;

void device_ports_reset() {
    g_cdrom_ports = kNoCdrom;
    g_mdec_ports = kNoMdec;
    g_sio_ports = kNoSio;
    g_spu_ports = kNoSpu;
    g_gpu_ports = kNoGpu;
    g_cop2_ports = kNoCop2;
}
