// Native code and RAM-code commands: the shard loader's state and switches, overlay capture,
// autocompile and data shards, and the RAM-code interpreter's counters and last-record logs.
#include <iterator>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_interp_debug.h"
#include "core/exceptions.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "debug/debug_server_cmd_util.h"
#include "debug/debug_server_internal.h"
#include "debug/debug_server_cmds.h"
#include "disc/crc32.h"
#include "host_file.h"
#include "overlay/autocompile.h"
#include "overlay/data_shards.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_shadow.h"

using namespace dbgcmd;

// The freeze snapshot and the instruction gate: public for code outside the server; nothing in
// this build writes the snapshot or reads the gate (the freeze trigger itself lives with the log).
uint32_t g_insn_freeze_on_target;
// Cleared by insn_freeze_target and reported as "valid" by insn_freeze_snapshot, so a reader can
// tell a snapshot taken for the present target from leftover values.
int g_freeze_snap_valid;
// g_freeze_snap_gpr is indexed by MIPS register number, the same order as kRegNames below.
uint32_t g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb, g_freeze_snap_gpr[32];
// Both bounds start at zero, and dirty_insn_gate changes each one separately.
uint32_t g_insn_gate_lo, g_insn_gate_hi;

namespace {
// The index is the MIPS register number, and insn_freeze_snapshot uses the text as the JSON key
// for the register at that index. The order must therefore stay as it is: index 4 is a0, 29 is sp
// and 31 is ra.
const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// The family's text for a file it does not write, a name the path rules refuse included (the reason
// goes to stdout).
constexpr const char* kOpenFailed = "open failed";
// Shared by overlay_fp_dump and dump_file, which each write one file at a path the request may
// give. overlay_dump passes its own pair, with the same text but true as the second value.
constexpr DebugFileTexts kDumpFile{kOpenFailed, false};

// An error reply and an empty line after it.
void send_error_line(int id, const char* msg) {
    debug_server_send_error(id, msg);
    debug_server_send_line("");
}

// {"id":N,"ok":true,"key":<the loader's JSON text, or null>} with the text written into size bytes,
// and an empty line after it when blank_line.
template <typename Fill>
void embed(int id, const char* key, size_t size, bool blank_line, Fill fill) {
    // The nothrow form gives a null pointer when memory runs out, so a large request such as the
    // ring's 2 MiB ends in an "oom" reply and not in an exception.
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
    if (!buf) return send_error_line(id, "oom");
    // Ends the text at once, so a fill that writes nothing is seen as empty by the test that
    // follows.
    buf[0] = 0;
    // Both tests must pass: the fill has to report a positive result and the text must not be
    // empty. In every other case the key is still sent, with a JSON null as its value.
    const bool filled = fill(buf.get(), int(size)) > 0 && buf[0];
    JsonReply r(id);
    r.raw(key, filled ? buf.get() : "null").send();
    if (blank_line) r.line();
}
}  // namespace

// Collects the loader's status, its counters, its reload details and the interrupt delivery counts
// through four calls, then puts them into one reply. Every local starts at zero or as an empty
// text, so a value that a call leaves alone is still defined when it is printed.
DBG_CMD(overlay_loader_status) {
    int active = 0, valid = 0, checked_n = 0, regions_checked = 0, file_found = 0;
    char cache_dir[768] = "", game_id[64] = "";
    uint32_t checked[8] = {}, last_crc = 0;
    overlay_loader_get_status(&active, &valid, &regions_checked, cache_dir, int(sizeof cache_dir), game_id,
                              int(sizeof game_id), checked, 8, &checked_n, &last_crc, &file_found);
    uint32_t loads = 0, invalidations = 0, unregistered = 0, lw_pc = 0, lw_addr = 0, lw_size = 0, regions = 0, reval = 0;
    uint64_t native = 0, interp = 0, stale = 0;
    overlay_loader_get_counters(&loads, &invalidations, &unregistered, &native, &interp, &stale, &lw_pc, &lw_addr, &lw_size,
                                &regions, &reval);
    int rv_valid = 0, cands = 0, shards = 0;
    uint64_t selfmod = 0, rehashes = 0, rehash_miss = 0;
    uint32_t crc_live = 0, crc_reval = 0;
    overlay_loader_get_reload_debug(&rv_valid, &selfmod, &cands, &shards, &crc_live, &rehashes, &rehash_miss, &crc_reval);
    uint64_t irq[6] = {};
    // The position in the array is the only link between a count and its key: 0 is irq_need_defer,
    // 1 irq_need_delivery, 2 irq_skip_none, 3 irq_skip_sr, 4 irq_skip_cooldown and 5
    // irq_skip_nested. Changing the order here means changing the keys in the reply too.
    psx_interrupt_delivery_diag(&irq[0], &irq[1], &irq[2], &irq[3], &irq[4], &irq[5]);
    JsonReply t(JsonReply::Cap{4096});
    t.head(id).num("active", active).num("registered", valid).num("regions_checked", regions_checked).hex("last_crc", last_crc)
        .num("file_found", file_found).str("cache_dir", cache_dir, 766)
        .str("game_id", game_id, 63).str("last_msg", overlay_loader_last_msg(), 510);
    // The "checked" list is left out altogether when no region has been checked, so a client has
    // to treat a missing key as an empty list.
    if (regions_checked > 0) {
        t.arr("checked");
        // The array has eight places, so the loop stops there even if the loader reports a larger
        // count.
        for (int i = 0; i < checked_n && i < 8; ++i) t.hex(checked[i]);
        t.end();
    }
    t.num("regions", loads).num("loads", loads).num("invalidations", invalidations).num("revalidations", reval)
        .num("unregistered_funcs", 0).num("dispatch_native", ull(native)).num("dispatch_interp_fallback", ull(interp))
        .num("stale_blocked", ull(stale)).hex("last_write_pc", lw_pc).hex("last_write_addr", lw_addr)
        .num("last_write_size", lw_size).num("r0_valid", valid).num("r0_writes_since_invalid", ull(selfmod))
        .hex("r0_fn_lo", uint32_t(cands)).hex("r0_fn_hi", uint32_t(shards)).hex("r0_crc_live", crc_live)
        .hex("last_reval_crc", crc_reval).num("reval_attempts", uint32_t(rehashes)).num("reval_crc_miss", uint32_t(rehash_miss))
        .num("gen_fastpath", ull(overlay_loader_gen_fastpath())).num("range_links", overlay_loader_range_link_count())
        .num("range_index_overflow", overlay_loader_range_index_overflow())
        .num("lazy_manifests", overlay_loader_lazy_manifest_count())
        .num("lazy_manifest_overflow", overlay_loader_lazy_manifest_overflow())
        .num("candidate_overflow", ull(overlay_loader_candidate_overflow()))
        .num("pair_aliases", ull(overlay_loader_pair_aliases())).num("irq_need_defer", ull(irq[0]))
        .num("irq_need_delivery", ull(irq[1])).num("irq_skip_none", ull(irq[2])).num("irq_skip_sr", ull(irq[3]))
        .num("irq_skip_cooldown", ull(irq[4])).num("irq_skip_nested", ull(irq[5])).num("image_warm_loaded", 0)
        .num("image_warm_pending", 0).send().line();
}

// Chooses between three loader dumps. Without pc the reply holds all candidates; with pc it holds
// those at that address, or the lazy ones there when lazy is not zero. Without pc the lazy key has
// no effect.
DBG_CMD(overlay_candidates) {
    uint32_t pc = 0;
    const bool has_pc = req.get_hex("pc", &pc);
    const bool lazy = req.get_int("lazy", 0) != 0;
    embed(id, "candidates", 64 * 1024, true, [&](char* b, int n) {
        if (!has_pc) return overlay_loader_dump_candidates(b, n);
        return lazy ? overlay_loader_dump_lazy_at(pc, b, n) : overlay_loader_dump_candidates_at(pc, b, n);
    });
}

// The buffer is 2 MiB (2 << 20 = 2097152 bytes), far larger than for the other embedded dumps, and
// no empty line follows the reply.
DBG_CMD(overlay_native_ring) {
    embed(id, "ring", 2u << 20, false, overlay_loader_dump_native_ring);
}

DBG_CMD(overlay_shadow_dump) {
    embed(id, "shadow", 256 * 1024, true, overlay_loader_dump_shadow);
}

DBG_CMD(overlay_shadow_detail) {
    embed(id, "detail", 8 * 1024, true, overlay_loader_dump_shadow_detail);
}

// Sets the probe only when addr is given, then reads its results in either case. A client can
// therefore set it once and poll with requests that carry no addr, without disturbing the address
// it chose.
DBG_CMD(overlay_cps_probe) {
    uint32_t addr = 0;
    if (req.get_hex("addr", &addr)) overlay_loader_cps_probe_set(addr);
    uint32_t pc = 0, count = 0, found = 0;
    // cand starts at -2 while the other values start at 0, so "ci" reads -2 if the loader leaves
    // it alone, which cannot be mistaken for index 0.
    int cand = -2, nrange = 0, matched = 0, outcome = 0, inrange = 0;
    overlay_loader_cps_probe_get(&pc, &count, &found, &cand, &nrange, &matched, &outcome, &inrange);
    JsonReply(id).hex("probe_pc", pc).num("count", count).hex("chosen_addr", found).num("ci", cand).num("chosen_nranges", nrange)
        .num("cands_in_range", inrange).num("crc_matched", matched).num("outcome", outcome).send().line();
}

DBG_CMD(overlay_rescan) {
    overlay_loader_rescan();
    JsonReply(id).send().line();
}

// The value in the reply is the constant that was just passed on, not one read back from the
// loader. The same holds for overlay_native_off and for the two diff mode commands.
DBG_CMD(overlay_native_on) {
    overlay_loader_set_native_exec(1);
    JsonReply(id).num("native_exec", 1).send().line();
}

DBG_CMD(overlay_native_off) {
    overlay_loader_set_native_exec(0);
    JsonReply(id).num("native_exec", 0).send().line();
}

DBG_CMD(overlay_diff_on) {
    overlay_loader_set_diff_mode(1);
    JsonReply(id).num("diff_mode", 1).send().line();
}

DBG_CMD(overlay_diff_off) {
    overlay_loader_set_diff_mode(0);
    JsonReply(id).num("diff_mode", 0).send().line();
}

// Turns suppression on with a rate of 0. overlay_irq_ratelimit makes the same call with a rate of
// at least 1, so the later of the two commands decides the rate.
DBG_CMD(overlay_irq_suppress_on) {
    overlay_loader_set_irq_suppress(1, 0);
    JsonReply(id).num("irq_suppress", 1).send().line();
}

DBG_CMD(overlay_irq_ratelimit) {
    long n = req.get_int("n", 1);
    // Zero and negative values become 1, because a rate of 0 is what overlay_irq_suppress_on
    // passes for suppression without a rate. n=0 and n=-5 both give 1, while n=8 stays 8.
    if (n <= 0) n = 1;
    overlay_loader_set_irq_suppress(1, uint32_t(n));
    JsonReply(id).num("irq_suppress", 1).num("ratelimit", n).send().line();
}

DBG_CMD(overlay_irq_suppress_off) {
    int on = 0;
    uint32_t rate = 0;
    uint64_t suppressed = 0;
    // Read before suppression is switched off, so "was_suppressed" gives the count as it stood
    // while the setting was still in force, whatever the switch does to the counter.
    overlay_loader_get_irq_suppress(&on, &rate, &suppressed);
    overlay_loader_set_irq_suppress(0, 0);
    JsonReply(id).num("irq_suppress", 0).num("was_suppressed", ull(suppressed)).send().line();
}

DBG_CMD(overlay_native_event_granularity) {
    char mode[32];
    if (!req.get_str("mode", mode)) return debug_server_send_error(id, "missing mode (conservative|normal)");
    // Only the exact, lower-case word "conservative" turns the flag on; any other text turns it
    // off. The reply names the mode that was taken, so a misspelled request shows up as "normal".
    // A request without mode changes nothing.
    g_event_step_conservative = std::strcmp(mode, "conservative") == 0;
    JsonReply(id).str("event_granularity", g_event_step_conservative ? "conservative" : "normal").send().line();
}

DBG_CMD(overlay_native_block) {
    // Clearing comes before adding, so one request with both clear and addr leaves a list that
    // holds just the new address. With neither key the command only reports the list.
    if (req.get_int("clear", 0)) overlay_loader_native_block_clear();
    uint32_t addr = 0;
    // The mask drops the top three bits, which on MIPS select the segment, so the cached, uncached
    // and physical forms of an address become one entry: 0x80098000 and 0xA0098000 both turn into
    // 0x00098000.
    if (req.get_hex("addr", &addr)) overlay_loader_native_block_add(addr & 0x1FFFFFFF);
    uint32_t list[64];
    const int n = overlay_loader_native_block_list(list, 64);
    JsonReply t(JsonReply::Cap{2048});
    t.head(id).num("count", n).num("hits", ull(overlay_loader_native_block_hits())).arr("blocked");
    // "count" carries the loader's own number, while the list stops at the 64 places of the array.
    // A count above 64 means the list is cut short.
    for (int i = 0; i < n && i < 64; ++i) t.hex(list[i]);
    t.send().line();
}

DBG_CMD(overlay_fp_dump) {
    char path[512];
    if (!req.get_str("path", path)) std::snprintf(path, sizeof path, "overlay_fp.json");
    // The loader opens this file itself, so the name has to be checked before the path is handed
    // over. The check gives a null pointer when the name is accepted and the text for the error
    // reply when it is not.
    if (const char* bad = debug_server_check_output_name(path, kDumpFile)) return send_error_line(id, bad);
    // A negative result means the file could not be written, and zero is a valid count. errno is
    // read first on the failure path, before another call can change it.
    const int entries = overlay_loader_write_fp_file(path);
    if (entries < 0) {
        debug_server_note_write_failure(path, std::strerror(errno));
        return send_error_line(id, kOpenFailed);
    }
    JsonReply(id).str("file", path).num("entries", entries).send().line();
}

// Writes the RAM that is marked dirty to a folder, one file for each run of neighbouring dirty
// pages, and lists address, size and CRC of each run. The folder name is checked and the folder
// made before RAM is read, so a refused name leaves no files behind.
DBG_CMD(overlay_dump) {
    char dir[512];
    if (!req.get_str("dir", dir)) std::snprintf(dir, sizeof dir, "overlays");
    // The start is an offset into RAM, not a segment address. The default 0x98000 is page 152
    // (0x98000 / 4096), whereas 0x80098000 would be page 524440, past the last page, and give an
    // empty list. A start inside a page is rounded down to it: 0x98800 is page 152 as well.
    uint64_t lo = 0x98000;
    char lo_text[32];
    // Base 0 lets the text be hexadecimal with 0x, octal with a leading 0, or decimal. Text that
    // is no number gives 0, so the scan then starts at the first page.
    if (req.get_str("lo", lo_text)) lo = std::strtoull(lo_text, nullptr, 0);
    // Absolute names, "..", and a folder among the program's own are refused before anything is made.
    if (const char* bad = debug_server_name_refusal(dir)) return send_error_line(id, bad);
    // An empty string means the folder is accepted; anything else is the reason, sent back as the
    // error.
    if (const std::string why = KestrovanV4::host_diagnostic_refusal(dir); !why.empty()) return send_error_line(id, why.c_str());
    // The folder and its missing parents, each checked against the output rule as it is made.
    std::string part;
    // Builds the path one component at a time, since mkdir makes only the last one. For "a/b" the
    // part is "a" in the first round and "a/b" in the second, and the missing slash after "b" ends
    // the loop.
    for (const char* p = dir; *p;) {
        const char* e = std::strchr(p, '/');
        part.append(p, e ? size_t(e - p) : std::strlen(p));
        struct stat st {};
        // An empty part (a leading slash) and one that ends in a slash (a doubled slash) name no
        // new folder and are passed over, as are folders that exist. lstat does not follow links,
        // so a symbolic link to a folder does not count as one and goes on to the output check.
        if (!part.empty() && part.back() != '/' && !(::lstat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
            // Runs for each missing component before it is made, so a refusal deeper in the path
            // can come after its parents already exist.
            if (const char* bad = debug_server_check_output_name(part.c_str(), {kOpenFailed, true})) return send_error_line(id, bad);
            if (::mkdir(part.c_str(), 0755) != 0)
                return send_error_line(id, ("cannot create folder " + part + ": " + std::strerror(errno)).c_str());
        }
        if (!e) break;
        part += '/';
        p = e + 1;
    }
    const uint8_t* ram = memory_get_ram_ptr();
    JsonReply t(JsonReply::Cap{64 * 1024});
    t.head(id).arr("regions");
    std::string failure;  // the first region that could not be written
    // 512 pages of 4096 bytes are the 2 MiB of main RAM. The loop has no step of its own: a clean
    // page moves it on by one, and a dirty run moves it to the end of that run.
    for (uint32_t page = uint32_t(lo / 4096); page < 512;) {
        // Each bitmap word covers 32 pages, lowest bit first. Page 152 is bit 24 of word 4, since
        // 4 * 32 + 24 = 152.
        if (!(g_dirty_ram_bitmap[page / 32] >> (page % 32) & 1)) {
            ++page;
            continue;
        }
        // end becomes the first clean page after the run, or 512 when the run reaches the end of
        // RAM. With pages 152 to 154 dirty and 155 clean, end is 155, so the region starts at
        // 0x98000 and is 12288 bytes long.
        uint32_t end = page;
        while (end < 512 && (g_dirty_ram_bitmap[end / 32] >> (end % 32) & 1)) ++end;
        const uint32_t addr = page * 4096, size = (end - page) * 4096;
        // The CRC of the contents also names the file, so two regions with the same bytes share
        // one file, and a region unchanged since an earlier dump into the same folder is written
        // under the same name. The list in the reply is what ties a name to an address.
        const uint32_t crc = crc32_compute(ram + addr, size);
        char name[16];
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        const std::string file = std::string(dir) + "/" + name;
        const char* err = nullptr;
        FILE* f = debug_server_open_output(file.c_str(), "wb", &err, {kOpenFailed, true});
        if (f) {
            std::fwrite(ram + addr, 1, size, f);
            // stdio may hold back data until the close, so a full disk can show up only in the
            // result of fclose.
            if (std::fclose(f) != 0) err = kOpenFailed;
        }
        // Keeps the first failure only and goes on with the other regions, so their files are
        // still written. The file name is put in front unless the text already contains it.
        if (err && failure.empty()) failure = std::strstr(err, file.c_str()) ? err : file + ": " + err;
        t.obj().hex("addr", addr).num("size", size).hex("crc32", crc).str("file", name).end();
        page = end;
    }
    // One failed region replaces the whole reply with an error. The files that were written stay
    // in the folder but are not listed.
    if (!failure.empty()) return send_error_line(id, failure.c_str());
    t.send().line();
}

DBG_CMD(overlay_capture_dump) {
    overlay_capture_write_json();
    JsonReply(id).num("capture_entries", overlay_capture_count()).send().line();
}

DBG_CMD(autocompile_run) {
    const CodeProvider* p = code_provider_active();
    // "started" is 0 when no provider is active or the active one has no request function;
    // otherwise it is what that function returns.
    const int started = p && p->request ? p->request() : 0;
    JsonReply(id).num("started", started).str("backend", p && p->name ? p->name : "none", kJsonEscapeSize - 1).send().line();
}

// Puts the automatic capture's state and the compiler's own status into one reply. The nested
// "autocapture" object holds the gates, which tell at which stage a capture is waiting.
DBG_CMD(autocompile_status) {
    uint32_t enabled = 0, triggers = 0, mult = 0, futile = 0;
    uint64_t last_delta = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &last_delta);
    overlay_autocapture_get_futility(&mult, &futile);
    uint32_t cap_active = 0, write_state = 0, job = 0, job_retries = 0, pending = 0, prov_attempts = 0;
    overlay_autocapture_get_gates(&cap_active, &write_state, &job, &job_retries, &pending, &prov_attempts);
    const uint64_t since = overlay_autocapture_ms_since_sample();
    char compile[4096];
    // An empty text after the call is sent as {}, so "compile" is an object even when there is no
    // status to report.
    compile[0] = 0;
    autocompile_status_json(compile, sizeof compile);
    // "wedged" needs capture to be enabled and more than 30000 ms to have passed since the last
    // sample: 30000 still gives 0, 30001 gives 1. With capture disabled it is 0 however long ago
    // the sample was.
    JsonReply(id).num("autocapture_enabled", enabled).num("triggers", triggers).num("futile_skips", futile)
        .num("backoff_mult", mult).num("last_pressure", ull(last_delta))
        .num("last_insns_pressure", ull(overlay_autocapture_last_insns_delta())).obj("autocapture")
        .num("wedged", enabled && since > 30000 ? 1 : 0).str("gate", overlay_autocapture_gate_name())
        .num("ms_since_sample", ull(since)).num("capture_active", cap_active).num("write_state", write_state)
        .num("write_job_pending", job).num("write_job_attempts", job_retries).num("provider_pending", pending)
        .num("provider_attempts", prov_attempts).end().raw("compile", compile[0] ? compile : "{}").send().line();
}

DBG_CMD(data_shards) {
    // The default of -1 stands for a missing key, so a plain request reads the statistics without
    // touching the switch. The switch is set before they are read, so the reply describes the
    // state after the change.
    const long en = req.get_int("enable", -1);
    if (is_flag(en)) ds_set_enabled(int(en));
    char body[1024];
    body[0] = 0;
    ds_stats_json(body, sizeof body);
    JsonReply(id).members(body).send();
}

// --- RAM-code interpreter -----------------------------------------------------------------------

DBG_CMD(dirty_ram_stats) {
    // The limits further down depend on this size of 32768 bytes: the table stops growing at 30719
    // and the word lists at 32704. Changing one means working out the others again.
    JsonReply t(JsonReply::Cap{32 * 1024});
    t.head(id).num("blocks_run", ull(g_dirty_interp_stats.blocks_run)).num("insns_run", ull(g_dirty_interp_stats.insns_run))
        .num("aborts", ull(g_dirty_interp_stats.aborts)).num("guard_yields", ull(g_dirty_interp_stats.guard_yields))
        .num("native_handoffs", ull(g_dirty_interp_stats.native_handoffs)).hex("dirty_bitmap", g_dirty_ram_bitmap[0])
        .arr("per_pc");
    // The interpreter's PC table in slot order: "hits" counts every entry at the PC, "entries"
    // the fresh ones (those that did not continue the run before).
    const DirtyRamPcEntry* slots = dirty_ram_pc_table_slots();
    // Stops taking slots once the text is longer than 30719 bytes, which keeps about 2 KiB free
    // for the bitmaps and text counters that follow. A very full table is therefore cut short, in
    // slot order and not by importance.
    for (uint32_t i = 0; i < kDirtyRamPcTableSize && t.size() <= 30719; ++i) {
        const DirtyRamPcEntry& e = slots[i];
        // A slot with no offset or no entries holds nothing to report.
        if (!e.offset || !e.entries) continue;
        // The table stores offsets, and the high bit turns one into the cached segment address the
        // game's code uses: 0x98000 is shown as 0x80098000.
        t.obj().hex("pc", 0x80000000u | e.offset).num("hits", ull(e.entries)).num("insns", ull(e.insns))
            .num("entries", ull(e.fresh)).end();
    }
    // Writes one page bitmap as 16 words, which is 16 * 32 = 512 pages and so the whole of RAM.
    // The size limit leaves 64 bytes, so the array can still be closed when the text is nearly
    // full.
    const auto words = [&t](const char* key, const uint32_t* v) {
        t.arr(key);
        for (int i = 0; i < 16 && t.size() < 32704; ++i) t.hex(v[i]);
        t.end();
    };
    // Closes "per_pc"; the bitmaps must be keys of the reply itself and not elements of that
    // array.
    t.end();
    words("dirty_bitmap_words", g_dirty_ram_bitmap);
    t.num("text_native_blocked", ull(g_text_native_blocked)).num("text_diverged_pages", g_text_diverged_pages)
        .num("text_exact_mismatches", ull(g_text_exact_mismatches)).hex("text_exact_last_range", g_text_exact_last_range_lo)
        .num("text_exact_last_len", g_text_exact_last_range_len).hex("text_exact_last_mismatch", g_text_exact_last_mismatch)
        .num("text_exact_last_live", g_text_exact_last_live).num("text_exact_last_ref", g_text_exact_last_ref);
    // These two bitmaps can be read only a word at a time, so they are copied into arrays that the
    // helper above can print like the dirty bitmap.
    uint32_t modified[16], diverged[16];
    for (uint32_t i = 0; i < 16; ++i) {
        modified[i] = dirty_ram_text_modified_bitmap_word(i);
        diverged[i] = dirty_ram_text_diverged_bitmap_word(i);
    }
    words("text_modified_bitmap_words", modified);
    words("text_diverged_bitmap_words", diverged);
    t.send().line();
}

DBG_CMD(dirty_ram_unsupported) {
    // The two counters are totals, while all the other fields come from the one record kept in
    // last_unsupported. Many aborts therefore still show a single case.
    JsonReply(id).num("aborts", ull(g_dirty_interp_stats.aborts)).num("midblock", ull(g_dirty_interp_stats.unsupported_midblock))
        .hex("entry", g_dirty_interp_stats.last_unsupported.entry).hex("entry_ra", g_dirty_interp_stats.last_unsupported.entry_ra)
        .hex("entry_sp", g_dirty_interp_stats.last_unsupported.entry_sp)
        .num("entry_insns", g_dirty_interp_stats.last_unsupported.insns).hex("last_pc", g_dirty_interp_stats.last_unsupported.pc)
        .hex("last_insn", g_dirty_interp_stats.last_unsupported.insn).str("reason", g_dirty_interp_stats.last_unsupported.reason, kJsonEscapeSize - 1).send().line();
}

namespace {
// The range keys of a log query: [lo, hi), defaults everything.
void range_keys(const DebugRequest& req, const char* lo_key, const char* hi_key, uint32_t* lo, uint32_t* hi) {
    *lo = 0;
    *hi = 0xFFFFFFFF;
    // The results are not tested: a missing key has to leave the default written above in place,
    // and so either bound can be given alone.
    req.get_hex(lo_key, lo);
    req.get_hex(hi_key, hi);
}

// The flow and instruction logs need every interpreted word: a command that reads or steers them
// switches them on, and the interpreter goes word by word from its next dispatch on.
void arm_word_logs() { debug_server_word_logs_ask(); }

void put_block(JsonReply& t, const DirtyRamBlockLogRecord& r) {
    t.obj().num("seq", ull(r.seq)).hex("target", r.target).hex("ra", r.ra).hex("a0", r.a0).hex("a1", r.a1).hex("a2", r.a2)
        .hex("a3", r.a3).hex("sp", r.sp).hex("t0", r.t0).hex("t1", r.t1).hex("t2", r.t2).num("frame", r.frame).end();
}

// Differs from the block record in giving the pc the jump came from and in leaving out t0 to t2.
void put_flow(JsonReply& t, const DirtyRamFlowLogRecord& r) {
    t.obj().num("seq", ull(r.seq)).hex("pc", r.pc).hex("target", r.target).hex("ra", r.ra).hex("a0", r.a0).hex("a1", r.a1)
        .hex("a2", r.a2).hex("a3", r.a3).hex("sp", r.sp).num("frame", r.frame).end();
}

// Gives more than dirty_insn_dump_file, whose records have no at, k0, k1, current_tcb or task
// fields. A field added to one of the two does not appear in the other.
void put_insn(JsonReply& t, const DirtyRamInsnLogRecord& r) {
    t.obj().num("seq", ull(r.seq)).hex("pc", r.pc).hex("insn", r.insn).hex("next_pc", r.next_pc).hex("target", r.target)
        .hex("before_s0", r.before_s0).hex("after_s0", r.after_s0).hex("sp", r.sp).hex("ra", r.ra).hex("v0", r.v0).hex("v1", r.v1)
        .hex("a0", r.a0).hex("a1", r.a1).hex("a2", r.a2).hex("a3", r.a3).hex("t0", r.t0).hex("t1", r.t1).hex("t2", r.t2)
        .hex("at", r.at).hex("k0", r.k0).hex("k1", r.k1).hex("current_tcb", r.current_tcb).hex("task_ptr", r.task_ptr)
        .hex("task_mode", r.task_mode).hex("task_submode", r.task_submode).num("frame", r.frame)
        .num("transferred", unsigned(r.transferred)).end();
}

// {"id", "ok", "total", "available", <the query's keys>, "entries":[<the record when shown>], "emitted"}.
template <typename Keys, typename Put>
void send_log(int id, uint64_t total, Keys keys, bool show, Put put) {
    JsonReply t(id, JsonReply::Cap{2048});
    if (!t.ok()) return send_error_line(id, "oom");
    // Only the latest record is kept, so "available" can be no more than 1 however large the total
    // is.
    t.num("total", ull(total)).num("available", total ? 1 : 0);
    keys(t);
    t.arr("entries");
    // A record that the filter rejects leaves the list empty but "available" at 1. Together with
    // "emitted" this tells "nothing logged yet" (0 and 0) from "logged but filtered out" (1 and
    // 0).
    if (show) put(t);
    t.end().num("emitted", show ? 1 : 0).send().line();
}
}  // namespace

namespace {
// Counted in frames, so the idle period does not run down while the frame count stands still.
uint64_t s_word_logs_asked;  // frame of the last command that asked for the word logs
}  // namespace

// Each call also moves the stamp forward, so a client that keeps asking restarts the idle period
// every time and keeps the logs on.
void debug_server_word_logs_ask() {
    s_word_logs_asked = s_frame_count;
    dirty_ram_logs_arm(kDirtyLogWords);
}

// Switches the word logs off again once no command has asked for them for kWordLogIdleFrames
// frames, which lets the interpreter stop paying for records that nobody reads.
void debug_server_word_logs_idle_check() {
    // A freeze address that has not been hit yet holds the logs on regardless of idle time,
    // because the awaited instruction could otherwise pass unseen. The hold ends when the log is
    // frozen or the address is 0.
    if (!(g_dirty_log_arm & kDirtyLogWords) || (g_insn_freeze_addr != 0 && !g_insn_log_frozen)) return;
    // The limit is inclusive: after a request in frame 1000, the logs go off at the first check in
    // frame 1000 + kWordLogIdleFrames or later.
    if (s_frame_count - s_word_logs_asked >= kWordLogIdleFrames) dirty_ram_logs_disarm(kDirtyLogWords);
}

namespace {
// The block and flow logs: the latest record when its target lies in [target_lo, target_hi).
template <class Record, class Put>
void send_target_log(int id, const DebugRequest& req, uint64_t seq, const Record& rec, Put put) {
    uint32_t lo, hi;
    range_keys(req, "target_lo", "target_hi", &lo, &hi);
    // A sequence number of 0 means nothing has been recorded, so the zeroed record is not shown
    // even though target 0 lies inside the default range.
    const bool show = seq && rec.target >= lo && rec.target < hi;
    send_log(
        id, seq, [&](JsonReply& t) { t.hex("target_lo", lo).hex("target_hi", hi); }, show, [&](JsonReply& t) { put(t, rec); });
}
}  // namespace

// Reads the block record without asking for the word logs, so polling it neither slows the
// interpreter nor extends their idle period.
DBG_CMD(dirty_block_log) {
    const DirtyRamInterpStats& s = g_dirty_interp_stats;
    send_target_log(id, req, s.block_log_seq, s.block_log, put_block);
}

DBG_CMD(dirty_flow_log) {
    // Arming takes effect only from the next dispatch, so the first request after an idle spell
    // can still show an old record or none. Ask again to see fresh ones.
    arm_word_logs();
    const DirtyRamInterpStats& s = g_dirty_interp_stats;
    send_target_log(id, req, s.flow_log_seq, s.flow_log, put_flow);
}

DBG_CMD(dirty_insn_log) {
    arm_word_logs();
    uint32_t lo, hi;
    range_keys(req, "pc_lo", "pc_hi", &lo, &hi);
    const bool changed_only = req.get_int("changed_only", 0) != 0;
    const DirtyRamInterpStats& s = g_dirty_interp_stats;
    const DirtyRamInsnLogRecord& r = s.insn_log;
    // With changed_only set, the record is shown only if the instruction altered s0. The upper
    // bound is exclusive: pc_hi=0x80098010 leaves out an instruction at 0x80098010 and keeps the
    // one at 0x8009800C.
    const bool show = s.insn_log_seq && r.pc >= lo && r.pc < hi && (!changed_only || r.before_s0 != r.after_s0);
    send_log(
        id, s.insn_log_seq, [&](JsonReply& t) { t.hex("pc_lo", lo).hex("pc_hi", hi).num("changed_only", changed_only ? 1 : 0); },
        show, [&](JsonReply& t) { put_insn(t, r); });
}

namespace {
// Writes a finished text to the path from the request, or to def when none is given. entries is
// only repeated in the reply and must match what the caller put into body.
void dump_file(int id, const DebugRequest& req, const char* def, const char* body, int entries) {
    char path[512];
    if (!req.get_str("path", path)) std::snprintf(path, sizeof path, "%s", def);
    const char* err = nullptr;
    FILE* f = debug_server_open_output(path, "w", &err, kDumpFile);
    if (!f) return send_error_line(id, err);
    std::fputs(body, f);
    // Buffered text may reach the disk only on closing, so success is reported after fclose and
    // not before it.
    if (std::fclose(f) != 0) return send_error_line(id, kOpenFailed);
    JsonReply(id).str("file", path).num("entries", entries).send().line();
}
}  // namespace

DBG_CMD(dirty_block_dump_file) {
    // The text starts as an empty JSON array, so a dump made before the first record still gives a
    // file that parses. A full record takes at most about 234 characters, even with a 20-digit
    // seq.
    char body[512] = "[]\n";
    const DirtyRamBlockLogRecord& r = g_dirty_interp_stats.block_log;
    const bool have = g_dirty_interp_stats.block_log_seq != 0;
    if (have)
        std::snprintf(body, sizeof body,
                      "[{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                      "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}]\n",
                      ull(r.seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.sp, r.frame);
    dump_file(id, req, "dirty_block_log.json", body, have ? 1 : 0);
}

DBG_CMD(dirty_insn_dump_file) {
    // Arming comes too late for this very dump, which writes the record already held. After an
    // idle spell that may be an old one, or an empty array.
    arm_word_logs();
    char body[1024] = "[]\n";
    const DirtyRamInsnLogRecord& r = g_dirty_interp_stats.insn_log;
    const bool have = g_dirty_interp_stats.insn_log_seq != 0;
    if (have)
        std::snprintf(body, sizeof body,
                      "[{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
                      "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
                      "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\","
                      "\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"frame\":%u,\"transferred\":%u}]\n",
                      ull(r.seq), r.pc, r.insn, r.next_pc, r.target, r.before_s0, r.after_s0, r.sp, r.ra, r.v0, r.v1, r.a0, r.a1,
                      r.a2, r.a3, r.t0, r.t1, r.t2, r.frame, unsigned(r.transferred));
    dump_file(id, req, "dirty_insn_log.json", body, have ? 1 : 0);
}

// Sets up a stop of the instruction log at the nth hit of an address. Without addr the former
// address is kept and the count starts over, so the same freeze can be repeated; addr=0 removes
// the hold that a waiting freeze has on the word logs.
DBG_CMD(insn_freeze) {
    arm_word_logs();
    uint32_t addr = 0;
    // The segment bits are dropped, so 0x80098000 is stored and reported as 0x00098000.
    if (req.get_hex("addr", &addr)) g_insn_freeze_addr = addr & 0x1FFFFFFF;
    // A count below 1 could never be reached: it is taken as 1.
    const long nth = req.get_int("nth", 1);
    // Large values are capped instead of wrapping: where long has 64 bits, 5000000000 becomes
    // 4294967295, while a plain cast would give 705032704. nth=0 becomes 1.
    g_insn_freeze_nth = nth < 1 ? 1 : nth > long(UINT32_MAX) ? UINT32_MAX : uint32_t(nth);
    // The count and the frozen flag are cleared together. An old count would bring the stop too
    // early, and an old flag would tell the idle check that the freeze is already over.
    g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    JsonReply(id).hex("freeze_addr", g_insn_freeze_addr).num("nth", g_insn_freeze_nth).send().line();
}

// Only reads, and does not restart the idle period of the word logs. Polling it cannot keep them
// on, but a freeze that is still waiting does so by itself.
DBG_CMD(insn_freeze_status) {
    JsonReply(id).hex("freeze_addr", g_insn_freeze_addr).num("nth", g_insn_freeze_nth).num("count", g_insn_freeze_count)
        .num("frozen", g_insn_log_frozen).num("insn_log_seq", ull(g_dirty_interp_stats.insn_log_seq)).send().line();
}

DBG_CMD(insn_freeze_target) {
    uint32_t target = 0;
    // Stored with its segment bits, unlike the address of insn_freeze. The log is released and the
    // snapshot marked invalid even when no target is given.
    if (req.get_hex("target", &target)) g_insn_freeze_on_target = target;
    g_insn_log_frozen = 0;
    g_freeze_snap_valid = 0;
    JsonReply(id).hex("freeze_on_target", g_insn_freeze_on_target).send().line();
}

DBG_CMD(insn_freeze_snapshot) {
    JsonReply t(JsonReply::Cap{2048});
    // All fields and registers are sent whatever "valid" says, so a client must look at that key
    // before using them.
    t.head(id).num("valid", g_freeze_snap_valid).hex("pc", g_freeze_snap_pc).hex("insn", g_freeze_snap_insn)
        .hex("tcb", g_freeze_snap_tcb).hex("target", g_insn_freeze_on_target).obj("regs");
    for (int i = 0; i < 32; ++i) t.hex(kRegNames[i], g_freeze_snap_gpr[i]);
    t.send().line();
}

DBG_CMD(dirty_insn_gate) {
    // The bounds are written straight into the globals, so a key that is missing leaves its bound
    // alone, and a request with neither only reports the gate.
    req.get_hex("lo", &g_insn_gate_lo);
    req.get_hex("hi", &g_insn_gate_hi);
    JsonReply(id).hex("gate_lo", g_insn_gate_lo).hex("gate_hi", g_insn_gate_hi).send().line();
}

namespace {
// Links each command name to its handler; DBG_CMD(x) defines handle_x. A new command needs a line
// here as well as its handler, since the family is made from this table alone.
const DebugCommand kCommands[] = {
    {"data_shards", handle_data_shards},
    {"dirty_ram_stats", handle_dirty_ram_stats},
    {"dirty_ram_unsupported", handle_dirty_ram_unsupported},
    {"dirty_block_log", handle_dirty_block_log},
    {"dirty_flow_log", handle_dirty_flow_log},
    {"dirty_insn_log", handle_dirty_insn_log},
    {"dirty_insn_dump_file", handle_dirty_insn_dump_file},
    {"dirty_block_dump_file", handle_dirty_block_dump_file},
    {"overlay_dump", handle_overlay_dump},
    {"overlay_loader_status", handle_overlay_loader_status},
    {"overlay_candidates", handle_overlay_candidates},
    {"overlay_native_ring", handle_overlay_native_ring},
    {"overlay_irq_suppress_on", handle_overlay_irq_suppress_on},
    {"overlay_irq_suppress_off", handle_overlay_irq_suppress_off},
    {"overlay_irq_ratelimit", handle_overlay_irq_ratelimit},
    {"overlay_native_event_granularity", handle_overlay_native_event_granularity},
    {"overlay_diff_on", handle_overlay_diff_on},
    {"overlay_diff_off", handle_overlay_diff_off},
    {"overlay_shadow_dump", handle_overlay_shadow_dump},
    {"overlay_shadow_detail", handle_overlay_shadow_detail},
    {"overlay_fp_dump", handle_overlay_fp_dump},
    {"dirty_insn_gate", handle_dirty_insn_gate},
    {"insn_freeze", handle_insn_freeze},
    {"insn_freeze_status", handle_insn_freeze_status},
    {"insn_freeze_target", handle_insn_freeze_target},
    {"insn_freeze_snapshot", handle_insn_freeze_snapshot},
    {"overlay_native_on", handle_overlay_native_on},
    {"overlay_native_off", handle_overlay_native_off},
    {"overlay_native_block", handle_overlay_native_block},
    {"overlay_cps_probe", handle_overlay_cps_probe},
    {"overlay_capture_dump", handle_overlay_capture_dump},
    {"autocompile_status", handle_autocompile_status},
    {"autocompile_run", handle_autocompile_run},
    {"overlay_rescan", handle_overlay_rescan},
};
}  // namespace

DBG_FAMILY(native, kCommands);
