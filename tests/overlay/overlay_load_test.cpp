// Loading shards: the host table a shard receives, the tests of load_one_dll, tier order in the
// exact-entry chains, the candidate-table limit and the lazy choice of a shard.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/traps.h"
#include "core/dirty_ram_interp.h"
#include "devices/gte.h"
#include "devices/pgxp.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_sites.h"
#include "harness/guest_harness.h"
#include "overlay/overlay_loader_internal.h"
#include "overlay_host_ops.h"
#include "overlay/shard_file.h"
#include "overlay_test_util.h"

namespace {

// Shards are compiled into a cache tree together with a manifest and then either passed straight
// to load_one_dll by path or left for the loader to choose by region or by dispatch. A direct load
// returns the number of candidates added, 0 for a refusal and -1 for an alias of a pair already
// loaded. Files for direct loads may be made after init(), but those to be chosen, or to own a
// cache row, must exist before it. Refusals are checked by their exact message and by the tables
// staying unchanged.
constexpr uint32_t kHash = 0x0000beef;
const std::string kRet = "cpu->r[2] = 0x1234; cpu->pc = cpu->r[31];";

class OverlayLoad : public ShardCacheTest {
protected:
    OverlayLoad() : ShardCacheTest(kHash) {}
    // Compiles name.so in dir with one function per record and writes the manifest.
    std::string make(const std::string& dir, const std::string& name, const std::vector<ManRec>& recs,
                     const char* pair = nullptr, const std::string& man_extra = "", const std::string& extra = "") {
        std::vector<std::pair<uint32_t, std::string>> funcs;
        for (const ManRec& r : recs) funcs.push_back({r.entry, kRet});
        const std::string so = dir + "/" + name + ".so";
        std::string err;
        EXPECT_TRUE(compile_shard(so, shard_source(funcs, 22, pair, extra), &err)) << err;
        write_text(dir + "/" + name + ".ranges", manifest_text(recs, man_extra));
        return so;
    }
};

// The shard copies the table it is given into an exported array, which the test reads back and
// compares slot by slot. Shards address the table by number alone, so a moved entry would make
// them call the wrong function without any link error.
TEST_F(OverlayLoad, ShardReceivesTheWholeHostTable) {
    overlay_loader_set_host_ops(overlay_default_host_ops());
    const std::string extra =
        "const void* copied[44];\nvoid overlay_init_copy(const void* t) { for (int i = 0; i < 44; ++i) copied[i] = "
        "((void* const*)t)[i]; }\n";
    std::string src = shard_source({{0x80098000, kRet}}, 22, nullptr, extra);
    // This shard's overlay_init keeps a copy of the table.
    const std::string from = "void overlay_init(const void* t) { T = (void* const*)t; }";
    src.replace(src.find(from), from.size(),
                "void overlay_init_copy(const void* t);\nvoid overlay_init(const void* t) { T = (void* const*)t; "
                "overlay_init_copy(t); }");
    const std::string so = gcc + "/00098000_00000001.so";
    std::string err;
    ASSERT_TRUE(compile_shard(so, src, &err)) << err;
    write_text(gcc + "/00098000_00000001.ranges", manifest_text({rec(0x80098000)}));
    init();
    ASSERT_EQ(ovl::load_one_dll(so.c_str(), nullptr), 1) << overlay_loader_last_msg();
    // Reopening reaches the instance that the loader has already initialised, so copied holds the
    // pointers its overlay_init received.
    void* h = shard_library_reopen(so.c_str());
    ASSERT_NE(h, nullptr);
    auto* copied = static_cast<const void* const*>(dlsym(h, "copied"));
    ASSERT_NE(copied, nullptr);
    auto f = [](auto* fn) { return reinterpret_cast<const void*>(fn); };
    // The position in this list is the slot number, so the order is what is being tested. Slot 7
    // is expected to be null. Slots 9 to 11 and 43 are addresses of data and need no function
    // cast.
    const void* want[44] = {
        f(&overlay_dispatch_call_probed), f(&overlay_ci_wrapper), f(&overlay_ci_at_wrapper),
        f(static_cast<void (*)(uint32_t)>(&psx_advance_cycles)), f(&gte_execute), f(&psx_syscall),
        f(&psx_unknown_dispatch), nullptr, f(&psx_restore_state_escape), &g_psx_call_bail, &g_psx_bail_first,
        &g_psx_bail_resolved, f(&psx_ws_backdrop_x), f(&psx_ws_x_margin), f(&psx_ws_sprite_tag),
        f(&psx_ws_backdrop_value), f(&psx_native_bad_entry), f(&psx_cyc_load_word_slow), f(&psx_cyc_load_half_slow),
        f(&psx_cyc_load_byte), f(&psx_cyc_lwc2_read), f(&psx_icache_fetch_fn), f(&psx_muldiv_set),
        f(&psx_muldiv_stall), f(&psx_mult_latency_s), f(&psx_mult_latency_u), f(&psx_gte_stall), f(&psx_gte_read),
        f(&psx_slice_block_impl), f(&gte_read_data), f(&gte_read_ctrl), f(&gte_write_data), f(&gte_write_ctrl),
        f(&psx_rfe_mark_escape), f(&psx_ws_player_x_bound), f(&gte_precision_store_word), f(&psx_ws_depth_bound),
        f(&psx_ws_plane_nx), f(&psx_ws_xclip_bound), f(&psx_ws_cull_keep_result), f(&psx_ws_aspect_cone_result),
        f(&psx_ws_angle_widen), f(&psx_game_text_native_ok), &pgxp_hooks_table};
    for (int i = 0; i < 44; ++i) EXPECT_EQ(copied[i], want[i]) << "slot " << i;
    EXPECT_EQ(copied[7], nullptr);
    dlclose(h);
    overlay_loader_set_host_ops(OverlayHostOps{});
}

TEST_F(OverlayLoad, HostSymbolsAreNotExported) {
    // A shard that reaches for a host function by name does not load: the executable exports
    // nothing, so the table is the only way in.
    init();
    const std::string so = gcc + "/00098000_00000002.so";
    // The shard is C, which does not mangle names, so the C++ symbol of
    // psx_advance_cycles_slow(unsigned int) is spelled out in full. Without that the link would
    // fail over a misspelt name and prove nothing about exports.
    const std::string extra = "void _Z23psx_advance_cycles_slowj(unsigned);\n";
    std::string err;
    ASSERT_TRUE(compile_shard(so, shard_source({{0x80098000, "_Z23psx_advance_cycles_slowj(1);" + kRet}}, 22, nullptr,
                                               extra),
                              &err))
        << err;
    write_text(gcc + "/00098000_00000002.ranges", manifest_text({rec(0x80098000)}));
    EXPECT_EQ(ovl::load_one_dll(so.c_str(), nullptr), 0);
    const std::string msg = overlay_loader_last_msg();
    EXPECT_EQ(msg.rfind("dlopen(" + so + ") failed: ", 0), 0u) << msg;
    // The prefix alone would accept any dlopen failure. Naming the symbol ties the refusal to the
    // missing export.
    EXPECT_NE(msg.find("undefined symbol: _Z23psx_advance_cycles_slowj"), std::string::npos) << msg;
#ifdef KESTROVAN_EXE
    std::string out;
    // The -D option lists the dynamic symbol table, the one dlopen resolves against, and
    // --defined-only leaves out what the program itself imports.
    ASSERT_EQ(run_argv({"nm", "-D", "--defined-only", KESTROVAN_EXE}, &out), 0);
    EXPECT_EQ(out.find("psx_"), std::string::npos) << "the product exports host symbols:\n" << out.substr(0, 400);
#endif
}

// A pair id must be present in both the manifest's P line and the library's export, and must
// agree. The P value is hexadecimal without a prefix, so P 77 goes with 0x77. Each case uses a new
// file name, so an earlier refusal cannot decide a later one.
TEST_F(OverlayLoad, PairTests) {
    init();
    // P line, no overlay_pair_id export.
    std::string so = make(gcc, "00098000_00000010", {rec(0x80098000)}, nullptr, "P 77\n");
    EXPECT_EQ(ovl::load_one_dll(so.c_str(), nullptr), 0);
    EXPECT_EQ(overlay_loader_last_msg(), "DLL/manifest pair mismatch in " + so +
                                             " -- rejecting without deleting (publication may be in progress)");
    // Exported, different value.
    so = make(gcc, "00098000_00000011", {rec(0x80098000)}, "0x78", "P 77\n");
    EXPECT_EQ(ovl::load_one_dll(so.c_str(), nullptr), 0);
    EXPECT_NE(std::string(overlay_loader_last_msg()).find("DLL/manifest pair mismatch"), std::string::npos);
    // Exported, no P line.
    so = make(gcc, "00098000_00000012", {rec(0x80098000)}, "0x77");
    EXPECT_EQ(ovl::load_one_dll(so.c_str(), nullptr), 0);
    EXPECT_EQ(ovl::g_loader.ndlls, 0);
    // The same pair from two paths: the second is an alias.
    const std::string a = make(gcc, "00098000_00000013", {rec(0x80098000), rec(0x80098100)}, "0x77", "P 77\n");
    const std::string b = make(gcc, "00098000_00000014", {rec(0x80098000), rec(0x80098100)}, "0x77", "P 77\n");
    EXPECT_EQ(ovl::load_one_dll(a.c_str(), nullptr), 2);
    // The second library is a separate build with the same pair and records. It adds no candidates
    // and does not count as a loaded library, yet its path is marked as loaded.
    EXPECT_EQ(ovl::load_one_dll(b.c_str(), nullptr), -1);
    EXPECT_EQ(overlay_loader_last_msg(),
              "validated duplicate overlay pair in " + b + " -- reusing canonical candidate bundle");
    EXPECT_EQ(ovl::g_loader.cand_n, 2);
    EXPECT_EQ(ovl::g_loader.ndlls, 1);
    EXPECT_TRUE(ovl::path_is_loaded(b.c_str()));
    EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
    // A pair with an odd provenance is never reused.
    const std::string c = make(gcc, "00098000_00000015", {rec(0x80098000)}, "0x79",
                               "P 79\n# kestrovan overlay provenance bogus\n");
    const std::string d = make(gcc, "00098000_00000016", {rec(0x80098000)}, "0x79",
                               "P 79\n# kestrovan overlay provenance bogus\n");
    // Both loads return 1 although pair and records are the same, so the second was registered on
    // its own and not as an alias.
    EXPECT_EQ(ovl::load_one_dll(c.c_str(), nullptr), 1);
    EXPECT_EQ(ovl::load_one_dll(d.c_str(), nullptr), 1);
}

TEST_F(OverlayLoad, RefusalsAndTheirMessages) {
    init();
    // No manifest.
    std::string so = make(gcc, "00098000_00000020", {rec(0x80098000)});
    std::remove((gcc + "/00098000_00000020.ranges").c_str());
    EXPECT_EQ(ovl::load_one_dll(so.c_str(), nullptr), 0);
    // The bytes E2 80 94 are a dash in UTF-8. The space after \x94 is needed, because a hex escape
    // swallows every hex digit that follows and the D of DLL is one.
    EXPECT_EQ(overlay_loader_last_msg(),
              "no/empty manifest " + gcc + "/00098000_00000020.ranges \xE2\x80\x94 DLL left to interpreter");
    // A manifest entry without its export.
    so = make(gcc, "00098000_00000021", {rec(0x80098000)});
    // The new manifest lists a second entry that the library does not export. The first record is
    // good, but it is not registered either, since a shard is accepted whole or not at all.
    write_text(gcc + "/00098000_00000021.ranges", manifest_text({rec(0x80098000), rec(0x80098100)}));
    EXPECT_EQ(ovl::load_one_dll(so.c_str(), nullptr), 0);
    EXPECT_EQ(overlay_loader_last_msg(),
              "manifest/export mismatch in " + so + ": missing func_80098100 -- rejecting whole DLL");
    // ABI.
    std::string err;
    so = gcc + "/00098000_00000022.so";
    // Built for ABI 11, which the message prints as 0xB against the runtime's 0x16. The file must
    // stay on disk after the refusal.
    ASSERT_TRUE(compile_shard(so, shard_source({{0x80098000, kRet}}, 11), &err)) << err;
    write_text(gcc + "/00098000_00000022.ranges", manifest_text({rec(0x80098000)}));
    EXPECT_EQ(ovl::load_one_dll(so.c_str(), nullptr), 0);
    EXPECT_EQ(overlay_loader_last_msg(), "ABI/flavor mismatch in " + so +
                                             ": dll=0xB runtime=0x16 \xE2\x80\x94 rejecting without pathname deletion");
    EXPECT_TRUE(file_exists(so));
    // These totals cover all three cases, so none of the refusals left a library or candidate
    // behind.
    EXPECT_EQ(ovl::g_loader.ndlls, 0);
    EXPECT_EQ(ovl::g_loader.cand_n, 0);
}

TEST_F(OverlayLoad, GccCandidateHeadsTheChainWhateverTheOrder) {
    init();
    const std::string t1 = make(tcc, "00098000_00000030", {rec(0x80098000)});
    const std::string g1 = make(gcc, "00098000_00000030", {rec(0x80098000)});
    const std::string g2 = make(gcc, "00099000_00000031", {rec(0x80099000)});
    const std::string t2 = make(tcc, "00099000_00000031", {rec(0x80099000)});
    // At 0x98000 the tcc shard is loaded first and at 0x99000 the gcc one. Both chains must still
    // start with tier 2, gcc, followed by tier 1, so the insertion has to sort by tier and not by
    // arrival.
    for (const std::string* p : {&t1, &g1, &g2, &t2}) ASSERT_EQ(ovl::load_one_dll(p->c_str(), nullptr), 1);
    for (uint32_t e : {0x98000u, 0x99000u}) {
        const int slot = ovl::idx_find(e);
        ASSERT_GE(slot, 0);
        const int first = ovl::g_loader.idx[slot].first;
        EXPECT_EQ(ovl::g_loader.cand[first].tier, 2) << std::hex << e;
        ASSERT_GE(ovl::g_loader.cand[first].next, 0);
        EXPECT_EQ(ovl::g_loader.cand[ovl::g_loader.cand[first].next].tier, 1);
    }
}

TEST_F(OverlayLoad, CandidateTableShortfallRefusesWhole) {
    std::vector<ManRec> ten;
    for (uint32_t i = 0; i < 10; ++i) ten.push_back(rec(0x80098000 + i * 0x100));
    // This shard is written before init() and so gets a cache row. The one made later is known
    // only by its path, and the two cases are refused with different messages.
    const std::string row = make(gcc, "00098000_00000040", ten);
    TempTree loose_tree;
    init();
    // Outside the index (published into the cache by hand): refused whole.
    const std::string loose_dir = shard_folder(t.root, "GAME", "gcc", 0x77777777);
    const std::string loose = make(loose_dir, "00098000_00000041", ten);
    // Setting the count by hand leaves 32768 - 32760 = 8 free slots, too few for ten candidates.
    // The slots below it hold no real entries, so nothing should be dispatched in this state.
    ovl::g_loader.cand_n = 32760;
    EXPECT_EQ(ovl::load_one_dll(loose.c_str(), nullptr), 0);
    EXPECT_EQ(overlay_loader_last_msg(), "*** CANDIDATE TABLE SHORTFALL (32768): rejecting complete " + loose +
                                             " pair (10 manifest candidates); native coverage is falling back to the "
                                             "interpreter");
    EXPECT_EQ(ovl::g_loader.cand_n, 32760);
    // The counter grows by all ten candidates of the refused shard and not just by the two that
    // did not fit.
    EXPECT_EQ(overlay_loader_candidate_overflow(), 10u);
    // A cache row: suppressed, and never loaded again.
    const int ci = ovl::cache_row_of_path(row.c_str());
    ASSERT_GE(ci, 0);
    EXPECT_EQ(ovl::load_one_dll(row.c_str(), nullptr), 0);
    EXPECT_EQ(overlay_loader_last_msg(), "*** CANDIDATE TABLE SHORTFALL (32768): suppressing " + row +
                                             " (10 manifest candidates, 8 slots remain); native coverage is falling "
                                             "back to the interpreter");
    EXPECT_EQ(ovl::g_loader.cache_idx[ci].suppressed, 1);
    // With the table empty there is room for all ten, so the next refusal can only come from the
    // suppressed flag on the row.
    ovl::g_loader.cand_n = 0;
    EXPECT_EQ(ovl::load_one_dll(row.c_str(), nullptr), 0) << "a suppressed row stays refused";
    EXPECT_EQ(ovl::g_loader.cand_n, 0);
}

TEST_F(OverlayLoad, LazyChoice) {
    // Region match: named for the region start 0x98000, but one record does not match RAM.
    ManRec stale = rec(0x80098100);
    // Flipping one bit is enough to make this record disagree with RAM, so the shard matches by
    // region name but not completely.
    stale.crc ^= 1;
    const std::string region_gcc = make(gcc, "00098000_00000050", {rec(0x80098000), stale});
    // Complete match: another region name, every record matches.
    const std::string complete_gcc = make(gcc, "00097000_00000051", {rec(0x80098000)});
    init();
    ASSERT_EQ(ovl::try_load_region(0x98000), 1);
    EXPECT_TRUE(ovl::path_is_loaded(complete_gcc.c_str())) << "complete beats region at the same tier";
    EXPECT_FALSE(ovl::path_is_loaded(region_gcc.c_str()));

    // A gcc region match beats a tcc complete match.
    overlay_loader_reset_for_tests();
    // Only the library is deleted and its manifest stays in the folder. The choice below shows
    // that a manifest without its library does not win.
    std::remove(complete_gcc.c_str());
    const std::string complete_tcc = make(tcc, "00097000_00000052", {rec(0x80098000)});
    // The reset forgets the loaded libraries and the second init() indexes the folders again,
    // which is how the new tcc shard becomes a contender. Tier is compared before completeness.
    init();
    ASSERT_EQ(ovl::try_load_region(0x98000), 1);
    EXPECT_TRUE(ovl::path_is_loaded(region_gcc.c_str()));
    EXPECT_FALSE(ovl::path_is_loaded(complete_tcc.c_str()));
}

TEST_F(OverlayLoad, AShardThatFailsToLoadIsNotTriedAgain) {
    // The folder's marker says the preflight passed; the shard is no library at all (refused before
    // anything opens it).
    write_text(gcc + "/.abi_00000016.ok", "");
    write_text(gcc + "/00098000_00000060.so", "not a library");
    write_text(gcc + "/00098000_00000060.ranges", manifest_text({rec(0x80098000)}));
    init();
    ASSERT_EQ(ovl::g_loader.cache_idx_count, 1);
    // Whatever init() logged is dropped, so the single line counted below comes from the dispatch.
    log.clear();
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80098000), 0);
    EXPECT_EQ(ovl::g_loader.cache_idx[0].load_failed, 1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "shard " + gcc + "/00098000_00000060.so set aside: is not an ELF file -- left to the interpreter");
    // Without this, a remembered miss could answer the second dispatch. Clearing it sends the
    // loader back to the row, where load_failed has to stop it from trying the file again.
    overlay_loader_clear_lazy_miss();
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80098000), 0);
    EXPECT_EQ(log.size(), 1u) << "no second attempt";
}

}  // namespace
