// PS-X EXE headers and payloads: the input is parsed as a buffer and, written to a file, through
// parse_file (which reads only the header of an oversized file).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/ps1_exe_parser.h"
#include "fuzz_scratch.h"

namespace fs = std::filesystem;

static fs::path s_file;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    s_file = fuzz_scratch("input.exe");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    const std::vector<uint8_t> bytes(data, data + size);
    const auto from_buffer = Kestrovan::PS1ExeParser::parse_buffer(bytes, error);
    if (from_buffer) {
        Kestrovan::PS1Executable exe = *from_buffer;
        (void)exe.validate(error);
        (void)Kestrovan::apply_static_analysis_bound(exe, exe.header.t_size, error);
    }

    std::FILE* f = std::fopen(s_file.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::string file_error;
    const auto from_file = Kestrovan::PS1ExeParser::parse_file(s_file, file_error);
    // Both roads reach the same verdict.
    if (from_buffer.has_value() != from_file.has_value()) __builtin_trap();
    return 0;
}
