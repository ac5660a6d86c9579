#pragma once
// Local UDP port probes and host:port endpoint texts for the launcher's netplay pages. A probe
// binds an IPv4 UDP socket on every local address and closes it at once, so a port reported
// free may be taken by another process before the caller binds it.
#include <cstddef>

// 1 when `port` is within 1..65535 and can be bound, else 0.
int launcher_udp_port_available(int port);
// The first bindable port counting up from `start` (7777 when outside 1..65535), trying at most
// `span` ports (32 when 0 or less) and never beyond 65535; -1 when none.
int launcher_udp_find_free_port(int start, int span);
// Writes "0.0.0.0:<port>" for the first bindable port of 7778..7809; 0 on success, -1 when none
// is free, `out` is null, `capacity` is below 16 or the text does not fit.
int launcher_udp_prepare_guest_bind(char* out, size_t capacity);

// The decimal port after the last ':' when within 1..65535, else 7777.
int launcher_endpoint_port(const char* endpoint);
// Rewrites `endpoint` in place as "<host>:<port>" (host = text before the last ':', at most 63
// characters; empty becomes "0.0.0.0"). 0, or -1 for a null text, a capacity below 4, a port
// outside 1..65535 (nothing written) or a result that did not fit (written cut short).
int launcher_endpoint_set_port(char* endpoint, size_t capacity, int port);
