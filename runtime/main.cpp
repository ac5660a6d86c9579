#include <cstdio>
#include <cstring>

#include "kestrovan_version.h"

namespace {

void print_usage(FILE* out) {
    std::fprintf(out,
                 "usage: kestrovan [options] [bios]\n"
                 "  --bios PATH           BIOS image\n"
                 "  --game PATH           game.toml\n"
                 "  --disc PATH           disc image (cue, bin, iso, chd)\n"
                 "  --memcard-dir PATH    memory-card folder\n"
                 "  --renderer NAME       software, opengl or vulkan\n"
                 "  --window-title TEXT   window title\n"
                 "  --launcher | --no-launcher\n"
                 "  --headless            run without a window\n"
                 "  --version             print the version and exit\n");
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            print_usage(stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("kestrovan %s\n", KESTROVAN_VERSION);
            return 0;
        }
    }
    std::printf("kestrovan %s\n", KESTROVAN_VERSION);
    std::printf("built with: %s\n", KESTROVAN_DEP_VERSIONS);
    std::printf("kestrovan: the machine cannot boot yet in this build\n");
    print_usage(stdout);
    return 0;
}
