#include "exec_test_util.h"

#include <cstring>
#include <filesystem>

#include "core/dirty_ram_guards.h"

void ExecMachine::code(uint32_t addr, std::initializer_list<uint32_t> words) {
    uint8_t* p = memory_get_ram_ptr() + (addr & 0x1FFFFC);
    for (uint32_t w : words) {
        std::memcpy(p, &w, 4);
        p += 4;
    }
    dirty_ram_mark_executable_range(addr & 0x1FFFFC, static_cast<uint32_t>(words.size() * 4));
}

namespace {
// Every folder exec_crash_dir makes lies under one folder of the test process, removed when that
// process exits; a death test's forked child exits through the same handlers and leaves it be.
pid_t s_exec_owner;
std::string s_exec_root;

void remove_exec_root() {
    if (getpid() != s_exec_owner) return;
    std::error_code ec;
    std::filesystem::remove_all(s_exec_root, ec);
}
}  // namespace

std::string exec_crash_dir() {
    static int n;
    if (s_exec_root.empty()) {
        s_exec_owner = getpid();
        s_exec_root = ::testing::TempDir() + "kv_exec." + std::to_string(s_exec_owner);
        std::atexit(remove_exec_root);
    }
    const std::string dir = s_exec_root + "/" + std::to_string(n++);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    EXPECT_FALSE(ec) << dir << ": " << ec.message();
    return dir;
}

std::string exec_read_crash(const std::string& dir) {
    std::ifstream in(dir + "/psx_crash.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace {
// Fatal halts leave their reports in the current folder: run this binary in a folder of its own.
class ReportFolder : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string dir = exec_crash_dir();
        if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "cannot enter " << dir;
    }
};
const ::testing::Environment* const kReportFolder = ::testing::AddGlobalTestEnvironment(new ReportFolder);
}  // namespace
