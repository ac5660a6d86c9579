// The archive layer: listing, limits, names, extraction and hostile archives. Well-formed
// archives come from Python's zipfile, broken ones from hand-made bytes (ZipBuilder).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "disc/hostile_paths.h"
#include "mods/mod_packages_zip.h"
#include "mods_test_util.h"

using namespace KestrovanV4;
using modtest::fs::path;
using modtest::python_zip;
using modtest::TempDir;
using modtest::ZipBuilder;

namespace {

// Result of one listing attempt. The text in error has meaning only when ok is false, and it comes
// either from opening the file or from reading the directory.
struct Listing {
    bool ok = false;
    std::string error;
    std::vector<ZipEntry> entries;
};

Listing list(std::span<const uint8_t> archive) {
    Listing l;
    l.ok = read_zip_directory(archive, l.entries, &l.error);
    return l;
}

Listing list_file(const path& file) {
    ModBuffer bytes;
    Listing l;
    // A file that cannot be read comes back as a failed Listing with the reader's message, so
    // callers check both stages through the same two fields.
    if (!read_file(file, bytes, &l.error)) return l;
    return list(bytes);
}

// Lists and extracts into `dest`; the message of the first failure, or "ok".
std::string unpack(std::span<const uint8_t> archive, const path& dest) {
    std::vector<ZipEntry> entries;
    std::string error;
    // The whole directory is checked before extract_zip is called, so a name or size refused here
    // leaves the destination untouched.
    if (!read_zip_directory(archive, entries, &error)) return error;
    if (!extract_zip(archive, entries, dest, &error)) return error;
    return "ok";
}

// ZIP fields are stored low byte first: 200 becomes C8 00. The caller must make sure that both
// bytes lie inside the vector.
void patch16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void patch32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    patch16(b, at, uint16_t(v));
    patch16(b, at + 2, uint16_t(v >> 16));
}
// Offset of the first central-directory record.
size_t central_directory(const std::vector<uint8_t>& b) {
    // Starts at the last place a 22-byte end record could begin and walks back to its signature.
    // The loop has no other exit, so the archive must contain an end record. The directory offset
    // is read from bytes 16 to 19, and the top byte is widened first so that its shift cannot
    // reach the sign bit of an int.
    for (size_t i = b.size() - 22;; --i)
        if (b[i] == 'P' && b[i + 1] == 'K' && b[i + 2] == 5 && b[i + 3] == 6)
            return b[i + 16] | b[i + 17] << 8 | b[i + 18] << 16 | size_t(b[i + 19]) << 24;
}

// Covers both compression methods, a folder entry, a name outside ASCII, and an empty file both
// stored and deflated, since a size of zero passes through each method's own path.
TEST(ModZip, PythonArchiveListsAndExtracts) {
    TempDir dir;
    python_zip(dir / "a.zip",
               "    z.writestr('manifest.toml', 'format_version = 1\\n')\n"
               "    z.writestr(zipfile.ZipInfo('data/'), '')\n"
               "    z.writestr('data/big.bin', bytes(range(256)) * 400, compress_type=zipfile.ZIP_DEFLATED)\n"
               "    z.writestr('data/empty.bin', b'', compress_type=zipfile.ZIP_DEFLATED)\n"
               "    z.writestr('data/empty-stored.bin', b'')\n"
               "    z.writestr('text/\\u00e9t\\u00e9.txt', 'summer', compress_type=zipfile.ZIP_DEFLATED)\n");
    const Listing l = list_file(dir / "a.zip");
    ASSERT_TRUE(l.ok) << l.error;
    ASSERT_EQ(l.entries.size(), 6u);
    EXPECT_EQ(l.entries[0].name, "manifest.toml");
    EXPECT_EQ(l.entries[0].method, 0);
    EXPECT_TRUE(l.entries[1].is_directory);
    EXPECT_EQ(l.entries[1].name, "data/");
    EXPECT_EQ(l.entries[2].method, 8);
    // 256 byte values repeated 400 times make 102400 bytes, so the content check below also sees
    // every possible byte value.
    EXPECT_EQ(l.entries[2].uncompressed_size, 102400u);
    EXPECT_EQ(l.entries[5].name, "text/\xc3\xa9t\xc3\xa9.txt");

    ModBuffer archive;
    ASSERT_TRUE(read_file(dir / "a.zip", archive));
    std::string error;
    // The folder "out" does not exist yet. Extraction creates it, along with the parent folders of
    // the entries.
    ASSERT_TRUE(extract_zip(archive, l.entries, dir / "out", &error)) << error;
    std::string big;
    for (int i = 0; i < 400; ++i)
        for (int b = 0; b < 256; ++b) big += char(b);
    EXPECT_EQ(modtest::read_text(dir / "out/data/big.bin"), big);
    EXPECT_EQ(modtest::read_text(dir / "out/manifest.toml"), "format_version = 1\n");
    EXPECT_EQ(modtest::fs::file_size(dir / "out/data/empty.bin"), 0u);
    EXPECT_EQ(modtest::fs::file_size(dir / "out/data/empty-stored.bin"), 0u);
    EXPECT_EQ(modtest::read_text(dir / "out/text/\xc3\xa9t\xc3\xa9.txt"), "summer");
}

TEST(ModZip, EndRecordSearch) {
    TempDir dir;
    // The longest comment leaves the end record at the edge of the search window.
    python_zip(dir / "comment.zip", "    z.writestr('a', 'x')\n    z.comment = b'c' * 65535\n");
    // An end record of 22 bytes and a comment of 65535, the most a 16-bit length can express, put
    // the record 65557 bytes before the end. That is the farthest distance the search must reach.
    auto longest = modtest::read_bytes(dir / "comment.zip");
    EXPECT_EQ(list(longest).entries.size(), 1u);
    // One byte more after it: the record starts 65,558 bytes before the end.
    auto beyond = longest;
    beyond.push_back('c');
    EXPECT_EQ(list(beyond).error, "ZIP end record is missing");

    // A signature inside the comment is nearer the end, so it is taken: here it says "no entries".
    ZipBuilder zb;
    zb.stored("a", "x");
    // The signature and 18 zero bytes form a complete 22-byte end record with a count of zero.
    // Four more bytes follow although its comment length says 0, so the search does not ask for
    // the record to end exactly at the end of the file.
    zb.comment = std::string("PK\x05\x06", 4) + std::string(18, '\0') + "tail";
    const Listing fake = list(zb.build());
    EXPECT_TRUE(fake.ok);
    EXPECT_TRUE(fake.entries.empty());

    // 22 bytes is the smallest possible archive. One byte less gets a different message from data
    // that is long enough but has no signature.
    EXPECT_EQ(list(std::vector<uint8_t>(21, 0)).error, "not a ZIP archive");
    EXPECT_EQ(list(std::vector<uint8_t>(22, 0)).error, "ZIP end record is missing");
    const Listing empty = list(ZipBuilder().build());  // 22 bytes: only an end record
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.entries.empty());
}

// 4096 entries is the largest count accepted. One more is refused with the same message as a
// damaged directory, before any entry is looked at by the caller.
TEST(ModZip, EntryCountLimit) {
    TempDir dir;
    modtest::run_python(
        "import sys, zipfile\n"
        "for count in (4096, 4097):\n"
        "    with zipfile.ZipFile('%s/n%d.zip' % (sys.argv[1], count), 'w') as z:\n"
        "        for i in range(count):\n"
        "            z.writestr('f%d' % i, '')\n",
        {dir.path().string()});
    const Listing fits = list_file(dir / "n4096.zip");
    EXPECT_TRUE(fits.ok) << fits.error;
    EXPECT_EQ(fits.entries.size(), 4096u);
    EXPECT_EQ(list_file(dir / "n4097.zip").error, "ZIP central directory is invalid");
}

// Where two checks could object to the same archive, the expected message shows which one runs
// first: encryption before the compression method, and the name before the size limit.
TEST(ModZip, BrokenRecordsInOrder) {
    const struct {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        const char* error;
    } cases[] = {
        {"directory one byte past the end",
         [] {
             ZipBuilder zb;
             zb.stored("a", "x");
             auto b = zb.build();
             const size_t central = central_directory(b);
             // The archive is built once to measure it. Its size minus the directory offset minus
             // 22 is the true directory size, and adding 23 makes the directory reach one byte
             // beyond the file.
             zb.directory_size_override = int64_t(b.size() - central - 22 + 23);
             return zb.build();
         },
         "ZIP central directory is invalid"},
        {"directory ending exactly at the end of the file",
         [] {
             ZipBuilder zb;
             zb.stored("a", "x");
             auto b = zb.build();
             // Here the declared size swallows the 22-byte end record but stops at the end of the
             // file. It is accepted, because the entry count decides how many records are read.
             zb.directory_size_override = int64_t(b.size() - central_directory(b));
             return zb.build();
         },
         ""},
        {"count larger than the records",
         [] {
             ZipBuilder zb;
             zb.stored("a", "x");
             // After the single real record comes the end record, so the attempt to read a second
             // entry finds no entry record there.
             zb.count_override = 2;
             return zb.build();
         },
         "ZIP entry record is invalid"},
        {"encrypted stored entry",
         [] {
             ZipBuilder zb;
             // stored() returns a reference to the entry it added, so a header field can be
             // changed before build() writes the bytes.
             zb.stored("a", "x").flags = 1;
             return zb.build();
         },
         "encrypted ZIP entries are not supported"},
        {"encrypted before the method",
         [] {
             ZipBuilder zb;
             auto& e = zb.stored("a", "x");
             e.flags = 1;
             e.method = 12;
             return zb.build();
         },
         "encrypted ZIP entries are not supported"},
        {"method 9",
         [] {
             ZipBuilder zb;
             zb.stored("a", "x").method = 9;
             return zb.build();
         },
         "ZIP compression method is not supported"},
        {"method 12",
         [] {
             ZipBuilder zb;
             zb.stored("a", "x").method = 12;
             return zb.build();
         },
         "ZIP compression method is not supported"},
        {"data-descriptor flag is ignored",
         [] {
             ZipBuilder zb;
             zb.stored("a", "x").flags = 8;
             return zb.build();
         },
         ""},
        {"name running past the file",
         [] {
             ZipBuilder zb;
             zb.stored("a", "x");
             auto b = zb.build();
             // Offset 28 of a central record is the length of the name. A length of 200 runs past
             // the end of this tiny file.
             patch16(b, central_directory(b) + 28, 200);
             return b;
         },
         "ZIP entry name is truncated"},
        {"unsafe name before the size limit",
         [] {
             ZipBuilder zb;
             // This size alone is far over the limit, so getting the name's message proves that
             // the name is tested first.
             zb.stored("../a", "x").uncompressed_size = 0xFFFFFFFF;
             return zb.build();
         },
         "unsafe ZIP path: ../a"},
    };
    for (const auto& c : cases) {
        const Listing l = list(c.make());
        EXPECT_EQ(l.ok, std::string(c.error).empty()) << c.name;
        EXPECT_EQ(l.error, c.error) << c.name;
        if (!l.ok) {
            // A failed listing must not hand back the entries it read before the error, or a
            // caller that ignores the result could extract part of an archive.
            EXPECT_TRUE(l.entries.empty()) << c.name;
        }
    }
}

// The limit is on the sum of the declared sizes: 0x8000000 + 0x7FFFFFF + 1 is 0x10000000, exactly
// 256 MiB, and passes. One byte more fails. The entries have no payload, which shows that listing
// goes by the headers alone.
TEST(ModZip, ExpandedSizeLimit) {
    for (uint32_t extra : {0u, 1u}) {
        ZipBuilder zb;
        zb.stored("a", "").uncompressed_size = 0x8000000;
        zb.stored("dir/", "").uncompressed_size = 0x7FFFFFF;  // directories count too
        zb.stored("b", "").uncompressed_size = 1 + extra;
        const Listing l = list(zb.build());
        EXPECT_EQ(l.ok, extra == 0) << extra;
        EXPECT_EQ(l.error, extra ? "expanded archive exceeds the size limit" : "") << extra;
    }
}

TEST(ModZip, ReadFileLimitsAndFileKinds) {
    TempDir dir;
    // 268435456 bytes is 256 MiB, the largest file accepted, and the second size is one byte over.
    for (uint64_t size : {uint64_t(268435456), uint64_t(268435457)}) {
        const path file = dir / "sparse.zip";
        {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            // Extending the file this way leaves a hole instead of writing 256 MiB of data.
            ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
            ::close(fd);
        }
        ModBuffer bytes;
        std::string error;
        const bool ok = read_file(file, bytes, &error);
        EXPECT_EQ(ok, size == 268435456) << size;
        if (ok) {
            EXPECT_EQ(bytes.size(), size);
        } else {
            EXPECT_EQ(error, "archive is too large");
        }
        modtest::fs::remove(file);
    }
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    modtest::fs::create_directories(dir / "folder");
    for (const path& p : {dir / "missing.zip", dir / "folder", dir / "fifo", path("/dev/zero")}) {
        // Opening a FIFO without a writer can block forever, and /dev/zero has no end. The bounded
        // run turns either into a failed check instead of a test that hangs or eats memory.
        const hostile::Outcome o = hostile::run_bounded([&] {
            ModBuffer bytes;
            std::string error;
            return read_file(p, bytes, &error) ? std::string("read") : error;
        });
        ASSERT_TRUE(o.finished) << p << ": " << hostile::describe(o);
        // All four are refused with the same message, so anything other than a regular file is
        // treated like a missing one.
        EXPECT_EQ(o.result, "cannot open " + p.string());
    }
    modtest::write_file(dir / "empty.zip", "");
    // Starts with one byte in it, so the check below shows that reading an empty file clears what
    // the buffer held.
    ModBuffer bytes{1};
    EXPECT_TRUE(read_file(dir / "empty.zip", bytes));
    EXPECT_TRUE(bytes.empty());
}

// A name is judged by its normal form: a/../b is fine because it stays inside as b, while a/.. is
// refused because no file name is left. Also refused are names over 512 bytes, a leading single
// letter and colon, a leading slash or backslash, a final slash, and bytes below 0x20 or equal to
// 0x7F.
TEST(ModZip, SafeArchiveName) {
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"a", true},
        {"a/b/c.txt", true},
        {"a/../b", true},
        {"a/./b", true},
        {"1:x", true},
        {"a:b", false},
        {"d:x", false},
        {"C:x", false},
        {"x/C:y", true},
        {"...", true},
        {"a b", true},
        {"\xc3\xa9", true},
        {std::string(512, 'n'), true},
        {std::string(513, 'n'), false},
        {"", false},
        {"/etc/x", false},
        {"\\x", false},
        {"../x", false},
        {"a/../../x", false},
        {"a/..", false},
        {".", false},
        {"..", false},
        {"a/", false},
        {"a//", false},
        {"a/.", false},
        {"a//b", true},
        {std::string("a\0b", 3), false},
        {"a\x01", false},
        {"a\x1f", false},
        {"a\x7f", false},
        {"a\tb", false},
        {"a\nb", false},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_archive_name(c.name), c.safe) << c.name;
    EXPECT_EQ(archive_entry_path("a/../b"), path("b"));
    // The final slash has to go as well. A filesystem path with a trailing slash has an extra
    // empty component and would not compare equal to a/b.
    EXPECT_EQ(archive_entry_path("a/./b/"), path("a/b"));
    EXPECT_EQ(archive_entry_path("a//b"), path("a/b"));
}

// Hostile names, as stored bytes: every one refused at listing with the slash-converted name (its
// control bytes escaped), so nothing is written anywhere.
TEST(ModZip, UnsafeNamesAreRefusedBeforeAnythingIsWritten) {
    const struct {
        std::string stored;
        std::string reported;
    } cases[] = {
        {"../x", "../x"},
        {"/etc/x", "/etc/x"},
        {"a/../../x", "a/../../x"},
        {"..\\x", "../x"},
        {"C:\\x", "C:/x"},
        {"c:\\x", "c:/x"},
        {"a\\..\\..\\x", "a/../../x"},
        {"\\\\server\\share", "//server/share"},
        {std::string("a\0/../../x", 10), "a\\x00/../../x"},  // control bytes escaped in the message
        {std::string("ok\0", 3), "ok\\x00"},
        {"a\x1b[2J", "a\\x1B[2J"},
        {"a//", "a//"},
        {"", ""},
        {std::string(513, 'n'), std::string(513, 'n')},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ZipBuilder zb;
        // An acceptable entry comes first. If names were checked only during extraction, fine.txt
        // would already be on disk when the second entry is refused.
        zb.stored("fine.txt", "first");
        zb.stored(c.stored, "payload");
        const std::string result = unpack(zb.build(), dir / "dest");
        EXPECT_EQ(result, "unsafe ZIP path: " + c.reported) << c.reported;
        // The tree is taken from the parent of the destination, so it also shows that the
        // destination folder itself was not created and that nothing landed beside it.
        EXPECT_TRUE(modtest::tree(dir.path()).empty()) << c.reported;
    }
    // A directory entry is tested without its one final slash (512 bytes here) and reported with it.
    TempDir dir;
    ZipBuilder zb;
    zb.stored("a/", "");
    // 255 + 1 + 254 + 2 makes 512 bytes. The limit is on the whole name, while each part stays
    // within the 255 bytes that common filesystems allow for one component.
    const std::string longest = std::string(255, 'd') + "/" + std::string(254, 'e') + "/f";
    zb.stored(longest + "/", "");
    EXPECT_EQ(unpack(zb.build(), dir / "dest"), "ok");
    EXPECT_TRUE(modtest::fs::is_directory(dir / "dest" / longest));
    ZipBuilder too_long;
    // Adding one letter before the slash makes 513 bytes without it, one over the limit.
    too_long.stored(longest + "e/", "");
    EXPECT_EQ(unpack(too_long.build(), dir / "dest2"), "unsafe ZIP path: " + longest + "e/");
}

// Runs the naming rules on archives made by Python, where each accepted entry contains its own
// name as text. Reading a file back then tells which entry produced it.
TEST(ModZip, NamesSetThroughZipInfo) {
    TempDir dir;
    const std::vector<std::string> bad = {"'n' * 255 + '/' + 'm' * 254 + '/xy'", "'../x'", "'a\\\\..\\\\..\\\\x'",
                                          "'C:\\\\x'"};
    std::string program =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1] + '/names.zip', 'w') as z:\n"
        "    for n in ['a/../b', 'a/./c', '1:x', 'n' * 255 + '/' + 'm' * 254 + '/x']:\n"
        "        z.writestr(zipfile.ZipInfo(n), n)\n";
    // Each refused name gets an archive of its own, because a listing stops at the first bad name
    // and would hide the others. The strings are Python expressions, pasted unchanged into the
    // program.
    for (size_t i = 0; i < bad.size(); ++i)
        program += "with zipfile.ZipFile(sys.argv[1] + '/bad" + std::to_string(i) + ".zip', 'w') as z:\n"
                   "    z.writestr(zipfile.ZipInfo(" + bad[i] + "), 'x')\n";
    modtest::run_python(program, {dir.path().string()});
    ModBuffer archive;
    ASSERT_TRUE(read_file(dir / "names.zip", archive));
    EXPECT_EQ(unpack(archive, dir / "out"), "ok");
    EXPECT_EQ(modtest::read_text(dir / "out/b"), "a/../b");  // written at its normal form
    EXPECT_EQ(modtest::read_text(dir / "out/a/c"), "a/./c");
    EXPECT_EQ(modtest::read_text(dir / "out/1:x"), "1:x");
    EXPECT_FALSE(modtest::fs::exists(dir / "out/a/b"));
    // The content is the entry's name, so its size of 512 confirms that the longest accepted name
    // was really tested (255 + 1 + 254 + 2).
    EXPECT_EQ(modtest::read_text(dir / "out" / std::string(255, 'n') / std::string(254, 'm') / "x").size(), 512u);
    for (size_t i = 0; i < bad.size(); ++i) {
        const Listing l = list_file(dir / ("bad" + std::to_string(i) + ".zip"));
        EXPECT_FALSE(l.ok) << bad[i];
        EXPECT_EQ(l.error.rfind("unsafe ZIP path: ", 0), 0u) << bad[i] << ": " << l.error;
    }
}

// These archives all pass the listing and fail, if at all, while being extracted. Extraction goes
// entry by entry and does not undo earlier work, so the first file "a" remains after each failure.
TEST(ModZip, ExtractionFailuresInOrder) {
    std::vector<uint8_t> hello(16);
    const std::string text = "hello, archive";
    {
        z_stream z{};
        // The negative window size makes zlib write a raw deflate stream without its own header
        // and checksum, which is the form a ZIP entry holds.
        deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z.avail_in = uInt(text.size());
        hello.resize(64);
        z.next_out = hello.data();
        z.avail_out = 64;
        deflate(&z, Z_FINISH);
        // Cuts the buffer to the bytes actually produced, so that dropping one byte in the
        // cut-stream case removes part of the stream and not unused space.
        hello.resize(z.total_out);
        deflateEnd(&z);
    }
    const struct {
        const char* name;
        std::function<void(ZipBuilder&)> make;
        const char* error;
        std::vector<std::string> written;  // what the destination holds afterwards
    } cases[] = {
        {"local header offset off the end", [](ZipBuilder& zb) { zb.stored("b", "x").local_offset_override = 0x7FFFFFF0; },
         "ZIP local entry is invalid", {"a 1"}},
        {"local header at the central directory",
         [](ZipBuilder& zb) { zb.stored("b", "x").local_offset_override = 36; }, "ZIP local entry is invalid", {"a 1"}},
        {"payload past the end", [](ZipBuilder& zb) { zb.stored("b", "x").compressed_size = 5000; },
         "ZIP entry payload is invalid", {"a 1"}},
        {"stored sizes differ",
         [](ZipBuilder& zb) {
             auto& e = zb.stored("b", "xy");
             // The payload has 2 bytes and the header now declares 1. A stored entry is not
             // compressed, so its two sizes must agree.
             e.uncompressed_size = 1;
         },
         "stored ZIP entry has inconsistent size", {"a 1"}},
        {"bad checksum", [](ZipBuilder& zb) { zb.stored("b", "x").crc32 ^= 1; }, "ZIP entry checksum failed: b", {"a 1"}},
        {"deflated, declared one byte short",
         [&](ZipBuilder& zb) { zb.deflated("b", hello, text).uncompressed_size -= 1; }, "cannot inflate ZIP entry: b",
         {"a 1"}},
        {"deflated, declared one byte long",
         [&](ZipBuilder& zb) { zb.deflated("b", hello, text).uncompressed_size += 1; }, "cannot inflate ZIP entry: b",
         {"a 1"}},
        {"deflated, stream cut short",
         [&](ZipBuilder& zb) {
             auto cut = hello;
             cut.pop_back();
             zb.deflated("b", cut, text);
         },
         "cannot inflate ZIP entry: b", {"a 1"}},
        {"deflated, bytes after the final block", [&](ZipBuilder& zb) {
             // The three extra bytes follow the end of the stream. Inflating stops at the final
             // block, so the file still gets its 14 bytes and no error is reported.
             auto longer = hello;
             longer.insert(longer.end(), {1, 2, 3});
             zb.deflated("b", longer, text);
         },
         "", {"a 1", "b 14"}},
        {"a file where a folder is needed", [](ZipBuilder& zb) { zb.stored("a/b", "x"); },
         "cannot create archive parent directory: ", {"a 1"}},
        {"a file where a folder entry is", [](ZipBuilder& zb) { zb.stored("a/", ""); },
         "cannot create archive directory: ", {"a 1"}},
        {"a folder where a file is",
         [](ZipBuilder& zb) {
             // The first entry creates the folder d, so the second cannot write a file of that
             // name. The folder stays in the destination.
             zb.stored("d/", "");
             zb.stored("d", "x");
         },
         "cannot extract archive entry: d", {"a 1", "d/"}},
        {"the same name twice: the later entry wins",
         [](ZipBuilder& zb) { zb.stored("a", "second"); }, "", {"a 6"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ZipBuilder zb;
        zb.stored("a", "1");
        c.make(zb);
        const std::string result = unpack(zb.build(), dir / "dest");
        if (std::string(c.error).empty()) {
            EXPECT_EQ(result, "ok") << c.name;
        } else {
            // Only the start of the message is compared, because some messages end with a path
            // inside the temporary folder that differs from run to run.
            EXPECT_EQ(result.substr(0, std::string(c.error).size()), c.error) << c.name;
        }
        std::vector<std::string> written;  // "name size" of files, "name/" of folders
        // Drops the last field of each line from tree(), leaving the name and size that the table
        // of cases lists.
        for (const auto& line : modtest::tree(dir / "dest")) written.push_back(line.substr(0, line.rfind(' ')));
        EXPECT_EQ(written, c.written) << c.name;
        // Nothing lands beside the destination.
        for (const auto& line : modtest::tree(dir.path())) EXPECT_EQ(line.rfind("dest", 0), 0u) << c.name << ": " << line;
    }
    TempDir dir;
    // A plain file stands where the destination's parent folder should be, so creating the
    // destination fails before any entry is handled.
    modtest::write_file(dir / "file", "x");
    std::string error;
    ZipBuilder zb;
    zb.stored("a", "1");
    EXPECT_EQ(unpack(zb.build(), dir / "file" / "dest").rfind("cannot create staging directory: ", 0), 0u);
}

// A link entry is a file holding the link text (no link is ever made), so a later entry "through"
// it finds a file, fails, and nothing lands outside.
TEST(ModZip, LinkEntriesBecomeFiles) {
    TempDir dir;
    modtest::fs::create_directories(dir / "outside");
    // The upper 16 bits of the external attributes hold the Unix mode, and 0o120777 marks a
    // symbolic link. The entry's text is the path of the outside folder, so a real link would lead
    // link/x straight there.
    python_zip(dir / "link.zip",
               "    i = zipfile.ZipInfo('link')\n"
               "    i.external_attr = (0o120777 << 16)\n"
               "    z.writestr(i, sys.argv[1].replace('link.zip', 'outside'))\n"
               "    z.writestr('link/x', 'escaped')\n");
    const auto outside_before = modtest::tree(dir / "outside");
    ModBuffer archive;
    ASSERT_TRUE(read_file(dir / "link.zip", archive));
    EXPECT_EQ(unpack(archive, dir / "dest").rfind("cannot create archive parent directory: ", 0), 0u);
    EXPECT_FALSE(modtest::fs::is_symlink(dir / "dest/link"));
    EXPECT_TRUE(modtest::fs::is_regular_file(dir / "dest/link"));
    // The would-be target is kept as ordinary file content. Comparing it also proves that the
    // archive named the real outside folder, so the check that it is unchanged means something.
    EXPECT_EQ(modtest::read_text(dir / "dest/link"), (dir / "outside").string());
    EXPECT_EQ(modtest::tree(dir / "outside"), outside_before);
}

// Zip bombs: a 1 GiB entry is refused when listed; a header that declares a small size over a
// long stream is refused at the declared size, with memory bounded by it.
TEST(ModZip, ZipBombsStayBounded) {
    TempDir dir;
    modtest::run_python(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1] + '/gib.zip', 'w', compression=zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
        "    with z.open('zeros.bin', 'w') as f:\n"
        "        block = bytes(1 << 24)\n"
        "        for _ in range(64):\n"
        "            f.write(block)\n"
        "with zipfile.ZipFile(sys.argv[1] + '/liar.zip', 'w', compression=zipfile.ZIP_DEFLATED) as z:\n"
        "    z.writestr('zeros.bin', bytes(64 << 20))\n",
        {dir.path().string()});
    // 64 blocks of 16 MiB expand to 1 GiB but compress to under 16 MiB. The archive is thus small
    // enough to be read, and the refusal comes from the declared expanded size.
    EXPECT_LT(modtest::fs::file_size(dir / "gib.zip"), 16u << 20);
    EXPECT_EQ(list_file(dir / "gib.zip").error, "expanded archive exceeds the size limit");

    // The same kind of stream (64 MiB of zeros) under a header that says 100 bytes.
    auto archive = modtest::read_bytes(dir / "liar.zip");
    const size_t central = central_directory(archive);
    // Offset 24 of the central record is the uncompressed size, and 16 is the CRC. The local
    // header keeps its old values, so this also shows that extraction goes by the central record.
    patch32(archive, central + 24, 100);
    patch32(archive, central + 16, 0);  // the CRC is never reached
    const hostile::Outcome o = hostile::run_bounded([&] { return unpack(archive, dir / "dest"); });
    ASSERT_TRUE(o.finished) << hostile::describe(o);
    EXPECT_EQ(o.result, "cannot inflate ZIP entry: zeros.bin");
    // Memory growth is checked only where it can be measured. 8 * 1024 KiB is 8 MiB, far below the
    // 64 MiB the stream would expand to, so inflating it all first would be noticed.
    if (hostile::measured()) {
        EXPECT_LT(o.peak_growth_kib, 8 * 1024) << "peak growth in KiB";
    }
    // A failed entry leaves no partial file behind.
    EXPECT_FALSE(modtest::fs::exists(dir / "dest/zeros.bin"));
}

}  // namespace
