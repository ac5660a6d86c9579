/*
 * Sampling and attribution are kept apart: a CPU-time signal handler stores bare instruction
 * addresses in a fixed array, and names are looked up only once the timer is off. Starting loads
 * the executable's symbols into a sorted function table and a list of interpreter spans, then arms
 * the timer. Stopping disarms it and sorts the stored addresses into kinds by name prefix or span.
 * The buffer, counter and tables are globals, so one profile runs at a time, and start must come
 * before stop.
 */
#include "host_profile.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/psx_bios_backend.h"

namespace {

struct Fn {
    uintptr_t lo, hi;
    std::string name;
};

// 1,048,576 samples; at one per millisecond of CPU time that is about 17 minutes.
constexpr size_t kMaxSamples = 1u << 20;
uintptr_t s_samples[kMaxSamples];
std::atomic<size_t> s_count;
std::vector<Fn> s_fns;                              // sorted by address, run-time addresses
std::vector<std::pair<uintptr_t, uintptr_t>> s_interp;  // the interpreter's source files' code spans

// Runs in signal context, so it takes no lock and allocates nothing.
void on_sample(int, siginfo_t*, void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    const uintptr_t ip = uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    const uintptr_t ip = uintptr_t(uc->uc_mcontext.pc);
#else
    // Address 0 lies in no function, so such samples count as kHostOther.
    const uintptr_t ip = 0;
    (void)uc;
#endif
    // The atomic add gives each sample its own slot. The count keeps rising once the array is
    // full, so readers must clamp it.
    const size_t i = s_count.fetch_add(1, std::memory_order_relaxed);
    if (i < kMaxSamples) s_samples[i] = ip;
}

int main_bias(dl_phdr_info* info, size_t, void* out) {
    *static_cast<uintptr_t*>(out) = info->dlpi_addr;  // the first object is the executable
    // Nonzero ends the walk, so later shared libraries cannot overwrite the bias.
    return 1;
}

// The executable's function symbols; local ones carry the source file named before them, and a
// file's span (its local functions, cold parts aside) also takes in its global functions.
bool load_symbols() {
    // The tables are built once and reused by later runs.
    if (!s_fns.empty()) return true;
    const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    void* map = fstat(fd, &st) == 0 ? mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    close(fd);
    if (map == MAP_FAILED) return false;
    const auto* base = static_cast<const uint8_t*>(map);
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
    uintptr_t bias = 0;
    dl_iterate_phdr(main_bias, &bias);
    if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_ident[EI_CLASS] == ELFCLASS64) {
        const auto* sh = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
        for (unsigned s = 0; s < eh->e_shnum; ++s) {
            if (sh[s].sh_type != SHT_SYMTAB) continue;
            const auto* sym = reinterpret_cast<const Elf64_Sym*>(base + sh[s].sh_offset);
            const char* names = reinterpret_cast<const char*>(base + sh[sh[s].sh_link].sh_offset);
            int span = -1;  // the interpreter file being read, as an index into s_interp
            for (size_t k = 0; k < sh[s].sh_size / sizeof(Elf64_Sym); ++k) {
                const Elf64_Sym& y = sym[k];
                const int type = ELF64_ST_TYPE(y.st_info);
                if (type == STT_FILE) {
                    // A new file symbol closes the previous file's span.
                    span = -1;
                    if (std::strncmp(names + y.st_name, "dirty_ram_interp", 16) == 0) {
                        // An inverted empty range, so the first function sets both ends:
                        // 0x100-0x140 then 0x180-0x1c0 gives 0x100-0x1c0.
                        s_interp.push_back({UINTPTR_MAX, 0});
                        span = int(s_interp.size()) - 1;
                    }
                }
                if (type != STT_FUNC || y.st_size == 0) continue;
                const uintptr_t lo = bias + y.st_value, hi = lo + y.st_size;
                s_fns.push_back({lo, hi, names + y.st_name});
                // ELF puts global symbols after all local ones, with no file of their own; without
                // the binding test they could stretch the last file's span.
                if (span >= 0 && ELF64_ST_BIND(y.st_info) == STB_LOCAL && !std::strstr(names + y.st_name, ".cold")) {
                    s_interp[size_t(span)].first = std::min(s_interp[size_t(span)].first, lo);
                    s_interp[size_t(span)].second = std::max(s_interp[size_t(span)].second, hi);
                }
            }
        }
    }
    // Names were copied into s_fns, so nothing points into the mapping any more.
    munmap(map, size_t(st.st_size));
    // Files that gave no local function still have an end of 0.
    s_interp.erase(std::remove_if(s_interp.begin(), s_interp.end(), [](auto& r) { return r.second == 0; }),
                   s_interp.end());
    std::sort(s_fns.begin(), s_fns.end(), [](const Fn& a, const Fn& b) { return a.lo < b.lo; });
    return !s_fns.empty();
}

const Fn* function_at(uintptr_t ip) {
    // Finds the first function starting above ip; the one before it is the only candidate, and an
    // ip past its end lies in a gap.
    auto it = std::upper_bound(s_fns.begin(), s_fns.end(), ip, [](uintptr_t a, const Fn& f) { return a < f.lo; });
    if (it == s_fns.begin()) return nullptr;
    --it;
    return ip < it->hi ? &*it : nullptr;
}

// A symbol's identifier: mangled names start with _Z and its length.
const char* plain(const std::string& name) {
    // _Z3foov becomes foov: the parameter suffix stays, which is harmless when comparing prefixes.
    const char* p = name.c_str();
    if (p[0] == '_' && p[1] == 'Z') {
        p += 2;
        while (*p >= '0' && *p <= '9') ++p;
    }
    return p;
}

// Compiled functions are named <prefix>_func_<key>: the prefix with "func_" of the function at
// fn, cut where `mark` stands in its name.
std::string prefix_of(const void* fn, const char* mark) {
    const Fn* f = function_at(reinterpret_cast<uintptr_t>(fn));
    if (!f) return {};
    const std::string id = plain(f->name);
    const size_t at = id.find(mark);
    // With mark "psx_dispatch", abc_psx_dispatch gives abc_func_.
    return at == std::string::npos ? std::string() : id.substr(0, at) + "func_";
}

}  // namespace

const char* host_code_kind_name(HostCodeKind k) {
    switch (k) {
    case kHostGameCode: return "compiled game code";
    case kHostBiosCode: return "compiled BIOS code";
    case kHostInterpreter: return "the interpreter";
    default: return "everything else";
    }
}

bool host_profile_start() {
    if (!load_symbols()) return false;
    // Cleared before the timer is armed, so no new sample is lost.
    s_count = 0;
    struct sigaction sa {};
    sa.sa_sigaction = on_sample;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPROF, &sa, nullptr);
    const itimerval every = {{0, 1000}, {0, 1000}};
    return setitimer(ITIMER_PROF, &every, nullptr) == 0;
}

HostProfile host_profile_stop() {
    const itimerval off = {};
    setitimer(ITIMER_PROF, &off, nullptr);
    // SIGPROF's default action ends the process, so a late signal must be ignored, not defaulted.
    signal(SIGPROF, SIG_IGN);
    HostProfile p;
    // The game's prefix from one of its rows, the BIOS's from the active backend's dispatch entry.
    std::string game, bios;
    if (g_psx_game_code && g_psx_game_code->count)
        game = prefix_of(reinterpret_cast<const void*>(g_psx_game_code->rows[0].fn), "func_");
    if (psx_bios_active && psx_bios_active->dispatch)
        bios = prefix_of(reinterpret_cast<const void*>(psx_bios_active->dispatch), "psx_dispatch");
    const size_t n = std::min(s_count.load(), kMaxSamples);
    for (size_t i = 0; i < n; ++i) {
        const uintptr_t ip = s_samples[i];
        const Fn* f = function_at(ip);
        HostCodeKind k = kHostOther;
        // An empty prefix would match every name, hence the empty() tests. Prefixes are tried
        // before interpreter spans.
        if (f && !game.empty() && std::strncmp(plain(f->name), game.c_str(), game.size()) == 0) k = kHostGameCode;
        else if (f && !bios.empty() && std::strncmp(plain(f->name), bios.c_str(), bios.size()) == 0) k = kHostBiosCode;
        else
            for (const auto& [lo, hi] : s_interp)
                if (ip >= lo && ip < hi) k = kHostInterpreter;
        ++p.samples[k];
    }
    return p;
}
