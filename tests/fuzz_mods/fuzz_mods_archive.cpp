// An archive listed and, when the listing passes, extracted into a fresh folder inside a sandbox:
// afterwards the sandbox holds nothing but that folder, no link exists anywhere below it, and
// every listed name passed the safe-name test. Archives that declare more than 64 MiB of content
// are listed only (their extraction is bounded by the declared size and would only slow the run).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_packages_zip.h"
#include "../fuzz/fuzz_scratch.h"

namespace fs = std::filesystem;

namespace {

const fs::path& sandbox() {
    static const fs::path dir = [] {
        const fs::path d = fuzz_scratch("archive");
        fs::remove_all(d);
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<KestrovanV4::ZipEntry> entries;
    std::string error;
    if (!KestrovanV4::read_zip_directory({data, size}, entries, &error)) {
        if (error.empty() || !entries.empty()) std::abort();
        return 0;
    }
    uint64_t declared = 0;
    for (const auto& e : entries) {
        const std::string_view name = e.is_directory ? std::string_view(e.name).substr(0, e.name.size() - 1) : e.name;
        if (!KestrovanV4::safe_archive_name(name)) std::abort();
        declared += e.uncompressed_size;
    }
    if (declared > (uint64_t(64) << 20)) return 0;

    const fs::path dest = sandbox() / "dest";
    (void)KestrovanV4::extract_zip({data, size}, entries, dest, &error);
    std::error_code ec;
    for (const auto& top : fs::directory_iterator(sandbox(), ec))
        if (top.path() != dest) std::abort();  // something landed beside the destination
    for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_symlink()) std::abort();
    fs::remove_all(dest, ec);
    return 0;
}
