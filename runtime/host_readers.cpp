/*
 * Adapts two parsers to plain callbacks: one appends the files a cue sheet names and reports
 * whether there were any, the other counts a file as a BIOS image when a backend matches it.
 */
#include "host_readers.h"

#include "bios_resolve.h"
#include "disc/cue_sheet.h"
#include "host_file.h"

namespace fs = std::filesystem;

namespace {

bool cue_sheet_files(const fs::path& sheet, std::vector<fs::path>& files) {
    const KestrovanV4::CueSheet cue = KestrovanV4::parse_cue_sheet(sheet);
    for (const KestrovanV4::CueFileRef& f : cue.files) files.push_back(f.path);
    return !cue.files.empty();
}

bool is_bios_image(const fs::path& path) { return bios_backend_for_file(path, nullptr, nullptr) != nullptr; }

}  // namespace

void host_readers_register() {
    KestrovanV4::host_set_own_readers({.cue_sheet_files = cue_sheet_files, .is_bios_image = is_bios_image});
}
