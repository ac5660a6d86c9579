// Speed of the mod package layer, side by side in one process where there is a yardstick:
//   bench_mods inflate [rounds]      our DEFLATE decoder against zlib's inflate on a 64 MiB mix
//                                    (text, image-like, zero-heavy), interleaved, MB/s of output
//   bench_mods inflate-ours | inflate-zlib [MiB]   one decode of the same mix (for instruction
//                                    counts: callgrind --toggle-collect on the decoder)
//   bench_mods list ARCHIVE [rounds] read and list an archive, milliseconds
//   bench_mods manifest FILE [rounds] read a manifest, milliseconds
//   bench_mods install ARCHIVE ROOT  install an archive into a mods root (whole-process timing
//                                    against Python's zipfile extracting the same archive)
//   bench_mods scan ROOT [rounds]    scan a mods root, milliseconds (make_bench_fixtures.py makes
//                                    roots of 200 versions with and without 1 MiB payloads)
//   bench_mods resolve [rounds]      resolve plans of 25, 100 and 400 active packages (20 writes,
//                                    2 overlays of 64 KiB, 1 plugin, 3 options each), without and
//                                    with 10 % colliding pairs, and the share of payload reading
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "mods/mod_packages_inflate.h"
#include "mods/mod_packages_resolver.h"
#include "mods/mod_packages_zip.h"

using namespace KestrovanV4;

namespace {

// steady_clock cannot step backwards when the system time is adjusted, so the difference of two
// readings is a true duration. The epoch is arbitrary; a single reading means nothing by itself.
double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Samples of one measurement, one per round. All three figures need at least one sample in v.
struct Stats {
    std::vector<double> v;
    // Sorts v in place, so the round order is lost afterwards. With 9 samples it returns index 4,
    // the true middle; with an even count such as 4 it returns index 2, the upper of the two
    // middle values, without averaging.
    double median() {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    double lo() { return *std::min_element(v.begin(), v.end()); }
    double hi() { return *std::max_element(v.begin(), v.end()); }
};

// A third text, a third image-like rows, a third mostly zeros, in 1 MiB pieces.
std::vector<uint8_t> corpus(int mib = 64) {
    std::vector<uint8_t> out;
    // Widening to size_t before the shift keeps the byte count out of int range limits: 64 << 20
    // is 67108864, but 2048 << 20 would not fit an int.
    out.reserve(size_t(mib) << 20);
    // The fixed seed makes the corpus identical in each run, so instruction counts from separate
    // processes compare decodes of the same bytes.
    uint32_t seed = 12345;
    // A linear congruential generator that wraps modulo 2^32. Its low bits repeat with very short
    // periods, which is why the callers shift the value right before using it.
    auto rnd = [&] { return seed = seed * 1664525u + 1013904223u; };
    const char* words[] = {"the", "mod", "package", "manifest", "version", "feature", "option", "patch", "disc",
                           "sector", "widescreen", "texture", "value", "of", "and", "a", "is", "for"};
    for (int piece = 0; piece < mib; ++piece) {
        // Each case fills up to this mark and checks it before every byte, so a piece is exactly 1
        // MiB even if that cuts a word short.
        const size_t end = out.size() + (1u << 20);
        // Pieces rotate through the three kinds. The default 64 pieces give 22 of text and 21 of
        // each other kind.
        switch (piece % 3) {
        case 0:
            while (out.size() < end) {
                // The 18 must equal the number of entries in words; a larger value would index
                // past the array.
                const char* w = words[(rnd() >> 16) % 18];
                while (*w && out.size() < end) out.push_back(uint8_t(*w++));
                // One draw in 13 leaves remainder 0 and ends the line; the other separators are
                // spaces.
                if (out.size() < end) out.push_back((rnd() >> 20) % 13 ? ' ' : '\n');
            }
            break;
        case 1:
            for (size_t i = 0; out.size() < end; ++i) {
                const size_t x = i % 1024, y = i / 1024;
                // A gradient in rows of 1024 bytes with noise of 0 to 7 on top, wrapped to a byte.
                // For x = 300, y = 100 and noise 4 the sum is 100 + 200 + 4 = 304, stored as 48.
                out.push_back(uint8_t(x / 3 + y * 2 + ((rnd() >> 24) & 7)));
            }
            break;
        // About one byte in 64 gets a value from a second draw, which can itself be zero; the rest
        // are zero.
        default:
            while (out.size() < end) out.push_back((rnd() >> 16) % 64 == 0 ? uint8_t(rnd() >> 24) : 0);
        }
    }
    return out;
}

std::vector<uint8_t> deflate_raw(const std::vector<uint8_t>& in) {
    // The stream is produced by a single deflate call, so the output needs room for all of it up
    // front; it is cut to total_out afterwards.
    std::vector<uint8_t> out(compressBound(uLong(in.size())) + 1024);
    z_stream z{};
    // Negative window bits select raw DEFLATE, with no zlib header or checksum trailer.
    // zlib_inflate must pass the same -15 to read it.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

bool zlib_inflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, size_t size) {
    // The first round allocates and zeroes the buffer inside the timed span; later rounds pass the
    // same size and reuse it.
    out.resize(size);
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int r = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    // Z_STREAM_END alone would also accept a complete stream that decodes to fewer bytes, so the
    // length is checked too.
    return r == Z_STREAM_END && z.total_out == size;
}

int bench_inflate(int rounds) {
    const auto raw = corpus();
    const auto stream = deflate_raw(raw);
    std::printf("corpus %zu bytes, deflated %zu bytes (level 6)\n", raw.size(), stream.size());
    ModBuffer a;
    std::vector<uint8_t> b;
    Stats ours, zl, ratio;
    for (int r = 0; r < rounds; ++r) {
        // Both decoders run in every round, so slow drift in machine speed affects both. Each
        // timed span also includes the comparison with raw, which adds a similar cost to both
        // sides.
        double t0 = now_ms();
        if (!inflate_deflate(stream.data(), stream.size(), raw.size(), a) || !std::equal(a.begin(), a.end(), raw.begin(), raw.end()))
            return 1;
        double t1 = now_ms();
        if (!zlib_inflate(stream, b, raw.size()) || b != raw) return 1;
        double t2 = now_ms();
        // Decimal megabytes of output: the default corpus is about 67.1, so a decode of 100 ms
        // counts as 671 MB/s.
        const double mb = raw.size() / 1e6;
        ours.v.push_back(mb / ((t1 - t0) / 1e3));
        zl.v.push_back(mb / ((t2 - t1) / 1e3));
        // zlib's time over ours within the same round, so above 1 means ours is faster: 200 ms
        // against 100 ms gives 2.00. The printed median is taken over these ratios, not from the
        // two median speeds.
        ratio.v.push_back((t2 - t1) / (t1 - t0));
    }
    std::printf("ours  MB/s: median %.0f (min %.0f, max %.0f)\n", ours.median(), ours.lo(), ours.hi());
    std::printf("zlib  MB/s: median %.0f (min %.0f, max %.0f)\n", zl.median(), zl.lo(), zl.hi());
    std::printf("ours / zlib speed: median %.2f (min %.2f, max %.2f)\n", ratio.median(), ratio.lo(), ratio.hi());
    return 0;
}

// Reports only through the exit code, 0 when the output equals the corpus. Building and
// compressing the corpus happens in the same process, so a profile has to be limited to the
// decoder.
int decode_once(bool ours, int mib) {
    const auto raw = corpus(mib);
    const auto stream = deflate_raw(raw);
    if (ours) {
        ModBuffer out;
        return inflate_deflate(stream.data(), stream.size(), raw.size(), out) &&
                       std::equal(out.begin(), out.end(), raw.begin(), raw.end())
                   ? 0
                   : 1;
    }
    std::vector<uint8_t> out;
    return zlib_inflate(stream, out, raw.size()) && out == raw ? 0 : 1;
}

// Runs f once per round and stops with 1 at the first false, without printing statistics; f
// reports its own error. Whatever f creates locally is also destroyed inside the timed span.
template <class F>
int timed(const char* what, int rounds, F f) {
    Stats t;
    for (int r = 0; r < rounds; ++r) {
        const double t0 = now_ms();
        if (!f()) return 1;
        t.v.push_back(now_ms() - t0);
    }
    std::printf("%s: median %.2f ms (min %.2f, max %.2f)\n", what, t.median(), t.lo(), t.hi());
    return 0;
}

void noop_plugin() {}

// Binary mode keeps the bytes unchanged, so a hash taken from the string in memory also holds for
// the file. The folders come first because ofstream does not create them.
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(text.data(), std::streamsize(text.size()));
}

// A mods root of `count` feature-style packages; with `collide`, every tenth package also writes
// over the first write of the package before it with other bytes.
void make_resolve_root(const std::filesystem::path& root, int count, bool collide) {
    // Must stay equal to the disc hash that bench_resolve passes to resolve.
    const std::string disc(64, 'd');
    // Runs on across packages, so payloads differ from each other, yet restarts for each root, so
    // the roots with and without collisions hold the same payloads.
    uint32_t seed = 99;
    for (int k = 0; k < count; ++k) {
        char id[32];
        std::snprintf(id, sizeof id, "pkg%04d", k);
        const auto dir = root / "installed" / id / "1.0.0";
        std::string m = std::string("format_version = 6\nid = \"") + id + "\"\nversion = \"1.0.0\"\nname = \"P\"\n" +
                        "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + disc + "\"\n" +
                        "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n";
        for (int o = 0; o < 3; ++o)
            m += "[[option]]\nfeature = \"f\"\nid = \"o" + std::to_string(o) +
                 "\"\nlabel = \"O\"\ntype = \"integer\"\nmin = 0\nmax = 200\ndefault = 5\n";
        // Packages lie 0x1000 apart. Package 3 starts at 0x80103000 and its 20 four-byte writes, 8
        // apart, end before 0x8010309C, so they never reach package 4.
        const uint32_t base = 0x80100000u + uint32_t(k) * 0x1000u;
        for (int w = 0; w < 20; ++w)
            m += "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = " + std::to_string(base + 8u * uint32_t(w)) +
                 "\nexpected = \"00000000\"\nreplace = \"01020304\"\n";
        // Hits k = 1, 11, 21 and so on, giving 3 colliding pairs among 25 packages. Since k is at
        // least 1, base - 0x1000 is the first write of package k - 1.
        if (collide && k % 10 == 1)
            m += "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = " + std::to_string(base - 0x1000u) +
                 "\nexpected = \"00000000\"\nreplace = \"0a0b0c0d\"\n";
        for (int j = 0; j < 2; ++j) {
            std::string payload(65536, '\0');
            for (char& c : payload) c = char((seed = seed * 1664525u + 1013904223u) >> 24);
            const std::string name = std::string("p").append(std::to_string(j)).append(".bin");
            write_text(dir / name, payload);
            // Overlays are laid end to end on the disc: package 3, overlay 1 gets (3 * 2 + 1) *
            // 65536 = 458752, so payloads never overlap, even in the colliding roots.
            m += "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " + std::to_string((k * 2 + j) * 65536) +
                 "\nfile = \"" + name + "\"\nsha256 = \"" + fingerprint_text(payload) + "\"\n";
        }
        m += std::string("[[plugin]]\nfeature = \"f\"\nid = \"bench.") + id + "\"\n";
        // The id has to match the manifest's plugin entry, for example bench.pkg0007.
        mod_register_activation_plugin(std::string("bench.") + id, noop_plugin);
        write_text(dir / "manifest.toml", m);
    }
}

int bench_resolve(int rounds) {
    // The process id keeps simultaneous runs out of each other's folders.
    const auto tmp = std::filesystem::temp_directory_path() / ("kv_bench_resolve_" + std::to_string(::getpid()));
    for (bool collide : {false, true}) {
        for (int count : {25, 100, 400}) {
            const auto root = tmp / (std::to_string(count) + (collide ? "c" : ""));
            make_resolve_root(root, count, collide);
            ModPackageManager m(root);
            std::string error;
            // An ignored manifest counts as a failure, since resolve would otherwise be timed over
            // fewer packages than the printed count.
            if (!m.scan(&error) || !m.ignored_manifests().empty()) {
                std::fprintf(stderr, "scan: %s %s\n", error.c_str(),
                             m.ignored_manifests().empty() ? "" : m.ignored_manifests()[0].c_str());
                return 1;
            }
            Stats t, payload;
            size_t writes = 0, errors = 0;
            for (int r = 0; r < rounds; ++r) {
                double t0 = now_ms();
                const ModResolution plan = m.resolve("G", "", std::string(64, 'd'));
                t.v.push_back(now_ms() - t0);
                writes = plan.writes.size();
                errors = plan.errors.size();
                // The same payload reads and hashes on their own.
                t0 = now_ms();
                for (const auto& [id, versions] : m.packages())
                    for (const auto& [v, p] : versions)
                        for (const auto& o : p.overlays) {
                            ModBuffer bytes;
                            read_file(o.file, bytes);
                            // Testing the hash text makes use of its result, so the work being
                            // timed has a visible effect.
                            if (fingerprint_text({reinterpret_cast<const char*>(bytes.data()), bytes.size()}).empty()) return 1;
                        }
                payload.v.push_back(now_ms() - t0);
            }
            // The percentage divides the two medians, so 30 ms of payload work against a 40 ms
            // resolve prints 75 %. The two are timed separately, which makes it an estimate.
            // Writes and errors come from the last round.
            std::printf("%3d packages%s: resolve median %.2f ms (min %.2f, max %.2f); payload read+hash median %.2f ms "
                        "(%.0f %%); %zu writes, %zu errors\n",
                        count, collide ? ", 10 % colliding" : "", t.median(), t.lo(), t.hi(), payload.median(),
                        100.0 * payload.median() / t.median(), writes, errors);
        }
    }
    // With an error_code, a failed cleanup neither throws nor changes the exit status.
    std::error_code ec;
    std::filesystem::remove_all(tmp, ec);
    return 0;
}

}  // namespace

// Exit status is 0 on success, 1 when a benchmark fails and 2 for an unknown mode or a missing
// argument, which falls through to the usage text.
int main(int argc, char** argv) {
    if (std::string(argc > 1 ? argv[1] : "") == "resolve") return bench_resolve(argc > 2 ? std::atoi(argv[2]) : 11);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "inflate") return bench_inflate(argc > 2 ? std::atoi(argv[2]) : 9);
    if (mode == "inflate-ours") return decode_once(true, argc > 2 ? std::atoi(argv[2]) : 64);
    if (mode == "inflate-zlib") return decode_once(false, argc > 2 ? std::atoi(argv[2]) : 64);
    if (mode == "list" && argc > 2) {
        return timed("read and list", argc > 3 ? std::atoi(argv[3]) : 21, [&] {
            ModBuffer bytes;
            std::vector<ZipEntry> entries;
            std::string error;
            const bool ok = read_file(argv[2], bytes, &error) && read_zip_directory(bytes, entries, &error);
            if (!ok) std::fprintf(stderr, "%s\n", error.c_str());
            return ok;
        });
    }
    if (mode == "manifest" && argc > 2) {
        return timed("read manifest", argc > 3 ? std::atoi(argv[3]) : 21, [&] {
            ModPackage p;
            std::string error;
            const bool ok = ModPackageManager::read_manifest(argv[2], p, &error);
            if (!ok) std::fprintf(stderr, "%s\n", error.c_str());
            return ok;
        });
    }
    if (mode == "install" && argc > 3) {
        // Runs once and prints no time, because the whole process is timed from outside.
        ModPackageManager m(argv[3]);
        std::string error;
        if (m.install_archive(argv[2], nullptr, nullptr, &error)) return 0;
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (mode == "scan" && argc > 2) {
        return timed("scan", argc > 3 ? std::atoi(argv[3]) : 11, [&] {
            // A new manager each round keeps one scan from starting with the packages an earlier
            // one loaded into the object.
            ModPackageManager m(argv[2]);
            std::string error;
            const bool ok = m.scan(&error) && m.ignored_manifests().empty();
            if (!ok) std::fprintf(stderr, "%s %zu\n", error.c_str(), m.ignored_manifests().size());
            return ok;
        });
    }
    std::fprintf(stderr, "usage: bench_mods inflate [rounds] | inflate-ours|inflate-zlib [MiB] | list ARCHIVE | "
                         "manifest FILE | install ARCHIVE ROOT | scan ROOT | resolve [rounds]\n");
    return 2;
}
