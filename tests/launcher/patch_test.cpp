// ROM patches: IPS and IPS32 from hand-made records, BPS from a separate Python encoder
// (bps_encode.py) with zlib's CRC-32, and the model's patch actions around them.
#include "launcher/ips_patch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher_test_util.h"

using namespace launcher_test;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes be(uint32_t v, int n) {
    Bytes out;
    for (int i = n - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
    return out;
}
Bytes record(uint32_t offset, int width, const Bytes& data) {
    return cat({be(offset, width), be(uint32_t(data.size()), 2), data});
}
Bytes run(uint32_t offset, int width, uint16_t length, uint8_t value) {
    return cat({be(offset, width), {0, 0}, be(length, 2), {value}});
}

// Applies through the format dispatcher; nullopt-like: ok false leaves out empty.
struct Applied {
    bool ok;
    Bytes out;
};
Applied apply_patch(const Bytes& source, const Bytes& patch) {
    uint8_t* data = nullptr;
    size_t size = 0;
    const bool ok = rom_patch_apply(source.data(), source.size(), patch.data(), patch.size(), &data, &size);
    Applied a{ok, ok ? Bytes(data, data + size) : Bytes{}};
    if (!ok) {
        EXPECT_EQ(data, nullptr);
    }
    std::free(data);
    return a;
}

TEST(RomPatchIps, Records) {
    const Bytes src = bytes("ABCD");
    Bytes zeros12(12, 0);
    const struct {
        const char* what;
        Bytes patch;
        bool ok;
        Bytes want;
    } cases[] = {
        {"header and EOF only", cat({bytes("PATCH"), bytes("EOF")}), true, src},
        {"header alone", bytes("PATCH"), false, {}},
        {"header and two bytes", cat({bytes("PATCH"), {0, 0}}), false, {}},
        {"record in place", cat({bytes("PATCH"), record(1, 3, bytes("xy")), bytes("EOF")}), true, bytes("AxyD")},
        {"record past the end pads with zeros", cat({bytes("PATCH"), record(0x10, 3, bytes("WXYZ")), bytes("EOF")}), true,
         cat({src, zeros12, bytes("WXYZ")})},
        {"no EOF after a whole record", cat({bytes("PATCH"), record(0, 3, bytes("z"))}), true, bytes("zBCD")},
        {"ends inside a record's data", cat({bytes("PATCH"), be(0, 3), be(4, 2), bytes("zz")}), false, {}},
        {"ends inside a size field", cat({bytes("PATCH"), be(0, 3), {0}}), false, {}},
        {"ends inside a run", cat({bytes("PATCH"), be(0, 3), {0, 0, 0, 3}}), false, {}},
        {"run of three", cat({bytes("PATCH"), run(1, 3, 3, 0xAA), bytes("EOF")}), true, {'A', 0xAA, 0xAA, 0xAA}},
        {"run past the end", cat({bytes("PATCH"), run(5, 3, 2, 7), bytes("EOF")}), true, cat({src, {0, 7, 7}})},
        {"records after EOF are not read", cat({bytes("PATCH"), bytes("EOF"), record(0, 3, bytes("z"))}), true, src},
        {"later record wins", cat({bytes("PATCH"), record(0, 3, bytes("12")), record(1, 3, bytes("9")), bytes("EOF")}), true,
         bytes("19CD")},
        {"IPS32 header and EEOF", cat({bytes("IPS32"), bytes("EEOF")}), true, src},
        // An offset whose first three bytes read "EOF" is an offset in IPS32: only EEOF ends it.
        {"IPS32 offset beginning EOF", cat({bytes("IPS32"), record(0x454F4600, 4, {}), record(2, 4, bytes("q")), bytes("EEOF")}),
         false, {}},
        {"IPS32 record", cat({bytes("IPS32"), record(2, 4, bytes("qr")), bytes("EEOF")}), true, bytes("ABqr")},
        {"unknown header", cat({bytes("PATCX"), bytes("EOF")}), false, {}},
    };
    for (const auto& c : cases) {
        const Applied a = apply_patch(src, c.patch);
        EXPECT_EQ(a.ok, c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(a.out, c.want) << c.what;
        }
    }
}

TEST(RomPatchIps, GrowsFromAnEmptySourceAndRefusesHugeOutputs) {
    // An empty source starts at 4096 bytes and doubles: a record at 1 MiB fits.
    const Bytes far = cat({bytes("IPS32"), record(1u << 20, 4, bytes("end")), bytes("EEOF")});
    Applied a = apply_patch({}, far);
    ASSERT_TRUE(a.ok);
    ASSERT_EQ(a.out.size(), (1u << 20) + 3);
    EXPECT_EQ(a.out[0], 0);
    EXPECT_EQ(std::memcmp(&a.out[1u << 20], "end", 3), 0);
    // An IPS32 offset beyond the 256 MiB output cap is refused, not allocated.
    EXPECT_FALSE(apply_patch({}, cat({bytes("IPS32"), record(0xF0000000u, 4, bytes("x")), bytes("EEOF")})).ok);
    EXPECT_FALSE(apply_patch({}, cat({bytes("IPS32"), record(uint32_t(kRomPatchMaxOutput), 4, bytes("x"))})).ok);
    EXPECT_TRUE(apply_patch({}, cat({bytes("IPS32"), record(uint32_t(kRomPatchMaxOutput) - 1, 4, bytes("x"))})).ok);
}

TEST(RomPatchIps, PreconditionsAndDetection) {
    const Bytes patch = cat({bytes("PATCH"), bytes("EOF")});
    uint8_t* out = nullptr;
    size_t size = 0;
    EXPECT_FALSE(ips_apply(nullptr, 4, patch.data(), patch.size(), &out, &size));
    EXPECT_FALSE(ips_apply(nullptr, 0, patch.data(), patch.size(), nullptr, &size));
    EXPECT_FALSE(ips_apply(nullptr, 0, nullptr, 8, &out, &size));
    EXPECT_TRUE(ips_apply(nullptr, 0, patch.data(), patch.size(), &out, &size));
    EXPECT_EQ(size, 0u);
    std::free(out);

    const struct {
        std::string patch;
        int kind;
    } cases[] = {{"PAT", ROM_PATCH_UNKNOWN},  {"PATC", ROM_PATCH_UNKNOWN}, {"PATCH", ROM_PATCH_IPS},
                 {"IPS3", ROM_PATCH_UNKNOWN}, {"IPS32", ROM_PATCH_IPS32},  {"BPS1", ROM_PATCH_BPS},
                 {"BPS", ROM_PATCH_UNKNOWN},  {"UPS1", ROM_PATCH_UNKNOWN}};
    for (const auto& c : cases)
        EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>(c.patch.data()), c.patch.size()), c.kind) << c.patch;
    EXPECT_EQ(ips_detect_format(nullptr, 8), ROM_PATCH_UNKNOWN);
}

// BPS patches made by the Python encoder from sources and targets written here, all in one run
// of the encoder.
struct BpsCase {
    Bytes source, target;
    const char* metadata = "";
    Bytes patch;
    std::string counts;  // the encoder's action counts
};
void encode_all(std::vector<BpsCase>& cases) {
    TempDir t("bps");
    std::string cmd = std::string(KV_PYTHON3) + " " + KV_BPS_ENCODER;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string n = std::to_string(i);
        cmd += " '" + t.write(n + ".src", std::string(cases[i].source.begin(), cases[i].source.end())) + "'";
        cmd += " '" + t.write(n + ".tgt", std::string(cases[i].target.begin(), cases[i].target.end())) + "'";
        cmd += " '" + t.path(n + ".bps") + "' '" + cases[i].metadata + "'";
    }
    cmd += " > '" + t.path("counts.txt") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string counts = read_file(t.path("counts.txt"));
    size_t line = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string p = read_file(t.path(std::to_string(i) + ".bps"));
        cases[i].patch.assign(p.begin(), p.end());
        const size_t end = counts.find('\n', line);
        cases[i].counts = counts.substr(line, end - line);
        line = end + 1;
    }
}

Bytes pseudo_random(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        b[i] = uint8_t(seed >> 24);
    }
    return b;
}

// A target made of every kind of piece: unchanged source, moved source blocks (forwards and
// backwards), literal bytes, a run and a repeat of earlier target bytes.
void make_fixture(Bytes& source, Bytes& target) {
    source = pseudo_random(1500, 7);
    target.assign(source.begin(), source.begin() + 300);                      // read in place
    target.insert(target.end(), source.begin() + 1000, source.begin() + 1200);  // copy from further on
    target.insert(target.end(), source.begin() + 50, source.begin() + 150);     // and from before
    const Bytes fresh = pseudo_random(40, 99);
    target.insert(target.end(), fresh.begin(), fresh.end());                    // literal
    target.insert(target.end(), 64, 0xEE);                                      // a run
    const Bytes again(target.begin() + 310, target.begin() + 410);
    target.insert(target.end(), again.begin(), again.end());                    // repeat of target
    target.insert(target.end(), source.begin() + 1400, source.end());
}

uint32_t le32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }
void put_le32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
uint32_t crc32_of(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}
// Makes the patch's own checksum right again after an edit.
void reseal(Bytes& patch) { put_le32(patch, patch.size() - 4, crc32_of(patch.data(), patch.size() - 4)); }

TEST(RomPatchBps, EncoderFixturesDecode) {
    std::vector<BpsCase> cases(5);
    make_fixture(cases[0].source, cases[0].target);
    cases[0].metadata = "<notes>made by the test</notes>";
    // Growing, shrinking, an empty target and an empty source.
    cases[1].source = bytes("hello");
    cases[1].target = bytes("hello, world! hello, world! hello");
    cases[2].source = pseudo_random(600, 3);
    cases[2].target.assign(cases[2].source.begin() + 100, cases[2].source.begin() + 200);
    cases[3].source = pseudo_random(64, 5);
    cases[4].target = cat({bytes("abcabcabcabcabc"), Bytes(100, 'z')});
    encode_all(cases);
    for (const char* kind : {"source_read=", "target_read=", "source_copy=", "target_copy="}) {
        const size_t at = cases[0].counts.find(kind);
        ASSERT_NE(at, std::string::npos) << cases[0].counts;
        EXPECT_GT(std::atoi(cases[0].counts.c_str() + at + std::strlen(kind)), 0) << kind << " in " << cases[0].counts;
    }
    for (const BpsCase& c : cases) {
        const Applied a = apply_patch(c.source, c.patch);
        ASSERT_TRUE(a.ok) << c.source.size() << " -> " << c.target.size() << ": " << c.counts;
        EXPECT_EQ(a.out, c.target);
    }
}

TEST(RomPatchBps, EveryCheckRefusesACorruptedPatch) {
    std::vector<BpsCase> one(1);
    make_fixture(one[0].source, one[0].target);
    encode_all(one);
    const Bytes& source = one[0].source;
    const Bytes& patch = one[0].patch;
    ASSERT_TRUE(apply_patch(source, patch).ok);
    const size_t footer = patch.size() - 12;

    Bytes p = patch;
    p[footer - 3] ^= 1;  // an action byte: the patch checksum catches it
    EXPECT_FALSE(apply_patch(source, p).ok) << "patch CRC";

    Bytes other = source;
    other[700] ^= 0x40;
    EXPECT_FALSE(apply_patch(other, patch).ok) << "source CRC";

    p = patch;
    put_le32(p, footer + 4, le32(p, footer + 4) ^ 1);
    reseal(p);
    EXPECT_FALSE(apply_patch(source, p).ok) << "target CRC";

    // Source size declared one larger (1500 = 0x5DC encodes as 0x5C 0x8A; 1501 as 0x5D 0x8A),
    // with the source CRC still that of the real source.
    p = patch;
    ASSERT_EQ(p[4], 0x5C);
    p[4] = 0x5D;
    reseal(p);
    EXPECT_FALSE(apply_patch(source, p).ok) << "declared source size";

    // A byte left between the last action and the footer.
    p = patch;
    p.insert(p.begin() + long(footer), 0x00);
    reseal(p);
    EXPECT_FALSE(apply_patch(source, p).ok) << "bytes left over";

    // Cut before the footer: too short for the actions it declares.
    p = Bytes(patch.begin(), patch.begin() + 40);
    p.insert(p.end(), patch.end() - 12, patch.end());
    reseal(p);
    EXPECT_FALSE(apply_patch(source, p).ok) << "actions cut short";
}

// A patch written byte by byte: header, sizes, then the given actions, with correct checksums.
Bytes bps(const Bytes& source, uint64_t target_size, const Bytes& actions, const Bytes& target) {
    auto number = [](uint64_t n) {
        Bytes out;
        for (;;) {
            const uint8_t x = n & 0x7F;
            n >>= 7;
            if (n == 0) {
                out.push_back(0x80 | x);
                return out;
            }
            out.push_back(x);
            --n;
        }
    };
    Bytes p = cat({bytes("BPS1"), number(source.size()), number(target_size), number(0), actions});
    p.resize(p.size() + 12);
    put_le32(p, p.size() - 12, crc32_of(source.data(), source.size()));
    put_le32(p, p.size() - 8, crc32_of(target.data(), target.size()));
    reseal(p);
    return p;
}

TEST(RomPatchBps, HandWrittenActions) {
    // One-byte BPS numbers (values below 128 end at once: top bit set).
    auto n1 = [](unsigned v) { return uint8_t(0x80 | v); };
    auto action = [&](unsigned length, unsigned command) { return n1(((length - 1) << 2) | command); };
    auto offset = [&](int delta) { return n1(unsigned(delta < 0 ? -delta : delta) << 1 | (delta < 0)); };
    const Bytes src = bytes("0123456789");
    // TargetRead "ab", then TargetCopy of 6 bytes from offset 1, one byte behind the output: a run.
    const Bytes run_target = bytes("abbbbbbb");
    const Bytes run_actions = cat({{action(2, 1)}, bytes("ab"), {action(6, 3), offset(1)}});
    Applied a = apply_patch(src, bps(src, 8, run_actions, run_target));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.out, run_target);

    // SourceCopy moving backwards: to offset 8 ("89"), then back 6 from there ("45").
    const Bytes back_target = bytes("8945");
    const Bytes back_actions = {action(2, 2), offset(8), action(2, 2), offset(-6)};
    a = apply_patch(src, bps(src, 4, back_actions, back_target));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.out, back_target);

    // A relative offset moved below zero, a source copy past the source, a target copy of
    // bytes not yet written, a source read past the source, an action longer than the target:
    // all refused.
    const struct {
        Bytes actions;
        uint64_t target_size;
    } bad[] = {
        {{action(1, 2), offset(-1)}, 1},
        {{action(2, 2), offset(9)}, 2},
        {{action(1, 3), offset(0)}, 1},
        {{action(11, 0)}, 11},
        {{action(3, 1), 'a', 'b', 'c'}, 2},
    };
    for (const auto& c : bad) EXPECT_FALSE(apply_patch(src, bps(src, c.target_size, c.actions, Bytes(c.target_size, '0'))).ok);
    // A target size beyond the output cap is refused before anything is allocated.
    EXPECT_FALSE(apply_patch(src, bps(src, uint64_t(kRomPatchMaxOutput) + 1, {}, {})).ok);
    // A number of eleven bytes, or one that never ends before the footer.
    Bytes endless = bps(src, 4, Bytes(11, 0x00), bytes("0123"));
    EXPECT_FALSE(apply_patch(src, endless).ok);
    // Too short to hold header, sizes and footer.
    EXPECT_FALSE(apply_patch(src, cat({bytes("BPS1"), Bytes(14, 0x80)})).ok);
}

}  // namespace
