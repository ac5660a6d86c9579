// The mod disc layer and sector patching on discs the tests make: a tree made into an ISO by
// genisoimage and wrapped as raw MODE2/2352 by tools/mkdisc.py, plus hand-made Mode 2 Form 1,
// Form 2 and Mode 1 sectors. Digests are held to Python's hashlib; derived discs are made with
// Debian's xdelta3 and decoded through a logging wrapper.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "disc/cd_sector.h"
#include "disc/iso_reader_c.h"
#include "mods/mod_disc_layer.h"
#include "runtime_fixture.h"

using namespace KestrovanV4;
using namespace modtest;

namespace {

// Hashes the listed slices in order as one stream. The ranges text is pasted into the script as
// Python source, a list of (start, length) pairs, so it may hold expressions such as 1 << 40.
// Python slices stop at the end of the data, which is why (0, 1 << 40) means the whole file, and
// an empty list gives the digest of no bytes. The script prints no newline, so the output compares
// directly with a digest.
std::string py_sha(const fs::path& file, const std::string& ranges) {
    return run_python("import hashlib, sys\nd = open(sys.argv[1], 'rb').read()\nh = hashlib.sha256()\nfor a, n in " +
                          ranges + ":\n    h.update(d[a:a + n])\nprint(h.hexdigest(), end='')\n",
                      {file.string()});
}

// Returns the raw status of std::system, so compare it with 0 only: on Linux a command that exits
// with 1 does not come back as 1. The redirections are added after the text and so belong to the
// last command in it.
int sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A small tree as an ISO (genisoimage) and as a raw cue/bin (mkdisc.py --wrap).
struct MadeDisc {
    fs::path iso, cue, bin;
};
// The checks in here are EXPECT and not ASSERT because ASSERT needs a function returning void. A
// failed tool is therefore reported, but the paths still come back and later steps fail on the
// absent files.
MadeDisc make_disc(const fs::path& dir) {
    const fs::path tree = dir / "tree";
    write_file(tree / "SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\n");
    std::string big;
    // 9000 bytes take more than four 2048-byte sectors, so the file's data crosses sector
    // boundaries. The repeating alphabet of 26 letters does not line up with 2048, so neighbouring
    // sectors differ.
    for (int i = 0; i < 9000; ++i) big += char('A' + i % 26);
    write_file(tree / "DATA.BIN", big);
    MadeDisc d{dir / "disc.iso", dir / "disc.cue", dir / "disc.bin"};
    EXPECT_EQ(sh("genisoimage -quiet -o " + shell_quote(d.iso.string()) + " " + shell_quote(tree.string())), 0);
    // The script is given only the cue path. The callers rely on the data track appearing beside
    // it as disc.bin, the name set in MadeDisc above.
    EXPECT_EQ(sh(std::string(KESTROVAN_PYTHON) + " " + KESTROVAN_SOURCE_DIR + "/tools/mkdisc.py " +
                 shell_quote(d.cue.string()) + " --wrap " + shell_quote(d.iso.string())),
              0);
    return d;
}

class DiscLayer : public RuntimeFixture {};

TEST_F(DiscLayer, CueSheetSourceFile) {
    struct Case {
        const char* name;
        std::string cue;
        std::string want;  // file name in the cue's folder, or "" for a failure
        std::string error;
    };
    const Case cases[] = {
        {"REM first, quoted name", "REM made by hand\r\nFILE \"game.bin\" BINARY\r\n", "game.bin", ""},
        {"unquoted name", "  \tfile game.bin BINARY\n", "game.bin", ""},
        {"two FILE lines: the first", "FILE \"a b.bin\" BINARY\nFILE \"b.bin\" BINARY\n", "a b.bin", ""},
        {"unclosed quote passed over", "FILE \"x.bin BINARY\nFILE y.bin BINARY\n", "y.bin", ""},
        {"no FILE line", "TRACK 01 MODE2/2352\n", "", "disc CUE has no source file: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The upper-case extension is deliberate input: the path must still be taken for a cue
        // sheet and be parsed.
        const fs::path cue = dir / "g.CUE";
        write_file(cue, c.cue);
        std::string error;
        const fs::path got = raw_image_path(cue, error);
        // An empty wanted name marks a failing case. The message is then the case's text followed
        // by the cue path, which is known only here because the folder is temporary.
        if (c.want.empty()) {
            EXPECT_TRUE(got.empty());
            EXPECT_EQ(error, c.error + cue.string());
        } else {
            EXPECT_EQ(got, (dir / c.want).lexically_normal());
        }
    }
    std::string error;
    EXPECT_TRUE(raw_image_path(dir / "missing.cue", error).empty());
    EXPECT_EQ(error, "cannot open disc CUE: " + (dir / "missing.cue").string());
    // A path that is no cue sheet comes back unchanged. plain.iso is not created, so this also
    // shows that no file has to exist for that answer.
    EXPECT_EQ(raw_image_path(dir / "plain.iso", error), dir / "plain.iso");
}

TEST_F(DiscLayer, FingerprintsAndStockRangesAgreeWithHashlib) {
    const MadeDisc d = make_disc(dir.path());
    std::string digest, error;
    // An empty path counts as success with an empty digest, not as an unreadable file; the missing
    // file further down is the failing case.
    ASSERT_TRUE(sha256_file({}, digest, error));
    EXPECT_EQ(digest, "");
    ASSERT_TRUE(sha256_file(d.cue, digest, error)) << error;
    EXPECT_EQ(digest, py_sha(d.bin, "[(0, 1 << 40)]")) << "a cue sheet is fingerprinted by its data track";
    EXPECT_FALSE(sha256_file(dir / "none.bin", digest, error));
    EXPECT_EQ(error, "cannot fingerprint image: " + (dir / "none.bin").string());

    // One row for each way a range is mapped to file positions. For a user range at 2000 of length
    // 100 on the raw image, the user data of sector 0 starts at byte 24, so reading begins at 2024
    // and gets 2048 - 2000 = 48 bytes. The other 52 come from the start of the next sector's user
    // data, at 2352 + 24 = 2376. On the ISO there are no sector headers to step over and the
    // offset is used as it is.
    struct Case {
        const char* name;
        fs::path disc;
        ModPatchTarget target;
        uint64_t offset, length;
        std::string ranges;  // file positions hashed, or "" for a failure
        std::string error;
    };
    const auto user = ModPatchTarget::disc_user, raw = ModPatchTarget::disc_raw;
    // Taken from the finished file so that the row one byte beyond the image is exact: starting at
    // size - 10, ten bytes remain and eleven are asked for.
    const uint64_t bin_size = fs::file_size(d.bin);
    const Case cases[] = {
        {"user range on a raw image crosses into the next sector", d.cue, user, 2000, 100, "[(2024, 48), (2376, 52)]", ""},
        {"user range on an ISO is read at the offset", d.iso, user, 2000, 100, "[(2000, 100)]", ""},
        {"raw range on a raw image", d.cue, raw, 5000, 3000, "[(5000, 3000)]", ""},
        {"zero length", d.cue, raw, 7, 0, "[]", ""},
        {"raw range one byte beyond the image", d.cue, raw, bin_size - 10, 11, "",
         "overlay expected range exceeds stock image"},
        {"an offset near 2^64 does not wrap", d.cue, raw, ~uint64_t(0) - 5, 4, "",
         "overlay expected range exceeds stock image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // error is shared by the rows, so it is emptied first; otherwise a message left by an
        // earlier row could satisfy a later one.
        error.clear();
        const bool ok = sha256_disc_range(c.disc, c.target, c.offset, c.length, digest, error);
        if (c.ranges.empty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.error);
        } else {
            ASSERT_TRUE(ok) << error;
            // For a cue sheet the reference digest must come from the bin, since the cue itself is
            // only text. The ISO row is hashed from the ISO.
            EXPECT_EQ(digest, py_sha(c.disc.extension() == ".cue" ? d.bin : c.disc, c.ranges));
        }
    }
}

// The CHD branches: the same disc as a CHD made by chdman is fingerprinted by its decoded raw
// sectors, so its digests are those of the raw image; broken CHDs have their own messages.
TEST_F(DiscLayer, ChdFingerprintAndRangesAreThoseOfTheRawImage) {
    // KV_CHDMAN is a string that is empty when the tool was not found, so testing its first
    // character is enough.
    if (!*KV_CHDMAN) GTEST_SKIP() << "chdman not found at configure time";
    const MadeDisc d = make_disc(dir.path());
    const fs::path chd = dir / "disc.chd";
    ASSERT_EQ(sh(shell_quote(KV_CHDMAN) + " createcd -f -i " + shell_quote(d.cue.string()) + " -o " + shell_quote(chd.string())), 0);
    std::string digest, error;
    ASSERT_TRUE(sha256_file(chd, digest, error)) << error;
    EXPECT_EQ(digest, py_sha(d.bin, "[(0, 1 << 40)]"));

    const auto user = ModPatchTarget::disc_user, raw = ModPatchTarget::disc_raw;
    // Each raw sector takes 2352 bytes and carries 2048 user bytes. The user space of the disc is
    // thus sectors * 2048 bytes long, and its last byte lies in the raw image at (sectors - 1) *
    // 2352 + 24 + 2047. The next row asks for one byte more from the same place and must be
    // refused.
    const uint64_t sectors = fs::file_size(d.bin) / 2352;
    struct Case {
        const char* name;
        ModPatchTarget target;
        uint64_t offset, length;
        std::string ranges;  // positions in the raw image, or "" for a failure
        std::string error;
    };
    const Case cases[] = {
        {"user range crossing into the next sector", user, 2000, 100, "[(2024, 48), (2376, 52)]", ""},
        {"raw range over three sectors", raw, 5000, 3000, "[(5000, 3000)]", ""},
        {"last user byte of the disc", user, sectors * 2048 - 1, 1, "[((" + std::to_string(sectors) + " - 1) * 2352 + 24 + 2047, 1)]", ""},
        {"one sector beyond the disc", user, sectors * 2048 - 1, 2, "", "overlay expected range exceeds stock CHD"},
        {"an offset near 2^64", raw, ~uint64_t(0) - 5, 4, "", "overlay expected range exceeds stock CHD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        error.clear();
        const bool ok = sha256_disc_range(chd, c.target, c.offset, c.length, digest, error);
        if (c.ranges.empty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.error);
        } else {
            ASSERT_TRUE(ok) << error;
            EXPECT_EQ(digest, py_sha(d.bin, c.ranges));
        }
    }

    // Not a CHD at all, and a CHD whose last hunks (just before its map, whose offset the v5
    // header holds big-endian at byte 40) are overwritten: the first is refused when opened, the
    // second when a damaged hunk is decoded.
    const fs::path junk = dir / "junk.CHD", cut = dir / "damaged.chd";
    write_file(junk, std::string(4096, 'x'));
    std::vector<uint8_t> bytes = read_bytes(chd);
    ASSERT_GT(bytes.size(), 48u);
    uint64_t map = 0;
    // Builds the 64-bit offset from its most significant byte down: each step moves the value up
    // by eight bits and puts the next byte in. Final bytes 01 20 00 after five zeros give 0x12000.
    for (int i = 40; i < 48; ++i) map = map << 8 | bytes[size_t(i)];
    // The bounds keep the fill below inside the vector and out of the header: with map above 512
    // the first byte overwritten lies beyond position 256. The header and the map stay whole, so
    // the file still opens.
    ASSERT_TRUE(map > 512 && map <= bytes.size()) << map;
    std::fill(bytes.begin() + long(map - 256), bytes.begin() + long(map), 0x55);
    write_bytes(cut, bytes);
    EXPECT_FALSE(sha256_file(junk, digest, error));
    EXPECT_EQ(error, "cannot decode image fingerprint: " + junk.string());
    EXPECT_FALSE(sha256_disc_range(junk, user, 0, 1, digest, error));
    EXPECT_EQ(error, "cannot open stock CHD range: " + junk.string());
    EXPECT_FALSE(sha256_file(cut, digest, error));
    EXPECT_EQ(error, "cannot finish decoding image fingerprint: " + cut.string());
    // Starts at the first byte of the last sector, because the damage sits in the last hunks; a
    // range near the start of the disc need not touch them. Unlike the other messages, this one
    // carries no path.
    EXPECT_FALSE(sha256_disc_range(cut, raw, (sectors - 1) * 2352, 1, digest, error));
    EXPECT_EQ(error, "cannot decode stock CHD overlay range");
}

// The derived disc: real xdelta3 output, decoded through a wrapper that logs every start.
class DerivedDisc : public RuntimeFixture {
protected:
    fs::path log = dir / "decoder.log";
    fs::path wrapper = dir / "xdelta3-logged";
    MadeDisc disc;
    std::string out_sha;
    uint64_t out_size = 0;

    // The order matters: the patch needs both images, and the manifest needs the digest of the
    // finished patch as well as the size and digest of the wanted image.
    void SetUp() override {
        RuntimeFixture::SetUp();
        disc = make_disc(dir.path());
        // The wanted image: the stock bin with a few bytes changed.
        std::vector<uint8_t> bytes = read_bytes(disc.bin);
        // Overwriting in place keeps the length, so the derived image has the size of the stock
        // bin and differs from it only in content.
        std::memcpy(bytes.data() + 40000, "DERIVED", 7);
        write_bytes(dir / "wanted.bin", bytes);
        out_sha = fingerprint_text(std::string(bytes.begin(), bytes.end()));
        out_size = bytes.size();
        const fs::path patch = dir / "d.vcdiff";
        ASSERT_EQ(sh("xdelta3 -e -f -s " + shell_quote(disc.bin.string()) + " " + shell_quote((dir / "wanted.bin").string()) +
                     " " + shell_quote(patch.string())),
                  0);
        // exec hands the arguments on unchanged and makes the exit status of the real decoder that
        // of the wrapper.
        decoder("echo run >> " + shell_quote(log.string()) + "\nexec xdelta3 \"$@\"\n");
        const std::string patch_bytes = read_text(patch);
        add("dd",
            pkg_manifest("dd",
                         "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" + fingerprint_text(patch_bytes) +
                             "\"\noutput_size = " + std::to_string(out_size) + "\noutput_sha256 = \"" + out_sha + "\"\n",
                         "1.0.0", disc_target(read_text(disc.bin))),
            {{"d.vcdiff", patch_bytes}});
        write_file(root / "state.toml", "format_version = 2\n[[package]]\nid = \"dd\"\nenabled = true\n");
        ::setenv("KESTROVAN_XDELTA3", wrapper.string().c_str(), 1);
    }
    // The variable belongs to the whole process, so it would otherwise reach later tests with a
    // wrapper path whose folder is gone.
    void TearDown() override { ::unsetenv("KESTROVAN_XDELTA3"); }
    // Replaces the script in place. The file must be made executable afterwards, since it is
    // started as a program.
    void decoder(const std::string& body) {
        write_file(wrapper, "#!/bin/sh\n" + body);
        ::chmod(wrapper.c_str(), 0755);
    }
    // Each start appends "run" and a newline, four bytes, so a log of 8 bytes means two starts. No
    // log yet means none.
    size_t runs() { return fs::exists(log) ? read_text(log).size() / 4 : 0; }
    // The file name is built from the fingerprint of the pending plan, so it is meaningful only
    // after init().
    fs::path cache_file() { return root / "cache" / (mods().pending.fingerprint + ".bin"); }
};

TEST_F(DerivedDisc, PublishedOnceThenReused) {
    ASSERT_TRUE(init());
    std::string error;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(commit(disc.cue, &error)) << error;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(runs(), 1u);
    EXPECT_EQ(mod_runtime_effective_disc_path(), cache_file());
    EXPECT_EQ(read_bytes(cache_file()), read_bytes(dir / "wanted.bin"));
    EXPECT_NE(out.find("kestrovan: building derived disc for dd...\n"), std::string::npos);
    EXPECT_NE(out.find("kestrovan: cached derived disc " + cache_file().string() + "\n"), std::string::npos);
    ASSERT_TRUE(commit(disc.cue, &error)) << error;
    EXPECT_EQ(runs(), 1u) << "a second commit starts no decoder";
    // A cache file of the wrong size is decoded again and replaced.
    write_file(cache_file(), "short");
    ASSERT_TRUE(commit(disc.cue, &error)) << error;
    EXPECT_EQ(runs(), 2u);
    EXPECT_EQ(fs::file_size(cache_file()), out_size);
    // The patch is checked on every commit, cached or not.
    write_file(root / "installed/dd/1.0.0/d.vcdiff", "changed");
    // A cache file of the right size is present at this point, left by the commit before, and the
    // changed patch must still make the commit fail.
    EXPECT_FALSE(commit(disc.cue, &error));
    EXPECT_EQ(error, "dd: derived-disc patch checksum failed");
}

TEST_F(DerivedDisc, DecoderFailuresLeaveNoTemporaryAndKeepThePlan) {
    struct Case {
        const char* name;
        std::string script;  // empty: the decoder is missing
        std::string error;
    };
    // The scripts stand in for the decoder and write to "$7", the argument holding the output
    // path. The rows fail at successive checks: the exit status, the size (3 bytes from printf
    // abc), and then the digest, for which the output must have exactly out_size bytes or the size
    // check would answer first.
    const Case cases[] = {
        {"exit status 1", "exit 1\n", "trusted xdelta3 decoder failed"},
        {"output beyond the expected size is cut off by the file-size limit",
         "while :; do printf '%01024d' 0; done > \"$7\"\n", "trusted xdelta3 decoder failed"},
        {"wrong size", "printf abc > \"$7\"\n", "dd: derived disc has the wrong output size"},
        {"wrong bytes", "head -c " + std::to_string(out_size) + " /dev/zero > \"$7\"\n", "dd: derived disc checksum failed"},
        {"missing decoder", "", "this mod needs the trusted xdelta3 decoder, but it is missing: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.script.empty())
            fs::remove(wrapper);
        else
            decoder(c.script);
        // Each row starts from a fresh init(), so the outcome of one failure does not carry over
        // into the next.
        ASSERT_TRUE(init());
        std::string error;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(commit(disc.cue, &error));
        testing::internal::GetCapturedStdout();
        // The message for a missing decoder ends with the configured path, which the table cannot
        // hold because it is known only at run time.
        EXPECT_EQ(error, c.error + (c.script.empty() ? wrapper.string() : ""));
        EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
        // directory_iterator throws when the folder does not exist, so the loop also requires that
        // the cache folder is there after every failure, even with no decoder.
        for (const auto& e : fs::directory_iterator(root / "cache"))
            ADD_FAILURE() << "left behind: " << e.path();
    }
}

TEST_F(DerivedDisc, EmptyStockPathHasItsOwnMessage) {
    ASSERT_TRUE(init());
    std::string error;
    testing::internal::CaptureStdout();
    // This commit is made only to obtain a complete plan; the call under test gets a copy of it.
    ASSERT_TRUE(commit(disc.cue, &error)) << error;
    testing::internal::GetCapturedStdout();
    // The same plan for a stock path that is gone.
    ModResolution plan = mods().committed;
    fs::path image;
    // The cache file is named by the fingerprint. Under a different one nothing is cached, so the
    // call cannot be answered by the image just built and has to ask for the stock disc.
    plan.fingerprint = std::string(64, '0');
    EXPECT_FALSE(materialize_derived_disc(root, {}, plan, image, error));
    EXPECT_EQ(error, "dd: derived disc needs the stock disc image, but none is selected");
}

}  // namespace
