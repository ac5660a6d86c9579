/*
 * Reads and writes whole binding files through the host file layer and reports failures. Reads
 * separate a missing file from an unreadable one, and binds_file_may_replace uses that difference
 * to refuse overwriting. Failed writes and refusals go both to stderr and to the launcher's
 * notice.
 */
#include "launcher/launcher_binds_file.h"

#include <cstdio>
#include <cstring>

#include "host_file.h"
#include "launcher/launcher_notice.h"

BindsRead binds_file_read(const char* path, std::string& out, std::string* why) {
    out.clear();
    int err = 0;
    const auto status = KestrovanV4::host_read_file(path ? path : "", KestrovanV4::kHostTextFileCap, out, &err);
    if (status == KestrovanV4::HostReadStatus::Ok) return BindsRead::Ok;
    // Drops whatever a failed read left behind, so callers see either a complete text or an empty
    // one.
    out.clear();
    if (status == KestrovanV4::HostReadStatus::Missing) return BindsRead::Missing;
    if (why) *why = KestrovanV4::host_read_status_text(status, KestrovanV4::kHostTextFileCap, err);
    return BindsRead::Unreadable;
}

bool binds_file_write(const char* path, std::string_view text) {
    if (!path || !*path) return false;
    int err = 0;
    if (KestrovanV4::host_write_file_atomic(path, text, &err)) return true;
    std::fprintf(stderr, "launcher: cannot write %s: %s\n", path, std::strerror(err));
    launcher_notice_write_failure(path, err);
    return false;
}

void binds_file_refuse(const char* path, const std::string& why) {
    char line[320];
    std::snprintf(line, sizeof line, "%s cannot be read (%s); it is left unchanged", path ? path : "", why.c_str());
    std::fprintf(stderr, "launcher: %s\n", line);
    launcher_notice_set(line);
}

bool binds_file_may_replace(const char* path) {
    std::string text, why;
    // A missing file may be replaced, since no content can be lost.
    if (binds_file_read(path, text, &why) != BindsRead::Unreadable) return true;
    binds_file_refuse(path, why);
    return false;
}

void binds_copy_text(char* dst, size_t size, std::string_view src) {
    if (!dst || !size) return;
    // One byte is reserved for the NUL: a size of 32 copies at most 31 characters.
    const size_t n = src.size() < size - 1 ? src.size() : size - 1;
    if (n) std::memcpy(dst, src.data(), n);  // an empty view may hold a null pointer
    dst[n] = '\0';
}
