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
#include "overlay/autocompile.h"
#include "overlay/data_shards.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_shadow.h"

using namespace dbgcmd;

// The freeze snapshot and the instruction gate: public for code outside the server; nothing in
// this build writes the snapshot or reads the gate (the freeze trigger itself lives with the log).
uint32_t g_insn_freeze_on_target;
int g_freeze_snap_valid;
uint32_t g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb, g_freeze_snap_gpr[32];
uint32_t g_insn_gate_lo, g_insn_gate_hi;

namespace {
const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// A text copied with backslashes (and, when quotes, double quotes) escaped, at most max characters.
std::string escaped(const char* s, bool quotes, size_t max) {
    std::string out;
    for (; s && *s && out.size() < max; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c == '\\' || (quotes && c == '"')) out += '\\';
        if (c < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04X", c);
            out += u;
        } else {
            out += char(c);
        }
    }
    return out;
}

void send_oom_line(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id); }

// {"id":N,"ok":true,"key":<the loader's JSON text>} with the text written into size bytes;
// tail ends the line ("\n": an empty line follows).
template <typename Fill>
void embed(int id, const char* key, size_t size, const char* tail, Fill fill) {
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
    if (!buf) return send_oom_line(id);
    buf[0] = 0;
    if (fill(buf.get(), int(size)) <= 0 || !buf[0]) std::snprintf(buf.get(), size, "null");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}%s", id, key, buf.get(), tail);
}
}  // namespace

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
    psx_interrupt_delivery_diag(&irq[0], &irq[1], &irq[2], &irq[3], &irq[4], &irq[5]);
    ReplyText t(4096);
    t.f("{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\",\"file_found\":%d,"
        "\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
        id, active, valid, regions_checked, last_crc, file_found, escaped(cache_dir, true, 766).c_str(),
        escaped(game_id, true, 63).c_str(), escaped(overlay_loader_last_msg(), true, 510).c_str());
    if (regions_checked > 0) {
        t.f(",\"checked\":[");
        for (int i = 0; i < checked_n && i < 8; ++i) t.f("%s\"0x%08X\"", i ? "," : "", checked[i]);
        t.f("]");
    }
    t.f(",\"regions\":%u,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":0,\"dispatch_native\":%llu,"
        "\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\","
        "\"last_write_size\":%u,\"r0_valid\":%d,\"r0_writes_since_invalid\":%llu,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
        "\"r0_crc_live\":\"0x%08X\",\"last_reval_crc\":\"0x%08X\",\"reval_attempts\":%u,\"reval_crc_miss\":%u,\"gen_fastpath\":%llu,"
        "\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,\"lazy_manifest_overflow\":%d,"
        "\"candidate_overflow\":%llu,\"pair_aliases\":%llu,\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,"
        "\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu,"
        "\"image_warm_loaded\":0,\"image_warm_pending\":0}\n",
        loads, loads, invalidations, reval, ull(native), ull(interp), ull(stale), lw_pc, lw_addr, lw_size, valid, ull(selfmod),
        uint32_t(cands), uint32_t(shards), crc_live, crc_reval, uint32_t(rehashes), uint32_t(rehash_miss),
        ull(overlay_loader_gen_fastpath()), overlay_loader_range_link_count(), overlay_loader_range_index_overflow(),
        overlay_loader_lazy_manifest_count(), overlay_loader_lazy_manifest_overflow(), ull(overlay_loader_candidate_overflow()),
        ull(overlay_loader_pair_aliases()), ull(irq[0]), ull(irq[1]), ull(irq[2]), ull(irq[3]), ull(irq[4]), ull(irq[5]));
    t.send();
}

DBG_CMD(overlay_candidates) {
    uint32_t pc = 0;
    const bool has_pc = req.get_hex("pc", &pc);
    const bool lazy = req.get_int("lazy", 0) != 0;
    embed(id, "candidates", 64 * 1024, "\n", [&](char* b, int n) {
        if (!has_pc) return overlay_loader_dump_candidates(b, n);
        return lazy ? overlay_loader_dump_lazy_at(pc, b, n) : overlay_loader_dump_candidates_at(pc, b, n);
    });
}

DBG_CMD(overlay_native_ring) {
    embed(id, "ring", 2u << 20, "", overlay_loader_dump_native_ring);
}

DBG_CMD(overlay_shadow_dump) {
    embed(id, "shadow", 256 * 1024, "\n", overlay_loader_dump_shadow);
}

DBG_CMD(overlay_shadow_detail) {
    embed(id, "detail", 8 * 1024, "\n", overlay_loader_dump_shadow_detail);
}

DBG_CMD(overlay_cps_probe) {
    uint32_t addr = 0;
    if (req.get_hex("addr", &addr)) overlay_loader_cps_probe_set(addr);
    uint32_t pc = 0, count = 0, found = 0;
    int cand = -2, nrange = 0, matched = 0, outcome = 0, inrange = 0;
    overlay_loader_cps_probe_get(&pc, &count, &found, &cand, &nrange, &matched, &outcome, &inrange);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%u,\"chosen_addr\":\"0x%08X\",\"ci\":%d,"
                          "\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}\n",
                          id, pc, count, found, cand, nrange, inrange, matched, outcome);
}

DBG_CMD(overlay_rescan) {
    overlay_loader_rescan();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

DBG_CMD(overlay_native_on) {
    overlay_loader_set_native_exec(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":1}\n", id);
}

DBG_CMD(overlay_native_off) {
    overlay_loader_set_native_exec(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":0}\n", id);
}

DBG_CMD(overlay_diff_on) {
    overlay_loader_set_diff_mode(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":1}\n", id);
}

DBG_CMD(overlay_diff_off) {
    overlay_loader_set_diff_mode(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":0}\n", id);
}

DBG_CMD(overlay_irq_suppress_on) {
    overlay_loader_set_irq_suppress(1, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}\n", id);
}

DBG_CMD(overlay_irq_ratelimit) {
    long n = req.get_int("n", 1);
    if (n <= 0) n = 1;
    overlay_loader_set_irq_suppress(1, uint32_t(n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%ld}\n", id, n);
}

DBG_CMD(overlay_irq_suppress_off) {
    int on = 0;
    uint32_t rate = 0;
    uint64_t suppressed = 0;
    overlay_loader_get_irq_suppress(&on, &rate, &suppressed);
    overlay_loader_set_irq_suppress(0, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}\n", id, ull(suppressed));
}

DBG_CMD(overlay_native_event_granularity) {
    char mode[32];
    if (!req.get_str("mode", mode)) return debug_server_send_error(id, "missing mode (conservative|normal)");
    g_event_step_conservative = std::strcmp(mode, "conservative") == 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}\n", id,
                          g_event_step_conservative ? "conservative" : "normal");
}

DBG_CMD(overlay_native_block) {
    if (req.get_int("clear", 0)) overlay_loader_native_block_clear();
    uint32_t addr = 0;
    if (req.get_hex("addr", &addr)) overlay_loader_native_block_add(addr & 0x1FFFFFFF);
    uint32_t list[64];
    const int n = overlay_loader_native_block_list(list, 64);
    ReplyText t(2048);
    t.f("{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, n, ull(overlay_loader_native_block_hits()));
    for (int i = 0; i < n && i < 64; ++i) t.f("%s\"0x%08X\"", i ? "," : "", list[i]);
    t.f("]}\n");
    t.send();
}

DBG_CMD(overlay_fp_dump) {
    char path[512];
    if (!req.get_str("path", path)) std::snprintf(path, sizeof path, "overlay_fp.json");
    char esc[kJsonEscapeSize];
    json_escape_string(esc, path);
    // A name the output rule refuses is reported as a file that could not be opened.
    const int entries = debug_server_check_output_name(path) ? -1 : overlay_loader_write_fp_file(path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, esc, entries);
}

DBG_CMD(overlay_dump) {
    char dir[512];
    if (!req.get_str("dir", dir)) std::snprintf(dir, sizeof dir, "overlays");
    uint64_t lo = 0x98000;
    char lo_text[32];
    if (req.get_str("lo", lo_text)) lo = std::strtoull(lo_text, nullptr, 0);
    // Absolute names and ".." are refused before anything is made.
    const std::string probe = std::string(dir) + "/x";
    if (const char* bad = debug_server_check_output_name(probe.c_str()); bad && (dir[0] == '/' || std::strstr(bad, "..")))
        return debug_server_send_error(id, bad);
    // The folder and its missing parents, each checked against the output rule as it is made.
    std::string part;
    for (const char* p = dir; *p;) {
        const char* e = std::strchr(p, '/');
        part.append(p, e ? size_t(e - p) : std::strlen(p));
        if (!part.empty() && part.back() != '/') {
            if (const char* bad = debug_server_check_output_name(part.c_str())) return debug_server_send_error(id, bad);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return debug_server_send_error(id, "cannot create folder");
        }
        if (!e) break;
        part += '/';
        p = e + 1;
    }
    const uint8_t* ram = memory_get_ram_ptr();
    ReplyText t(64 * 1024);
    t.f("{\"id\":%d,\"ok\":true,\"regions\":[", id);
    int n = 0;
    for (uint32_t page = uint32_t(lo / 4096); page < 512;) {
        if (!(g_dirty_ram_bitmap[page / 32] >> (page % 32) & 1)) {
            ++page;
            continue;
        }
        uint32_t end = page;
        while (end < 512 && (g_dirty_ram_bitmap[end / 32] >> (end % 32) & 1)) ++end;
        const uint32_t addr = page * 4096, size = (end - page) * 4096;
        const uint32_t crc = crc32_compute(ram + addr, size);
        char name[16];
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        const std::string file = std::string(dir) + "/" + name;
        const char* err = nullptr;
        if (FILE* f = debug_server_open_output(file.c_str(), "wb", &err)) {
            std::fwrite(ram + addr, 1, size, f);
            std::fclose(f);
        }
        t.f("%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}", n++ ? "," : "", addr, size, crc, name);
        page = end;
    }
    t.f("]}\n");
    t.send();
}

DBG_CMD(overlay_capture_dump) {
    overlay_capture_write_json();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%u}\n", id, overlay_capture_count());
}

DBG_CMD(autocompile_run) {
    const CodeProvider* p = code_provider_active();
    const int started = p && p->request ? p->request() : 0;
    char esc[kJsonEscapeSize];
    json_escape_string(esc, p && p->name ? p->name : "none");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}\n", id, started, esc);
}

DBG_CMD(autocompile_status) {
    uint32_t enabled = 0, triggers = 0, mult = 0, futile = 0;
    uint64_t last_delta = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &last_delta);
    overlay_autocapture_get_futility(&mult, &futile);
    uint32_t cap_active = 0, write_state = 0, job = 0, job_retries = 0, pending = 0, prov_attempts = 0;
    overlay_autocapture_get_gates(&cap_active, &write_state, &job, &job_retries, &pending, &prov_attempts);
    const uint64_t since = overlay_autocapture_ms_since_sample();
    char compile[4096];
    compile[0] = 0;
    autocompile_status_json(compile, sizeof compile);
    if (!compile[0]) std::snprintf(compile, sizeof compile, "{}");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%u,\"triggers\":%u,\"futile_skips\":%u,\"backoff_mult\":%u,"
                          "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\","
                          "\"ms_since_sample\":%llu,\"capture_active\":%u,\"write_state\":%u,\"write_job_pending\":%u,"
                          "\"write_job_attempts\":%u,\"provider_pending\":%u,\"provider_attempts\":%u},\"compile\":%s}\n",
                          id, enabled, triggers, futile, mult, ull(last_delta), ull(overlay_autocapture_last_insns_delta()),
                          enabled && since > 30000 ? 1 : 0, overlay_autocapture_gate_name(), ull(since), cap_active, write_state,
                          job, job_retries, pending, prov_attempts, compile);
}

DBG_CMD(data_shards) {
    const long en = req.get_int("enable", -1);
    if (is_flag(en)) ds_set_enabled(int(en));
    char body[1024];
    body[0] = 0;
    ds_stats_json(body, sizeof body);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, body[0] ? "," : "", body);
}

// --- RAM-code interpreter -----------------------------------------------------------------------

DBG_CMD(dirty_ram_stats) {
    ReplyText t(32 * 1024);
    t.f("{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,\"native_handoffs\":%llu,"
        "\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
        id, ull(g_dirty_interp_stats.blocks_run), ull(g_dirty_interp_stats.insns_run), ull(g_dirty_interp_stats.aborts), ull(g_dirty_interp_stats.guard_yields),
        ull(g_dirty_interp_stats.native_handoffs), g_dirty_ram_bitmap[0]);
    // The interpreter's PC table in slot order: "hits" counts every entry at the PC, "entries"
    // the fresh ones (those that did not continue the run before).
    int n = 0;
    const DirtyRamPcEntry* slots = dirty_ram_pc_table_slots();
    for (uint32_t i = 0; i < kDirtyRamPcTableSize && t.size() <= 30719; ++i) {
        const DirtyRamPcEntry& e = slots[i];
        if (!e.offset || !e.entries) continue;
        t.f("%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu}", n++ ? "," : "", 0x80000000u | e.offset,
            ull(e.entries), ull(e.insns), ull(e.fresh));
    }
    const auto words = [&t](const char* key, const uint32_t* v) {
        t.f(",\"%s\":[", key);
        for (int i = 0; i < 16 && t.size() < 32704; ++i) t.f("%s\"0x%08X\"", i ? "," : "", v[i]);
        t.f("]");
    };
    t.f("]");
    words("dirty_bitmap_words", g_dirty_ram_bitmap);
    t.f(",\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,\"text_exact_last_range\":\"0x%08X\","
        "\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\",\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u",
        ull(g_text_native_blocked), g_text_diverged_pages, ull(g_text_exact_mismatches), g_text_exact_last_range_lo,
        g_text_exact_last_range_len, g_text_exact_last_mismatch, g_text_exact_last_live, g_text_exact_last_ref);
    uint32_t modified[16], diverged[16];
    for (uint32_t i = 0; i < 16; ++i) {
        modified[i] = dirty_ram_text_modified_bitmap_word(i);
        diverged[i] = dirty_ram_text_diverged_bitmap_word(i);
    }
    words("text_modified_bitmap_words", modified);
    words("text_diverged_bitmap_words", diverged);
    t.f("}\n");
    t.send();
}

DBG_CMD(dirty_ram_unsupported) {
    char esc[kJsonEscapeSize];
    json_escape_string(esc, g_dirty_interp_stats.last_unsupported.reason ? g_dirty_interp_stats.last_unsupported.reason : "");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\","
                          "\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\",\"reason\":\"%s\"}\n",
                          id, ull(g_dirty_interp_stats.aborts), ull(g_dirty_interp_stats.unsupported_midblock), g_dirty_interp_stats.last_unsupported.entry,
                          g_dirty_interp_stats.last_unsupported.entry_ra, g_dirty_interp_stats.last_unsupported.entry_sp,
                          g_dirty_interp_stats.last_unsupported.insns, g_dirty_interp_stats.last_unsupported.pc,
                          g_dirty_interp_stats.last_unsupported.insn, esc);
}

namespace {
// The range keys of a log query: [lo, hi), defaults everything.
void range_keys(const DebugRequest& req, const char* lo_key, const char* hi_key, uint32_t* lo, uint32_t* hi) {
    *lo = 0;
    *hi = 0xFFFFFFFF;
    req.get_hex(lo_key, lo);
    req.get_hex(hi_key, hi);
}

// The flow and instruction logs need every interpreted word: a command that reads or steers them
// switches them on, and the interpreter goes word by word from its next dispatch on.
void arm_word_logs() { debug_server_word_logs_ask(); }

void put_block(ReplyText& t, const DirtyRamBlockLogRecord& r) {
    t.f("{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
        "\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"frame\":%u}",
        ull(r.seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.t0, r.t1, r.t2, r.frame);
}

void put_flow(ReplyText& t, const DirtyRamFlowLogRecord& r) {
    t.f("{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
        "\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
        ull(r.seq), r.pc, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.frame);
}

void put_insn(ReplyText& t, const DirtyRamInsnLogRecord& r) {
    t.f("{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\",\"before_s0\":\"0x%08X\","
        "\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
        "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"at\":\"0x%08X\",\"k0\":\"0x%08X\","
        "\"k1\":\"0x%08X\",\"current_tcb\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\","
        "\"frame\":%u,\"transferred\":%u}",
        ull(r.seq), r.pc, r.insn, r.next_pc, r.target, r.before_s0, r.after_s0, r.sp, r.ra, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3,
        r.t0, r.t1, r.t2, r.at, r.k0, r.k1, r.current_tcb, r.task_ptr, r.task_mode, r.task_submode, r.frame,
        unsigned(r.transferred));
}

// {"id", "ok", "total", "available", <keys>, "entries":[<the record when shown>], "emitted"}.
template <typename Put>
void send_log(int id, uint64_t total, const char* keys, bool show, Put put) {
    ReplyText t(2048);
    if (!t.ok()) return send_oom_line(id);
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,%s,\"entries\":[", id, ull(total), total ? 1 : 0, keys);
    if (show) put(t);
    t.f("],\"emitted\":%d}\n", show ? 1 : 0);
    t.send();
}
}  // namespace

namespace {
uint64_t s_word_logs_asked;  // frame of the last command that asked for the word logs
}  // namespace

void debug_server_word_logs_ask() {
    s_word_logs_asked = s_frame_count;
    dirty_ram_logs_arm(kDirtyLogWords);
}

void debug_server_word_logs_idle_check() {
    if (!(g_dirty_log_arm & kDirtyLogWords) || (g_insn_freeze_addr != 0 && !g_insn_log_frozen)) return;
    if (s_frame_count - s_word_logs_asked >= kWordLogIdleFrames) dirty_ram_logs_disarm(kDirtyLogWords);
}

namespace {
// The block and flow logs: the latest record when its target lies in [target_lo, target_hi).
template <class Record, class Put>
void send_target_log(int id, const DebugRequest& req, uint64_t seq, const Record& rec, Put put) {
    uint32_t lo, hi;
    range_keys(req, "target_lo", "target_hi", &lo, &hi);
    char keys[64];
    std::snprintf(keys, sizeof keys, "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\"", lo, hi);
    const bool show = seq && rec.target >= lo && rec.target < hi;
    send_log(id, seq, keys, show, [&](ReplyText& t) { put(t, rec); });
}
}  // namespace

DBG_CMD(dirty_block_log) {
    const DirtyRamInterpStats& s = g_dirty_interp_stats;
    send_target_log(id, req, s.block_log_seq, s.block_log, put_block);
}

DBG_CMD(dirty_flow_log) {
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
    char keys[96];
    std::snprintf(keys, sizeof keys, "\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\",\"changed_only\":%d", lo, hi, changed_only ? 1 : 0);
    const bool show = s.insn_log_seq && r.pc >= lo && r.pc < hi && (!changed_only || r.before_s0 != r.after_s0);
    send_log(id, s.insn_log_seq, keys, show, [&](ReplyText& t) { put_insn(t, r); });
}

namespace {
void dump_file(int id, const DebugRequest& req, const char* def, const char* body, int entries) {
    char path[512];
    if (!req.get_str("path", path)) std::snprintf(path, sizeof path, "%s", def);
    const char* err = nullptr;
    FILE* f = debug_server_open_output(path, "w", &err);
    if (f) std::fputs(body, f);
    if (!f || std::fclose(f) != 0) return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"open failed\"}\n", id);
    char esc[kJsonEscapeSize];
    json_escape_string(esc, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, esc, entries);
}
}  // namespace

DBG_CMD(dirty_block_dump_file) {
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

DBG_CMD(insn_freeze) {
    arm_word_logs();
    uint32_t addr = 0;
    if (req.get_hex("addr", &addr)) g_insn_freeze_addr = addr & 0x1FFFFFFF;
    // A count below 1 could never be reached: it is taken as 1.
    const long nth = req.get_int("nth", 1);
    g_insn_freeze_nth = nth < 1 ? 1 : nth > long(UINT32_MAX) ? UINT32_MAX : uint32_t(nth);
    g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}\n", id, g_insn_freeze_addr, g_insn_freeze_nth);
}

DBG_CMD(insn_freeze_status) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,\"insn_log_seq\":%llu}\n",
                          id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen,
                          ull(g_dirty_interp_stats.insn_log_seq));
}

DBG_CMD(insn_freeze_target) {
    uint32_t target = 0;
    if (req.get_hex("target", &target)) g_insn_freeze_on_target = target;
    g_insn_log_frozen = 0;
    g_freeze_snap_valid = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}\n", id, g_insn_freeze_on_target);
}

DBG_CMD(insn_freeze_snapshot) {
    ReplyText t(2048);
    t.f("{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\",\"target\":\"0x%08X\",\"regs\":{",
        id, g_freeze_snap_valid, g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb, g_insn_freeze_on_target);
    for (int i = 0; i < 32; ++i) t.f("%s\"%s\":\"0x%08X\"", i ? "," : "", kRegNames[i], g_freeze_snap_gpr[i]);
    t.f("}}\n");
    t.send();
}

DBG_CMD(dirty_insn_gate) {
    req.get_hex("lo", &g_insn_gate_lo);
    req.get_hex("hi", &g_insn_gate_hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}\n", id, g_insn_gate_lo, g_insn_gate_hi);
}

namespace {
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
