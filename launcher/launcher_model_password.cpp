// The save password of consoles whose games keep one in a file (dormant for PSX): initialisation
// shows the stored password; the editing actions belong with the other consoles' extras.
#include <stdio.h>
#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

namespace {

constexpr char kLmQrzPassMagic[8] = {'Q', 'R', 'Z', 'P', 'A', 'S', 'S', 0};

}  // namespace

void launcher_model_password_reload(LauncherModel* m) {
    if (!m) return;
    m->password_text[0] = '\0';
    if (m->password_save_file && m->password_save_file[0]) {
        FILE* f = fopen(m->password_save_file, "rb");
        if (!f) return;
        unsigned char rec[22];
        const bool placed = m->password_record_offset <= 0 || fseek(f, m->password_record_offset, SEEK_SET) == 0;
        const bool read = placed && fread(rec, 1, sizeof rec, f) == sizeof rec;
        fclose(f);
        if (!read || memcmp(rec, kLmQrzPassMagic, 8) != 0 || rec[8] != 1) return;
        unsigned h = 0x9A ^ rec[9];
        for (int i = 0; i < 12; ++i) {
            if (rec[9 + i] < 1 || rec[9 + i] > 8) return;
            if (i) h = ((h * 33) ^ rec[9 + i]) & 0xFF;
        }
        if (h != rec[21]) return;
        const unsigned char* d = rec + 9;
        snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3], d[4],
                 d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
        return;
    }
    if (m->password_file && m->password_file[0]) {
        FILE* f = fopen(m->password_file, "rb");
        if (!f) return;
        if (!fgets(m->password_text, sizeof m->password_text, f)) m->password_text[0] = '\0';
        fclose(f);
        size_t n = strlen(m->password_text);
        while (n && (m->password_text[n - 1] == '\n' || m->password_text[n - 1] == '\r')) m->password_text[--n] = '\0';
    }
}
