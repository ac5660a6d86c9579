// The setup sidecars (rom.cfg, disc.cfg, bios.cfg): one path and a newline each, written into the
// current directory, beside the executable and beside a freshly built product, so the next start
// and the build driver's runs find the media chosen here. Also the model's small file routines.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "host_file.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_notice.h"

namespace {

// Saving gathers the chosen ROM, disc and BIOS paths and sends the same three values to each
// target directory through one writer, then hands them to the host callback. An empty value
// deletes its sidecar, so an old choice cannot outlive a cleared one. A disc set is stored as a
// list in disc order, with the single ROM path as the fallback. The file routines at the end keep
// no state and do not touch the model.
constexpr size_t kDiscListMax = 4158;

const char* sidecar_disc_path(const LauncherModel* m, int i) {
    // A path chosen by the user wins over the roster's. A disc with neither gives an empty string,
    // which becomes a blank line in the list and keeps later discs at their own positions.
    if (m->disc_paths[i][0]) return m->disc_paths[i];
    if (m->disc_roster && m->disc_roster[i].path) return m->disc_roster[i].path;
    return "";
}

// The disc list of a set, one per line, or empty when it does not apply.
std::string disc_list(const LauncherModel* m) {
    if (m->disc_count <= 1 || launcher_model_discs_ready_count(m) <= 0) return {};
    std::string list;
    for (int i = 0; i < m->disc_count; ++i) {
        if (i) list += '\n';
        list += sidecar_disc_path(m, i);
    }
    // A list over the limit is dropped whole rather than cut, since a cut could end in the middle
    // of a path; the caller then writes the ROM path alone.
    return list.size() <= kDiscListMax ? list : std::string();
}

void write_three(const char* dir, const char* rom, const char* disc, const char* bios) {
    lm_write_sidecar_in_dir(dir, "rom.cfg", rom);
    lm_write_sidecar_in_dir(dir, "disc.cfg", disc);
    lm_write_sidecar_in_dir(dir, "bios.cfg", bios);
}

}  // namespace

void lm_write_sidecar_in_dir(const char* dir, const char* name, const char* value) {
    if (!name || !name[0]) return;
    std::string path;
    // Without a directory the name stays relative and lands in the current directory. A separator
    // is added only if the directory does not end in one.
    if (dir && dir[0]) {
        path = dir;
        const char last = path.back();
        if (last != '/' && last != '\\') path += '/';
    }
    path += name;
    if (path.size() > 1099) return;
    // No value means no file: the old sidecar is removed, so the next start does not pick up a
    // stale path.
    if (!value || !value[0]) {
        remove(path.c_str());
        return;
    }
    // Written beside and renamed over, so a reader never sees half a path.
    int err = 0;
    if (KestrovanV4::host_write_file_atomic(path, std::string(value) + "\n", &err)) return;
    fprintf(stderr, "launcher: cannot write %s: %s\n", path.c_str(), strerror(err));
    launcher_notice_write_failure(path.c_str(), err);
}

void lm_persist_setup_sidecars(LauncherModel* m) {
    const char* rom = m->rom_path;
    // A title without a selectable BIOS passes an empty value, which removes a leftover bios.cfg.
    const char* bios = (m->bios_selectable && m->settings.bios_path[0]) ? m->settings.bios_path : "";
    const std::string list = m->disc_count > 1 ? disc_list(m) : std::string();
    const char* disc = list.empty() ? rom : list.c_str();

    write_three(nullptr, rom, disc, bios);

    char exe[1024];
    // readlink does not terminate its result, so one byte is held back for the zero written below.
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (len > 0) {
        exe[len] = '\0';
        if (char* slash = strrchr(exe, '/')) {
            *slash = '\0';
            // For a program directly under the root, the cut leaves an empty string, which the
            // writer would take for the current directory, so the root is passed by name.
            write_three(slash == exe ? "/" : exe, rom, disc, bios);
        }
    }

    if (m->relaunch_path[0]) {
        const char* slash = strrchr(m->relaunch_path, '/');
        const char* back = strrchr(m->relaunch_path, '\\');
        const char* cut = slash > back ? slash : back;
        if (cut && cut != m->relaunch_path && size_t(cut - m->relaunch_path) <= 1023) {
            const std::string dir(m->relaunch_path, size_t(cut - m->relaunch_path));
            write_three(dir.c_str(), rom, disc, bios);
        }
    }

    if (m->disc_count > 1 && m->persist_setup_discs) {
        // At most eight discs are passed on, the size of the local array. The array ends with this
        // block, so the callback must copy the pointers if it needs them later.
        const int n = m->disc_count < 8 ? m->disc_count : 8;
        const char* paths[8];
        for (int i = 0; i < n; ++i) paths[i] = sidecar_disc_path(m, i);
        m->persist_setup_discs(m->persist_user, paths, n, bios);
    } else if (m->persist_setup) {
        m->persist_setup(m->persist_user, rom, bios);
    }
}

// On success the caller owns the buffer and releases it with free. On failure 0 is returned and
// neither output is written, so only the return value tells whether they are valid.
int lm_read_whole_file_capped(const char* path, size_t cap, unsigned char** data, size_t* size) {
    if (!path || !data || !size) return 0;
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    long n = -1;
    if (fseek(f, 0, SEEK_END) == 0) n = ftell(f);
    // The size is compared with the cap before anything is allocated, so an oversized file costs
    // no memory.
    if (n < 0 || size_t(n) > cap || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return 0;
    }
    // An empty file still gets a one-byte buffer, so success comes with a non-null pointer and a
    // size of 0.
    unsigned char* buf = static_cast<unsigned char*>(malloc(n ? size_t(n) : 1));
    if (!buf || (n && fread(buf, 1, size_t(n), f) != size_t(n))) {
        free(buf);
        fclose(f);
        return 0;
    }
    fclose(f);
    *data = buf;
    *size = size_t(n);
    return 1;
}

int lm_read_whole_file(const char* path, unsigned char** data, size_t* size) {
    // ftell reports a long, so this cap cannot be exceeded and sets no limit of its own.
    return lm_read_whole_file_capped(path, size_t(LONG_MAX), data, size);
}

void lm_copy_file(const char* src, const char* dst) {
    // The source is opened first, so a missing source leaves an existing destination untouched.
    FILE* in = fopen(src, "rb");
    if (!in) return;
    FILE* out = fopen(dst, "wb");
    if (!out) {
        fclose(in);
        return;
    }
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        if (fwrite(buf, 1, n, out) != n) break;
    fclose(in);
    fclose(out);
}

int lps_streq_ci(const char* a, const char* b) {
    // Two null pointers are equal, and a null differs from any string, even an empty one.
    if (!a || !b) return a == b;
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        // Only A to Z are folded, without the locale, so "ROM" equals "rom" while bytes outside
        // ASCII must match exactly.
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return 0;
        // Both characters are equal at this point, so a zero here means both strings ended
        // together.
        if (!x) return 1;
    }
}
