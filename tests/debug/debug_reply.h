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

}  // namespace debug_test
