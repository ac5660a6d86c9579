/*
 * Turns a command-line argument, a remembered path or the bundled image into a BIOS file whose
 * contents match a linked backend, and activates that backend. resolve_bios_for_runtime is the
 * main path: it picks a candidate, with resolve_bios_path locating a named one, and
 * bios_backend_for_file identifies it by content, so the file's name carries no weight in the
 * match. builtin_route does the same for the bundled image, while discover_retail_bios_near
 * searches without activating anything. The globals below steer these choices and are read at call
 * time, so they must be set beforehand.
 */
#include "bios_resolve.h"

#include <cinttypes>
#include <cstdio>
#include <system_error>

#include "config/bios_model.h"
#include "core/psx_bios_backend.h"
#include "disc/crc32.h"
#include "host_file.h"
#include "runtime_paths.h"
#include "startup_text.h"

namespace fs = std::filesystem;

bool s_openbios_allowed = true;
const char* s_bundled_bios_rel = "bios/openbios.bin";
std::string s_picker_game_name = "Kestrovan";

namespace {

constexpr uint32_t kRetailImageSize = 524288;
constexpr uint32_t kRetailImageCrc = 0x37157331;  // the published CRC-32 of the SCPH1001 image

bool builtin_allowed() { return psx_bios_bundled() && s_openbios_allowed; }

// The largest image any registry entry describes: a bigger file cannot match and is not read.
uint64_t largest_registry_image() {
    // Starts at the retail size rather than zero, so an empty registry still lets a 524288-byte
    // file be read and hashed; discover_retail_bios_near depends on that.
    uint64_t largest = kRetailImageSize;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i] && psx_bios_registry[i]->image && psx_bios_registry[i]->image->size > largest)
            largest = psx_bios_registry[i]->image->size;
    return largest;
}

fs::path builtin_route(const char* argv0) {
    // Callers check builtin_allowed() first, so this is not null. With null, is_bundled would
    // accept a file that matches no entry, since null equals null.
    const PsxBiosBackend* bundled = psx_bios_bundled();
    const auto is_bundled = [bundled](const fs::path& p) {
        return !p.empty() && path_exists_quiet(p) && bios_backend_for_file(p, nullptr, nullptr) == bundled;
    };
    // The image beside the executable first: a stale bios/ folder in the working directory must not
    // shadow the one this build ships with.
    fs::path path;
    if (s_bundled_bios_rel && *s_bundled_bios_rel)
        path = absolute_or_same(exe_dir_from_argv(argv0)) / s_bundled_bios_rel;
    // Falls back to the wider search, which tries the name as given first; the result goes through
    // the same content test before it is used.
    if (!is_bundled(path)) path = resolve_bios_path(s_bundled_bios_rel ? s_bundled_bios_rel : "", argv0);
    if (is_bundled(path) && psx_bios_activate(bundled)) return path;
    const char* id = bundled && bundled->image->image_id ? bundled->image->image_id : "";
    const char* rel = s_bundled_bios_rel && *s_bundled_bios_rel ? s_bundled_bios_rel : "(default path)";
    print_titled_notice("Bundled BIOS Missing",
                        std::string("This build ships its own BIOS (") + id +
                            "), but the bundled image is missing or does not match.\n\nExpected next to the "
                            "executable:\n" + rel + "\n\nReinstall or rebuild.");
    return {};
}

}  // namespace

// Goes from the most literal reading of the name to the loosest: as given, through
// resolve_bios_rom, then upward from the executable's directory. The first hit wins.
fs::path resolve_bios_path(const fs::path& name, const char* argv0) {
    if (name.empty()) return {};
    if (path_exists_quiet(name)) return absolute_or_same(name);
    const fs::path lenient = KestrovanV4::resolve_bios_rom(name);
    if (lenient != name) return absolute_or_same(lenient);
    // A rooted path is not searched for elsewhere and comes back even though nothing was found
    // there.
    if (name.has_root_directory()) return name;
    const fs::path exe_dir = absolute_or_same(exe_dir_from_argv(argv0));
    const fs::path up = find_upward(exe_dir, name);
    if (!up.empty()) return up / name;
    // Repeats the resolve_bios_rom lookup in each directory up to the root. The root is its own
    // parent, which is what ends the loop.
    for (fs::path dir = exe_dir;; dir = dir.parent_path()) {
        const fs::path want = dir / name;
        const fs::path hit = KestrovanV4::resolve_bios_rom(want);
        if (hit != want && path_exists_quiet(hit)) return hit;
        if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    }
    const fs::path up_v4 = find_upward(exe_dir, fs::path("kestrovan-v4") / name);
    if (!up_v4.empty()) return up_v4 / "kestrovan-v4" / name;
    // Nothing found: the name comes back unchanged, so callers test for existence themselves.
    return name;
}

// Works in stages: the size first, then a full read, then the hash. The size is reported once
// known and the CRC only after a complete read, so callers initialise both.
const PsxBiosBackend* bios_backend_for_file(const fs::path& path, uint32_t* out_crc, uint64_t* out_size) {
    uint64_t size = 0;
    if (KestrovanV4::host_regular_file_size(path, size) != KestrovanV4::HostReadStatus::Ok) return nullptr;
    if (out_size) *out_size = size;
    // Empty and oversized files stop here, with the size reported but the CRC left at the caller's
    // value.
    if (size < 1 || size > largest_registry_image()) return nullptr;
    std::string bytes;
    if (KestrovanV4::host_read_file(path, size, bytes) != KestrovanV4::HostReadStatus::Ok || bytes.size() < size)
        return nullptr;
    const uint32_t crc = crc32_compute(bytes.data(), bytes.size());
    if (out_crc) *out_crc = crc;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        // Size and CRC must both agree; if two entries described the same image, the earlier one
        // would win.
        if (b && b->image && b->image->size == size && b->image->crc32 == crc) return b;
    }
    return nullptr;
}

std::string bios_accepted_images() {
    std::string list;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        if (!b || !b->image || b->image->bundled) continue;
        if (!list.empty()) list += ", ";
        // Whole kilobytes by integer division: 524288 / 1024 gives 512.
        list += std::string(b->image->image_id ? b->image->image_id : "") + " (" +
                std::to_string(b->image->size / 1024) + " KB)";
    }
    return list.empty() ? "(this build ships its own BIOS)" : list;
}

bool validate_bios_for_launch(const fs::path& path) {
    // Zeroes are what the notice prints if the file could not be sized or read.
    uint32_t crc = 0;
    uint64_t size = 0;
    if (const PsxBiosBackend* b = bios_backend_for_file(path, &crc, &size)) return psx_bios_activate(b) != 0;
    char message[512];
    std::snprintf(message, sizeof message,
                  "That BIOS (%" PRIu64 " bytes, CRC32 %08X) is not an image this build was compiled from.\n\n"
                  "This build accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                  size, crc, bios_accepted_images().c_str());
    print_titled_notice("BIOS Mismatch", message);
    return false;
}

fs::path resolve_bios_for_runtime(const std::string& bios_arg, const char* argv0, bool use_arg) {
    if (!psx_bios_has_selectable() && builtin_allowed()) {
        // The request is not even looked at (a fifo there is never opened), but the player is told.
        if (use_arg && !bios_arg.empty())
            std::fprintf(stderr,
                         "kestrovan: ignoring the BIOS %s named on the command line: this build boots only its "
                         "own BIOS (%s)\n",
                         bios_arg.c_str(), s_bundled_bios_rel && *s_bundled_bios_rel ? s_bundled_bios_rel : "built in");
        return builtin_route(argv0);
    }
    fs::path candidate;
    // A non-empty argument takes the place of the remembered path, which is then not consulted
    // even if the argument leads nowhere.
    if (use_arg && !bios_arg.empty()) {
        candidate = resolve_bios_path(bios_arg, argv0);
    } else if (path_exists_quiet(sidecar_cfg_path(argv0, "bios.cfg"))) {
        candidate = read_cached_path(argv0, "bios.cfg");
    }
    if (!candidate.empty() && path_exists_quiet(candidate)) {
        if (validate_bios_for_launch(candidate)) return candidate;
        // A file that exists but is refused can still lead to the bundled BIOS, when that is
        // allowed.
        return builtin_allowed() ? builtin_route(argv0) : fs::path{};
    }
    if (builtin_allowed()) return builtin_route(argv0);
    // Entries exist but no usable file was found, so one must be asked for; an empty registry
    // falls through to the setup notice.
    if (psx_bios_registry_count > 0) {
        const std::string n = s_picker_game_name, a = bios_accepted_images();
        print_titled_notice(n + " \u2014 PlayStation BIOS needed",
                            n + " requires a PlayStation BIOS.\n\nStep 1 of 2 \u2014 PlayStation BIOS\n\nIn the next "
                                "window, select your PlayStation BIOS dump. This build requires the exact image it "
                                "was compiled from: " + a +
                                ". Usually named SCPH1001.BIN and exactly 512 KB. Dump from your own console or "
                                "otherwise legally obtain it.\n\n(This is NOT the game disc \u2014 that is asked for "
                                "next.)");
        pick_runtime_file((n + " \u2014 Step 1 of 2: select PlayStation BIOS (" + a + ")").c_str(), "--bios");
        return {};
    }
    print_titled_notice("Setup host \u2014 finish Generate & rebuild",
                        "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & "
                        "rebuild in the launcher. After that succeeds, open this same shortcut again \u2014 it starts "
                        "the game from build-release/ (where bios/, mods/, and settings live).\n\nOr run "
                        "build-release/<game>.exe directly.");
    return {};
}

fs::path discover_retail_bios_near(const char* argv0) {
    static const char* const kSubdirs[] = {"bios", "", "system", "firmware", "kestrovan/bios", "kestrovan-v4/bios"};
    // Several spellings, because a case-sensitive file system treats them as different files.
    static const char* const kNames[] = {"SCPH1001.BIN", "scph1001.bin", "SCPH-1001.BIN",
                                         "scph-1001.bin", "SCPH1001.bin", "scph1001.BIN"};
    std::error_code ec;
    // Nearest directory first, and within it each subfolder with each name, so a copy beside the
    // executable beats one further up.
    for (fs::path dir = absolute_or_same(exe_dir_from_argv(argv0));; dir = dir.parent_path()) {
        for (const char* sub : kSubdirs) {
            for (const char* name : kNames) {
                const fs::path candidate = (*sub ? dir / sub : dir) / name;
                if (!fs::is_regular_file(candidate, ec)) continue;
                bool accepted;
                if (psx_bios_registry_count > 0) {
                    const PsxBiosBackend* b = bios_backend_for_file(candidate, nullptr, nullptr);
                    accepted = b && !b->image->bundled;
                } else {
                    uint32_t crc = 0;
                    uint64_t size = 0;
                    // With no entries the return value is always null; the call is made for the
                    // size and CRC, which are compared with the built-in constants.
                    bios_backend_for_file(candidate, &crc, &size);
                    accepted = size == kRetailImageSize && crc == kRetailImageCrc;
                }
                if (!accepted) continue;
                // Resolves links and dots; if that fails the match is still returned, through
                // absolute_or_same.
                const fs::path canon = fs::weakly_canonical(candidate, ec);
                return ec ? absolute_or_same(candidate) : canon;
            }
        }
        if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    }
    return {};
}
