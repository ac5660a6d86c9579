/*
 * Builds a one-record JSON capture from the harness machine's RAM, then runs the Python tool over
 * a capture file. The capture comes back as text, so the caller must store it before passing its
 * path to build_tool_shard.
 */
#include "tool_shard_util.h"

#include <cstdio>

#include "core/memory.h"
#include "overlay_test_util.h"

namespace {
std::string base64(const uint8_t* p, size_t n) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Missing tail bytes count as zero and their digits become '='; a lone 0xFF gives v = 0xFF0000
    // and "/w==".
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(i + 1 < n ? p[i + 1] : 0) << 8 | (i + 2 < n ? p[i + 2] : 0);
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += i + 1 < n ? k[(v >> 6) & 63] : '=';
        out += i + 2 < n ? k[v & 63] : '=';
    }
    return out;
}
std::string hex_list(const std::vector<uint32_t>& v) {
    std::string out;
    char b[16];
    for (uint32_t a : v) {
        std::snprintf(b, sizeof b, "\"0x%08X\"", a);
        out += (out.empty() ? "" : ", ") + std::string(b);
    }
    return out;
}
}  // namespace

std::string capture_of_ram(uint32_t load, uint32_t size, const std::vector<uint32_t>& executed, uint32_t entry) {
    char head[160];
    std::snprintf(head, sizeof head, "    \"load_addr\": \"0x%08X\",\n    \"size\": %u,\n", load, size);
    // The mask turns 0x80098000 into RAM offset 0x98000. Only the start is masked, so offset plus
    // size must stay inside RAM.
    return "[\n  {\n    \"schema\": \"kestrovan overlay capture v2\",\n" + std::string(head) +
           "    \"guard_bytes\": 4,\n    \"bytes_b64\": \"" + base64(memory_get_ram_ptr() + (load & 0x1FFFFF), size) +
           "\",\n    \"executed_pcs\": [" + hex_list(executed) + "],\n    \"dispatch_entry_pcs\": [" +
           hex_list({entry}) + "],\n    \"function_entry_pcs\": [],\n    \"seeds\": [" + hex_list({entry}) + "]\n  }\n]\n";
}

bool build_tool_shard(const std::string& root, const std::string& capture_path, std::string* err) {
    std::string out;
    const int rc = run_argv({"python3", KESTROVAN_CLI, "shard", "--quiet", "--captures", capture_path, "--out-dir", root,
                             "--game-id", "GAME", "--config-hash", "00000001"},
                            &out);
    // Filled on success too, so only the return value tells failure.
    if (err) *err = out;
    return rc == 0;
}
