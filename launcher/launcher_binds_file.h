#pragma once
// File access shared by the launcher's binds stores. Every binds file is replaced whole through a
// temporary beside it, and a file that exists but cannot be read is never written: rewriting it
// from what the store holds (defaults, or one changed key) would drop everything else in it.
#include <cstddef>
#include <string>
#include <string_view>

enum class BindsRead { Ok, Missing, Unreadable };

// Reads the whole file. Unreadable covers a folder or device at the path, a permission or I/O
// error and a file above the text cap; `why` then holds a short reason.
BindsRead binds_file_read(const char* path, std::string& out, std::string* why = nullptr);

// Replaces the file with `text` (temporary and rename). False when it could not be written.
bool binds_file_write(const char* path, std::string_view text);

// True when the file is missing or readable; otherwise prints the one-line refusal for `path`
// and returns false. Stores that rewrite a file whole from memory ask this before writing.
bool binds_file_may_replace(const char* path);

// The one-line refusal on stderr: the file exists but cannot be read, so it is left as it is.
void binds_file_refuse(const char* path, const std::string& why);

// Calls fn(piece) for each piece of `text` as a fixed buffer of `cap` + 1 bytes would read it
// line by line: up to and including a '\n', at most `cap` characters (a longer line goes on in
// the next piece). The piece keeps its '\n'.
template <typename F>
void binds_for_each_piece(std::string_view text, size_t cap, F&& fn) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string_view::npos ? text.size() : end + 1;
        if (end - pos > cap) end = pos + cap;
        fn(text.substr(pos, end - pos));
        pos = end;
    }
}

// Splits at '\n' into lines without their '\n'; a '\r' right before a '\n' or the end is dropped
// when `drop_cr`; the empty piece after a final '\n' is no line.
template <typename F>
void binds_for_each_line(std::string_view text, bool drop_cr, F&& fn) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (drop_cr && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        fn(line);
        pos = end + 1;
    }
}

// Copies `src` into `dst` of `size` bytes, cut to size - 1 characters and NUL-terminated.
void binds_copy_text(char* dst, size_t size, std::string_view src);
