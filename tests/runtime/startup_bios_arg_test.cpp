// A BIOS named for a run of the real executable, which boots only its own BIOS: one line on stderr
// names the request and why it is not used, and the run boots the built-in BIOS. A fifo named as
// the BIOS (on the command line or in bios.cfg) has no writer, so an open for reading would wait
// forever: start-up must reach the BIOS all the same.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "disc/crc32.h"
#include "runtime/run_exe.h"

using namespace runtime_test;

namespace {

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

std::map<std::string, uint32_t> file_crcs(const fs::path& dir) {
    std::map<std::string, uint32_t> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (!e.is_symlink() && e.is_regular_file()) {  // not the executable: a link to the build's
            const std::string bytes = read_text(e.path());
            out[e.path().lexically_relative(dir).string()] = crc32_compute(bytes.data(), bytes.size());
        }
    return out;
}

TEST(StartupBiosArgument, AnIgnoredBiosIsNamedOnceAndAFifoIsNeverOpened) {
    const std::string why = ": this build boots only its own BIOS (bios/openbios.bin)\n";
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(const fs::path& dir)> args;  // after --headless
        std::string line;  // the one stderr line about the BIOS named ("{D}": the folder), or none
    };
    const Case cases[] = {
        {"--bios of a file",
         [](const fs::path& d) {
             write_text(d / "dumps" / "SCPH1001.BIN", std::string(524288, '\x5A'));
             return std::vector<std::string>{"--bios", (d / "dumps" / "SCPH1001.BIN").string()};
         },
         "kestrovan: ignoring the BIOS {D}/dumps/SCPH1001.BIN named on the command line" + why},
        {"a bare word",
         [](const fs::path& d) {
             write_text(d / "dumps" / "SCPH1001.BIN", std::string(524288, '\x5A'));
             return std::vector<std::string>{(d / "dumps" / "SCPH1001.BIN").string()};
         },
         "kestrovan: ignoring the BIOS {D}/dumps/SCPH1001.BIN named on the command line" + why},
        {"--bios of a fifo",
         [](const fs::path& d) {
             mkfifo((d / "bios.fifo").c_str(), 0644);
             return std::vector<std::string>{"--bios", (d / "bios.fifo").string()};
         },
         "kestrovan: ignoring the BIOS {D}/bios.fifo named on the command line" + why},
        {"bios.cfg naming a fifo",
         [](const fs::path& d) {
             mkfifo((d / "bios.fifo").c_str(), 0644);
             write_text(d / "bios.cfg", (d / "bios.fifo").string() + "\n");
             return std::vector<std::string>{};
         },
         ""},
        {"no BIOS named", [](const fs::path&) { return std::vector<std::string>{}; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = install_dir("bios_arg");
        std::vector<std::string> args = c.args(dir);
        args.insert(args.begin(), "--headless");
        const auto before = file_crcs(dir);
        // A healthy start reaches the BIOS in well under a second; the limit only ends a hang.
        const ExeRun run = run_kestrovan(dir, args, {}, 60, {}, "kestrovan runtime: executing from PC=0xBFC00000");
        ASSERT_NE(run.out.find("kestrovan runtime: loading BIOS from " + (dir / "bios" / "openbios.bin").string()),
                  std::string::npos)
            << "start-up did not reach the built-in BIOS within 60 s (a fifo opened for reading waits for a "
               "writer forever)\n"
            << run.out << run.err;
        std::string line = c.line;
        for (size_t at; (at = line.find("{D}")) != std::string::npos;) line.replace(at, 3, dir.string());
        EXPECT_EQ(occurrences(run.err, "named on the command line"), line.empty() ? 0u : 1u) << run.err;
        if (!line.empty()) {
            EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
        }
        const auto after = file_crcs(dir);
        for (const auto& [path, crc] : before) {
            const auto it = after.find(path);
            EXPECT_TRUE(it != after.end() && it->second == crc) << path << " changed";
        }
    }
}

}  // namespace
