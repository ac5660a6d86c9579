#include "debug/debug_server.h"

#include "core/cpu_state.h"

// Placeholder until the debug server lands: the hooks record nothing.

void debug_server_trace_dispatch(uint32_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, int) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, int) {}
void debug_server_trace_write_check(uint32_t, uint32_t, uint32_t, int) {}
void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
uint32_t debug_guest_ra() { return debug_cpu_ptr ? debug_cpu_ptr->r[31] : 0; }
uint32_t debug_guest_sp() { return debug_cpu_ptr ? debug_cpu_ptr->r[29] : 0; }
void debug_server_poll() {}
void debug_server_wait_if_paused() {}
void debug_server_shutdown() {}

namespace {
constexpr int kDefaultPort = 4370;
}  // namespace

void debug_server_get_status(int* listening, int* port, int* err) {
    if (listening) *listening = 0;
    if (port) *port = kDefaultPort;
    if (err) *err = 0;
}

uint64_t debug_server_get_tcp_stall_ms() { return 0; }
uint32_t debug_server_get_tcp_drops() { return 0; }

int ce_profile_json(char* buf, int size) {
    static const char kEmpty[] =
        "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,\"base\":"
        "\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}";
    const int n = static_cast<int>(sizeof kEmpty) - 1;
    if (!buf || size <= n) return 0;
    for (int k = 0; k <= n; ++k) buf[k] = kEmpty[k];
    return n;
}
