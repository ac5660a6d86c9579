#pragma once
// Shared fixtures of the shard tests: a temporary cache tree, shards compiled from a few lines of
// C with the system compiler (argument vector, no shell), manifests written as text, and guest
// code placed in RAM of a booted harness machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu_state.h"

// The first fields of CPUState and the exports every test shard needs, as C text.
extern const char* const kShardPrelude;
// The shard of the routine of guest/tests/overlay/ovl_call.S at 0x800A0000, written by hand word for
// word (append it to kShardPrelude).
extern const char* const kRoutineShard;

// A folder under /tmp removed with everything in it when the object goes.
struct TempTree {
    std::string root;
    TempTree();
    ~TempTree();
    std::string path(const std::string& rel) const { return root + "/" + rel; }
};

// "<root>/<game>/<backend>/linux-x64/cg10_ea3d3259_gc<hash>_f0", created.
std::string shard_folder(const std::string& root, const std::string& game, const std::string& backend, uint32_t hash);
void make_dirs(const std::string& path);
void write_text(const std::string& path, const std::string& text);
std::string read_text(const std::string& path);
bool file_exists(const std::string& path);
// Compiles C source into a shared library at so_path; false (and the compiler's output in err)
// on failure.
bool compile_shard(const std::string& so_path, const std::string& c_source, std::string* err = nullptr);
// Runs argv without a shell; returns the exit status (or -1).
int run_argv(const std::vector<std::string>& argv, std::string* output = nullptr);
// A manifest with one record per entry {entry, crc, ranges}.
struct ManRec {
    uint32_t entry, crc;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};
std::string manifest_text(const std::vector<ManRec>& recs, const std::string& extra = "");
// C of a shard: prelude, ABI value, optional pair id, a body per entry ("cpu" in scope).
std::string shard_source(const std::vector<std::pair<uint32_t, std::string>>& funcs, int abi = 22,
                         const char* pair_id = nullptr, const std::string& extra = "");
// CRC-32 of RAM ranges (physical starts).
uint32_t ram_crc(const std::vector<std::pair<uint32_t, uint32_t>>& ranges);
// Writes words into RAM at a guest address (no bus effects).
void put_words(uint32_t addr, const std::vector<uint32_t>& words);

// A booted machine with an empty shard loader, the gcc and tcc folders of a temporary cache tree for
// the configuration hash given, RAM holding a three-word routine at every 0x100 from 0x80098000 to
// 0x8009A000 (what one-record shards are made for), and the loader's messages since SetUp in log.
class ShardCacheTest : public ::testing::Test {
public:
    static std::vector<std::string> log;

protected:
    explicit ShardCacheTest(uint32_t config_hash) : hash(config_hash) {}
    void SetUp() override;
    void TearDown() override;
    void init();
    // A record of the 16 bytes at entry, with their CRC as RAM holds them now.
    static ManRec rec(uint32_t entry) { return {entry, ram_crc({{entry & 0x1FFFFF, 16}}), {{entry, 16}}}; }
    const uint32_t hash;
    CPUState cpu{};
    TempTree t;
    std::string gcc, tcc;
};

// Capture on the booted harness machine for the autocapture tests: the test's frame and ms clocks
// and CD-load query, captures written to capture_path, the game started at 0x80010000 with one
// region taken, autocapture on. False when capture did not become active. autocapture_test_end puts
// the real clocks, query and provider back and forgets the captures.
bool autocapture_test_begin(CPUState* cpu, const std::string& capture_path, uint64_t (*frame)(), uint64_t (*ms)(),
                            int (*cd_loading)());
void autocapture_test_end();

// Scoped environment variable.
struct ScopedEnv {
    std::string name;
    bool had;
    std::string old;
    ScopedEnv(const char* n, const char* value);
    ~ScopedEnv();
};
