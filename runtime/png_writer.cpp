/*
 * Encodes RGB rows as a PNG in memory and hands the finished bytes to the diagnostic file writer.
 * The image data is copied, not compressed: rows flow through a running block counter that opens a
 * new stored block whenever the previous one is full, while a checksum follows the same bytes. A
 * failed encoding yields an empty string, which png_write_rgb turns into 0 before touching the
 * file.
 */
#include "png_writer.h"

#include <zlib.h>

#include <new>

#include "disc/crc32.h"
#include "host_file.h"

namespace {

// A stored deflate block gives its length in 16 bits.
constexpr size_t kStoredBlockMax = 65535;

void put_be32(std::string& out, uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

void put_chunk(std::string& out, const char type[4], const std::string& data) {
    put_be32(out, static_cast<uint32_t>(data.size()));
    // The CRC covers the type and the data but not the length, so the start is noted after the
    // length is written.
    const size_t start = out.size();
    out.append(type, 4);
    out += data;
    put_be32(out, crc32_compute(out.data() + start, out.size() - start));
}

}  // namespace

std::string png_encode_rgb(const uint8_t* rgb, int width, int height) {
    if (!rgb || width <= 0 || height <= 0) return {};
    try {
        const size_t row = static_cast<size_t>(width) * 3;
        const size_t raw = (row + 1) * static_cast<size_t>(height);
        // An upper bound for the reservation. A 320x240 picture has 961 * 240 = 230640 raw bytes,
        // hence 4 blocks, the last holding 34035.
        const size_t blocks = raw / kStoredBlockMax + 1;

        std::string ihdr;
        put_be32(ihdr, static_cast<uint32_t>(width));
        put_be32(ihdr, static_cast<uint32_t>(height));
        // The explicit length is needed because the text contains zero bytes.
        ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit, RGB, deflate, no filter, no interlace

        std::string idat;
        idat.reserve(2 + raw + blocks * 5 + 4);
        idat += "\x78\x01";
        uLong adler = adler32(0, nullptr, 0);
        size_t left = raw, in_block = 0;
        const uint8_t zero = 0;
        for (int y = 0; y < height; y++) {
            const uint8_t* src = rgb + row * static_cast<size_t>(y);
            // One filter byte, then the row, split across stored blocks wherever they end.
            size_t pos = 0;
            const size_t n_row = row + 1;
            while (pos < n_row) {
                if (in_block == 0) {
                    const size_t len = left < kStoredBlockMax ? left : kStoredBlockMax;
                    // Final-block flag, length and its complement, low bytes first: 34035 (0x84F3)
                    // gives F3 84 0C 7B.
                    const char hdr[5] = {char(len == left ? 1 : 0), char(len & 0xFF), char(len >> 8),
                                         char(~len & 0xFF), char((~len >> 8) & 0xFF)};
                    idat.append(hdr, 5);
                    in_block = len;
                }
                size_t take = n_row - pos < in_block ? n_row - pos : in_block;
                // The filter byte uses up block space too. If it was the block's last byte, take
                // becomes 0 and the next pass opens a new block.
                if (pos == 0) {
                    idat.push_back(0);
                    adler = adler32(adler, &zero, 1);
                    pos = 1;
                    take -= 1;
                    in_block -= 1;
                    left -= 1;
                }
                idat.append(reinterpret_cast<const char*>(src + pos - 1), take);
                adler = adler32_z(adler, src + pos - 1, take);
                pos += take;
                in_block -= take;
                left -= take;
            }
        }
        put_be32(idat, static_cast<uint32_t>(adler));

        std::string png("\x89PNG\r\n\x1a\n", 8);
        png.reserve(8 + 25 + idat.size() + 12 + 12);
        put_chunk(png, "IHDR", ihdr);
        put_chunk(png, "IDAT", idat);
        put_chunk(png, "IEND", std::string());
        return png;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

int png_write_rgb(const char* path, const uint8_t* rgb, int width, int height) {
    if (!path || !path[0]) return 0;
    const std::string png = png_encode_rgb(rgb, width, height);
    if (png.empty()) return 0;
    // The path comes from a debug request: never through a link, over a user's file or into a fifo.
    return KestrovanV4::host_write_diagnostic_file(path, png) ? 1 : 0;
}
