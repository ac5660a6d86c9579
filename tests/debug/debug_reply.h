#pragma once
// One request run through the debug server's command table in process, and its reply text.
#include <cstdlib>
#include <string>

#include "debug/debug_server_internal.h"

namespace debug_test {

inline std::string run(const std::string& line) {
    char* buf = nullptr;
    size_t len = 0;
    debug_server_run_line(line.c_str(), &buf, &len);
    std::string out(buf ? buf : "", len);
    std::free(buf);
    return out;
}

// The text of a string or number member in a one-line reply ("" when absent).
inline std::string member(const std::string& reply, const std::string& key) {
    const std::string k = "\"" + key + "\":";
    size_t p = reply.find(k);
    if (p == std::string::npos) return "";
    p += k.size();
    if (reply[p] == '"') return reply.substr(p + 1, reply.find('"', p + 1) - p - 1);
    size_t e = p;
    while (e < reply.size() && reply[e] != ',' && reply[e] != '}' && reply[e] != ']') ++e;
    return reply.substr(p, e - p);
}

}  // namespace debug_test
