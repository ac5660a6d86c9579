/*
 * Saves the emulated machine to numbered slot files and brings it back, with a small picture
 * stored beside each state. Requests merely note a slot; savestate_poll carries them out on the
 * emulation thread once the guest is at a pc it can resume from. A save copies the machine there
 * and passes the copy through s_write to a writer thread, whose result a later poll joins and
 * publishes. A load takes its bytes from a queued blob or the slot file, restores them into the
 * CPUState and resumes the guest. savestate_configure has to run first, because requests and slot
 * paths are refused until it has.
 */
#include "state/savestate.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/cpu_state.h"
#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/pst_cursor.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "core/traps.h"
#include "devices/cdrom.h"
#include "devices/spu.h"
#include "gpu/gpu_display.h"
#include "host_file.h"
#include "state/boot_state.h"
#include "state/state_frontend_hooks.h"

namespace {

// Holds the longest slot path: a folder of up to 511 characters plus "/", "state_", 8 hex digits,
// a disc token of up to 15, "_slot", 2 digits and ".thumb" makes 511 + 43 = 554, and the
// terminator.
constexpr size_t kPathBytes = 600;
// 8 MiB, the size limit savestate_read_slot passes for a slot file.
constexpr size_t kSlotFileCap = 0x800000;
// Three header words and one 32-bit word per pixel: 12 + 128 * 96 * 4 = 49164 bytes. A thumbnail
// of another length is refused on reading.
constexpr size_t kThumbBytes = 12 + size_t(kSaveStateThumbW) * kSaveStateThumbH * 4;

// ---- configuration ----
int s_configured;
// Stored in each state taken and checked again on load. The entry pc is also part of the slot file
// names, so games with different entries do not share slots.
uint32_t s_bios_checksum, s_entry_pc;
// s_dir is the folder in use and may be empty, which means the working directory. s_root and
// s_bios_token stay empty unless states are kept per BIOS. s_disc_token is empty or looks like
// "_disc2".
char s_root[512], s_bios_token[32], s_dir[512], s_disc_token[16];
uint32_t s_openbios_wordsum;

// ---- requests and outcome ----
int s_save_pending = -1, s_load_pending = -1;
// Private malloc'd copy of a state queued from memory. While it is set, the next load uses it in
// place of the slot file; poll_load takes over ownership, or drop_blob frees it.
uint8_t* s_load_blob;
size_t s_load_blob_len;
// The slot whose wait for a usable pc is being timed from s_save_defer_t0, or -1 when no wait is
// running.
int s_save_defer_slot = -1;
uint64_t s_save_defer_t0;
uint32_t s_last_save_pc;
// Latched outcomes: each stays set until its savestate_take_ function reads it or a new request of
// that kind clears it.
int s_save_failed, s_load_failed, s_load_completed;
int s_status_pending, s_status_last_ok, s_status_last_load, s_status_last_slot = -1;
// Goes up by one for each finished request, so a status reader can tell a new outcome from an old
// one with the same values.
uint32_t s_status_generation;
int s_load_wait_noted;  // the queued load's wait for the game start has been reported

// A save's file is compressed and written on its own thread, so the guest stops only for the
// moment it takes to copy the machine; the outcome is reported by the next poll.
struct SaveWrite {
    int slot = -1;
    uint32_t pc = 0;
    std::string path, thumb_path;
    uint8_t* raw = nullptr;  // the state as taken, uncompressed
    size_t raw_len = 0;
    std::vector<uint8_t> thumb;
    int ok = 0;
    // An errno value, meaningful when ok is 0.
    int err = 0;
};
// Shared with the writer without a lock: the polling side touches it before the thread starts and
// again after joining it, not in between. A second save must therefore wait for the first.
SaveWrite s_write;
std::thread s_writer;
// Lets a poll see that the writer is done without blocking in join.
std::atomic<int> s_write_done{0};

void finish(int ok);

// Joins the writer when the process ends with a write still running.
struct WriterJoin {
    // Destroying a std::thread that is still joinable ends the process through std::terminate.
    // This object is declared after s_writer and s_write, so it is destroyed before them and the
    // writer still has its data.
    ~WriterJoin() {
        if (s_writer.joinable()) s_writer.join();
    }
} s_writer_join;

// When set, replaces the steady clock for timing how long a save is deferred.
uint64_t (*s_clock_for_tests)() = nullptr;

uint64_t now_ms() {
    if (s_clock_for_tests) return s_clock_for_tests();
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}
double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Copies with truncation and a terminator in every case; a null source gives an empty string.
void copy_cut(char* dst, size_t size, const char* src) {
    std::snprintf(dst, size, "%s", src ? src : "");
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Creates every missing folder along the path (first 511 characters; "/" and "\" separate).
void make_dirs(const char* path) {
    char p[512];
    copy_cut(p, sizeof p, path);
    size_t n = std::strlen(p);
    while (n > 1 && is_sep(p[n - 1])) p[--n] = 0;
    // Starts at 1 so that a leading "/" is not cut to an empty name. "/a/b" makes "/a" at i = 2
    // and "/a/b" at i = 4.
    for (size_t i = 1; i <= n; ++i) {
        if (i == n || is_sep(p[i])) {
            const char keep = p[i];
            p[i] = 0;
            // The result is ignored because most folders on the path usually exist already; a
            // folder that could not be made shows up when a file is written into it.
            if (p[0]) ::mkdir(p, 0755);
            p[i] = keep;
        }
    }
}

bool slot_ok(int slot) { return s_configured && slot >= 0 && slot < kSaveStateSlots; }

// Builds the slot's picture path, which differs from savestate_slot_path in the extension alone:
// entry 80010000, disc 2, slot 3 gives "state_80010000_disc2_slot03.thumb". Returns 0 when the
// buffer would cut it short.
int thumb_path(int slot, char* buf, size_t size) {
    if (!slot_ok(slot) || !buf || !size) return 0;
    const int n = std::snprintf(buf, size, "%s%sstate_%08X%s_slot%02d.thumb", s_dir, s_dir[0] ? "/" : "", s_entry_pc,
                                s_disc_token, slot);
    return n > 0 && size_t(n) < size;
}

bool write_atomic(const char* path, const void* data, size_t len, int* err) {
    return KestrovanV4::host_write_file_atomic(path, std::string_view(static_cast<const char*>(data), len), err);
}

// ---- legacy migration ----

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "state_" + 1..8 hex digits + "_slot" + 2 digits + ".pst" (no disc token).
bool is_legacy_name(const char* name) {
    if (std::strncmp(name, "state_", 6) != 0) return false;
    const char* p = name + 6;
    int hex = 0;
    while (is_hex(p[hex])) ++hex;
    if (hex < 1 || hex > 8) return false;
    p += hex;
    // Each test runs only if the one before passed, so a short name is not read beyond its
    // terminator. "state_80010000_slot03.pst" matches; with "_disc2" before "_slot" it does not.
    return std::strncmp(p, "_slot", 5) == 0 && is_digit(p[5]) && is_digit(p[6]) && std::strcmp(p + 7, ".pst") == 0;
}

// Uses lstat, so a symbolic link does not count as a regular file and the migration leaves it
// where it is.
bool is_regular(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The BIOS a legacy state was taken with, from its first 12 bytes.
const char* legacy_owner(const std::string& path, uint32_t wordsum) {
    uint8_t head[12];
    // A file that cannot be opened or has fewer than 12 bytes falls to the "scph1001" folder, the
    // same default as a header that does not match.
    const int fd = KestrovanV4::host_open_regular(path);
    if (fd < 0) return "scph1001";
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    if (got != ssize_t(sizeof head)) return "scph1001";
    PstCursor c = PstCursor::reader(head, sizeof head);
    const uint32_t magic = pst_r_u32(c), version = pst_r_u32(c), bios = pst_r_u32(c);
    // A wordsum of 0 means there is no OpenBIOS sum to compare with, so a state whose BIOS field
    // is also 0 is not taken for a match.
    return magic == kBootStateMagic && version == kBootStateVersion && wordsum != 0 && bios == wordsum ? "openbios"
                                                                                                     : "scph1001";
}

// Sorts old states lying directly in the root into one folder per BIOS. The marker file makes this
// a one-time job for each root.
void migrate_legacy(uint32_t wordsum) {
    if (!s_root[0]) return;
    const std::string root = s_root;
    const std::string marker = root + "/.pst_bios_isolated";
    struct stat st;
    if (::lstat(marker.c_str(), &st) == 0) return;
    make_dirs(s_root);
    int moved = 0, skipped = 0;
    if (DIR* d = ::opendir(s_root)) {
        // Names are gathered before anything is moved, since renaming entries during readdir can
        // make the scan miss some or return them twice.
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d))
            if (is_legacy_name(e->d_name) && is_regular(root + "/" + e->d_name)) names.emplace_back(e->d_name);
        ::closedir(d);
        for (const std::string& name : names) {
            const std::string from = root + "/" + name;
            const std::string folder = root + "/" + legacy_owner(from, wordsum);
            make_dirs(folder.c_str());
            const std::string to = folder + "/" + name;
            // rename would silently replace a state already in the BIOS folder, so an existing
            // target is tested for first and the old file stays in the root, counted as skipped.
            if (::lstat(to.c_str(), &st) == 0 || std::rename(from.c_str(), to.c_str()) != 0)
                ++skipped;
            else
                ++moved;
        }
    }
    char text[128];
    // At most 31 + 18 + 20 = 69 characters, so the text fits and n can serve as its length.
    const int n = std::snprintf(text, sizeof text, "kestrovan-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
    // The marker is written even when no file was moved. If writing it fails, the scan simply runs
    // again at the next configuration.
    int err = 0;
    if (!write_atomic(marker.c_str(), text, size_t(n), &err))
        std::fprintf(stderr, "savestate: cannot write %s: %s\n", marker.c_str(), std::strerror(err));
    if (moved || skipped)
        std::printf("kestrovan: savestate BIOS isolate — migrated %d legacy .pst (skipped %d) under %s\n", moved, skipped,
                    s_root);
}

// Counts state files without a disc token. Slot paths contain the token once a disc is set, so
// those files no longer match any slot; they are reported and left unchanged.
void report_undiscovered_disc_states() {
    DIR* d = ::opendir(s_dir[0] ? s_dir : ".");
    if (!d) return;
    int count = 0;
    while (const dirent* e = ::readdir(d)) {
        const size_t n = std::strlen(e->d_name);
        if (std::strncmp(e->d_name, "state_", 6) == 0 && n >= 4 && std::strcmp(e->d_name + n - 4, ".pst") == 0 &&
            !std::strstr(e->d_name, "_disc"))
            ++count;
    }
    ::closedir(d);
    if (count)
        std::printf("kestrovan: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says "
                    "which disc they were taken on, so rename with the disc token to use one.\n",
                    count, s_dir);
}

// ---- requests ----

bool netplay_refuses() {
    // Guards the user-facing requests. The _protocol variants bypass it, because netplay itself
    // has to save and load while a session is running.
    if (!psx_session_netplay()) return false;
    if (g_psx_session_hooks.is_host && g_psx_session_hooks.is_host())
        std::fprintf(stderr, "savestate: during netplay use host Shift+F / F (synced path)\n");
    else
        std::fprintf(stderr, "savestate: netplay guest cannot save/load (host-only)\n");
    return true;
}

// Returning 1 means queued, not saved. A newer request replaces one still waiting, and the earlier
// outcome is cleared so that what is read later belongs to this request.
int queue_save(int slot) {
    if (!s_configured) {
        std::fprintf(stderr, "savestate: not configured\n");
        return 0;
    }
    if (slot < 0 || slot >= kSaveStateSlots) return 0;
    s_save_failed = 0;
    s_last_save_pc = 0;
    // Restarts the deferral clock, so asking again for the same slot gets the full waiting time.
    s_save_defer_slot = -1;
    s_save_pending = slot;
    s_status_pending = 1;
    s_status_last_load = 0;
    s_status_last_slot = slot;
    return 1;
}

int queue_load(int slot) {
    if (!s_configured) {
        std::fprintf(stderr, "savestate: not configured\n");
        return 0;
    }
    if (slot < 0 || slot >= kSaveStateSlots) return 0;
    // A restored machine is resumed through the scheduler, so without it the request is turned
    // down here, before any state is touched.
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load "
                             "states.\n");
        return 0;
    }
    s_load_pending = slot;
    // Allows the message about waiting for the game start to be printed once for this request.
    s_load_wait_noted = 0;
    s_status_last_slot = slot;
    s_load_failed = 0;
    s_load_completed = 0;
    s_status_pending = 1;
    s_status_last_load = 1;
    return 1;
}

void drop_blob() {
    std::free(s_load_blob);
    s_load_blob = nullptr;
    s_load_blob_len = 0;
}

// ---- the poll ----

bool same29(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFF) == 0; }

// A PC the restored machine can resume at.
int resume_pc_ok(uint32_t pc) {
    // Handed to the loader as its check on the state's pc. Zero, unaligned and undispatchable
    // addresses are refused, and so are the exception vectors, where resuming would start a
    // handler instead of continuing the interrupted code.
    return pc && !(pc & 3) && psx_is_dispatchable(pc) && pc != 0x80000000u && pc != 0x80000080u && pc != 0xBFC00180u;
}

bool save_candidate_ok(uint32_t pc) {
    // Dropping the top bit lets one test reject both 0 and 0x80000000.
    return !(pc & 3) && (pc & 0x7FFFFFFF) != 0 && pc != 0x80000080u && pc != 0xBFC00180u && psx_is_dispatchable(pc);
}

// Ends the request for status readers. The failure and completion latches are separate and are set
// by the callers.
void finish(int ok) {
    ++s_status_generation;
    s_status_pending = 0;
    s_status_last_ok = ok;
}

// The thumbnail file: "PSTH", 128, 96, then the displayed picture sampled at the nearest pixel.
std::vector<uint8_t> thumb_bytes() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // A display that reports no size is treated as 320x240, so the scaling below still has
    // something to sample.
    const int w = info.width ? info.width : 320, h = info.height ? info.height : 240;
    std::vector<uint8_t> out(kThumbBytes);
    PstCursor c = PstCursor::writer(out.data(), uint32_t(out.size()));
    pst_w_u32(c, kSaveStateThumbMagic);
    pst_w_u32(c, kSaveStateThumbW);
    pst_w_u32(c, kSaveStateThumbH);
    // Scales by integer division: on a 320x240 picture, thumbnail column 64 reads x = 64 * 320 /
    // 128 = 160 and row 48 reads y = 48 * 240 / 96 = 120. Alpha is forced to opaque, and a
    // disabled display gives plain black.
    for (int r = 0; r < kSaveStateThumbH; ++r)
        for (int col = 0; col < kSaveStateThumbW; ++col)
            pst_w_u32(c, info.disabled ? 0xFF000000u
                                       : gpu_display_pixel_argb(&info, (col * w) / kSaveStateThumbW,
                                                                (r * h) / kSaveStateThumbH) |
                                             0xFF000000u);
    return out;
}

// On the writer thread: compress, replace the slot file, then the thumbnail.
void write_job() {
    SaveWrite& j = s_write;
    uint8_t* file = nullptr;
    size_t len = 0;
    j.ok = boot_state_compress_raw(j.raw, j.raw_len, &file, &len);
    // The compressor returns no error code, so its failure is reported as lack of memory.
    j.err = j.ok ? 0 : ENOMEM;
    if (j.ok) j.ok = write_atomic(j.path.c_str(), file, len, &j.err);
    std::free(file);
    // The raw copy is released whether or not the write succeeded; the finished file no longer
    // depends on it.
    boot_state_buffer_release(j.raw);
    j.raw = nullptr;
    // The picture follows the state file, so a failed save leaves the slot's earlier picture with
    // its earlier state. A picture that cannot be written is logged but does not fail the save.
    if (j.ok) {
        int terr = 0;
        if (!write_atomic(j.thumb_path.c_str(), j.thumb.data(), j.thumb.size(), &terr))
            std::fprintf(stderr, "savestate: thumbnail %s not written: %s\n", j.thumb_path.c_str(), std::strerror(terr));
    }
    // Must stay last: the release store pairs with the acquire in report_write, and the polling
    // side may use s_write again once it has joined.
    s_write_done.store(1, std::memory_order_release);
}

// Reports a finished write (waiting for it when asked): the outcome flags, status, line, notice.
void report_write(bool wait) {
    // A joinable thread means an outcome not yet reported, whether or not the write is still
    // running.
    if (!s_writer.joinable()) return;
    if (!wait && !s_write_done.load(std::memory_order_acquire)) return;
    // Join makes the writer's results in s_write visible here and leaves the thread unjoinable, so
    // each outcome is reported once.
    s_writer.join();
    s_write_done.store(0, std::memory_order_relaxed);
    const SaveWrite& j = s_write;
    if (!j.ok)
        std::fprintf(stderr, "savestate: write_slot('%s') failed: %s (the previous file is kept)\n", j.path.c_str(),
                     std::strerror(j.err));
    s_last_save_pc = j.ok ? j.pc : 0;
    s_save_failed = j.ok ? 0 : 1;
    finish(j.ok);
    std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", j.ok ? "SAVED" : "SAVE FAILED", j.slot, j.pc,
                 j.path.c_str());
    state_frontend_notify(0, j.slot, j.ok);
}

// The machine has just been restored from a state: clocks, interrupt layer and devices take up
// the restored time, then the guest resumes at the restored pc. Inside the scheduler loop this
// does not return; outside it (a test driving the poll) the caller carries on from cpu->pc.
void resume_restored(CPUState* cpu) {
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    spu_cd_audio_reset();
    // Has to be the last step, since control does not come back inside the scheduler loop. Callers
    // finish their own bookkeeping before they call this function.
    if (g_in_scheduler_run) psx_scheduler_resume_at(cpu->pc);
}

// Takes the state for a save at pc and starts its write. Returns true when the running machine
// was restored from the state taken (the caller then resumes it).
bool take_state(CPUState* cpu, int slot, uint32_t pc) {
    // The chosen resume pc goes into a copy, so the state records it while the live CPU keeps its
    // own pc if the save fails.
    CPUState copy = *cpu;
    copy.pc = pc;
    uint8_t* raw = nullptr;
    size_t raw_len = 0;
    char path[kPathBytes], thumb[kPathBytes];
    // Both paths are built before the machine is copied, so a bad slot or an overlong path costs
    // no snapshot.
    if (!savestate_slot_path(slot, path, sizeof path) || !thumb_path(slot, thumb, sizeof thumb) ||
        !boot_state_save_buffer_raw(&copy, s_bios_checksum, s_entry_pc, &raw, &raw_len)) {
        s_last_save_pc = 0;
        s_save_failed = 1;
        finish(0);
        std::fprintf(stderr, "savestate: SAVE FAILED slot %d @ pc=0x%08X -> the state could not be taken\n", slot, pc);
        state_frontend_notify(0, slot, 0);
        return false;
    }
    if (s_dir[0]) make_dirs(s_dir);
    // The running machine continues from the state just taken, exactly as a load of the file
    // would: the format leaves out some device detail (the CD sector ring beyond the current
    // sector, the CPU's load-delay pipeline, the interrupt cool-down), so without this a load
    // would replay something other than what followed the save.
    const bool restored = g_in_scheduler_run && psx_hle_scheduler_enabled() &&
                          boot_state_load_buffer_checked(raw, raw_len, s_bios_checksum, s_entry_pc, cpu, resume_pc_ok,
                                                         nullptr) == kBootStateLoaded;
    s_write.slot = slot;
    s_write.pc = pc;
    s_write.path = path;
    s_write.thumb_path = thumb;
    s_write.raw = raw;
    s_write.raw_len = raw_len;
    // Built on this thread because it reads the live display, which the guest can change as soon
    // as it runs again.
    s_write.thumb = thumb_bytes();
    s_write.ok = 0;
    s_write_done.store(0, std::memory_order_relaxed);
    try {
        s_writer = std::thread(write_job);
    } catch (const std::system_error&) {
        write_job();  // no thread to be had: write now
        // report_write recognises an outstanding result by a joinable thread, so an empty one
        // stands in for the writer and the outcome takes the usual route.
        s_writer = std::thread([] {});
    }
    return restored;
}

void poll_save(CPUState* cpu, uint32_t hint) {
    const int slot = s_save_pending;
    const int site = psx_irq_resume_context_snapshot_site();
    const uint32_t compiled = psx_compiled_irq_resume_pc(), last = psx_last_irq_check_pc();
    const uint32_t sticky = g_psx_session_hooks.rb_sticky_bb_pc ? g_psx_session_hooks.rb_sticky_bb_pc() : 0;
    // Room for the snapshot pc and the six that follow. They are listed in order of preference,
    // and the first to pass save_candidate_ok is taken, with the return address register as the
    // last resort.
    uint32_t candidates[7];
    int n = 0;
    if (site) candidates[n++] = psx_irq_resume_context_snapshot_pc();
    for (uint32_t c : {hint, cpu->pc, compiled, last, sticky, cpu->r[31]}) candidates[n++] = c;
    uint32_t pc = 0;
    bool found = false;
    for (int i = 0; i < n && !found; ++i)
        if (save_candidate_ok(candidates[i])) pc = candidates[i], found = true;
    // With no candidate, 0 is passed; the value is then just for the log, because go is false
    // anyway.
    const int safe = psx_irq_resume_context_snapshot_safe_at(found ? pc : 0);
    // Without a hint the choice must also agree with cpu->pc in its low 29 bits, which rules out a
    // leftover pc from an earlier check. 0x80010000 and 0xA0010000 agree, being two views of the
    // same address.
    const bool go = found && psx_is_dispatchable(pc) && safe && (hint != 0 || (cpu->pc != 0 && same29(pc, cpu->pc)));
    if (!go) {
        const uint64_t t = now_ms();
        // The first failed attempt for a slot starts the clock and logs once; later polls stay
        // quiet until the time is up.
        if (s_save_defer_slot != slot) {
            s_save_defer_slot = slot;
            s_save_defer_t0 = t;
            std::fprintf(stderr,
                         "savestate: deferring slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X "
                         "last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                         slot, hint, cpu->pc, compiled, last, sticky, cpu->r[31], safe, site);
        }
        // s_save_pending is still set here, so the next poll tries again with whatever pc it has
        // then.
        if (t - s_save_defer_t0 < kSaveStateDeferMs) return;
        s_save_pending = -1;
        s_save_defer_slot = -1;
        s_save_failed = 1;
        s_last_save_pc = 0;
        finish(0);
        std::fprintf(stderr,
                     "savestate: SAVE FAILED slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X "
                     "last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                     slot, hint, cpu->pc, compiled, last, sticky, cpu->r[31], safe, site);
        state_frontend_notify(0, slot, 0);
        return;
    }
    // Cleared before the state is taken, since resume_restored may not return and a request left
    // queued would save again at the next poll.
    s_save_pending = -1;
    s_save_defer_slot = -1;
    if (hint == 0) std::fprintf(stderr, "savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", slot, pc);
    report_write(true);  // one write at a time
    // Called before the machine is copied, so whatever the frontend does here comes ahead of the
    // snapshot.
    state_frontend_before_save();
    if (take_state(cpu, slot, pc)) resume_restored(cpu);
}

void poll_load(CPUState* cpu) {
    report_write(true);  // a slot being written is read whole
    const int slot = s_load_pending;
    // Cleared at once so that the load is tried a single time, however it ends.
    s_load_pending = -1;
    const auto t0 = std::chrono::steady_clock::now();
    const bool blob = s_load_blob != nullptr;
    char path[kPathBytes] = "";
    uint8_t* bytes = nullptr;
    size_t len = 0;
    if (blob) {
        bytes = s_load_blob;
        len = s_load_blob_len;
        // Ownership passes to bytes. Clearing the global keeps savestate_pending from reporting a
        // blob and drop_blob from freeing it a second time.
        s_load_blob = nullptr;
        s_load_blob_len = 0;
    } else {
        savestate_slot_path(slot, path, sizeof path);
        boot_state_read_file(path, &bytes, &len);
    }
    uint32_t pc = 0;
    // A file that could not be read leaves bytes null and counts as rejected. The resume check
    // runs inside the loader, which fills in pc for the error message.
    const BootStateLoadResult r =
        bytes ? boot_state_load_buffer_checked(bytes, len, s_bios_checksum, s_entry_pc, cpu, resume_pc_ok, &pc)
              : kBootStateRejected;
    // A blob came from malloc in the request, a file buffer from the boot state code, and each
    // goes back the way it came.
    if (blob) std::free(bytes);
    else boot_state_buffer_release(bytes);
    const double boot_ms = ms_since(t0);
    if (r != kBootStateLoaded) {
        if (r == kBootStateBadResume)
            std::fprintf(stderr, "savestate: LOAD FAILED slot %d — resume pc=0x%08X (null/undispatchable)%s\n", slot, pc,
                         blob ? " [blob]" : "");
        else if (blob)
            std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", len, s_entry_pc);
        else
            std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s\n", slot, path);
        s_load_failed = 1;
        state_frontend_notify(1, slot, 0);
        finish(0);
        return;
    }
    const auto t1 = std::chrono::steady_clock::now();
    // Flags, status and notices are settled before resume_restored, because inside the scheduler
    // nothing after that call would run.
    s_load_completed = 1;
    finish(1);
    state_frontend_state_loaded();
    std::fprintf(stderr, "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n",
                 slot, cpu->pc, boot_ms, ms_since(t1), ms_since(t0), blob ? " [blob]" : "");
    state_frontend_notify(1, slot, 1);
    resume_restored(cpu);
}

}  // namespace

// ---- configuration and paths ----

void savestate_set_disc_scope(int disc) {
    // Affects the names built from now on. Set it before savestate_configure if the report on
    // states without a disc token is wanted, as that call tests the token.
    if (disc > 0)
        std::snprintf(s_disc_token, sizeof s_disc_token, "_disc%d", disc);
    else
        s_disc_token[0] = 0;
}

// Chooses one of three layouts: no root uses the working directory, a root without a BIOS token
// uses the root itself, and both together use root/token after old files have been sorted.
void savestate_configure(const char* save_root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum) {
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry_pc;
    s_configured = 1;
    // Starts preparing the state buffers ahead of use; savestate_poll holds loads back while that
    // is going on.
    boot_state_warm_buffers();
    s_root[0] = s_bios_token[0] = s_dir[0] = 0;
    if (!save_root || !save_root[0]) return;
    if (!bios_token || !bios_token[0]) {
        copy_cut(s_dir, sizeof s_dir, save_root);
        make_dirs(s_dir);
        return;
    }
    copy_cut(s_root, sizeof s_root, save_root);
    // Trims trailing separators so that the joined paths have just one, but keeps a root that is
    // only "/".
    for (size_t n = std::strlen(s_root); n > 1 && is_sep(s_root[n - 1]); --n) s_root[n - 1] = 0;
    copy_cut(s_bios_token, sizeof s_bios_token, bios_token);
    s_openbios_wordsum = openbios_wordsum;
    migrate_legacy(openbios_wordsum);
    const int n = std::snprintf(s_dir, sizeof s_dir, "%s/%s", s_root, s_bios_token);
    // A joined path that does not fit falls back to the root, rather than using a folder with a
    // cut-off name.
    if (n < 0 || size_t(n) >= sizeof s_dir) copy_cut(s_dir, sizeof s_dir, s_root);
    make_dirs(s_dir);
    if (s_disc_token[0]) report_undiscovered_disc_states();
}

const char* savestate_dir() { return s_dir; }
const char* savestate_root_dir() { return s_root; }
const char* savestate_bios_token() { return s_bios_token; }
uint32_t savestate_openbios_wordsum() { return s_openbios_wordsum; }

void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc) {
    if (bios_checksum) *bios_checksum = s_bios_checksum;
    if (entry_pc) *entry_pc = s_entry_pc;
}

// The single source of state file names for saves, loads and queries. Returns 0 before
// configuration, for a slot out of range, or when the buffer would cut the path short.
int savestate_slot_path(int slot, char* buf, size_t size) {
    if (!slot_ok(slot) || !buf || !size) return 0;
    const int n = std::snprintf(buf, size, "%s%sstate_%08X%s_slot%02d.pst", s_dir, s_dir[0] ? "/" : "", s_entry_pc,
                                s_disc_token, slot);
    return n > 0 && size_t(n) < size;
}

// An empty file counts as no state.
int savestate_slot_exists(int slot) {
    char path[kPathBytes];
    uint64_t size = 0;
    return savestate_slot_path(slot, path, sizeof path) &&
           KestrovanV4::host_regular_file_size(path, size) == KestrovanV4::HostReadStatus::Ok && size > 0;
}

// The output is 0 on failure. Passing null for it turns the call into a plain test that the slot
// holds a non-empty file.
int savestate_slot_mtime(int slot, std::time_t* out) {
    if (out) *out = 0;
    char path[kPathBytes];
    struct stat st;
    if (!savestate_slot_path(slot, path, sizeof path) || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size <= 0)
        return 0;
    if (out) *out = st.st_mtime;
    return 1;
}

// Hands out the file's bytes as stored, in a malloc'd buffer that the caller must free. Both
// outputs are cleared first, so a failure leaves null and 0.
int savestate_read_slot(int slot, uint8_t** out, size_t* out_len) {
    if (!out || !out_len) return 0;
    *out = nullptr;
    *out_len = 0;
    char path[kPathBytes];
    if (!savestate_slot_path(slot, path, sizeof path)) return 0;
    std::string bytes;
    if (KestrovanV4::host_read_file(path, kSlotFileCap, bytes) != KestrovanV4::HostReadStatus::Ok || bytes.empty())
        return 0;
    uint8_t* b = static_cast<uint8_t*>(std::malloc(bytes.size()));
    if (!b) return 0;
    std::memcpy(b, bytes.data(), bytes.size());
    *out = b;
    *out_len = bytes.size();
    return 1;
}

// Writes ready-made file bytes on the calling thread, as they are: nothing is compressed or
// validated, and no picture is made.
int savestate_write_slot(int slot, const uint8_t* data, size_t len) {
    if (!data || !len) return 0;
    char path[kPathBytes];
    if (!savestate_slot_path(slot, path, sizeof path)) {
        std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n", slot,
                     s_dir, s_configured);
        return 0;
    }
    if (s_dir[0]) make_dirs(s_dir);
    int err = 0;
    if (!write_atomic(path, data, len, &err)) {
        std::fprintf(stderr, "savestate: write_slot('%s') %zu bytes failed: %s (the previous file is kept)\n", path, len,
                     std::strerror(err));
        return 0;
    }
    return 1;
}

int savestate_slot_compatible(int slot, char* reason, size_t reason_size) {
    if (reason && reason_size) reason[0] = 0;
    // Returns 0 itself, so each refusal can store its short code and leave in one statement.
    auto say = [&](const char* text) {
        if (reason && reason_size) copy_cut(reason, reason_size, text);
        return 0;
    };
    if (!s_configured) return say("not_configured");
    char path[kPathBytes];
    if (!savestate_slot_path(slot, path, sizeof path)) return say("missing");
    std::string bytes;
    const KestrovanV4::HostReadStatus st = KestrovanV4::host_read_file(path, kBootStateMaxBytes, bytes);
    if (st == KestrovanV4::HostReadStatus::TooLarge) return say("too_large");
    if (st != KestrovanV4::HostReadStatus::Ok || bytes.empty()) return say("missing");
    // Past this point the buffer check supplies both the verdict and the reason text.
    return boot_state_check_buffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), s_bios_checksum,
                                   s_entry_pc, reason, reason_size);
}

// Takes the picture shown now, not the one from when the slot was saved, and writes it on the
// calling thread.
int savestate_capture_thumb(int slot) {
    char path[kPathBytes];
    if (!thumb_path(slot, path, sizeof path)) return 0;
    const std::vector<uint8_t> bytes = thumb_bytes();
    int err = 0;
    if (!write_atomic(path, bytes.data(), bytes.size(), &err)) {
        std::fprintf(stderr, "savestate: thumbnail %s not written: %s\n", path, std::strerror(err));
        return 0;
    }
    return 1;
}

// The pixel buffer must hold 128 * 96 = 12288 words; other dimensions are refused, as nothing is
// rescaled.
int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height) {
    if (!pixels || width != kSaveStateThumbW || height != kSaveStateThumbH) return 0;
    char path[kPathBytes];
    if (!thumb_path(slot, path, sizeof path)) return 0;
    std::string bytes;
    if (KestrovanV4::host_read_file(path, kThumbBytes, bytes) != KestrovanV4::HostReadStatus::Ok ||
        bytes.size() != kThumbBytes)
        return 0;
    PstCursor c = PstCursor::reader(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
    // The || operators evaluate from left to right, which makes the three reads follow the
    // header's order: magic, width, height.
    if (pst_r_u32(c) != kSaveStateThumbMagic || pst_r_u32(c) != uint32_t(kSaveStateThumbW) ||
        pst_r_u32(c) != uint32_t(kSaveStateThumbH))
        return 0;
    for (int i = 0; i < kSaveStateThumbW * kSaveStateThumbH; ++i) pixels[i] = pst_r_u32(c);
    return c.complete() ? 1 : 0;
}

// ---- requests and outcome ----

int savestate_request_save(int slot) { return netplay_refuses() ? 0 : queue_save(slot); }
int savestate_request_load(int slot) { return netplay_refuses() ? 0 : queue_load(slot); }
int savestate_request_save_protocol(int slot) { return queue_save(slot); }

int savestate_request_load_protocol(int slot) {
    // A blob left in the queue would win over the slot file in poll_load, so it is discarded
    // first.
    drop_blob();
    return queue_load(slot);
}

// Queues a state from memory. The bytes are copied, so the caller may release its own buffer on
// return. An earlier blob is replaced only after the new copy exists, so a refused call leaves it
// queued.
int savestate_request_load_blob_protocol(const uint8_t* data, size_t len) {
    if (!s_configured) {
        std::fprintf(stderr, "savestate: load_blob — not configured\n");
        return 0;
    }
    if (!data || !len || len > kBootStateMaxBytes) return 0;
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
        return 0;
    }
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(len));
    if (!copy) {
        std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", len);
        return 0;
    }
    std::memcpy(copy, data, len);
    drop_blob();
    s_load_blob = copy;
    s_load_blob_len = len;
    s_load_failed = 0;
    s_load_completed = 0;
    // Marks a load as queued; with a blob present, the 0 appears in messages and notices but
    // selects no file.
    s_load_pending = 0;
    s_load_wait_noted = 0;
    return 1;
}

void savestate_poll(CPUState* cpu, uint32_t pc) {
    // Comes before the early return, so a finished write is reported even when nothing new is
    // queued.
    report_write(false);
    if (!cpu || (s_save_pending < 0 && s_load_pending < 0)) return;
    if (s_save_pending >= 0) {
        // Saves go first, so a load queued with one cannot overwrite the machine before it is
        // captured. Inside the scheduler this call may not return, and the load is then picked up
        // by the next poll.
        poll_save(cpu, pc);
        if (s_save_pending >= 0) return;  // deferred: a queued load waits too
    }
    if (s_load_pending < 0) return;
    // A state resumes the game's own code, and the game's entry is not dispatched again after it:
    // a load queued during the BIOS boot (PSX_LOAD_SLOT) waits for the game start, so what the
    // start does (the boot-time store filter, the end of the boot turbo, the capture) has happened.
    if (fntrace_game_start_awaited()) {
        if (!s_load_wait_noted)
            std::fprintf(stderr, "savestate: slot %d load waits for the game to start\n", s_load_pending);
        s_load_wait_noted = 1;
        return;
    }
    // Nor does it meet memory the start-up's warm-up is still writing: the guest runs on meanwhile
    // instead of stopping for the page faults.
    if (boot_state_buffers_warming()) return;
    poll_load(cpu);
}

// Covers queued requests, not a file still being written; savestate_wait_writes deals with that.
int savestate_pending() { return s_save_pending >= 0 || s_load_pending >= 0 || s_load_blob ? 1 : 0; }

// Produces bare members without braces, for the caller to place inside its own object, such as
// "generation":3,"pending":0 and so on. Returns 0 if the text was cut.
int savestate_status_json(char* buf, size_t size) {
    if (!buf || !size) return 0;
    const int n = std::snprintf(buf, size,
                                "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
                                s_status_generation, s_status_pending, s_status_last_ok,
                                s_status_last_load ? "load" : "save", s_status_last_slot);
    return n > 0 && size_t(n) < size;
}

// Reading clears the flag, so one load is seen by one caller.
int savestate_take_load_completed() {
    const int v = s_load_completed;
    s_load_completed = 0;
    return v;
}
int savestate_take_load_failed() {
    const int v = s_load_failed;
    s_load_failed = 0;
    return v;
}
// Becomes set when a poll reports the failed write, which can be some time after the save was
// requested.
int savestate_take_save_failed() {
    const int v = s_save_failed;
    s_save_failed = 0;
    return v;
}
// 0 from the moment a save is queued until its file has been written and reported, and still 0 if
// it failed.
uint32_t savestate_last_save_pc() { return s_last_save_pc; }

// Blocks until the running write ends, then publishes its outcome just as a poll would.
void savestate_wait_writes() { report_write(true); }

// Passing null goes back to the steady clock.
void savestate_set_clock_for_tests(uint64_t (*now_ms_fn)()) { s_clock_for_tests = now_ms_fn; }

void savestate_reset_for_tests() {
    // The writer may still be using s_write, so it is joined before anything is reset. Its outcome
    // is dropped without a report.
    if (s_writer.joinable()) s_writer.join();
    s_write_done.store(0);
    s_configured = 0;
    s_bios_checksum = s_entry_pc = s_openbios_wordsum = 0;
    s_root[0] = s_bios_token[0] = s_dir[0] = s_disc_token[0] = 0;
    s_save_pending = s_load_pending = s_save_defer_slot = -1;
    s_load_wait_noted = 0;
    drop_blob();
    s_last_save_pc = 0;
    s_save_failed = s_load_failed = s_load_completed = 0;
    s_status_pending = s_status_last_ok = s_status_last_load = 0;
    s_status_last_slot = -1;
    s_status_generation = 0;
}
