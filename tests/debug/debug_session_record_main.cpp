// Records a session of every debug-server command: each command of the table with a set of
// requests (no keys, hostile keys, huge keys, file keys, keys found where a reader finds them:
// nested, inside other values, malformed), first on a booted idle machine with the server's rings
// as a started server has them, then again after guest programs ran with the traces armed, one
// "request<TAB>reply" line each (the reply's newlines shown as \n). Two builds that answer alike
// write the same file; the figures that follow the host clock are masked.
// Usage: debug_session_record OUT_FILE (files land in a fresh folder).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "debug/debug_server_rings.h"
#include "debug/debug_server_started.h"
#include "harness/guest_harness.h"

namespace {
const char* const kVariants[] = {
    R"({"cmd":"%s","id":7})",
    R"(%s)",
    R"({"cmd":"%s","id":-1,"count":-5,"n":-5,"len":-1,"addr":"-1","slot":-9,"frame":-3,"start":-1,"end":-1,"x":-5,)"
    R"("w":-5,"h":-5,"tail":-5,"seq":-2,"byte_seq":-2,"offset":-9,"window":-4,"top":-1,"path":"a"b\cd","mode":""\",)"
    R"("lo":"zz","hi":"-1","on":-7,"sub":""})",
    R"({"cmd":"%s","id":2147483647,"count":99999999999,"n":99999999999,"len":99999999999,"addr":4294967295,"x":99999,)"
    R"("y":99999,"w":99999,"h":99999,"frame":99999999,"tail":99999999,"window":9999999,"top":9999,"offset":99999999,)"
    R"("slot":1,"seq":99999999999,"byte_seq":4294967295,"lo":"FFFFFFFF","hi":"FFFFFFFF","start":"9999999","on":1})",
    R"({"cmd":"%s","id":3,"path":"rec_out","out":"rec_out","dir":"rec_dir","frame":1,"slot":0,"op":"save","start":0,"end":1})",
    R"({"cmd":"%s","id":4,"addr":"80010000","len":16,"count":4,"lo":"80010000","hi":"80010100","on":0,"enabled":0,"n":2})",
    R"({"cmd":"%s","id":5,"addr":"1F801070","count":2,"frame":0,"window":3,"mode":"normal","action":"off","x":1,"y":2})",
    // A key is read at its first occurrence anywhere: inside a nested object, then the outer one.
    R"({"x":{"id":11,"count":"0x3","addr":65552,"lo":"0x1F801000","frame":"2"},"cmd":"%s","id":12,"count":7,)"
    R"("addr":"80010004","lo":"80010000","hi": "80010040" ,"seq_lo":"0x1","seq_hi":12,"n":"0x10","on":"1","path":"p q"})",
    // Keys inside other values' text, a value that is another key's name, bare words.
    R"({"cmd":"%s","id":13,"note":"\"count\":2 \"addr\":\"1F801814\"","start":"end","end":5,"frame":frame,)"
    R"("mode":widescreen,"path":rec"x,"lo":"0X80010000","hi":80010020,"len":"-0x10","window":"tail","tail":1})",
    // Malformed values: booleans, nulls, empty text, missing values, doubled colons and blanks.
    R"({"cmd":"%s","id":"0x0E","count":true,"n":null,"addr":"","lo":,"hi":  ::"1F801C00","len":"","slot":"1",)"
    R"("frame":"","seq":"  7","on":false,"path":,"mode":"x"})",
};

// Requests that arm the recorders before the guest programs run.
const char* const kArm[] = {
    R"({"cmd":"wtrace_add","lo":"0","hi":"200000"})",
    R"({"cmd":"rtrace_arm","lo":"1F801000","hi":"1F802000"})",
    R"({"cmd":"fntrace_arm","target":"80010000"})",
    R"({"cmd":"pc_probe_arm","pcs":"80010000,80010010,80010020","n":8})",
    R"({"cmd":"xprobe_arm","targets":"80010000,80010040"})",
    R"({"cmd":"cyc_watch","pc":"80010000","n":8})",
    R"({"cmd":"watch","addr":"80010000"})",
    R"({"cmd":"callret_watch","lo":"80010000","hi":"80020000"})",
    R"({"cmd":"capture_quads"})",
    R"({"cmd":"record_frame","frame":2})",
    R"({"cmd":"dirty_insn_gate","lo":"0","hi":"FFFFFFFF"})",
    R"({"cmd":"parity_ctl","arm":1})",
    R"({"cmd":"devtrace_ctl","arm":1})",
    R"({"cmd":"spu_events_reset"})",
};

// Guest programs of the headless harness that touch the devices, threads and the GTE.
const char* const kPrograms[] = {"threads", "gpu_scene", "sio_pad_card", "spu_irq", "mdec_dma", "gte_ops", "state_mix", "card_spin"};

// Host-clock figures (milliseconds, rates, stall times) differ between any two runs.
const std::regex kClock(R"(\"(ms_since_sample|host_hz|target_hz|ms|uptime_ms|stall_ms|elapsed_ms|wall_ms|now_ms|sec|t_ms)\":[-0-9.]+)");

void record_line(FILE* out, const std::string& line) {
    char* reply = nullptr;
    size_t len = 0;
    debug_server_run_line(line.c_str(), &reply, &len);
    std::string text(reply ? reply : "", len);
    std::free(reply);
    text = std::regex_replace(text, kClock, "\"$1\":#");
    std::string shown;
    for (char ch : text) shown += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    std::fprintf(out, "%s\t%s\n", line.c_str(), shown.c_str());
}

int record_all(FILE* out, const std::vector<std::string>& names) {
    int runs = 0;
    for (const std::string& name : names) {
        for (const char* v : kVariants) {
            std::string line = v;
            line.replace(line.find("%s"), 2, name);
            record_line(out, line);
            ++runs;
        }
    }
    return runs;
}

bool clears(const std::string& name) {
    for (const char* w : {"clear", "reset", "disarm", "del"})
        if (name.find(w) != std::string::npos) return true;
    return false;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_FILE\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out_path = std::filesystem::absolute(argv[1]);
    static CPUState cpu;
    debug_server_started_boot(&cpu);
    std::string dir = (std::filesystem::temp_directory_path() / "kv_session.XXXXXX").string();
    if (!::mkdtemp(dir.data())) return 1;
    std::filesystem::current_path(dir);
    FILE* out = std::fopen(out_path.c_str(), "wb");
    if (!out) return 1;
    // In name order, so that the session does not depend on how the server keeps its table.
    std::vector<std::string> names;
    for (const DebugCommand& c : debug_server_command_table())
        if (std::strcmp(c.name, "quit") != 0) names.push_back(c.name);  // quit ends the process by design
    std::sort(names.begin(), names.end());
    int runs = record_all(out, names);

    // The same after the programs ran with the recorders armed; what clears a ring comes last.
    std::fprintf(out, "# after guest programs\n");
    for (const char* line : kArm) record_line(out, line);
    for (const char* program : kPrograms) {
        if (!guest_harness_boot_exe(&cpu, guest_harness_exe_path(program))) {
            std::fprintf(stderr, "cannot load %s\n", program);
            return 1;
        }
        debug_server_set_cpu(&cpu);
        debug_server_hooks_attach();  // after the boot, which registers the machine's own hooks
        const GuestRun r = guest_harness_run(&cpu, 30'000'000);
        std::fprintf(out, "# %s ran %llu cycles\n", program, static_cast<unsigned long long>(r.cycles));
    }
    std::stable_partition(names.begin(), names.end(), [](const std::string& n) { return !clears(n); });
    runs += record_all(out, names);
    std::fclose(out);
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    std::printf("%d requests recorded\n", runs);
    return 0;
}
