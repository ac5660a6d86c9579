// Overlay capture on the harness machine: the capture file's layout and windows, the DMA hooks
// (activation, preserve and exactly which bits are cleared), the path limit and the preserve
// writer's retries with an injected clock.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram_guards.h"
#include "core/fntrace.h"
#include "core/memory.h"
#include "harness/guest_harness.h"
#include "overlay/capture_commit.h"
#include "overlay/overlay_capture.h"
#include "overlay_test_util.h"

namespace {

// Marks code as executed in the dirty-RAM bitmaps, lets the capture code turn the marked pages
// into JSON windows and checks the text, the file and the bits left over. Some tests call the text
// builder directly through text(); others go through the DMA hooks, where the order matters:
// enable, set the path, start the game, let one DMA activate capture, mark code, then call the
// before-DMA hook. Snapshots are written by a background thread, so tests wait for it before they
// read files. The bitmaps and the sleep counters are globals which the fixture clears.
void set_exec(uint32_t off) { g_dirty_ram_exec_pc_bitmap[off >> 7] |= 1u << ((off >> 2) & 31); }
// One bitmap word covers 32 instructions, or 128 bytes, hence off >> 7 for the word and (off >> 2)
// & 31 for the bit. Offset 0xA1FFC is word 0x143F, bit 31, and the next instruction, 0xA2000, is
// word 0x1440, bit 0. Pass RAM offsets, without the 0x80000000 part.
void set_disp(uint32_t off) { g_dirty_ram_dispatch_pc_bitmap[off >> 7] |= 1u << ((off >> 2) & 31); }
bool exec_bit(uint32_t off) { return (g_dirty_ram_exec_pc_bitmap[off >> 7] >> ((off >> 2) & 31)) & 1; }
void pages_of(std::initializer_list<uint32_t> list, uint32_t pages[16]) {
    // 64 is the size of 16 words; pages is a pointer here, so sizeof would give the pointer's
    // size. The 512 bits stand for the 4096-byte pages of 2 MiB: page 0x98 is word 4, bit 24.
    std::memset(pages, 0, 64);
    for (uint32_t p : list) pages[p >> 5] |= 1u << (p & 31);
}

// Atomic because the writer thread counts here while a test spins on the value.
std::atomic<int> g_sleeps{0};
std::vector<uint32_t> g_sleep_ms;
// Returns at once, so the retries run without real delays. The length is stored before the count
// goes up, so a counted sleep already has its entry in g_sleep_ms.
void fake_sleep(uint32_t ms) {
    g_sleep_ms.push_back(ms);
    ++g_sleeps;
}

class OverlayCapture : public ::testing::Test {
protected:
    CPUState cpu{};
    TempTree t;
    std::string capture;
    void SetUp() override {
        guest_harness_boot(&cpu, 0x80010000);
        overlay_capture_reset_for_tests();
        // These bitmaps are globals; bits left by an earlier test would add windows or extra
        // addresses to the text.
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
        std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
        // The floor is the start of page 0x98, which lets the window test put one page on either
        // side of it.
        g_overlay_region_floor = 0x98000;
        capture = t.path("overlay_captures.json");
        g_sleeps = 0;
        g_sleep_ms.clear();
    }
    void TearDown() override {
        overlay_capture_reset_for_tests();
        // The sleep hook is global too, so fake_sleep must not stay in place for later tests.
        overlay_capture_set_sleep_for_tests(nullptr);
    }
    // The DMA hook neither activates nor records a region before this has run. The range is set
    // first, and the address marked is its start, 0x80010000.
    void start_game() {
        fntrace_set_game_range(0x80010000);
        fntrace_maybe_mark_game_started(&cpu, 0x80010000);
        ASSERT_TRUE(fntrace_is_game_started());
    }
    std::string text(std::initializer_list<uint32_t> pages) {
        uint32_t p[16];
        pages_of(pages, p);
        std::string out;
        // The dispatch bitmap goes before the exec bitmap here. No file, path or activation is
        // involved, so layout tests can do without start_game().
        capture_json_text(p, g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_exec_pc_bitmap, memory_get_ram_ptr(), &out);
        return out;
    }
    static int windows(const std::string& s) {
        int n = 0;
        // Each window has one "schema" key. Base64 has no quote character, so the data cannot add
        // a match, and ++at steps past the last hit, which find() would otherwise return again
        // without end.
        for (size_t at = 0; (at = s.find("\"schema\"", at)) != std::string::npos; ++at) ++n;
        return n;
    }
};

TEST_F(OverlayCapture, FileLayoutAndWindows) {
    // With no page marked the text is still a valid, empty JSON array.
    EXPECT_EQ(text({}), "[\n\n]\n");
    set_exec(0x98000);
    set_disp(0x98000);
    put_words(0x80098000, {0x03E00008, 0});
    // This is the word just past the page, the 4 guard bytes: 4096 + 4 gives the size 4100.
    put_words(0x80099000, {0xDEADBEEF});
    const std::string one = text({0x98});
    // The base64 text is cut out of the output and put back into the expected string, so this
    // checks the layout and not the bytes; the Python test compares those with RAM. The + 7 skips
    // b64": " up to the first data character.
    EXPECT_EQ(one,
              "[\n  {\n    \"schema\": \"kestrovan overlay capture v2\",\n    \"load_addr\": \"0x80098000\",\n"
              "    \"size\": 4100,\n    \"guard_bytes\": 4,\n    \"bytes_b64\": \"" +
                  one.substr(one.find("b64\": \"") + 7, one.find("\",\n    \"executed") - one.find("b64\": \"") - 7) +
                  "\",\n    \"executed_pcs\": [\"0x80098000\"],\n    \"dispatch_entry_pcs\": [\"0x80098000\"],\n"
                  "    \"function_entry_pcs\": [],\n    \"seeds\": [\"0x80098000\"]\n  }\n]\n");
    // Zones: pages 15|16 and the floor split runs; a page without any bit writes nothing.
    set_exec(15 * 4096);
    // A single bit anywhere in a page is enough: this is the third instruction of page 16.
    set_exec(16 * 4096 + 8);
    EXPECT_EQ(windows(text({15, 16})), 2);
    // Page 0x97 ends where the floor begins, so the two neighbours become two windows although
    // both have executed code.
    set_exec(0x97000);
    EXPECT_EQ(windows(text({0x97, 0x98})), 2);
    EXPECT_EQ(windows(text({0x99})), 0) << "a marked page without any bit writes no window";
    // Page 511 is the last of RAM and ends at 0x200000, so there is nothing after it to use as
    // guard and the size stays 4096.
    set_exec(511 * 4096);
    const std::string last = text({511});
    EXPECT_NE(last.find("\"guard_bytes\": 0"), std::string::npos);
    EXPECT_NE(last.find("\"size\": 4096,"), std::string::npos);
    // Two windows separated by ",\n".
    EXPECT_NE(text({15, 16}).find("  },\n  {\n"), std::string::npos);
}

TEST_F(OverlayCapture, PythonReadsTheFileAndItsBytesAreRam) {
    start_game();
    overlay_capture_set_enabled(1);
    ASSERT_EQ(overlay_capture_set_path(capture.c_str()), 1);
    std::vector<uint32_t> words;
    // 1025 words are 4100 bytes, so the guard word after the page has a known value as well. The
    // multiplier varies the bytes, and i + 1 keeps the first word from being zero.
    for (uint32_t i = 0; i < 1025; ++i) words.push_back(0x9E3779B9u * (i + 1));
    put_words(0x800A0000, words);
    set_exec(0xA0000);
    set_exec(0xA0010);
    // One of the two executed addresses is also a dispatch entry, so the script can tell the seeds
    // from the executed list.
    set_disp(0xA0000);
    overlay_capture_on_dma(0x1F0000, 4, memory_get_ram_ptr() + 0x1F0000);  // activates
    overlay_capture_write_json();
    const std::string script = t.path("check.py");
    write_text(script,
               "import base64, json, sys\n"
               "w = json.load(open(sys.argv[1]))\n"
               "assert len(w) == 1, w\n"
               "b = base64.b64decode(w[0]['bytes_b64'], validate=True)\n"
               "assert len(b) == w[0]['size'] == 4100\n"
               "ram = open(sys.argv[2], 'rb').read()\n"
               "assert b == ram[0xA0000:0xA0000 + 4100]\n"
               "assert w[0]['executed_pcs'] == ['0x800A0000', '0x800A0010'], w[0]['executed_pcs']\n"
               "assert w[0]['seeds'] == w[0]['dispatch_entry_pcs'] == ['0x800A0000']\n");
    // RAM is dumped after the JSON was written, with nothing changing it in between. The explicit
    // length keeps the zero bytes, where a plain C string would stop.
    write_text(t.path("ram.bin"), std::string(reinterpret_cast<const char*>(memory_get_ram_ptr()), 0x200000));
    std::string out;
    EXPECT_EQ(run_argv({"python3", script, capture, t.path("ram.bin")}, &out), 0) << out;
}

TEST_F(OverlayCapture, DmaHooks) {
    overlay_capture_set_enabled(1);
    ASSERT_EQ(overlay_capture_set_path(capture.c_str()), 1);
    put_words(0x800A0000, {1, 2, 3, 4});
    // Before the game started: no activation, no region copy.
    overlay_capture_on_dma(0xA0000, 16, memory_get_ram_ptr() + 0xA0000);
    EXPECT_EQ(overlay_capture_count(), 0u);
    EXPECT_EQ(overlay_capture_active(), 0);
    start_game();
    overlay_capture_on_dma(0xA0000, 16, memory_get_ram_ptr() + 0xA0000);
    EXPECT_EQ(overlay_capture_active(), 1);
    EXPECT_EQ(overlay_capture_count(), 1u);
    overlay_capture_on_dma(0xA0000, 16, memory_get_ram_ptr() + 0xA0000);
    EXPECT_EQ(overlay_capture_count(), 1u) << "same bytes: one entry";
    EXPECT_EQ(overlay_capture_get_region_crc(0xA0000, 16), ram_crc({{0xA0000, 16}}));

    // Into pages without executed code: nothing written, bits elsewhere kept.
    set_exec(0xB0000);
    overlay_capture_before_dma(0xA0000, 0x2000);
    // Without this wait a missing file could just mean that the writer had not got to it yet.
    overlay_capture_wait_pending();
    EXPECT_FALSE(file_exists(capture));
    EXPECT_TRUE(exec_bit(0xB0000));

    // Over executed code: one snapshot, exactly the destination pages' bits cleared.
    ASSERT_EQ(overlay_capture_set_path(capture.c_str()), 1);
    // The last instruction of page 0xA1 and the first of page 0xA2 are neighbours, so clearing one
    // slot too many shows up at once.
    set_exec(0xA1FFC);
    set_exec(0xA2000);
    set_disp(0xA1FFC);
    g_dirty_ram_exec_page_bitmap[0xA1 >> 5] |= 1u << (0xA1 & 31);
    g_dirty_ram_exec_page_bitmap[0xA2 >> 5] |= 1u << (0xA2 & 31);
    // 0xA1800 + 0x800 is 0xA2000, and that end is exclusive: rounding it up to include page 0xA2
    // would wrongly clear that page.
    overlay_capture_before_dma(0xA1800, 0x800);  // page 0xA1 only
    overlay_capture_wait_pending();
    EXPECT_FALSE(exec_bit(0xA1FFC));
    EXPECT_TRUE(exec_bit(0xA2000)) << "the next page keeps its epoch";
    EXPECT_EQ((g_dirty_ram_exec_page_bitmap[0xA1 >> 5] >> (0xA1 & 31)) & 1, 0u);
    EXPECT_EQ((g_dirty_ram_exec_page_bitmap[0xA2 >> 5] >> (0xA2 & 31)) & 1, 1u);
    const std::string file = read_text(capture);
    // Widening took page 0xA2 (executed) into the snapshot, as one run with 0xA1.
    EXPECT_NE(file.find("\"load_addr\": \"0x800A1000\""), std::string::npos) << file.substr(0, 200);
    // Two pages and one guard word: 2 * 4096 + 4 = 8196.
    EXPECT_NE(file.find("\"size\": 8196,"), std::string::npos);
    EXPECT_EQ(windows(file), 1);
    // The history's store has it too.
    EXPECT_TRUE(file_exists(capture + ".d"));
}

TEST_F(OverlayCapture, PathLimit) {
    // 767 characters and a terminating zero make 768 bytes. The refused path is one character
    // longer.
    std::string p767(767, 'a'), p768(768, 'a');
    p767[0] = p768[0] = '/';
    EXPECT_EQ(overlay_capture_set_path(p767.c_str()), 1);
    EXPECT_EQ(std::string(overlay_capture_path()), p767);
    testing::internal::CaptureStderr();
    EXPECT_EQ(overlay_capture_set_path(p768.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestrovan: overlay capture path is too long (768 bytes)\n");
    EXPECT_EQ(std::string(overlay_capture_path()), p767) << "nothing changed";
    // Null brings back the default name, which is relative to the working directory.
    EXPECT_EQ(overlay_capture_set_path(nullptr), 1);
    EXPECT_STREQ(overlay_capture_path(), "overlay_captures.json");
}

// The capture folder does not exist (so that root fails too, unlike a read-only folder).
TEST_F(OverlayCapture, FailingWritesAreRetriedThenDroppedAfterFiveAtShutdown) {
    // The hook must be in place before anything is queued, or the writer would start with real
    // sleeps.
    overlay_capture_set_sleep_for_tests(fake_sleep);
    const std::string path = t.path("gone") + "/overlay_captures.json";
    overlay_capture_set_enabled(1);
    ASSERT_EQ(overlay_capture_set_path(path.c_str()), 1);
    start_game();
    overlay_capture_on_dma(0x1F0000, 4, memory_get_ram_ptr() + 0x1F0000);
    // Without an executed address in the target page there would be nothing to preserve and no
    // item to retry.
    set_exec(0xA0000);
    overlay_capture_before_dma(0xA0000, 4);
    // Before stop the item is retried without limit: let it fail a few times.
    while (g_sleeps < 6) std::this_thread::yield();
    // The item still counts as queued while it is being retried, so its snapshot is not lost
    // between attempts.
    EXPECT_EQ(overlay_capture_queue_depth(), 1);
    testing::internal::CaptureStderr();
    overlay_capture_wait_pending();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kestrovan: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n"),
              std::string::npos);
    EXPECT_EQ(overlay_capture_queue_depth(), 0);
    // Sleeps grow 100, 200, 300 ms, then 1000 ms.
    ASSERT_GE(g_sleep_ms.size(), 4u);
    EXPECT_EQ(g_sleep_ms[0], 100u);
    EXPECT_EQ(g_sleep_ms[1], 200u);
    EXPECT_EQ(g_sleep_ms[2], 300u);
    EXPECT_EQ(g_sleep_ms[3], 1000u);
    // Retrying does not create the missing folder, and that is what keeps the failure permanent
    // here.
    EXPECT_FALSE(file_exists(t.path("gone")));
}

TEST_F(OverlayCapture, ARetriedItemIsWrittenOnceTheFolderAppears) {
    overlay_capture_set_sleep_for_tests(fake_sleep);
    const std::string path = t.path("later") + "/overlay_captures.json";
    overlay_capture_set_enabled(1);
    ASSERT_EQ(overlay_capture_set_path(path.c_str()), 1);
    start_game();
    overlay_capture_on_dma(0x1F0000, 4, memory_get_ram_ptr() + 0x1F0000);
    set_exec(0xA0000);
    overlay_capture_before_dma(0xA0000, 4);
    while (g_sleeps < 2) std::this_thread::yield();
    // By now the item has failed at least twice, so the file checked below comes from a later
    // attempt and not from the first.
    make_dirs(t.path("later"));
    while (overlay_capture_queue_depth() != 0) std::this_thread::yield();
    overlay_capture_wait_pending();
    EXPECT_NE(read_text(path).find("\"load_addr\": \"0x800A0000\""), std::string::npos);
}

TEST_F(OverlayCapture, AFullQueueWritesSynchronously) {
    overlay_capture_set_sleep_for_tests(fake_sleep);
    const std::string path = t.path("gone") + "/overlay_captures.json";
    overlay_capture_set_enabled(1);
    ASSERT_EQ(overlay_capture_set_path(path.c_str()), 1);
    start_game();
    overlay_capture_on_dma(0x1F0000, 4, memory_get_ram_ptr() + 0x1F0000);
    testing::internal::CaptureStderr();
    // Eight items are more than the queue's limit of 4, and none can be written without the
    // folder, so some passes have to take the synchronous way and fail there.
    for (int i = 0; i < 8; ++i) {
        // The bit is set anew in each pass because the hook clears it; otherwise later passes
        // would have nothing to preserve.
        set_exec(0xA0000);
        overlay_capture_before_dma(0xA0000, 4);
        // The bit goes even when the snapshot could not be kept, since the DMA is about to replace
        // the code it describes.
        EXPECT_FALSE(exec_bit(0xA0000));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LE(overlay_capture_queue_depth(), 4);
    EXPECT_NE(err.find("kestrovan: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n"),
              std::string::npos);
    // The items still queued fail during this wait as well; capturing again keeps their errors out
    // of the test output.
    testing::internal::CaptureStderr();
    overlay_capture_wait_pending();
    testing::internal::GetCapturedStderr();
}

}  // namespace
