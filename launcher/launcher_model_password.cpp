// The save password of consoles whose games keep one in a file (dormant for PSX): a 22-byte
// record in the game's save (magic, version 1, 12 digits 1..8, check byte), or a line of a text
// file. Initialisation shows the stored password; the commit stores a new one.
#include <stdio.h>
#include <string.h>

#include <string>

#include "host_file.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_extras.h"
#include "launcher/launcher_model_internal.h"

namespace {

using KestrovanV4::host_read_file;
using KestrovanV4::host_write_file_atomic;
using KestrovanV4::HostReadStatus;

// Eight bytes including the zero, compared and written as raw bytes rather than as text.
constexpr char kLmQrzPassMagic[8] = {'Q', 'R', 'Z', 'P', 'A', 'S', 'S', 0};
constexpr size_t kRecordSize = 22;

// Order matters to the result, so swapped digits usually change it. For digits that are all 1 the
// start is 0x9A ^ 1 = 0x9B, and the next step gives (0x9B * 33) ^ 1 = 0x13FB ^ 1, cut to 0xFA.
uint8_t check_byte(const uint8_t digits[12]) {
    unsigned h = 0x9A ^ digits[0];
    for (int i = 1; i < 12; ++i) h = ((h * 33) ^ digits[i]) & 0xFF;
    return uint8_t(h);
}

}  // namespace

// Leaves the text empty unless a valid password is read. A save file takes precedence over the
// text file. The record holds the magic at 0, the version at 8, the digits at 9 to 20 and the
// check byte at 21.
void launcher_model_password_reload(LauncherModel* m) {
    if (!m) return;
    m->password_text[0] = '\0';
    if (m->password_save_file && m->password_save_file[0]) {
        FILE* f = fopen(m->password_save_file, "rb");
        if (!f) return;
        unsigned char rec[kRecordSize];
        const bool placed = m->password_record_offset <= 0 || fseek(f, m->password_record_offset, SEEK_SET) == 0;
        const bool read = placed && fread(rec, 1, sizeof rec, f) == sizeof rec;
        fclose(f);
        if (!read || memcmp(rec, kLmQrzPassMagic, 8) != 0 || rec[8] != 1) return;
        for (int i = 0; i < 12; ++i)
            if (rec[9 + i] < 1 || rec[9 + i] > 8) return;
        if (check_byte(rec + 9) != rec[21]) return;
        const unsigned char* d = rec + 9;
        // Digits 1 to 8 followed by 1 to 4 show as "1234-5678-1234", a form the commit accepts
        // back.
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

void launcher_model_password_commit(LauncherModel* m, const char* text) {
    if (!m) return;
    if (m->password_save_file && m->password_save_file[0]) {
        if (!text || !text[0]) return;
        uint8_t digits[12];
        int n = 0;
        for (const char* p = text; *p; ++p) {
            if (*p >= '1' && *p <= '8') {
                // A thirteenth digit rejects the whole input; nothing has been written at this
                // point.
                if (n == 12) return;
                digits[n++] = uint8_t(*p - '0');
            } else if (!strchr("\t\n\r -", *p)) {
                return;
            }
        }
        if (n != 12) return;
        uint8_t rec[kRecordSize];
        memcpy(rec, kLmQrzPassMagic, 8);
        rec[8] = 1;
        memcpy(rec + 9, digits, 12);
        rec[21] = check_byte(digits);

        const size_t offset = size_t(m->password_record_offset > 0 ? m->password_record_offset : 0);
        size_t size = size_t(m->password_save_size > 0 ? m->password_save_size : 2048);
        // Makes room for the record: offset 4090 with size 2048 gives 4112. A longer existing save
        // keeps its length, since the buffer only grows.
        if (size < offset + sizeof rec) size = offset + sizeof rec;
        // The save is rewritten whole through a temporary, never patched in place.
        std::string bytes;
        const HostReadStatus st = host_read_file(m->password_save_file, kLmSaveFileCap, bytes);
        // A missing save starts from zero bytes, but one that exists and cannot be read is left
        // alone, or the write would replace its other contents with zeros.
        if (st != HostReadStatus::Ok && st != HostReadStatus::Missing) return;
        if (bytes.size() < size) bytes.resize(size, '\0');
        memcpy(bytes.data() + offset, rec, sizeof rec);
        host_write_file_atomic(m->password_save_file, bytes);
    } else if (m->password_file && m->password_file[0]) {
        host_write_file_atomic(m->password_file, std::string(text ? text : "") + "\n");
    } else {
        return;
    }
    // Reads the file back, so the password shown is the stored one even when the write did not
    // succeed.
    launcher_model_password_reload(m);
}
