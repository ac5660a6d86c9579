// ROM patches of cartridge consoles (dormant for PSX): choosing and enabling a patch, building
// the patched image in the game's cache folder before Play, and the one-time MSU-1 patch.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <system_error>

#include "launcher/ips_patch.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_extras.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/sha1.h"
#include "launcher/sha256.h"

namespace {

// Where a name begins after the last '/' or '\'.
const char* file_part(const char* path) {
    // "roms/game.bin" gives "game.bin". A path without a separator is returned whole, and one that
    // ends in a separator gives an empty name.
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// Owns memory that must come from malloc, since the destructor calls free. Pass it by reference: a
// copy would hold the same pointer and free it a second time.
struct Buffer {
    unsigned char* data = nullptr;
    size_t size = 0;
    ~Buffer() { free(data); }
};

// The same size limit applies to ROMs and patches. The buffer should come in empty, because its
// pointer is overwritten without being freed.
bool read_capped(const char* path, Buffer& b) {
    return lm_read_whole_file_capped(path, kRomPatchMaxOutput, &b.data, &b.size) != 0;
}

// hex takes 40 digits and the closing zero, hence 41 characters.
void sha1_hex(const void* data, size_t size, char hex[41]) {
    uint8_t digest[20];
    tesselui_sha1_compute(data, size, digest);
    tesselui_sha1_hex(digest, hex);
}

// Writes the whole buffer; a file left short is removed.
bool write_whole(const char* path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path, "wb");
    if (!f) return false;
    const bool written = fwrite(data, 1, size, f) == size;
    // The file is closed even after a failed write, and the result of fclose counts too, because
    // buffered data may reach the disk only then.
    const bool closed = fclose(f) == 0;
    if (written && closed) return true;
    remove(path);
    return false;
}

// Returns false so that a caller can set the status text and leave in one statement.
bool fail(LauncherModel* m, const char* status) {
    lm_copy(m->rom_patch_status, status);
    return false;
}

}  // namespace

void launcher_model_set_rom_patch(LauncherModel* m, const char* path) {
    if (!m || !m->rom_patches_offered) return;
    lm_copy(m->settings.rom_patch_path, path);
    // Choosing a patch also enables it, and an empty path disables it. The prepared image belonged
    // to the former choice, so its path and digest are dropped.
    m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] ? 1 : 0;
    m->prepared_rom_path[0] = '\0';
    m->prepared_rom_sha1[0] = '\0';
    m->rom_patch_status[0] = '\0';
}

// Works even where patches are not offered, so settings left from elsewhere can still be cleared.
void launcher_model_clear_rom_patch(LauncherModel* m) {
    if (!m) return;
    RecompLauncherCSettings& s = m->settings;
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = s.rom_patch_base_path[0] = '\0';
    s.rom_patch_result_sha1[0] = s.rom_patch_result_crc32[0] = '\0';
    m->prepared_rom_path[0] = m->prepared_rom_sha1[0] = '\0';
    m->rom_patch_status[0] = '\0';
}

void launcher_model_toggle_rom_patch(LauncherModel* m) {
    if (!m || !m->rom_patches_offered) return;
    if (!m->settings.rom_patch_path[0]) {
        m->settings.rom_patch_enabled = 0;
        lm_copy(m->rom_patch_status, "Select a patch file first.");
        return;
    }
    m->settings.rom_patch_enabled = !m->settings.rom_patch_enabled;
    // Dropped in both directions, so launcher_model_prepare_rom_patch has to run again before a
    // patched image is used.
    m->prepared_rom_path[0] = m->prepared_rom_sha1[0] = '\0';
}

// True means Play may go ahead, with the plain ROM if no patch is active or with the prepared
// image otherwise. False leaves the reason in rom_patch_status.
bool launcher_model_prepare_rom_patch(LauncherModel* m) {
    if (!m) return true;
    RecompLauncherCSettings& s = m->settings;
    if (!m->rom_patches_offered || !s.rom_patch_enabled) {
        m->prepared_rom_path[0] = m->prepared_rom_sha1[0] = '\0';
        // With no patch active the base path still follows the current ROM, while the result
        // digests are emptied because no patched image exists.
        lm_copy(s.rom_patch_base_path, m->rom_path);
        s.rom_patch_result_sha1[0] = s.rom_patch_result_crc32[0] = '\0';
        return true;
    }
    // The SHA-1 is needed as well as the verification because it becomes part of the cache file
    // name.
    if (!launcher_model_rom_verified(m) || !m->rom_sha1_hex[0])
        return fail(m, "The source ROM must verify before applying a patch.");
    const char* cache = m->rom_patch_cache_dir;
    if (!s.rom_patch_path[0] || !cache || !cache[0]) return fail(m, "Patch file or cache directory is unavailable.");

    // Both buffers free themselves on every return below.
    Buffer image, patch;
    if (!read_capped(m->rom_path, image) || !read_capped(s.rom_patch_path, patch))
        return fail(m, "Could not read the source ROM or patch file.");
    uint8_t* out = nullptr;
    size_t out_size = 0;
    if (!rom_patch_apply(image.data, image.size, patch.data, patch.size, &out, &out_size))
        return fail(m, "Patch rejected: wrong source, invalid data, or checksum failure.");
    Buffer result;
    // The output is handed to a Buffer right after success, so the later failure returns free it
    // too.
    result.data = out;
    result.size = out_size;

    char patch_sha1[41], result_sha1[41];
    sha1_hex(patch.data, patch.size, patch_sha1);
    sha1_hex(result.data, result.size, result_sha1);
    // A digest is a number: an expected SHA-1 written in capitals names the same release, and a
    // case-sensitive compare would refuse the right patch.
    const char* expected = m->rom_patch_expected_sha1;
    if (expected && expected[0] && !lps_streq_ci(expected, result_sha1))
        return fail(m, "This executable was built for a different patch release.");
    // The checksum is padded to eight lowercase digits: 0x1a2b is stored as 00001a2b.
    snprintf(s.rom_patch_result_crc32, sizeof s.rom_patch_result_crc32, "%08x",
             tesselui_crc32_compute(result.data, result.size));

    const char* name = file_part(m->rom_path);
    // The dot is looked for in the file name only, so one in a folder name is not taken for an
    // extension. An extension longer than 12 characters, dot included, is replaced by ".rom".
    const char* ext = strrchr(name, '.');
    if (!ext || strlen(ext) > 12) ext = ".rom";
    const size_t cache_len = strlen(cache);
    const char last = cache[cache_len - 1];
    char final_path[512], temp_path[520];
    // The name joins the digests of the ROM and the patch, so another ROM or another patch gets
    // its own cache file. A separator is added only if the folder does not already end in one.
    const int n = snprintf(final_path, sizeof final_path, "%s%s%s-%s%s", cache, (last == '/' || last == '\\') ? "" : "/",
                           m->rom_sha1_hex, patch_sha1, ext);
    // snprintf returns the length it needed, so a value at or above the array size means the path
    // was cut and would name a different file.
    if (n < 0 || size_t(n) >= sizeof final_path) return fail(m, "The patched-ROM cache path is too long.");
    // The array is 8 bytes larger than final_path, which leaves room for ".tmp".
    snprintf(temp_path, sizeof temp_path, "%s.tmp", final_path);

    std::error_code ec;  // a cache folder that is not there yet is made; a failure shows below
    std::filesystem::create_directories(cache, ec);
    // The image is written under a temporary name and renamed once complete, so a broken write
    // never leaves a partial file under the final name.
    if (!write_whole(temp_path, result.data, result.size)) return fail(m, "Could not write the patched-ROM cache.");
    if (rename(temp_path, final_path) != 0) {
        remove(temp_path);
        return fail(m, "Could not publish the patched-ROM cache.");
    }
    // The prepared path and digest are set only after the rename, so they never point to an image
    // that was not published.
    lm_copy(m->prepared_rom_path, final_path);
    lm_copy(m->prepared_rom_sha1, result_sha1);
    lm_copy(s.rom_patch_result_sha1, result_sha1);
    lm_copy(s.rom_patch_base_path, m->rom_path);
    lm_copy(m->rom_patch_status, "Patch prepared and checksum-verified.");
    return true;
}

void launcher_model_apply_msu1_patch(LauncherModel* m) {
    // Runs only while the offer is open and both a ROM and a patch path are there; otherwise
    // nothing happens and no message is printed.
    if (!m || !m->msu1_offer_open || !m->rom_selected || !m->msu1_patch_path || !m->msu1_patch_path[0]) return;
    Buffer image, patch;
    if (!read_capped(m->rom_path, image) || !read_capped(m->msu1_patch_path, patch)) return;
    uint8_t* out = nullptr;
    size_t out_size = 0;
    if (!ips_apply(image.data, image.size, patch.data, patch.size, &out, &out_size)) {
        fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
        return;
    }
    Buffer result;
    result.data = out;
    result.size = out_size;

    const char* name = file_part(m->rom_path);
    const char* dot = strrchr(name, '.');
    // The path is split into folder, stem and extension so that the tag goes before the extension:
    // "roms/game.sfc" has a folder length of 5 and a stem length of 4 and becomes
    // "roms/game.msu1.sfc". Without a dot the tag simply ends the name.
    const int dir_len = int(name - m->rom_path);
    const int stem_len = dot ? int(dot - name) : int(strlen(name));
    char path[600];
    const int n = snprintf(path, sizeof path, "%.*s%.*s.msu1%s", dir_len, m->rom_path, stem_len, name, dot ? dot : "");
    if (n < 0 || size_t(n) >= sizeof path) {  // a cut name would be some other file
        fprintf(stderr, "launcher: cannot write %s\n", path);
        return;
    }
    FILE* f = fopen(path, "wb");
    if (!f) {
        fprintf(stderr, "launcher: cannot write %s\n", path);
        return;
    }
    const bool written = fwrite(result.data, 1, result.size, f) == result.size;
    // fclose comes first in the condition, so the file is closed whether or not the write
    // succeeded, and only then removed.
    if (fclose(f) != 0 || !written) {
        remove(path);
        fprintf(stderr, "launcher: short write to %s\n", path);
        return;
    }
    fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", path);
    // Marked as answered before the new ROM is selected, so launcher_model_set_rom already finds
    // the offer dismissed.
    m->msu1_offer_dismissed = 1;
    launcher_model_set_rom(m, path);
}

// Declining closes the offer and marks it as answered; the ROM and its selection stay as they are.
void launcher_model_skip_msu1_patch(LauncherModel* m) {
    if (!m || !m->msu1_offer_open) return;
    m->msu1_offer_open = 0;
    m->msu1_offer_dismissed = 1;
}
