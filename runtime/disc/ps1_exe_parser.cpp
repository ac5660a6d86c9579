/*
 * Turns a PS-X EXE image into a checked header and payload, or gives no result and a message in
 * error. parse_file loads the file and hands it to parse_buffer, which moves the header addresses
 * into KSEG0, compares the total size, copies the payload and runs validate. Both routes share the
 * same header checks. apply_static_analysis_bound is a separate step for an executable already
 * parsed, and may shorten its text. Success can still leave a warning in error, so callers must
 * judge by the return value and not by an empty message.
 */
#include "ps1_exe_parser.h"

#include "host_file.h"

#include <fmt/format.h>

#include <cstring>

namespace Kestrovan {
namespace {

constexpr uint32_t kHeaderSize = 2048;
constexpr uint32_t kMinFileSize = kHeaderSize + 4;  // header plus one instruction
constexpr uint32_t kRamEnd = 0x80200000;
constexpr uint32_t kMaxTextSize = 0x200000;

bool in_kseg0(uint32_t a) { return a >= 0x80000000u && a <= 0x9FFFFFFFu; }

// The magic field has no terminator of its own, so the length is capped at its 8 bytes.
std::string magic_text(const PS1ExeHeader& h) {
    return std::string(h.magic, strnlen(h.magic, sizeof h.magic));
}

// Checks 1-7; a warning for an entry point outside the loaded range leaves the result true.
bool check_header(const PS1ExeHeader& h, std::string& error) {
    if (std::memcmp(h.magic, "PS-X EXE", 8) != 0) {
        error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{}'", magic_text(h));
        return false;
    }
    if (!in_kseg0(h.t_addr)) {
        error = fmt::format("Invalid load address 0x{:08X}. Must be in KSEG0 (0x80000000-0x9FFFFFFF)", h.t_addr);
        return false;
    }
    if (h.t_size == 0) {
        error = "Invalid file size: 0 bytes";
        return false;
    }
    if (h.t_size > kMaxTextSize) {
        error = fmt::format("Suspicious file size: {} bytes (> 2MB). PS1 only has 2MB RAM", h.t_size);
        return false;
    }
    // The sum cannot wrap: the checks above hold it to at most 0x9FFFFFFF + 0x200000 = 0xA01FFFFF.
    // The end is exclusive, so a load at 0x80010000 of 0x1F0000 bytes ends exactly at 0x80200000
    // and passes.
    const uint32_t end = h.t_addr + h.t_size;
    if (end > kRamEnd) {
        error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x80200000)", h.t_addr, end);
        return false;
    }
    if (!in_kseg0(h.pc0)) {
        error = fmt::format("Invalid entry point 0x{:08X}. Must be in KSEG0", h.pc0);
        return false;
    }
    if (h.pc0 < h.t_addr || h.pc0 >= end)
        error = fmt::format(
            "Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). "
            "This may indicate overlay-based loading.",
            h.pc0, h.t_addr, end);
    return true;
}

std::string size_mismatch(const PS1ExeHeader& h, uint64_t got) {
    return fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                       uint64_t(kHeaderSize) + h.t_size, h.t_size, got);
}

// Copies the header, moves physical RAM addresses into KSEG0 and validates it.
std::optional<PS1ExeHeader> normalised_header(const uint8_t* bytes, std::string& error) {
    PS1ExeHeader h;
    // The struct is exactly 2048 bytes, so one copy fills every field. The caller must supply at
    // least that many bytes.
    std::memcpy(&h, bytes, kHeaderSize);
    // Only 1 to 0x1FFFFF is moved: 0x00010000 becomes 0x80010000, while zero stays zero and a
    // KSEG0 address is left as it is. This must come before check_header, which refuses a t_addr
    // or pc0 outside KSEG0.
    for (uint32_t* word : {&h.pc0, &h.gp0, &h.t_addr, &h.b_addr, &h.s_addr, &h.s_size, &h.saved_regs[0]})
        if (*word >= 1 && *word <= 0x1FFFFF) *word |= 0x80000000u;
    if (!check_header(h, error)) return std::nullopt;
    return h;
}

}  // namespace

bool PS1ExeParser::validate_header(const PS1ExeHeader& header, std::string& error) {
    return check_header(header, error);
}

bool PS1Executable::validate(std::string& error) const {
    const PS1ExeHeader& h = header;
    if (!check_header(h, error)) return false;
    if (payload.size() != h.t_size) {
        error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", h.t_size, payload.size());
        return false;
    }
    const uint32_t t_end = h.t_addr + h.t_size;
    // An empty BSS, or one that starts at or after the end of the text, cannot overlap the
    // payload, so there is nothing further to compare.
    if (h.b_size == 0 || h.b_addr >= t_end) return true;
    const uint32_t b_end = h.b_addr + h.b_size;
    if (h.b_addr < h.t_addr) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})",
                            h.b_addr, b_end, h.t_addr, t_end);
        return false;
    }
    for (size_t i = h.b_addr - h.t_addr; i < payload.size(); ++i) {
        if (payload[i] != 0) {
            error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
                                h.b_addr, b_end, h.t_addr, t_end);
            return false;
        }
    }
    return true;
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path& path, std::string& error) {
    KestrovanV4::HostFile in;
    KestrovanV4::HostReadStatus status = KestrovanV4::HostReadStatus::Ok;
    if (!in.open(path, &status)) {
        error = fmt::format("Failed to open file: {}", path.string());
        // A fifo would block and a device never ends: only a regular file is an executable.
        if (status == KestrovanV4::HostReadStatus::NotRegular) error += " (not a regular file)";
        return std::nullopt;
    }
    const uint64_t size = in.size();
    if (size < kMinFileSize) {
        error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", size);
        return std::nullopt;
    }
    // A file larger than any valid executable fails the header or size checks; answer with the
    // same message parse_buffer would give without reading it all into memory.
    if (size > uint64_t(kHeaderSize) + kMaxTextSize) {
        std::vector<uint8_t> head(kHeaderSize);
        if (!in.read_at(0, head.data(), kHeaderSize)) {
            error = "Failed to read file";
            return std::nullopt;
        }
        auto h = normalised_header(head.data(), error);
        // A header that passed has t_size of at most 2 MB, so a file above 2048 + 2097152 =
        // 2099200 bytes can never match it. The size message also replaces any entry point warning
        // left in error.
        if (h) error = size_mismatch(*h, size);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!in.read_at(0, bytes.data(), bytes.size())) {
        error = "Failed to read file";
        return std::nullopt;
    }
    return parse_buffer(bytes, error);
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t>& bytes, std::string& error) {
    if (bytes.size() < kMinFileSize) {
        error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", bytes.size());
        return std::nullopt;
    }
    auto header = normalised_header(bytes.data(), error);
    if (!header) return std::nullopt;
    const PS1ExeHeader& h = *header;
    // The match must be exact, with no trailing bytes: a t_size of 0x800 needs a buffer of 4096
    // bytes.
    if (bytes.size() != size_t(kHeaderSize) + h.t_size) {
        error = size_mismatch(h, bytes.size());
        return std::nullopt;
    }
    PS1Executable exe;
    // The stored header is the normalised one, so its addresses may differ from the bytes in the
    // file.
    exe.header = h;
    exe.payload.assign(bytes.begin() + kHeaderSize, bytes.end());
    exe.analysis_guard_bytes = decode_analysis_guard_bytes(h, h.t_size);
    if (!exe.validate(error)) return std::nullopt;
    return exe;
}

// Returns 0 both when the marker is absent and when the count is unusable. A usable count is a
// multiple of 4 from 4 to 4096 that leaves at least one instruction of text before it: a count of
// 4096 needs a text of 4100 bytes or more.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t text_size) {
    if (std::memcmp(header.guard_magic, "KSTVGRD1", 8) != 0) return 0;
    const uint32_t g = header.guard_bytes;
    if (g < 1 || g > 4096 || g % 4 != 0) return 0;
    if (uint64_t(text_size) < uint64_t(g) + 4) return 0;
    return g;
}

// Accepts three kinds of text_size: the header's own size, that size rounded up to a 4 KiB page,
// or a smaller whole number of pages. Only the last changes exe; every refusal leaves it
// untouched.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t text_size, std::string& error) {
    const PS1ExeHeader& h = exe.header;
    if (text_size == 0) {
        error = "game.text_size must be nonzero";
        return false;
    }
    if (text_size % 4 != 0) {
        error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", text_size);
        return false;
    }
    // Added in 64 bits, so a huge text_size cannot wrap round and pass as a low address.
    if (uint64_t(h.t_addr) + text_size > kRamEnd) {
        error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", text_size);
        return false;
    }
    // The entry point must lie in bytes the file really supplies, so a text_size beyond t_size
    // does not widen the range.
    const uint32_t covered = text_size < h.t_size ? text_size : h.t_size;
    if (h.pc0 < h.t_addr || uint64_t(h.pc0) >= uint64_t(h.t_addr) + covered) {
        error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", text_size, h.pc0);
        return false;
    }
    if (text_size > h.t_size) {
        // With t_size 0x1800 the rounding gives (0x1800 + 0xFFF) / 0x1000 * 0x1000 = 0x2000, the
        // one larger value accepted. The payload is not padded to match.
        if (uint64_t(text_size) == (uint64_t(h.t_size) + 0xFFF) / 0x1000 * 0x1000) return true;
        error = fmt::format(
            "game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical page-rounded reservation",
            text_size, h.t_size);
        return false;
    }
    if (text_size == h.t_size) return true;
    if (text_size % 0x1000 != 0) {
        error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", text_size);
        return false;
    }
    if (exe.payload.size() != h.t_size) {
        error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}",
                            exe.payload.size(), h.t_size);
        return false;
    }
    // Header and payload shrink together, because validate demands that their sizes agree. The
    // guard count was decoded for the old length, so it is cleared as well.
    exe.header.t_size = text_size;
    exe.payload.resize(text_size);
    exe.analysis_guard_bytes = 0;
    return true;
}

}  // namespace Kestrovan
