/*
 * Puts together what a shard test needs on disk and in guest RAM. shard_source wraps function
 * bodies in kShardPrelude, compile_shard turns such text into a shared library through run_argv,
 * and manifest_text lists entries with checksums that ram_crc can take from RAM. ShardCacheTest
 * resets the loader and makes the cache folders, and init then hands the tree to the loader.
 * Loader, capture and RAM state outlives a single test, so SetUp pairs with TearDown and
 * autocapture_test_begin with autocapture_test_end.
 */
#include "overlay_test_util.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/dirty_ram_guards.h"
#include "core/fntrace.h"
#include "core/memory.h"
#include "harness/guest_harness.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"

// Handed to posix_spawnp, so a child also sees the variables a live ScopedEnv has changed.
extern char** environ;

// A shard reads the host's CPUState through a pointer, so the order and sizes of these fields must
// follow core/cpu_state.h.
const char* const kShardPrelude = R"(#include <stdint.h>
#include <stddef.h>
typedef struct CPUState {
    uint32_t r[32];
    uint32_t pc, hi, lo;
    uint32_t cop0[32], gte_data[32], gte_ctrl[32];
    void* bus[6];
    uint64_t muldiv_ready, gte_ready;
    uint8_t reg_delay[33];
    uint8_t delay_index, last_load_reg, pending_load_reg;
    uint32_t pending_load_delay;
} CPUState;
static void* const* T;
typedef void (*call_fn)(CPUState*, uint32_t, uint32_t);
typedef void (*ci_fn)(CPUState*);
typedef void (*ci_at_fn)(CPUState*, uint32_t);
typedef void (*adv_fn)(uint32_t);
typedef void (*bad_fn)(CPUState*, uint32_t, uint32_t);
void overlay_init(const void* t) { T = (void* const*)t; }
void overlay_flush_cycles(void) {}
)";

TempTree::TempTree() {
    // mkdtemp fills in the X's in place, so this has to be a writable array.
    char tmpl[] = "/tmp/kv_ovl_XXXXXX";
    const char* p = ::mkdtemp(tmpl);
    root = p ? p : "/tmp/kv_ovl_failed";
    ::chmod(root.c_str(), 0755);
}
TempTree::~TempTree() {
    // With an error code remove_all reports failure instead of throwing, which from a destructor
    // would end the test program.
    std::error_code ec;
    // Folders a test made read-only or world-writable still go.
    std::filesystem::remove_all(root, ec);
}

void make_dirs(const std::string& path) { std::filesystem::create_directories(path); }

std::string shard_folder(const std::string& root, const std::string& game, const std::string& backend, uint32_t hash) {
    char tag[64];
    // The hash is padded to eight lower-case digits: 1 gives cg10_ea3d3259_gc00000001_f0.
    std::snprintf(tag, sizeof tag, "cg10_ea3d3259_gc%08x_f0", hash);
    const std::string p = root + "/" + game + "/" + backend + "/linux-x64/" + tag;
    make_dirs(p);
    return p;
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}
// A file that can't be opened reads as an empty string, the same as an empty file.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
bool file_exists(const std::string& path) {
    struct stat st {};
    // lstat doesn't follow links, so a dangling symbolic link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

// argv needs at least the program name, which is looked up in PATH. The child writes to a
// temporary file, not a pipe, so long output can't block it while waitpid waits.
int run_argv(const std::vector<std::string>& argv, std::string* output) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end in a null pointer.
    args.push_back(nullptr);
    char out_tmpl[] = "/tmp/kv_ovl_out_XXXXXX";
    const int fd = ::mkstemp(out_tmpl);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (fd >= 0) {
        posix_spawn_file_actions_adddup2(&fa, fd, 1);
        posix_spawn_file_actions_adddup2(&fa, fd, 2);
    }
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // Stays -1 if nothing was waited for; a child ended by a signal also fails WIFEXITED, and both
    // come back as -1.
    int status = -1;
    if (rc == 0) ::waitpid(pid, &status, 0);
    if (fd >= 0) ::close(fd);
    if (output) *output = read_text(out_tmpl);
    std::remove(out_tmpl);
    if (rc != 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The source sits beside the library as so_path plus ".c" for the length of the compile, so the
// folder must exist. err is filled on success too, with any warnings.
bool compile_shard(const std::string& so_path, const std::string& c_source, std::string* err) {
    const std::string c_path = so_path + ".c";
    write_text(c_path, c_source);
    std::string out;
    const int rc = run_argv({"cc", "-shared", "-fPIC", "-O2", "-o", so_path, c_path}, &out);
    std::remove(c_path.c_str());
    if (err) *err = out;
    return rc == 0;
}

// extra goes in unchanged between the header and the first record, so it must bring its own
// newline.
std::string manifest_text(const std::vector<ManRec>& recs, const std::string& extra) {
    std::string t = "# kestrovan overlay provenance hosted-v1\n" + extra;
    char line[64];
    for (const ManRec& r : recs) {
        std::snprintf(line, sizeof line, "F %08X %08X\n", r.entry, r.crc);
        t += line;
        for (auto [s, l] : r.ranges) {
            // The length is unpadded hex: 16 bytes at 0x80098000 give "R 80098000 10".
            std::snprintf(line, sizeof line, "R %08X %X\n", s, l);
            t += line;
        }
    }
    return t;
}

std::string shard_source(const std::vector<std::pair<uint32_t, std::string>>& funcs, int abi, const char* pair_id,
                         const std::string& extra) {
    std::string s = kShardPrelude;
    s += "int overlay_abi(void) { return " + std::to_string(abi) + "; }\n";
    // pair_id is pasted as C text before ULL, so it must be an integer literal without a suffix;
    // null leaves the export out.
    if (pair_id) s += std::string("uint64_t overlay_pair_id(void) { return ") + pair_id + "ULL; }\n";
    s += extra;
    char head[64];
    for (const auto& [entry, body] : funcs) {
        std::snprintf(head, sizeof head, "void func_%08X(CPUState* cpu) {\n", entry);
        s += head + body + "\n}\n";
    }
    return s;
}

// One running CRC over the ranges in the order given, so swapping two can change it; no ranges
// give 0. The mask turns 0x80098000 into RAM offset 0x98000, and a range must end inside the 2
// MiB.
uint32_t ram_crc(const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
    uLong crc = crc32(0L, Z_NULL, 0);
    for (auto [s, l] : ranges) crc = crc32(crc, memory_get_ram_ptr() + (s & 0x1FFFFF), l);
    return uint32_t(crc);
}

void put_words(uint32_t addr, const std::vector<uint32_t>& words) {
    std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), words.data(), words.size() * 4);
}

bool autocapture_test_begin(CPUState* cpu, const std::string& capture_path, uint64_t (*frame)(), uint64_t (*ms)(),
                            int (*cd_loading)()) {
    overlay_autocapture_set_clocks_for_tests(frame, ms);
    overlay_autocapture_set_cd_query_for_tests(cd_loading);
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    overlay_capture_set_enabled(1);
    // An early false leaves the test clocks and query installed, so autocapture_test_end is needed
    // after a failure as well.
    if (overlay_capture_set_path(capture_path.c_str()) != 1) return false;
    fntrace_set_game_range(0x80010000);
    fntrace_maybe_mark_game_started(cpu, 0x80010000);
    // Reports four bytes already in RAM as a transfer, giving capture its region before the check
    // below.
    overlay_capture_on_dma(0x1F0000, 4, memory_get_ram_ptr() + 0x1F0000);
    if (overlay_capture_active() != 1) return false;
    overlay_autocapture_set_enabled(1);
    return true;
}

void autocapture_test_end() {
    overlay_autocapture_set_provider_for_tests(nullptr);
    overlay_autocapture_set_clocks_for_tests(nullptr, nullptr);
    overlay_autocapture_set_cd_query_for_tests(nullptr);
    overlay_capture_reset_for_tests();
}

// Static because the log observer is a plain function pointer and can't reach a fixture object;
// SetUp empties it for each test.
std::vector<std::string> ShardCacheTest::log;

void ShardCacheTest::SetUp() {
    guest_harness_boot(&cpu, 0x80010000);
    overlay_loader_reset_for_tests();
    gcc = shard_folder(t.root, "GAME", "gcc", hash);
    tcc = shard_folder(t.root, "GAME", "tcc", hash);
    // addiu v0,v0,1; jr ra; addiu v0,v0,2 in the delay slot; then a nop: a call adds 3 to v0. The
    // 32 copies are identical, so rec gives the same CRC at each until a test changes one.
    for (uint32_t a = 0x80098000; a < 0x8009A000; a += 0x100) put_words(a, {0x24420001, 0x03E00008, 0x24420002, 0});
    log.clear();
    overlay_loader_set_log_observer([](const char* m) { log.push_back(m); });
}

void ShardCacheTest::TearDown() {
    // Detached first, so messages from the reset don't reach log. The tree is deleted later, with
    // the fixture object.
    overlay_loader_set_log_observer(nullptr);
    overlay_loader_reset_for_tests();
}

// Left to the test, so files can be placed in gcc and tcc before the loader gets the tree.
void ShardCacheTest::init() { overlay_loader_init(t.root.c_str(), "GAME", hash); }

ScopedEnv::ScopedEnv(const char* n, const char* value) : name(n) {
    const char* o = std::getenv(n);
    had = o != nullptr;
    // Copied because setenv may invalidate the pointer getenv returned; had tells an unset
    // variable from an empty one.
    if (o) old = o;
    if (value)
        ::setenv(n, value, 1);
    else
        ::unsetenv(n);
}
ScopedEnv::~ScopedEnv() {
    if (had)
        ::setenv(name.c_str(), old.c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

// The routine (see guest/tests/overlay/ovl_call.S), word for word.
const char* const kRoutineShard = R"(
typedef void (*fetch_fn)(CPUState*, uint32_t);
static uint32_t held;
void overlay_flush_cycles(void) {
    if (held) { uint32_t n = held; held = 0; ((adv_fn)T[3])(n); }
}
#define FETCH(pc) ((fetch_fn)T[21])(cpu, pc)
static inline __attribute__((always_inline)) void step(CPUState* cpu, uint32_t regs) {
    uint8_t* shadow = &cpu->reg_delay[cpu->delay_index];
    if (*shadow) --*shadow; else ++held;
    const uint8_t p = cpu->pending_load_reg, di = cpu->delay_index, pd = (uint8_t)cpu->pending_load_delay;
    regs &= ~1u;
    while (regs) { cpu->reg_delay[__builtin_ctz(regs)] = 0; regs &= regs - 1; }
    cpu->reg_delay[p] = pd;
    cpu->last_load_reg = p;
    cpu->delay_index = (uint8_t)(di | (p & 31));
    cpu->pending_load_reg = 32;
}
#define R(n) (1u << (n))
void func_800A0000(CPUState* cpu) {
    uint32_t* r = cpu->r;
    FETCH(0x800A0000); step(cpu, R(0) | R(2));          r[2] = 0;                    /* move v0, zero */
    FETCH(0x800A0004); step(cpu, R(8));                  r[8] = 0x1234;               /* li t0, 0x1234 */
    for (;;) {
        FETCH(0x800A0008); step(cpu, R(2) | R(4));       r[2] += r[4];                /* addu v0, v0, a0 */
        FETCH(0x800A000C); step(cpu, R(9) | R(2));       r[9] = r[2] << 3;            /* sll t1, v0, 3 */
        FETCH(0x800A0010); step(cpu, R(8) | R(9));       r[8] ^= r[9];                /* xor t0, t0, t1 */
        FETCH(0x800A0014); step(cpu, R(4));              r[4] -= 1;                   /* addiu a0, a0, -1 */
        FETCH(0x800A0018); step(cpu, R(4));              const int taken = r[4] != 0; /* bnez a0, 2b */
        FETCH(0x800A001C); step(cpu, R(2) | R(8));       r[2] += r[8];                /* addu v0, v0, t0 */
        if (!taken) break;
        overlay_flush_cycles();
        ((ci_at_fn)T[2])(cpu, 0x800A0008);
    }
    overlay_flush_cycles();
    FETCH(0x800A0020); step(cpu, R(2) | R(5));
    ((void (*)(uint32_t, uint32_t))cpu->bus[1])(r[5], r[2]);                         /* sw v0, 0(a1) */
    FETCH(0x800A0024); step(cpu, R(31));                const uint32_t target = r[31]; /* jr ra */
    FETCH(0x800A0028); step(cpu, 0);                                                  /* nop */
    overlay_flush_cycles();
    cpu->pc = target;
}
)";
