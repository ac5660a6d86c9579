// Overlay capture. The emulation thread only copies (RAM and two bitmaps) and queues; formatting,
// Base64, hashing and syncing happen on the low-priority preserve writer, which sees nothing but
// its snapshot copies. The queue is bounded: at the bound a DMA writes synchronously instead of
// queueing another 2 MiB, so a disk that keeps failing cannot grow memory without end.
#include "overlay/overlay_capture.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/dirty_ram_guards.h"
#include "core/fntrace.h"
#include "core/memory.h"
#include "disc/crc32.h"
#include "overlay/capture_commit.h"
#include "overlay/overlay_loader.h"

namespace {

// Keeps a record of code that ran from RAM before a DMA replaces it, as JSON windows holding the
// bytes and the PCs seen there. overlay_capture_before_dma snapshots the outgoing state, queues
// it, then clears the bitmap bits of the pages about to change; overlay_capture_on_dma stores the
// incoming bytes per destination and switches capture on. Queued, fallback and manual writes all
// meet in write_and_commit_snapshot, which fills a temp file and passes it on for commit.
// s_q_mutex guards the queue links, depth and stop flag shared with the writer.
// overlay_capture_wait_pending drains the queue and joins the writer.
constexpr uint32_t kRam = 0x200000;
// One bit per 4-byte RAM word: 16384 * 32 * 4 = 0x200000 bytes. One bitmap word therefore spans
// 128 bytes, hence the shifts by 7, and 32 of them make a 4096-byte page.
constexpr uint32_t kBitmapWords = 16384;
constexpr int kRegionMax = 4096;
// Includes the snapshot being written, because the depth drops when an item is finished, not when
// the writer takes it off the list.
constexpr int kQueueMax = 4;

struct RegionCopy {
    uint32_t offset;
    uint32_t length;
    uint8_t* bytes;
};

struct QueueItem {
    CaptureSnapshot* snap;
    QueueItem* next;
    uint32_t attempts;
};

int s_enabled;
// Latched by the first non-empty DMA seen while enabled and after the game has started; until then
// nothing is preserved or written as JSON.
int s_active;
std::atomic<uint32_t> s_seq;
RegionCopy s_regions[kRegionMax];
int s_region_count;

// The queue's mutex and condition variable outlive static destruction too: the writer may still
// wait on them when a run ends early.
std::mutex& s_q_mutex = *new std::mutex;
std::condition_variable& s_q_cv = *new std::condition_variable;
QueueItem* s_q_head;
QueueItem* s_q_tail;
int s_q_depth;
bool s_q_stop;
// Never destroyed: a run that ends before shutdown drains it (an early exit after start-up)
// must not meet a joinable thread's destructor, which would abort the process.
std::thread& s_writer = *new std::thread;

CaptureSnapshot* (*s_take_autocapture_job)();
void (*s_reset_autocapture)();

void default_sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
void (*s_sleep)(uint32_t) = default_sleep;

inline bool bit(const uint32_t* bm, uint32_t word_index) { return (bm[word_index >> 5] >> (word_index & 31)) & 1; }

// Tests whole bitmap words, so start rounds down and end rounds up to 128 bytes. The range 0x1000
// to 0x2000 reads words 32 to 63.
bool any_exec(const uint32_t* bm, uint32_t start, uint32_t end) {
    for (uint32_t w = start >> 7; w < (end + 127) >> 7 && w < kBitmapWords; ++w)
        if (bm[w]) return true;
    return false;
}

// Takes one item at a time and writes it without holding the mutex, so a slow disk does not block
// an enqueue. A failed item goes back to the tail, which lets the others have their turn, and its
// depth slot stays taken.
void writer_loop() {
    // On Linux this call with id 0 changes the calling thread alone, so the emulation thread keeps
    // its own priority.
    setpriority(PRIO_PROCESS, 0, 10);
    for (;;) {
        QueueItem* item;
        {
            std::unique_lock<std::mutex> lock(s_q_mutex);
            s_q_cv.wait(lock, [] { return s_q_head || s_q_stop; });
            // Stop is obeyed only once the list is empty, so a shutdown still writes what was
            // queued before it.
            if (!s_q_head) return;
            item = s_q_head;
            s_q_head = item->next;
            // Without this the next enqueue would link its item behind one that has already left
            // the list.
            if (!s_q_head) s_q_tail = nullptr;
            item->next = nullptr;
        }
        CaptureSnapshot* s = item->snap;
        s->commit_result = write_and_commit_snapshot(s->page_words, s->pages, s->dispatch_pcs, s->exec_pcs, s->ram,
                                                     "preserve-outgoing", s->sequence);
        if (s->commit_result) {
            capture_snapshot_free(s);
            delete item;
            std::lock_guard<std::mutex> lock(s_q_mutex);
            --s_q_depth;
            continue;
        }
        ++item->attempts;
        {
            std::lock_guard<std::mutex> lock(s_q_mutex);
            // Before shutdown a failing snapshot is retried without limit. Once stopping, it is
            // dropped at five attempts, and attempts made before the stop count too, so the join
            // in overlay_capture_wait_pending can end.
            if (s_q_stop && item->attempts >= 5) {
                std::fprintf(stderr,
                             "kestrovan: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
                capture_snapshot_free(s);
                delete item;
                --s_q_depth;
                continue;
            }
            if (s_q_tail)
                s_q_tail->next = item;
            else
                s_q_head = item;
            s_q_tail = item;
        }
        // Waits 100, 200 and 300 ms, then 1000 ms each time. The item is back on the list but can
        // still be read here, since no other thread unlinks or frees items.
        s_sleep(item->attempts <= 3 ? item->attempts * 100 : 1000);
    }
}

bool preserve_writer_start() {
    std::lock_guard<std::mutex> lock(s_q_mutex);
    // Makes repeated calls harmless. After a join the thread is no longer joinable, so a later
    // call clears the stop flag and starts a new writer.
    if (s_writer.joinable()) return true;
    s_q_stop = false;
    try {
        s_writer = std::thread(writer_loop);
    } catch (...) {
        return false;
    }
    return true;
}

void base64(const uint8_t* p, size_t n, std::string* out) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // Packs three bytes into 24 bits and cuts them into four 6-bit indexes; the top one needs
        // no mask. Bytes 4D 61 6E give 19, 22, 5, 46, which is "TWFu".
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        const char q[4] = {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
        out->append(q, 4);
    }
    // One leftover byte gives two characters and two pads (4D becomes "TQ=="), two give three
    // characters and one pad (4D 61 becomes "TWE=").
    if (n - i == 1) {
        const uint32_t v = uint32_t(p[i]) << 16;
        const char q[4] = {k[v >> 18], k[(v >> 12) & 63], '=', '='};
        out->append(q, 4);
    } else if (n - i == 2) {
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8;
        const char q[4] = {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
        out->append(q, 4);
    }
}

// Lists the set bits as quoted addresses with the top bit added, so offset 0x10000 prints as
// "0x80010000". start must be a multiple of 4; a range with no set bits gives "[]".
void pc_list(const uint32_t* bm, uint32_t start, uint32_t size, std::string* out) {
    out->push_back('[');
    bool first = true;
    char buf[16];
    for (uint32_t a = start; a < start + size; a += 4) {
        if (!bit(bm, a >> 2)) continue;
        std::snprintf(buf, sizeof buf, "\"0x%08X\"", a | 0x80000000u);
        if (!first) out->append(", ");
        out->append(buf);
        first = false;
    }
    out->push_back(']');
}

void window_json(uint32_t first_page, uint32_t count, const uint32_t* dispatch_pcs, const uint32_t* exec_pcs,
                 const uint8_t* ram, bool* first, std::string* out) {
    const uint32_t start = first_page * 4096;
    uint32_t size = count * 4096;
    // Adds one word past the window unless the window ends at the top of RAM, where reading on
    // would leave the buffer. Pages 16 and 17 give start 0x10000 and size 8196; a run ending with
    // page 511 gets no guard. The guard word's bits also count in the scan and lists below.
    const uint32_t guard = start + size < kRam ? 4 : 0;
    size += guard;
    bool any = false;
    for (uint32_t a = start; a < start + size && !any; a += 4) any = bit(exec_pcs, a >> 2) || bit(dispatch_pcs, a >> 2);
    if (!any) return;
    // The caller shares this flag across windows, so skipped windows leave no stray comma.
    if (!*first) out->append(",\n");
    *first = false;
    char buf[64];
    out->append("  {\n    \"schema\": \"kestrovan overlay capture v2\",\n");
    std::snprintf(buf, sizeof buf, "    \"load_addr\": \"0x%08X\",\n", start | 0x80000000u);
    out->append(buf);
    std::snprintf(buf, sizeof buf, "    \"size\": %u,\n    \"guard_bytes\": %u,\n", size, guard);
    out->append(buf);
    out->append("    \"bytes_b64\": \"");
    base64(ram + start, size, out);
    out->append("\",\n    \"executed_pcs\": ");
    pc_list(exec_pcs, start, size, out);
    out->append(",\n    \"dispatch_entry_pcs\": ");
    pc_list(dispatch_pcs, start, size, out);
    out->append(",\n    \"function_entry_pcs\": [],\n    \"seeds\": ");
    pc_list(dispatch_pcs, start, size, out);
    out->append("\n  }");
}

}  // namespace

// Turns each run of set pages into one window, but cuts runs at page 16 and at the region floor.
// With the floor at page 128, set pages 126 to 129 give two windows, 126-127 and 128-129. pages
// must hold 16 words.
void capture_json_text(const uint32_t* pages, const uint32_t* dispatch_pcs, const uint32_t* exec_pcs,
                       const uint8_t* ram, std::string* out) {
    out->assign("[\n");
    bool first = true;
    uint32_t floor_page = g_overlay_region_floor / 4096;
    // The clamps keep the zone limits ascending and inside RAM; a floor of page 16 just leaves the
    // middle zone empty.
    if (floor_page < 16) floor_page = 16;
    if (floor_page > 512) floor_page = 512;
    const uint32_t zones[4] = {0, 16, floor_page, 512};
    for (int z = 0; z < 3; ++z) {
        uint32_t p = zones[z];
        while (p < zones[z + 1]) {
            if (!((pages[p >> 5] >> (p & 31)) & 1)) {
                ++p;
                continue;
            }
            const uint32_t run = p;
            while (p < zones[z + 1] && ((pages[p >> 5] >> (p & 31)) & 1)) ++p;
            window_json(run, p - run, dispatch_pcs, exec_pcs, ram, &first, out);
        }
    }
    out->append("\n]\n");
}

// Marks pages with executed bits in the range [a, b) and in one neighbour page on each side. For
// 0x10000 to 0x12000 it checks pages 15 to 18. An empty range returns a cleared mask.
void capture_executed_pages(const uint32_t* exec_pcs, uint32_t a, uint32_t b, uint32_t pages[16]) {
    std::memset(pages, 0, 16 * sizeof(uint32_t));
    if (a >= b) return;
    uint32_t first = a / 4096, last = (b - 1) / 4096;
    if (first > 0) --first;
    last = last < 511 ? last + 1 : 511;
    for (uint32_t p = first; p <= last && p < 512; ++p)
        for (uint32_t w = 0; w < 32; ++w)
            if (exec_pcs[p * 32 + w]) {
                pages[p >> 5] |= 1u << (p & 31);
                break;
            }
}

uint64_t capture_next_sequence() { return uint64_t(s_seq.fetch_add(1) + 1); }

// Returns a snapshot the caller owns, or null if memory runs out. The page mask is built from the
// copied bitmap, so both describe the same moment.
CaptureSnapshot* capture_snapshot_create(uint32_t a, uint32_t b) {
    // Zeroed so that capture_snapshot_free can be used on a half-built snapshot: unset pointers
    // are null, which free ignores.
    auto* s = static_cast<CaptureSnapshot*>(std::calloc(1, sizeof(CaptureSnapshot)));
    if (!s) return nullptr;
    s->ram = static_cast<uint8_t*>(std::malloc(kRam));
    s->dispatch_pcs = static_cast<uint32_t*>(std::malloc(kBitmapWords * 4));
    s->exec_pcs = static_cast<uint32_t*>(std::malloc(kBitmapWords * 4));
    s->pages = static_cast<uint32_t*>(std::calloc(16, 4));
    if (!s->ram || !s->dispatch_pcs || !s->exec_pcs || !s->pages) {
        capture_snapshot_free(s);
        return nullptr;
    }
    std::memcpy(s->ram, memory_get_ram_ptr(), kRam);
    std::memcpy(s->dispatch_pcs, g_dirty_ram_dispatch_pc_bitmap, kBitmapWords * 4);
    std::memcpy(s->exec_pcs, g_dirty_ram_exec_pc_bitmap, kBitmapWords * 4);
    capture_executed_pages(s->exec_pcs, a, b, s->pages);
    s->page_words = 16;
    s->sequence = capture_next_sequence();
    return s;
}

void capture_snapshot_free(CaptureSnapshot* s) {
    if (!s) return;
    std::free(s->ram);
    std::free(s->dispatch_pcs);
    std::free(s->exec_pcs);
    std::free(s->pages);
    std::free(s);
}

// On 1 the queue owns the snapshot and the writer may free it at once, so the caller must not
// touch it again. On 0 the caller still owns it.
int capture_preserve_enqueue(CaptureSnapshot* s) {
    if (!preserve_writer_start()) return 0;
    auto* item = new (std::nothrow) QueueItem{s, nullptr, 0};
    if (!item) return 0;
    std::lock_guard<std::mutex> lock(s_q_mutex);
    // The lock was released after the start call, so the writer's state is checked again here.
    if (s_q_depth >= kQueueMax || !s_writer.joinable()) {
        delete item;
        return 0;
    }
    if (s_q_tail)
        s_q_tail->next = item;
    else
        s_q_head = item;
    s_q_tail = item;
    ++s_q_depth;
    s_q_cv.notify_one();
    return 1;
}

uint64_t write_and_commit_snapshot(uint32_t page_words, const uint32_t* pages, const uint32_t* dispatch_pcs,
                                   const uint32_t* exec_pcs, const uint8_t* ram, const char* reason,
                                   uint64_t sequence) {
    // Pads a shorter mask with zeros, because the formatter always reads 16 words.
    uint32_t all[16] = {};
    std::memcpy(all, pages, (page_words < 16 ? page_words : 16) * 4);
    char temp[840];
    // The process id and sequence keep temp names apart between snapshots. A retry reuses its
    // sequence and so the same name, which is why a failed write removes the file below.
    std::snprintf(temp, sizeof temp, "%s.%lu.%llu.tmp", capture_commit_path(), static_cast<unsigned long>(::getpid()),
                  static_cast<unsigned long long>(sequence));
    std::string text;
    capture_json_text(all, dispatch_pcs, exec_pcs, ram, &text);
    const int fd = capture_open_new(temp);
    if (fd < 0) return 0;
    bool ok = true;
    size_t done = 0;
    while (ok && done < text.size()) {
        // A short write resumes at done; a zero or negative result fails the whole attempt and
        // returns 0.
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w <= 0) ok = false;
        else done += size_t(w);
    }
    // The data must be flushed before the commit, and close is checked too because it can report a
    // late write error.
    if (::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(temp);
        return 0;
    }
    return capture_commit_temp(temp, reason, sequence);
}

int overlay_capture_set_path(const char* path) {
    const char* p = path && *path ? path : "overlay_captures.json";
    const size_t n = std::strlen(p);
    // A rejected path leaves the previous one in force. The limit allows 767 bytes, which with the
    // process id, sequence and suffix still fits the temp name buffer.
    if (n >= 768) {
        std::fprintf(stderr, "kestrovan: overlay capture path is too long (%zu bytes)\n", n);
        return 0;
    }
    capture_commit_set_path(p);
    preserve_writer_start();
    return 1;
}

void overlay_capture_set_out_dir(const char* dir) {
    char path[768];
    std::snprintf(path, sizeof path, "%s/overlay_captures.json", dir ? dir : ".");
    capture_commit_set_path(path);
    preserve_writer_start();
}
void overlay_capture_init(const char* dir) { overlay_capture_set_out_dir(dir); }
void overlay_capture_set_enabled(int on) { s_enabled = on != 0; }
int overlay_capture_active() { return s_active; }
const char* overlay_capture_path() { return capture_commit_path(); }

void overlay_capture_on_dma(uint32_t dst, uint32_t len, const uint8_t* bytes) {
    if (!s_enabled || len == 0) return;
    if (!s_active) {
        if (!fntrace_is_game_started()) return;
        s_active = 1;
    }
    // Matches on the exact destination, so overlapping regions with different starts keep separate
    // entries.
    int i = 0;
    while (i < s_region_count && s_regions[i].offset != dst) ++i;
    if (i < s_region_count) {
        RegionCopy& r = s_regions[i];
        // Unchanged bytes end here, which also skips the loader's cache check.
        if (r.length == len && r.bytes && std::memcmp(r.bytes, bytes, len) == 0) return;
        // Copies before freeing, so a failed allocation leaves the old region intact.
        auto* copy = static_cast<uint8_t*>(std::malloc(len));
        if (!copy) return;
        std::memcpy(copy, bytes, len);
        std::free(r.bytes);
        r.bytes = copy;
        r.length = len;
    } else {
        if (s_region_count >= kRegionMax) return;
        auto* copy = static_cast<uint8_t*>(std::malloc(len));
        if (!copy) return;
        std::memcpy(copy, bytes, len);
        s_regions[s_region_count++] = RegionCopy{dst, len, copy};
    }
    overlay_loader_check_cache();
}

// Must run while RAM still holds the outgoing code. Works in whole pages: dst 0x80012340 with len
// 0x1000 gives start 0x12000, e 0x13340, last page 0x13 and f 0x14000.
void overlay_capture_before_dma(uint32_t dst, uint32_t len) {
    if (!s_enabled || !s_active || len == 0) return;
    const uint32_t start = dst & 0x1FF000;
    const uint32_t e = (dst & 0x1FFFFF) + len;
    uint32_t last_page, f;
    // The first test catches a 32-bit wrap of the sum, the second a transfer past the end of RAM;
    // both then cover everything up to the last page.
    if (e >= (dst & 0x1FFFFF) && e <= kRam) {
        last_page = (e - 1) / 4096;
        f = (last_page + 1) * 4096;
    } else {
        last_page = 511;
        f = kRam;
    }
    if (!any_exec(g_dirty_ram_exec_pc_bitmap, start, f)) return;
    bool queued = false;
    if (CaptureSnapshot* s = capture_snapshot_create(start, f)) {
        queued = capture_preserve_enqueue(s) != 0;
        if (!queued) capture_snapshot_free(s);
    }
    // Reached when the copy could not be made or queued. It writes straight from live RAM and
    // holds up the caller until the file is done.
    if (!queued) {
        uint32_t pages[16];
        capture_executed_pages(g_dirty_ram_exec_pc_bitmap, start, f, pages);
        const uint64_t r = write_and_commit_snapshot(16, pages, g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_exec_pc_bitmap,
                                                     memory_get_ram_ptr(), "preserve-sync-fallback",
                                                     capture_next_sequence());
        if (r == 0)
            std::fprintf(stderr, "kestrovan: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n");
    }
    // Runs even if preserving failed, so old PCs are never paired with the new bytes. Neighbour
    // pages in the snapshot keep their bits. For 0x12000 to 0x14000 this clears 64 bitmap words
    // from index 0x240.
    std::memset(&g_dirty_ram_exec_pc_bitmap[start >> 7], 0, (f - start) / 128 * 4);
    std::memset(&g_dirty_ram_dispatch_pc_bitmap[start >> 7], 0, (f - start) / 128 * 4);
    for (uint32_t p = start / 4096; p <= last_page; ++p) g_dirty_ram_exec_page_bitmap[p >> 5] &= ~(1u << (p & 31));
}

void overlay_capture_write_json() {
    if (!s_active) return;
    uint32_t pages[16] = {};
    for (uint32_t p = 0; p < 512; ++p)
        if (any_exec(g_dirty_ram_exec_pc_bitmap, p * 4096, p * 4096 + 4096)) pages[p >> 5] |= 1u << (p & 31);
    write_and_commit_snapshot(16, pages, g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_exec_pc_bitmap,
                              memory_get_ram_ptr(), "shutdown-or-manual", capture_next_sequence());
}

// The leftover periodic job is queued before the stop flag is set, so the draining writer still
// gives it its retries. A job that already committed is just freed.
void overlay_capture_wait_pending() {
    if (CaptureSnapshot* job = s_take_autocapture_job ? s_take_autocapture_job() : nullptr) {
        if (job->commit_result) {
            capture_snapshot_free(job);
        } else if (!capture_preserve_enqueue(job)) {
            std::fprintf(stderr, "kestrovan: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
            capture_snapshot_free(job);
        }
    }
    {
        std::lock_guard<std::mutex> lock(s_q_mutex);
        if (!s_writer.joinable()) return;
        s_q_stop = true;
        s_q_cv.notify_all();
    }
    // Joined after the lock is released, since the writer needs the mutex to finish.
    s_writer.join();
}

uint32_t overlay_capture_count() { return uint32_t(s_region_count); }

uint32_t overlay_capture_get_region_crc(uint32_t a, uint32_t size) {
    // Gaps between regions hash as zeros. Asking for at least one byte keeps a null result meaning
    // failure, as calloc may return null for size 0.
    auto* buf = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
    if (!buf) return 0;
    for (int i = 0; i < s_region_count; ++i) {
        const RegionCopy& r = s_regions[i];
        // Takes regions that start inside the range and cuts them at its end; the first offset
        // test keeps the subtraction from wrapping. With a 0x1000 and size 0x100, a region at
        // 0x10C0 of length 0x80 copies 0x40 bytes to 0xC0. Later entries overwrite earlier ones.
        if (!r.bytes || r.offset < a || r.offset - a >= size) continue;
        const uint32_t at = r.offset - a;
        const uint32_t n = r.length < size - at ? r.length : size - at;
        std::memcpy(buf + at, r.bytes, n);
    }
    const uint32_t crc = crc32_compute(buf, size);
    std::free(buf);
    return crc;
}

// Either hook may be null. A snapshot returned by take_job becomes this code's to queue or free.
void overlay_capture_set_autocapture_hooks(CaptureSnapshot* (*take_job)(), void (*reset)()) {
    s_take_autocapture_job = take_job;
    s_reset_autocapture = reset;
}

void overlay_capture_set_sleep_for_tests(void (*sleep_ms)(uint32_t)) { s_sleep = sleep_ms ? sleep_ms : default_sleep; }
int overlay_capture_queue_depth() {
    std::lock_guard<std::mutex> lock(s_q_mutex);
    return s_q_depth;
}

void overlay_capture_reset_for_tests() {
    if (s_reset_autocapture) s_reset_autocapture();
    // Joins the writer first, so the queue fields below can be reset without the lock.
    overlay_capture_wait_pending();
    for (int i = 0; i < s_region_count; ++i) std::free(s_regions[i].bytes);
    s_region_count = 0;
    s_enabled = 0;
    s_active = 0;
    s_seq = 0;
    s_q_depth = 0;
    s_q_stop = false;
    capture_commit_reset_for_tests();
    capture_commit_set_path(nullptr);
}
