// The desktop pickers against fake zenity and kdialog scripts placed first on PATH: each records
// its exact argument vector and answers what the test asks of it.
#include "launcher/launcher_files.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "launcher_test_util.h"

using namespace launcher_test;

namespace {

// What a fake tool does when run; every fake appends "<tool>\0<arg>\0...\n" to the log.
//   FAKE_OUT     printed to standard output (printf %b, so "\n" may end the line)
//   FAKE_STATUS  exit status (default 0)
//   FAKE_KILL    when set, the tool kills itself with SIGKILL
const char kFakeTool[] = R"(#!/bin/bash
{ printf '%s\0' "${0##*/}" "$@"; printf '\n'; } >> "$FAKE_LOG"
echo "noise on stderr" >&2
[ -n "$FAKE_KILL" ] && kill -9 $$
printf '%b' "$FAKE_OUT"
exit "${FAKE_STATUS:-0}"
)";

// What the last message box contained, and how many were shown since the last reset.
struct Box {
    int calls = 0;
    std::string title, message, button;
    Uint32 flags = 0;
    int buttons = 0;
};
// A global, because the message box callback has no parameter through which a test could pass its
// own record.
Box g_box;

// Takes the place of SDL's message box, so a refusal opens no window and waits for nobody. The
// texts are copied because the data belongs to the caller, and the first button is reported as
// pressed.
bool record_box(const SDL_MessageBoxData* d, int* pressed) {
    ++g_box.calls;
    g_box.title = d->title ? d->title : "";
    g_box.message = d->message ? d->message : "";
    g_box.flags = d->flags;
    g_box.buttons = d->numbuttons;
    g_box.button = d->numbuttons > 0 ? d->buttons[0].text : "";
    *pressed = d->numbuttons > 0 ? d->buttons[0].buttonID : -1;
    return true;
}

// The surroundings of one test: a temporary folder, the log the fake tools write, and the
// environment that steers the pickers. Member order matters: t comes first because the others take
// their paths from it, and log precedes log_env, which uses its text.
struct Fakes {
    TempDir t{"pickers"};
    std::string log = t.path("argv.log");
    ScopedEnv log_env{"FAKE_LOG", log.c_str()};
    // PATH starts at an empty folder, so a real zenity or kdialog on the machine is not found. The
    // fake scripts still run, since they name bash by its full path and use shell built-ins alone.
    ScopedEnv path{"PATH", t.path("none").c_str()};
    // Both desktop variables are cleared so that the desktop the tests run on does not sway the
    // choice of tool.
    ScopedEnv session{"XDG_SESSION_DESKTOP", nullptr};
    ScopedEnv current{"XDG_CURRENT_DESKTOP", nullptr};
    ScopedEnv out{"FAKE_OUT", "/games/game.cue\n"};
    ScopedEnv status{"FAKE_STATUS", nullptr};
    ScopedEnv kill{"FAKE_KILL", nullptr};

    Fakes() {
        // The record is shared by all tests in the file, so each one starts from an empty one.
        g_box = Box{};
        launcher_files_set_message_box(record_box);
        std::filesystem::create_directories(t.root / "none");
    }
    // Takes the recorder out again, so that it does not stay installed after the test.
    ~Fakes() { launcher_files_set_message_box(nullptr); }

    // Installs a fake tool in folder `dir` (created); `body` replaces the standard fake.
    std::string install(const std::string& dir, const char* tool, const char* body = kFakeTool) {
        const std::string p = t.write(dir + "/" + tool, body);
        // Without the execute bit the picker would pass over the file; PathSearch relies on that.
        chmod(p.c_str(), 0755);
        // Returns the folder, not the tool, because the folder is what goes into PATH.
        return (t.root / dir).string();
    }
    void use_path(const std::vector<std::string>& dirs) {
        std::string p;
        for (const std::string& d : dirs) p += (p.empty() ? "" : ":") + d;
        set_env("PATH", p.c_str());
    }
    // Each run as a list of arguments, the tool's name first.
    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> r;
        const std::string text = read_file(log);
        std::vector<std::string> cur;
        std::string arg;
        // A zero byte ends an argument, and a newline ends a run only where an argument would
        // begin, so newlines inside a title survive. For example zenity\0--title=a\nb\0\n is one
        // run of two arguments. No argument may start with a newline.
        for (char c : text) {
            if (c == '\0') {
                cur.push_back(arg);
                arg.clear();
            } else if (c == '\n' && arg.empty()) {
                r.push_back(cur);
                cur.clear();
            } else {
                arg += c;
            }
        }
        return r;
    }
    // The scripts append to the log, so it is removed before a run that is to be counted; the next
    // run creates it anew.
    void clear_log() const { std::filesystem::remove(log); }
};

using Args = std::vector<std::string>;

TEST(LauncherPickers, ToolChoiceByDesktop) {
    Fakes f;
    // With both tools in one folder the desktop alone decides. The folders with a single tool show
    // that the other one is used when the preferred one is absent.
    const std::string both = f.install("both", "zenity");
    f.install("both", "kdialog");
    const std::string zen = f.install("zen", "zenity");
    const std::string kde = f.install("kde", "kdialog");
    // A null name leaves the variable unset. An empty session name counts as unset too: with ""
    // and LXQt the current desktop decides, and kdialog runs.
    const struct {
        const char* session;
        const char* current;
        std::vector<std::string> path;
        const char* ran;
    } cases[] = {
        {"KDE", nullptr, {both}, "kdialog"},
        {"KDE", nullptr, {zen}, "zenity"},
        {"plasmawayland", nullptr, {both}, "kdialog"},
        {nullptr, "ubuntu:GNOME", {both}, "zenity"},
        {nullptr, "ubuntu:GNOME", {kde}, "kdialog"},
        {"", "LXQt", {both}, "kdialog"},
        {"gnome", "KDE", {both}, "zenity"},  // the session name wins over the current desktop
        {nullptr, nullptr, {both}, "zenity"},
        {nullptr, nullptr, {kde}, "kdialog"},
    };
    for (const auto& c : cases) {
        set_env("XDG_SESSION_DESKTOP", c.session);
        set_env("XDG_CURRENT_DESKTOP", c.current);
        f.use_path(c.path);
        f.clear_log();
        char out[256];
        EXPECT_EQ(launcher_try_pick_file("Pick", nullptr, 0, nullptr, out, sizeof out), 1);
        EXPECT_STREQ(out, "/games/game.cue");
        const auto runs = f.runs();
        // Exactly one run means the right tool was picked at the first try, not reached after the
        // other had failed.
        ASSERT_EQ(runs.size(), 1u) << (c.session ? c.session : "-") << " " << (c.current ? c.current : "-");
        EXPECT_EQ(runs[0][0], c.ran) << (c.session ? c.session : "-") << " " << (c.current ? c.current : "-");
    }
}

TEST(LauncherPickers, ExactArgumentVectors) {
    Fakes f;
    const std::string zen = f.install("zen", "zenity");
    const std::string kde = f.install("kde", "kdialog");
    // The empty and the null entry are counted in the 4 but must be left out of the filter, which
    // gives "*.cue *.bin".
    const char* const patterns[] = {"*.cue", "", nullptr, "*.bin"};
    // Titles and labels with quotes, '$(' and a newline reach the tool unchanged.
    const char* title = "Pick \"it\" $(touch /tmp/no) `x`\nnow";
    const char* label = "PS1 disc (.cue .bin)";
    char out[512];
    // One picker call with the full argument list it must produce. Wrapping the call in a function
    // lets pickers with different parameters share one loop.
    struct Run {
        const char* what;
        std::string path;
        std::function<bool()> call;
        Args want;
    };
    const std::string t(title);
    // The two tools want the filter in opposite order: zenity takes label | patterns, kdialog
    // patterns | label. A null or empty title is replaced by the picker's own. No patterns means a
    // null array, even with a count of 3, or a count of 0.
    const Run runs[] = {
        {"open, zenity", zen, [&] { return launcher_pick_file(title, patterns, 4, label, out, sizeof out); },
         {"zenity", "--file-selection", "--title=" + t, "--file-filter=PS1 disc (.cue .bin) | *.cue *.bin"}},
        {"open, kdialog", kde, [&] { return launcher_pick_file(title, patterns, 4, label, out, sizeof out); },
         {"kdialog", "--getopenfilename", ".", "*.cue *.bin | PS1 disc (.cue .bin)", "--title", t}},
        {"open without label", zen, [&] { return launcher_pick_file(nullptr, patterns, 4, "", out, sizeof out); },
         {"zenity", "--file-selection", "--title=Select file", "--file-filter=*.cue *.bin"}},
        {"open without patterns, zenity", zen, [&] { return launcher_pick_file("T", nullptr, 0, nullptr, out, sizeof out); },
         {"zenity", "--file-selection", "--title=T", "--file-filter=*", "--file-filter=All files | *"}},
        {"open without patterns, kdialog", kde,
         [&] { return launcher_pick_file("T", patterns, 0, nullptr, out, sizeof out); },
         {"kdialog", "--getopenfilename", ".", "*", "--title", "T"}},
        {"save, zenity", zen, [&] { return launcher_pick_save_file("", patterns, 4, label, out, sizeof out); },
         {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--title=Save file",
          "--file-filter=PS1 disc (.cue .bin) | *.cue *.bin"}},
        {"save, zenity, no patterns", zen, [&] { return launcher_pick_save_file("S", nullptr, 3, nullptr, out, sizeof out); },
         {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--title=S", "--file-filter=*",
          "--file-filter=All files | *"}},
        {"save, kdialog", kde, [&] { return launcher_pick_save_file(nullptr, patterns, 4, label, out, sizeof out); },
         {"kdialog", "--getsavefilename", ".", "*.cue *.bin | PS1 disc (.cue .bin)", "--title", "Save file"}},
        {"folder, zenity", zen, [&] { return launcher_pick_folder(nullptr, out, sizeof out); },
         {"zenity", "--file-selection", "--directory", "--title=Select folder"}},
        {"folder, kdialog", kde, [&] { return launcher_pick_folder("Mods", out, sizeof out); },
         {"kdialog", "--getexistingdirectory", ".", "--title", "Mods"}},
        {"game file, zenity", zen, [&] { return launcher_pick_rom(out, sizeof out); },
         {"zenity", "--file-selection", "--title=Select game file", "--file-filter=*", "--file-filter=All files | *"}},
        {"game file, kdialog", kde, [&] { return launcher_pick_rom(out, sizeof out); },
         {"kdialog", "--getopenfilename", ".", "*", "--title", "Select game file"}},
    };
    for (const Run& r : runs) {
        // With a single tool on PATH the row's folder settles which one runs.
        f.use_path({r.path});
        f.clear_log();
        EXPECT_TRUE(r.call()) << r.what;
        EXPECT_STREQ(out, "/games/game.cue") << r.what;
        const auto got = f.runs();
        ASSERT_EQ(got.size(), 1u) << r.what;
        // Whole vectors are compared, so an extra, missing or reordered argument fails as well.
        EXPECT_EQ(got[0], r.want) << r.what;
    }
    // A shell given the title would have run the touch command inside it and created this file.
    EXPECT_FALSE(std::filesystem::exists("/tmp/no"));
}

TEST(LauncherPickers, LongArgumentsAreCut) {
    Fakes f;
    f.use_path({f.install("zen", "zenity")});
    const std::string title(700, 't');
    const std::string label(900, 'l');
    const char* const patterns[] = {"*.cue"};
    char out[64];
    EXPECT_TRUE(launcher_pick_file(title.c_str(), patterns, 1, label.c_str(), out, sizeof out));
    const auto runs = f.runs();
    ASSERT_EQ(runs.size(), 1u);
    // The log has the tool's name at 0 and --file-selection at 1, so the title is at 2. The limit
    // counts the option too: 639 less the 8 characters of --title= leaves 631 of the 700 letters.
    EXPECT_EQ(runs[0][2], ("--title=" + title).substr(0, 639));
    // Here 767 less the 14 characters of --file-filter= leaves 753 letters of the label, so the
    // pattern after it is cut off entirely.
    EXPECT_EQ(runs[0][3], ("--file-filter=" + label).substr(0, 767));
}

TEST(LauncherPickers, Answers) {
    Fakes f;
    const std::string zen = f.install("zen", "zenity");
    const std::string kde = f.install("kde", "kdialog");
    // The empty folder made by the fixture: a valid PATH entry with no tool in it.
    const std::string nowhere = (f.t.root / "none").string();
    const struct {
        const char* what;
        std::vector<std::string> path;
        const char* out;
        const char* status;
        // A killed tool has no exit status, which counts as a failure to run rather than a cancel,
        // so the next tool is tried. Both fakes share the variable and die, giving two runs and
        // -1.
        const char* kill;
        // 1 is a picked path, 0 a cancel or an unusable answer, and -1 means that no tool could
        // give an answer.
        int want;
        const char* picked;
        // The buffer has to hold the ending zero as well. /a/b.cue has 8 characters, so 9 bytes
        // take it, while 8 give 0 and an empty string, not a shortened path.
        size_t capacity;
        size_t runs;
    } cases[] = {
        {"a line", {zen}, "/a/b.cue\n", nullptr, nullptr, 1, "/a/b.cue", 64, 1},
        {"no newline at the end", {zen}, "/a/b.cue", nullptr, nullptr, 1, "/a/b.cue", 64, 1},
        {"carriage return ends the line", {zen}, "/a/b.cue\r\n/other", nullptr, nullptr, 1, "/a/b.cue", 64, 1},
        {"only the first line", {zen}, "/a/b.cue\n/c/d.cue\n", nullptr, nullptr, 1, "/a/b.cue", 64, 1},
        {"cancel: status 1, no output", {zen}, "", "1", nullptr, 0, "", 64, 1},
        {"a path but status 1", {zen}, "/a/b.cue\n", "1", nullptr, 0, "", 64, 1},
        {"status 0, empty line", {zen}, "\n", nullptr, nullptr, 0, "", 64, 1},
        {"path exactly fills the buffer", {zen}, "/a/b.cue\n", nullptr, nullptr, 1, "/a/b.cue", 9, 1},
        {"path one longer than the buffer", {zen}, "/a/b.cue\n", nullptr, nullptr, 0, "", 8, 1},
        {"killed: the other tool runs", {zen, kde}, "/a/b.cue\n", nullptr, "1", -1, "", 64, 2},
        {"no tool", {nowhere}, "/a/b.cue\n", nullptr, nullptr, -1, "", 64, 0},
    };
    for (const auto& c : cases) {
        f.use_path(c.path);
        set_env("FAKE_OUT", c.out);
        set_env("FAKE_STATUS", c.status);
        set_env("FAKE_KILL", c.kill);
        f.clear_log();
        char out[64];
        // The buffer is filled with x so that an expected empty string proves the picker wrote the
        // ending zero itself.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(launcher_try_pick_file("T", nullptr, 0, nullptr, out, c.capacity), c.want) << c.what;
        EXPECT_STREQ(out, c.picked) << c.what;
        // Counted before the folder picker is called, because that call adds its own runs to the
        // log.
        EXPECT_EQ(f.runs().size(), c.runs) << c.what;
        std::memset(out, 'x', sizeof out);
        // The yes-or-no pickers fold 0 and -1 into false, so just a want of 1 counts as success.
        EXPECT_EQ(launcher_pick_folder("T", out, c.capacity), c.want == 1) << c.what;
        EXPECT_STREQ(out, c.picked) << c.what;
    }
    char out[8];
    // With no buffer or no room the answer is -1, the same as with no tool, though zenity or
    // kdialog may be present.
    EXPECT_EQ(launcher_try_pick_file("T", nullptr, 0, nullptr, nullptr, 8), -1);
    EXPECT_EQ(launcher_try_pick_file("T", nullptr, 0, nullptr, out, 0), -1);
    EXPECT_FALSE(launcher_pick_save_file("T", nullptr, 0, nullptr, nullptr, 8));
    // Cancels, failures and missing tools stay silent; a box is meant for a refused file type.
    EXPECT_EQ(g_box.calls, 0);
}

TEST(LauncherPickers, PreferredToolThatCannotRunFallsBack) {
    Fakes f;
    // kdialog is preferred and executable, but its interpreter does not exist.
    const std::string dir = f.install("tools", "kdialog", "#!/nonexistent/interpreter\n");
    f.install("tools", "zenity");
    f.use_path({dir});
    // KDE puts kdialog first, so the broken tool is the one tried before zenity.
    set_env("XDG_SESSION_DESKTOP", "KDE");
    char out[64];
    EXPECT_EQ(launcher_try_pick_file("T", nullptr, 0, nullptr, out, sizeof out), 1);
    const auto runs = f.runs();
    // The kdialog script never starts and so cannot log; the single run is the fallback.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][0], "zenity");
}

TEST(LauncherPickers, PatternCheckAndRefusal) {
    Fakes f;
    f.use_path({f.install("zen", "zenity")});
    const char* const disc[] = {"*.cue", "*.bin"};
    // The star at the end accepts names that fit neither extension, even one with no extension.
    const char* const disc_or_any[] = {"*.cue", "*.bin", "*"};
    // Rows choose how much of this list counts: with 3 entries nothing can match, and the fourth
    // accepts everything.
    const char* const odd[] = {"*.", "cue", "*cue", "*.*"};
    // The check looks at the last extension of the file name and ignores case: game.CUE passes,
    // game.cue.bak does not. It compares the whole extension, so cu and cuex both fail against
    // *.cue.
    const struct {
        const char* picked;
        const char* const* patterns;
        int count;
        bool accepted;
    } cases[] = {
        {"/g/game.CUE", disc, 2, true},
        {"/g/game.bin", disc, 2, true},
        {"/g/game.cue.bak", disc, 2, false},
        {"/g/game", disc, 2, false},
        {"/g.cue/game", disc, 2, false},  // the extension is the file name's
        {"/g/game.cu", disc, 2, false},
        {"/g/game.cuex", disc, 2, false},
        {"/g/game.cue.bak", disc_or_any, 3, true},
        {"/g/game", disc_or_any, 3, true},
        {"/g/game", odd, 3, false},  // "*.", "cue" and "*cue" never match
        {"/g/game", odd, 4, true},   // "*.*" accepts anything
    };
    for (const auto& c : cases) {
        set_env("FAKE_OUT", (std::string(c.picked) + "\n").c_str());
        // Reset for each row, since the number of boxes is checked per row.
        g_box = Box{};
        char out[64];
        EXPECT_EQ(launcher_try_pick_file("Select disc", c.patterns, c.count, "Discs", out, sizeof out), c.accepted ? 1 : 0)
            << c.picked;
        EXPECT_STREQ(out, c.accepted ? c.picked : "") << c.picked;
        // Checked before the next call, which shows a box of its own when it refuses the same
        // file.
        EXPECT_EQ(g_box.calls, c.accepted ? 0 : 1) << c.picked;
        EXPECT_EQ(launcher_pick_file("Select disc", c.patterns, c.count, "Discs", out, sizeof out), c.accepted);
    }
    // Refused once more, now without a title, to check the default title and the wording of the
    // box.
    set_env("FAKE_OUT", "/g/game.txt\n");
    g_box = Box{};
    char out[64];
    EXPECT_EQ(launcher_try_pick_file(nullptr, disc, 2, nullptr, out, sizeof out), 0);
    EXPECT_EQ(g_box.calls, 1);
    EXPECT_EQ(g_box.title, "Select file");
    EXPECT_EQ(g_box.message,
              "That file type is not allowed for this picker.\n"
              "Please choose a file matching the filter (for PlayStation discs, select the .cue sheet).");
    // Masked, because the flags may carry other bits besides the warning.
    EXPECT_EQ(g_box.flags & SDL_MESSAGEBOX_WARNING, SDL_MESSAGEBOX_WARNING);
    EXPECT_EQ(g_box.buttons, 1);
    EXPECT_EQ(g_box.button, "OK");
    // Save and folder pickers do not check.
    g_box = Box{};
    // The same patterns and the same .txt answer that were refused above are accepted here.
    EXPECT_TRUE(launcher_pick_save_file("S", disc, 2, nullptr, out, sizeof out));
    EXPECT_STREQ(out, "/g/game.txt");
    EXPECT_EQ(g_box.calls, 0);
}

TEST(LauncherPickers, PathSearch) {
    Fakes f;
    // A folder whose "<dir>/zenity" is longer than 511 characters is skipped, not cut short.
    std::string long_rel = "long";
    while (long_rel.size() < 520) long_rel += "/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    // This fake prints a path of its own, so a picker that ran it would show /from/long in the
    // result.
    const std::string long_dir = f.install(long_rel, "zenity", "#!/bin/bash\nprintf '/from/long\\n'\n");
    const std::string zen = f.install("zen", "zenity");
    // A plain file without the execute bit is not a tool.
    const std::string plain = (f.t.root / "plain").string();
    // Written directly rather than through install, which would set the execute bit.
    f.t.write("plain/zenity", kFakeTool);
    // The unusable folders stand before the good one, so the search has to pass over them and go
    // on to reach zen.
    f.use_path({"", long_dir, plain, zen});
    char out[64];
    EXPECT_TRUE(launcher_native_file_picker_available());
    EXPECT_EQ(launcher_try_pick_file("T", nullptr, 0, nullptr, out, sizeof out), 1);
    EXPECT_STREQ(out, "/games/game.cue");

    // With the good folder gone, the availability check and the picker have to agree that there is
    // no tool.
    f.use_path({long_dir, plain});
    EXPECT_FALSE(launcher_native_file_picker_available());
    EXPECT_EQ(launcher_try_pick_file("T", nullptr, 0, nullptr, out, sizeof out), -1);
    // An empty PATH and an unset one are separate cases for the search, and neither may find a
    // tool.
    set_env("PATH", "");
    EXPECT_FALSE(launcher_native_file_picker_available());
    set_env("PATH", nullptr);
    EXPECT_FALSE(launcher_native_file_picker_available());
    EXPECT_FALSE(launcher_pick_rom(out, sizeof out));
}

}  // namespace
