/*
 * Probes local UDP ports by binding them, and reads or replaces the port part of host:port texts.
 * The guest helper scans with the finder, which runs the single-port probe on each candidate and
 * stops at the first success. The two endpoint functions work on text alone and open no socket. No
 * state is kept between calls.
 */
#include "launcher/launcher_udp_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kDefaultPort = 7777;

}  // namespace

int launcher_udp_port_available(int port) {
    // Port 0 must be refused here: bind takes it as a request for any free port.
    if (port < 1 || port > 65535) return 0;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(uint16_t(port));
    const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok ? 1 : 0;
}

int launcher_udp_find_free_port(int start, int span) {
    if (start < 1 || start > 65535) start = kDefaultPort;
    if (span <= 0) span = 32;
    // From 65530 with a span of 32 this tries at most six ports, 65530 to 65535.
    for (int i = 0; i < span && start + i <= 65535; ++i)
        if (launcher_udp_port_available(start + i)) return start + i;
    return -1;
}

int launcher_udp_prepare_guest_bind(char* out, size_t capacity) {
    if (!out || capacity < 16) return -1;
    const int port = launcher_udp_find_free_port(7778, 32);
    if (port < 0) return -1;
    const int n = std::snprintf(out, capacity, "0.0.0.0:%d", port);
    return n > 0 && size_t(n) < capacity ? 0 : -1;
}

int launcher_endpoint_port(const char* endpoint) {
    if (!endpoint || !*endpoint) return kDefaultPort;
    const char* colon = std::strrchr(endpoint, ':');
    if (!colon) return kDefaultPort;
    char* end = nullptr;
    const long v = std::strtol(colon + 1, &end, 10);
    if (end == colon + 1 || v < 1 || v > 65535) return kDefaultPort;
    return int(v);
}

int launcher_endpoint_set_port(char* endpoint, size_t capacity, int port) {
    if (!endpoint || capacity < 4 || port < 1 || port > 65535) return -1;
    char host[64];
    const char* colon = std::strrchr(endpoint, ':');
    const size_t len = colon ? size_t(colon - endpoint) : std::strlen(endpoint);
    const size_t keep = len < sizeof host - 1 ? len : sizeof host - 1;
    // The host is copied out first because snprintf must not read from the buffer it writes.
    std::memcpy(host, endpoint, keep);
    host[keep] = '\0';
    const int n = std::snprintf(endpoint, capacity, "%s:%d", host[0] ? host : "0.0.0.0", port);
    return n > 0 && size_t(n) < capacity ? 0 : -1;
}
