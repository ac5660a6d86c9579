// Memory-card image files: the blank card, binding, files left alone, atomic write-back with
// failures reported and retried, the launcher's summary, and the maintenance operations.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "devices/memcard.h"
#include "memcard_test_util.h"

using namespace memcard_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Reference image for whole-file comparisons in the tests below. Its bytes come from
// memcard_format, so the layout test that follows has to hold before a comparison with blank()
// says anything about the real format.
Bytes blank() {
    Bytes b(kMemcardBytes);
    memcard_format(b.data());
    return b;
}

// The card is addressed in frames of 128 bytes whose last byte is the XOR of the first 127. The
// checks walk the header area in address order: frame 0, frames 1 to 35, zero filling, frame 63,
// then the data area from 0x2000.
TEST(Memcard, BlankCardLayoutByteForByte) {
    const Bytes b = blank();
    EXPECT_EQ(b[0], 'M');
    EXPECT_EQ(b[1], 'C');
    // 0x4D ^ 0x43 = 0x0E, so the bytes between the magic and the checksum cancel out.
    EXPECT_EQ(b[0x7F], 0x0E);
    EXPECT_EQ(0, std::memcmp(&b[0x1F80], &b[0], 128)) << "frame 63 copies frame 0";
    // Frame 35 ends at 36 * 128 = 0x1200, exactly where the zero-filled range checked below
    // begins. Frames 1 to 15 stand for the 15 blocks and start with 0xA0; frames 16 to 35 start
    // with 0xFF.
    for (int f = 1; f <= 35; ++f) {
        const uint8_t* fr = &b[size_t(128 * f)];
        uint8_t x = 0;
        for (int i = 0; i < 127; ++i) x ^= fr[i];
        EXPECT_EQ(fr[127], x) << "frame " << f;
        EXPECT_EQ(fr[0], f <= 15 ? 0xA0 : 0xFF) << f;
        EXPECT_EQ(fr[8], 0xFF);
        EXPECT_EQ(fr[9], 0xFF);
    }
    // The loop only proves that each checksum fits its frame; these are literal values for one
    // frame of each kind. Frame 1 gives 0xA0 ^ 0xFF ^ 0xFF = 0xA0, and frame 16, at 16 * 128 =
    // 0x800, must XOR to 0.
    EXPECT_EQ(b[0x80 + 127], 0xA0);
    EXPECT_EQ(b[0x800 + 127], 0x00);
    // ASSERT rather than EXPECT: a wrong fill would otherwise print one failure for thousands of
    // bytes.
    for (size_t i = 0x1200; i < 0x1F80; ++i) ASSERT_EQ(b[i], 0) << i;
    for (size_t i = 0x2000; i < kMemcardBytes; ++i) ASSERT_EQ(b[i], 0xFF) << i;
}

TEST(Memcard, MissingFilesAreCreatedBlank) {
    TempDir t;
    // Neither folder level exists yet, so initialisation has to create the whole chain before it
    // can create the cards.
    const std::string folder = (t.path / "cards" / "deeper").string();
    // A new card is announced on stdout; the refusals tested further down are looked for on
    // stderr.
    testing::internal::CaptureStdout();
    memcard_init_slots(folder.c_str(), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("created a blank card"), std::string::npos);
    EXPECT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(memcard_is_present(1), 1);
    EXPECT_EQ(file_bytes(t.path / "cards/deeper/card1.mcd"), blank());
    EXPECT_EQ(file_bytes(t.path / "cards/deeper/card2.mcd"), blank());
    // Starts at 1 so that the check fails if the call leaves it alone. Null may be passed for the
    // values that are not wanted, and slot 2 is out of range.
    int dirty = 1;
    uint8_t magic[2];
    EXPECT_EQ(memcard_debug_info(0, nullptr, magic, nullptr, &dirty), 0);
    EXPECT_EQ(dirty, 0);
    EXPECT_EQ(magic[0], 'M');
    EXPECT_EQ(memcard_debug_info(2, nullptr, nullptr, nullptr, nullptr), -1);
}

// Slot 1 gets the odd file and slot 2 a valid card, so each case also shows that one refused file
// does not keep the other slot from binding.
TEST(Memcard, FilesThatAreNotOneCardAreLeftAloneAndTheSlotIsEmpty) {
    // The sizes close in on kMemcardBytes by one byte from both sides. The empty file matters on
    // its own: it exists, so it must not be taken for a missing card and filled with a blank one.
    struct Case {
        const char* name;
        size_t size;
    } cases[] = {{"100 bytes", 100}, {"one byte short", kMemcardBytes - 1}, {"one byte long", kMemcardBytes + 1},
                 {"1 MiB", 1u << 20}, {"empty", 0}};
    for (const Case& c : cases) {
        TempDir t;
        Bytes junk(c.size);
        // 13 is odd, so 256 consecutive bytes all differ and even a partial overwrite of the file
        // would show in the comparison.
        for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 13);
        put_file(t.path / "card1.mcd", junk);
        put_file(t.path / "card2.mcd", blank());
        testing::internal::CaptureStderr();
        memcard_init_slots(t.str().c_str(), nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("memory card 1"), std::string::npos) << c.name;
        EXPECT_EQ(memcard_is_present(0), 0) << c.name;
        EXPECT_EQ(memcard_is_present(1), 1) << c.name;
        uint8_t s[128] = {};
        // With the slot empty the write is refused instead of being kept in memory, so the flush
        // that follows has nothing to put over the user's file.
        EXPECT_EQ(memcard_write_sector(0, 1, s), -1) << c.name;
        memcard_flush_all();
        EXPECT_EQ(file_bytes(t.path / "card1.mcd"), junk) << c.name << ": untouched";
    }
}

TEST(Memcard, CardPathsThatAreNoRegularFileLeaveTheSlotEmpty) {
    TempDir t;
    fs::create_directory(t.path / "card1.mcd");
    // Opening a FIFO for reading normally waits for a writer. There is none here, so code that
    // opened the path in that way before looking at its type would hang this test.
    ASSERT_EQ(::mkfifo((t.path / "fifo.mcd").c_str(), 0600), 0);
    const std::string fifo = (t.path / "fifo.mcd").string();
    // A null path with the flag at 1 means the default file name in the folder, here the directory
    // card1.mcd; slot 2 names the FIFO explicitly.
    const MemcardSlotConfig cfg[2] = {{nullptr, 1}, {fifo.c_str(), 1}};
    testing::internal::CaptureStderr();
    memcard_init_slots(t.str().c_str(), cfg);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 0);
    EXPECT_TRUE(fs::is_directory(t.path / "card1.mcd"));
    EXPECT_TRUE(fs::is_fifo(t.path / "fifo.mcd"));
}

TEST(Memcard, UnreadableCardFileIsNotReplaced) {
    // Permission bits do not stop root, so the file would bind normally and the expectations below
    // would fail.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    TempDir t;
    Bytes mine = blank();
    // One byte that a blank card has as 0xFF. Without it, a file replaced by a freshly formatted
    // card would compare equal.
    mine[0x2000] = 0x42;
    put_file(t.path / "card1.mcd", mine);
    ::chmod((t.path / "card1.mcd").c_str(), 0200);
    testing::internal::CaptureStderr();
    memcard_init_slots(t.str().c_str(), nullptr);
    // Ends the capture and drops the text; this test is about the file, not the wording.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(memcard_is_present(0), 0);
    ::chmod((t.path / "card1.mcd").c_str(), 0600);
    EXPECT_EQ(file_bytes(t.path / "card1.mcd"), mine);
}

TEST(Memcard, DisabledSlotsAndNoFolderStayUnbound) {
    TempDir t;
    // The second field switches a slot on. Slot 1 is off although the folder could supply a card;
    // slot 2 is on and uses its default name.
    const MemcardSlotConfig cfg[2] = {{nullptr, 0}, {nullptr, 1}};
    memcard_init_slots(t.str().c_str(), cfg);
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_FALSE(fs::exists(t.path / "card1.mcd")) << "neither opened nor created";
    EXPECT_EQ(memcard_is_present(1), 1);
    // With neither a folder nor a configuration there is no path for either slot, so this call
    // also releases the card bound above.
    memcard_init_slots(nullptr, nullptr);
    EXPECT_EQ(memcard_is_present(0) | memcard_is_present(1), 0);
    // A non-empty start value proves that the call writes the pointer. An unbound slot reports an
    // empty string, not null.
    const char* path = "x";
    memcard_debug_info(0, &path, nullptr, nullptr, nullptr);
    EXPECT_STREQ(path, "");
}

TEST(Memcard, ExplicitPathsAndSectorBounds) {
    TempDir t;
    const std::string p1 = (t.path / "a.mcd").string(), p2 = (t.path / "b.mcd").string();
    const MemcardSlotConfig cfg[2] = {{p1.c_str(), 1}, {p2.c_str(), 1}};
    // Explicit paths are enough; no folder is needed when each enabled slot names its own file.
    memcard_init_slots(nullptr, cfg);
    ASSERT_EQ(memcard_is_present(0), 1);
    uint8_t s[128];
    // 1024 sectors of 128 bytes make 0x20000 bytes, so 1023 is the last valid sector. This first
    // read also fills s before it is passed to the write call below.
    EXPECT_EQ(memcard_read_sector(0, 1023, s), 0);
    EXPECT_EQ(memcard_read_sector(0, 1024, s), -1);
    EXPECT_EQ(memcard_read_sector(2, 0, s), -1);
    EXPECT_EQ(memcard_read_sector(-1, 0, s), -1);
    EXPECT_EQ(memcard_write_sector(1, 1024, s), -1);
    // A debug read is cut at the end of the card instead of being refused: from 0x1FFFE only 2 of
    // the 100 requested bytes exist. At the end itself, or with length 0, the count is 0.
    EXPECT_EQ(memcard_debug_read_buffer(0, 0x1FFFE, 100, s), 2u);
    EXPECT_EQ(memcard_debug_read_buffer(0, 0x20000, 1, s), 0u);
    EXPECT_EQ(memcard_debug_read_buffer(0, 0, 0, s), 0u);
}

TEST(Memcard, WrittenSectorReachesTheFileWholeWithModeAndLinkKept) {
    TempDir t;
    fs::create_directory(t.path / "real");
    put_file(t.path / "real/target.mcd", blank());
    ::chmod((t.path / "real/target.mcd").c_str(), 0640);
    // The slot's path is a link into another folder. Replacing the file at the link's own name
    // would leave a regular file there and the real card unchanged, so the write has to go to the
    // target.
    fs::create_symlink(t.path / "real/target.mcd", t.path / "card1.mcd");
    memcard_init_slots(t.str().c_str(), nullptr);
    ASSERT_EQ(memcard_is_present(0), 1);
    const Bytes data = sector_pattern(5);
    ASSERT_EQ(memcard_write_sector(0, 77, data.data()), 0);
    memcard_flush(0);
    EXPECT_TRUE(fs::is_symlink(t.path / "card1.mcd"));
    const Bytes file = file_bytes(t.path / "real/target.mcd");
    ASSERT_EQ(file.size(), kMemcardBytes);
    // Sector 77 occupies bytes 9856 to 9983 of the image.
    EXPECT_EQ(Bytes(file.begin() + 77 * 128, file.begin() + 78 * 128), data);
    struct stat st {};
    ::stat((t.path / "real/target.mcd").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Counts the regular files beside the real card. A temporary image that was not renamed or
    // removed would make this 2.
    size_t entries = 0;
    for (auto& e : fs::directory_iterator(t.path / "real")) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1u) << "no temporary left behind";
}

// A disk that fills: the file-size limit makes every write of the image fail with EFBIG.
struct FileSizeLimit {
    // Both limits as they were before the change, kept so that the destructor can put them back.
    rlimit old{};
    // SIGXFSZ has to be ignored first, because its default action ends the process; ignored, the
    // write just fails with EFBIG. Only the soft limit is lowered, since an unprivileged process
    // could not raise a lowered hard limit again.
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit lim = old;
        lim.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    // Leaving the scope is what lets the later retry succeed.
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old); }
};

TEST(Memcard, FailedWriteIsReportedKeptDirtyAndRetried) {
    TempDir t;
    memcard_init_slots(t.str().c_str(), nullptr);
    // Taken before the limit applies: initialisation has just created this file, and the failed
    // flushes must leave it byte for byte the same.
    const Bytes before = file_bytes(t.path / "card1.mcd");
    const Bytes data = sector_pattern(7);
    std::string err;
    {
        // 4096 bytes is far below the size of a card image, so the image cannot be written
        // completely.
        FileSizeLimit limit(4096);
        ASSERT_EQ(memcard_write_sector(0, 3, data.data()), 0) << "the guest's write succeeds in memory";
        testing::internal::CaptureStderr();
        // Two flushes fail in a row. The second must still try but stay silent, otherwise a full
        // disk would repeat the message at each flush.
        memcard_flush(0);
        memcard_flush(0);
        err = testing::internal::GetCapturedStderr();
    }
    EXPECT_NE(err.find("cannot write memory card 1"), std::string::npos) << err;
    // The inner search finds the first report and the outer one starts a character later, so npos
    // means there is no second.
    EXPECT_EQ(err.find("cannot write", err.find("cannot write") + 1), std::string::npos) << "reported once";
    EXPECT_EQ(file_bytes(t.path / "card1.mcd"), before) << "the old file is intact";
    int dirty = 0;
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 1);
    uint8_t s[128];
    // Reads back from memory: the guest must see its own write even though the file does not have
    // it yet.
    memcard_read_sector(0, 3, s);
    EXPECT_EQ(Bytes(s, s + 128), data);
    testing::internal::CaptureStderr();
    // No new write is made here. The slot is still dirty from the failure, and that alone makes
    // this flush try again; its message tells the player that saving works once more.
    memcard_flush_all();
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("again"), std::string::npos);
    const Bytes after = file_bytes(t.path / "card1.mcd");
    EXPECT_EQ(Bytes(after.begin() + 3 * 128, after.begin() + 4 * 128), data);
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 0);
}

// A save that cannot be written by the time the process ends is lost, and the player is told: one
// line after the last flush at exit names the card, its file and why; the card file keeps the last
// save that was written. Each case runs in a child, so its exit handlers are the real ones.
TEST(Memcard, UnsavedChangeAtExitGetsOneLine) {
    struct Case {
        const char* name;
        const char* reason;
        // A plain function pointer, which lambdas without captures convert to. It runs in the
        // child between the two saves and makes the second one fail.
        void (*fault)(const fs::path& folder, const fs::path& moved);
    } cases[] = {
        {"disk full", "File too large",
         [](const fs::path&, const fs::path&) {
             std::signal(SIGXFSZ, SIG_IGN);
             // Large enough for the few lines the child writes to its stderr log, which falls
             // under the same limit, but too small for a card image.
             const rlimit lim{4096, RLIM_INFINITY};
             ::setrlimit(RLIMIT_FSIZE, &lim);
         }},
        {"folder gone", "No such file or directory",
         [](const fs::path& folder, const fs::path& moved) { fs::rename(folder, moved); }},
    };
    for (const Case& c : cases) {
        TempDir t;
        const fs::path folder = t.path / "cards", moved = t.path / "unplugged", log = t.path / "stderr";
        // Text still waiting in stdio buffers would be copied by fork and printed a second time
        // when the child exits.
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            ::dup2(::open("/dev/null", O_WRONLY), 1);
            // Runs after the limit-free redirection and before the fault, so both cards exist on
            // disk as blank images when the first save is made.
            memcard_init_slots(folder.c_str(), nullptr);
            std::atexit([] { memcard_flush_at_exit(); });  // as start-up registers it
            memcard_write_sector(0, 3, sector_pattern(1).data());
            memcard_flush(0);  // the save that reaches the file
            c.fault(folder, moved);
            memcard_write_sector(0, 4, sector_pattern(2).data());
            // This failure is reported at once and therefore lands before the marker.
            memcard_flush(0);
            // Splits the log into messages from normal running and messages from the shutdown.
            std::fputs("-- exit --\n", stderr);
            memcard_flush_all();  // the orderly stop's flush, then the exit handler's
            // std::exit runs the registered handler, which _exit would skip. It also keeps the
            // child from returning into the test runner.
            std::exit(0);
        }
        // Reached only by the parent; a failed fork gives -1.
        ASSERT_GT(pid, 0);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
        std::string err;
        for (uint8_t b : file_bytes(log)) err += char(b);
        const size_t mark = err.find("-- exit --\n");
        ASSERT_NE(mark, std::string::npos) << c.name << ": " << err;
        EXPECT_NE(err.substr(0, mark).find("cannot write memory card 1"), std::string::npos) << c.name << ": " << err;
        // The marker is 11 characters with its newline. Comparing everything after it for equality
        // proves that the failed flush_all adds no line of its own and that the exit handler
        // prints exactly one.
        EXPECT_EQ(err.substr(mark + 11), "kestrovan: the last save of memory card 1 was not written to " +
                                             (folder / "card1.mcd").string() + ": " + c.reason + "\n")
            << c.name;
        // When the folder was renamed, the cards are found under the new name; otherwise they are
        // where they were created.
        const fs::path kept = fs::exists(moved) ? moved : folder;
        // The expected file is a blank card with the first save in sector 3, bytes 384 to 511.
        // Sector 4 must still be blank, as the second save never arrived.
        Bytes saved = blank();
        const Bytes first = sector_pattern(1);
        std::copy(first.begin(), first.end(), saved.begin() + 3 * 128);
        EXPECT_EQ(file_bytes(kept / "card1.mcd"), saved) << c.name << ": the last written save, whole";
        EXPECT_EQ(file_bytes(kept / "card2.mcd"), blank()) << c.name;
    }
}

TEST(Memcard, FolderThatCannotBeCreatedIsReported) {
    TempDir t;
    // A regular file in the place of a parent folder makes creating anything below it fail, even
    // for root.
    put_file(t.path / "file", {1, 2, 3});
    const std::string folder = (t.path / "file" / "cards").string();
    testing::internal::CaptureStderr();
    memcard_init_slots(folder.c_str(), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot create the memory-card folder"), std::string::npos) << err;
    // The failed folder does not end the set-up early: the card is still tried and gets its own
    // message with the full path.
    EXPECT_NE(err.find("cannot create " + folder + "/card1.mcd"), std::string::npos) << err;
    EXPECT_EQ(memcard_is_present(0) | memcard_is_present(1), 0);
}

TEST(Memcard, ExplicitCardPathInAMissingFolderIsReported) {
    TempDir t;
    const std::string p1 = (t.path / "nowhere" / "card.mcd").string();
    // Slot 2 is off, so the text captured below concerns slot 1.
    const MemcardSlotConfig cfg[2] = {{p1.c_str(), 1}, {nullptr, 0}};
    testing::internal::CaptureStderr();
    memcard_init_slots(nullptr, cfg);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot create " + p1), std::string::npos) << err;
    EXPECT_EQ(memcard_is_present(0), 0);
    // The parent of an explicit path is not created, unlike the default card folder; a mistyped
    // path leaves no stray folders.
    EXPECT_FALSE(fs::exists(t.path / "nowhere"));
}

// A card kept on a drive that is not mounted: the link stays as it is, one line says so and the
// slot stays empty, in the default folder and as an explicit path; a later flush writes nothing.
TEST(Memcard, DanglingCardLinkIsLeftAloneAndTheSlotIsEmpty) {
    TempDir t;
    // One absolute and one relative target, because the message must quote the link as it is
    // stored.
    fs::create_symlink(t.path / "unmounted/card1.mcd", t.path / "card1.mcd");
    fs::create_symlink("../gone/card.mcd", t.path / "other.mcd");
    const std::string p2 = (t.path / "other.mcd").string();
    const MemcardSlotConfig cfg[2] = {{nullptr, 1}, {p2.c_str(), 1}};
    testing::internal::CaptureStderr();
    memcard_init_slots(t.str().c_str(), cfg);
    // Inside the capture and before the directory is counted, so a file created by the flush would
    // be noticed.
    memcard_flush_all();
    const std::string err = testing::internal::GetCapturedStderr();
    for (const char* slot : {"memory card 1: ", "memory card 2: "}) {
        const size_t at = err.find(slot);
        ASSERT_NE(at, std::string::npos) << err;
        EXPECT_NE(err.find("which is not there; the slot stays empty\n", at), std::string::npos) << err;
    }
    EXPECT_NE(err.find("card1.mcd links to " + (t.path / "unmounted/card1.mcd").string()), std::string::npos) << err;
    // The relative target is printed unresolved; the comma ties the match to the end of the path.
    EXPECT_NE(err.find("other.mcd links to ../gone/card.mcd,"), std::string::npos) << err;
    EXPECT_EQ(memcard_is_present(0) | memcard_is_present(1), 0);
    uint8_t sector[128] = {};
    EXPECT_EQ(memcard_write_sector(0, 1, sector), -1);
    for (const char* name : {"card1.mcd", "other.mcd"}) {
        EXPECT_TRUE(fs::is_symlink(t.path / name)) << name;
        // fs::exists follows the link and is_symlink looks at the link itself. Together they show
        // that the link survived and that no card was created at its target.
        EXPECT_FALSE(fs::exists(t.path / name)) << name << " still dangles";
    }
    // The two links made above are the only entries.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path), fs::directory_iterator()), 2) << "nothing else written";
}

TEST(Memcard, SummaryOfCardFiles) {
    TempDir t;
    Bytes b = blank();
    // Frame n describes block n, while used[] counts from 0, so this shows up in used[2]. The
    // frame's checksum is left as it was for 0xA0, yet the card still counts as formatted and the
    // block as used.
    b[3 * 128] = 0x51;  // directory frame 3: an allocated block
    put_file(t.path / "used.mcd", b);
    put_file(t.path / "short.mcd", Bytes(100, 0));
    // One object serves all the calls, so values from an earlier card must be overwritten and not
    // just added to.
    MemcardSummary m;
    ASSERT_EQ(memcard_summary_path((t.path / "used.mcd").c_str(), &m), 0);
    EXPECT_EQ(m.present, 1);
    EXPECT_EQ(m.formatted, 1);
    EXPECT_EQ(m.used_blocks, 1);
    EXPECT_EQ(m.total_blocks, 15);
    EXPECT_EQ(m.used[2], 1);
    EXPECT_EQ(m.used[0], 0);
    EXPECT_EQ(m.bytes_read, int64_t(kMemcardBytes));
    EXPECT_GT(m.mtime, 0);
    // A wrong size is an answer, not an error: the call returns 0 with formatted at 0 and the
    // number of bytes it could read.
    ASSERT_EQ(memcard_summary_path((t.path / "short.mcd").c_str(), &m), 0);
    EXPECT_EQ(m.present, 1);
    EXPECT_EQ(m.formatted, 0);
    EXPECT_EQ(m.bytes_read, 100);
    // A missing file also returns 0, and total_blocks still holds 15. The result -1 is seen below
    // only for unusable arguments.
    ASSERT_EQ(memcard_summary_path((t.path / "none.mcd").c_str(), &m), 0);
    EXPECT_EQ(m.present, 0);
    EXPECT_EQ(m.total_blocks, 15);
    EXPECT_EQ(memcard_summary_path("x", nullptr), -1);
    ASSERT_EQ(memcard_format_file((t.path / "new.mcd").c_str()), 0);
    EXPECT_EQ(file_bytes(t.path / "new.mcd"), blank());
    EXPECT_EQ(memcard_format_file(""), -1);
}

TEST(Memcard, ImportExportRebindAndReload) {
    TempDir t;
    memcard_init_slots(t.str().c_str(), nullptr);
    Bytes img = blank();
    // Lies in the data area, past the 0x2000 bytes of header, where a blank card has 0xFF.
    img[0x4000] = 0x12;
    // An import reaches the file without a flush, as the comparison on the next line shows.
    ASSERT_EQ(memcard_import_raw(1, img.data()), 0);
    EXPECT_EQ(file_bytes(t.path / "card2.mcd"), img);
    Bytes out(kMemcardBytes);
    ASSERT_EQ(memcard_export_raw(1, out.data()), 0);
    EXPECT_EQ(out, img);
    EXPECT_EQ(memcard_import_raw(2, img.data()), -1);

    // The new folder does not exist yet. It is created and receives what both slots hold, so slot
    // 2 brings the imported image along.
    ASSERT_EQ(memcard_rebind_dir((t.path / "moved").c_str()), 0);
    EXPECT_EQ(file_bytes(t.path / "moved/card2.mcd"), img);
    EXPECT_EQ(file_bytes(t.path / "moved/card1.mcd"), blank());

    // From here the files change behind the program's back: card 1 gets an impossible size and
    // card 2 a different valid image.
    put_file(t.path / "moved/card1.mcd", Bytes(1u << 20, 0x33));
    Bytes changed = img;
    changed[0x4001] = 0x34;
    put_file(t.path / "moved/card2.mcd", changed);
    testing::internal::CaptureStderr();
    // Reloading returns 0 even though slot 1 ends up empty; the caller has to ask
    // memcard_is_present for each slot.
    EXPECT_EQ(memcard_reload_bound(), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(memcard_is_present(0), 0) << "a 1 MiB file is not a card";
    EXPECT_EQ(file_bytes(t.path / "moved/card1.mcd").size(), 1u << 20);
    EXPECT_EQ(memcard_is_present(1), 1);
    ASSERT_EQ(memcard_export_raw(1, out.data()), 0);
    EXPECT_EQ(out, changed);

    // Changing paths, unlike changing the folder above, only records the name. The slot's content
    // and the new file stay untouched until something loads or saves.
    ASSERT_EQ(memcard_rebind_paths((t.path / "p1.mcd").c_str(), nullptr), 0);
    const char* path = nullptr;
    memcard_debug_info(0, &path, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(path), (t.path / "p1.mcd").string());
    EXPECT_FALSE(fs::exists(t.path / "p1.mcd")) << "nothing is loaded or written";
}

}  // namespace
