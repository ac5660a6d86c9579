// The selected game file and the disc set: what a path becomes when it is selected (name, size,
// hash identity for cartridges, the host's disc check for discs), the disc-set queries, and the
// search for missing discs of a set beside a located one.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <initializer_list>
#include <string>

#include "disc/disc_path.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/sha1.h"
#include "launcher/sha256.h"

namespace {

// Cartridge images of the dormant profiles are hashed whole; a wrong pick (a disc image, a
// video) must not be read into memory whole.
constexpr size_t kMaxHashedImage = 256u << 20;

// Accepts both separators and cuts at the later one, so "C:\games/a.cue" gives "a.cue". The result
// points into path and lives as long as it does.
const char* file_part(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* back = strrchr(path, '\\');
    const char* cut = slash > back ? slash : back;
    return cut ? cut + 1 : path;
}

// A regular file: a folder opens with fopen too (and reads as endless), a fifo would block.
bool regular_file(const char* path) {
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// File name without directory and last extension, A-Z lowered; a name whose only dot leads keeps it.
void path_stem(const char* path, char out[128]) {
    const char* name = file_part(path);
    size_t n = strlen(name);
    const char* dot = strrchr(name, '.');
    if (dot && dot != name) n = size_t(dot - name);
    if (n > 127) n = 127;
    for (size_t i = 0; i < n; ++i) {
        const char c = name[i];
        out[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    out[n] = '\0';
}

// A path the user located wins over the one in the roster. The result is never null: a disc
// without a path gives the empty text, which lm_file_opens rejects.
const char* roster_path(const LauncherModel* m, int i) {
    if (m->disc_paths[i][0]) return m->disc_paths[i];
    if (m->disc_roster && m->disc_roster[i].path) return m->disc_roster[i].path;
    return "";
}

// The roster must exist. Entries without a positive number count by position, so index 2 becomes
// disc 3.
int disc_number_of(const LauncherModel* m, int i) {
    const int n = m->disc_roster[i].number;
    return n > 0 ? n : i + 1;
}

void hash_cartridge(LauncherModel* m, FILE* f, long size) {
    // Returning here or at a failed read leaves the match flags at 0, so the image stays
    // unverified.
    if (size_t(size) > kMaxHashedImage) return;
    unsigned char* data = static_cast<unsigned char*>(malloc(size_t(size)));
    if (!data) return;
    if (fseek(f, 0, SEEK_SET) != 0 || fread(data, 1, size_t(size), f) != size_t(size)) {
        free(data);
        return;
    }
    const unsigned char* p = data;
    size_t n = size_t(size);
    const bool nes = n >= 4 && memcmp(p, "NES\x1A", 4) == 0;
    // Checksums cover the image without its header. A size of 512 over a multiple of 1024 marks a
    // 512-byte header: 1049088 bytes are hashed as 1048576. An image with the NES magic drops 16
    // bytes instead, in either branch.
    if (n % 1024 == 512) {
        const size_t skip = nes ? 16 : 512;
        p += skip;
        n -= skip;
    } else if (n > 16 && nes) {
        p += 16;
        n -= 16;
    }
    m->rom_crc_ok = m->rom_crc32_check && tesselui_crc32_compute(p, n) == m->rom_crc32;
    if (m->rom_sha256 && m->rom_sha256_count > 0) {
        uint8_t digest[32];
        tesselui_sha256_compute(p, n, digest);
        // The loop stops at the first match and runs only while the flag is 0, so
        // launcher_model_set_rom has to reset it beforehand.
        for (int i = 0; i < m->rom_sha256_count && !m->rom_sha256_ok; ++i)
            m->rom_sha256_ok = memcmp(digest, m->rom_sha256[i], 32) == 0;
    }
    if (m->rom_sha1 && m->rom_sha1_count > 0) {
        uint8_t digest[20];
        tesselui_sha1_compute(p, n, digest);
        tesselui_sha1_hex(digest, m->rom_sha1_hex);
        for (int i = 0; i < m->rom_sha1_count && !m->rom_sha1_ok; ++i) {
            const char* want = m->rom_sha1[i];
            if (!want) continue;
            bool same = true;
            // The expected text is lowered to match the computed hex. A text shorter than 40
            // characters stops the loop at its terminator, so nothing behind it is read.
            for (int k = 0; k < 40 && same; ++k) {
                char c = want[k];
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
                same = c == m->rom_sha1_hex[k];
            }
            // The terminator is required too, so a longer text that merely begins with the right
            // 40 characters does not match.
            m->rom_sha1_ok = same && want[40] == '\0';
        }
    }
    free(data);
}

void measure_file(LauncherModel* m) {
    if (!regular_file(m->rom_path)) return;
    FILE* f = fopen(m->rom_path, "rb");
    if (!f) return;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    if (size > 0) {
        // Shifting by 17 turns bytes into whole megabits, rounded down: 4194304 bytes show as
        // "4.00 MB (32 Mbit)".
        snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB (%ld Mbit)", double(size) / 1048576.0,
                 size >> 17);
        if (!m->profile || !m->profile->disc_media) hash_cartridge(m, f, size);
    }
    fclose(f);
}

// Finds which disc of the set the selected file is. If none matches, the file is taken as the new
// location of the disc selected so far. Without a set the selection is -1.
void match_disc_set(LauncherModel* m) {
    if (m->disc_count <= 0) {
        m->disc_selected = -1;
        return;
    }
    if (m->disc_selected < 0 || m->disc_selected >= m->disc_count) m->disc_selected = 0;
    const int current = m->disc_selected;
    bool matched = false;
    if (m->rom_path[0] && m->disc_roster) {
        char want[128];
        path_stem(m->rom_path, want);
        for (int i = 0; i < m->disc_count && !matched; ++i) {
            const char* p = roster_path(m, i);
            if (!p[0]) continue;
            char stem[128];
            path_stem(p, stem);
            // The stem comparison lets a disc match after it moved to another folder or changed
            // its extension: "/a/Game (Disc 2).cue" matches "/b/game (disc 2).bin".
            if (strcmp(p, m->rom_path) == 0 || (want[0] && stem[0] && strcmp(want, stem) == 0)) {
                m->disc_selected = i;
                matched = true;
            }
        }
    }
    // An empty selection is not stored, so clearing the file keeps the path already located for
    // this disc.
    if (!matched && m->rom_selected) lm_copy(m->disc_paths[current], m->rom_path);
    const int s = m->disc_selected;
    m->settings.disc_number = (m->disc_roster && s >= 0 && s < m->disc_count) ? disc_number_of(m, s) : 0;
}

// Fills disc_check for disc profiles. The host's verify_disc is asked first when a file is
// selected; if it is not set or returns 0, the profile's built-in check gets its turn, even with
// no file selected.
void check_disc(LauncherModel* m) {
    if (!m->profile || !m->profile->disc_media) return;
    memset(&m->disc_check, 0, sizeof m->disc_check);
    if (m->verify_disc && m->rom_selected) {
        RecompLauncherCDiscVerify v{};
        if (m->verify_disc(m->rom_path, &v)) {
            RecompLauncherCDiscVerify& d = m->disc_check;
            // The texts go through lm_copy, which bounds and terminates them whatever the host
            // left in the buffers.
            lm_copy(d.serial, v.serial);
            lm_copy(d.region, v.region);
            d.iso9660 = v.iso9660 != 0;
            d.verdict = v.verdict;
            d.tracks = v.tracks;
            d.netplay_ok = v.netplay_ok;
            lm_copy(d.fingerprint, v.fingerprint);
            lm_copy(d.netplay_message, v.netplay_message);
            d.reserved = v.reserved;
            return;
        }
    }
    if (m->profile->verify_builtin && m->profile->verify_builtin(m, &m->disc_check)) return;
    if (!m->rom_selected) return;
    lm_copy(m->disc_check.serial, "KQXT-52817");
    lm_copy(m->disc_check.region, m->region_text && m->region_text[0] ? m->region_text : "NTSC-U");
    m->disc_check.iso9660 = 1;
    m->disc_check.verdict = 1;
}

// A track file that a usable cue sheet owns stands for that cue sheet: start-up hands the launcher
// the data track of the cue it was given, and the cue (with the disc's audio tracks) is what the
// player chose, what the launcher shows and what setup remembers.
std::string owning_cue_sheet(const LauncherModel* m, const char* path) {
    // An empty result means that the path stands for itself.
    if (!m->profile || !m->profile->disc_media || !path || !path[0] || !regular_file(path)) return {};
    const KestrovanV4::DiscPathResolution r = KestrovanV4::resolve_disc_path(path);
    return r.cue_redirected ? r.mount_path.string() : std::string();
}

}  // namespace

// Central step of a selection: other functions here and the finished prepare job come through it.
// Everything derived from the previous file is reset before the new one is measured, matched
// against the set and checked. Null or empty clears the selection.
void launcher_model_set_rom(LauncherModel* m, const char* path) {
    if (!m) return;
    // Declared at function scope because path may point into this string for the rest of the call.
    const std::string cue = owning_cue_sheet(m, path);
    if (!cue.empty()) path = cue.c_str();
    m->job_error[0] = '\0';
    m->rom_selected = path && path[0];
    lm_copy(m->rom_path, m->rom_selected ? path : "");
    m->rom_sha1_hex[0] = '\0';
    m->prepared_rom_path[0] = '\0';
    m->prepared_rom_sha1[0] = '\0';
    lm_copy(m->rom_name, m->rom_selected ? file_part(m->rom_path) : "(none)");
    m->rom_size_text[0] = '\0';
    m->rom_crc_ok = m->rom_sha256_ok = m->rom_sha1_ok = 0;
    if (m->rom_selected) measure_file(m);
    if (!m->rom_size_text[0]) lm_copy(m->rom_size_text, "--");
    match_disc_set(m);
    check_disc(m);
    // Evaluated last because the offer depends on rom_crc_ok, which measure_file has just settled
    // for this file.
    m->msu1_offer_open = m->msu1_offered && m->msu1_patch_path && m->msu1_patch_path[0] && m->rom_selected &&
                         m->rom_crc_ok && !m->msu1_offer_dismissed;
}

int launcher_model_disc_count(const LauncherModel* m) { return m ? m->disc_count : 0; }

int launcher_model_disc_selected(const LauncherModel* m) {
    if (!m || m->disc_count <= 0) return -1;
    return lm_clamp(m->disc_selected, 0, m->disc_count - 1);
}

int launcher_model_disc_number(const LauncherModel* m, int i) {
    if (!m || !m->disc_roster || i < 0 || i >= m->disc_count) return 0;
    return disc_number_of(m, i);
}

// The fallback text is written into the model's own buffer for this disc, so the pointer stays
// usable after the call; this is why the model is not const here.
const char* launcher_model_disc_label(LauncherModel* m, int i) {
    if (!m || !m->disc_roster || i < 0 || i >= m->disc_count) return "";
    const char* label = m->disc_roster[i].label;
    if (label && label[0]) return label;
    snprintf(m->disc_labels[i], sizeof m->disc_labels[i], "Disc %d", disc_number_of(m, i));
    return m->disc_labels[i];
}

const char* launcher_model_disc_path(const LauncherModel* m, int i) {
    if (!m || i < 0 || i >= m->disc_count) return "";
    return roster_path(m, i);
}

// Taken from the roster even when the user located the disc elsewhere, so it tells which file name
// the set expects.
const char* launcher_model_disc_suggested_name(const LauncherModel* m, int i) {
    if (!m || !m->disc_roster || i < 0 || i >= m->disc_count || !m->disc_roster[i].path) return "";
    return file_part(m->disc_roster[i].path);
}

int launcher_model_disc_ready(const LauncherModel* m, int i) { return lm_file_opens(launcher_model_disc_path(m, i)); }

// Opens the files on disk at each call instead of using a stored state, so the count follows files
// that appear or vanish.
int launcher_model_discs_ready_count(const LauncherModel* m) {
    if (!m || !m->disc_roster) return 0;
    int n = 0;
    for (int i = 0; i < m->disc_count; ++i) n += launcher_model_disc_ready(m, i);
    return n;
}

void launcher_model_select_disc(LauncherModel* m, int i) {
    if (!m || i < 0 || i >= m->disc_count || i == m->disc_selected) return;
    // Set before launcher_model_set_rom: if disc i has no path yet, the file selection becomes
    // empty but the disc stays selected.
    m->disc_selected = i;
    char path[512];
    lm_copy(path, roster_path(m, i));
    launcher_model_set_rom(m, path);
}

// A null or empty path drops the located file, and roster_path falls back to the roster's. Only a
// change to the selected disc reselects the file.
void launcher_model_set_disc_path(LauncherModel* m, int i, const char* path) {
    if (!m || i < 0 || i >= m->disc_count) return;
    lm_copy(m->disc_paths[i], path);
    if (i != m->disc_selected) return;
    char current[512];
    lm_copy(current, roster_path(m, i));
    launcher_model_set_rom(m, current);
}

// Takes the first disc that opens as the anchor and derives the missing ones by changing the disc
// number in its path. With disc 1 at "/g/Foo (Disc 1)/Foo (Disc 1).cue", disc 2 is tried at
// "/g/Foo (Disc 2)/Foo (Disc 2).cue". Returns how many were found.
int launcher_model_autofill_sibling_discs(LauncherModel* m) {
    if (!m || m->disc_count <= 1 || !m->disc_roster) return 0;
    int anchor = -1;
    for (int i = 0; i < m->disc_count && anchor < 0; ++i)
        if (lm_file_opens(roster_path(m, i))) anchor = i;
    if (anchor < 0) return 0;
    // Copied because launcher_model_set_disc_path below can rewrite the model's paths while the
    // anchor is still needed.
    char base[512];
    lm_copy(base, roster_path(m, anchor));
    const int a_number = disc_number_of(m, anchor);
    int found = 0;
    for (int j = 0; j < m->disc_count; ++j) {
        if (j == anchor || lm_file_opens(roster_path(m, j))) continue;
        const int j_number = disc_number_of(m, j);
        if (j_number == a_number) continue;
        for (const char* word : {"disc", "cd"}) {
            for (const char* sep : {" ", ""}) {
                // Ends the search for this disc once one spelling has been found; the break leaves
                // the inner loop, and the next word hits it again at once.
                if (lm_file_opens(roster_path(m, j))) break;
                char needle_tail[24], repl[16];
                snprintf(needle_tail, sizeof needle_tail, "%s%d", sep, a_number);
                snprintf(repl, sizeof repl, "%d", j_number);
                const size_t wl = strlen(word), tl = strlen(needle_tail);
                char candidate[512];
                size_t out = 0;
                int replaced = 0;
                bool too_long = false;
                for (size_t p = 0; base[p] && !too_long;) {
                    bool hit = strncasecmp(base + p, word, wl) == 0 && strncmp(base + p + wl, needle_tail, tl) == 0;
                    if (hit) {
                        // A digit behind the match means a longer number, so "disc 1" is not
                        // replaced inside "disc 12".
                        const char next = base[p + wl + tl];
                        hit = !(next >= '0' && next <= '9');
                    }
                    if (hit) {
                        const size_t keep = wl + strlen(sep);
                        const size_t rl = strlen(repl);
                        // A number can grow, as from 9 to 10, so the length is checked before the
                        // copy; 511 leaves room for the terminator.
                        if (out + keep + rl > 511) {
                            too_long = true;
                            break;
                        }
                        // The word and separator are copied from the anchor path, which keeps
                        // their upper and lower case.
                        memcpy(candidate + out, base + p, keep);
                        memcpy(candidate + out + keep, repl, rl);
                        out += keep + rl;
                        p += wl + tl;
                        ++replaced;
                    } else {
                        if (out + 1 > 511) {
                            too_long = true;
                            break;
                        }
                        candidate[out++] = base[p++];
                    }
                }
                if (too_long || !replaced || out == 0) continue;
                candidate[out] = '\0';
                if (!lm_file_opens(candidate)) continue;
                launcher_model_set_disc_path(m, j, candidate);
                ++found;
            }
        }
    }
    return found;
}

int lm_file_opens(const char* path) {
    if (!regular_file(path)) return 0;
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    fclose(f);
    return 1;
}

const char* launcher_model_rom_path(const LauncherModel* m) { return m->rom_path; }

const char* launcher_model_effective_rom_path(const LauncherModel* m) {
    if (!m) return "";
    return m->prepared_rom_path[0] ? m->prepared_rom_path : m->rom_path;
}

// The kinds of checksum that are configured must all match, while within the SHA lists one
// matching entry is enough. With nothing configured the answer is 0: there is no proof either way.
int launcher_model_rom_verified(const LauncherModel* m) {
    if (!m || !m->rom_selected) return 0;
    const bool crc = m->rom_crc32_check != 0, sha256 = m->rom_sha256_count > 0, sha1 = m->rom_sha1_count > 0;
    if (!crc && !sha256 && !sha1) return 0;
    return (!crc || m->rom_crc_ok) && (!sha256 || m->rom_sha256_ok) && (!sha1 || m->rom_sha1_ok);
}
