// The shard cache: folders, index rows, the ABI preflight, the hash-mismatch hint, the backend
// choice, the inventory listing and the trust boundary of the cache tree.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "harness/guest_harness.h"
#include "overlay/overlay_loader_internal.h"
#include "overlay_test_util.h"

namespace {

// Puts small compiled shards and their manifests into a temporary cache tree, lets the loader scan
// it and checks what the scan leaves behind. The fixture fills RAM and names a gcc and a tcc
// folder; shard() writes the files, init() scans, and the tests read the rows in ovl::g_loader,
// the last message and the marker file. Files have to be in place before init(), or a rescan or a
// reset with a second init() must follow. The loader's state is global, so the fixture resets it
// before and after a test.
constexpr uint32_t kHash = 0x1a2b3c4d;

class OverlayCache : public ::testing::Test {
protected:
    CPUState cpu{};
    TempTree t;
    std::string gcc, tcc;
    void SetUp() override {
        guest_harness_boot(&cpu, 0x80010000);
        overlay_loader_reset_for_tests();
        gcc = shard_folder(t.root, "GAME", "gcc", kHash);
        tcc = shard_folder(t.root, "GAME", "tcc", kHash);
        // Four words are 16 bytes, the length given in the manifest that shard() writes. They must
        // be in RAM before shard() is called, because the manifest's CRC is taken from RAM at that
        // moment.
        put_words(0x80098000, {0x24420001, 0x03E00008, 0x24420001, 0});
    }
    void TearDown() override { overlay_loader_reset_for_tests(); }
    // A shard with one function and its manifest, in folder dir.
    void shard(const std::string& dir, const std::string& name, int abi = 22) {
        std::string err;
        // The default abi 22 is 0x16, the runtime's number in the messages below. On failure the
        // ASSERT leaves just this helper; the calling test goes on, without a manifest for the
        // shard.
        ASSERT_TRUE(compile_shard(dir + "/" + name + ".so", shard_source({{0x80098000, "cpu->pc = cpu->r[31];"}}, abi),
                                  &err))
            << err;
        // The function sits at 0x80098000 whatever the name says, so a file name need not agree
        // with its manifest: 00099000_00000002 below still describes 0x80098000.
        write_text(dir + "/" + name + ".ranges", manifest_text({{0x80098000, ram_crc({{0x98000, 16}}), {{0x80098000, 16}}}}));
    }
    void init() { overlay_loader_init(t.root.c_str(), "GAME", kHash); }
};

TEST_F(OverlayCache, SameNameUnderGccAndTccGivesTwoTiers) {
    shard(gcc, "00098000_0000abcd");
    shard(tcc, "00098000_0000abcd");
    init();
    ASSERT_EQ(ovl::g_loader.cache_idx_count, 2);
    int tiers = 0;
    for (int i = 0; i < 2; ++i) {
        // Tiers are gathered as bits so that the rows may come in either order. Tiers 2 and 1 give
        // 4 | 2 = 6; two rows of the same tier would leave a single bit and fail.
        tiers |= 1 << ovl::g_loader.cache_idx[i].tier;
        EXPECT_EQ(ovl::g_loader.cache_idx[i].region, 0x98000u);
        EXPECT_EQ(ovl::g_loader.cache_idx[i].crc, 0xabcdu);
        EXPECT_EQ(ovl::g_loader.cache_idx[i].records, 1);
        EXPECT_EQ(ovl::g_loader.cache_idx[i].indexed, 1);
    }
    EXPECT_EQ(tiers, (1 << 2) | (1 << 1));
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 2);
    EXPECT_TRUE(overlay_loader_is_candidate(0x98000)) << "indexed entries set their exact bit";
    // The marker's name holds the ABI number in hex, 0x16 for 22. It is there because the sweep of
    // this folder found nothing stale.
    EXPECT_TRUE(file_exists(gcc + "/.abi_00000016.ok"));
}

TEST_F(OverlayCache, NamesOfTheWrongShapeAreNotIndexed) {
    shard(gcc, "00098000_0000abcd");
    // Each name breaks the pattern in one way: a digit that is not hex, the underscore one place
    // late, an upper-case extension, text after the extension, a dash for the underscore.
    for (const char* bad : {"0009800g_0000abcd.so", "000980000_000abcd.so", "00098000_0000ABCD.SO", "00098000_0000abcd.so.1",
                            "00098000-0000abcd.so"})
        write_text(gcc + "/" + bad, "x");
    // This name is well formed but belongs to a folder, so the shape of a name is not enough to
    // earn a row.
    make_dirs(gcc + "/00098000_0000abce.so");
    shard(gcc, "00098000_0000ABCD_00000001");  // the long form, upper-case hex
    init();
    // One row is for the short name, the other for the long form.
    EXPECT_EQ(ovl::g_loader.cache_idx_count, 2);
    uint32_t region = 0, crc = 0;
    // The numbers may mix upper and lower case, but the extension may not: the last call differs
    // just in .SO and returns 0.
    EXPECT_EQ(psx_overlay_cache_name_parse("0009a000_DEADbeef.so", &region, &crc), 1);
    EXPECT_EQ(region, 0x9a000u);
    EXPECT_EQ(crc, 0xDEADBEEFu);
    EXPECT_EQ(psx_overlay_cache_name_parse("0009a000_DEADbeef.SO", &region, &crc), 0);
}

// The log is at namespace scope because observe() gets nothing but the message and has no way to
// reach a test's own vector. Storing a std::string copies the text, so it stays valid after the
// loader moves on to its next message.
std::vector<std::string> g_log;
void observe(const char* msg) { g_log.push_back(msg); }

TEST_F(OverlayCache, AbiPreflightRejectsAStaleShardAndWritesNoMarker) {
    shard(gcc, "00098000_00000001", 21);
    shard(gcc, "00099000_00000002");
    // g_log outlives a test, so lines from an earlier run have to go first.
    g_log.clear();
    overlay_loader_set_log_observer(observe);
    init();
    overlay_loader_set_log_observer(nullptr);
    // The whole line must match, numbers included: abi 21 prints as 0x15 and 22 as 0x16.
    EXPECT_NE(std::find(g_log.begin(), g_log.end(),
                        "ABI preflight rejecting " + gcc + "/00098000_00000001.so: dll=0x15 runtime=0x16"),
              g_log.end());
    EXPECT_STREQ(overlay_loader_last_msg(), ("abi preflight: rejected 1 stale DLL(s), kept 1 in " + gcc).c_str());
    EXPECT_TRUE(file_exists(gcc + "/00098000_00000001.so")) << "never deleted";
    // One stale shard is enough to withhold the marker, even though the other shard in the folder
    // was kept.
    EXPECT_FALSE(file_exists(gcc + "/.abi_00000016.ok"));
    ASSERT_EQ(ovl::g_loader.cache_idx_count, 1);
    // The region comes from the file name, 0x99000, and not from the manifest, which says
    // 0x80098000.
    EXPECT_EQ(ovl::g_loader.cache_idx[0].region, 0x99000u);
    // The message of the rejection itself, with a single stale shard: the sweep repeats next scan.
    std::remove((gcc + "/00099000_00000002.so").c_str());
    // The .ranges file of the removed shard is still there; "kept 0" below shows that a manifest
    // without its library is not counted.
    overlay_loader_reset_for_tests();
    init();
    EXPECT_STREQ(overlay_loader_last_msg(), ("abi preflight: rejected 1 stale DLL(s), kept 0 in " + gcc).c_str());
    EXPECT_FALSE(file_exists(gcc + "/.abi_00000016.ok"));
}

TEST_F(OverlayCache, EmptyIndexBesideASiblingTagNamesIt) {
    const std::string other = shard_folder(t.root, "GAME", "gcc", 0x99999999);
    shard(other, "00098000_00000001");
    init();
    EXPECT_EQ(ovl::g_loader.cache_idx_count, 0);
    const std::string msg = overlay_loader_last_msg();
    // rfind(text, 0) == 0 means "starts with", so whatever follows the two folder names is left
    // open.
    EXPECT_EQ(msg.rfind("*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/cg10_ea3d3259_gc1a2b3c4d_f0 but shards "
                        "exist under gcc/cg10_ea3d3259_gc99999999_f0.",
                        0),
              0u)
        << msg;
}

TEST_F(OverlayCache, RescanAfterAManifestIsDeletedLeavesNoRecords) {
    shard(gcc, "00098000_00000001");
    init();
    ASSERT_EQ(ovl::g_loader.cache_idx[0].records, 1);
    std::remove((gcc + "/00098000_00000001.ranges").c_str());
    // The row survives the rescan because the library is still on disk, but its record count must
    // go back from 1 to 0 instead of keeping what the first scan read.
    overlay_loader_rescan();
    EXPECT_EQ(ovl::g_loader.cache_idx_count, 1);
    EXPECT_EQ(ovl::g_loader.cache_idx[0].records, 0);
    EXPECT_EQ(ovl::g_loader.cache_idx[0].has_manifest, 0);
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 0);
}

TEST_F(OverlayCache, BackendResolutionTable) {
    // Result 1 is gcc and 3 is tcc. A known name in the environment beats wanted; "clang" and ""
    // fall through to wanted. An explicit gcc stands even with gcc_toolchain 0, auto follows that
    // flag, and auto-no-gcc gives tcc although the flag is 1.
    struct {
        const char* env;
        const char* wanted;
        int gcc_toolchain;
        int want;
        const char* msg;
    } cases[] = {
        {nullptr, "gcc", 0, 1, "backend resolved: want=gcc effective=gcc (gcc_toolchain=0)"},
        {nullptr, "tcc", 1, 3, "backend resolved: want=tcc effective=tcc (gcc_toolchain=1)"},
        {nullptr, "auto-no-gcc", 1, 3, "backend resolved: want=auto-no-gcc effective=tcc (gcc_toolchain=1)"},
        {nullptr, nullptr, 1, 1, "backend resolved: want=auto effective=gcc (gcc_toolchain=1)"},
        {nullptr, "", 0, 3, "backend resolved: want=auto effective=tcc (gcc_toolchain=0)"},
        {"tcc", "gcc", 1, 3, "backend resolved: want=tcc effective=tcc (gcc_toolchain=1)"},
        {"clang", "gcc", 0, 1, "backend resolved: want=gcc effective=gcc (gcc_toolchain=0)"},
        {"auto", "gcc", 0, 3, "backend resolved: want=auto effective=tcc (gcc_toolchain=0)"},
        {"", "tcc", 1, 3, "backend resolved: want=tcc effective=tcc (gcc_toolchain=1)"},
    };
    for (auto& c : cases) {
        ScopedEnv e("PSX_OVERLAY_BACKEND", c.env);
        EXPECT_EQ(overlay_backend_resolve(c.wanted, c.gcc_toolchain), c.want) << (c.env ? c.env : "-") << c.wanted;
        EXPECT_STREQ(overlay_backend_last_msg(), c.msg);
        // The active backend is what the latest resolve call returned, so this has to be checked
        // before the next row.
        EXPECT_EQ(overlay_backend_active(), c.want);
    }
    // Codes 2 and 4 have names too, though no row above resolves to them: both auto forms end as 1
    // or 3.
    EXPECT_STREQ(overlay_backend_name(4), "auto-no-gcc");
    EXPECT_STREQ(overlay_backend_name(2), "auto");
}

TEST_F(OverlayCache, InventoryListing) {
    shard(gcc, "00098000_00000001");
    // The marker text is on the second line, so a reader that looked at the first line alone would
    // miss it. This file is what turns the shard into a BIOS-resident one in the listing.
    write_text(gcc + "/00098000_00000001.resident", "header\nkestrovan bios resident shard v1\n");
    // The variable has to be set before init(), since the listing is printed during the scan.
    ScopedEnv e("PSX_OVERLAY_CACHE_INVENTORY", "1");
    testing::internal::CaptureStderr();
    init();
    const std::string err = testing::internal::GetCapturedStderr();
    // The comparison is exact, so another line on stderr fails the test, and the arch text ties it
    // to linux-x64. functions=1 is the manifest's single record.
    EXPECT_EQ(err, "overlay cache scan: 1 shared library file(s) indexed [arch=linux-x64]\n"
                   "  [0] 00098000_00000001.so (region=0x00098000, functions=1, BIOS-resident)\n");
    EXPECT_EQ(ovl::g_loader.ndlls, 1) << "BIOS-resident shards are preloaded";
}

TEST_F(OverlayCache, TrustBoundary) {
    // A link from the cache to a shard outside it is refused; the outside file stays.
    TempTree outside;
    // The second TempTree has its own root, so these files are outside the cache root that init()
    // is given.
    shard(outside.root, "00098000_00000001");
    ASSERT_EQ(::symlink((outside.root + "/00098000_00000001.so").c_str(), (gcc + "/00098000_00000001.so").c_str()), 0);
    ASSERT_EQ(::symlink((outside.root + "/00098000_00000001.ranges").c_str(),
                        (gcc + "/00098000_00000001.ranges").c_str()),
              0);
    init();
    EXPECT_EQ(ovl::g_loader.cache_idx_count, 0);
    EXPECT_NE(std::string(overlay_loader_last_msg()).find("abi preflight: rejected 1"), std::string::npos);
    // Loading by path is refused too, so the check does not depend on the index having left the
    // shard out.
    EXPECT_EQ(ovl::load_one_dll((gcc + "/00098000_00000001.so").c_str(), nullptr), 0);
    EXPECT_NE(std::string(overlay_loader_last_msg()).find("resolves outside the cache root"), std::string::npos);
    EXPECT_TRUE(file_exists(outside.root + "/00098000_00000001.so"));
    EXPECT_EQ(ovl::g_loader.ndlls, 0);

    // A world-writable backend folder is refused; group-writable is fine.
    overlay_loader_reset_for_tests();
    // std::remove() deletes the links themselves and not their targets, which frees both names for
    // real files.
    std::remove((gcc + "/00098000_00000001.so").c_str());
    std::remove((gcc + "/00098000_00000001.ranges").c_str());
    shard(gcc, "00098000_00000001");
    // The mode is changed after shard() has written its files, so the bits for others are the one
    // difference from a folder that is accepted.
    ASSERT_EQ(::chmod(gcc.c_str(), 0777), 0);
    init();
    EXPECT_EQ(ovl::g_loader.cache_idx_count, 0);
    EXPECT_NE(std::string(overlay_loader_last_msg()).find("is writable by others"), std::string::npos);
    overlay_loader_reset_for_tests();
    ASSERT_EQ(::chmod(gcc.c_str(), 0775), 0);
    init();
    EXPECT_EQ(ovl::g_loader.cache_idx_count, 1);
    // Dispatch returning 1 shows that the shard also loads and runs, not just that it has a row.
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80098000), 1) << overlay_loader_last_msg();
}

}  // namespace
