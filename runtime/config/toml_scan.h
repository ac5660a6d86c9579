#pragma once
// A lexical pass over TOML text that tells code from the insides of strings and comments the way
// the TOML library tokenises them, without the library. The readers use it to refuse texts the
// library would mishandle (broken UTF-8, deep nesting, sizes that make it slow) before parsing,
// and the controller edit to know which lines are text inside a multi-line string.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KestrovanV4::cfg {

// The bytes of TOML text the lexical pass has looked at in this process (walks over the text,
// string scans, line searches). Read by the hostile-input tests only, which hold it to a multiple
// of the text's size: a count of work instead of a time. Nothing sets or shows it.
uint64_t toml_scan_work_for_tests();
void toml_scan_add_work(uint64_t bytes);

// For one text: the positions from which a basic string's scan is known to end unclosed. Each
// opener after an unclosed string would otherwise scan the rest of its line (or of the text) again.
struct TomlStringMemo {
    std::vector<uint8_t> unclosed;  // bit 0: single-line scan, bit 1: multi-line scan; empty until needed
};

// One past the end of the string token that starts with the quote at `i`, or npos when the
// string is not closed. Like the library: a multi-line string ends at the first run of three
// quote characters, and up to two more quotes right after them still belong to it.
size_t toml_string_end(std::string_view text, size_t i, TomlStringMemo* memo = nullptr);

// Calls on_code(i) for every byte that lies outside strings and comments, newlines included.
// An unterminated string is not a string: its quote and everything after it are scanned as code,
// so nothing a broken file holds can hide brackets from the checks.
template <class F>
void toml_for_each_code_byte(std::string_view text, F&& on_code) {
    toml_scan_add_work(text.size());
    TomlStringMemo memo;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            const size_t end = toml_string_end(text, i, &memo);
            if (end != std::string_view::npos) {
                i = end;
            } else {
                on_code(i);
                ++i;
            }
        } else {
            on_code(i);
            ++i;
        }
    }
}

// A TOML basic string that reads back byte for byte: quote, backslash and the control bytes
// escaped (\b \t \n \f \r by name, the others as \u00XX), everything else as it is.
std::string toml_basic_string(std::string_view text);

// Empty when `text` is well-formed UTF-8 and within every limit of config_loader.h (nesting,
// values, inline-table keys, dotted-key parts, values on long lines); otherwise what is wrong,
// with its line and the limit.
std::string toml_check_text(std::string_view text);

}  // namespace KestrovanV4::cfg
