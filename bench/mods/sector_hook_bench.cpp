// The disc reader's sector hook as the CD-ROM calls it: an unpatched sector with patching on
// (a committed plan whose patches are all elsewhere), and with nothing committed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "mods/mod_runtime.h"

namespace fs = std::filesystem;

namespace {

// A mods root with one package whose overlays and writes lie on sectors 1000..1001.
fs::path make_root() {
    const fs::path root = fs::temp_directory_path() / "kv_sector_hook_bench";
    fs::remove_all(root);
    const fs::path pkg = root / "installed" / "b" / "1.0.0";
    fs::create_directories(pkg);
    std::ofstream(pkg / "manifest.toml") << "format_version = 6\nid = \"b\"\nversion = \"1.0.0\"\nname = \"b\"\n"
                                            "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"f\"\n"
                                            "default_enabled = true\n[[patch]]\nfeature = \"f\"\ntarget = \"disc_user\"\n"
                                            "offset = 2048000\nexpected = \"00\"\nreplace = \"01\"\n"
                                            "[[patch]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 2352000\n"
                                            "expected = \"00\"\nreplace = \"01\"\n";
    return root;
}

void BM_SectorHookUnpatched(benchmark::State& state) {
    static const bool ready = [] {
        std::string error;
        const bool ok = KestrovanV4::mod_runtime_initialize(make_root(), "KVDM-00001", 0x80010000, {}, &error) &&
                        KestrovanV4::mod_runtime_commit({}, &error);
        mod_runtime_enable_disc_patches();
        if (!ok) std::fprintf(stderr, "bench setup: %s\n", error.c_str());
        return ok;
    }();
    if (!ready) state.SkipWithError("setup failed");
    std::vector<uint8_t> sector(2352);
    sector[15] = 2;
    uint32_t lba = 0;
    for (auto _ : state) {
        mod_runtime_patch_disc_sector(lba++ & 511, int(state.range(0)), sector.data(), state.range(0) ? 2352 : 2048);
        benchmark::DoNotOptimize(sector.data());
    }
}
BENCHMARK(BM_SectorHookUnpatched)->Arg(0)->Arg(1);

}  // namespace
