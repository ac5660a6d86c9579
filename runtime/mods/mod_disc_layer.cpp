/*
 * Fingerprints disc images and builds the derived disc a mod plan asks for. Hashing takes one of
 * two routes: a CHD is decoded sector by sector, while another image is read from its file in
 * blocks, a cue sheet being reduced to its source file first. The build checks the patch digest,
 * looks in the cache, runs the decoder in a child process into a temporary file, and renames that
 * file into place after its size and digest match. The functions share no mutable state: results
 * come back through reference arguments, and false or an empty path signals failure.
 */
#include "mods/mod_disc_layer.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "disc/disc_path.h"
#include "disc/iso_reader.h"
#include "disc/psx_sha256.h"
#include "host_file.h"

namespace KestrovanV4 {
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kRaw = kModRawSectorSize;
constexpr uint64_t kUser = kModUserSectorSize;

// The cast keeps tolower defined for bytes above 127, which are negative where char is signed. A
// path without an extension gives an empty string.
std::string lower_extension(const fs::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Finalising ends the context, so call this once per hash, after the last update.
std::string digest_text(psx_sha256_ctx& ctx) {
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    return hex_bytes(digest);
}

// A missing or unreadable path gives false, not an exception, so callers can probe a cache entry
// that may not exist.
bool regular_file_of_size(const fs::path& path, uint64_t size) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) == size && !ec;
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

// The digest is cleared first and set after the last byte, so a failure leaves it empty rather
// than partial.
bool sha256_file(const fs::path& path, std::string& digest, std::string& error) {
    digest.clear();
    if (path.empty()) return true;
    const DiscPathResolution resolved = resolve_disc_path(path);
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    // Hashing decoded sectors ties the digest to the disc's content, not to how the CHD was
    // compressed.
    if (lower_extension(resolved.mount_path) == ".chd") {
        PS1::ISOReader reader;
        if (!reader.Open(resolved.mount_path.string())) {
            error = "cannot decode image fingerprint: " + resolved.mount_path.string();
            return false;
        }
        std::vector<uint8_t> sector(kRaw);
        for (uint32_t lba = 0, n = reader.GetSectorCount(); lba < n; ++lba) {
            if (!reader.ReadRawSector(lba, sector.data())) {
                error = "cannot finish decoding image fingerprint: " + resolved.mount_path.string();
                return false;
            }
            psx_sha256_update(&ctx, sector.data(), sector.size());
        }
    } else {
        HostFile file;
        if (!file.open(resolved.data_path)) {
            error = "cannot fingerprint image: " + resolved.data_path.string();
            return false;
        }
        // No bigger than the file and not zeroed first: a small executable costs no megabyte of page faults.
        const uint64_t size = file.size();
        const size_t block_size = size_t(std::min<uint64_t>(size, 1u << 20));
        const std::unique_ptr<uint8_t[]> block = std::make_unique_for_overwrite<uint8_t[]>(block_size);
        for (uint64_t at = 0; at < size;) {
            const size_t want = size_t(std::min<uint64_t>(block_size, size - at));
            const size_t got = file.read_some(at, block.get(), want);
            // Full blocks are required: a short read, for instance after the file shrank since
            // size() was taken, fails instead of hashing less. An empty file skips the loop and
            // yields the SHA-256 of no data.
            if (got != want) {
                error = "cannot finish fingerprinting image: " + resolved.data_path.string();
                return false;
            }
            psx_sha256_update(&ctx, block.get(), got);
            at += got;
        }
    }
    digest = digest_text(ctx);
    return true;
}

fs::path raw_image_path(const fs::path& path, std::string& error) {
    if (lower_extension(path) != ".cue") return path;
    std::ifstream cue(path);
    if (!cue) {
        error = "cannot open disc CUE: " + path.string();
        return {};
    }
    std::string line;
    while (std::getline(cue, line)) {
        size_t i = line.find_first_not_of(" \t");
        // The four-character compare below needs at least that much text, so blank and shorter
        // lines are passed over.
        if (i == std::string::npos || line.size() - i < 4) continue;
        std::string word = line.substr(i, 4);
        for (char& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (word != "FILE") continue;
        i = line.find_first_not_of(" \t", i + 4);
        if (i == std::string::npos) continue;
        std::string name;
        // FILE "Track 1.bin" BINARY gives Track 1.bin with its space kept. An unquoted name ends
        // at the first blank, or at the carriage return of a CRLF file.
        if (line[i] == '"') {
            const size_t close = line.find('"', i + 1);
            if (close == std::string::npos) continue;
            name = line.substr(i + 1, close - i - 1);
        } else {
            const size_t end = line.find_first_of(" \t\r", i);
            name = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
        }
        return (path.parent_path() / name).lexically_normal();
    }
    error = "disc CUE has no source file: " + path.string();
    return {};
}

// The offset counts bytes in the target's own coordinates, so user offset 2048 is the first user
// byte of sector 1. A length of 0 gives the SHA-256 of no data, provided the image opens.
bool sha256_disc_range(const fs::path& disc, ModPatchTarget target, uint64_t offset, uint64_t length,
                       std::string& digest, std::string& error) {
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    const bool user = target == ModPatchTarget::disc_user;
    if (lower_extension(disc) == ".chd") {
        PS1::ISOReader reader;
        if (!reader.Open(disc.string())) {
            error = "cannot open stock CHD range: " + disc.string();
            return false;
        }
        const uint64_t size = user ? kUser : kRaw;
        std::vector<uint8_t> sector(kRaw);
        while (length) {
            // User offset 5000 gives sector 2 and p 904; at most 1144 bytes are taken there, and
            // the next pass starts at sector 3 with p 0.
            const uint64_t lba = offset / size, p = offset % size;
            // Checked in 64 bits, before the casts to uint32_t below could cut the sector number
            // short.
            if (lba >= reader.GetSectorCount()) {
                error = "overlay expected range exceeds stock CHD";
                return false;
            }
            const bool ok = user ? reader.ReadSector(uint32_t(lba), sector.data())
                                 : reader.ReadRawSector(uint32_t(lba), sector.data());
            if (!ok) {
                error = "cannot decode stock CHD overlay range";
                return false;
            }
            const uint64_t n = std::min(length, size - p);
            psx_sha256_update(&ctx, sector.data() + p, size_t(n));
            offset += n;
            length -= n;
        }
        digest = digest_text(ctx);
        return true;
    }
    const fs::path image = raw_image_path(disc, error);
    if (image.empty()) return false;
    HostFile file;
    if (!file.open(image)) {
        error = "cannot open stock image range: " + image.string();
        return false;
    }
    const uint64_t file_size = file.size();
    // The layout is judged by size alone: a non-empty file made of whole 2352-byte sectors counts
    // as raw.
    const bool raw_file = file_size > 0 && file_size % kRaw == 0;
    std::vector<uint8_t> block(kUser);
    while (length) {
        uint64_t position, n;
        if (raw_file && user) {
            const uint64_t p = offset % kUser;
            // Skips the sync, header and subheader, 24 bytes in a raw Mode 2 sector. User offset
            // 5000 becomes 2 * 2352 + 24 + 904 = 5632.
            position = (offset / kUser) * kRaw + 24 + p;
            // Stops at the end of this sector's user area, because the bytes after it in the file
            // are not user data.
            n = std::min(length, kUser - p);
        } else {
            position = offset;
            // No translation is needed here, so the step is limited just by the size of the block
            // buffer.
            n = std::min(length, kUser);
        }
        // Compared without the sum, which a hostile offset could wrap.
        if (position > file_size || n > file_size - position) {
            error = "overlay expected range exceeds stock image";
            return false;
        }
        if (!file.read_at(position, block.data(), size_t(n))) {
            error = "cannot read stock image overlay range";
            return false;
        }
        psx_sha256_update(&ctx, block.data(), size_t(n));
        offset += n;
        length -= n;
    }
    digest = digest_text(ctx);
    return true;
}

// Existence is not checked here; materialize_derived_disc does that before it starts the decoder.
fs::path xdelta3_decoder_path(const fs::path& root) {
    const char* env = std::getenv("KESTROVAN_XDELTA3");
    if (env && *env) return env;
    return root.parent_path() / "xdelta3";
}

namespace {

// Runs the decoder with its output capped at `limit` bytes: a decoder that writes more is
// stopped by the system (SIGXFSZ) instead of filling the disk. Exit status 0 only counts.
bool run_decoder(const fs::path& decoder, const fs::path& source, const fs::path& patch, const fs::path& output,
                 uint64_t limit, bool& started) {
    // These strings own the text that argv points into, so they must outlive the exec. The -n
    // option turns off xdelta3's own checksum; the caller compares the output's SHA-256 instead.
    const std::string args[] = {decoder.string(), "-f", "-n", "-d", "-s", source.string(), patch.string(),
                                output.string()};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The argument vector is complete before the fork, so the child allocates nothing; another
    // thread could have held the heap lock at that moment.
    const pid_t child = ::fork();
    started = child >= 0;
    if (child < 0) return false;
    if (child == 0) {
        struct rlimit cap;
        cap.rlim_cur = cap.rlim_max = rlim_t(limit);
        ::setrlimit(RLIMIT_FSIZE, &cap);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    pid_t waited;
    // A signal handled by this process can interrupt the wait, which must then be repeated or the
    // child would stay unreaped.
    do waited = ::waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    // Death by a signal fails WIFEXITED. A failed exec ends with 127, so it reports as started but
    // unsuccessful.
    return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// The patch is verified even when a cached image exists. The decoder and the stock image are
// needed just for a build, so they are checked after the cache lookup.
bool materialize_derived_disc(const fs::path& root, const fs::path& stock, const ModResolution& plan, fs::path& image,
                              std::string& error) {
    image.clear();
    if (plan.derived_discs.empty()) return true;
    const ModResolution::DerivedDisc& disc = plan.derived_discs.front();

    std::string digest, ignored;
    if (!sha256_file(disc.patch, digest, ignored) || digest != disc.patch_sha256) {
        error = disc.package + ": derived-disc patch checksum failed";
        return false;
    }
    const fs::path cache = root / "cache";
    const fs::path published = cache / (plan.fingerprint + ".bin");
    // The name carries the plan's fingerprint, so a different fingerprint gets a different file. A
    // hit is decided by name and size; the content was hashed before it was published.
    if (regular_file_of_size(published, disc.output_size)) {
        image = published;
        return true;
    }
    std::error_code ec;
    fs::create_directories(cache, ec);
    if (ec) {
        error = "cannot create derived-disc cache: " + ec.message();
        return false;
    }
    const fs::path decoder = xdelta3_decoder_path(root);
    if (!fs::is_regular_file(decoder, ec)) {
        error = "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string();
        return false;
    }
    if (stock.empty()) {
        error = disc.package + ": derived disc needs the stock disc image, but none is selected";
        return false;
    }
    const fs::path source = raw_image_path(stock, error);
    if (source.empty()) return false;

    // The temporary file sits in the cache folder so that the final rename stays within one file
    // system. The process id keeps two running instances from writing to the same file.
    const fs::path temporary = cache / (plan.fingerprint + ".tmp." + std::to_string(::getpid()));
    remove_quietly(temporary);
    std::printf("kestrovan: building derived disc for %s...\n", disc.package.c_str());
    std::fflush(stdout);
    bool started = false;
    // The expected size doubles as the write limit: a correct output just fits, a longer one is
    // cut off.
    const bool decoded = run_decoder(decoder, source, disc.patch, temporary, disc.output_size, started);
    if (!decoded) {
        error = started ? "trusted xdelta3 decoder failed" : "cannot start trusted xdelta3 decoder";
        remove_quietly(temporary);
        return false;
    }
    // The size test is cheap and catches a short output before the whole file is hashed.
    if (!regular_file_of_size(temporary, disc.output_size)) {
        remove_quietly(temporary);
        error = disc.package + ": derived disc has the wrong output size";
        return false;
    }
    if (!sha256_file(temporary, digest, ignored) || digest != disc.output_sha256) {
        remove_quietly(temporary);
        error = disc.package + ": derived disc checksum failed";
        return false;
    }
    // rename replaces the old file in one step; a failure leaves it in place.
    fs::rename(temporary, published, ec);
    if (ec) {
        remove_quietly(temporary);
        error = "cannot publish derived-disc cache: " + ec.message();
        return false;
    }
    std::printf("kestrovan: cached derived disc %s\n", published.string().c_str());
    std::fflush(stdout);
    image = published;
    return true;
}

}  // namespace KestrovanV4
