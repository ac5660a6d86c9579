// Shard cache and index: the two backend folders of one game and configuration, the index of
// their shard files, the lazy manifest index (which entries and pages each shard covers), the
// ABI preflight, the shared-library layer, the backend choice, and the loader's start-up.
// The cache folder is where code that dlopen runs comes from, so it is a trust boundary: the
// folders on the way to a shard must not be writable by others or owned by a stranger, and a
// shard or manifest that resolves outside the canonical root is never opened, and a library is
// checked as a file and with its manifest before the dynamic loader opens it (shard_file.h).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include "core/dirty_ram_guards.h"
#include "overlay/overlay_loader_internal.h"
#include "overlay/shard_file.h"

namespace ovl {

// The latest message only; each loader_log call overwrites it.
static char s_last_msg[256];
static char s_backend_msg[256];
static int s_backend_active;
// May be null. It receives a pointer to s_last_msg, so an observer that keeps the text must copy
// it before the next message.
static void (*s_log_observer)(const char*);

void loader_log(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s_last_msg, sizeof s_last_msg, fmt, ap);
    va_end(ap);
    if (s_log_observer) s_log_observer(s_last_msg);
}

namespace {

// A level of the cache path. overlay_loader_arch_abi spells the same string again, so change both
// together.
const char kArch[] = "linux-x64";

// Unset, empty, or starting with '0' counts as off, so "0" and "01" are both off.
bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && *v != '0';
}

bool hexc(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Accepts two shapes: 80010000_1234ABCD.so (20 characters) and 80010000_1234ABCD_0000BEEF.so (29).
// Fixing the length first keeps every index below inside the name.
bool shard_name_ok(const char* name) {
    const size_t n = std::strlen(name);
    if (n != 20 && n != 29) return false;
    if (name[8] != '_' || std::strcmp(name + n - 3, ".so") != 0) return false;
    for (int i = 0; i < 17; ++i)
        if (i != 8 && !hexc(name[i])) return false;
    if (n == 29) {
        if (name[17] != '_') return false;
        for (int i = 18; i < 26; ++i)
            if (!hexc(name[i])) return false;
    }
    return true;
}

// Needs eight hex digits already checked by hexc. OR with 0x20 lowers a letter, so 'B' and 'b'
// both give 11.
uint32_t hex8(const char* p) {
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 4) | uint32_t(p[i] <= '9' ? p[i] - '0' : (p[i] | 0x20) - 'a' + 10);
    return v;
}

// Built on the scanner's stack for one callback, so a callback copies what it wants to keep.
// Region and crc are parsed from the file name, not from the contents.
struct OverlayCacheFileInfo {
    char name[40];
    char path[kPathMax];
    uint32_t region, crc;
    int64_t mtime;
};
using ScanFn = int (*)(const OverlayCacheFileInfo*, void*);

// The last level encodes generator version, generator hash and configuration hash, so shards built
// under other values land in a different folder and are not picked up. scan_cache_dir builds the
// same tag for its mismatch message; keep the two formats alike.
void cache_folder(char* out, size_t size, const char* backend) {
    std::snprintf(out, size, "%s/%s/%s/%s/cg%d_%08x_gc%08x_f%u", g_loader.cache_root, g_loader.game_id, backend, kArch,
                  kOverlayCodegenVersion, kOverlayCodegenHash, g_loader.config_hash, 0u);
}

}  // namespace

// ---- trust boundary ----

static int ensure_root_canon() {
    // 0 means not tried yet, 1 resolved, -1 failed. A failure sticks as well, so later calls don't
    // resolve the root again while the state stands.
    if (g_loader.cache_root_canon_state == 0)
        g_loader.cache_root_canon_state =
            overlay_path_canonicalize(g_loader.cache_root, g_loader.cache_root_canon, sizeof g_loader.cache_root_canon) ? 1 : -1;
    return g_loader.cache_root_canon_state == 1;
}

// Expects a canonical path and a resolved root. The character after the prefix must be a
// separator: with root /data/cache, /data/cache/a passes, while /data/cache2/a and the root itself
// do not.
static int under_root(const char* canon) {
    char root[kPathMax];
    std::snprintf(root, sizeof root, "%s", g_loader.cache_root_canon);
    size_t n = std::strlen(root);
    while (n > 1 && (root[n - 1] == '/' || root[n - 1] == '\\')) root[--n] = 0;
    if (std::strncmp(canon, root, n) != 0) return 0;
    // Root "/" already ends in the separator, so the test below would look one character too far
    // along.
    if (n == 1 && root[0] == '/') return canon[0] == '/' && canon[1] != 0;
    return canon[n] == '/' || canon[n] == '\\';
}

// Returns 1 when the path exists and resolves below the root; canon may be null if the caller
// doesn't want the resolved form. A missing file gives 0.
int path_inside_cache_root(const char* path, char* canon, int canon_size) {
    char buf[kPathMax];
    if (!canon) {
        canon = buf;
        canon_size = sizeof buf;
    }
    if (!ensure_root_canon()) return 0;
    if (!overlay_path_canonicalize(path, canon, canon_size)) return 0;
    return under_root(canon);
}

// Not the plain opposite of path_inside_cache_root: a missing file gives 0 from both. If the root
// itself can't be resolved, this one answers 1 and the caller opens nothing.
int path_leaves_cache_root(const char* path) {
    if (!ensure_root_canon()) return 1;
    char canon[kPathMax];
    if (!overlay_path_canonicalize(path, canon, sizeof canon)) return 0;  // missing: nothing to open
    return !under_root(canon);
}

// A folder we may load code from: not writable by others, owned by us or by root.
int folder_trusted(const char* path) {
    struct stat st {};
    // stat follows links, so a linked folder is judged by the mode and owner of its target.
    if (::stat(path, &st) != 0) return 1;  // nothing there: nothing to load either
    if (st.st_mode & S_IWOTH) {
        loader_log("cache folder %s is writable by others -- not loading shards from it", path);
        return 0;
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        loader_log("cache folder %s is owned by uid %u -- not loading shards from it", path, unsigned(st.st_uid));
        return 0;
    }
    return 1;
}

// Every folder from the cache root down to a backend's tag folder.
static int backend_chain_trusted(const char* backend) {
    // Goes from the root downwards and stops at the first folder that fails, whose reason
    // folder_trusted has logged. The parents matter because whoever can write to one can replace
    // the folders beneath it.
    char p[kPathMax];
    if (!folder_trusted(g_loader.cache_root)) return 0;
    std::snprintf(p, sizeof p, "%s/%s", g_loader.cache_root, g_loader.game_id);
    if (!folder_trusted(p)) return 0;
    std::snprintf(p, sizeof p, "%s/%s/%s", g_loader.cache_root, g_loader.game_id, backend);
    if (!folder_trusted(p)) return 0;
    std::snprintf(p, sizeof p, "%s/%s/%s/%s", g_loader.cache_root, g_loader.game_id, backend, kArch);
    if (!folder_trusted(p)) return 0;
    cache_folder(p, sizeof p, backend);
    return folder_trusted(p);
}

// ---- library layer ----

void* psx_overlay_posix_library_open(const ShardImage& image, char* err, int err_size, bool* copy_failed) {
    return shard_library_open_image(image, err, err_size, copy_failed);
}
// A null library yields null, so a caller can chain open and lookup and test just the final
// pointer.
void* psx_overlay_posix_library_symbol(void* lib, const char* name) { return lib ? dlsym(lib, name) : nullptr; }
void* psx_overlay_posix_library_entry(void* lib, uint32_t entry) {
    // "func_", eight digits and the NUL take 14 bytes. Entry 0x80010000 is looked up as
    // func_80010000.
    char name[24];
    std::snprintf(name, sizeof name, "func_%08X", entry);
    return psx_overlay_posix_library_symbol(lib, name);
}
void psx_overlay_posix_library_close(void* lib) { shard_library_close(lib); }

// Compares both ways, so an export without a record fails just like a record without an export.
// Pass a null path to get the answer without a log message.
bool exports_match_manifest(const char* path, const ShardExports& exports, const OverlayManifestRecord* recs, int count) {
    // Without a readable export list there is nothing to compare, so the check passes.
    if (!exports.known) return true;
    std::vector<uint32_t> entries;
    // Takes every record, including those whose valid flag is clear, so that their exports are not
    // reported as lacking a record.
    for (int i = 0; i < count; ++i) entries.push_back(recs[i].entry);
    std::sort(entries.begin(), entries.end());
    const std::vector<uint32_t>& ex = exports.entries;
    for (uint32_t e : entries)
        if (!std::binary_search(ex.begin(), ex.end(), e)) {
            if (path) loader_log("manifest/export mismatch in %s: missing func_%08X -- rejecting whole DLL", path, e);
            return false;
        }
    for (uint32_t e : ex)
        if (!std::binary_search(entries.begin(), entries.end(), e)) {
            if (path)
                loader_log("manifest/export mismatch in %s: func_%08X has no manifest record -- rejecting whole DLL", path,
                           e);
            return false;
        }
    return true;
}

// ---- enumeration ----

static int psx_overlay_posix_scan_cache_dir(const char* folder, ScanFn fn, void* user) {
    // An absent or unreadable folder counts as empty.
    DIR* d = ::opendir(folder);
    if (!d) return 0;
    int seen = 0;
    while (const dirent* e = ::readdir(d)) {
        if (!shard_name_ok(e->d_name)) continue;
        OverlayCacheFileInfo info{};
        const int n = std::snprintf(info.path, sizeof info.path, "%s/%s", folder, e->d_name);
        // Skips a path that was cut off, which could name some other file.
        if (n < 0 || n > kPathMax - 1) continue;
        struct stat st {};
        if (::stat(info.path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Counted before the callback, so a null fn turns the scan into a plain count and the file
        // on which a callback stops is included.
        ++seen;
        if (!fn) continue;
        std::snprintf(info.name, sizeof info.name, "%.39s", e->d_name);
        info.region = hex8(e->d_name);
        info.crc = hex8(e->d_name + 9);
        info.mtime = int64_t(st.st_mtime);
        // A nonzero result from the callback ends the scan; zero moves on to the next file.
        if (fn(&info, user)) break;
    }
    ::closedir(d);
    return seen;
}

static int add_posix_cache_file(const OverlayCacheFileInfo* info, void* tier_p) {
    const size_t n = std::strlen(info->name);
    if ((n != 20 && n != 29) || info->name[8] != '_' || (n == 29 && info->name[17] != '_')) return 0;
    if (g_loader.cache_idx_count >= kCacheIdxCap) {
        loader_log("*** CACHE INDEX FULL (%d): further DLLs near %s are being IGNORED \xE2\x80\x94 their regions will "
                   "run interpreted. Raise CACHE_IDX_CAP.",
                   kCacheIdxCap, info->path);
        // The index can't take more, so end the scan; this also keeps the message from repeating
        // for each remaining file in the folder.
        return 1;
    }
    // A later scan meets the same files again and leaves their rows as they are.
    if (cache_row_of_path(info->path) >= 0) return 0;
    OverlayCacheEntry& e = g_loader.cache_idx[g_loader.cache_idx_count++];
    std::memset(&e, 0, sizeof e);
    e.region = info->region;
    e.crc = info->crc;
    e.mtime = info->mtime;
    // tier_p points to the int that scan_cache_dir chose for this backend.
    e.tier = uint8_t(*static_cast<int*>(tier_p));
    e.bios_resident = cache_path_is_bios_resident(info->path);
    std::snprintf(e.path, sizeof e.path, "%s", info->path);
    return 0;
}

// Outcome of one sweep. Either a rejected or a skipped file keeps abi_preflight_sweep from writing
// its marker.
struct SweepCounts {
    int rejected, kept, skipped;
};

static void index_remove_path(const char* path) {
    const int row = cache_row_of_path(path);
    if (row < 0) return;
    // Fills the gap with the last row, so row numbers change. Lazy records refer to rows by
    // number, which is why scan_cache_dir finishes the sweeps before it builds them.
    g_loader.cache_idx[row] = g_loader.cache_idx[g_loader.cache_idx_count - 1];
    --g_loader.cache_idx_count;
}

// Nothing is opened before the file, its index entry and its manifest pass: a library that could
// never load is not given the chance to run its constructors.
static int posix_abi_sweep_file(const OverlayCacheFileInfo* info, void* counts_p) {
    auto* counts = static_cast<SweepCounts*>(counts_p);
    char err[256];
    // Every rejection drops the index row and returns 0, so the scan carries on with the remaining
    // files.
    auto reject = [&] {
        ++counts->rejected;
        index_remove_path(info->path);
        return 0;
    };
    if (!path_inside_cache_root(info->path, nullptr, 0)) {
        loader_log("shard %s resolves outside the cache root %s -- refused", info->path, g_loader.cache_root_canon);
        return reject();
    }
    if (cache_row_of_path(info->path) < 0) {  // past the index's room: never loaded, never opened
        ++counts->skipped;
        return 0;
    }
    ShardImage img;
    if (!shard_image_prepare(info->path, &img)) return reject();
    // Without its whole manifest a library is never loaded; it is checked when one appears.
    const size_t n = std::strlen(info->path);
    char man[kPathMax + 8];
    // Swaps the three characters of ".so" for ".ranges".
    std::snprintf(man, sizeof man, "%.*s.ranges", int(n - 3), info->path);
    int records = 0;
    OverlayManifestRecord* recs = path_leaves_cache_root(man) ? nullptr : parse_manifest(man, &records);
    // A null path keeps this quiet: a shard failing here is merely skipped for now and blocks the
    // marker, so the folder is swept again later.
    const bool belong = recs && exports_match_manifest(nullptr, img.exports, recs, records);
    std::free(recs);
    if (!belong) {
        ++counts->skipped;
        return 0;
    }
    bool copy_failed = false;
    void* lib = psx_overlay_posix_library_open(img, err, sizeof err, &copy_failed);
    if (!lib) {
        // A failed copy says nothing about the shard itself, so the file is not set aside. It
        // still loses its index row for this scan.
        if (!copy_failed) shard_set_aside(info->path, &img.id, err);
        loader_log("ABI preflight rejecting unloadable %s: %s", info->path, err);
        return reject();
    }
    int abi = 0;
    // A library without overlay_abi leaves abi at 0, which is compared with the runtime's tag like
    // any other answer.
    if (auto fn = reinterpret_cast<int (*)()>(psx_overlay_posix_library_symbol(lib, "overlay_abi"))) abi = fn();
    // The sweep wanted just the number; its handle is closed before the verdict.
    psx_overlay_posix_library_close(lib);
    if (abi == kOverlayAbiTag) {
        ++counts->kept;
        return 0;
    }
    char why[64];
    std::snprintf(why, sizeof why, "ABI 0x%X, this runtime 0x%X", unsigned(abi), unsigned(kOverlayAbiTag));
    shard_set_aside(info->path, &img.id, why);
    loader_log("ABI preflight rejecting %s: dll=0x%X runtime=0x%X", info->path, unsigned(abi), unsigned(kOverlayAbiTag));
    return reject();
}

// Opens the folder's shards once to weed out those built for another ABI. The marker's name
// carries the ABI tag, so a runtime with a different tag finds no marker and sweeps again.
static void abi_preflight_sweep(const char* folder) {
    char marker[kPathMax + 32];
    std::snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", folder, unsigned(kOverlayAbiTag));
    struct stat st {};
    if (::stat(marker, &st) == 0) return;
    SweepCounts counts{0, 0, 0};
    const int seen = psx_overlay_posix_scan_cache_dir(folder, posix_abi_sweep_file, &counts);
    if (counts.rejected > 0) {
        loader_log("abi preflight: rejected %d stale DLL(s), kept %d in %s", counts.rejected, counts.kept, folder);
        // No marker after a rejection, so the next scan checks the folder once more.
        return;
    }
    if (counts.skipped > 0) return;  // not every shard was checked: no marker yet
    if (seen == 0 && ::stat(folder, &st) != 0) return;  // no folder, no marker
    // O_NOFOLLOW makes the open fail on a link at that name. Then no marker appears and the cost
    // is another sweep later.
    const int fd = ::open(marker, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

// Looks for a sibling tag folder that holds at least one shard. It only feeds the hash mismatch
// message; nothing is indexed from there.
static int psx_overlay_posix_find_other_cache_tag(const char* backend_dir, const char* own_tag, char* out,
                                                  int out_size) {
    DIR* d = ::opendir(backend_dir);
    if (!d) return 0;
    int found = 0;
    while (const dirent* e = ::readdir(d)) {
        if (std::strncmp(e->d_name, "cg", 2) != 0 || std::strcmp(e->d_name, own_tag) == 0) continue;
        char sub[kPathMax];
        const int n = std::snprintf(sub, sizeof sub, "%s/%s", backend_dir, e->d_name);
        if (n < 0 || n >= int(sizeof sub)) continue;
        struct stat st {};
        if (::stat(sub, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (psx_overlay_posix_scan_cache_dir(sub, nullptr, nullptr) > 0) {
            if (out && out_size > 0) std::snprintf(out, size_t(out_size), "%s", e->d_name);
            found = 1;
            break;
        }
    }
    ::closedir(d);
    return found;
}

int cache_row_of_path(const char* path) {
    // Compares the spelling of the path, so two names for one file would be two rows.
    for (int i = 0; i < g_loader.cache_idx_count; ++i)
        if (std::strcmp(g_loader.cache_idx[i].path, path) == 0) return i;
    return -1;
}

// One bit per word-aligned RAM address, 32 to a bitmap word. Entry 0x80010008 has p = 0x10008 and
// sets bit 2 of word 0x200. Unaligned or non-RAM entries are ignored.
void set_exact_bit(uint32_t entry) {
    const uint32_t p = entry & 0x1FFFFFFF;
    if ((p & 3) || p >= kRamSize) return;
    g_loader.exact_entry_bitmap[p >> 7] |= 1u << ((p >> 2) & 31);
}
// Does no range check, so p must be a physical address below kRamSize.
int exact_bit(uint32_t p) { return (g_loader.exact_entry_bitmap[p >> 7] >> ((p >> 2) & 31)) & 1; }

static void lazy_reset() {
    // Zero counts are enough to free the old rows and links: each is written afresh when handed
    // out again.
    g_loader.lazy_man_n = 0;
    g_loader.lazy_range_link_n = 0;
    g_loader.lazy_man_overflow = 0;
    // Bytes of 0xFF make every int32_t -1, the end mark of these lists.
    std::memset(g_loader.lazy_entry_head, 0xFF, sizeof(int32_t) * kIdxSlots);
    std::memset(g_loader.lazy_entry_tail, 0xFF, sizeof(int32_t) * kIdxSlots);
    std::memset(g_loader.lazy_bundle_head, 0xFF, sizeof(int32_t) * kCacheIdxCap);
    std::memset(g_loader.lazy_page_head, 0xFF, sizeof g_loader.lazy_page_head);
    std::memset(g_loader.lazy_page_tail, 0xFF, sizeof g_loader.lazy_page_tail);
    std::memset(g_loader.exact_entry_bitmap, 0, sizeof(uint32_t) * kExactBitmapWords);
}

// Rows are linked in order, so a row already linked on a page is that page's tail.
static bool lazy_row_on_page(int row, int page) {
    // Several ranges of one record may share a page. Checking the tail is enough to link the row
    // there once.
    const int l = g_loader.lazy_page_tail[page];
    return l >= 0 && g_loader.lazy_range_links[l].row == row;
}

// Index the records of one cache row; false when the lazy index ran out.
static bool index_row(int ci) {
    // Resets the row's manifest fields first, so the early returns below leave the shard marked as
    // having no manifest. Those still return true: one shard without a manifest must not stop the
    // others.
    OverlayCacheEntry& e = g_loader.cache_idx[ci];
    e.records = e.indexed = 0;
    e.has_manifest = 0;
    const size_t n = std::strlen(e.path);
    if (n < 3 || std::strcmp(e.path + n - 3, ".so") != 0) return true;
    char man[kPathMax + 8];
    std::snprintf(man, sizeof man, "%.*s.ranges", int(n - 3), e.path);
    if (path_leaves_cache_root(man)) return true;
    int count = 0;
    OverlayManifestRecord* recs = parse_manifest(man, &count);
    if (!recs) return true;
    e.has_manifest = 1;
    // Counts invalid records too, while indexed counts just those given a row.
    // overlay_loader_has_cached_crc demands that both agree, so one unusable record or a full
    // index keeps the shard from being reported as cached.
    e.records = count;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        const OverlayManifestRecord& r = recs[i];
        if (!r.valid || r.count < 1) continue;
        set_exact_bit(r.entry);
        if (g_loader.lazy_man_n >= kLazyManCap) {
            g_loader.lazy_man_overflow = 1;
            ok = false;
            break;
        }
        const int row = g_loader.lazy_man_n++;
        OverlayLazyManifest& m = g_loader.lazy_man[row];
        m.cache_row = ci;
        m.rec = r;
        m.pagegen_sum = 0;
        m.state = 255;
        m.next_bundle = g_loader.lazy_bundle_head[ci];
        // Pushed at the front: the bundle list runs from the newest record of this shard back to
        // its first.
        g_loader.lazy_bundle_head[ci] = row;
        const uint32_t h = hash16(r.entry & 0x1FFFFFFF);
        m.next_entry = g_loader.lazy_entry_head[h];
        g_loader.lazy_entry_head[h] = row;
        // Entry lists grow at the front too, so the first row put in a hash slot stays its tail
        // for good.
        if (g_loader.lazy_entry_tail[h] < 0) g_loader.lazy_entry_tail[h] = row;
        ++e.indexed;
        for (int k = 0; k < r.count && ok; ++k) {
            const uint32_t ps = r.start[k] & 0x1FFFFFFF;
            // Done before the RAM test, so ranges outside RAM reach the watch as well, though they
            // get no page links.
            overlay_watch_set_range(ps, r.length[k]);
            if (ps >= kRamSize) continue;
            // Page of the range's last byte. Start 0x10F00 with length 0x200 ends at 0x110FF and
            // covers pages 0x10 and 0x11.
            uint32_t last = (ps + r.length[k] - 1) >> 12;
            if (last > kPages - 1) last = kPages - 1;
            for (uint32_t p = ps >> 12; p <= last; ++p) {
                if (lazy_row_on_page(row, int(p))) continue;
                if (g_loader.lazy_range_link_n >= kLazyLinkCap) {
                    g_loader.lazy_man_overflow = 1;
                    ok = false;
                    break;
                }
                const int l = g_loader.lazy_range_link_n++;
                g_loader.lazy_range_links[l] = {row, -1};
                if (g_loader.lazy_page_tail[p] >= 0)
                    g_loader.lazy_range_links[g_loader.lazy_page_tail[p]].next = l;
                else
                    g_loader.lazy_page_head[p] = l;
                g_loader.lazy_page_tail[p] = l;
            }
        }
    }
    std::free(recs);
    return ok;
}

// Rebuilds the index in a fixed order: file rows, the sweep that may remove some, then the lazy
// records that refer to rows by number, and last the bits of candidates already loaded.
void scan_cache_dir() {
    char folder[kPathMax];
    // gcc comes first, so its shards get the index's room before tcc's. tiers runs parallel to
    // this array.
    const char* backends[2] = {"gcc", "tcc"};
    int tiers[2] = {2, 1};
    ensure_root_canon();
    set_aside_forget();
    for (int b = 0; b < 2; ++b) {
        if (!backend_chain_trusted(backends[b])) continue;
        cache_folder(folder, sizeof folder, backends[b]);
        // Must precede the sweep, which skips files without a row.
        psx_overlay_posix_scan_cache_dir(folder, add_posix_cache_file, &tiers[b]);
        abi_preflight_sweep(folder);
    }
    // Rows kept from an earlier scan are not refilled by add_posix_cache_file, so their flag is
    // read again here.
    for (int i = 0; i < g_loader.cache_idx_count; ++i) g_loader.cache_idx[i].bios_resident = cache_path_is_bios_resident(g_loader.cache_idx[i].path);
    lazy_reset();
    for (int i = 0; i < g_loader.cache_idx_count; ++i)
        if (!index_row(i)) break;
    // lazy_reset wiped the bitmap, so the entries of existing candidates have to be put back.
    for (int c = 0; c < g_loader.cand_n; ++c) set_exact_bit(g_loader.cand[c].addr);
    // An empty index may mean that shards were built under another tag, so look for one and name
    // both in the log.
    if (g_loader.cache_idx_count == 0) {
        char own[64], other[256], dir[kPathMax];
        std::snprintf(own, sizeof own, "cg%d_%08x_gc%08x_f%u", kOverlayCodegenVersion, kOverlayCodegenHash,
                      g_loader.config_hash, 0u);
        for (const char* b : backends) {
            std::snprintf(dir, sizeof dir, "%s/%s/%s/%s", g_loader.cache_root, g_loader.game_id, b, kArch);
            if (psx_overlay_posix_find_other_cache_tag(dir, own, other, sizeof other))
                loader_log("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                           "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL "
                           "overlays run INTERPRETED (slow). Fix overlay_autocompile_cmd's "
                           "--recompiler/--runtime-include to match THIS build's framework.",
                           b, own, b, other);
        }
    }
    if (env_on("PSX_OVERLAY_CACHE_INVENTORY")) {
        std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", g_loader.cache_idx_count,
                     kArch);
        for (int i = 0; i < g_loader.cache_idx_count; ++i) {
            const OverlayCacheEntry& e = g_loader.cache_idx[i];
            const char* slash = std::strrchr(e.path, '/');
            std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, slash ? slash + 1 : e.path, e.region,
                         e.indexed, e.bios_resident ? ", BIOS-resident" : "");
        }
        std::fflush(stderr);
    }
}

}  // namespace ovl

using namespace ovl;

// Either output pointer may be null, and neither is written when the name is rejected.
int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* crc) {
    if (!name || !shard_name_ok(name)) return 0;
    if (region) *region = hex8(name);
    if (crc) *crc = hex8(name + 9);
    return 1;
}

// A shard is resident when a file of the same name with ".resident" in place of ".so" holds the
// marker text within its first 255 bytes.
int cache_path_is_bios_resident(const char* path) {
    const size_t n = path ? std::strlen(path) : 0;
    if (n <= 2 || n < 3 || std::strcmp(path + n - 3, ".so") != 0) return 0;
    char p[kPathMax + 16];
    std::snprintf(p, sizeof p, "%.*s.resident", int(n - 3), path);
    // O_NONBLOCK keeps the open from hanging if the name turns out to be a FIFO; the S_ISREG test
    // then leaves it unread.
    const int fd = ::open(p, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    char buf[256] = {};
    ssize_t got = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = ::read(fd, buf, 255);
    ::close(fd);
    if (got <= 0) return 0;
    buf[got] = 0;
    for (ssize_t i = 0; i < got; ++i)
        if (buf[i] == 0) buf[i] = 1;  // a NUL must not hide the marker
    return std::strstr(buf, "kestrovan bios resident shard v1") != nullptr;
}

// Compares whole path components without regard to case: "bios" is found in /a/BIOS/b but not in
// /a/bios2/b.
int path_component_eq(const char* path, const char* name) {
    if (!path || !name) return 0;
    const size_t n = std::strlen(name);
    const char* p = path;
    while (*p) {
        const char* q = p;
        while (*q && *q != '/' && *q != '\\') ++q;
        if (size_t(q - p) == n && strncasecmp(p, name, n) == 0) return 1;
        p = *q ? q + 1 : q;
    }
    return 0;
}

// Resolves links and dots, so the path must exist. On failure, or when the result and its NUL
// don't fit, it returns 0 and leaves out untouched.
int overlay_path_canonicalize(const char* path, char* out, int out_size) {
    if (!path || !*path || !out || out_size < 2) return 0;
    char* r = ::realpath(path, nullptr);
    if (!r) return 0;
    const size_t n = std::strlen(r);
    const int ok = n + 1 <= size_t(out_size);
    if (ok) std::memcpy(out, r, n + 1);
    std::free(r);
    return ok;
}

void overlay_loader_set_log_observer(void (*observer)(const char*)) { ovl::s_log_observer = observer; }

const char* overlay_loader_arch_abi() { return "linux-x64"; }
const char* overlay_loader_last_msg() { return ovl::s_last_msg; }

// Says yes only if a shard of this name would match memory as it is now. Name and crc narrow the
// search; then the ranges of every record are hashed again and compared.
int overlay_loader_has_cached_crc(uint32_t region, uint32_t crc) {
    for (int i = 0; i < g_loader.cache_idx_count; ++i) {
        const OverlayCacheEntry& e = g_loader.cache_idx[i];
        if (!e.has_manifest || e.load_failed || e.region != region || e.crc != crc || e.records <= 0 ||
            e.records != e.indexed)
            continue;
        bool all = true;
        int seen = 0;
        // Walks this shard's records and counts them. A full walk must equal e.records, so a
        // record missing from the list prevents a yes.
        for (int r = g_loader.lazy_bundle_head[i]; r >= 0 && all; r = g_loader.lazy_man[r].next_bundle, ++seen) {
            const OverlayManifestRecord& m = g_loader.lazy_man[r].rec;
            all = overlay_ranges_crc(m.start, m.length, m.count) == m.crc &&
                  ranges_delay_slots_hashed(m.start, m.length, m.count);
        }
        if (all && seen == e.records) return 1;
    }
    return 0;
}

// Settles on 1 (gcc) or 3 (tcc) and remembers it for overlay_backend_active. An explicit "gcc"
// gives 1 even when gcc_toolchain is 0; the toolchain decides just for "auto" and unknown names.
int overlay_backend_resolve(const char* wanted, int gcc_toolchain) {
    auto rule = [gcc_toolchain](const char* w, const char** label) {
        if (w && std::strcmp(w, "gcc") == 0) return *label = "gcc", 1;
        if (w && std::strcmp(w, "tcc") == 0) return *label = "tcc", 3;
        if (w && std::strcmp(w, "auto-no-gcc") == 0) return *label = "auto-no-gcc", 3;
        *label = "auto";
        return gcc_toolchain ? 1 : 3;
    };
    const char* env = std::getenv("PSX_OVERLAY_BACKEND");
    const char* label = "auto";
    int kind;
    // The environment overrides the argument only with a name known here. A misspelt value is
    // ignored and wanted applies.
    if (env && *env && (!std::strcmp(env, "gcc") || !std::strcmp(env, "tcc") || !std::strcmp(env, "auto-no-gcc") ||
                        !std::strcmp(env, "auto")))
        kind = rule(env, &label);
    else
        kind = rule(wanted, &label);
    s_backend_active = kind;
    std::snprintf(s_backend_msg, sizeof s_backend_msg, "backend resolved: want=%s effective=%s (gcc_toolchain=%d)",
                  label, kind == 1 ? "gcc" : "tcc", gcc_toolchain);
    return kind;
}

// Numbers without a case, including the 0 held before the first resolve, come out as "auto".
const char* overlay_backend_name(int kind) {
    switch (kind) {
        case 1: return "gcc";
        case 3: return "tcc";
        case 4: return "auto-no-gcc";
        default: return "auto";
    }
}
int overlay_backend_active() { return s_backend_active; }
const char* overlay_backend_last_msg() { return s_backend_msg; }

