// Archive install and version removal: where a version lands, what blocks an install or a
// removal and in which order, and a table of hostile archives, each refused with the mods root
// (and everything beside it) exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "disc/crc32.h"
#include "mods/mod_packages.h"
#include "mods_test_util.h"

using namespace KestrovanV4;
using modtest::fs::path;
using modtest::manifest;
using modtest::TempDir;
using modtest::tree;
using modtest::write_package;
using modtest::ZipBuilder;

namespace {

// default_enabled makes a package with this feature active without any saved state, which the
// removal tests need.
const std::string kWide = "[[feature]]\nid = \"wide\"\nname = \"Wide\"\ndefault_enabled = true\n";

// Gathers the result and the out-parameters of install_archive, so that a test can check one value
// and use a call inline.
struct Installed {
    bool ok = false;
    std::string id, version, error;
};

Installed install(ModPackageManager& m, const path& archive) {
    Installed r;
    r.ok = m.install_archive(archive, &r.id, &r.version, &r.error);
    return r;
}

// Returns the path it was given so that building, writing and installing an archive fit in one
// expression.
path write_zip(const path& file, const ZipBuilder& zb) {
    modtest::write_bytes(file, zb.build());
    return file;
}

TEST(ModInstall, PublishesUnderTheManifestsIdAndVersion) {
    TempDir dir;
    const path root = dir / "mods";
    // Python's zipfile writes these archives, so the reader is tried on output it shares no code
    // with. The main archive has a file name that disagrees with its manifest, a deflated entry, a
    // path that needs normalising and a name used twice. The other three each lack a regular
    // manifest.toml at the root: one has it a folder down, one has a folder of that name and one
    // has no entries.
    modtest::run_python(
        "import hashlib, sys, zipfile\n"
        "payload = b'overlay bytes' * 100\n"
        "m = ('format_version = 6\\nid = \"demo\"\\nversion = \"1.2.0\"\\nname = \"Demo\"\\n'\n"
        "     '[[target]]\\ngame_id = \"*\"\\ndisc_sha256 = \"' + 'a' * 64 + '\"\\n'\n"
        "     '[[feature]]\\nid = \"f\"\\nname = \"F\"\\n'\n"
        "     '[[overlay]]\\nfeature = \"f\"\\ntarget = \"disc_raw\"\\noffset = 0\\nfile = \"data/o.bin\"\\n'\n"
        "     'sha256 = \"' + hashlib.sha256(payload).hexdigest() + '\"\\n')\n"
        "with zipfile.ZipFile(sys.argv[1] + '/not-the-name-2.0.zip', 'w') as z:\n"
        "    z.writestr('manifest.toml', m)\n"
        "    z.writestr('data/o.bin', payload, compress_type=zipfile.ZIP_DEFLATED)\n"
        "    z.writestr('x/../readme.txt', 'normal form')\n"
        "    z.writestr('twice.txt', 'first')\n"
        "    z.writestr('twice.txt', 'second')\n"
        "with zipfile.ZipFile(sys.argv[1] + '/nested.zip', 'w') as z:\n"
        "    z.writestr('demo/manifest.toml', m)\n"
        "with zipfile.ZipFile(sys.argv[1] + '/folder.zip', 'w') as z:\n"
        "    z.writestr(zipfile.ZipInfo('manifest.toml/'), '')\n"
        "with zipfile.ZipFile(sys.argv[1] + '/empty.zip', 'w') as z:\n"
        "    pass\n",
        {dir.path().string()});
    ModPackageManager m(root);
    const Installed r = install(m, dir / "not-the-name-2.0.zip");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.id, "demo");
    EXPECT_EQ(r.version, "1.2.0");
    // Both parts of the folder come from the manifest; the archive's own name says 2.0 and must
    // have no influence.
    const path target = root / "installed/demo/1.2.0";
    EXPECT_EQ(modtest::read_text(target / "readme.txt"), "normal form");
    // With a repeated ordinary name the later entry replaces the earlier one. Only manifest.toml
    // is refused when repeated.
    EXPECT_EQ(modtest::read_text(target / "twice.txt"), "second");
    // x/../readme.txt is reduced to readme.txt before anything is written, so the folder x must
    // not appear even as an empty one.
    EXPECT_FALSE(modtest::fs::exists(target / "x"));
    const ModPackage& p = m.packages().at("demo").at("1.2.0");
    EXPECT_EQ(p.origin, ModPackageOrigin::installed);
    EXPECT_EQ(p.directory, target);
    // The overlay path must point into the published folder. The manifest was read while the files
    // were still in staging, and a path kept from there would name a file that has since moved.
    EXPECT_EQ(p.overlays[0].file, target / "data/o.bin");
    EXPECT_TRUE(modtest::fs::is_regular_file(p.overlays[0].file));
    EXPECT_TRUE(modtest::fs::is_empty(root / ".staging"));

    // The same archive again: extracted, read, refused, and nothing left in staging.
    const auto before = tree(root);
    // The version is known only once the manifest has been read, so this refusal comes late, and
    // the comparison below shows that the work done up to then was undone.
    const Installed again = install(m, dir / "not-the-name-2.0.zip");
    EXPECT_EQ(again.error, "package version is already installed");
    EXPECT_EQ(tree(root), before);

    for (const char* name : {"nested.zip", "folder.zip", "empty.zip"}) {
        EXPECT_EQ(install(m, dir / name).error, "archive root does not contain manifest.toml") << name;
        EXPECT_EQ(tree(root), before) << name;
    }
    EXPECT_EQ(install(m, dir / "missing.zip").error, "cannot open " + (dir / "missing.zip").string());
}

// What an install killed half-way left in .staging (its own folder, others, a link) goes at the
// next install, links as links; nothing outside the mods root changes.
TEST(ModInstall, LeftoverStagingGoesAtTheNextInstall) {
    TempDir dir;
    const path root = dir / "mods";
    ZipBuilder zb;
    zb.stored("manifest.toml", manifest("demo", "1.0.0"));
    const path archive = write_zip(dir / "a.zip", zb);
    const auto bytes = modtest::read_bytes(archive);
    // The folder has the name this very install will use, install- and the decimal CRC-32 of the
    // archive's bytes, so the leftover stands exactly where extraction wants to go.
    const path leftover = root / ".staging" / ("install-" + std::to_string(crc32_compute(bytes.data(), bytes.size())));
    // A file the archive does not contain: were the folder reused instead of emptied, half.bin
    // would be published along with the package.
    modtest::write_file(leftover / "half.bin", std::string(bytes.size(), 'h'));
    modtest::write_file(root / ".staging" / "install-1" / "manifest.toml", "half");
    modtest::write_file(dir / "outside" / "keep.txt", "precious");
    // A link to a folder is the risky leftover. Clearing that followed it would delete keep.txt
    // outside the root, which the comparison with outside would show.
    modtest::fs::create_directory_symlink(dir / "outside", root / ".staging" / "install-2");
    const auto outside = tree(dir / "outside");
    ModPackageManager m(root);
    const Installed r = install(m, archive);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(modtest::fs::is_empty(root / ".staging"));
    EXPECT_EQ(tree(dir / "outside"), outside);
    EXPECT_EQ(modtest::read_text(root / "installed/demo/1.0.0/manifest.toml"), manifest("demo", "1.0.0"));
}

// While another install holds .staging (an advisory lock on the folder), this one neither clears
// it nor installs.
TEST(ModInstall, AnInstallInProgressElsewhereIsLeftAlone) {
    TempDir dir;
    const path root = dir / "mods";
    modtest::write_file(root / ".staging" / "install-7" / "part.bin", "in progress");
    // flock works on a descriptor, so the folder itself is opened. Such a lock belongs to the open
    // file and not to the process, so a second open of the same folder here conflicts with it, and
    // one process can play both installs.
    const int held = ::open((root / ".staging").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    ZipBuilder zb;
    zb.stored("manifest.toml", manifest("demo", "1.0.0"));
    const path archive = write_zip(dir / "a.zip", zb);
    const auto before = tree(dir.path());
    ModPackageManager m(root);
    EXPECT_EQ(install(m, archive).error, "another install is in progress");
    // The snapshot covers the whole temporary folder, so both the foreign part.bin and the absence
    // of any new file are checked.
    EXPECT_EQ(tree(dir.path()), before);
    ::close(held);
    // Closing the descriptor gave the lock up. The same manager now succeeds, so the refusal left
    // no lasting state in it.
    EXPECT_TRUE(install(m, archive).ok);
}

TEST(ModInstall, StagingMustBeARealFolderInTheRoot) {
    TempDir dir;
    const path root = dir / "mods";
    modtest::fs::create_directories(root);
    modtest::fs::create_directories(dir / "elsewhere");
    // The link leads to an existing, writable folder, so extraction would work if the link were
    // followed; the refusal has to come from looking at .staging itself.
    modtest::fs::create_directory_symlink(dir / "elsewhere", root / ".staging");
    ZipBuilder zb;
    zb.stored("manifest.toml", manifest("demo", "1.0.0"));
    ModPackageManager m(root);
    const Installed r = install(m, write_zip(dir / "a.zip", zb));
    EXPECT_EQ(r.error, "cannot create install staging root: " + (root / ".staging").string() + " is a symbolic link");
    EXPECT_TRUE(modtest::fs::is_empty(dir / "elsewhere"));
    // The refusal comes before the install tree is created, so not even an empty installed folder
    // appears.
    EXPECT_FALSE(modtest::fs::exists(root / "installed"));
}

TEST(ModInstall, BundledVersionAndDeveloperFeatures) {
    TempDir dir;
    const path root = dir / "mods";
    // The bundled and the installed copy share id and version and differ in description, so the
    // description tells which of them the map holds. A bundled copy does not count as already
    // installed; the installed one takes its place in the map.
    write_package(root, "bundled", "demo", "1.0.0", manifest("demo", "1.0.0"));
    ModPackageManager m(root);
    ASSERT_TRUE(m.scan());
    ZipBuilder zb;
    zb.stored("manifest.toml", manifest("demo", "1.0.0", 6, "", "description = \"mine\"\n"));
    ASSERT_TRUE(install(m, write_zip(dir / "a.zip", zb)).ok);
    EXPECT_EQ(m.packages().at("demo").at("1.0.0").origin, ModPackageOrigin::installed);
    EXPECT_EQ(m.packages().at("demo").at("1.0.0").description, "mine");

    m.set_allow_developer_features(false);
    ZipBuilder dev;
    // The only feature is a developer one, so nothing would remain once it is filtered out, and
    // the whole package is refused.
    dev.stored("manifest.toml", manifest("dev", "1.0.0", 6, "[[feature]]\nid = \"x\"\nname = \"X\"\nchannel = \"developer\"\n"));
    const auto before = tree(root);
    EXPECT_EQ(install(m, write_zip(dir / "dev.zip", dev)).error,
              "this package contains only developer-channel features, which are not available in this build");
    EXPECT_EQ(tree(root), before);
    ZipBuilder mixed;
    const std::string text = manifest("mixed", "1.0.0", 6,
                                      "[[feature]]\nid = \"x\"\nname = \"X\"\nchannel = \"developer\"\n"
                                      "[[feature]]\nid = \"y\"\nname = \"Y\"\n");
    mixed.stored("manifest.toml", text);
    ASSERT_TRUE(install(m, write_zip(dir / "mixed.zip", mixed)).ok);
    // Of the two features only y is kept in memory. The filter works on the loaded package and
    // does not rewrite the manifest on disk, as the next check shows.
    ASSERT_EQ(m.packages().at("mixed").at("1.0.0").features.size(), 1u);
    EXPECT_EQ(modtest::read_text(root / "installed/mixed/1.0.0/manifest.toml"), text);  // published unchanged
}

// Bytes this process has read so far through read(2) and pread(2) (the kernel's count).
uint64_t bytes_read() {
    const std::string io = modtest::read_text("/proc/self/io");
    const size_t at = io.find("rchar: ");
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

// Forty overlays naming one 1 MiB payload: install reads and hashes it once, a scan does not read
// it at all (a package nobody switched on costs nothing at start-up), and a resolve reads it
// once when the package is on and not at all when it is off.
TEST(ModInstall, OverlayPayloadsAreReadOncePerPassAndNotByTheScan) {
    TempDir dir;
    const path root = dir / "mods";
    std::string payload(1 << 20, '\0');
    // The second term changes every 4096 bytes, so blocks differ: byte 0 is 0, while byte 4096 is
    // 4096 * 7, which is 0 modulo 256, plus 1. A block read from the wrong place would therefore
    // change the content.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(i * 7 + (i >> 12));
    const std::string disc(64, 'd');
    std::string tables = "[[feature]]\nid = \"f\"\nname = \"F\"\n";
    for (int i = 0; i < 40; ++i)
        tables += "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"data/big.bin\"\n"
                  "sha256 = \"" + fingerprint_text(payload) + "\"\n";
    // disc_sha256 has to stand before the other tables: in TOML a key belongs to the table header
    // above it, so after them it would become part of the last overlay.
    const std::string text = manifest("big", "1.0.0", 6, "disc_sha256 = \"" + disc + "\"\n" + tables);
    ZipBuilder zb;
    zb.stored("manifest.toml", text);
    zb.stored("data/big.bin", payload);
    const path archive = write_zip(dir / "big.zip", zb);
    const uint64_t archive_size = modtest::fs::file_size(archive);
    // Must stay well under the payload's 1 MiB, or one extra read of the payload would fit into it
    // and go unnoticed.
    const uint64_t slack = 256 * 1024;  // manifests, folder listings and the like

    ModPackageManager m(root);
    uint64_t before = bytes_read();
    const Installed done = install(m, archive);
    ASSERT_TRUE(done.ok) << done.error;
    // The bound allows for one read of the archive and one of the payload, about 2 MiB plus the
    // slack. A second pass over the payload would bring it to about 3 MiB and fail, and one read
    // for each overlay would come to over 40 MiB.
    EXPECT_LT(bytes_read() - before, archive_size + payload.size() + slack) << "install";

    // A new manager starts with nothing in memory, as the program does at start-up, so anything it
    // knows about the package had to be read within the measured span.
    ModPackageManager again(root);
    before = bytes_read();
    ASSERT_TRUE(again.scan());
    ASSERT_TRUE(again.load_state());
    // Switched off explicitly, so the resolve that follows has no reason to open the payload.
    // Scan, state and resolve together must then stay within the slack alone.
    ASSERT_TRUE(again.set_feature_enabled("big", "f", false));
    const ModResolution off = again.resolve("G", "", disc);
    EXPECT_TRUE(off.ok);
    EXPECT_LT(bytes_read() - before, slack) << "start-up with the package off";
    EXPECT_EQ(again.packages().at("big").at("1.0.0").overlays.size(), 40u);
    // The size is known although the payload was not read, since the byte count above leaves no
    // room for it.
    EXPECT_EQ(again.packages().at("big").at("1.0.0").overlays[39].size, payload.size());

    ASSERT_TRUE(again.set_feature_enabled("big", "f", true));
    // A new reading starts here, so the bound covers this resolve alone: one read of the payload
    // serves all forty overlays.
    before = bytes_read();
    const ModResolution on = again.resolve("G", "", disc);
    EXPECT_LT(bytes_read() - before, payload.size() + slack) << "resolve with the package on";
    ASSERT_TRUE(on.ok) << (on.errors.empty() ? "" : on.errors[0]);
    ASSERT_EQ(on.overlays.size(), 1u);  // forty identical overlays merge into one
    // Compared inside EXPECT_TRUE and not with EXPECT_EQ, so that a failure does not print a
    // megabyte of bytes.
    EXPECT_TRUE(on.overlays[0].bytes == modtest::bytes_of(payload));

    // A payload changed on disk is caught by the resolve that uses it, not by the scan.
    std::string changed = payload;
    // Flips one bit and keeps the length, so a check of the size cannot find the change; the
    // content has to be hashed.
    changed[12345] ^= 1;
    modtest::write_file(root / "installed/big/1.0.0/data/big.bin", changed);
    ModPackageManager later(root);
    ASSERT_TRUE(later.scan());
    // The scan must still accept the package, because it does not hash payloads. The damage shows
    // up in the resolve.
    EXPECT_TRUE(later.ignored_manifests().empty());
    ASSERT_TRUE(later.set_feature_enabled("big", "f", true));
    const ModResolution bad = later.resolve("G", "", disc);
    // Each overlay that names the file reports its own error, although they all share one payload.
    ASSERT_EQ(bad.errors.size(), 40u);
    EXPECT_EQ(bad.errors[0], "big/f: overlay payload changed after installation");
}

// Each hostile archive is refused with its message; the mods root and its neighbours are
// unchanged afterwards (the empty .staging folder exists before and after).
TEST(ModInstall, HostileArchivesLeaveTheRootAsItWas) {
    const std::string ok_manifest = manifest("demo", "1.0.0");
    std::vector<uint8_t> zeros_stream;  // 64 KiB of zeros, deflated
    {
        TempDir d;
        // The negative window size makes zlib write a bare deflate stream without its header and
        // checksum, the form that ZIP entries hold.
        modtest::run_python(
            "import sys, zlib\nc = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
            "open(sys.argv[1], 'wb').write(c.compress(bytes(65536)) + c.flush())\n",
            {(d / "z").string()});
        zeros_stream = modtest::read_bytes(d / "z");
    }
    // Takes the builder by value and adds a good manifest at the end. Wrapped around a finished
    // builder, it puts the manifest after the hostile entry; called with {}, it puts the manifest
    // first. Either way the manifest is in order, so the refusal has to come from the other entry.
    auto with_manifest = [&](ZipBuilder zb) {
        zb.stored("manifest.toml", ok_manifest);
        return zb;
    };
    // make is a function so that each archive is built only when its row runs. In the path rows
    // backslashes count as separators, so ..\x is reported as ../x. The row with a NUL gives the
    // length 10 explicitly, since the string would otherwise end after its first letter. Messages
    // show control bytes and bytes above ASCII as \x and two hex digits.
    const struct {
        const char* name;
        std::function<ZipBuilder()> make;
        std::string error;  // a prefix of the message
    } cases[] = {
        {"../x", [&] { ZipBuilder z; z.stored("../x", "x"); return with_manifest(z); }, "unsafe ZIP path: ../x"},
        {"/etc/x", [&] { ZipBuilder z; z.stored("/etc/x", "x"); return with_manifest(z); }, "unsafe ZIP path: /etc/x"},
        {"a/../../x", [&] { ZipBuilder z; z.stored("a/../../x", "x"); return with_manifest(z); }, "unsafe ZIP path: a/../../x"},
        {"..\\x", [&] { ZipBuilder z; z.stored("..\\x", "x"); return with_manifest(z); }, "unsafe ZIP path: ../x"},
        {"C:\\x", [&] { ZipBuilder z; z.stored("C:\\x", "x"); return with_manifest(z); }, "unsafe ZIP path: C:/x"},
        {"a\\..\\..\\x", [&] { ZipBuilder z; z.stored("a\\..\\..\\x", "x"); return with_manifest(z); },
         "unsafe ZIP path: a/../../x"},
        {"NUL in a name", [&] { ZipBuilder z; z.stored(std::string("a\0/../../x", 10), "x"); return with_manifest(z); },
         "unsafe ZIP path: a\\x00/../../x"},
        {"terminal controls in a name",
         [&] { ZipBuilder z; z.stored("evil\x1b[2J\n\rname\x7f\xc2\x9b\xff", "x"); return with_manifest(z); },
         "unsafe ZIP path: evil\\x1B[2J\\x0A\\x0Dname\\x7F\\xC2\\x9B\\xFF"},
        {"a second manifest.toml",
         [&] {
             ZipBuilder z = with_manifest({});
             z.stored("manifest.toml", manifest("demo", "2.0.0"));
             return z;
         },
         "archive holds more than one manifest.toml"},
        {"a second manifest.toml under another spelling",
         [&] {
             ZipBuilder z = with_manifest({});
             // The spelling reduces to manifest.toml, so duplicates have to be looked for after
             // normalising. Comparing the raw names would let the second manifest replace the
             // first.
             z.stored("x/../manifest.toml", manifest("demo", "2.0.0"));
             return z;
         },
         "archive holds more than one manifest.toml"},
        {"a link, then a file through it",
         [&] {
             ZipBuilder z = with_manifest({});
             // The entry's content is the text of a link target. The next entry needs link to be a
             // folder, and the expected message shows that no folder could be made there, so
             // nothing is written through it.
             z.stored("link", "../../outside");
             z.stored("link/x", "escaped");
             return z;
         },
         "cannot create archive parent directory: "},
        {"a as a file and a/b",
         [&] {
             ZipBuilder z = with_manifest({});
             // Extraction creates a as a file, and then a/b needs a folder of the same name. The
             // order matters: the file has to come first for the parent folder to be what fails.
             z.stored("a", "file");
             z.stored("a/b", "x");
             return z;
         },
         "cannot create archive parent directory: "},
        {"4,097 entries",
         [&] {
             ZipBuilder z = with_manifest({});
             // With the manifest in front, 4096 empty files make 4097 entries, one more than the
             // reader takes.
             for (int i = 0; i < 4096; ++i) z.stored("f" + std::to_string(i), "");
             return z;
         },
         "ZIP central directory is invalid"},
        {"one byte over 256 MiB",
         [&] {
             ZipBuilder z = with_manifest({});
             // stored returns the entry's record, so the declared size can be changed while the
             // archive stays tiny. The manifest's size is taken off because the limit is on the
             // sum: manifest + (268435456 - manifest + 1) is one byte over 256 MiB.
             z.stored("big", "").uncompressed_size = 268435456 - uint32_t(ok_manifest.size()) + 1;
             return z;
         },
         "expanded archive exceeds the size limit"},
        {"a stream past its declared size",
         [&] {
             ZipBuilder z = with_manifest({});
             // The stream inflates to 65536 bytes, but the plain text given with it makes the
             // entry declare 4096. Inflating has to stop at the declared size and not write on.
             z.deflated("zeros.bin", zeros_stream, std::string(4096, '\0'));
             return z;
         },
         "cannot inflate ZIP entry: zeros.bin"},
        {"a bad CRC",
         [&] {
             ZipBuilder z = with_manifest({});
             // The data is intact and only one bit of the recorded CRC-32 is flipped, so the entry
             // unpacks and fails at the comparison.
             z.stored("data.bin", "data").crc32 ^= 0x80;
             return z;
         },
         "ZIP entry checksum failed: data.bin"},
        {"a version with /..",
         [&] {
             ZipBuilder z;
             // The version becomes a folder name, so /../ in it would lead out of the package's
             // folder. The text starts like a valid version with a pre-release part, 1.0.0-a, and
             // has to be refused for its use as a name.
             z.stored("manifest.toml", manifest("demo", "1.0.0-a/../../../x"));
             return z;
         },
         "package version cannot be used as a folder name: 1.0.0-a/../../../x"},
        {"a version with a backslash",
         [&] {
             ZipBuilder z;
             // Two layers of escaping: the four backslashes in C++ are two in the TOML text, and
             // TOML reads those as one. That single backslash is shown as \x5C.
             z.stored("manifest.toml", manifest("demo", "1.0.0-a\\\\b"));
             return z;
         },
         "package version cannot be used as a folder name: 1.0.0-a\\x5Cb"},
        {"a version with a control byte",
         [&] {
             ZipBuilder z;
             z.stored("manifest.toml", manifest("demo", "1.0.0-a\\u0007"));
             return z;
         },
         "package version cannot be used as a folder name: 1.0.0-a\\x07"},
        {"a manifest that fails to read",
         [&] {
             ZipBuilder z;
             // The file is well-formed TOML with a format version that is refused. The empty error
             // text selects the check on the prefix below, as it does in the next row.
             z.stored("manifest.toml", manifest("demo", "1.0.0", 9));
             return z;
         },
         ""},
        {"a manifest that is no TOML",
         [&] {
             ZipBuilder z;
             z.stored("manifest.toml", "id = [\n");
             return z;
         },
         ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const path root = dir / "mods";
        // An installed package and a state file give the root something to lose, so that the
        // comparison covers damage to existing content as well as new files.
        write_package(root, "installed", "other", "1.0.0", manifest("other", "1.0.0"));
        modtest::write_file(root / "state.toml", "format_version = 2\n");
        modtest::fs::create_directories(root / ".staging");
        modtest::fs::create_directories(dir / "outside");
        // The archive lies in the folder being compared, so it must be written before the snapshot
        // is taken.
        const path archive = write_zip(dir / "hostile.zip", c.make());
        const auto before = tree(dir.path());
        ModPackageManager m(root);
        ASSERT_TRUE(m.scan());
        const Installed r = install(m, archive);
        EXPECT_FALSE(r.ok) << c.name;
        if (c.error.empty()) {  // names the archive's manifest, not the staging copy that is gone
            // rfind with position 0 tests whether the message starts with the text. What follows
            // is the parser's own wording, which is left open here.
            EXPECT_EQ(r.error.rfind(archive.string() + ": manifest.toml: ", 0), 0u) << c.name << ": " << r.error;
            EXPECT_EQ(r.error.find(".staging"), std::string::npos) << c.name << ": " << r.error;
        } else {
            EXPECT_EQ(r.error.substr(0, c.error.size()), c.error) << c.name;
        }
        // One line, and no byte that a terminal would act on.
        for (const char ch : r.error) EXPECT_GE(static_cast<unsigned char>(ch), 0x20u) << c.name << ": " << r.error;
        EXPECT_EQ(modtest::joined(tree(dir.path())), modtest::joined(before)) << c.name;
        // The map in memory must agree with the disk: it still holds just the package called
        // other.
        EXPECT_EQ(m.packages().size(), 1u) << c.name;
    }
}

// The disk runs out of room during extraction: nothing is published and nothing is left.
TEST(ModInstall, NoRoomLeavesNothing) {
    TempDir dir;
    const path root = dir / "mods";
    modtest::fs::create_directories(root);
    ZipBuilder zb;
    zb.stored("manifest.toml", manifest("demo", "1.0.0"));
    // Four times the size of the 256 KiB file system below. The manifest comes first and fits, so
    // extraction fails with one file already written that has to be taken away again.
    zb.stored("big.bin", std::string(1 << 20, 'b'));
    const path archive = write_zip(dir / "big.zip", zb);
    // The archive lies beside root and not in it, so the mount over root does not hide it. The
    // lambda reports through its returned string, and the test compares that once, outside.
    const std::string result = modtest::in_private_tmpfs(root, 256 * 1024, [&] {
        ModPackageManager m(root);
        std::string error;
        const auto before = tree(root);
        if (m.install_archive(archive, nullptr, nullptr, &error)) return std::string("installed");
        std::string out = error + "\n";
        out += modtest::joined(tree(root));
        // Compares with the exact set of entries, so a leftover folder with no files in it would
        // count as well.
        out += tree(root) == std::set<std::string>{".staging/"} ? "only the empty staging folder\n" : "something left\n";
        return out;
    });
    if (result == "unavailable") GTEST_SKIP() << "no private tmpfs mount on this machine";
    EXPECT_EQ(result, "cannot extract archive entry: big.bin\n.staging/\nonly the empty staging folder\n");
}

// ---- removal ----

class RemoveTest : public ::testing::Test {
protected:
    TempDir dir;
    path root = dir / "mods";
    ModPackageManager m{root};
    void SetUp() override {
        write_package(root, "installed", "lib", "1.5.0", manifest("lib", "1.5.0", 6, kWide));
        write_package(root, "installed", "lib", "2.0.0", manifest("lib", "2.0.0", 6, kWide));
        // user accepts lib 1.x only, so 1.5.0 is needed although 2.0.0 is the version selected for
        // lib. Its own feature is on by default, which is what makes the dependency count.
        write_package(root, "installed", "user", "1.0.0",
                      manifest("user", "1.0.0", 6, "[[dependency]]\nid = \"lib\"\nversion = \"^1.0.0\"\n" + kWide));
        write_package(root, "bundled", "base", "1.0.0", manifest("base", "1.0.0"));
        write_package(root, "installed", "old", "1.0.0", manifest("old", "1.0.0", 1));
        ASSERT_TRUE(m.scan());
    }
    // Folds the result into one string, the message on failure and ok on success, so that each
    // check also pins which refusal came first.
    std::string remove(const std::string& id, const std::string& version) {
        std::string e;
        return m.remove_version(id, version, &e) ? "ok" : e;
    }
};

TEST_F(RemoveTest, RefusalsInOrder) {
    // lib 2.0.0 is the selected (highest) version and its feature is on by default.
    EXPECT_EQ(remove("lib", "2.0.0"), "cannot remove an active package version");
    // user is active and needs ^1.0.0: 1.5.0, and even a 1.9.9 that is not installed.
    EXPECT_EQ(remove("lib", "1.5.0"), "cannot remove a version required by user");
    // The dependency is checked before the version is looked up, so a version that matches ^1.0.0
    // is refused for user even though it is absent. 3.0.0 lies outside that range and gets as far
    // as the lookup.
    EXPECT_EQ(remove("lib", "1.9.9"), "cannot remove a version required by user");
    EXPECT_EQ(remove("lib", "3.0.0"), "package version is not installed");
    EXPECT_EQ(remove("none", "1.0.0"), "package version is not installed");
    EXPECT_EQ(remove("base", "1.0.0"), "cannot remove a bundled package; it ships with the game");
    // With user's feature off, it no longer blocks.
    ASSERT_TRUE(m.set_feature_enabled("user", "wide", false));
    // The same call was refused above. Only user's feature has changed, so an inactive package
    // does not hold on to its dependencies.
    EXPECT_EQ(remove("lib", "1.5.0"), "ok");
    EXPECT_FALSE(modtest::fs::exists(root / "installed/lib/1.5.0"));
    // With the active version's feature off it may go; a legacy package follows its switch.
    ASSERT_TRUE(m.set_enabled("old", true));
    EXPECT_EQ(remove("old", "1.0.0"), "cannot remove an active package version");
    ASSERT_TRUE(m.set_enabled("old", false));
    EXPECT_EQ(remove("old", "1.0.0"), "ok");
    EXPECT_EQ(m.packages().count("old"), 0u);  // the last version takes the id with it
    EXPECT_EQ(m.selections().count("old"), 1u);  // the selection stays
    // This was the first refusal of the test. With its one feature off, 2.0.0 is still the
    // selected version but no longer active, and it may go.
    ASSERT_TRUE(m.set_feature_enabled("lib", "wide", false));
    EXPECT_EQ(remove("lib", "2.0.0"), "ok");
    EXPECT_EQ(m.packages().count("lib"), 0u);
}

TEST_F(RemoveTest, LinksInsideAreRemovedAsLinks) {
    modtest::write_file(dir / "outside" / "keep.txt", "precious");
    modtest::fs::create_directory_symlink(dir / "outside", root / "installed/lib/1.5.0/linked");
    modtest::fs::create_symlink(dir / "outside" / "keep.txt", root / "installed/lib/1.5.0/file-link");
    // Needed first, because user would otherwise block the removal of 1.5.0 before the links
    // inside it are reached.
    ASSERT_TRUE(m.set_feature_enabled("user", "wide", false));
    EXPECT_EQ(remove("lib", "1.5.0"), "ok");
    EXPECT_FALSE(modtest::fs::exists(root / "installed/lib/1.5.0"));
    EXPECT_EQ(modtest::read_text(dir / "outside" / "keep.txt"), "precious");
}

TEST_F(RemoveTest, AnIdFolderLinkedToAnotherDisk) {
    // installed/moved -> a folder elsewhere: removal deletes the version there, not the link.
    write_package(dir / "other-disk", "", "moved", "1.0.0", manifest("moved", "1.0.0"));
    modtest::fs::create_directory_symlink(dir / "other-disk" / "moved", root / "installed" / "moved");
    // The scan in SetUp ran before the link existed, so the package is known only after this one,
    // which also shows that a scan goes through a linked id folder.
    ASSERT_TRUE(m.scan());
    ASSERT_EQ(m.packages().count("moved"), 1u);
    EXPECT_EQ(remove("moved", "1.0.0"), "ok");
    EXPECT_FALSE(modtest::fs::exists(dir / "other-disk" / "moved" / "1.0.0"));
    EXPECT_TRUE(modtest::fs::is_symlink(root / "installed" / "moved"));
}

TEST_F(RemoveTest, AFolderThatCannotBeRemoved) {
    // The new file system covers installed, so the packages from SetUp are out of sight inside the
    // lambda, and a manager of its own is scanned there instead of using m.
    const std::string result = modtest::in_private_tmpfs(root / "installed", 1 << 20, [&] {
        // The feature does not ask to be on by default, so the package is inactive. Otherwise it
        // would be refused as active before any file is touched.
        write_package(root, "installed", "ro", "1.0.0", manifest("ro", "1.0.0", 6, "[[feature]]\nid = \"f\"\nname = \"F\"\n"));
        ModPackageManager ro(root);
        if (!ro.scan()) return std::string("scan");
        // Made read-only only after the package has been written and scanned. From here on,
        // deleting fails in the kernel whatever the file permissions are, even for root.
        if (::mount(nullptr, (root / "installed").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return std::string("unavailable");
        std::string e;
        if (ro.remove_version("ro", "1.0.0", &e)) return std::string("removed");
        // A failed removal must keep the package in the map, since its folder is still on disk;
        // the suffix records which of the two happened.
        return e + (ro.packages().count("ro") ? " (kept)" : " (dropped)");
    });
    if (result == "unavailable") GTEST_SKIP() << "no private tmpfs mount on this machine";
    EXPECT_EQ(result, "cannot remove package version: Read-only file system (kept)");
}

}  // namespace
