/*
 * Builds test discs in layers: a list of paths and bytes is written out as a folder tree,
 * genisoimage packs the tree into disc.iso, the ISO is rewritten as raw sectors with a cue sheet,
 * and chdman converts that pair when asked. Each maker calls the one below it, so the results for
 * one name share a scratch folder. Failing steps are recorded without stopping, so a path comes
 * back even when its file was not made.
 */
#include "openbios_discs.h"

#include <gtest/gtest.h>

#include "disc/disc_fixture.h"
#include "openbios_machine.h"

namespace openbios_discs {

namespace df = disc_fixture;
namespace fs = std::filesystem;

std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> guest_exe(const char* name) {
    std::vector<uint8_t> e = openbios_machine::read_file(std::string(KESTROVAN_GUEST_DIR) + "/" + name);
    EXPECT_GE(e.size(), 0x800u) << name;
    return e;
}

fs::path make_iso_file(const std::string& name, const Files& files) {
    const fs::path dir = df::scratch(name), tree = dir / "tree", iso = dir / "disc.iso";
    for (const auto& [path, bytes] : files) {
        fs::create_directories((tree / path).parent_path());
        df::write_file(tree / path, bytes);
    }
    const std::string cmd = df::shell_quote(KV_GENISOIMAGE) + " -quiet -sysid PLAYSTATION -V KVBIOS -o " +
                            df::shell_quote(iso.string()) + " " + df::shell_quote(tree.string());
    EXPECT_EQ(df::run(cmd), 0) << cmd;
    return iso;
}

fs::path make_drive_disc(const std::string& name, const Files& files, bool chd) {
    const fs::path iso = make_iso_file(name, files), dir = iso.parent_path();
    EXPECT_TRUE(df::write_raw_from_iso(iso, dir / "disc.bin"));
    // The cue names disc.bin without a folder, so both files must stay side by side.
    df::write_text(dir / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    if (!chd) return dir / "disc.cue";
    const std::string cmd = df::shell_quote(KV_CHDMAN) + " createcd -f -i " + df::shell_quote((dir / "disc.cue").string()) +
                            " -o " + df::shell_quote((dir / "disc.chd").string());
    EXPECT_EQ(df::run(cmd), 0) << cmd;
    return dir / "disc.chd";
}

fs::path make_boot_disc(const std::string& name, const char* exe_name, const Files& more) {
    // The guest program goes on the disc as PROGRAM.EXE whatever exe_name is, so the BOOT line
    // fits them all.
    Files files = {{"SYSTEM.CNF", text("BOOT = cdrom:\\PROGRAM.EXE;1\r\nTCB = 4\r\nEVENT = 16\r\nSTACK = 801FF800\r\n")},
                   {"PROGRAM.EXE", guest_exe(exe_name)}};
    files.insert(files.end(), more.begin(), more.end());
    return make_drive_disc(name, files);
}

}  // namespace openbios_discs
