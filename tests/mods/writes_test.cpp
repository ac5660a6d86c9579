// Guarded writes: option encodings and the conversion of patches into writes, then the merges of
// writes, overlays and plugins with their duplicate, guard and collision rules. Writes are shown
// as the plan's canonical lines, so a case reads as the plan would spell it.
#include <gtest/gtest.h>

#include <limits>

#include "mods/mod_packages_resolver.h"

using namespace KestrovanV4;

namespace {

using Write = ModResolution::Write;

// Bad text fails the running test but still returns a value. Empty text is valid and gives no
// bytes, which the builders below use for a patch without literal replacement bytes.
ModBytes hex(std::string_view text) {
    ModBytes out;
    EXPECT_TRUE(parse_hex_bytes(text, out)) << text;
    return out;
}

// Canonical lines of the writes, overlays and plugins, then the errors after "!".
std::string show(const ModResolution& plan) {
    // The parts not under test are passed empty, so a case's text depends on the writes, overlays
    // and plugins alone. Their lines come in that order whatever order they were merged in.
    std::string text = canonical_resolution({}, {}, plan.writes, plan.overlays, {}, plan.plugins, {}, "");
    text.erase(0, text.find('\n') + 1);  // "source_disc=\n"
    // Errors follow the kept entries, so one string checks both what survived and what was
    // refused.
    for (const auto& e : plan.errors) text += "! " + e + "\n";
    return text;
}

ModPatch literal(int64_t address, std::string_view expected, std::string_view replace) {
    ModPatch p;
    p.feature = "f";
    p.address = address;
    p.expected = hex(expected);
    p.replace = hex(replace);
    return p;
}

// The replacement starts out empty and is to be made from option a: the addend is added to its
// value, and the encoded bytes go at the given offset within the expected bytes.
ModPatch from_option(std::string_view expected, ModValueEncoding encoding, int64_t offset = 0, int64_t addend = 0,
                     bool omit = false) {
    ModPatch p = literal(0x100, expected, "");
    p.replace_from.option = "a";
    p.replace_from.encoding = encoding;
    p.replace_from.offset = offset;
    p.replace_from.addend = addend;
    p.replace_from.omit_when_default = omit;
    return p;
}

// Leaves the literal bytes empty, since the value of the option supplies them. The offset counts
// from the patch address.
ModPatchField option_field(int64_t offset, ModValueEncoding encoding, std::string option = "a") {
    ModPatchField f;
    f.offset = offset;
    f.option = std::move(option);
    f.encoding = encoding;
    return f;
}

ModPatchField literal_field(int64_t offset, std::string_view bytes) {
    ModPatchField f;
    f.offset = offset;
    f.replace = hex(bytes);
    return f;
}

TEST(ModWrites, EncodingsAndPatchConversion) {
    // Package p, feature f, integer option a (default 7) whose value the case sets.
    ModPackage package;
    package.id = "p";
    ModFeature feature;
    feature.id = "f";
    feature.name = "F";
    package.features.push_back(feature);
    ModOption option;
    option.feature = "f";
    option.id = "a";
    option.type = ModOptionType::integer;
    // The widest maximum keeps the option's own range from getting in the way of large values such
    // as 305419896. What limits them is then the encoding.
    option.max = std::numeric_limits<int64_t>::max();
    option.default_value = "7";
    package.options.push_back(option);

    // A sparse patch guards the whole of expected but replaces just its fields, so its own
    // replacement bytes stay empty.
    auto sparse = [](std::string_view expected, std::vector<ModPatchField> fields) {
        ModPatch p = literal(0x100, expected, "");
        p.fields = std::move(fields);
        return p;
    };
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // The message names the option and not the encoding, so the u32le case that overflows expects
    // it too.
    const std::string kU8 = "! p/f: could not encode replace_from option a\n";
    struct Case {
        const char* name;
        ModPatch patch;
        const char* value;  // stored value of a; null keeps the default 7
        std::string want;
    };
    // 4660 is 0x1234, stored as 34 12 over the last two bytes. 65535 + 1 is 0x10000, stored as 00
    // 00 01 00. 305419896 is 0x12345678: 3412 goes into the first instruction word and 7856 into
    // the second, each leaving the upper half of its word alone. The value must be plain decimal,
    // so +5 and 05 are refused. With omit set, the default value drops the write and 5 keeps it
    // even though it equals the stock byte; without omit, a write that changes nothing is dropped.
    const Case cases[] = {
        {"literal", literal(0x1f4, "ffffffff", "0a0b0c0d"), nullptr, "main_exe@1f4:ffffffff>0a0b0c0d:p:f\n"},
        {"u16le at offset 2", from_option("11223344", ModValueEncoding::u16le, 2), "4660", "main_exe@100:11223344>11223412:p:f\n"},
        {"u32le with addend", from_option("00000000", ModValueEncoding::u32le, 0, 1), "65535", "main_exe@100:00000000>00000100:p:f\n"},
        {"lui/ori keeps opcode bytes", from_option("aaaaaaaabbbbbbbb", ModValueEncoding::mips_lui_ori_u32), "305419896",
         "main_exe@100:aaaaaaaabbbbbbbb>3412aaaa7856bbbb:p:f\n"},
        {"u8 256", from_option("00", ModValueEncoding::u8), "256", kU8},
        {"u8 -1", from_option("00", ModValueEncoding::u8), "-1", kU8},
        {"u8 +5", from_option("00", ModValueEncoding::u8), "+5", kU8},
        {"u8 05", from_option("00", ModValueEncoding::u8), "05", kU8},
        {"addend past 2^63-1", from_option("00000000", ModValueEncoding::u32le, 0, kMax), "1", kU8},
        {"negative sum", from_option("00", ModValueEncoding::u8, 0, -8), "7", kU8},
        {"omit, default value", from_option("00", ModValueEncoding::u8, 0, 0, true), nullptr, ""},
        {"omit, stock bytes from another value", from_option("05", ModValueEncoding::u8, 0, 0, true), "5",
         "main_exe@100:05>05:p:f\n"},
        {"no omit, stock bytes", from_option("05", ModValueEncoding::u8), "5", ""},
        {"sparse fields sorted", sparse("0011223344", {literal_field(3, "ff"), option_field(0, ModValueEncoding::u8)}), "9",
         "sparse_main_exe@100:guard=0011223344:owned=0=09,3=ff,:p:f\n"},
        {"sparse lui/ori field: two fields", sparse("aaaaaaaabbbbbbbb", {option_field(0, ModValueEncoding::mips_lui_ori_u32)}),
         "305419896", "sparse_main_exe@100:guard=aaaaaaaabbbbbbbb:owned=0=3412,4=7856,:p:f\n"},
        {"sparse field at stock bytes dropped", sparse("0700", {option_field(0, ModValueEncoding::u8), literal_field(1, "01")}),
         nullptr, "sparse_main_exe@100:guard=0700:owned=1=01,:p:f\n"},
        {"sparse all stock: nothing", sparse("0700", {option_field(0, ModValueEncoding::u8), literal_field(1, "00")}), nullptr, ""},
        {"sparse failing field: no write at all",
         sparse("000000", {literal_field(0, "ff"), option_field(1, ModValueEncoding::u8), literal_field(2, "ee")}), "300",
         "! p/f: could not encode sparse field option a\n"},
    };
    for (const Case& c : cases) {
        // Each case gets its own selection and plan, so no value or error carries over.
        ModSelection s;
        // A null leaves nothing stored, which differs from storing 7: the omit rule and the sparse
        // cases without a value rely on the default.
        if (c.value) s.features["f"].values["a"] = c.value;
        ModResolution plan;
        // The result is appended to the plan's writes or its errors, and a patch that changes
        // nothing adds to neither. In the failing sparse case 300 does not fit a byte, so its two
        // valid literal fields are given up as well.
        mod_patch_to_write(package, s, c.patch, plan.writes, plan.errors);
        EXPECT_EQ(show(plan), c.want) << c.name;
    }
}

// Does not compare the two lengths, so the table below can also build invalid writes on purpose.
Write whole(ModPatchTarget target, uint64_t address, std::string_view expected, std::string_view replace,
            std::string package, std::string feature = "f") {
    Write w;
    w.target = target;
    w.address = address;
    w.expected = hex(expected);
    w.replace = hex(replace);
    w.package = std::move(package);
    w.feature = std::move(feature);
    return w;
}

// An empty replacement with fields marks the write as sparse. The fields keep the order given,
// which lets a case pass them unsorted.
Write sparse(ModPatchTarget target, uint64_t address, std::string_view expected,
             std::vector<std::pair<uint64_t, std::string_view>> fields, std::string package, std::string feature = "f") {
    Write w = whole(target, address, expected, "", std::move(package), std::move(feature));
    for (const auto& [offset, bytes] : fields) w.fields.push_back({offset, hex(bytes)});
    return w;
}

// The 64 letters are a fixed text that appears in the overlay's line, while its bytes do not. The
// bytes matter only when overlaps are compared.
ModResolution::Overlay overlay(ModPatchTarget target, uint64_t offset, std::string_view bytes, std::string package) {
    return {target, offset, hex(bytes), std::string(64, 'a'), "", std::move(package), "f"};
}

TEST(ModWrites, Merges) {
    constexpr auto kExe = ModPatchTarget::main_exe;
    constexpr auto kRaw = ModPatchTarget::disc_raw;
    constexpr auto kUser = ModPatchTarget::disc_user;
    // The middle of an overlay's line, between its offset and its package. The two colons at the
    // end enclose the empty text given by overlay().
    const std::string kOverlayLine = ":" + std::string(64, 'a') + "::";
    struct Case {
        const char* name;
        std::vector<Write> writes;
        std::vector<ModResolution::Overlay> overlays;
        std::vector<ModResolution::Plugin> plugins;
        std::string want;
        // Empty by default, so a case without a collision can leave it out and still be checked
        // for having no diagnostics.
        std::vector<std::string> resources = {};  // of the diagnostics
    };
    // Earlier entries win and the later one is refused. The reported range is half open and covers
    // the bytes in conflict: 1111 against 1122 at 0x1f4 agree in the first byte, which leaves
    // 0x1f5-0x1f6. Guards 00112233 and 00112299 differ at 0x103. The five invalid writes have
    // unequal lengths, unsorted fields, a field past the guard (1 + 2 > 2), no bytes at all, and
    // an address that wraps around.
    const Case cases[] = {
        {"byte-identical writes of two packages: one",
         {whole(kExe, 0x100, "0000", "1111", "a"), whole(kExe, 0x100, "0000", "1111", "b")}, {}, {},
         "main_exe@100:0000>1111:a:f\n"},
        {"overlapping writes that agree: both",
         {whole(kExe, 0x100, "00000000", "11111111", "a"), whole(kExe, 0x102, "0000", "1111", "b")}, {}, {},
         "main_exe@100:00000000>11111111:a:f\nmain_exe@102:0000>1111:b:f\n"},
        {"same guard, other bytes: the later collides",
         {whole(kExe, 0x1f4, "0000", "1111", "a", "x"), whole(kExe, 0x1f4, "0000", "1122", "b", "y")}, {}, {},
         "main_exe@1f4:0000>1111:a:x\n! b/y collides at main_exe:0x1f5-0x1f6 with a/x\n", {"main_exe:0x1f5-0x1f6"}},
        {"guards disagree where neither owns the byte",
         {sparse(kExe, 0x100, "00112233", {{0, "ff"}}, "a"), sparse(kExe, 0x100, "00112299", {{1, "ee"}}, "b")}, {}, {},
         "sparse_main_exe@100:guard=00112233:owned=0=ff,:a:f\n! b/f has an incompatible guard at main_exe:0x103-0x104 with a/f\n",
         {"main_exe:0x103-0x104"}},
        {"unowned guard bytes under another write's owned bytes",
         {whole(kExe, 0x100, "0011", "aabb", "a"), sparse(kExe, 0x100, "00112233", {{2, "ff"}}, "b")}, {}, {},
         "main_exe@100:0011>aabb:a:f\nsparse_main_exe@100:guard=00112233:owned=2=ff,:b:f\n"},
        {"other targets never meet",
         {whole(kExe, 0x100, "00", "11", "a"), whole(kRaw, 0x100, "00", "22", "b")}, {overlay(kUser, 0x100, "44", "d")}, {},
         "main_exe@100:00>11:a:f\ndisc_raw@100:00>22:b:f\ndisc_user_overlay@100" + kOverlayLine + "d:f\n"},
        {"overlay over a main_exe write", {whole(kExe, 0x10, "00", "11", "a")}, {overlay(kRaw, 0x10, "99", "o")}, {},
         "main_exe@10:00>11:a:f\ndisc_raw_overlay@10" + kOverlayLine + "o:f\n"},
        {"overlay over a differing disc_raw write", {whole(kRaw, 0x10, "0000", "1122", "a")},
         {overlay(kRaw, 0xf, "991199", "o")}, {},
         "disc_raw@10:0000>1122:a:f\n! o/f collides at disc_raw:0x11-0x12 with a/f\n", {"disc_raw:0x11-0x12"}},
        {"overlay agreeing with a write; overlays: same one dropped, differing refused", {whole(kRaw, 0x10, "00", "11", "a")},
         {overlay(kRaw, 0x10, "1122", "o"), overlay(kRaw, 0x10, "1122", "p"), overlay(kRaw, 0x11, "23", "q")}, {},
         "disc_raw@10:00>11:a:f\ndisc_raw_overlay@10" + kOverlayLine + "o:f\n! q/f collides at disc_raw:0x11-0x12 with o/f\n",
         {"disc_raw:0x11-0x12"}},
        {"invalid writes are left out",
         {whole(kExe, 0x100, "0000", "11", "a"), sparse(kExe, 0x100, "0000", {{1, "11"}, {0, "22"}}, "b"),
          sparse(kExe, 0x100, "0000", {{1, "1111"}}, "c"), whole(kExe, 0x100, "", "", "d"),
          whole(kExe, ~uint64_t(0), "0000", "1111", "e")},
         {}, {},
         "! a/f: resolver emitted invalid write\n! b/f: resolver emitted invalid write\n! c/f: resolver emitted invalid write\n"
         "! d/f: resolver emitted invalid write\n! e/f: resolver emitted invalid write\n"},
        {"a plugin named by two features", {}, {},
         {{"psx.bezel", "a", "x"}, {"psx.bezel", "a", "x"}, {"psx.bezel", "a", "y"}, {"other", "b", "z"}},
         "plugin:psx.bezel:a:x\nplugin:other:b:z\n! a/y collides at plugin:psx.bezel with a/x\n", {"plugin:psx.bezel"}},
    };
    for (const Case& c : cases) {
        ModResolution plan;
        plan.writes = c.writes;
        plan.overlays = c.overlays;
        plan.plugins = c.plugins;
        // Errors are compared in the order they arise, so this order is part of what is expected.
        // Overlays come after the writes they are compared with, which makes the overlay the side
        // that is refused.
        mod_merge_plugins(plan);
        mod_merge_writes(plan);
        mod_merge_overlays(plan);
        EXPECT_EQ(show(plan), c.want) << c.name;
        std::vector<std::string> resources;
        for (const auto& d : plan.diagnostics) {
            // Each diagnostic must repeat one of the errors word for word. The reverse does not
            // hold: an invalid write gives an error without a diagnostic.
            resources.push_back(d.resource);
            EXPECT_NE(std::find(plan.errors.begin(), plan.errors.end(), d.message), plan.errors.end()) << c.name;
        }
        EXPECT_EQ(resources, c.resources) << c.name;
    }
}

TEST(ModWrites, DiagnosticNamesBothSides) {
    ModResolution plan;
    // Same address and guard but different replacements, so the first write stays and the second
    // is reported.
    plan.writes = {whole(ModPatchTarget::main_exe, 0x1f4, "00", "11", "a", "x"),
                   whole(ModPatchTarget::main_exe, 0x1f4, "00", "22", "b", "y")};
    mod_merge_writes(plan);
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    const auto& d = plan.diagnostics[0];
    EXPECT_EQ(d.message, "b/y collides at main_exe:0x1f4-0x1f5 with a/x");
    EXPECT_EQ(d.resource, "main_exe:0x1f4-0x1f5");
    // The refused write fills the first pair of names and the kept one the other pair, in the
    // order the message has them.
    EXPECT_EQ(d.package + "/" + d.feature + " " + d.other_package + "/" + d.other_feature, "b/y a/x");
    // The arguments are two starts, each followed by its length. 0x10 to 0x30 and 0x18 to 0x1c
    // meet in 0x18 to 0x1c, and the end is the first address past the overlap.
    EXPECT_EQ(overlap_resource(ModPatchTarget::disc_user, 0x10, 0x20, 0x18, 0x4), "disc_user:0x18-0x1c");
    EXPECT_EQ(overlap_resource(ModPatchTarget::disc_raw, 0, 1, 0, 1), "disc_raw:0x0-0x1");
}

// Many kept writes: a write far from all of them is still compared with none of them, and one
// that meets a long write starting well before it is still caught.
TEST(ModWrites, IndexFindsLongWritesStartingEarlier) {
    ModResolution plan;
    // 512 hex digits make 256 bytes, so this write covers 0x1000 to 0x10ff.
    plan.writes.push_back(whole(ModPatchTarget::main_exe, 0x1000, std::string(512, '0'), std::string(512, '1'), "long"));
    // One-byte writes four apart, from 0x10000 to 0x10f9c. They touch neither each other nor the
    // long write, so they are all kept.
    for (uint64_t i = 0; i < 1000; ++i)
        plan.writes.push_back(whole(ModPatchTarget::main_exe, 0x10000 + 4 * i, "00", "11", "many"));
    // Meets the last byte of the long write, which starts 255 bytes earlier. A search that looked
    // just at writes starting close by would miss it.
    plan.writes.push_back(whole(ModPatchTarget::main_exe, 0x10ff, "00", "22", "late"));
    mod_merge_writes(plan);
    // The long write and the 1000 small ones remain, and the late one is dropped.
    EXPECT_EQ(plan.writes.size(), 1001u);
    ASSERT_EQ(plan.errors.size(), 1u);
    EXPECT_EQ(plan.errors[0], "late/f collides at main_exe:0x10ff-0x1100 with long/f");
}

}  // namespace
