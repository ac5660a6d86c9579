// Damaged and hostile files in the shard cache: libraries cut short or pointing past their end,
// libraries that are links, a stranger's or writable by others, a library cut short while its code
// runs, manifests and the set-aside record cut at every byte. Each is refused with its line and
// the guest runs on interpreted; nothing of a refused library runs, not even its constructors.
#include <elf.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "harness/guest_harness.h"
#include "overlay/overlay_loader_internal.h"
#include "overlay/shard_file.h"
#include "overlay_test_util.h"

namespace {

constexpr uint32_t kHash = 0x5ea1ed00;
const std::string kRet = "cpu->r[2] = 0x1234; cpu->pc = cpu->r[31];";

bool logged(const std::string& text) {
    const std::vector<std::string>& log = ShardCacheTest::log;
    return std::any_of(log.begin(), log.end(), [&](const std::string& m) { return m.find(text) != std::string::npos; });
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    const std::string t = read_text(path);
    return std::vector<uint8_t>(t.begin(), t.end());
}
void write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
    write_text(path, std::string(b.begin(), b.end()));
}

class ShardFiles : public ShardCacheTest {
protected:
    ShardFiles() : ShardCacheTest(kHash) {}
    // name.so (one function per record, extra C appended) and its manifest in the gcc folder.
    std::string make(const std::string& name, const std::vector<ManRec>& recs, const std::string& extra = "",
                     int abi = 22) {
        std::vector<std::pair<uint32_t, std::string>> funcs;
        for (const ManRec& r : recs) funcs.push_back({r.entry, kRet});
        const std::string so = gcc + "/" + name + ".so";
        std::string err;
        EXPECT_TRUE(compile_shard(so, shard_source(funcs, abi, nullptr, extra), &err)) << err;
        write_text(gcc + "/" + name + ".ranges", manifest_text(recs));
        return so;
    }
    // C that appends a byte to `marker` when the library is opened.
    static std::string constructor_marking(const std::string& marker) {
        return "#include <stdio.h>\n__attribute__((constructor)) static void opened(void) { FILE* f = fopen(\"" +
               marker + "\", \"a\"); if (f) { fputc('x', f); fclose(f); } }\n";
    }
};

struct Elf {
    Elf64_Ehdr eh;
    std::vector<Elf64_Phdr> ph;
    explicit Elf(const std::vector<uint8_t>& b) {
        std::memcpy(&eh, b.data(), sizeof eh);
        ph.resize(eh.e_phnum);
        std::memcpy(ph.data(), b.data() + eh.e_phoff, ph.size() * sizeof(Elf64_Phdr));
    }
    // The last PT_LOAD segment (past the headers).
    const Elf64_Phdr& last_load() const {
        const Elf64_Phdr* last = nullptr;
        for (const Elf64_Phdr& p : ph)
            if (p.p_type == PT_LOAD) last = &p;
        return *last;
    }
};

// Each damaged copy of a good library is refused with its line before anything opens it, is
// recorded so that the next start does not read it as a library again, and the entry it would
// have served runs interpreted.
TEST_F(ShardFiles, DamagedLibrariesAreSetAsideWithTheirLine) {
    const std::string good = make("00098000_00000001", {rec(0x80098000)});
    const std::vector<uint8_t> whole = read_bytes(good);
    std::remove(good.c_str());
    std::remove((gcc + "/00098000_00000001.ranges").c_str());
    const Elf elf(whole);
    const Elf64_Phdr& seg = elf.last_load();
    auto cut = [&](size_t n) { return std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)); };
    std::vector<uint8_t> past_end = whole;  // a segment said to run on 64 KiB past the file's end
    {
        Elf64_Phdr p = seg;
        p.p_filesz = whole.size() - p.p_offset + 0x10000;
        p.p_memsz = std::max(p.p_memsz, p.p_filesz);
        const size_t at = elf.eh.e_phoff + size_t(&seg - elf.ph.data()) * sizeof(Elf64_Phdr);
        std::memcpy(past_end.data() + at, &p, sizeof p);
    }
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"cut inside the ELF header", cut(40), "is cut short inside its ELF header (40 bytes)"},
        {"cut inside the program headers", cut(elf.eh.e_phoff + sizeof(Elf64_Phdr) + 10),
         "is cut short inside its program headers"},
        {"cut inside a loaded segment", cut(seg.p_offset + seg.p_filesz / 2), "is cut short: segment"},
        {"one byte short", cut(whole.size() - 1), "is cut short inside its section headers"},
        {"zero length", {}, "is empty"},
        {"a segment past the end", past_end, "is cut short: segment"},
    };
    uint32_t crc = 0x10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        overlay_loader_reset_for_tests();
        char name[40];
        std::snprintf(name, sizeof name, "00098000_%08x", ++crc);
        const std::string so = gcc + "/" + name + ".so";
        write_bytes(so, c.bytes);
        write_text(gcc + "/" + name + ".ranges", manifest_text({rec(0x80098000)}));
        log.clear();
        testing::internal::CaptureStderr();
        init();
        const int ran = overlay_loader_dispatch(&cpu, 0x80098000);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ran, 0) << "interpreted";
        EXPECT_EQ(ovl::g_loader.ndlls, 0);
        const std::string line = "shard " + so + " set aside: " + c.reason;
        EXPECT_TRUE(logged(line)) << line << "\n" << overlay_loader_last_msg();
        EXPECT_NE(err.find("kestrovan: " + line), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
        EXPECT_NE(read_text(gcc + "/.set_aside").find(std::string("\t") + name + ".so\t"), std::string::npos);
        EXPECT_FALSE(file_exists(gcc + "/.abi_00000016.ok"));
        // The next start reads the record and does not check the file again, nor say so aloud.
        overlay_loader_reset_for_tests();
        log.clear();
        testing::internal::CaptureStderr();
        init();
        EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80098000), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(logged("shard " + so + " was set aside earlier (" + c.reason)) << overlay_loader_last_msg();
        std::remove(so.c_str());
        std::remove((gcc + "/" + name + ".ranges").c_str());
    }
    // The whole library loads and runs; a library replaced since it was set aside is checked anew.
    overlay_loader_reset_for_tests();
    const std::string so = gcc + "/00098000_00000020.so";
    write_bytes(so, whole);
    write_text(gcc + "/00098000_00000020.ranges", manifest_text({rec(0x80098000)}));
    init();
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80098000), 1) << overlay_loader_last_msg();
    EXPECT_EQ(cpu.r[2], 0x1234u);
}

// Nothing is opened (no constructor runs) before the file, its index entry and its manifest pass;
// a library refused for its ABI is opened once, and not at the next start.
TEST_F(ShardFiles, NoLibraryIsOpenedBeforeItIsChecked) {
    const std::string marker = t.path("opened");
    const std::string mode = make("00098000_00000021", {rec(0x80098000)}, constructor_marking(marker));
    ASSERT_EQ(::chmod(mode.c_str(), 0666), 0);
    const std::string stranger = make("00098000_00000022", {rec(0x80098000)}, constructor_marking(marker));
    ASSERT_EQ(::chown(stranger.c_str(), 4321, 4321), 0);
    const std::string target = make("00098000_00000023", {rec(0x80098000)}, constructor_marking(marker));
    const std::string link = gcc + "/00098000_00000024.so";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    write_text(gcc + "/00098000_00000024.ranges", manifest_text({rec(0x80098000)}));
    std::remove(target.c_str());  // only the link stays (dangling links are not shards at all)
    ASSERT_EQ(::symlink(mode.c_str(), target.c_str()), 0);
    const std::string bare = make("00098000_00000025", {rec(0x80098000)}, constructor_marking(marker));
    std::remove((gcc + "/00098000_00000025.ranges").c_str());
    const std::string stale = make("00098000_00000026", {rec(0x80098000)}, constructor_marking(marker), 21);
    testing::internal::CaptureStderr();
    init();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_text(marker), "x") << "only the stale-ABI library was opened, once";
    EXPECT_TRUE(logged("shard " + mode + " set aside: is writable by others (mode 0666)"));
    EXPECT_TRUE(logged("shard " + stranger + " set aside: is owned by uid 4321"));
    EXPECT_TRUE(logged("shard " + link + " set aside: is a symbolic link"));
    EXPECT_TRUE(logged("shard " + stale + " set aside: ABI 0x15, this runtime 0x16"));
    EXPECT_TRUE(logged("ABI preflight rejecting " + stale + ": dll=0x15 runtime=0x16"));
    EXPECT_FALSE(logged(bare)) << "without a manifest: neither opened nor refused";
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 5) << err;  // the four above and the link's target
    EXPECT_FALSE(file_exists(gcc + "/.abi_00000016.ok"));
    EXPECT_EQ(ovl::cache_row_of_path(bare.c_str()), 0) << "kept in the index, never loaded";
    EXPECT_EQ(ovl::g_loader.cache_idx_count, 1);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80098000), 0);

    overlay_loader_reset_for_tests();
    log.clear();
    init();
    EXPECT_EQ(read_text(marker), "x") << "the next start opens nothing";
    EXPECT_TRUE(logged("shard " + stale + " was set aside earlier (ABI 0x15, this runtime 0x16) -- not opened"));
    EXPECT_EQ(ovl::load_one_dll(stale.c_str(), nullptr), 0);
    EXPECT_EQ(read_text(marker), "x");
}

// A loaded library runs from its private copy: the file cut short (or emptied) under the running
// game takes nothing away from the code that is mapped. Run in a child: the fault this guards
// against ends a process with SIGBUS.
TEST_F(ShardFiles, ALibraryCutShortWhileItRunsTakesNothingAway) {
    // The function sits on a page of its own far from the headers, so only a call faults it in.
    const std::string so = make("00098000_00000031", {rec(0x80098000)},
                                "__attribute__((used)) static const char pad[1 << 16] = {1};\n");
    init();
    EXPECT_EXIT(
        {
            if (overlay_loader_dispatch(&cpu, 0x80098000) != 1) _exit(2);
            if (::truncate(so.c_str(), 0) != 0) _exit(3);
            cpu.r[2] = 0;
            for (int i = 0; i < 100; ++i)
                if (overlay_loader_dispatch(&cpu, 0x80098000) != 1 || cpu.r[2] != 0x1234) _exit(4);
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// The manifest cut at every byte: refused, or whatever it still accepts can never run natively
// unless it is a record of the whole file (a record cut short fails its CRC against RAM).
TEST_F(ShardFiles, AManifestCutAtEveryByteIsRefusedCleanly) {
    const ManRec two = {0x80098100, ram_crc({{0x98100, 16}, {0x98200, 8}}), {{0x80098100, 16}, {0x80098200, 8}}};
    const std::string so = make("00098000_00000041", {rec(0x80098000), two});
    const std::string man = gcc + "/00098000_00000041.ranges";
    const std::string text = read_text(man);
    int loaded = 0, refused = 0;
    for (size_t n = 0; n <= text.size(); ++n) {
        SCOPED_TRACE(n);
        overlay_loader_reset_for_tests();
        write_text(man, text.substr(0, n));
        init();
        int count = 0;
        OverlayManifestRecord* recs = parse_manifest(man.c_str(), &count);
        if (n == 0 || (n < text.size() && text[n - 1] != '\n')) {
            EXPECT_EQ(recs, nullptr) << "ends inside a line";
        }
        std::free(recs);
        const int r = ovl::load_one_dll(so.c_str(), nullptr);
        if (r <= 0) {
            ++refused;
            continue;
        }
        ++loaded;
        for (int c = 0; c < ovl::g_loader.cand_n; ++c) {
            const ovl::OverlayCandidate& k = ovl::g_loader.cand[c];
            const bool is_whole = (k.addr == 0x98000 && k.nranges == 1) || (k.addr == 0x98100 && k.nranges == 2);
            if (!is_whole) {
                EXPECT_NE(k.state, 0) << "a cut record never passes against RAM";
            }
        }
    }
    // The whole file, and the one cut between the last record's two range lines (whose record then
    // fails its CRC); every other cut is refused.
    EXPECT_EQ(loaded, 2);
    EXPECT_EQ(refused, int(text.size()) - 1);
}

// The set-aside record cut at every byte keeps exactly its whole lines; the index's BIOS-resident
// marker counts only when whole.
TEST(ShardSetAsideRecord, CutAtEveryByteKeepsWholeLinesOnly) {
    std::vector<ShardSetAside> rows = {
        {"00098000_00000001.so", {1, 2, 3, 4, 5}, "is cut short inside its ELF header (40 bytes)"},
        {"00099000_00000002_00000003.so", {18446744073709551615ull, 7, 0, -1, 9}, "ABI 0x15, this runtime 0x16"},
        {"0009a000_00000003.so", {8, 9, 10, 11, 12}, "odd\ttext\nwith\x01 bytes"},
    };
    const std::string text = shard_set_aside_text(rows);
    rows[2].reason = "odd?text?with? bytes";
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    for (size_t n = 0; n <= text.size(); ++n) {
        const std::vector<ShardSetAside> got = shard_set_aside_parse(std::string_view(text).substr(0, n));
        const size_t whole = size_t(std::count(text.begin(), text.begin() + long(n), '\n'));
        ASSERT_EQ(got.size(), whole) << n;
        for (size_t i = 0; i < whole; ++i) {
            EXPECT_EQ(got[i].name, rows[i].name);
            EXPECT_EQ(got[i].id, rows[i].id);
            EXPECT_EQ(got[i].reason, rows[i].reason);
        }
    }
    for (const char* bad : {"v2\ta.so\t1\t2\t3\t4\t5\tr\n", "v1\ta.so\t1\t2\t3\t4\t5\n", "v1\ta.so\t1\t2\t3\t4\t5\tr\tx\n",
                            "v1\t\t1\t2\t3\t4\t5\tr\n", "v1\ta/b.so\t1\t2\t3\t4\t5\tr\n", "v1\ta.so\t-1\t2\t3\t4\t5\tr\n",
                            "v1\ta.so\t1\t2\t18446744073709551616\t4\t5\tr\n", "v1\ta.so\t1\t2\t3\t4x\t5\tr\n"})
        EXPECT_TRUE(shard_set_aside_parse(bad).empty()) << bad;

    TempTree t;
    const std::string so = t.path("00098000_00000001.so"), resident = t.path("00098000_00000001.resident");
    const std::string marker = "header\nkestrovan bios resident shard v1\n";
    for (size_t n = 0; n <= marker.size(); ++n) {
        write_text(resident, marker.substr(0, n));
        EXPECT_EQ(cache_path_is_bios_resident(so.c_str()), n >= marker.size() - 1 ? 1 : 0) << n;
    }
}

}  // namespace
