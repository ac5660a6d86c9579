// The debug server: a loopback TCP listener whose I/O thread hands one request line per connection
// to the emulation thread, which runs it inside debug_server_poll between guest instructions.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/debug_server_cmds.h"
#include "debug/debug_server_internal.h"
#include "debug/debug_server_rings.h"
#include "debug/starvation_ring.h"

// The guest bus's load/store recording and the phase sources (execution core, shard loader).
void ls_suppress_begin();
void ls_suppress_end();
int psx_exec_phase();
uint32_t psx_get_in_exception();
uint32_t overlay_loader_native_inprogress();

namespace {
constexpr size_t kLineMax = 8191;
constexpr size_t kReplyInitial = 65536;
constexpr size_t kReplyMax = 67108864;
constexpr size_t kSendPiece = 1048576;
constexpr int kBusyWaitSteps = 30;
// A request line must arrive whole within this time: a client that trickles bytes would otherwise
// hold the one I/O thread for as long as it likes.
constexpr uint64_t kRequestDeadlineMs = 5000;

int& s_port = g_dbg_status.port;
std::atomic<int>& s_listen = g_dbg_status.listen_fd;
int& s_listen_err = g_dbg_status.listen_err;
std::atomic<int> s_io_running{0};
std::thread s_io_thread;
std::atomic<bool> s_started{false};
std::mutex s_io_mutex;
std::condition_variable s_io_resp_cv;
// 0 idle, 1 request pending, 2 reply ready. Written under the mutex; the poll peeks without it.
std::atomic<int> s_io_state{0};
char s_io_req[kLineMax + 1];
uint64_t s_io_gen;  // raised per posted request, so a late reply never answers a newer one
char* s_io_reply;   // handed over from the emulation thread with state 2
size_t s_io_reply_len;
uint64_t s_io_sent_gen;  // the request whose reply went out last
bool s_quit_pending;

// The reply being written by the running handler (emulation thread only).
char* s_resp_buf;
size_t s_resp_cap, s_resp_len;
size_t s_resp_cap_last;
bool s_resp_dropped;  // a line did not fit under the reply ceiling
int s_in_command;
// The connection the I/O thread is serving, so that a shutdown can end a read or send in progress.
std::mutex s_serving_mutex;
int s_serving_fd = -1;
std::atomic<uint64_t>& s_tcp_send_stall_ms = g_dbg_status.tcp_stall_ms;

// The event client and its outgoing lines. The emulation thread only appends under s_event_mutex;
// the I/O thread takes the queued text, then sends it without holding anything.
constexpr size_t kEventQueueMax = 1 << 20;
std::atomic<int>& s_client = g_dbg_status.client_fd;
std::mutex s_event_mutex;
std::string s_event_queue;
std::string s_event_unsent;  // I/O thread only: what the client's socket did not take yet
int s_wake_fd = -1;          // eventfd that wakes the I/O thread's poll

uint64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// --- Phase sampler --------------------------------------------------------------------------------
struct PhaseBucket {
    std::atomic<uint64_t> sec;
    std::atomic<uint32_t> total, interp, native, stat, gpu, exc;
};
PhaseBucket s_phase[64];
std::atomic<uint64_t> s_phase_samples_all, s_phase_interp_all;
struct HotSlot {
    std::atomic<uint32_t> addr;
    std::atomic<uint64_t> count;
};
HotSlot s_phot[4096], s_phots[4096];
std::atomic<uint64_t> s_phot_native_total, s_phot_static_total, s_phot_drops, s_phots_drops;
std::atomic<bool> s_sampler_started{false};

template <typename T>
void bump(std::atomic<T>& v) {
    v.store(v.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void hot_count(HotSlot* table, std::atomic<uint64_t>& drops, uint32_t a) {
    const uint32_t h = (a >> 2) * 0x9E3779B1u;
    for (uint32_t k = 0; k < 16; ++k) {
        HotSlot& s = table[(h + k) % 4096];
        const uint32_t held = s.addr.load(std::memory_order_relaxed);
        if (held == a) {
            bump(s.count);
            return;
        }
        if (held == 0) {
            s.addr.store(a, std::memory_order_relaxed);
            s.count.store(1, std::memory_order_relaxed);
            return;
        }
    }
    bump(drops);
}

void phase_sample() {
    const uint64_t sec = now_ms() / 1000;
    PhaseBucket& b = s_phase[sec % 64];
    if (b.sec.load(std::memory_order_relaxed) != sec) {
        b.sec.store(sec, std::memory_order_relaxed);
        for (auto* c : {&b.total, &b.interp, &b.native, &b.stat, &b.gpu, &b.exc}) c->store(0, std::memory_order_relaxed);
    }
    bump(b.total);
    bump(s_phase_samples_all);
    switch (psx_exec_phase()) {
    case 1:
        bump(b.interp);
        bump(s_phase_interp_all);
        break;
    case 2: {
        bump(b.native);
        bump(s_phot_native_total);
        if (const uint32_t a = overlay_loader_native_inprogress()) hot_count(s_phot, s_phot_drops, a);
        break;
    }
    case 3: {
        bump(b.stat);
        bump(s_phot_static_total);
        if (const uint32_t a = debug_server_last_fn_entry()) hot_count(s_phots, s_phots_drops, a);
        break;
    }
    case 4:
        bump(b.gpu);
        break;
    default:
        break;
    }
    if (psx_get_in_exception()) bump(b.exc);
}

void phase_sampler_main() {
    for (;;) {
        const timespec ms{0, 1000000};
        ::nanosleep(&ms, nullptr);
        phase_sample();
    }
}

}  // namespace

uint64_t debug_server_phase_bucket(int slot, uint32_t counts[6]) {
    const PhaseBucket& b = s_phase[slot & 63];
    const std::atomic<uint32_t>* c[6] = {&b.total, &b.interp, &b.native, &b.stat, &b.gpu, &b.exc};
    for (int i = 0; i < 6; ++i) counts[i] = c[i]->load(std::memory_order_relaxed);
    return b.sec.load(std::memory_order_relaxed);
}

void debug_server_phase_totals(uint64_t* samples, uint64_t* interp) {
    *samples = s_phase_samples_all.load(std::memory_order_relaxed);
    *interp = s_phase_interp_all.load(std::memory_order_relaxed);
}

void debug_server_phase_hot(int compiled, uint32_t addr[4096], uint64_t count[4096], uint64_t* total, uint64_t* drops) {
    const HotSlot* t = compiled ? s_phots : s_phot;
    for (int i = 0; i < 4096; ++i) {
        addr[i] = t[i].addr.load(std::memory_order_relaxed);
        count[i] = t[i].count.load(std::memory_order_relaxed);
    }
    *total = (compiled ? s_phot_static_total : s_phot_native_total).load(std::memory_order_relaxed);
    *drops = (compiled ? s_phots_drops : s_phot_drops).load(std::memory_order_relaxed);
}

uint64_t debug_server_monotonic_ms() { return now_ms(); }

namespace {
// --- Reply buffer ---------------------------------------------------------------------------------
void reply_append(const char* text, size_t n) {
    if (!s_in_command) return;
    const size_t need = s_resp_len + n + 2;
    if (need > s_resp_cap) {
        size_t cap = s_resp_cap ? s_resp_cap : kReplyInitial;
        while (cap < need && cap <= kReplyMax) cap *= 2;
        char* grown = cap > kReplyMax ? nullptr : static_cast<char*>(std::realloc(s_resp_buf, cap));
        if (!grown) {
            s_resp_dropped = true;
            return;
        }
        s_resp_buf = grown;
        s_resp_cap = cap;
    }
    std::memcpy(s_resp_buf + s_resp_len, text, n);
    s_resp_len += n;
    s_resp_buf[s_resp_len++] = '\n';
    s_resp_buf[s_resp_len] = 0;
}

// A reply that lost a line to the ceiling ends with an error saying so (past the ceiling by the
// length of that one line), so the client never takes a cut reply for a whole one.
void reply_note_dropped(int id) {
    if (!s_resp_dropped) return;
    s_resp_dropped = false;
    JsonReply text;
    text.obj().num("id", id).flag("ok", false).str("error", "reply too large (over 64 MiB)").end();
    const size_t n = text.size();
    const size_t need = s_resp_len + n + 2;
    if (need > s_resp_cap) {
        char* grown = static_cast<char*>(std::realloc(s_resp_buf, need));
        if (!grown) return;
        s_resp_buf = grown;
        s_resp_cap = need;
    }
    std::memcpy(s_resp_buf + s_resp_len, text.c_str(), n);
    s_resp_len += n;
    s_resp_buf[s_resp_len++] = '\n';
    s_resp_buf[s_resp_len] = 0;
}

// --- Sockets --------------------------------------------------------------------------------------
void send_all(int fd, const char* data, size_t n) {
    const uint64_t start = now_ms();
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    size_t sent = 0;
    bool timed_out = false;
    while (sent < n) {
        if (now_ms() - start >= 15000) {
            timed_out = true;
            break;
        }
        const size_t piece = n - sent < kSendPiece ? n - sent : kSendPiece;
        const ssize_t k = ::send(fd, data + sent, piece, MSG_NOSIGNAL);
        if (k <= 0) {
            timed_out = k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            break;
        }
        sent += size_t(k);
        starvation_watchdog_heartbeat();
    }
    if (flags >= 0) fcntl(fd, F_SETFL, flags);
    const uint64_t spent = now_ms() - start;
    s_tcp_send_stall_ms.fetch_add(spent, std::memory_order_relaxed);
    // A client that stopped reading (not one that left): the record says when the server let go.
    if (timed_out && s_io_running.load()) {
        std::printf("kestrovan: debug server gave up a reply after %llu ms: the client took %zu of %zu bytes\n",
                    static_cast<unsigned long long>(spent), sent, n);
        std::fflush(stdout);
    }
}

// One line of at most 8,191 bytes, whole within the request deadline; false when the peer left,
// was too slow (recorded on stdout) or the server stops before a line.
bool read_line(int fd, char (&line)[kLineMax + 1]) {
    const uint64_t start = now_ms(), deadline = start + kRequestDeadlineMs;
    size_t len = 0;
    while (len < kLineMax) {
        const uint64_t now = now_ms();
        if (!s_io_running.load()) return false;
        if (now >= deadline) {
            std::printf("kestrovan: debug server dropped a client after %llu ms: no whole request line within %llu ms "
                        "(%zu bytes)\n",
                        static_cast<unsigned long long>(now - start), static_cast<unsigned long long>(kRequestDeadlineMs),
                        len);
            std::fflush(stdout);
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        const uint64_t wait = deadline - now < 1000 ? deadline - now : 1000;
        const int ready = ::poll(&p, 1, int(wait));
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        const ssize_t k = ::recv(fd, line + len, kLineMax - len, MSG_DONTWAIT);
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (k <= 0) return false;
        const char* nl = static_cast<const char*>(std::memchr(line + len, '\n', size_t(k)));
        if (nl) {
            len = size_t(nl - line);
            if (len && line[len - 1] == '\r') --len;
            line[len] = 0;
            return true;
        }
        len += size_t(k);
    }
    if (line[len - 1] == '\r') --len;
    line[len] = 0;
    return true;
}

// Serves one request; true when the request asked to keep the connection for events.
bool serve_connection(int fd) {
    static char line[kLineMax + 1];
    if (!read_line(fd, line)) return false;
    const DebugRequest req(line);
    if (req.has("ping")) {
        static const char kPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
        send_all(fd, kPong, sizeof kPong - 1);
        return false;
    }
    char* reply = nullptr;
    size_t reply_len = 0;
    bool ready = false;
    uint64_t gen = 0;
    {
        std::unique_lock<std::mutex> lk(s_io_mutex);
        std::free(s_io_reply);  // a reply nobody waited for
        s_io_reply = nullptr;
        std::memcpy(s_io_req, line, std::strlen(line) + 1);
        gen = ++s_io_gen;
        s_io_state.store(1);
        int timeouts = 0;
        while (s_io_state.load() != 2 && s_io_running.load()) {
            if (s_io_resp_cv.wait_for(lk, std::chrono::milliseconds(1000)) == std::cv_status::timeout &&
                ++timeouts >= kBusyWaitSteps)
                break;
        }
        if (s_io_state.load() == 2) {
            reply = s_io_reply;
            reply_len = s_io_reply_len;
            s_io_reply = nullptr;
            s_io_state.store(0);
            ready = true;
        }
    }
    // The reply is ours now: the emulation thread's next poll never waits on this send.
    if (ready) {
        if (reply_len) send_all(fd, reply, reply_len);
        std::free(reply);
        std::lock_guard<std::mutex> lk(s_io_mutex);
        s_io_sent_gen = gen;
        s_io_resp_cv.notify_all();
    } else {
        static const char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
        send_all(fd, kBusy, sizeof kBusy - 1);
    }
    return ready && req.get_int("events", 0) == 1;
}

void close_connection(int fd) {
    // Unread request bytes would turn the close into a reset that can discard the reply in
    // flight: end our side, then drop what the peer still sends for a moment.
    ::shutdown(fd, SHUT_WR);
    timeval drain{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &drain, sizeof drain);
    char sink[4096];
    for (int k = 0; k < 64 && ::recv(fd, sink, sizeof sink, 0) > 0; ++k) {
    }
    ::close(fd);
}

void drop_client() {
    const int fd = s_client.exchange(-1);
    if (fd >= 0) ::close(fd);
    s_event_unsent.clear();
    std::lock_guard<std::mutex> lk(s_event_mutex);
    s_event_queue.clear();
}

// Sends what the event client can take now; the rest waits for the socket to drain.
void flush_events() {
    const int fd = s_client.load();
    if (fd < 0) return;
    {
        std::lock_guard<std::mutex> lk(s_event_mutex);
        if (s_event_unsent.empty())
            s_event_unsent.swap(s_event_queue);
        else if (!s_event_queue.empty() && s_event_unsent.size() < kEventQueueMax) {
            s_event_unsent += s_event_queue;
            s_event_queue.clear();
        }
    }
    size_t sent = 0;
    while (sent < s_event_unsent.size()) {
        const ssize_t k = ::send(fd, s_event_unsent.data() + sent, s_event_unsent.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k > 0) {
            sent += size_t(k);
            continue;
        }
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        drop_client();
        return;
    }
    s_event_unsent.erase(0, sent);
}

// The event client sends nothing more that we read: its bytes are dropped, its close ends it.
void read_client() {
    const int fd = s_client.load();
    char sink[4096];
    for (;;) {
        const ssize_t k = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (k > 0) continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        drop_client();
        return;
    }
}

void io_thread_main() {
    while (s_io_running.load()) {
        const int ls = s_listen.load();
        const int client = s_client.load();
        pollfd fds[3] = {{ls, POLLIN, 0}, {s_wake_fd, POLLIN, 0}, {client, short(POLLIN | (s_event_unsent.empty() ? 0 : POLLOUT)), 0}};
        if (::poll(fds, client >= 0 ? 3 : 2, 1000) < 0 && errno != EINTR) {
            const timespec ms{0, 5000000};
            ::nanosleep(&ms, nullptr);
        }
        if (!s_io_running.load()) break;
        if (fds[1].revents & POLLIN) {
            uint64_t n;
            if (::read(s_wake_fd, &n, sizeof n) < 0) {
            }
        }
        if (client >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) read_client();
        flush_events();
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (!debug_server_peer_allowed(fd)) {
            ::close(fd);
            continue;
        }
        {
            std::lock_guard<std::mutex> lk(s_serving_mutex);
            s_serving_fd = fd;
        }
        const bool keep = serve_connection(fd);
        {
            std::lock_guard<std::mutex> lk(s_serving_mutex);
            s_serving_fd = -1;
        }
        if (keep) {
            // A newer event client replaces the older one.
            drop_client();
            timeval none{0, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
            s_client.store(fd);
        } else {
            close_connection(fd);
        }
    }
}

// Runs one request line; the id it carried (0 for an empty line).
int run_request(const char* line) {
    s_resp_len = 0;
    s_resp_dropped = false;
    if (s_resp_buf) s_resp_buf[0] = 0;
    if (!*line) return 0;
    const DebugRequest req(line);
    char name[64];
    if (!req.get_str("cmd", name)) {
        size_t n = std::strlen(line);
        if (n > 63) n = 63;
        std::memcpy(name, line, n);
        while (n && (name[n - 1] == '\r' || name[n - 1] == ' ')) --n;
        name[n] = 0;
    }
    const int id = int(req.get_int("id", 0));
    if (const DebugCommand* c = debug_server_find_command(name)) {
        ls_suppress_begin();
        c->handler(id, req);
        ls_suppress_end();
        debug_server_wranges_changed();  // any command may have moved the write ranges
    } else {
        debug_server_send_error(id, "unknown command");
    }
    return id;
}
}  // namespace

// --- Reply writers ----------------------------------------------------------------------------------
void debug_server_send_line(const char* text) {
    if (text) reply_append(text, std::strlen(text));
}

void debug_server_send_text(const char* text, size_t n) { reply_append(text, n); }

void debug_server_send_error(int id, const char* msg) {
    JsonReply().obj().num("id", id).flag("ok", false).str("error", msg, kJsonEscapeSize - 1).send();
}

void debug_server_send_ok(int id) { JsonReply(id).send(); }

bool debug_server_in_command() { return s_in_command != 0; }
size_t debug_server_reply_capacity() { return s_resp_cap_last; }

void debug_server_run_line(const char* line, char** reply, size_t* reply_len) {
    s_in_command = 1;
    reply_note_dropped(run_request(line));
    s_in_command = 0;
    s_resp_cap_last = s_resp_cap;
    if (reply) *reply = s_resp_buf;
    if (reply_len) *reply_len = s_resp_len;
    s_resp_buf = nullptr;
    s_resp_cap = s_resp_len = 0;
}

void debug_server_capture(void (*fn)(void*), void* ctx, char** reply, size_t* reply_len) {
    s_in_command = 1;
    s_resp_len = 0;
    s_resp_dropped = false;
    fn(ctx);
    reply_note_dropped(0);
    s_in_command = 0;
    s_resp_cap_last = s_resp_cap;
    *reply = s_resp_buf;
    *reply_len = s_resp_len;
    s_resp_buf = nullptr;
    s_resp_cap = s_resp_len = 0;
}

// --- Lifecycle --------------------------------------------------------------------------------------
namespace {
void server_poll();
void server_shutdown();
}  // namespace

int debug_server_init(int port) {
    if (port > 0) s_port = port;
    debug_server_env_setup();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        s_listen_err = errno;
        std::printf("kestrovan: debug server socket() FAILED\n");
        return 0;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(s_port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        s_listen_err = errno;
        std::printf("kestrovan: debug server bind(%d) FAILED\n", s_port);
        std::fflush(stdout);
        ::close(fd);
        s_listen.store(-1);
        return 0;
    }
    // The I/O thread polls the listener with the event client; accept must never block it.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    if (s_wake_fd < 0) s_wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    s_listen.store(fd);
    std::printf("kestrovan: debug server LISTENING on 127.0.0.1:%d\n", s_port);
    std::fflush(stdout);
    if (!s_sampler_started.exchange(true)) {
        try {
            std::thread(phase_sampler_main).detach();
        } catch (...) {
        }
    }
    debug_server_rings_alloc();
    debug_server_fn_env_setup();
    debug_server_install_default_ranges();
    debug_server_hooks_attach();
    s_io_running.store(1);
    try {
        s_io_thread = std::thread(io_thread_main);
    } catch (...) {
        s_io_running.store(0);
    }
    s_started.store(true);
    g_dbg_hooks.shutdown = server_shutdown;
    g_dbg_hooks.poll = server_poll;
    // Every exit (a signal's, the quit command's, the end of the run) stops the server first: an
    // I/O thread still running when the static objects go would abort the process.
    static const bool s_exit_hook = std::atexit([] { debug_server_shutdown(); }) == 0;
    (void)s_exit_hook;
    return 1;
}

int debug_server_start_from_env() {
#if KESTROVAN_DEBUG_SERVER
    const char* v = std::getenv("KESTROVAN_DEBUG_PORT");
    if (!v || !*v) return 0;
    char* end = nullptr;
    const long port = std::strtol(v, &end, 10);
    if (*end || port <= 0 || port > 65535) {
        std::printf("kestrovan: KESTROVAN_DEBUG_PORT=%s is not a port; debug server not started\n", v);
        return 0;
    }
    return debug_server_init(int(port));
#else
    return 0;
#endif
}

namespace {
void server_poll() {
    if (s_in_command) return;
    if (s_io_state.load(std::memory_order_relaxed) != 1) return;
    static char line[kLineMax + 1];
    uint64_t gen;
    {
        std::lock_guard<std::mutex> lk(s_io_mutex);
        if (s_io_state.load() != 1) return;
        std::memcpy(line, s_io_req, sizeof line);
        gen = s_io_gen;
    }
    char* reply = nullptr;
    size_t reply_len = 0;
    debug_server_run_line(line, &reply, &reply_len);
    {
        std::lock_guard<std::mutex> lk(s_io_mutex);
        if (s_io_state.load() == 1 && s_io_gen == gen) {
            std::free(s_io_reply);
            s_io_reply = reply;
            s_io_reply_len = reply_len;
            s_io_state.store(2);
            s_io_resp_cv.notify_all();
        } else {
            std::free(reply);
        }
    }
    if (s_quit_pending) {
        // The client gets its ok before the server and the process go.
        std::unique_lock<std::mutex> lk(s_io_mutex);
        s_io_resp_cv.wait_for(lk, std::chrono::seconds(15), [&] { return s_io_sent_gen >= gen || !s_io_running.load(); });
        lk.unlock();
        psx_crash_trace_set_exit_origin("tcp_quit");
        std::printf("kestrovan: quit requested over the debug server\n");
        std::fflush(stdout);
        if (g_debug_server_quit_hook) g_debug_server_quit_hook();
        debug_server_shutdown();
        std::exit(0);
    }
}

}  // namespace

void debug_server_quit_after_reply() { s_quit_pending = true; }

namespace {
void server_shutdown() {
    g_dbg_hooks.poll = nullptr;
    s_io_running.store(0);
    const int ls = s_listen.exchange(-1);
    if (ls >= 0) {
        ::shutdown(ls, SHUT_RDWR);
        ::close(ls);
    }
    if (s_wake_fd >= 0) {
        const uint64_t one = 1;
        if (::write(s_wake_fd, &one, sizeof one) < 0) {
        }
    }
    {
        // A read or a send in progress ends now instead of at its time-out.
        std::lock_guard<std::mutex> lk(s_serving_mutex);
        if (s_serving_fd >= 0) ::shutdown(s_serving_fd, SHUT_RDWR);
    }
    if (s_io_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lk(s_io_mutex);
            s_io_resp_cv.notify_all();
        }
        if (s_io_thread.get_id() == std::this_thread::get_id())
            s_io_thread.detach();
        else
            s_io_thread.join();
    }
    drop_client();
    s_started.store(false);
}
}  // namespace

void debug_server_post_event(const char* text, size_t n) {
    if (s_client.load(std::memory_order_relaxed) < 0) return;
    bool wake;
    {
        std::lock_guard<std::mutex> lk(s_event_mutex);
        if (s_event_queue.size() + n + 1 > kEventQueueMax) {
            g_dbg_status.event_drops.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        wake = s_event_queue.empty();
        s_event_queue.append(text, n);
        s_event_queue += '\n';
    }
    if (wake && s_wake_fd >= 0) {
        const uint64_t one = 1;
        if (::write(s_wake_fd, &one, sizeof one) < 0) {
        }
    }
}
