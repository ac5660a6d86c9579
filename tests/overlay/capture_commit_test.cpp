// Capture commit and history on temp folders: the content-addressed store, the latest-sequence
// rule for the capture file, the JSON-lines history with its two line forms, and the names.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "overlay/capture_commit.h"
#include "overlay_test_util.h"

namespace {

// Names come back sorted because readdir gives no fixed order. Entries starting with a dot are
// skipped, and a folder that cannot be opened gives an empty list.
std::vector<std::string> list(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A closing line feed adds no empty last line, while a last line without one is still returned:
// "a\n" gives one line and "a\nb" gives two. Tests of cut lines rely on this.
std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    const std::string text = read_text(path);
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        out.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return out;
}

char hex_sig(uint64_t sig, std::string* out) {
    char buf[20];
    // Always 16 digits, zero-padded and in upper case, because the tests build store and snapshot
    // file names from it.
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(sig));
    *out = buf;
    return 0;
}

// Each test gets its own temp folder and a reset commit state, and the capture path is set after
// that reset. The store is the folder named after the capture file plus ".d".
class CaptureCommit : public ::testing::Test {
protected:
    TempTree t;
    std::string capture, store;
    uint64_t seq = 0;
    void SetUp() override {
        capture_commit_reset_for_tests();
        capture = t.path("overlay_captures.json");
        store = capture + ".d";
        capture_commit_set_path(capture.c_str());
    }
    void TearDown() override { capture_commit_reset_for_tests(); }
    // Writes the temporary the writers would and commits it with the next (or given) sequence.
    uint64_t commit(const std::string& text, const char* reason = "autocap", uint64_t q = 0) {
        // Zero means take the next number. An explicit number does not move seq, so a test that
        // mixes both must keep the order in mind.
        if (!q) q = ++seq;
        // Process id and sequence make the name unique per commit. The commit consumes this file
        // and returns the content's signature, with 0 for failure.
        const std::string tmp = capture + "." + std::to_string(::getpid()) + "." + std::to_string(q) + ".tmp";
        write_text(tmp, text);
        return capture_commit_temp(tmp.c_str(), reason, q);
    }
};

// An empty file gives the bare seed, and one byte gives (seed ^ byte) * prime, which fixes the
// order of XOR before multiply. A file that cannot be read gives 0, the value callers treat as
// failure.
TEST_F(CaptureCommit, SignatureIsSeededFnv1a) {
    write_text(t.path("a"), "");
    write_text(t.path("b"), "a");
    EXPECT_EQ(capture_file_sig(t.path("a").c_str()), 0x14650FB0739D0383ull);
    EXPECT_EQ(capture_file_sig(t.path("b").c_str()), (0x14650FB0739D0383ull ^ 'a') * 0x100000001B3ull);
    EXPECT_EQ(capture_file_sig(t.path("missing").c_str()), 0u);
    // Files across the 64 KiB block edge compare by content, not by read sizes.
    std::string big(70000, 'x');
    write_text(t.path("c"), big);
    write_text(t.path("d"), big);
    EXPECT_EQ(capture_files_equal(t.path("c").c_str(), t.path("d").c_str()), 1);
    // The changed byte is the last of 70000, beyond the first 65536, so a comparison that stopped
    // after one block would miss it.
    big.back() = 'y';
    write_text(t.path("d"), big);
    EXPECT_EQ(capture_files_equal(t.path("c").c_str(), t.path("d").c_str()), 0);
    EXPECT_EQ(capture_files_equal(t.path("c").c_str(), t.path("missing").c_str()), 0);
}

// The store keeps one entry per distinct content, while the history gets a line whenever the
// content differs from the one before it.
TEST_F(CaptureCommit, StoreEntriesAndHistoryLinesFollowDistinctContent) {
    overlay_capture_configure_history(1, nullptr, "GAME");
    const std::string addendum = t.path("overlay_captures.addendum.jsonl");
    EXPECT_EQ(capture_history_addendum_path(), addendum);
    const uint64_t a = commit("[\nA\n]\n");
    ASSERT_NE(a, 0u);
    // The same content at once again returns the same signature and adds neither a store entry nor
    // a line.
    EXPECT_EQ(commit("[\nA\n]\n"), a);
    EXPECT_EQ(list(store).size(), 1u);
    EXPECT_EQ(lines(addendum).size(), 1u);
    const uint64_t b = commit("[\nB\n]\n");
    // Going back to A after B finds its entry in the store, so that stays at two, but it is a
    // change and gets a third line.
    EXPECT_EQ(commit("[\nA\n]\n"), a);
    EXPECT_NE(a, b);
    EXPECT_EQ(list(store).size(), 2u);
    const auto l = lines(addendum);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_NE(l[0].find("\"sequence\":1,"), std::string::npos);
    // This line came from commit number 4. The history numbers its own lines, so the commit that
    // wrote none leaves no gap.
    EXPECT_NE(l[2].find("\"sequence\":3,"), std::string::npos);
    EXPECT_EQ(read_text(capture), "[\nA\n]\n");
    // No temporaries are left behind.
    for (const auto& name : list(t.root)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// The signature only picks the file name; equality is decided by the bytes. When an entry of that
// name holds other content, the next free suffix is used and the existing entry is left as it is.
TEST_F(CaptureCommit, SignatureClashesTakeSuffixes) {
    const std::string text = "[\nclash\n]\n";
    write_text(t.path("probe"), text);
    std::string sig;
    hex_sig(capture_file_sig(t.path("probe").c_str()), &sig);
    make_dirs(store);
    write_text(store + "/" + sig + ".json", "planted, other bytes");
    EXPECT_NE(commit(text), 0u);
    EXPECT_EQ(read_text(store + "/" + sig + "-1.json"), text);
    // Overwrites the entry the first commit made, so neither the plain name nor "-1" holds the
    // text any more and the same commit must go on to "-2".
    write_text(store + "/" + sig + "-1.json", "planted again");
    EXPECT_NE(commit(text), 0u);
    EXPECT_EQ(read_text(store + "/" + sig + "-2.json"), text);
    EXPECT_EQ(read_text(store + "/" + sig + ".json"), "planted, other bytes");
}

// Sequence 5 arrives after 7, so it must not touch the capture file, yet its content still goes
// into the store and the history.
TEST_F(CaptureCommit, AnOlderSnapshotNeverReplacesANewerCaptureFile) {
    overlay_capture_configure_history(1, nullptr, "GAME");
    EXPECT_NE(commit("[\nseven\n]\n", "autocap", 7), 0u);
    EXPECT_NE(commit("[\nfive\n]\n", "preserve-outgoing", 5), 0u);
    EXPECT_EQ(read_text(capture), "[\nseven\n]\n");
    EXPECT_EQ(list(store).size(), 2u);
    EXPECT_EQ(lines(t.path("overlay_captures.addendum.jsonl")).size(), 2u);
    // Equal sequences replace: a retried snapshot.
    EXPECT_NE(commit("[\nseven again\n]\n", "autocap", 7), 0u);
    EXPECT_EQ(read_text(capture), "[\nseven again\n]\n");
}

// Inline lines (v1) carry the captures themselves; with a persist folder the line (v2) names a
// snapshot file instead.
TEST_F(CaptureCommit, HistoryLinesByteForByte) {
    const std::string persist = t.path("persist");
    make_dirs(persist);
    // The inline form drops white space outside strings only. The escaped quote is followed by a
    // space, and an escaped backslash stands right before the closing quote, so a scan that lost
    // track of the string would remove or keep the wrong bytes.
    const std::string text = "[\n  {\n    \"a\": \"x y\\\" \\\\\",\n    \"b\": [1, 2]\n  }\n]\n";
    write_text(t.path("probe"), text);
    const uint64_t sig = capture_file_sig(t.path("probe").c_str());
    std::string s;
    hex_sig(sig, &s);
    const std::string addendum = t.path("overlay_captures.addendum.jsonl");

    overlay_capture_configure_history(1, nullptr, "GAME");
    const std::string session = capture_history_session_id();
    ASSERT_EQ(commit(text, "autocap"), sig);
    EXPECT_EQ(lines(addendum)[0], "{\"schema\":\"kestrovan overlay capture addendum v1\",\"game\":\"GAME\",\"session\":\"" +
                                      session + "\",\"sequence\":1,\"reason\":\"autocap\",\"fnv64\":\"" + s +
                                      "\",\"captures\":[{\"a\":\"x y\\\" \\\\\",\"b\":[1,2]}]}");

    ::unlink(addendum.c_str());
    // Configuring again starts the history over: the same content is written once more and the
    // sequence is 1 again. The session id must therefore be read after this call.
    overlay_capture_configure_history(1, persist.c_str(), "GAME");
    const std::string session2 = capture_history_session_id();
    ASSERT_EQ(commit(text, "shutdown-or-manual"), sig);
    // The snapshot name is made of game, session, the sequence padded to four digits, and the
    // signature. The file is a byte copy with its white space kept.
    const std::string immutable = persist + "/GAME_" + session2 + "_0001_" + s + ".json";
    EXPECT_EQ(read_text(immutable), text);
    EXPECT_EQ(read_text(addendum), "{\"schema\":\"kestrovan overlay capture addendum v2\",\"game\":\"GAME\",\"session\":\"" +
                                       session2 + "\",\"sequence\":1,\"reason\":\"shutdown-or-manual\",\"fnv64\":\"" + s +
                                       "\",\"snapshot\":\"" + immutable + "\"}\n");
    EXPECT_EQ(list(persist).size(), 1u) << "no immutable temporary left";
}

// A last line left without its line feed must not swallow the next record, so the append first
// closes it. The cut text itself stays.
TEST_F(CaptureCommit, AddendumCutShortGetsItsLineFeed) {
    const std::string addendum = t.path("overlay_captures.addendum.jsonl");
    write_text(addendum, "{\"cut\":");
    overlay_capture_configure_history(1, nullptr, "G");
    commit("[\n1\n]\n");
    auto l = lines(addendum);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], "{\"cut\":");
    // A reverse search limited to position 0 is a test for "starts with".
    EXPECT_EQ(l[1].rfind("{\"schema\"", 0), 0u);
    // An empty addendum gets no leading line feed.
    write_text(addendum, "");
    commit("[\n2\n]\n");
    EXPECT_EQ(read_text(addendum).rfind("{\"schema\"", 0), 0u);
}

// Letters, digits, hyphen and underscore pass through, while the space and the slash become
// underscores, which keeps the id usable inside a file name. A null or empty id becomes UNKNOWN,
// and a long one is cut to 63 characters.
TEST_F(CaptureCommit, GameIdAndAddendumFolder) {
    struct Case {
        const char* game;
        const char* want;
    };
    for (const Case& c : {Case{" a/b", "_a_b"}, Case{nullptr, "UNKNOWN"}, Case{"", "UNKNOWN"}, Case{"KV-DM_01", "KV-DM_01"}}) {
        overlay_capture_configure_history(1, nullptr, c.game);
        EXPECT_STREQ(capture_history_game_id(), c.want) << (c.game ? c.game : "(null)");
    }
    overlay_capture_configure_history(1, nullptr, std::string(100, 'g').c_str());
    EXPECT_EQ(std::string(capture_history_game_id()).size(), 63u);
    // The addendum lies beside the capture file. A bare name gives "./", and a file in the root
    // folder gives a single slash, not two.
    capture_commit_set_path("captures.json");
    overlay_capture_configure_history(0, nullptr, "G");
    EXPECT_STREQ(capture_history_addendum_path(), "./overlay_captures.addendum.jsonl");
    capture_commit_set_path("/captures.json");
    overlay_capture_configure_history(0, nullptr, "G");
    EXPECT_STREQ(capture_history_addendum_path(), "/overlay_captures.addendum.jsonl");
}

// Losing the snapshot copy must not lose the commit: it still returns a signature, reports the
// failure on stderr and writes the inline form.
TEST_F(CaptureCommit, AFailedImmutableCopyFallsBackToAnInlineLineAndRetries) {
    overlay_capture_configure_history(1, t.path("no/such/folder").c_str(), "G");
    testing::internal::CaptureStderr();
    const uint64_t sig = commit("[\nx\n]\n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(sig, 0u);
    EXPECT_NE(err.find("kestrovan: failed to persist overlay capture snapshot "), std::string::npos) << err;
    // Same content again: the history was not marked written, so another line comes.
    testing::internal::CaptureStderr();
    // Repeated content normally adds no line; here it must, because the snapshot is still owed.
    // The captured stderr is read again only to end the capture.
    commit("[\nx\n]\n");
    testing::internal::GetCapturedStderr();
    const auto l = lines(t.path("overlay_captures.addendum.jsonl"));
    ASSERT_EQ(l.size(), 2u);
    EXPECT_NE(l[0].find("addendum v1"), std::string::npos);
}

// Opening a temporary must give a new file even if the name is already taken by a link. Writing
// through the link would change the file it points to.
TEST_F(CaptureCommit, ALinkAtTheTemporaryNameIsReplacedNotFollowed) {
    const std::string victim = t.path("victim");
    write_text(victim, "keep");
    const std::string tmp = t.path("x.tmp");
    ASSERT_EQ(::symlink(victim.c_str(), tmp.c_str()), 0);
    const int fd = capture_open_new(tmp.c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    EXPECT_EQ(read_text(victim), "keep");
    EXPECT_EQ(read_text(tmp), "new");
}

// Three writers commit at once (run under ThreadSanitizer too): every distinct snapshot is
// stored, each gets exactly one history line, and the lines are whole.
TEST_F(CaptureCommit, ThreeWritersAtOnce) {
    overlay_capture_configure_history(1, nullptr, "G");
    std::vector<std::thread> writers;
    // One atomic counter gives every commit its own sequence and so its own temporary name. The
    // fixture's commit() is not used because its counter is not atomic.
    std::atomic<uint64_t> next{0};
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 20; ++i) {
                const uint64_t q = ++next;
                const std::string tmp =
                    capture + "." + std::to_string(::getpid()) + "." + std::to_string(q) + ".tmp";
                // Writer and round number make all 60 texts different, so none can be merged with
                // another as equal content.
                write_text(tmp, "[\n" + std::to_string(w) + "-" + std::to_string(i) + "\n]\n");
                EXPECT_NE(capture_commit_temp(tmp.c_str(), "autocap", q), 0u);
            }
        });
    // The store and the addendum are read only after all writers have ended.
    for (auto& th : writers) th.join();
    EXPECT_EQ(list(store).size(), 60u);
    const auto l = lines(t.path("overlay_captures.addendum.jsonl"));
    ASSERT_EQ(l.size(), 60u);
    for (size_t i = 0; i < l.size(); ++i) {
        // Line i must hold sequence i + 1 whichever writer came first, so numbering and appending
        // have to happen as one step. Together with the closing brace this shows that no lines
        // were mixed, lost or swapped.
        EXPECT_NE(l[i].find("\"sequence\":" + std::to_string(i + 1) + ","), std::string::npos) << l[i];
        EXPECT_EQ(l[i].back(), '}');
    }
}

}  // namespace
