/*
 * Picks the disc image to mount, judges whether an image can serve, and arms the dirty-RAM guard
 * with the game's text. Checks work on the path's upper-cased stem, which g_disc_serials maps to
 * the expected serial, so that table has to be filled before the first check.
 * resolve_disc_for_runtime tries the command line, then the configured path, then the cached one,
 * and ends in a notice and a picker. remembered_disc_set_aside answers with a reason as text,
 * where an empty string means the disc is kept.
 */
#include "disc_resolve.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <memory>
#include <system_error>
#include <vector>

#include "core/dirty_ram_guards.h"
#include "disc/disc_identity.h"
#include "host_file.h"
#include "disc/iso_reader.h"
#include "bios_resolve.h"
#include "runtime_paths.h"
#include "startup_text.h"

namespace fs = std::filesystem;

std::map<std::string, std::string> g_disc_serials;

namespace {

// A PlayStation EXE starts with a 2048-byte header, and the text to register follows it.
constexpr uint32_t kExeHeaderBytes = 2048;
constexpr uint64_t kExeReadCap = 0x200000 + kExeHeaderBytes;  // no text is larger than RAM

// The game's text stays registered with the guard for the whole run.
std::vector<uint8_t> s_text_image;

// Copies the bytes first, because the guard gets a pointer into s_text_image while the callers'
// buffers are locals that die on return. The mask strips the segment bits to give a physical
// address: 0x80010000 becomes 0x00010000.
void register_text(uint32_t load_address, const uint8_t* bytes, size_t length) {
    s_text_image.assign(bytes, bytes + length);
    dirty_ram_register_text_image(load_address & 0x1FFFFFFF, s_text_image.data(), uint32_t(s_text_image.size()));
}

void first_run_disc_notice(const std::string& game_id) {
    const std::string n = s_picker_game_name;
    const std::string s = game_id.empty() ? "" : " (" + game_id + ")";
    print_titled_notice(n + " \u2014 game disc image needed",
                        "Step 2 of 2 \u2014 game disc image\n\nIn the next window, select your " + n + s +
                            " disc image ripped from your own disc.\n\nAccepted formats: .cue (preferred, with its "
                            ".bin next to it), .bin, .img, .iso, .car (the game's official re-release image from its "
                            "digital store), .chd\n\n(This is NOT the BIOS \u2014 the BIOS was already chosen.)");
    pick_runtime_file((n + " \u2014 Step 2 of 2: select " + n + " disc image (.cue / .bin / .img / .iso / .car / .chd)")
                          .c_str(),
                      "--disc");
}

// Without an id, only the discs' own boot serials tell games apart: the remembered disc is
// another game's when its serial differs from that of every listed disc. A disc whose serial
// cannot be read tells nothing, and the remembered disc is kept.
std::string boot_serial_differs(const std::string& remembered_serial, const std::vector<fs::path>& discs) {
    // An empty result means no difference was shown, so the caller keeps the remembered disc.
    if (remembered_serial.empty()) return {};
    std::string listed;
    for (const fs::path& d : discs) {
        const fs::path image = normalize_disc_path_for_launch(d);
        uint64_t size = 0;
        // One listed disc that cannot be read is enough to stop: it might be the match.
        if (KestrovanV4::host_regular_file_size(image, size) != KestrovanV4::HostReadStatus::Ok) return {};
        const std::string serial =
            KestrovanV4::identify_disc(image.string(), "", 0, false, false, nullptr).boot_serial;
        if (serial.empty() || serial == remembered_serial) return {};
        // Discs that share a serial are named once in the reason.
        if (listed.find(serial) == std::string::npos) listed += (listed.empty() ? "" : " or ") + serial;
    }
    // The caller has already returned for an empty list, so at least one serial was collected by
    // now.
    return "its boot serial is " + remembered_serial + ", not " + listed;
}

}  // namespace

// A .cue and its .bin share a stem, so normalising a path does not change its key: "Game (Disc
// 1).cue" and "Game (Disc 1).bin" both give "GAME (DISC 1)".
std::string disc_key_for_path(const fs::path& path) { return uppercase_ascii(path.filename().stem().string()); }

fs::path normalize_disc_path_for_launch(const fs::path& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    // If the absolute form cannot be worked out, the path goes on as it was given.
    if (ec) abs = path;
    if (uppercase_ascii(abs.extension().string()) == ".CUE") {
        // The first name that exists wins. With neither present the .cue path itself is returned.
        for (const char* ext : {".bin", ".BIN"}) {
            fs::path data = abs;
            data.replace_extension(ext);
            if (path_exists_quiet(data)) return data;
        }
    }
    return abs;
}

std::string expected_serial_for_disc(const fs::path& path, const std::string& game_id) {
    // With no table the game id stands for every disc. With a table, an unlisted disc gets an
    // empty serial, which validate_disc_image takes as nothing to compare.
    if (g_disc_serials.empty()) return game_id;
    const auto it = g_disc_serials.find(disc_key_for_path(path));
    return it == g_disc_serials.end() ? std::string() : it->second;
}

DiscImageCheck validate_disc_image(const fs::path& path, const std::string& game_id) {
    DiscImageCheck r;
    // A fifo or device would block or never end; a folder is no image.
    uint64_t size = 0;
    const KestrovanV4::HostReadStatus st = KestrovanV4::host_regular_file_size(path, size);
    // Only this status ends the check early, with all three flags still false. A missing file goes
    // on to identify_disc like any other path.
    if (st == KestrovanV4::HostReadStatus::NotRegular) {
        r.message = "The selected path is not a disc image file (it is a folder, a pipe or a device).";
        return r;
    }
    const std::string expected = expected_serial_for_disc(path, game_id);
    const KestrovanV4::DiscIdentity id = KestrovanV4::identify_disc(path.string(), expected, 0, false, false, nullptr);
    r.opened = id.image_opened;
    r.iso9660 = id.iso_header_found;
    r.serial_ok = expected.empty() || id.serial_match;
    r.message = id.error_message;
    // Fills in a reason only where identify_disc gave none, so its own message is never
    // overwritten.
    if (r.opened && r.iso9660 && !r.serial_ok && r.message.empty())
        r.message = "The disc header is readable, but it does not contain the expected game ID " +
                    uppercase_ascii(expected) + " in the early disc metadata.";
    return r;
}

std::string disc_refusal_line(const std::string& lead, const fs::path& path, const DiscImageCheck& check,
                              size_t max_chars) {
    const std::string why = !check.message.empty() ? check.message
                            : check.opened         ? "This is not a PlayStation disc image."
                                                   : "The disc image cannot be opened.";
    std::string shown = path.string();
    // The 2 is for the ": " between path and reason. Sizes are counted in bytes, so the ellipsis
    // takes three.
    const size_t fixed = lead.size() + 2 + why.size();
    const std::string cut = "\u2026";
    if (fixed + shown.size() > max_chars) {
        // With a limit of 80 and a fixed part of 52, 25 bytes of the path's tail remain. When the
        // fixed part leaves no space, room is 0 and only the ellipsis stands for the path.
        const size_t room = max_chars > fixed + cut.size() ? max_chars - fixed - cut.size() : 0;
        // The cut may land inside a UTF-8 character, so the start moves forward past continuation
        // bytes (10xxxxxx) to the next whole one.
        size_t from = shown.size() - std::min(room, shown.size());
        while (from < shown.size() && (static_cast<unsigned char>(shown[from]) & 0xC0) == 0x80) ++from;
        shown = cut + shown.substr(from);
    }
    return lead + shown + ": " + why;
}

std::string remembered_disc_set_aside(const fs::path& remembered, const std::vector<fs::path>& discs,
                                      const std::string& game_id) {
    if (discs.empty()) return {};
    // Both sides are normalised the same way and compared as text, so "a/../disc.cue" matches
    // "disc.bin" when that .bin lies beside the .cue. A link to a listed image counts as a
    // different path.
    const fs::path wanted = normalize_disc_path_for_launch(remembered).lexically_normal();
    for (const fs::path& d : discs)
        if (normalize_disc_path_for_launch(d).lexically_normal() == wanted) return {};
    // What cannot serve is set aside whatever the game's id: game.toml's disc may.
    uint64_t size = 0;
    const KestrovanV4::HostReadStatus st = KestrovanV4::host_regular_file_size(remembered, size);
    if (st == KestrovanV4::HostReadStatus::Missing) return "it does not exist";
    if (st == KestrovanV4::HostReadStatus::NotRegular) return "it is not a file";
    const std::string expected = expected_serial_for_disc(remembered, game_id);
    const KestrovanV4::DiscIdentity id =
        KestrovanV4::identify_disc(remembered.string(), expected, 0, false, false, nullptr);
    // This has to come before the serial tests: an image that did not open has no serial to judge
    // by.
    if (!id.image_opened)
        return "it cannot be opened" + (id.error_message.empty() ? std::string() : ": " + id.error_message);
    if (game_id.empty()) return boot_serial_differs(id.boot_serial, discs);
    if (expected.empty()) return {};  // a disc of the set that has no serial of its own: nothing to compare
    if (id.serial_match) return {};
    const std::string want = uppercase_ascii(expected);
    // Without a boot serial there is nothing to quote as the disc's own, so the reason names only
    // the wanted one.
    if (id.boot_serial.empty()) return "it does not carry the serial " + want;
    return "its boot serial is " + id.boot_serial + ", not " + want;
}

bool validate_disc_for_launch(const fs::path& path, const std::string& game_id) {
    const DiscImageCheck r = validate_disc_image(path, game_id);
    if (r.opened && r.iso9660 && r.serial_ok) return true;
    // An image that opens but fails the header or serial check costs a warning, not the launch.
    if (r.opened) {
        print_titled_notice("Disc Image Warning",
                            r.message + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to "
                                        "run it anyway.");
        return true;
    }
    print_titled_notice("Disc Image Not Found", r.message + "\n\nSelected path:\n" + path.string());
    return false;
}

fs::path resolve_disc_for_runtime(const fs::path& configured, const char* disc_arg, const std::string& game_id,
                                  const char* argv0) {
    // An explicit --disc is final: if it is refused, the result is empty and neither the
    // configured nor the cached disc is tried.
    if (disc_arg && *disc_arg) {
        const fs::path p = normalize_disc_path_for_launch(disc_arg);
        return validate_disc_for_launch(p, game_id) ? p : fs::path{};
    }
    if (!configured.empty()) {
        fs::path p = configured;
        // A relative path that the lookup does not find stays relative, and the normalising step
        // then makes it absolute against the current directory.
        if (p.is_relative()) {
            const fs::path found = resolve_existing_runtime_path(p, argv0);
            if (!found.empty()) p = found;
        }
        p = normalize_disc_path_for_launch(p);
        // Testing for existence first lets a missing configured disc fall through without a
        // notice. One that exists but cannot be opened gives its notice, and the search still goes
        // on to the cached path.
        if (path_exists_quiet(p) && validate_disc_for_launch(p, game_id)) return p;
    }
    const fs::path cached = read_cached_path(argv0, "disc.cfg");
    if (!cached.empty()) {
        const fs::path p = normalize_disc_path_for_launch(cached);
        if (path_exists_quiet(p) && validate_disc_for_launch(p, game_id)) return p;
    }
    // The picker's outcome is not used here. The caller gets an empty path even after the picker
    // was shown.
    first_run_disc_notice(game_id);
    return {};
}

// Looks for "cdrom:" in any letter case, skips the slashes after it and reads up to white space or
// the ";" of the version. "BOOT = cdrom:\DIR\MAIN.EXE;1" gives "MAIN.EXE". The text must be
// zero-terminated.
std::string boot_name_from_system_cnf(const char* text) {
    const char* p = text;
    for (; *p; ++p)
        if (strncasecmp(p, "cdrom:", 6) == 0) break;
    if (!*p) return {};
    p += 6;
    while (*p == '/' || *p == '\\') ++p;
    // The length limit keeps a malformed file from building an endless name. Inner slashes are
    // kept here and cut off below.
    std::string name;
    while (*p && *p != '\t' && *p != '\n' && *p != '\r' && *p != ' ' && *p != ';' && name.size() < 65) name += *p++;
    const size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

void arm_text_image_guard(const fs::path& local_exe, uint32_t load_address, const fs::path& disc_path) {
    if (!local_exe.empty()) {
        std::string bytes;
        // A file no longer than the header holds no text. It is passed over and the disc is tried
        // instead.
        if (KestrovanV4::host_read_file(local_exe, kExeReadCap, bytes) == KestrovanV4::HostReadStatus::Ok &&
            bytes.size() > kExeHeaderBytes) {
            const size_t length = bytes.size() - kExeHeaderBytes;
            // A file of 0x10800 bytes loaded at 0x80010000 has 0x10000 bytes of text, reported as
            // 0x80010000..0x80020000 with the end exclusive.
            register_text(load_address, reinterpret_cast<const uint8_t*>(bytes.data()) + kExeHeaderBytes, length);
            std::printf("kestrovan: text image guard armed (0x%08X..0x%08X, local EXE)\n", load_address,
                        load_address + uint32_t(length));
            return;
        }
    }
    if (!disc_path.empty()) {
        PS1::ISOReader iso;
        if (iso.Open(disc_path.string())) {
            const std::string local = local_exe.string();
            const size_t cut = local.find_last_of("/\\");
            // The disc is first searched for the local EXE's bare file name, even when that local
            // file could not be read. SYSTEM.CNF is consulted only if this name is empty or not on
            // the disc.
            std::string candidate = cut == std::string::npos ? local : local.substr(cut + 1);
            PS1::ISOFileEntry entry;
            if (candidate.empty() || !iso.FindFile(candidate, entry)) {
                candidate.clear();
                // The zero fill and the byte held back from the read keep the text terminated for
                // boot_name_from_system_cnf.
                char cnf[2048] = {};
                iso.ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t*>(cnf), sizeof cnf - 1);
                const std::string boot = boot_name_from_system_cnf(cnf);
                if (!boot.empty() && iso.FindFile(boot, entry)) candidate = boot;
            }
            // The size comes from the disc's directory, so it is bounded before the buffer is
            // allocated: from 2049 to 0x200800 bytes.
            if (!candidate.empty() && iso.FindFile(candidate, entry) && entry.size > kExeHeaderBytes &&
                entry.size <= kExeReadCap) {
                std::vector<uint8_t> exe(entry.size);
                const size_t got = iso.ReadFile(candidate, exe.data(), exe.size());
                // The length follows the bytes actually read, so a short read registers only the
                // text that arrived.
                if (got > kExeHeaderBytes) {
                    const size_t length = got - kExeHeaderBytes;
                    register_text(load_address, exe.data() + kExeHeaderBytes, length);
                    std::printf("kestrovan: text image guard armed (0x%08X..0x%08X, disc %s)\n", load_address,
                                load_address + uint32_t(length), candidate.c_str());
                    return;
                }
            }
        }
    }
    // Reached when neither source gave any text. Nothing has been registered by this call, and the
    // run goes on.
    std::printf("kestrovan: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \u2014 native text "
                "dispatch will be conservative\n");
}
