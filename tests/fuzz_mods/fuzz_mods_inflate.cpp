// Raw DEFLATE three ways: our table-driven decoder, the bit-at-a-time rules (the tests'
// reference) and zlib. Ours and the rules must agree on every stream, verdict and bytes; ours and
// zlib may differ only where the notes say the rules decide otherwise (an all-zero distance code
// refused, an incomplete code or an oversized header accepted). The first two input bytes give
// the declared size used when zlib cannot say it.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "deflate_reference.h"
#include "mods/mod_packages_inflate.h"

namespace {

constexpr size_t kZlibCap = size_t(1) << 23;

// zlib's raw inflate; -1 when it refuses, -2 when the output passes the cap, else the size.
long zlib_inflate(const uint8_t* in, size_t size, std::vector<uint8_t>& out) {
    out.resize(kZlibCap + 1);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) std::abort();
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = uInt(size);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int r = inflate(&z, Z_FINISH);
    const size_t produced = z.total_out;
    inflateEnd(&z);
    if (produced > kZlibCap) return -2;
    return r == Z_STREAM_END ? long(produced) : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t hint = size_t(data[0]) | size_t(data[1]) << 8;
    const uint8_t* stream = data + 2;
    const size_t length = size - 2;

    static std::vector<uint8_t> z;
    const long zlib = zlib_inflate(stream, length, z);
    if (zlib == -2) return 0;
    const size_t expected = zlib >= 0 ? size_t(zlib) : hint;

    KestrovanV4::ModBuffer ours;
    std::vector<uint8_t> rules;
    KestrovanV4::DeflateNotes notes;
    const bool ours_ok = KestrovanV4::inflate_deflate(stream, length, expected, ours, &notes);
    const bool rules_ok = modtest::reference_inflate(stream, length, expected, rules);
    if (ours_ok != rules_ok) std::abort();
    if (ours_ok && !std::equal(ours.begin(), ours.end(), rules.begin(), rules.end())) std::abort();
    if (!ours_ok && !ours.empty()) std::abort();

    if (zlib >= 0) {
        if (ours_ok && (ours.size() != size_t(zlib) || std::equal(ours.begin(), ours.end(), z.begin()) == false)) std::abort();
        if (!ours_ok && !notes.empty_distance_code) std::abort();
        // A declared size one off either way is refused.
        KestrovanV4::ModBuffer other;
        if (ours_ok && KestrovanV4::inflate_deflate(stream, length, expected + 1, other)) std::abort();
        if (ours_ok && expected && KestrovanV4::inflate_deflate(stream, length, expected - 1, other)) std::abort();
    } else if (ours_ok && !notes.incomplete_code && !notes.oversized_header) {
        std::abort();
    }
    return 0;
}
