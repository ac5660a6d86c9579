/*
 * Lets the user choose files and folders by running zenity or kdialog as a child process and
 * reading the path it prints. Each picker empties `out` and describes its dialog in a Request;
 * run_dialog selects the tool and has the arguments built, and capture runs it. The result is 1
 * for a path, 0 for none and -1 when no dialog could run; only launcher_try_pick_file passes that
 * difference on. It also compares the chosen file with the patterns and shows a message box when
 * it refuses one.
 */
#include "launcher/launcher_files.h"

#include <SDL3/SDL.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

LauncherMessageBoxFn s_message_box = SDL_ShowMessageBox;

constexpr char kRefusal[] =
    "That file type is not allowed for this picker.\n"
    "Please choose a file matching the filter (for PlayStation discs, select the .cue sheet).";

enum class Kind { Open, Save, Folder, Rom };

struct Tools {
    std::string zenity, kdialog;  // empty = not on PATH
    bool prefer_kdialog;
};

// The first executable "<dir>/<tool>" along PATH, or empty.
std::string find_on_path(const char* tool) {
    const char* path = std::getenv("PATH");
    if (!path || !*path || !tool || !*tool) return {};
    // Only the first 4095 characters of PATH are searched.
    const std::string dirs(path, strnlen(path, 4095));
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        // Empty entries are skipped and not read as the working folder: "/usr/bin::/bin" tries two
        // folders.
        if (end > start) {
            const std::string candidate = dirs.substr(start, end - start) + "/" + tool;
            // Too long for the buffer the candidate was meant to fit: skipped, never cut short.
            if (candidate.size() <= 511 && access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return {};
}

// Ignores case, so "KDE" contains "kde".
bool contains_ci(const char* hay, const char* needle) {
    const size_t n = std::strlen(needle);
    for (const char* p = hay; *p; ++p)
        if (strncasecmp(p, needle, n) == 0) return true;
    return false;
}

bool desktop_prefers_kdialog() {
    const char* d = std::getenv("XDG_SESSION_DESKTOP");
    // The second variable is read only when the first is unset or empty; the two are not combined.
    if (!d || !*d) d = std::getenv("XDG_CURRENT_DESKTOP");
    if (!d || !*d) return false;
    return contains_ci(d, "kde") || contains_ci(d, "plasma") || contains_ci(d, "lxqt");
}

Tools find_tools() { return Tools{find_on_path("zenity"), find_on_path("kdialog"), desktop_prefers_kdialog()}; }

// Text into a buffer of `cap` bytes' worth (cut at cap - 1 characters), as the dialogs' fixed
// argument buffers hold it.
std::string capped(std::string s, size_t cap) {
    if (s.size() > cap - 1) s.resize(cap - 1);
    return s;
}

// Null and empty patterns are left out: "*.cue" and "*.bin" give "*.cue *.bin", and no usable
// pattern gives "*".
std::string joined_patterns(const char* const* patterns, int count) {
    std::string j;
    for (int i = 0; patterns && i < count; ++i) {
        if (!patterns[i] || !*patterns[i]) continue;
        if (!j.empty()) j += ' ';
        j += patterns[i];
    }
    j = capped(j, 256);
    return j.empty() ? "*" : j;
}

// The patterns and the label are borrowed from the caller and must stay valid until the dialog has
// closed.
struct Request {
    Kind kind;
    std::string title;
    const char* const* patterns;
    int count;
    const char* label;
};

std::vector<std::string> zenity_args(const Request& r) {
    std::vector<std::string> a{"zenity", "--file-selection"};
    if (r.kind == Kind::Save) {
        a.push_back("--save");
        a.push_back("--confirm-overwrite");
    } else if (r.kind == Kind::Folder) {
        a.push_back("--directory");
    }
    // Title and option form one argument. No shell is involved, so spaces and quotes in the title
    // need no escaping.
    a.push_back(capped("--title=" + r.title, 640));
    if (r.kind == Kind::Folder) return a;
    const std::string j = r.kind == Kind::Rom ? "*" : joined_patterns(r.patterns, r.count);
    const bool labelled = r.kind != Kind::Rom && r.label && *r.label;
    // zenity wants the label first, as in "Discs | *.cue"; kdialog_args builds the reverse order,
    // "*.cue | Discs".
    a.push_back(capped(labelled ? "--file-filter=" + std::string(r.label) + " | " + j : "--file-filter=" + j, 768));
    // The way out to all files is offered only when the caller gave no patterns; otherwise the
    // given filter is the only one.
    if (r.kind == Kind::Rom || !r.patterns || r.count <= 0) a.push_back("--file-filter=All files | *");
    return a;
}

std::vector<std::string> kdialog_args(const Request& r) {
    const char* verb = r.kind == Kind::Save     ? "--getsavefilename"
                       : r.kind == Kind::Folder ? "--getexistingdirectory"
                                                : "--getopenfilename";
    // The arguments are positional: the "." is the starting folder, and the filter must follow it
    // directly.
    std::vector<std::string> a{"kdialog", verb, "."};
    if (r.kind == Kind::Rom) {
        a.push_back("*");
    } else if (r.kind != Kind::Folder) {
        const std::string j = joined_patterns(r.patterns, r.count);
        a.push_back(capped(r.label && *r.label ? j + " | " + r.label : j, 768));
    }
    a.push_back("--title");
    a.push_back(capped(r.title, 512));
    return a;
}

// Runs the tool at `exe` with `args` (argv[0] first) and reads its first output line into
// `out`. -1 the tool could not be run; 1 exit status 0 and a non-empty line that fits; else 0.
int capture(const std::string& exe, const std::vector<std::string>& args, char* out, size_t capacity) {
    out[0] = '\0';
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made on its
    // standard output does not carry the flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // The pointers lead into `args`, which therefore must not change before the spawn. The cast
    // only satisfies the argv type.
    for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must give up its write end, or the read loop would never see end of file after
    // the tool exits.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }

    size_t n = 0;
    bool line_done = false, too_long = false, read_error = false;
    for (;;) {
        char c;
        const ssize_t got = read(fds[0], &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            read_error = true;
            break;
        }
        if (got == 0) break;
        if (line_done) continue;  // drain, so the tool never dies of a closed pipe
        if (c == '\n' || c == '\r') {
            line_done = true;
        } else if (n + 1 < capacity) {
            out[n++] = c;
        } else {
            // A path that does not fit is rejected whole, since a shortened one could name another
            // file. With a capacity of 8, seven characters still fit.
            too_long = true;
            line_done = true;
        }
    }
    out[n] = '\0';
    close(fds[0]);

    int status = 0;
    // Waiting collects the child so that it does not stay a zombie; an interrupted wait is simply
    // repeated.
    for (;;) {
        if (waitpid(pid, &status, 0) >= 0) break;
        if (errno != EINTR) {
            out[0] = '\0';
            return -1;
        }
    }
    // Death by a signal counts as a tool that could not run, which lets run_dialog try the other
    // one. A cancelled dialog exits normally and gives 0.
    if (WIFSIGNALED(status)) {
        out[0] = '\0';
        return -1;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && n > 0 && !read_error && !too_long) return 1;
    out[0] = '\0';
    return 0;
}

// Runs the preferred dialog, falling back to the other tool when it cannot run.
int run_dialog(const Request& r, char* out, size_t capacity) {
    const Tools t = find_tools();
    if (t.prefer_kdialog && !t.kdialog.empty()) {
        const int res = capture(t.kdialog, kdialog_args(r), out, capacity);
        // A cancel is a final answer too: only -1 leads to the other tool, so the user never meets
        // a second dialog after closing the first.
        if (res >= 0) return res;
        if (!t.zenity.empty()) {
            const int z = capture(t.zenity, zenity_args(r), out, capacity);
            if (z >= 0) return z;
        }
        return -1;
    }
    if (!t.zenity.empty()) {
        const int res = capture(t.zenity, zenity_args(r), out, capacity);
        if (res >= 0) return res;
    }
    // Reached when zenity is absent or could not run. If kdialog is preferred and present, it has
    // already been tried above.
    if (!t.kdialog.empty() && !t.prefer_kdialog) {
        const int res = capture(t.kdialog, kdialog_args(r), out, capacity);
        if (res >= 0) return res;
    }
    return -1;
}

bool pattern_accepts(const char* pattern, const char* ext) {
    if (std::strcmp(pattern, "*") == 0 || std::strcmp(pattern, "*.*") == 0) return true;
    // Besides the two catch-all forms, only "*.ext" is understood; a pattern such as "disc*.bin"
    // accepts nothing.
    if (pattern[0] != '*' || pattern[1] != '.' || pattern[2] == '\0') return false;
    // Skipping the star leaves ".cue", compared without case to the part from the last dot. So
    // "*.cue" takes "Game.CUE", while "*.tar.gz" never matches, because the extension is then
    // ".gz".
    return ext && strcasecmp(pattern + 1, ext) == 0;
}

bool matches_any(const char* path, const char* const* patterns, int count) {
    const char* slash = std::strrchr(path, '/');
    // The extension is looked for in the file name alone, so the dot in "/games.old/disc" is not
    // mistaken for one.
    const char* name = slash ? slash + 1 : path;
    const char* ext = std::strrchr(name, '.');
    for (int i = 0; i < count; ++i) {
        if (!patterns[i] || !*patterns[i]) continue;
        if (pattern_accepts(patterns[i], ext)) return true;
    }
    return false;
}

void show_refusal(const char* title) {
    SDL_MessageBoxButtonData ok{};
    // Return and Escape both press the single button.
    ok.flags = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    ok.buttonID = 0;
    ok.text = "OK";
    SDL_MessageBoxData box{};
    box.flags = SDL_MESSAGEBOX_WARNING;
    box.title = title;
    box.message = kRefusal;
    box.numbuttons = 1;
    box.buttons = &ok;
    int pressed = -1;
    s_message_box(&box, &pressed);
}

std::string title_or(const char* title, const char* fallback) {
    return title && *title ? title : fallback;
}

}  // namespace

void launcher_files_set_message_box(LauncherMessageBoxFn fn) { s_message_box = fn ? fn : SDL_ShowMessageBox; }

bool launcher_native_file_picker_available() {
    return !find_on_path("zenity").empty() || !find_on_path("kdialog").empty();
}

int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* filter_label,
                           char* out, size_t capacity) {
    if (!out || capacity == 0) return -1;
    out[0] = '\0';
    const Request r{Kind::Open, title_or(title, "Select file"), patterns, count, filter_label};
    const int res = run_dialog(r, out, capacity);
    // Without patterns there is nothing to check, and a cancel or a failure is passed on
    // unchanged.
    if (res != 1 || !patterns || count <= 0) return res;
    if (matches_any(out, patterns, count)) return 1;
    show_refusal(r.title.c_str());
    // Emptied so that a refused path does not reach the caller, who sees the same result as for a
    // cancel.
    out[0] = '\0';
    return 0;
}

bool launcher_pick_file(const char* title, const char* const* patterns, int count, const char* filter_label,
                        char* out, size_t capacity) {
    return launcher_try_pick_file(title, patterns, count, filter_label, out, capacity) == 1;
}

bool launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* filter_label,
                             char* out, size_t capacity) {
    if (!out || capacity == 0) return false;
    out[0] = '\0';
    // The name is returned as the dialog gave it; it is not compared with the patterns and no
    // extension is added.
    return run_dialog(Request{Kind::Save, title_or(title, "Save file"), patterns, count, filter_label}, out,
                      capacity) == 1;
}

bool launcher_pick_folder(const char* title, char* out, size_t capacity) {
    if (!out || capacity == 0) return false;
    out[0] = '\0';
    return run_dialog(Request{Kind::Folder, title_or(title, "Select folder"), nullptr, 0, nullptr}, out,
                      capacity) == 1;
}

bool launcher_pick_rom(char* out, size_t capacity) {
    if (!out || capacity == 0) return false;
    out[0] = '\0';
    // Offers all files and checks no extension afterwards, so the caller has to judge what was
    // chosen.
    return run_dialog(Request{Kind::Rom, "Select game file", nullptr, 0, nullptr}, out, capacity) == 1;
}
