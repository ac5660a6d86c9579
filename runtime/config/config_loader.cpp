// The strict readers: game.toml (identity, recompiler, widescreen tree, runtime block),
// game_options.toml and BIOS profiles. The first fault throws; no partial record is returned.
#include "config/config_toml.h"

#include <fmt/format.h>

#include <cstdio>
#include <initializer_list>
#include <new>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "config/bios_model.h"
#include "disc/ps1_exe_parser.h"

namespace KestrovanV4 {

// Runs toml_check_text before the library sees the text. A problem found there is thrown as
// toml::syntax_error, the type the library uses for its own syntax errors, so callers need a
// single way of handling both.
cfg::Value cfg::parse_text(const std::string& bytes, const std::string& name) {
    const std::string problem = toml_check_text(bytes);
    if (!problem.empty())
        throw toml::syntax_error("[error] toml::parse: " + problem + "\n --> " + name, toml::source_location());
    std::istringstream in(bytes);
    return toml::parse(in, name);
}

using cfg::get_bool;
using cfg::get_hex;
using cfg::get_int;
using cfg::get_string;
using cfg::has;
using cfg::opt_table;
using cfg::Value;

namespace {

// Being noreturn, it lets callers end a branch or a whole function with fail() and no return
// value, as the threshold choice in read_aspect_cone does.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Both ends are included. Callers pass the 64-bit value from the file and narrow it after the
// test; narrowing first would let 4294967297 pass as 1.
bool in_range(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// The file as a TOML document; `wrap_syntax` puts syntax errors in the game.toml frame.
Value parse_config_file(const std::filesystem::path& path, bool wrap_syntax) {
    const std::string file = path.string();
    std::string why;
    auto bytes = cfg::read_file(path, &why);
    if (!bytes) fail("toml::parse: file open error -> " + file + " (" + why + ")");
    // BIOS profiles and game_options.toml take this path, so a syntax error reaches their callers
    // with its own type. For game.toml it is rethrown below as a runtime_error that names the
    // file.
    if (!wrap_syntax) return cfg::parse_text(*bytes, file);
    try {
        return cfg::parse_text(*bytes, file);
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the file's syntax, so it keeps its own type.
        // bad_alloc derives from std::exception, which is why this handler has to stand before the
        // general one.
        throw;
    } catch (const std::exception& e) {
        fail(fmt::format("TOML syntax error in {}: {}", file, e.what()));
    }
}

// Falls back to the path as given, so that later messages still have a file to name.
std::filesystem::path absolute_or_same(const std::filesystem::path& p) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(p, ec);
    return ec ? p : abs;
}

// Drops the top three address bits, which makes the KUSEG, KSEG0 and KSEG1 views of one location
// equal: 0x00010000, 0x80010000 and 0xA0010000 all give 0x00010000. The duplicate checks in this
// file compare this value, while the records keep the address as written.
uint32_t phys(uint32_t address) { return address & 0x1FFFFFFFu; }

// Array of tables under `key`; every element must be a table.
const toml::array* opt_table_array(const Value& t, const std::string& key) {
    // Null means that the key is absent. An empty array comes back as a valid pointer, so a caller
    // that needs entries has to test for that itself, as the aspect cone does.
    if (!has(t, key)) return nullptr;
    const toml::array& arr = toml::find<toml::array>(t, key);
    // Called for its exception alone: an element of another type ends the load here, before a
    // reader looks up keys in it.
    for (const auto& e : arr) (void)e.as_table();
    return &arr;
}

// ---- instruction tests of the widescreen sites ----
uint32_t opcode(uint32_t w) { return w >> 26; }
// The low six bits select the operation just under opcode 0. In SLTI and the like they belong to
// the immediate, so test the opcode first.
uint32_t funct(uint32_t w) { return w & 0x3F; }
bool is_lui(uint32_t w) { return opcode(w) == 15; }
bool is_keep_compare(uint32_t w) {
    return opcode(w) == 10 || opcode(w) == 11 || (opcode(w) == 0 && (funct(w) == 42 || funct(w) == 43));
}
// With register zero as the source, ADDI and ADDIU simply load their immediate. For example
// 0x24020200 has opcode 9, source 0 and immediate 0x200, which is 512 and is accepted. An
// immediate of 0 or one above 1023 is refused.
bool is_angle_load(uint32_t w) {
    const uint32_t imm = w & 0xFFFF;
    return (opcode(w) == 8 || opcode(w) == 9) && ((w >> 21) & 31) == 0 && imm >= 1 && imm <= 1023;
}

// ---------------------------------------------------------------------------------------------
// [widescreen] tree
// ---------------------------------------------------------------------------------------------

void read_aspect_cone(const Value& cone, const std::string& file, WidescreenAspectCone& out) {
    const std::string table = "[widescreen.cull.aspect_cone]";
    out.forward_addr = get_hex(cone, "forward_addr", "widescreen.cull.aspect_cone.forward_addr");
    // Values are collected as 64-bit integers first and stored in the record after the range
    // checks below.
    const int64_t type_offset = get_int(cone, "object_type_offset");
    const int64_t regs[4] = {get_int(cone, "object_reg"), get_int(cone, "x_reg"), get_int(cone, "z_reg"),
                             get_int(cone, "y_reg")};
    // More forgiving than the other fields of this table: a missing key and a value that isn't an
    // integer both count as 0. A real integer still has to pass the range test below.
    auto lenient_int = [&](const char* key) -> int64_t {
        if (!has(cone, key)) return 0;
        const Value& v = toml::find(cone, key);
        return v.is_integer() ? v.as_integer() : 0;
    };
    const int64_t hysteresis = lenient_int("hysteresis_pixels");
    const int64_t reserve = lenient_int("queue_reserve");
    if (!in_range(type_offset, 0, 65535)) fail(fmt::format("{}: {} object_type_offset must be in [0, 65535]", file, table));
    for (int64_t r : regs)
        if (!in_range(r, 0, 31)) fail(fmt::format("{}: {} register indices must be in [0, 31]", file, table));
    if (!in_range(hysteresis, 0, 256) || !in_range(reserve, 0, 256))
        fail(fmt::format("{}: {} hysteresis_pixels and queue_reserve must be in [0, 256]", file, table));
    if (out.forward_addr & 1) fail(fmt::format("{}: {} forward_addr must be halfword-aligned", file, table));
    out.object_type_offset = int32_t(type_offset);
    out.object_reg = int32_t(regs[0]);
    out.x_reg = int32_t(regs[1]);
    out.z_reg = int32_t(regs[2]);
    out.y_reg = int32_t(regs[3]);
    out.hysteresis_pixels = int32_t(hysteresis);
    out.queue_reserve = int32_t(reserve);

    // Reads a list of exactly three hex strings, one for each queue. The size test has to come
    // before the loop, which indexes the list without looking again.
    auto three_words = [&](const char* key, std::array<uint32_t, 3>& dst) {
        const auto texts = toml::find<std::vector<std::string>>(cone, key);
        if (texts.size() != 3) fail(fmt::format("{}: {} {} must contain exactly three values", file, table, key));
        for (size_t i = 0; i < 3; ++i)
            dst[i] = uint32_t(parse_hex(texts[i], fmt::format("widescreen.cull.aspect_cone.{}", key)));
    };
    three_words("queue_count_addrs", out.queue_count_addrs);
    // The size is settled here because the queue loop below indexes caps[q] directly.
    const auto caps = toml::find<std::vector<toml::integer>>(cone, "queue_capacities");
    if (caps.size() != 3) fail(fmt::format("{}: {} {} must contain exactly three values", file, table, "queue_capacities"));
    // Gives negative capacities their own message before the masks are read. The upper limit and
    // zero are dealt with in the loop below.
    for (int64_t c : caps)
        if (c < 0) fail(fmt::format("{}: {} {} values must be non-negative", file, table, "queue_capacities"));
    three_words("queue_type_masks", out.queue_type_masks);
    // Gathers the mask bits of the queues handled so far, so that one type bit can't belong to two
    // queues. Masks 1, 2 and 4 pass; with 1, 2 and 3 the third meets seen_masks = 3 and is
    // refused. A mask of 0 overlaps nothing and passes.
    uint32_t seen_masks = 0;
    for (size_t q = 0; q < 3; ++q) {
        if (out.queue_count_addrs[q] & 1)
            fail(fmt::format("{}: {} queue_count_addrs values must be halfword-aligned", file, table));
        if (!in_range(caps[q], 1, 32767))
            fail(fmt::format("{}: {} queue_capacities values must be in [1, 32767]", file, table));
        // Keeps capacity minus reserve at 1 or more: capacity 32 accepts a reserve of 31 but not
        // of 32.
        if (caps[q] <= reserve)
            fail(fmt::format("{}: {} queue_reserve must be smaller than every queue capacity", file, table));
        if (q > 0 && (out.queue_type_masks[q] & seen_masks))
            fail(fmt::format("{}: {} queue_type_masks must not overlap", file, table));
        seen_masks |= out.queue_type_masks[q];
        out.queue_capacities[q] = int32_t(caps[q]);
    }

    // An empty inline `sites = []` is refused like a missing key: the cone would act nowhere.
    const toml::array* sites = opt_table_array(cone, "sites");
    if (!sites || sites->empty())
        fail(fmt::format("{}: {} requires at least one [[...sites]] entry", file, table));
    const std::string site_table = "[[widescreen.cull.aspect_cone.sites]]";
    // Holds physical addresses, so a second entry for the same location is caught even when it is
    // written through another segment.
    std::unordered_set<uint32_t> seen;
    for (const Value& s : *sites) {
        WidescreenAspectConeSite site;
        site.address = get_hex(s, "address", "widescreen.cull.aspect_cone.sites.address");
        site.expected = get_hex(s, "expected", "widescreen.cull.aspect_cone.sites.expected");
        // Set by one of the two branches below; the third branch throws, so the value is never
        // read unset.
        int64_t threshold;
        // The mask ignores the three register fields and keeps opcode, shift amount and function:
        // 0x0043102A masks to 0x2A, a signed SLT. That form has no immediate, so -1 stands for a
        // missing threshold and fails the range test below unless cosine_threshold supplies one.
        // For SLTI the immediate itself is the start value: 0x28420200 gives 512.
        if ((site.expected & 0xFC0007FFu) == 0x0000002Au)
            threshold = -1;
        else if (opcode(site.expected) == 10)
            threshold = site.expected & 0xFFFF;
        else
            fail(fmt::format("{}: {} expected must be signed SLTI or SLT", file, site_table));
        // An integer in the config wins over the immediate of an SLTI too. A value of another type
        // is passed over, which leaves the derived threshold in force.
        if (has(s, "cosine_threshold") && toml::find(s, "cosine_threshold").is_integer())
            threshold = toml::find(s, "cosine_threshold").as_integer();
        // Covers several cases at once: an SLT left at -1, a zero, and an SLTI with a negative
        // immediate, whose 16 bits were taken as unsigned and so lie far above 1023.
        if (!in_range(threshold, 1, 1023))
            fail(fmt::format("{}: {} cosine_threshold must be in [1, 1023] (and is required for SLT)", file,
                             site_table));
        site.cosine_threshold = int32_t(threshold);
        // A site may name its own registers; otherwise it inherits those of the cone. This is why
        // the cone's registers are stored in out before the sites are read.
        auto site_register = [&](const char* key, int32_t fallback) -> int32_t {
            if (!has(s, key)) return fallback;
            const int64_t v = get_int(s, key);
            if (!in_range(v, 0, 31)) fail(fmt::format("{}: {} {} must be in [0, 31]", file, site_table, key));
            return int32_t(v);
        };
        site.object_reg = site_register("object_reg", out.object_reg);
        site.x_reg = site_register("x_reg", out.x_reg);
        site.z_reg = site_register("z_reg", out.z_reg);
        site.y_reg = site_register("y_reg", out.y_reg);
        // The guard is on unless the file holds a boolean false. A value of another type leaves it
        // on.
        site.queue_guard = true;
        if (has(s, "queue_guard") && toml::find(s, "queue_guard").is_boolean())
            site.queue_guard = toml::find(s, "queue_guard").as_boolean();
        // MIPS instructions are four bytes long, so both low address bits have to be zero. The
        // queue counters above need just bit 0 clear, as they are checked for halfword alignment.
        if (site.address & 3)
            fail(fmt::format("{}: aspect-cone address 0x{:08X} is not instruction-aligned", file, site.address));
        // insert() reports false in second when the physical address is already there. The message
        // prints the address as the entry wrote it.
        if (!seen.insert(phys(site.address)).second)
            fail(fmt::format("{}: duplicate aspect-cone address 0x{:08X}", file, site.address));
        out.sites.push_back(site);
    }
}

void read_widescreen(const Value& root, const std::string& file, GameConfig& c) {
    // Without a [widescreen] table the GameConfig keeps its defaults for this whole tree, and the
    // pairing checks below don't run.
    const Value* ws = opt_table(root, "widescreen");
    if (!ws) return;
    const Value& w = *ws;
    // Writes dst just when the key exists, so a default set in GameConfig survives a file that
    // doesn't mention it.
    auto flag = [&](const char* key, bool& dst) {
        if (has(w, key)) dst = get_bool(w, key);
    };

    if (has(w, "sprite_tag_funcs")) c.sprite_tag_funcs = cfg::get_hex_list(w, "sprite_tag_funcs", "widescreen.sprite_tag_funcs");
    if (has(w, "sprite_anchor_addr"))
        c.sprite_anchor_addr = get_hex(w, "sprite_anchor_addr", "widescreen.sprite_anchor_addr");
    // Runs after both keys have been read. Zero counts as not set, so writing sprite_anchor_addr
    // as 0 fails in the same way as leaving it out.
    if (!c.sprite_tag_funcs.empty() && c.sprite_anchor_addr == 0)
        fail(fmt::format("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", file));
    flag("hud_sprt_squash", c.hud_sprt_squash);
    flag("auto_ui_squash", c.auto_ui_squash);
    flag("full_2d", c.full_2d);
    flag("gte_game_mode", c.gte_game_mode);
    flag("precise_nclip", c.precise_nclip);
    // The two results differ exactly when one key stands alone, which is refused. With both
    // missing the block below is skipped.
    if (has(w, "gameplay_state_addr") != has(w, "gameplay_state_values"))
        fail(fmt::format("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", file));
    if (has(w, "gameplay_state_addr")) {
        c.gameplay_state_addr = get_hex(w, "gameplay_state_addr", "widescreen.gameplay_state_addr");
        c.gameplay_state_values = cfg::get_hex_list(w, "gameplay_state_values", "widescreen.gameplay_state_values");
        // An empty list satisfies the pairing test above, so it needs a refusal of its own.
        if (c.gameplay_state_values.empty())
            fail(fmt::format("{}: [widescreen] gameplay_state_values must not be empty", file));
    }
    flag("native_wide", c.native_wide);
    flag("nw_hud_corners", c.nw_hud_corners);
    if (has(w, "nw_left_hud_packet_lo") != has(w, "nw_left_hud_packet_hi"))
        fail(fmt::format("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together", file));
    if (has(w, "nw_left_hud_packet_lo")) {
        c.nw_left_hud_packet_lo = get_hex(w, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
        c.nw_left_hud_packet_hi = get_hex(w, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
        // Equal bounds count as empty: lo = hi is refused, just as lo > hi is.
        if (c.nw_left_hud_packet_lo >= c.nw_left_hud_packet_hi)
            fail(fmt::format("{}: [widescreen] nw_left_hud_packet range is empty or reversed", file));
    }
    flag("nw_backdrop", c.nw_backdrop);
    flag("clear_reveal", c.clear_reveal);
    flag("nw_flat_backdrop", c.nw_flat_backdrop);
    flag("nw_phase_backdrop", c.nw_phase_backdrop);
    flag("nw_textured_edges", c.nw_textured_edges);
    if (has(w, "nw_textured_edge_scale")) {
        const int64_t v = get_int(w, "nw_textured_edge_scale");
        // Zero is let through as a special value beside the range, so 0, 100 and 400 pass while 50
        // and 401 fail.
        if (v != 0 && !in_range(v, 100, 400))
            fail(fmt::format("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", file));
        c.nw_textured_edge_scale = int32_t(v);
    }
    flag("nw_full_mirror", c.nw_full_mirror);
    if (const toml::array* bounds = opt_table_array(w, "signed_x_bound")) {
        std::unordered_set<uint32_t> seen;
        for (const Value& e : *bounds) {
            WidescreenSignedBoundSite s;
            s.address = get_hex(e, "address", "widescreen.signed_x_bound.address");
            s.expected = get_hex(e, "expected", "widescreen.signed_x_bound.expected");
            // LUI is opcode 15, as in 0x3C010001. Register and immediate aren't looked at.
            if (!is_lui(s.expected)) fail(fmt::format("{}: [[widescreen.signed_x_bound]] expected must be LUI", file));
            // The set lives for this one array, so the check compares signed_x_bound entries with
            // each other and not with other site lists.
            if (!seen.insert(phys(s.address)).second)
                fail(fmt::format("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", file, s.address));
            c.signed_x_bounds.push_back(s);
        }
    }
    flag("offer", c.offer);
    flag("offer_ultrawide", c.offer_ultrawide);
    flag("adaptive_view", c.adaptive_view);

    if (const Value* cull = opt_table(w, "cull")) {
        const Value& cu = *cull;
        // A missing key leaves dst alone. The full key name is built here so that an error can
        // point to the exact list.
        auto site_list = [&](const char* key, std::vector<uint32_t>& dst) {
            if (has(cu, key)) cfg::append_hex_list(cu, key, fmt::format("widescreen.cull.{}", key), dst);
        };
        // Pairs the config keys with the fields they fill; the names differ, for example
        // "bias_sites" goes to cull_bias. A new list needs a row here, and a row in
        // overlay_codegen_config_hash if it should count in that hash.
        const std::pair<const char*, std::vector<uint32_t>*> lists[] = {
            {"bias_sites", &c.cull_bias},           {"range_sites", &c.cull_range},
            {"a1_sites", &c.cull_a1},               {"screen_x_sites", &c.cull_screen_x},
            {"slti_sites", &c.cull_slti},           {"slti_lower_sites", &c.cull_slti_lower},
            {"bltz_sites", &c.cull_bltz},           {"negsub_sites", &c.cull_negsub},
            {"vxrange_sites", &c.cull_vxrange},     {"depth_sites", &c.cull_depth},
            {"plane_nx_sites", &c.cull_plane_nx},   {"xclip_load_sites", &c.cull_xclip_load},
            {"nclip_keep_sites", &c.cull_nclip_keep}, {"nclip_exact_sites", &c.cull_nclip_exact},
            {"branch_keep_sites", &c.cull_branch_keep},
        };
        for (const auto& [key, dst] : lists) site_list(key, *dst);

        if (const toml::array* keep = opt_table_array(cu, "keep")) {
            // Belongs to the keep array alone. An address used here may therefore appear again
            // under angle, which has its own set.
            std::unordered_set<uint32_t> seen;
            for (const Value& e : *keep) {
                WidescreenCullKeepSite s;
                s.address = get_hex(e, "address", "widescreen.cull.keep.address");
                s.expected = get_hex(e, "expected", "widescreen.cull.keep.expected");
                const int64_t result = get_int(e, "result");
                // Tested before the record is stored, because the fixed result makes sense just
                // for an instruction that sets a register to 0 or 1, which is what these four
                // compares do.
                if (!is_keep_compare(s.expected))
                    fail(fmt::format("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", file));
                // Compared as a 64-bit value, before the narrowing on the next line.
                if (result != 0 && result != 1) fail(fmt::format("{}: [[widescreen.cull.keep]] result must be 0 or 1", file));
                s.result = int32_t(result);
                if (!seen.insert(phys(s.address)).second)
                    fail(fmt::format("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", file, s.address));
                c.cull_keep.push_back(s);
            }
        }
        if (const toml::array* angle = opt_table_array(cu, "angle")) {
            std::unordered_set<uint32_t> seen;
            for (const Value& e : *angle) {
                WidescreenAngleSite s;
                s.address = get_hex(e, "address", "widescreen.cull.angle.address");
                s.expected = get_hex(e, "expected", "widescreen.cull.angle.expected");
                if (!is_angle_load(s.expected))
                    fail(fmt::format(
                        "{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]",
                        file));
                // Angle sites are refused when either low bit is set, such as 0x80010002, since no
                // MIPS instruction starts there.
                if (s.address & 3)
                    fail(fmt::format("{}: cull-angle address 0x{:08X} is not instruction-aligned", file, s.address));
                if (!seen.insert(phys(s.address)).second)
                    fail(fmt::format("{}: duplicate cull-angle address 0x{:08X}", file, s.address));
                c.cull_angle.push_back(s);
            }
        }
        // The table is optional, but once it is present read_aspect_cone demands its full set of
        // keys and at least one site.
        if (const Value* cone = opt_table(cu, "aspect_cone")) read_aspect_cone(*cone, file, c.aspect_cone);

        // Both guard values share the limits 0 to 256, ends included. An absent key keeps the
        // default in dst.
        auto guard = [&](const char* key, int32_t& dst) {
            if (!has(cu, key)) return;
            const int64_t v = get_int(cu, key);
            if (!in_range(v, 0, 256)) fail(fmt::format("{}: [widescreen.cull] {} must be in [0, 256]", file, key));
            dst = int32_t(v);
        };
        guard("guard_pixels", c.guard_pixels);
        guard("activation_guard_pixels", c.activation_guard_pixels);
        // Emptied before reading, so the config's values replace the ones already in the field
        // instead of joining them. Without the key the present values stay. The site lists above
        // aren't emptied.
        if (has(cu, "screen_w_imms")) {
            c.cull_w_imms.clear();
            site_list("screen_w_imms", c.cull_w_imms);
        }
        if (has(cu, "screen_h_imms")) {
            c.cull_h_imms.clear();
            site_list("screen_h_imms", c.cull_h_imms);
        }
        if (has(cu, "auto_screen_x")) c.auto_screen_x = get_bool(cu, "auto_screen_x");
        if (has(cu, "auto_backdrop")) c.auto_backdrop = get_bool(cu, "auto_backdrop");
    }

    if (const Value* bg = opt_table(w, "bg2d")) {
        WidescreenBg2d& b = c.bg2d;
        // Addresses and sites are written as hex strings, while the sizes handled by count are
        // plain TOML integers. The two helpers keep those notations apart.
        auto word = [&](const char* key, uint32_t& dst) {
            if (has(*bg, key)) dst = get_hex(*bg, key, fmt::format("widescreen.bg2d.{}", key));
        };
        // Zero is refused when the key is present. The upper limit is the largest uint32_t, tested
        // in 64 bits so that 4294967296 is refused rather than stored as 0.
        auto count = [&](const char* key, uint32_t& dst) {
            if (!has(*bg, key)) return;
            const int64_t v = get_int(*bg, key);
            if (!in_range(v, 1, 4294967295LL)) fail(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", key));
            dst = uint32_t(v);
        };
        word("count_site", b.count_site);
        word("startcol_site", b.startcol_site);
        word("startx_site", b.startx_site);
        word("stream_left_site", b.stream_left_site);
        word("stream_right_site", b.stream_right_site);
        word("bufbase_site", b.bufbase_site);
        word("cap_site", b.cap_site);
        word("layer_base", b.layer_base);
        word("ring_base", b.ring_base);
        word("map_size_addr", b.map_size_addr);
        word("layer_stride_addr", b.layer_stride_addr);
        count("ring_cols", b.ring_cols);
        count("layer_count", b.layer_count);
        count("layer_struct_stride", b.layer_struct_stride);
        count("packet_cap", b.packet_cap);
        // A power of two shares no bits with its predecessor: 64 & 63 is 0 and passes, 48 & 47 is
        // 32 and fails. The test also runs on the default when ring_cols is absent, so a new
        // default has to meet it; 0 would.
        if (b.ring_cols & (b.ring_cols - 1)) fail("widescreen.bg2d.ring_cols must be a power of two");
        word("init_func", b.init_func);
    }
    if (const Value* bd = opt_table(w, "backdrop")) {
        // Assigned rather than appended: a list in the file takes the place of the field's earlier
        // content.
        if (has(*bd, "x_sites")) c.backdrop_x = cfg::get_hex_list(*bd, "x_sites", "widescreen.backdrop.x_sites");
        if (has(*bd, "unsquash_funcs"))
            c.backdrop_unsquash = cfg::get_hex_list(*bd, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs");
    }
    // These sites aren't among the inputs of overlay_codegen_config_hash, so changing them leaves
    // that hash as it is.
    if (const Value* dome = opt_table(w, "dome")) {
        if (has(*dome, "call_sites")) c.dome_call_sites = cfg::get_hex_list(*dome, "call_sites", "widescreen.dome.call_sites");
    }
}

// ---------------------------------------------------------------------------------------------
// game.toml identity, netplay, recompiler and load acceleration
// ---------------------------------------------------------------------------------------------

void read_identity(const Value& root, const std::string& file, GameConfig& c, std::string& exe_text) {
    // If both tables exist, [game] is used and [program] is ignored. BIOS profiles choose the
    // other way round.
    const Value* ident = opt_table(root, "game");
    if (!ident) ident = opt_table(root, "program");
    if (!ident) fail(fmt::format("{}: missing [game] (or [program]) block", file));
    const Value& g = *ident;
    c.name = get_string(g, "name");
    if (has(g, "id")) c.id = get_string(g, "id");
    if (has(g, "region")) c.region = get_string(g, "region");
    if (has(g, "players")) c.players = int32_t(get_int(g, "players"));
    // The text as written goes back through exe_text, because read_recompiler derives the output
    // stem from it. "exe" wins over "rom" when both are given.
    if (has(g, "exe"))
        exe_text = get_string(g, "exe");
    else if (has(g, "rom"))
        exe_text = get_string(g, "rom");
    else
        fail(fmt::format("{}: [game] missing 'exe' or 'rom' field", file));
    c.exe_path = cfg::resolve(c.project_root, exe_text);

    // The executable is opened just when at least one of the four layout keys is missing. A config
    // that states all four can be loaded without the file being there.
    const bool all_layout = has(g, "load_address") && has(g, "entry_pc") && has(g, "text_size") && has(g, "stack_base");
    std::optional<Kestrovan::PS1ExeHeader> header;
    // A parse failure isn't reported at this point; header simply stays empty. Whether that
    // matters is decided below, since entry_pc and stack_base have further fallbacks while
    // load_address and text_size throw.
    if (!all_layout) {
        std::string error;
        if (auto exe = Kestrovan::PS1ExeParser::parse_file(c.exe_path, error)) header = exe->header;
    }
    // Has to be settled before entry_pc, which may fall back to it.
    if (has(g, "load_address"))
        c.load_address = get_hex(g, "load_address", "game.load_address");
    else if (header)
        c.load_address = header->t_addr;
    else
        fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
    // Three sources in order: the config, the header's start address, then load_address when there
    // is no header.
    if (has(g, "entry_pc"))
        c.entry_pc = get_hex(g, "entry_pc", "game.entry_pc");
    else
        c.entry_pc = header ? header->pc0 : c.load_address;
    // The size from the header is rounded up to whole 4 KiB steps: 0x1801 becomes 0x2000, and
    // 0x2000 stays. The addition is done in 64 bits so that a size close to the 32-bit limit
    // doesn't wrap while rounding. A size given in the config is taken without rounding.
    if (has(g, "text_size"))
        c.text_size = get_hex(g, "text_size", "game.text_size");
    else if (header)
        c.text_size = uint32_t((uint64_t(header->t_size) + 0xFFF) / 0x1000 * 0x1000);
    else
        fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
    // A header value of 0 counts as no stack given, and so does a missing header; both end at
    // 0x801FFFF0.
    if (has(g, "stack_base"))
        c.stack_base = get_hex(g, "stack_base", "game.stack_base");
    else
        c.stack_base = (header && header->saved_regs[0] != 0) ? header->saved_regs[0] : 0x801FFFF0u;

    // The list form wins: when "discs" is there, a single "disc" is not read. The order of the
    // list is kept.
    if (has(g, "discs")) {
        for (const auto& d : toml::find<std::vector<std::string>>(g, "discs"))
            c.discs.push_back(cfg::resolve(c.project_root, d));
    } else if (has(g, "disc")) {
        c.discs.push_back(cfg::resolve(c.project_root, get_string(g, "disc")));
    }
    if (has(g, "disc_serials")) c.disc_serials = toml::find<std::vector<std::string>>(g, "disc_serials");
    // Zero is a possible CRC, so a separate flag records that a value was given.
    if (has(g, "disc_crc")) {
        c.disc_crc = get_hex(g, "disc_crc", "game.disc_crc");
        c.has_disc_crc = true;
    }
    // Stored in lower case, so a comparison with another lower-case digest doesn't depend on how
    // the file spells it.
    if (has(g, "disc_sha1")) c.disc_sha1 = cfg::lower(get_string(g, "disc_sha1"));
}

void read_netplay(const Value& root, GameConfig& c) {
    const Value* np = opt_table(root, "netplay");
    // Without the table the expectations and the viewport settings keep their defaults.
    if (!np) return;
    const Value& n = *np;
    NetplayDiscExpect& e = c.netplay_expect;
    if (has(n, "require_cue")) e.require_cue = get_bool(n, "require_cue");
    if (has(n, "required_tracks")) e.required_tracks = int32_t(get_int(n, "required_tracks"));
    // LBA 0 can't be told from an unset field by value, hence the flag.
    if (has(n, "required_leadout_lba")) {
        e.required_leadout_lba = uint32_t(get_int(n, "required_leadout_lba"));
        e.has_required_leadout = true;
    }
    // The single fingerprint and the list below go to different places: this one into
    // netplay_expect, the others into the GameConfig itself. Both are put in lower case, and
    // neither replaces the other.
    if (has(n, "required_disc_fp")) e.required_disc_fp = cfg::lower(get_string(n, "required_disc_fp"));
    if (has(n, "required_disc_fps"))
        for (const auto& fp : toml::find<std::vector<std::string>>(n, "required_disc_fps"))
            c.required_disc_fps.push_back(cfg::lower(fp));
    // Read before local_viewport_aspect, whose check depends on the result. An empty string is
    // accepted and means the same as leaving the key out.
    if (has(n, "local_viewport")) {
        c.local_viewport = cfg::lower(get_string(n, "local_viewport"));
        if (!c.local_viewport.empty() && c.local_viewport != "vertical_split")
            fail(fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'", c.local_viewport));
    }
    if (has(n, "local_viewport_aspect")) {
        c.local_viewport_aspect = cfg::lower(get_string(n, "local_viewport_aspect"));
        const std::string& a = c.local_viewport_aspect;
        // An empty aspect skips both checks, so it is fine without a local_viewport. A non-empty
        // one needs a viewport mode to apply to.
        if (!a.empty()) {
            if (a != "16:9" && a != "21:9" && a != "adaptive")
                fail(fmt::format("[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", or \"adaptive\", got '{}'", a));
            if (c.local_viewport.empty()) fail("[netplay] local_viewport_aspect requires local_viewport");
        }
    }
}

void read_recompiler(const Value& root, const std::string& file, const std::string& exe_text, GameConfig& c) {
    const Value* rc = opt_table(root, "recompiler");
    if (!rc) fail(fmt::format("{}: missing [recompiler] block", file));
    const Value& r = *rc;
    // Tested by hand to give a message that names the file and the block.
    if (!has(r, "seeds")) fail(fmt::format("{}: [recompiler] missing 'seeds' field", file));
    c.seeds = cfg::resolve(c.project_root, get_string(r, "seeds"));
    if (has(r, "bios_thunks")) c.bios_thunks = cfg::resolve(c.project_root, get_string(r, "bios_thunks"));
    if (has(r, "bios_config")) c.bios_config = cfg::resolve(c.project_root, get_string(r, "bios_config"));
    // The default goes through the same resolve step as a configured path, so "generated" also
    // hangs from the project root.
    c.out_dir = cfg::resolve(c.project_root, has(r, "out_dir") ? get_string(r, "out_dir") : "generated");
    if (has(r, "strict")) c.strict = get_bool(r, "strict");
    if (has(r, "discovery")) c.discovery = get_string(r, "discovery");
    // Runs even when the key is missing. The default in GameConfig therefore has to be one of
    // these two words, or configs without the key would stop loading. The comparison is
    // case-sensitive.
    if (c.discovery != "whole-image" && c.discovery != "reachable")
        fail(fmt::format("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", file));
    // A configured stem is used exactly as written. Otherwise the part of the exe text after its
    // last slash is taken and a .bin or .exe ending removed: "disc/GAME.EXE" gives "GAME".
    if (has(r, "out_stem")) {
        c.out_stem = get_string(r, "out_stem");
    } else {
        const size_t slash = exe_text.rfind('/');
        c.out_stem = derive_out_stem(slash == std::string::npos ? exe_text : exe_text.substr(slash + 1));
    }
    if (const toml::array* patches = opt_table_array(r, "patch")) {
        // Two separate rules: ids have to differ, and so do physical addresses. Two patches on one
        // word would make the outcome depend on their order, which the config hash sorts away.
        std::set<std::string> ids;
        std::unordered_set<uint32_t> sites;
        for (const Value& e : *patches) {
            RecompilerPatch p;
            p.id = get_string(e, "id");
            p.address = get_hex(e, "address", "recompiler.patch.address");
            p.expected = get_hex(e, "expected", "recompiler.patch.expected");
            p.replacement = get_hex(e, "replacement", "recompiler.patch.replacement");
            if (has(e, "note")) p.note = get_string(e, "note");
            if (p.id.empty()) fail("recompiler.patch.id must not be empty");
            // A patch replaces one whole instruction word, so its address has to be a multiple of
            // four.
            if (p.address & 3)
                fail(fmt::format("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", file, p.id,
                                 p.address));
            // insert() both tests and records the id, so later entries are compared with this one.
            if (!ids.insert(p.id).second) fail(fmt::format("{}: duplicate [[recompiler.patch]] id '{}'", file, p.id));
            if (!sites.insert(phys(p.address)).second)
                fail(fmt::format(
                    "{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one site)",
                    file, phys(p.address)));
            // Comes last because the move empties the strings that the messages above still print.
            c.patches.push_back(std::move(p));
        }
    }
}

void read_late_recompiler_lists(const Value& root, GameConfig& c) {
    // Looks the table up without a presence test. read_recompiler has already thrown if the block
    // is missing, so this function has to run after it.
    const Value& r = toml::find(root, "recompiler");
    if (has(r, "mod_function_entry_funcs"))
        c.mod_function_entry_funcs =
            cfg::get_hex_list(r, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs");
    if (has(r, "hot_funcs")) c.hot_funcs = cfg::get_hex_list(r, "hot_funcs", "recompiler.hot_funcs");
    if (has(r, "load_charge_batch")) c.load_charge_batch = get_bool(r, "load_charge_batch");
    if (has(r, "load_charge_batch_funcs"))
        c.load_charge_batch_funcs =
            cfg::get_hex_list(r, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs");
    // With batching on and no list, the hot functions are used. It has to follow the reading of
    // hot_funcs and of the switch above, and the copied list is what the config hash sees. An
    // explicitly empty list is treated like a missing one.
    if (c.load_charge_batch && c.load_charge_batch_funcs.empty()) c.load_charge_batch_funcs = c.hot_funcs;
}

void read_vsync_query(const Value& root, const std::string& file, GameConfig& c) {
    const Value* la = opt_table(root, "load_accel");
    // Either table may be missing; both cases end in a null pointer and leave the defaults.
    const Value* vq = la ? opt_table(*la, "vsync_query") : nullptr;
    if (!vq) return;
    const Value& v = *vq;
    const char* keys[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr", "timer1_cache_addr"};
    int present = 0;
    // Counts the keys that are there, so that the group is accepted complete or not at all. With
    // none of them the function returns at once, and the event_horizon keys below aren't read
    // either.
    for (const char* k : keys) present += has(v, k) ? 1 : 0;
    if (present == 0) return;
    if (present != 5)
        fail(fmt::format("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                         "timer1_cache_addr must be set together",
                         file));
    // Lines up with keys by index: keys[1] is "counter_addr" and dst[1] its field. Insert or
    // reorder in both arrays together, and adjust the count of 5.
    uint32_t* dst[] = {&c.vsync_query_func, &c.vsync_query_counter_addr, &c.vsync_query_gpustat_ptr_addr,
                       &c.vsync_query_timer1_ptr_addr, &c.vsync_query_timer1_cache_addr};
    for (int i = 0; i < 5; ++i) *dst[i] = get_hex(v, keys[i], fmt::format("load_accel.vsync_query.{}", keys[i]));
    if (has(v, "event_horizon_sites"))
        c.event_horizon_sites = cfg::get_hex_list(v, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites");
    if (has(v, "event_horizon_extra_sites"))
        c.event_horizon_extra_sites =
            cfg::get_hex_list(v, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites");
    if (has(v, "event_horizon_any")) c.event_horizon_any = get_bool(v, "event_horizon_any");
}

}  // namespace

// Loads a complete game.toml or throws. The steps depend on each other: the project root is needed
// to resolve paths, read_identity supplies the exe text for read_recompiler, and the late lists
// rely on the [recompiler] check made there. Widescreen and runtime settings come after that.
GameConfig load_game_config(const std::filesystem::path& path) {
    GameConfig c;
    c.config_path = absolute_or_same(path);
    const std::string file = c.config_path.string();
    std::error_code ec;
    // Checked ahead of parsing to give a plain "not found" message. The error code overload
    // reports trouble as false instead of throwing a filesystem error.
    if (!std::filesystem::exists(c.config_path, ec)) fail(fmt::format("game config not found: {}", file));
    c.project_root = find_project_root(c.config_path);
    const Value root = parse_config_file(c.config_path, true);

    std::string exe_text;
    read_identity(root, file, c, exe_text);
    read_netplay(root, c);
    read_recompiler(root, file, exe_text, c);
    // The same key is read again by read_video_table into the RuntimeConfig, so the value lives in
    // two records.
    if (const Value* video = opt_table(root, "video"))
        if (has(*video, "offer_vulkan")) c.offer_vulkan = get_bool(*video, "offer_vulkan");
    if (const Value* shards = opt_table(root, "data_shards"))
        if (has(*shards, "funcs")) c.data_shard_funcs = cfg::get_hex_list(*shards, "funcs", "data_shards.funcs");
    read_late_recompiler_lists(root, c);
    read_vsync_query(root, file, c);
    read_widescreen(root, file, c);
    // The runtime settings form a record of their own inside GameConfig. The project root goes
    // along because memcard_dir is resolved against it.
    c.runtime = parse_runtime_block(root, c.project_root);
    return c;
}

// ---------------------------------------------------------------------------------------------
// Runtime block: [localization], [runtime], [tolvane_timing], [video], [audio], [controller]
// ---------------------------------------------------------------------------------------------

namespace {

// Used for the single table and for entries of the list; context is the prefix that tells them
// apart in messages. The route is appended after its last check, so routes never receives a
// half-read one.
void read_route(const Value& t, const std::string& context, std::vector<RuntimeConfig::WarmCdRoute>& routes) {
    if (!has(t, "arm_lba") || !has(t, "lbas")) fail(context + " arm_lba and lbas are required");
    RuntimeConfig::WarmCdRoute route;
    const int64_t arm = get_int(t, "arm_lba");
    if (!in_range(arm, 0, 0x7FFFFFFF)) fail(fmt::format("{} arm_lba out of range: {}", context, arm));
    const toml::array& lbas = toml::find<toml::array>(t, "lbas");
    // The lower limit matters below: the duplicate test calls front(), which needs at least one
    // entry in the new route and in those stored earlier.
    if (lbas.empty() || lbas.size() > 64) fail(context + " lbas must contain 1..64 entries");
    // Values are tested up to 0x7FFFFFFF, so the cast to int32_t keeps them unchanged.
    for (const Value& v : lbas) {
        const int64_t lba = v.as_integer();
        if (!in_range(lba, 0, 0x7FFFFFFF)) fail(fmt::format("{} LBA out of range: {}", context, lba));
        route.lbas.push_back(int32_t(lba));
    }
    if (has(t, "instant_max_per_frame")) {
        const int64_t n = get_int(t, "instant_max_per_frame");
        if (!in_range(n, 1, 4096)) fail(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", context, n));
        route.instant_max_per_frame = int32_t(n);
    }
    route.arm_lba = int32_t(arm);
    // Two routes clash when both the arm LBA and the first LBA agree. Arm 100 with first LBA 200
    // and arm 100 with first LBA 300 can stand side by side; differences further down the list
    // don't help.
    for (const auto& r : routes)
        if (r.arm_lba == route.arm_lba && r.lbas.front() == route.lbas.front())
            fail(fmt::format("{} duplicates route arm {} / first LBA {}", context, route.arm_lba, route.lbas.front()));
    routes.push_back(std::move(route));
}

void check_persist_dir(const std::string& dir) {
    const char* field = "runtime.overlay_capture_persist_dir";
    // A std::string can hold a NUL, but an interface that takes a C string would stop there and
    // see a shorter path than the one checked here.
    if (dir.find('\0') != std::string::npos) fail(fmt::format("{} must not contain a NUL byte", field));
    const auto ascii_letter = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); };
    // Refuses a leading slash or backslash and a drive prefix such as "C:", including the form
    // "C:dir". This is done on the text itself, so the outcome is the same on each platform. An
    // empty string passes.
    if (!dir.empty() && (dir[0] == '/' || dir[0] == '\\' || (dir.size() >= 2 && dir[1] == ':' && ascii_letter(dir[0]))))
        fail(fmt::format("{} must be project-relative", field));
    size_t start = 0;
    // Cuts the text at both kinds of slash and looks for a part that is exactly two dots. "a/../b"
    // and "a\\.." are refused, while "a..b" and "..." pass. When no separator is left, end becomes
    // the size and start moves one past it, which ends the loop after the last part has been
    // tested.
    while (start <= dir.size()) {
        size_t end = dir.find_first_of("/\\", start);
        if (end == std::string::npos) end = dir.size();
        if (dir.compare(start, end - start, "..") == 0 && end - start == 2)
            fail(fmt::format("{} must stay inside the project", field));
        start = end + 1;
    }
}

void read_runtime_table(const Value& r, const std::filesystem::path& project_root, RuntimeConfig& rc) {
    // Overrides what parse_runtime_block took from [localization], because this function is called
    // after that step.
    if (has(r, "language")) rc.language = get_string(r, "language");
    if (has(r, "debug_port")) {
        const int64_t port = get_int(r, "debug_port");
        // The test comes before the cast to 16 bits, where 65536 would turn into 0. The has_ flag
        // beside it tells a configured value from the default, as it does for the keys that
        // follow.
        if (!in_range(port, 0, 65535)) fail(fmt::format("[runtime] debug_port out of range (0..65535): {}", port));
        rc.debug_port = uint16_t(port);
        rc.has_debug_port = true;
    }
    // The flag is set even for an empty title, unlike the overlay commands further down, where
    // empty means not set.
    if (has(r, "window_title")) {
        rc.window_title = get_string(r, "window_title");
        rc.has_window_title = true;
    }
    if (has(r, "controller")) {
        // Put in lower case before the comparison, so "DualShock" is accepted and stored as
        // "dualshock".
        const std::string ctl = cfg::lower(get_string(r, "controller"));
        if (ctl != "digital" && ctl != "dualshock")
            fail(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", ctl));
        rc.controller = ctl;
        rc.has_controller = true;
    }
    if (has(r, "memcard_dir")) {
        rc.memcard_dir = cfg::resolve(project_root, get_string(r, "memcard_dir"));
        rc.has_memcard_dir = true;
    }
    if (has(r, "disc_speed")) {
        rc.disc_speed = get_string(r, "disc_speed");
        rc.has_disc_speed = true;
    }
    if (has(r, "instant_max_per_frame")) {
        // The same limits, 1 to 4096, apply to the value a single warm CD route may carry.
        const int64_t n = get_int(r, "instant_max_per_frame");
        if (!in_range(n, 1, 4096)) fail(fmt::format("[runtime] instant_max_per_frame out of range (1..4096): {}", n));
        rc.instant_max_per_frame = uint32_t(n);
        rc.has_instant_max_per_frame = true;
    }
    // The old form still works: it warns on stderr and then adds its route to the same vector as
    // the list below. A list entry that repeats it is therefore refused as a duplicate.
    if (has(r, "warm_cd_route")) {
        std::fputs("kestrovan: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n", stderr);
        const Value& single = toml::find(r, "warm_cd_route");
        (void)single.as_table();
        read_route(single, "[runtime.warm_cd_route]", rc.warm_cd_routes);
    }
    if (has(r, "warm_cd_routes")) {
        const Value& list = toml::find(r, "warm_cd_routes");
        // is_array() is asked first, because as_array() throws the library's own error for another
        // type. An empty list is refused; leave the key out instead.
        if (!list.is_array() || list.as_array().empty() || list.as_array().size() > 16)
            fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
        size_t n = 0;
        for (const Value& e : list.as_array()) {
            if (!e.is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
            // Entries are numbered from 0 in messages, and n++ advances the number for the next
            // one.
            read_route(e, fmt::format("[[runtime.warm_cd_routes]] entry {}", n++), rc.warm_cd_routes);
        }
    }
    // Plain switches without a has_ flag: after loading, a configured value equal to the default
    // looks the same as a missing key.
    const std::pair<const char*, bool*> flags[] = {
        {"fast_boot", &rc.fast_boot},
        {"openbios", &rc.openbios},
        {"bios_hle", &rc.bios_hle},
        {"bios_hle_keep_intro", &rc.bios_hle_keep_intro},
        {"hle_scheduler", &rc.hle_scheduler},
        {"overlay_cache", &rc.overlay_cache},
        {"overlay_capture_history", &rc.overlay_capture_history},
    };
    for (const auto& [key, dst] : flags)
        if (has(r, key)) *dst = get_bool(r, key);
    if (has(r, "overlay_capture_persist_dir")) {
        rc.overlay_capture_persist_dir = get_string(r, "overlay_capture_persist_dir");
        // Checked after the assignment, which does no harm: a failure throws and the record is
        // dropped with it.
        check_persist_dir(rc.overlay_capture_persist_dir);
    }
    if (has(r, "turbo_loads")) {
        rc.turbo_loads = get_bool(r, "turbo_loads");
        rc.has_turbo_loads = true;
    }
    if (has(r, "offer_turbo_loads")) {
        rc.offer_turbo_loads = get_bool(r, "offer_turbo_loads");
        rc.has_offer_turbo_loads = true;
    }
    if (has(r, "turbo_audio_sink")) rc.turbo_audio_sink = get_bool(r, "turbo_audio_sink");
    if (has(r, "idle_skip")) rc.idle_skip = get_bool(r, "idle_skip");
    // The flag follows the text, so an empty command counts as none given.
    if (has(r, "overlay_autocompile_cmd")) {
        rc.overlay_autocompile_cmd = get_string(r, "overlay_autocompile_cmd");
        rc.has_overlay_autocompile_cmd = !rc.overlay_autocompile_cmd.empty();
    }
    if (has(r, "overlay_autocompile_cmd_tcc")) {
        rc.overlay_autocompile_cmd_tcc = get_string(r, "overlay_autocompile_cmd_tcc");
        rc.has_overlay_autocompile_cmd_tcc = !rc.overlay_autocompile_cmd_tcc.empty();
    }
    if (has(r, "overlay_backend")) rc.overlay_backend = get_string(r, "overlay_backend");
    // Takes a hex string or a TOML integer, so "0x80010000" and 0x80010000 mean the same.
    if (has(r, "overlay_region_floor")) {
        const Value& v = toml::find(r, "overlay_region_floor");
        const char* range = "[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix allowed)";
        uint32_t floor;
        if (v.is_string()) {
            floor = uint32_t(parse_hex(v.as_string(), "runtime.overlay_region_floor"));
        } else {
            const int64_t n = v.as_integer();
            // Has to precede the cast; a negative number would otherwise wrap into a large
            // address.
            if (!in_range(n, 0, 0xFFFFFFFFLL)) fail(fmt::format("{}: {}", range, n));
            floor = uint32_t(n);
        }
        // The limits apply to the physical address, while the stored value keeps its segment
        // prefix. 0x80010000 has the physical part 0x10000 and just passes; 0x80200000 has
        // 0x200000 and is refused.
        const uint32_t physical = floor & 0x1FFFFFFFu;
        if (physical < 0x10000 || physical > 0x1FFFFF) fail(fmt::format("{}: 0x{:08X}", range, floor));
        rc.overlay_region_floor = floor;
        rc.has_overlay_region_floor = true;
    }
    if (has(r, "overlay_native_block"))
        cfg::append_hex_list(r, "overlay_native_block", "runtime.overlay_native_block", rc.overlay_native_block);
}

// Index of `text` in `names`, or -1.
int pick(const std::string& text, std::initializer_list<const char*> names) {
    int i = 0;
    for (const char* n : names) {
        if (text == n) return i;
        ++i;
    }
    return -1;
}

void read_video_table(const Value& v, RuntimeConfig& rc) {
    auto flag = [&](const char* key, bool& dst) {
        if (has(v, key)) dst = get_bool(v, key);
    };
    // The message is chosen at run time, so fmt can't check it while compiling and fmt::runtime is
    // required. It has to contain one placeholder, for the number.
    auto ranged = [&](const char* key, int64_t lo, int64_t hi, const char* message, uint32_t& dst) {
        if (!has(v, key)) return;
        const int64_t n = get_int(v, key);
        if (!in_range(n, lo, hi)) fail(fmt::format(fmt::runtime(message), n));
        dst = uint32_t(n);
    };
    // Stores the position of the word in the list, which makes the order of names part of the
    // setting's meaning: "nearest" is 0 and "bilinear" is 1. Add new names at the end to keep the
    // present numbers. The match is case-sensitive.
    auto named = [&](const char* key, std::initializer_list<const char*> names, const char* message, uint32_t& dst) {
        if (!has(v, key)) return;
        const std::string text = get_string(v, key);
        const int i = pick(text, names);
        if (i < 0) fail(fmt::format(fmt::runtime(message), text));
        dst = uint32_t(i);
    };
    ranged("supersampling", 1, 4, "[video] supersampling out of range (1..4): {}", rc.supersampling);
    ranged("window_width", 640, 7680, "[video] window_width out of range (640..7680): {}", rc.window_width);
    flag("antialiasing", rc.antialiasing);
    named("texture_filtering", {"nearest", "bilinear"}, "[video] texture_filtering must be \"nearest\" or \"bilinear\": {}",
          rc.texture_filtering);
    // Shares its first two numbers with texture_filtering; "sharp" is 2 and "bicubic" is 3.
    named("fmv_filter", {"nearest", "bilinear", "sharp", "bicubic"},
          "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}", rc.fmv_filter);
    named("renderer", {"software", "opengl", "vulkan"}, "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}",
          rc.renderer);
    flag("offer_vulkan", rc.offer_vulkan);
    flag("geometry_correction", rc.geometry_correction);
    flag("perspective_texturing", rc.perspective_texturing);
    flag("pgxp_cpu_mode", rc.pgxp_cpu_mode);
    if (has(v, "pgxp_tolerance")) rc.pgxp_tolerance = cfg::get_float(v, "pgxp_tolerance");
    named("crt_filter", {"raw", "crt", "composite", "trinitron"},
          "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}", rc.crt_filter);
    flag("scanlines", rc.scanlines);
    // Out-of-range strengths are pulled to the nearest limit instead of refused: 1.5 becomes 1.0
    // and -0.2 becomes 0.0.
    if (has(v, "scanline_strength")) {
        const double s = cfg::get_float(v, "scanline_strength");
        rc.scanline_strength = s < 0.0 ? 0.0 : (s > 1.0 ? 1.0 : s);
    }
    flag("auto_skip_fmv", rc.auto_skip_fmv);
    flag("offer_skip_fmv", rc.offer_skip_fmv);
    if (has(v, "fmv_skip_total_table")) rc.fmv_skip_total_table = uint32_t(get_int(v, "fmv_skip_total_table"));
    if (has(v, "fmv_skip_movie_id")) rc.fmv_skip_movie_id = uint32_t(get_int(v, "fmv_skip_movie_id"));
    if (has(v, "fmv_skip_end_total")) rc.fmv_skip_end_total = uint32_t(get_int(v, "fmv_skip_end_total"));
    flag("fmv_skip_no_xa", rc.fmv_skip_no_xa);
    if (has(v, "fmv_skip_no_xa_hold")) {
        const uint32_t hold = uint32_t(get_int(v, "fmv_skip_no_xa_hold"));
        if (hold < 4 || hold > 3600) fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        rc.fmv_skip_no_xa_hold = hold;
    }
    flag("low_latency_input", rc.low_latency_input);
    if (has(v, "vsync")) {
        // Two spellings are accepted for on and for off. Adaptive is stored as -1, so a test for
        // non-zero covers both on and adaptive.
        const std::string text = get_string(v, "vsync");
        if (text == "on" || text == "vsync")
            rc.vsync = 1;
        else if (text == "off" || text == "immediate")
            rc.vsync = 0;
        else if (text == "adaptive")
            rc.vsync = -1;
        else
            fail(fmt::format("[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": {}", text));
    }
    flag("frame_interpolation", rc.frame_interpolation);
    if (has(v, "frame_interpolation_fps")) {
        const int32_t fps = int32_t(get_int(v, "frame_interpolation_fps"));
        // Zero is the one value below 90 that passes, and it means the display's rate. Negative
        // numbers are refused by the same test.
        if (fps != 0 && fps < 90) fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        rc.frame_interpolation_fps = fps;
    }
    flag("offer_frame_interpolation", rc.offer_frame_interpolation);
    if (has(v, "aspect_ratio")) {
        const std::string text = get_string(v, "aspect_ratio");
        // The parser writes both outputs or neither, so the pair in rc can't end up half changed.
        if (!parse_aspect_ratio(text, rc.aspect_w, rc.aspect_h))
            fail(fmt::format("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 "
                             "(e.g. \"4:3\", \"16:9\"): {}",
                             text));
    }
}

void read_controller_table(const Value& t, RuntimeConfig& rc) {
    auto analog = [&](const char* key, std::initializer_list<int32_t*> modes) {
        if (!has(t, key)) return;
        // Turns the boolean into the mode numbers used by pad_mode_from_string: true gives 1 for
        // analog, false gives 2 for digital.
        const int32_t mode = 2 - (get_bool(t, key) ? 1 : 0);
        for (int32_t* m : modes) *m = mode;
        rc.has_pad_modes = true;
    };
    auto mode_text = [&](const char* key, std::initializer_list<int32_t*> modes) {
        if (!has(t, key)) return;
        // An unknown word counts as analog through the fallback 1, while "hybrid" throws.
        const int32_t mode = pad_mode_from_string(get_string(t, key), 1);
        for (int32_t* m : modes) *m = mode;
        rc.has_pad_modes = true;
    };
    // Later calls overwrite earlier ones. The default comes before the player keys so that those
    // can refine it, and the text keys come after the boolean ones. As a result default_mode also
    // replaces p1_analog: with p1_analog = false and default_mode = "analog", player 1 ends at 1.
    analog("default_analog", {&rc.p1_mode, &rc.p2_mode});
    analog("p1_analog", {&rc.p1_mode});
    analog("p2_analog", {&rc.p2_mode});
    mode_text("default_mode", {&rc.p1_mode, &rc.p2_mode});
    mode_text("p1_mode", {&rc.p1_mode});
    mode_text("p2_mode", {&rc.p2_mode});
    if (has(t, "p1_device")) {
        rc.p1_device = get_string(t, "p1_device");
        // An empty name counts as no device chosen.
        rc.has_p1_device = !rc.p1_device.empty();
    }
    if (has(t, "p2_device")) {
        rc.p2_device = get_string(t, "p2_device");
        rc.has_p2_device = !rc.p2_device.empty();
    }
    if (has(t, "lock_mode")) rc.lock_mode = get_bool(t, "lock_mode");
    if (has(t, "lock_device")) rc.lock_device = get_bool(t, "lock_device");
    if (has(t, "deadzone")) {
        const int64_t v = get_int(t, "deadzone");
        // The limit of 32767 is the top of a signed 16-bit range; anti_deadzone below uses the
        // same one.
        if (!in_range(v, 0, 32767)) fail(fmt::format("[controller] deadzone out of range (0..32767): {}", v));
        rc.deadzone = uint32_t(v);
        rc.has_deadzone = true;
    }
    if (has(t, "multitap_port")) {
        const int64_t v = get_int(t, "multitap_port");
        // Ports are counted from 1 here, so 0 is refused rather than taken as the first port.
        if (v != 1 && v != 2) fail(fmt::format("[controller] multitap_port must be 1 or 2, got {}", v));
        rc.multitap_port = uint32_t(v);
        rc.has_multitap_port = true;
    }
    if (has(t, "multitap_analog")) {
        rc.multitap_analog = get_bool(t, "multitap_analog");
        rc.has_multitap_analog = true;
    }
    if (has(t, "legacy_pad_config")) rc.legacy_pad_config = get_bool(t, "legacy_pad_config");
    if (has(t, "anti_deadzone")) {
        const int64_t v = get_int(t, "anti_deadzone");
        if (!in_range(v, 0, 32767)) fail(fmt::format("[controller] anti_deadzone out of range (0..32767): {}", v));
        rc.anti_deadzone = uint32_t(v);
        rc.has_anti_deadzone = true;
    }
}

}  // namespace

// Builds the runtime settings from an already parsed document. The tables read here are optional,
// and a missing one leaves its defaults in place. The order of the steps matters for language,
// which more than one table can set.
RuntimeConfig parse_runtime_block(const toml::value& root, const std::filesystem::path& project_root) {
    RuntimeConfig rc;
    if (const Value* loc = opt_table(root, "localization")) {
        if (has(*loc, "language")) rc.language = get_string(*loc, "language");
        // Read after "language", so it wins when both are there; a language in [runtime] later
        // replaces either.
        if (has(*loc, "default")) rc.language = get_string(*loc, "default");
        // A value that isn't an array is passed over. Inside an array, however, an element that
        // isn't a table throws.
        if (has(*loc, "languages") && toml::find(*loc, "languages").is_array()) {
            for (const Value& e : toml::find(*loc, "languages").as_array()) {
                (void)e.as_table();
                // An entry without a code is skipped, and one with an empty code is dropped below.
                // Neither stops the load, so the resulting list can be shorter than the one in the
                // file.
                if (!has(e, "code")) continue;
                RuntimeConfig::LanguageOption lang;
                lang.code = get_string(e, "code");
                // Uses the code itself as the visible label when none is given.
                lang.label = has(e, "label") ? get_string(e, "label") : lang.code;
                if (!lang.code.empty()) rc.languages.push_back(std::move(lang));
            }
        }
    }
    if (const Value* r = opt_table(root, "runtime")) read_runtime_table(*r, project_root, rc);
    if (const Value* t = opt_table(root, "tolvane_timing")) {
        // The table's presence alone sets this flag, even when the table is empty.
        rc.has_tolvane_timing = true;
        if (has(*t, "mode")) rc.tolvane_mode = cfg::lower(get_string(*t, "mode"));
        const std::pair<const char*, uint32_t*> extras[] = {{"extra_early", &rc.tolvane_extra_early},
                                                            {"extra_late", &rc.tolvane_extra_late}};
        // Both values share the range 0 to 60, tested in 64 bits before they are narrowed.
        for (const auto& [key, dst] : extras) {
            if (!has(*t, key)) continue;
            const int64_t v = get_int(*t, key);
            if (!in_range(v, 0, 60)) fail(fmt::format("[tolvane_timing] {} out of range (0..60): {}", key, v));
            *dst = uint32_t(v);
        }
    }
    if (const Value* v = opt_table(root, "video")) read_video_table(*v, rc);
    if (const Value* a = opt_table(root, "audio")) {
        if (has(*a, "buffer_ms")) {
            const int64_t ms = get_int(*a, "buffer_ms");
            // Both ends count as valid, so 30 and 500 are accepted.
            if (!in_range(ms, 30, 500)) fail(fmt::format("[audio] buffer_ms out of range (30..500): {}", ms));
            rc.buffer_ms = uint32_t(ms);
        }
        if (has(*a, "spu_hq")) rc.spu_hq = get_bool(*a, "spu_hq");
    }
    if (const Value* t = opt_table(root, "controller")) read_controller_table(*t, rc);
    return rc;
}

// ---------------------------------------------------------------------------------------------
// game_options.toml
// ---------------------------------------------------------------------------------------------

std::vector<GameOption> load_game_options(const std::filesystem::path& path) {
    std::vector<GameOption> options;
    std::error_code ec;
    // Options are optional: an empty path or a missing file gives an empty list. Once the file
    // exists, a fault in it throws, and the options read up to then are lost with the local
    // vector.
    if (path.empty() || !std::filesystem::exists(path, ec)) return options;
    const Value root = parse_config_file(path, false);
    if (!has(root, "option")) return options;
    for (const Value& e : toml::find<toml::array>(root, "option")) {
        (void)e.as_table();
        GameOption o;
        // Read first because the messages for the other fields quote it.
        o.name = get_string(e, "name");
        o.addr = uint32_t(parse_hex(get_string(e, "addr"), fmt::format("game_options [[option]] '{}' addr", o.name)));
        // Checked before narrowing: a huge size must not wrap into 1 or 2.
        const int64_t size = get_int(e, "size");
        if (size != 1 && size != 2) fail(fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size));
        o.size = uint32_t(size);
        if (has(e, "init_store_pc"))
            o.init_store_pc =
                uint32_t(parse_hex(get_string(e, "init_store_pc"), fmt::format("game_options '{}' init_store_pc", o.name)));
        // A range exists just when "max" is given; "min" on its own is not read. A missing min
        // counts as 0, so max = -1 without a min is refused, while min = -5 with max = -1 passes.
        if (has(e, "max")) {
            o.max = get_int(e, "max");
            o.min = has(e, "min") ? get_int(e, "min") : 0;
            if (o.max < o.min) fail(fmt::format("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min));
            o.has_range = true;
        }
        options.push_back(std::move(o));
    }
    return options;
}

// ---------------------------------------------------------------------------------------------
// BIOS profiles
// ---------------------------------------------------------------------------------------------

BiosProfile load_bios_config(const std::filesystem::path& path) {
    // Loads a BIOS profile in much the same order as a game config, but without reading a layout
    // from a file header: load_address and text_size have to be in the profile.
    BiosProfile b;
    b.config_path = absolute_or_same(path);
    const std::string file = b.config_path.string();
    std::error_code ec;
    if (!std::filesystem::exists(b.config_path, ec) || ec) fail(fmt::format("config file not found: {}", file));
    // Found before parsing, since the ROM, seeds and output paths below are resolved against it.
    b.project_root = find_project_root(b.config_path);
    const Value root = parse_config_file(b.config_path, false);

    // Refused outright instead of ignored, so that an option placed in the wrong file doesn't go
    // unnoticed. It is tested ahead of the other blocks and so is reported first.
    if (has(root, "runtime"))
        fail(fmt::format(
            "{}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime options "
            "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
            "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
            "kernel-call HLE tier.)",
            file));

    // [program] comes first here and [game] is the fallback, the reverse of game.toml. In the same
    // way "rom" is preferred to "exe" below.
    const Value* prog = opt_table(root, "program");
    if (!prog) prog = opt_table(root, "game");
    if (!prog) fail(fmt::format("{}: missing [program] (or [game]) block", file));
    const Value& p = *prog;
    b.name = get_string(p, "name");
    if (has(p, "id")) b.id = get_string(p, "id");
    std::string rom_text;
    if (has(p, "rom"))
        rom_text = get_string(p, "rom");
    else if (has(p, "exe"))
        rom_text = get_string(p, "exe");
    else
        fail(fmt::format("{}: [program] missing 'rom' or 'exe' field", file));
    b.rom = cfg::resolve(b.project_root, rom_text);
    // When the configured image isn't there, a candidate with the same model token is looked for,
    // first in the image's own directory and then in its "bios" subdirectory. If neither has one,
    // b.rom keeps the configured path and no error is raised here.
    if (!b.rom.empty() && !std::filesystem::exists(b.rom, ec)) {
        const std::string token = bios_model_token(b.rom);
        std::filesystem::path hit = find_bios_rom_candidate(b.rom.parent_path(), token);
        if (hit.empty()) hit = find_bios_rom_candidate(b.rom.parent_path() / "bios", token);
        if (!hit.empty()) b.rom = hit;
    }
    b.load_address = get_hex(p, "load_address", "program.load_address");
    // Without an entry point, execution is taken to start at the load address.
    b.entry_pc = has(p, "entry_pc") ? get_hex(p, "entry_pc", "program.entry_pc") : b.load_address;
    // Kept as written; the rounding that read_identity applies to a header size has no counterpart
    // here.
    b.text_size = get_hex(p, "text_size", "program.text_size");
    if (const Value* image = opt_table(p, "image")) {
        if (has(*image, "sha256")) b.image_sha256 = get_string(*image, "sha256");
        if (has(*image, "redistributable")) b.redistributable = get_bool(*image, "redistributable");
    }

    const Value* rc = opt_table(root, "recompiler");
    if (!rc) fail(fmt::format("{}: missing [recompiler] block", file));
    const Value& r = *rc;
    // Same demand as in game.toml: a profile without seeds is refused with a message that names
    // the file.
    if (!has(r, "seeds")) fail(fmt::format("{}: [recompiler] missing 'seeds' field", file));
    b.seeds = cfg::resolve(b.project_root, get_string(r, "seeds"));
    b.out_dir = cfg::resolve(b.project_root, has(r, "out_dir") ? get_string(r, "out_dir") : "generated");
    if (has(r, "strict")) b.strict = get_bool(r, "strict");
    if (has(r, "out_stem")) {
        b.out_stem = get_string(r, "out_stem");
    } else {
        // Derived from the text in the profile and not from b.rom, so a substitute image found
        // above doesn't change the names of the generated files.
        const size_t slash = rom_text.rfind('/');
        b.out_stem = derive_out_stem(slash == std::string::npos ? rom_text : rom_text.substr(slash + 1));
    }
    if (const toml::array* vectors = opt_table_array(r, "bios_vectors")) {
        for (const Value& e : *vectors) {
            BiosProfile::Vector v;
            v.ram_addr = get_hex(e, "ram_addr", "bios_vectors.ram_addr");
            v.index_reg = uint32_t(get_int(e, "index_reg"));
            v.table_rom_addr = get_hex(e, "table_rom_addr", "bios_vectors.table_rom_addr");
            v.table_count = uint32_t(get_int(e, "table_count"));
            // The one optional field of a vector. When it is missing, the default in
            // BiosProfile::Vector stays.
            if (has(e, "table_ram_addr")) v.table_ram_addr = get_hex(e, "table_ram_addr", "bios_vectors.table_ram_addr");
            b.bios_vectors.push_back(v);
        }
    }
    if (const toml::array* aliases = opt_table_array(r, "bios_aliases")) {
        for (const Value& e : *aliases)
            b.bios_aliases.push_back({get_hex(e, "ram_addr", "bios_aliases.ram_addr"),
                                      get_hex(e, "target_key", "bios_aliases.target_key")});
    }
    if (const toml::array* slots = opt_table_array(r, "install_slots")) {
        // Just the address is kept from an entry, so the vector is a plain list in file order.
        for (const Value& e : *slots) b.install_slots.push_back(get_hex(e, "ram_addr", "install_slots.ram_addr"));
    }
    if (const Value* model = opt_table(r, "address_model")) {
        // Checked but not stored: the key may state 0x1FFFFFFF, the mask that phys() uses, and
        // nothing else. The comparison uses the full 64-bit result, so a longer number with the
        // same low half is refused too.
        if (has(*model, "normalize_mask") &&
            parse_hex(get_string(*model, "normalize_mask"), "address_model.normalize_mask") != 0x1FFFFFFFu)
            fail(fmt::format("{}: address_model.normalize_mask must be 0x1FFFFFFF", file));
        if (const toml::array* copies = opt_table_array(*model, "copy")) {
            for (const Value& e : *copies) {
                BiosProfile::Copy cp;
                cp.name = get_string(e, "name");
                cp.rom_lo = get_hex(e, "rom_lo", "address_model.copy.rom_lo");
                cp.rom_hi = get_hex(e, "rom_hi", "address_model.copy.rom_hi");
                cp.ram_lo = get_hex(e, "ram_lo", "address_model.copy.ram_lo");
                cp.runtime_base = get_hex(e, "runtime_base", "address_model.copy.runtime_base");
                // The word is reduced to a boolean below, so it has to be one of exactly two
                // spellings; otherwise a typing error would silently mean "rom".
                const std::string key = get_string(e, "dispatch_key");
                if (key != "ram" && key != "rom")
                    fail(fmt::format("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", file,
                                     cp.name, key));
                cp.dispatch_from_ram = key == "ram";
                if (has(e, "kernel_bless")) cp.kernel_bless = get_bool(e, "kernel_bless");
                // cp is moved from here, so messages that quote its name have to come before this
                // line.
                b.copies.push_back(std::move(cp));
            }
        }
    }
    // Both addresses are optional and are read independently, so a profile may supply one without
    // the other.
    if (const Value* ex = opt_table(r, "runtime_exports")) {
        if (has(*ex, "shell_entry_phys"))
            b.shell_entry_phys = get_hex(*ex, "shell_entry_phys", "runtime_exports.shell_entry_phys");
        if (has(*ex, "deliver_event_ret"))
            b.deliver_event_ret = get_hex(*ex, "deliver_event_ret", "runtime_exports.deliver_event_ret");
    }
    return b;
}

}  // namespace KestrovanV4
