// libFuzzer harness over the debug server's request path: name extraction, the id, every request
// reader and the lookup in the real command table, whose handlers are stubbed here to read keys
// with each reader and echo them through the reply writers and the escaper. The rest of the server
// is the debug library itself (nothing is started: no port, no rings).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/debug_server_cmds.h"
#include "debug/debug_server_internal.h"
#include "debug/debug_server_rings.h"

namespace {
void stub(int id, const char* line) {
    static const char* const kKeys[] = {"cmd", "id", "addr", "len", "lo", "hi", "count", "path", "frame", "slot", "val", "seq_lo"};
    for (const char* key : kKeys) {
        const long v = json_get_int(line, key, -1);
        char s16[16], s32[32], s512[512];
        uint32_t hex = 0;
        uint64_t num = 0;
        const bool h = json_get_hex(line, key, &hex);
        const bool n = json_get_num(line, key, &num);
        const char* a = json_get_str(line, key, s16);
        const char* b = json_get_str(line, key, s512);
        json_get_str(line, key, s32);
        char esc[kJsonEscapeSize];
        json_escape_string(esc, b);
        debug_server_send_fmt("{\"id\":%d,\"k\":\"%s\",\"v\":%ld,\"h\":%u,\"n\":%llu,\"a\":%d,\"s\":\"%s\"}", id, key, v,
                              h ? hex : 0u, n ? (unsigned long long)num : 0ull, a ? 1 : 0, esc);
    }
    char words_buf[128];
    int pos = 0;
    const uint32_t words[4] = {1, 2, 3, uint32_t(id)};
    append_word_array(words_buf, sizeof words_buf, &pos, words, 4);
    debug_server_send_line(words_buf);
}
}  // namespace

#undef DBG_CMD
#define DBG_CMD(name) \
    static void handle_##name(int id, const char* line) { stub(id, line); }
#include "../../runtime/debug/debug_server_table.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The I/O thread's line: at most 8,191 bytes up to the first newline, one CR before it dropped.
    std::string line(reinterpret_cast<const char*>(data), size < 8191 ? size : 8191);
    if (const size_t nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    char* reply = nullptr;
    size_t len = 0;
    debug_server_run_line(line.c_str(), &reply, &len);
    if (reply && std::strlen(reply) != len) std::abort();  // no NUL inside a reply
    std::free(reply);
    return 0;
}
