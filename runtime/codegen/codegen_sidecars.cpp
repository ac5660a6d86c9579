// The media chosen in setup: kept in memory, written as bios.cfg and disc.cfg where the product
// and the next run look, and the disc roster read from game.toml.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "codegen/codegen_internal.h"

namespace cg {
namespace {

// Remembers the BIOS and discs chosen in setup and writes them to small files where a later start
// looks: the project root, the current folder and beside the product. The two host_persist
// functions take the choice, and persist_relaunch_sidecars repeats it beside the executable about
// to start, falling back to a saved bios.cfg. load_game_toml_disc_roster separately fills the disc
// list from game.toml. Writing goes through write_line_file, so an empty value deletes the file
// and a failed write is not reported.
void write_in_dir(const char* dir, const char* name, const char* value) {
    char p[1200];
    if (dir && dir[0] && join_path(p, sizeof p, dir, name)) write_line_file(p, value);
}

void write_in_cwd(const char* name, const char* value) { write_line_file(name, value); }

// Accepts drive letters such as "C:" as well as a leading slash or backslash. An empty string is
// relative, but p must not be null.
bool is_absolute(const char* p) {
    return p[0] == '/' || p[0] == '\\' ||
           (((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':');
}

// Callers use only the folder of this path, which is known even while exe_path is still empty.
std::string build_dir_exe() {
    if (!g_drv.build_dir[0] || !g_drv.exe_basename[0]) return {};
    char p[1400];
    return join_path(p, sizeof p, g_drv.build_dir, g_drv.exe_basename) ? std::string(p) : std::string();
}

}  // namespace

void write_sidecar_everywhere(const char* name, const char* value) {
    write_in_dir(g_drv.project_root, name, value);
    write_in_cwd(name, value);
    if (g_drv.exe_path[0]) write_sidecar_near_exe(g_drv.exe_path, name, value);
    const std::string near_build = build_dir_exe();
    if (!near_build.empty()) write_sidecar_near_exe(near_build.c_str(), name, value);
}

}  // namespace cg

using namespace cg;

int absolutize_existing_file(char* out, const char* path) {
    // out must hold 1100 bytes and must not be the buffer path points to, since it is emptied
    // before path is read.
    out[0] = '\0';
    if (!path || !path[0]) return 0;
    char found[1400] = "";
    // A relative path is tried from the current folder, then the project root, then the product's
    // folder; the first existing file wins.
    if (is_file(path)) {
        copy_text(found, sizeof found, path);
    } else if (path[0] != '/') {
        char cand[1400], dir[1100];
        if (g_drv.project_root[0] && join_path(cand, sizeof cand, g_drv.project_root, path) && is_file(cand))
            copy_text(found, sizeof found, cand);
        else if (g_drv.exe_path[0] && dirname_copy(dir, sizeof dir, g_drv.exe_path) &&
                 join_path(cand, sizeof cand, dir, path) && is_file(cand))
            copy_text(found, sizeof found, cand);
    }
    if (!found[0]) return 0;
    char real[PATH_MAX];
    // If the resolved form fails or does not fit, the path as found is used instead.
    if (::realpath(found, real) && copy_text(out, 1100, real)) return 1;
    return copy_text(out, 1100, found) ? 1 : 0;
}

void write_sidecar_near_exe(const char* exe, const char* name, const char* value) {
    if (!exe || !exe[0] || !name || !name[0]) return;
    char dir[1200], p[1200];
    if (!dirname_copy(dir, sizeof dir, exe) || !join_path(p, sizeof p, dir, name)) return;
    write_line_file(p, value);
}

int host_persist_setup(void*, const char* disc, const char* bios) {
    // Null means no change, while an empty string clears the choice: wizard_bios becomes empty and
    // bios.cfg is deleted. A path that leads to no file has the same effect.
    if (bios) {
        // Lets persist_relaunch_sidecars tell a cleared BIOS from one never chosen, so it won't
        // bring back a saved one.
        g_drv.wizard_bios_explicit = 1;
        if (!absolutize_existing_file(g_drv.wizard_bios, bios)) g_drv.wizard_bios[0] = '\0';
        write_sidecar_everywhere("bios.cfg", g_drv.wizard_bios);
    }
    if (disc && disc[0]) write_sidecar_everywhere("disc.cfg", disc);
    return 0;
}

int host_persist_setup_discs(void* user, const char* const* discs, int count, const char* bios) {
    // Passes no disc, because disc.cfg is written below with the whole list.
    host_persist_setup(user, nullptr, bios);
    if (!discs || count <= 0) return 0;
    const int n = count < 8 ? count : 8;
    g_drv.wizard_disc_count = 0;
    std::string text;
    bool any = false;
    for (int i = 0; i < 8; ++i) g_drv.wizard_discs[i][0] = '\0';
    for (int i = 0; i < n; ++i) {
        const char* d = discs[i] ? discs[i] : "";
        copy_text(g_drv.wizard_discs[i], sizeof g_drv.wizard_discs[i], d);
        if (g_drv.wizard_discs[i][0]) {
            // The count is the last filled slot plus one, so gaps keep their position: "a", "",
            // "c" gives 3 and the text "a\n\nc".
            g_drv.wizard_disc_count = i + 1;
            any = true;
        }
        if (i) text += '\n';
        text += d;
    }
    // With no disc named, or too much text, the disc.cfg already on disk stays.
    if (!any || text.size() > 8239) return 0;
    write_sidecar_everywhere("disc.cfg", text.c_str());
    return 0;
}

void persist_relaunch_sidecars(const char* exe, const char* disc) {
    if (disc && disc[0]) {
        write_sidecar_near_exe(exe, "disc.cfg", disc);
        write_in_cwd("disc.cfg", disc);
        write_in_dir(g_drv.project_root, "disc.cfg", disc);
    }
    char bios[1100] = "";
    if (g_drv.wizard_bios[0] && absolutize_existing_file(bios, g_drv.wizard_bios)) {
        // the choice of this run
    } else if (g_drv.wizard_bios_explicit) {
        // The BIOS was cleared on purpose, so each copy is deleted; one left behind would be
        // picked up again.
        write_sidecar_near_exe(exe, "bios.cfg", "");
        write_in_cwd("bios.cfg", "");
        write_in_dir(g_drv.project_root, "bios.cfg", "");
        const std::string near_build = build_dir_exe();
        if (!near_build.empty()) write_sidecar_near_exe(near_build.c_str(), "bios.cfg", "");
        return;
    } else {
        char line[1100], root_cfg[1200];
        bios[0] = '\0';
        // A bios.cfg in the current folder counts only if its file exists; otherwise the project
        // root's copy is tried.
        if (read_line_file("bios.cfg", line, sizeof line) && absolutize_existing_file(bios, line)) {
        } else if (g_drv.project_root[0] && join_path(root_cfg, sizeof root_cfg, g_drv.project_root, "bios.cfg") &&
                   read_line_file(root_cfg, line, sizeof line)) {
            absolutize_existing_file(bios, line);
        }
    }
    if (!bios[0]) return;
    copy_text(g_drv.wizard_bios, sizeof g_drv.wizard_bios, bios);
    write_sidecar_near_exe(exe, "bios.cfg", bios);
    write_in_cwd("bios.cfg", bios);
    write_in_dir(g_drv.project_root, "bios.cfg", bios);
}

void load_game_toml_disc_roster() {
    g_drv.num_discs = 0;
    if (!g_drv.game_toml[0]) return;
    FILE* f = std::fopen(g_drv.game_toml, "r");
    if (!f) return;
    char line[1600];
    bool in_game = false, in_array = false, done = false;
    int stored = 0;
    while (!done && std::fgets(line, sizeof line, f)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        // Headers and keys matter only outside the array. Once it is open, following lines are
        // scanned for strings, so the list may span several lines.
        if (!in_array) {
            if (*p == '\0' || *p == '\n' || *p == '\r' || *p == '#') continue;
            if (*p == '[') {
                in_game = std::strncmp(p, "[game]", 6) == 0;
                continue;
            }
            if (!in_game || std::strncmp(p, "discs", 5) != 0) continue;
            const char* q = p + 5;
            while (*q == ' ' || *q == '\t') ++q;
            // Turns down longer keys that merely begin with "discs".
            if (*q != '=') continue;
            in_array = true;
            p = q + 1;
        }
        // For ["a.cue", "b.cue"] the scan stores a.cue, jumps to its closing quote, stores b.cue
        // and stops at ']'. Because of the jump, a ']' or '#' inside quotes is not taken for the
        // end or a comment.
        for (; *p; ++p) {
            if (*p == ']') {
                done = true;
                break;
            }
            if (*p == '#') break;
            if (*p != '"') continue;
            const char* end = std::strchr(p + 1, '"');
            if (!end) break;  // not closed on this line: dropped
            const size_t len = static_cast<size_t>(end - p - 1);
            // Entries past the eighth are skipped, as are paths over 1023 characters, which leaves
            // room for the terminator.
            if (stored < 8 && len <= 1023) {
                std::memcpy(g_drv.disc_paths[stored], p + 1, len);
                g_drv.disc_paths[stored][len] = '\0';
                ++stored;
            }
            p = end;
        }
    }
    std::fclose(f);
    for (int i = 0; i < stored; ++i) {
        // Relative paths in game.toml are meant from the project root. If the joined path is too
        // long, the entry stays relative.
        if (is_absolute(g_drv.disc_paths[i]) || !g_drv.project_root[0]) continue;
        char joined[1024];
        if (join_path(joined, sizeof joined, g_drv.project_root, g_drv.disc_paths[i]))
            std::strcpy(g_drv.disc_paths[i], joined);
    }
    if (stored < 2) {
        g_drv.num_discs = 0;
        return;
    }
    // Roster numbers start at 1, and the entries point into disc_paths, so the joining above has
    // to be finished first.
    g_drv.num_discs = stored;
    for (int i = 0; i < stored; ++i)
        g_drv.disc_roster[i] = RecompLauncherCDiscEntry{i + 1, nullptr, g_drv.disc_paths[i]};
}
