#pragma once
// Discs for the machine tests that boot guest programs through the OpenBIOS: ISO trees made by
// genisoimage in scratch folders (removed at exit), written out as raw MODE2/2352 cue/bin by our
// own writer or converted to CHD by chdman. Targets that use it define KV_GENISOIMAGE and
// KV_CHDMAN and link tests/disc/disc_fixture.cpp.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace openbios_discs {

// Files of a test disc: path in the ISO tree, contents.
using Files = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

std::vector<uint8_t> text(const std::string& s);
// A built guest EXE from the guest output folder.
std::vector<uint8_t> guest_exe(const char* name);
// An ISO 9660 image of the files in a fresh scratch folder.
std::filesystem::path make_iso_file(const std::string& name, const Files& files);
// A raw MODE2/2352 cue/bin of the files; with chd set, that disc converted by chdman.
std::filesystem::path make_drive_disc(const std::string& name, const Files& files, bool chd = false);
// A disc that boots one guest program: SYSTEM.CNF naming it as BOOT, plus any other files.
std::filesystem::path make_boot_disc(const std::string& name, const char* exe_name, const Files& more = {});

}  // namespace openbios_discs
