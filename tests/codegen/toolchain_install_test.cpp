// Installing packs from archives made by the test, and downloads and release queries through a
// stand-in curl that records its arguments and serves what the test put beside it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "codegen/codegen_internal.h"
#include "codegen_test_util.h"

namespace {

using namespace cgtest;

struct Install : World {
    Progress progress;
    char err[256] = "";
    fs::path cache, fixtures, calls;

    void SetUp() override {
        World::SetUp();
        cache = top / "orvelin-cache";  // the shared cache: the first base naming orvelin
        setenv("ORVELIN_TOOLCHAIN_CACHE", cache.c_str(), 1);
        fixtures = top / "fixtures";
        calls = top / "curl-calls.txt";
        make_project(root);
        setenv("ZANDROVO_PROJECT_ROOT", root.c_str(), 1);
        fs::create_directories(top / "tmp");
        setenv("TMPDIR", (top / "tmp").c_str(), 1);
        // curl: records its arguments; serves fixtures/archive for -o, fixtures/api.json for the
        // release query, prints fixtures/redirect for -w; fails when fixtures/fail-<kind> exists.
        write_file(top / "fakebin/curl", R"(#!/bin/sh
F=')" + fixtures.string() + R"('
printf '%s\n' "$@" >> ')" + calls.string() + R"('
printf -- '--\n' >> ')" + calls.string() + R"('
out=""; kind=download; prev=""
for a in "$@"; do
  [ "$prev" = "-o" ] && out="$a"
  case "$a" in -fsSIL) kind=redirect;; Accept:*) kind=api;; esac
  prev="$a"
done
[ -e "$F/fail-$kind" ] && exit 22
case $kind in
  download) cp "$F/archive" "$out";;
  api) cp "$F/api.json" "$out";;
  redirect) cat "$F/redirect";;
esac
)", true);
        setenv("PATH", ((top / "fakebin").string() + ":" + old_path).c_str(), 1);
        RecompLauncherCGameInfo info{};
        kestrovan_codegen_host_apply(&info, demo_config());
    }
    // An archive of `folder` (zip, or tar when asked) as fixtures/archive.
    fs::path archive_of(const fs::path& folder, bool tar = false) {
        fs::create_directories(fixtures);
        const fs::path out = fixtures / "archive", made = fixtures / "made.zip";
        fs::remove(out);
        fs::remove(made);
        const std::string cmd = tar ? "tar -cf '" + made.string() + "' -C '" + folder.parent_path().string() + "' '" +
                                          folder.filename().string() + "'"
                                    : "cd '" + folder.parent_path().string() + "' && zip -qry '" + made.string() + "' '" +
                                          folder.filename().string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        fs::rename(made, out);
        return out;
    }
    std::string curl_calls() { return fs::exists(calls) ? read_file(calls) : std::string(); }
    // Every entry under `dir` (links not followed), one "path kind" line each, sorted.
    static std::string tree(const fs::path& dir) {
        std::vector<std::string> lines;
        for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
            const fs::file_status st = it->symlink_status();
            const std::string kind = fs::is_symlink(st) ? "-> " + fs::read_symlink(it->path()).string()
                                     : fs::is_directory(st) ? "/" : " " + std::to_string(fs::file_size(it->path()));
            lines.push_back(it->path().lexically_relative(dir).string() + kind);
        }
        std::sort(lines.begin(), lines.end());
        std::string out;
        for (const std::string& l : lines) out += "  " + l + "\n";
        return out;
    }
    bool tmp_empty() { return fs::is_empty(top / "tmp"); }
};

TEST_F(Install, AZipInstallsUnderItsVersionAndReplacesOlderPacks) {
    make_pack(cache / "1.0.14");
    fs::create_directory_symlink(cache / "1.0.14", cache / "latest");
    make_pack(cache / "1.0.9.broken");
    write_file(cache / "notes/readme.txt", "not a pack\n");
    make_pack(top / "staging/cmake-clang-v1", {.version = "1.0.15"});
    const fs::path zip = archive_of(top / "staging/cmake-clang-v1");

    ASSERT_EQ(host_install_toolchain_from_zip(zip.c_str(), Progress::fn, &progress, err, sizeof err), 1) << err;
    EXPECT_TRUE(fs::exists(cache / "1.0.15/bin/cmake"));
    EXPECT_EQ(fs::read_symlink(cache / "latest"), cache / "1.0.15");
    EXPECT_EQ(fs::read_symlink(root / "toolchain"), cache / "1.0.15");
    EXPECT_EQ(read_file(root / "toolchain/.kestrovan-bin"), (cache / "1.0.15/bin").string() + "\n");
    EXPECT_FALSE(fs::exists(cache / "1.0.14"));
    EXPECT_FALSE(fs::exists(cache / "1.0.9.broken"));
    EXPECT_EQ(read_file(cache / "notes/readme.txt"), "not a pack\n");  // unknown entries stay
    std::vector<float> fractions;
    for (const Progress::Call& c : progress.calls) fractions.push_back(c.fraction);
    EXPECT_EQ(fractions, (std::vector<float>{0.45f, 0.70f, 0.85f, 0.92f}));
    EXPECT_EQ(host_toolchain_is_ready(), 1);

    // The same version again replaces its folder and keeps latest on it.
    ASSERT_EQ(host_install_toolchain_from_zip(zip.c_str(), nullptr, nullptr, err, sizeof err), 1) << err;
    EXPECT_EQ(fs::read_symlink(cache / "latest"), cache / "1.0.15");
}

TEST_F(Install, FolderNamesComeFromTheManifest) {
    struct Case {
        const char* version;  // null: no manifest
        const char* folder;
    } cases[] = {{"1.0.15 beta/2", "1.0.15_beta_2"}, {nullptr, "offline"}, {"latest", "offline"}, {"v2.0", "v2.0"}};
    setenv("ORVELIN_TOOLCHAIN_MIN_VERSION", "off", 1);
    for (const Case& c : cases) {
        fs::remove_all(top / "staging");
        make_pack(top / "staging/pack", {.version = c.version ? c.version : ""});
        const fs::path zip = archive_of(top / "staging/pack");
        ASSERT_EQ(host_install_toolchain_from_zip(zip.c_str(), nullptr, nullptr, err, sizeof err), 1) << err;
        EXPECT_TRUE(fs::exists(cache / c.folder / "bin/cmake")) << c.folder;
    }
}

TEST_F(Install, ATarArchiveInstallsThroughTheFallback) {
    make_pack(top / "staging/cmake-clang-v1", {.version = "1.0.16"});
    const fs::path tar = archive_of(top / "staging/cmake-clang-v1", true);
    ASSERT_EQ(host_install_toolchain_from_zip(tar.c_str(), nullptr, nullptr, err, sizeof err), 1) << err;
    EXPECT_EQ(fs::read_symlink(cache / "latest"), cache / "1.0.16");
    EXPECT_TRUE(fs::exists(cache / "1.0.16/bin/clang"));
}

TEST_F(Install, BadArchivesInstallNothing) {
    struct Case {
        std::string what, want;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"a link out of the tree", "Toolchain archive holds an entry or link that leaves its folder; nothing was installed.",
         [&](const fs::path& p) { make_pack(p); fs::create_symlink("../../../../home", p / "bin/escape"); }},
        {"no cmake", "Toolchain zip missing bin/cmake.", [&](const fs::path& p) { write_file(p / "README", "x"); }},
        {"too deep", "Extracted toolchain but cmake was not found.", [&](const fs::path& p) { make_pack(p / "a"); }},
    };
    for (const Case& c : cases) {
        fs::remove_all(top / "staging");
        c.make(top / "staging/pack");
        const fs::path zip = archive_of(top / "staging/pack");
        EXPECT_EQ(host_install_toolchain_from_zip(zip.c_str(), nullptr, nullptr, err, sizeof err), 0) << c.what;
        EXPECT_EQ(std::string(err), c.want) << c.what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "latest"))) << c.what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(root / "toolchain"))) << c.what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(cache / ".staging-host"))) << c.what;
    }
    write_file(fixtures / "archive", "neither zip nor tar");
    EXPECT_EQ(host_install_toolchain_from_zip((fixtures / "archive").c_str(), nullptr, nullptr, err, sizeof err), 0);
    EXPECT_STREQ(err, "Failed to extract toolchain zip.");
    EXPECT_EQ(host_install_toolchain_from_zip((top / "none.zip").c_str(), nullptr, nullptr, err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "Toolchain zip not found: " + (top / "none.zip").string());
}

// A version that is not one plain folder name ("..", ".", a path) must not name where the pack goes:
// ".." once emptied the folder above the cache (a whole home folder, with the cache inside it).
TEST_F(Install, AVersionThatIsNoPlainNameInstallsAsOfflineAndNothingOutsideTheCacheChanges) {
    cache = home / "orvelin-cache";
    setenv("ORVELIN_TOOLCHAIN_CACHE", cache.c_str(), 1);
    setenv("ORVELIN_TOOLCHAIN_MIN_VERSION", "off", 1);
    write_file(home / "letters/keep.txt", "a letter\n");
    write_file(home / "notes.txt", "notes\n");
    write_file(cache / "notes/readme.txt", "not a pack\n");
    fs::create_directory_symlink(home / "letters", top / "cwd/linked-letters");
    const std::string before = tree(top);
    std::printf("[tree before]\n%s", before.c_str());
    // The home folder around the cache, and the working folder with its link into home.
    auto outside_cache = [&](const std::string& t) {
        std::string kept;
        std::istringstream in(t);
        for (std::string l; std::getline(in, l);)
            if ((l.rfind("  home/", 0) == 0 || l.rfind("  cwd/", 0) == 0) && l.rfind("  home/orvelin-cache/", 0) != 0)
                kept += l + "\n";
        return kept;
    };
    struct Case {
        const char *version, *folder;
    } cases[] = {{"..", "offline"},         {".", "offline"},   {"../..", "offline"}, {".staging-host", "offline"},
                 {"a/../..", "a_.._.."}, {"\x01..", "_.."}, {"/", "_"}};
    for (const Case& c : cases) {
        fs::remove_all(top / "staging");
        make_pack(top / "staging/pack", {.version = c.version});
        const fs::path zip = archive_of(top / "staging/pack");
        EXPECT_EQ(host_install_toolchain_from_zip(zip.c_str(), nullptr, nullptr, err, sizeof err), 1) << c.version << err;
        EXPECT_TRUE(fs::is_regular_file(cache / c.folder / "bin/cmake")) << c.version;
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink(cache / "latest", ec), cache / c.folder) << c.version;
        EXPECT_EQ(outside_cache(tree(top)), outside_cache(before)) << c.version;
        EXPECT_EQ(read_file(cache / "notes/readme.txt"), "not a pack\n");
    }
    std::printf("[tree after]\n%s", tree(top).c_str());

    // The removal itself: a path ending in "." or "..", the base itself and anything outside the
    // toolchain folders stay; a link in the cache goes, its target stays.
    write_file(cache / "junk/x", "x");
    fs::create_directory_symlink(home / "letters", cache / "letters-link");
    const std::string kept = tree(top);
    for (const fs::path& p : {cache / "..", cache / ".", cache / "junk/../..", cache, cache / "", home / "letters",
                              cache / "junk/..", top / "cwd/linked-letters"})
        cg::rmtree_path(p.c_str());
    EXPECT_EQ(tree(top), kept);
    cg::rmtree_path((cache / "letters-link").c_str());
    cg::rmtree_path((cache / "junk").c_str());
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "letters-link")));
    EXPECT_FALSE(fs::exists(cache / "junk"));
    EXPECT_EQ(read_file(home / "letters/keep.txt"), "a letter\n");
}

// An extraction that fails half-way leaves nothing in the staging folder, links included.
TEST_F(Install, AFailedExtractionRemovesTheStagingFolderAndItsLinks) {
    fs::create_directories(top / "staging/pack");
    fs::create_symlink(home, top / "staging/pack/home-link");
    write_file(top / "staging/pack/big", std::string(200000, 'x'));
    const fs::path made = top / "made.tar";
    ASSERT_EQ(std::system(("tar -cf '" + made.string() + "' -C '" + (top / "staging").string() + "' pack").c_str()), 0);
    fs::resize_file(made, 4096);  // the link's header, then the big file cut short
    EXPECT_EQ(host_install_toolchain_from_zip(made.c_str(), nullptr, nullptr, err, sizeof err), 0);
    EXPECT_STREQ(err, "Failed to extract toolchain zip.");
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache / ".staging-host")));
    EXPECT_TRUE(fs::exists(home));
}

TEST_F(Install, DownloadsGoThroughHttpsOnlyAndLeaveNoScratch) {
    make_pack(top / "staging/cmake-clang-v1", {.version = "1.0.15"});
    archive_of(top / "staging/cmake-clang-v1");
    ASSERT_EQ(host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, Progress::fn, &progress), 1) << err;
    EXPECT_TRUE(progress.saw("Downloading latest portable cmake/clang\xE2\x80\xA6", 0.05f));
    EXPECT_TRUE(fs::exists(cache / "1.0.15/bin/cmake"));
    const std::string call = curl_calls();
    EXPECT_NE(call.find("--proto\n=https\n--proto-redir\n=https\n-fsSL\n--retry\n3\n--retry-delay\n2\n-o\n"), std::string::npos) << call;
    EXPECT_NE(call.find("\nhttps://"), std::string::npos) << call;
    EXPECT_TRUE(tmp_empty());
    EXPECT_EQ(host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, nullptr, nullptr), 1);  // ready: no call
    EXPECT_EQ(curl_calls(), call);

    write_file(fixtures / "fail-download", "");
    EXPECT_EQ(host_ensure_toolchain_with_progress(2, nullptr, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "Toolchain download failed (curl).");
    EXPECT_TRUE(tmp_empty());
}

// A pack that installs but then cannot serve (here: a compiler that stops working after the
// install's own checks): the message names this system's paths. A pack that cannot serve, or is
// too old, where it was extracted is not installed at all.
TEST_F(Install, APackThatWillNotServeIsNamedWithThisSystemsPaths) {
    struct Case {
        PackOptions pack;
        bool download;
        bool fails_later;
        std::string want;
    } cases[] = {
        {{.version = "1.0.15"}, true, true,
         "Downloaded toolchain is present but cmake will not run (or is below ORVELIN_TOOLCHAIN_MIN_VERSION). Check " +
             cache.string() + "/latest/bin/cmake --version, or set ORVELIN_TOOLCHAIN_DIR."},
        {{.version = "1.0.15"}, false, true,
         "Toolchain zip installed but cmake will not run (or is below ORVELIN_TOOLCHAIN_MIN_VERSION). Set "
         "ORVELIN_TOOLCHAIN_DIR to a pack whose bin/cmake passes --version."},
        {{.cmake_works = false}, false, false,
         "Extracted toolchain but cmake is missing or will not run (bin/cmake --version failed)."},
        {{.version = "1.0.9"}, true, false,
         "Toolchain pack 1.0.9 is below ORVELIN_TOOLCHAIN_MIN_VERSION; nothing was installed."},
        {{.version = "1.0.9"}, false, false,
         "Toolchain pack 1.0.9 is below ORVELIN_TOOLCHAIN_MIN_VERSION; nothing was installed."},
    };
    for (const Case& c : cases) {
        fs::remove_all(top / "staging");
        fs::remove_all(cache);
        make_pack(top / "staging/pack", c.pack);
        if (c.fails_later) {  // runs four times: the checks where it was extracted and where it was put
            const fs::path count = top / "clang-runs";
            fs::remove(count);
            write_file(top / "staging/pack/bin/clang",
                       "#!/bin/sh\necho x >> '" + count.string() + "'\n[ $(wc -l < '" + count.string() +
                           "') -le 4 ] || exit 1\nexec " + system_tool("clang") + " \"$@\"\n",
                       true);
        }
        const fs::path zip = archive_of(top / "staging/pack");
        char long_err[1024];  // the test's folders are deeper than a home folder's cache
        EXPECT_EQ(host_ensure_toolchain_with_progress(c.download ? 2 : 0, c.download ? nullptr : zip.c_str(), long_err,
                                                      sizeof long_err, nullptr, nullptr),
                  0);
        EXPECT_EQ(std::string(long_err), c.want);
    }
}

// Every file and link under dir with its content or target: what "byte-identical" compares.
std::string snapshot(const fs::path& dir) {
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const fs::file_status st = it->symlink_status();
        const std::string rel = it->path().lexically_relative(dir).string();
        if (fs::is_symlink(st)) lines.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
        else if (fs::is_directory(st)) lines.push_back(rel + "/");
        else lines.push_back(rel + " = " + read_file(it->path()));
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// A tool that runs only where the archive was extracted: a pack that fails once it is moved.
std::string only_where_extracted(const char* tool) {
    return "#!/bin/sh\ncase \"$0\" in */.staging-host/*) exec " + system_tool(tool) + " \"$@\";; esac\nexit 1\n";
}
std::string cmake_only_where_extracted() { return only_where_extracted("cmake"); }

// A pack is checked where it was extracted, before anything is replaced: one that is refused or
// broken, even one naming the version in use, leaves the pack in use, "latest" and the project's
// stamp as they were, whether it came as a zip to install or as an update. One that fails only
// after its move leaves no folder of its version in the cache. A broken one keeps the refusal's
// text whichever tool failed, and names that tool, as it was found, in one stderr line first.
TEST_F(Install, ARefusedOrBrokenPackLeavesThePackLatestAndTheStampAsTheyWere) {
    make_pack(top / "staging/cmake-clang-v1");
    ASSERT_EQ(host_install_toolchain_from_zip(archive_of(top / "staging/cmake-clang-v1").c_str(), nullptr, nullptr, err,
                                              sizeof err), 1) << err;
    ASSERT_EQ(read_file(root / "toolchain/.kestrovan-bin"), (cache / "1.0.14/bin").string() + "\n");
    const std::string cache_before = snapshot(cache), root_before = snapshot(root);
    const std::string will_not_run = "Extracted toolchain but cmake is missing or will not run (bin/cmake --version failed).";
    struct Case {
        const char* what;
        PackOptions pack;
        const char* unmovable;  // the tool that runs only where the archive was extracted
        std::string want;
        const char* named;  // the tool the stderr line names, under the cache; null: no line
    } cases[] = {
        {"version ..", {.version = ".."}, nullptr,
         "Toolchain pack .. is below ORVELIN_TOOLCHAIN_MIN_VERSION; nothing was installed.", nullptr},
        {"an older version", {.version = "1.0.13"}, nullptr,
         "Toolchain pack 1.0.13 is below ORVELIN_TOOLCHAIN_MIN_VERSION; nothing was installed.", nullptr},
        {"no manifest", {.version = ""}, nullptr,
         "Toolchain pack (no version) is below ORVELIN_TOOLCHAIN_MIN_VERSION; nothing was installed.", nullptr},
        {"the version in use, cmake broken", {.cmake_works = false}, nullptr, will_not_run,
         ".staging-host/pack/bin/cmake"},
        {"the version in use, compiler broken", {.clang_works = false}, nullptr, will_not_run,
         ".staging-host/pack/bin/clang"},
        {"the version in use, not movable", {}, "cmake", will_not_run, "1.0.14/bin/cmake"},
        {"a newer version, not movable", {.version = "1.0.16"}, "cmake", will_not_run, "1.0.16/bin/cmake"},
        {"a newer version, its compiler not movable", {.version = "1.0.16"}, "clang", will_not_run, "1.0.16/bin/clang"},
    };
    for (const Case& c : cases) {
        for (bool update : {false, true}) {
            fs::remove_all(top / "staging");
            make_pack(top / "staging/pack", c.pack);
            if (c.unmovable)
                write_file(top / "staging/pack/bin" / c.unmovable, only_where_extracted(c.unmovable), true);
            const fs::path zip = archive_of(top / "staging/pack");
            ::testing::internal::CaptureStderr();
            const int ok = update ? host_ensure_toolchain_with_progress(2, zip.c_str(), err, sizeof err, nullptr, nullptr)
                                  : host_install_toolchain_from_zip(zip.c_str(), nullptr, nullptr, err, sizeof err);
            const std::string said = ::testing::internal::GetCapturedStderr();
            const std::string how = std::string(c.what) + (update ? " (update)" : " (install)");
            EXPECT_EQ(ok, 0) << how;
            EXPECT_EQ(std::string(err), c.want) << how;
            EXPECT_EQ(snapshot(cache), cache_before) << how;
            EXPECT_EQ(snapshot(root), root_before) << how;
            std::vector<std::string> lines;
            std::istringstream in(said);
            for (std::string l; std::getline(in, l);)
                if (l.rfind("kestrovan-codegen: toolchain pack refused: ", 0) == 0) lines.push_back(l);
            if (!c.named) {
                EXPECT_TRUE(lines.empty()) << how << "\n" << said;
                continue;
            }
            ASSERT_EQ(lines.size(), 1u) << how << "\n" << said;
            EXPECT_EQ(lines[0], "kestrovan-codegen: toolchain pack refused: " + (cache / c.named).string() +
                                    " --version failed (exit status 1)") << how;
        }
    }
    EXPECT_EQ(host_toolchain_is_ready(), 1);
    EXPECT_EQ(fs::canonical(codegen_host_view().toolchain_bin), fs::canonical(cache / "1.0.14/bin"));
}

// The first pack of an empty cache that fails after its move: neither its folder nor a "latest"
// pointing at it stays behind, nor the project's link and stamp.
TEST_F(Install, AFirstPackThatFailsAfterItsMoveLeavesTheCacheEmpty) {
    make_pack(top / "staging/pack", {.version = "1.0.16"});
    write_file(top / "staging/pack/bin/cmake", cmake_only_where_extracted(), true);
    const std::string root_before = snapshot(root);
    EXPECT_EQ(host_install_toolchain_from_zip(archive_of(top / "staging/pack").c_str(), nullptr, nullptr, err, sizeof err),
              0);
    EXPECT_STREQ(err, "Extracted toolchain but cmake is missing or will not run (bin/cmake --version failed).");
    EXPECT_EQ(snapshot(cache), "");
    EXPECT_EQ(snapshot(root), root_before);
}

TEST_F(Install, WithoutAnythingToInstallModeZeroSaysWhatToDo) {
    EXPECT_EQ(host_ensure_toolchain_with_progress(0, nullptr, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err,
                 "No portable toolchain found. Enable automatic download, pick a cmake-clang-v1 zip, or set "
                 "ORVELIN_TOOLCHAIN_DIR.");
    EXPECT_EQ(curl_calls(), "");
    codegen_host_reset_for_tests();
    EXPECT_EQ(host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "Project root is not available.");
}

TEST_F(Install, TheNewestReleaseTagAndTheUpdateQuery) {
    char local[64], remote[64];
    write_file(fixtures / "api.json", "{\"url\":\"x\",\"tag_name\":\"v1.0.20\",\"name\":\"y\"}");
    write_file(fixtures / "redirect", "https://example.invalid/o/r/releases/tag/v1.0.21?x=1");
    ASSERT_EQ(host_remote_toolchain_version(remote, sizeof remote), 1);
    EXPECT_STREQ(remote, "v1.0.20");
    write_file(fixtures / "fail-api", "");
    ASSERT_EQ(host_remote_toolchain_version(remote, sizeof remote), 1);
    EXPECT_STREQ(remote, "v1.0.21");
    EXPECT_NE(curl_calls().find("-fsSIL\n--connect-timeout\n5\n--max-time\n15\n-A\nkestrovan-codegen\n-o\n/dev/null\n-w\n%{url_effective}\n"),
              std::string::npos);
    EXPECT_TRUE(tmp_empty());

    make_pack(cache / "latest", {.version = "1.0.15"});
    EXPECT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), 1);
    EXPECT_STREQ(local, "1.0.15");
    EXPECT_STREQ(remote, "v1.0.21");

    fs::remove(calls);
    setenv("ORVELIN_TOOLCHAIN_SKIP_UPDATE", "1", 1);
    EXPECT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), 0);
    EXPECT_STREQ(local, "");
    EXPECT_STREQ(remote, "");
    EXPECT_FALSE(fs::exists(calls));  // no request made
}

}  // namespace
