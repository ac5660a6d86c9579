#pragma once
// Shared helpers of the mod package tests: a temporary folder that removes itself, whole-file
// reads and writes, a listing of a folder tree, Python run from the test (archives made with
// zipfile, DEFLATE streams with zlib), and a writer of hand-made ZIP bytes for broken archives.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disc/crc32.h"

namespace modtest {

namespace fs = std::filesystem;

inline std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

inline void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(content.data(), std::streamsize(content.size()));
}
inline void write_bytes(const fs::path& path, const std::vector<uint8_t>& content) {
    write_file(path, std::string(content.begin(), content.end()));
}
inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
inline std::vector<uint8_t> read_bytes(const fs::path& path) { return bytes_of(read_text(path)); }

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kv_mods_test_XXXXXX").string();
        if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // Folders a test made read-only must be writable again to be removed.
        for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Every path below `root` (links not followed) with its kind, size and content digest: two
// listings are equal when nothing below the root changed.
inline std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec))) return out;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path rel = it->path().lexically_relative(root);
        const auto st = it->symlink_status();
        std::string line = rel.string();
        if (fs::is_symlink(st)) {
            line.append(" -> ").append(fs::read_symlink(it->path()).string());
        } else if (fs::is_directory(st)) {
            line += "/";
        } else {
            const std::string content = read_text(it->path());
            line.append(" ").append(std::to_string(content.size()));
            line.append(" ").append(std::to_string(crc32_compute(content.data(), content.size())));
        }
        out.insert(line);
    }
    return out;
}

inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out.append("'\\''");
        else out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// Runs a Python program with the given arguments and returns what it printed; fails the test
// when it does not exit with status 0.
inline std::string run_python(const std::string& program, const std::vector<std::string>& args = {}) {
    TempDir dir;
    const fs::path script = dir / "script.py";
    write_file(script, program);
    std::string cmd = std::string(KESTROVAN_PYTHON) + " " + shell_quote(script.string());
    for (const auto& a : args) cmd.append(" ").append(shell_quote(a));
    std::string output;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run python";
        return {};
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
    const int status = ::pclose(p);
    EXPECT_EQ(status, 0) << program << "\n" << output;
    return output;
}

// Writes an archive with Python's zipfile: `body` runs with `z` open for writing on argv[1].
inline void python_zip(const fs::path& out, const std::string& body, const std::string& zip_args = "") {
    run_python("import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w'" + zip_args + ") as z:\n" + body,
               {out.string()});
}

// Hand-made ZIP bytes: local headers, payloads, the central directory and the end record, with
// every field open to being set wrong on purpose.
struct ZipBuilder {
    struct Entry {
        std::string name;
        std::vector<uint8_t> payload;  // as stored (raw DEFLATE for method 8)
        uint16_t method = 0;
        uint16_t flags = 0;
        uint32_t crc32 = 0;
        uint32_t compressed_size = 0;
        uint32_t uncompressed_size = 0;
        int64_t local_offset_override = -1;  // the central record's local header offset, if set
    };
    std::vector<Entry> entries;
    std::string comment;
    int64_t count_override = -1;
    int64_t directory_size_override = -1;
    int64_t directory_offset_override = -1;

    // A stored entry with its true sizes and CRC.
    Entry& stored(const std::string& name, const std::string& content) {
        Entry e;
        e.name = name;
        e.payload = bytes_of(content);
        e.crc32 = crc32_compute(content.data(), content.size());
        e.compressed_size = e.uncompressed_size = uint32_t(content.size());
        entries.push_back(e);
        return entries.back();
    }
    // A deflated entry from a raw stream and the content it stands for.
    Entry& deflated(const std::string& name, const std::vector<uint8_t>& stream, const std::string& content) {
        Entry e;
        e.name = name;
        e.payload = stream;
        e.method = 8;
        e.crc32 = crc32_compute(content.data(), content.size());
        e.compressed_size = uint32_t(stream.size());
        e.uncompressed_size = uint32_t(content.size());
        entries.push_back(e);
        return entries.back();
    }

    static void put16(std::vector<uint8_t>& b, uint32_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    static void put32(std::vector<uint8_t>& b, uint32_t v) {
        put16(b, v & 0xFFFF);
        put16(b, v >> 16);
    }

    std::vector<uint8_t> build() const {
        std::vector<uint8_t> out, central;
        for (const Entry& e : entries) {
            const uint32_t local = uint32_t(out.size());
            put32(out, 0x04034B50);
            put16(out, 20);
            put16(out, e.flags);
            put16(out, e.method);
            put32(out, 0);
            put32(out, e.crc32);
            put32(out, e.compressed_size);
            put32(out, e.uncompressed_size);
            put16(out, uint32_t(e.name.size()));
            put16(out, 0);
            out.insert(out.end(), e.name.begin(), e.name.end());
            out.insert(out.end(), e.payload.begin(), e.payload.end());

            put32(central, 0x02014B50);
            put16(central, 20);
            put16(central, 20);
            put16(central, e.flags);
            put16(central, e.method);
            put32(central, 0);
            put32(central, e.crc32);
            put32(central, e.compressed_size);
            put32(central, e.uncompressed_size);
            put16(central, uint32_t(e.name.size()));
            put16(central, 0);
            put16(central, 0);
            put16(central, 0);
            put16(central, 0);
            put32(central, 0);
            put32(central, e.local_offset_override >= 0 ? uint32_t(e.local_offset_override) : local);
            central.insert(central.end(), e.name.begin(), e.name.end());
        }
        const uint32_t directory_offset = uint32_t(out.size());
        out.insert(out.end(), central.begin(), central.end());
        const uint32_t count = count_override >= 0 ? uint32_t(count_override) : uint32_t(entries.size());
        put32(out, 0x06054B50);
        put16(out, 0);
        put16(out, 0);
        put16(out, count);
        put16(out, count);
        put32(out, directory_size_override >= 0 ? uint32_t(directory_size_override) : uint32_t(central.size()));
        put32(out, directory_offset_override >= 0 ? uint32_t(directory_offset_override) : directory_offset);
        put16(out, uint32_t(comment.size()));
        out.insert(out.end(), comment.begin(), comment.end());
        return out;
    }
};

// A manifest with the identity keys and `top` keys, one target for every game, then `tables`.
inline std::string manifest(const std::string& id, const std::string& version, int format = 6,
                            const std::string& tables = "", const std::string& top = "") {
    return "format_version = " + std::to_string(format) + "\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"" + id + " package\"\n" + top + "[[target]]\ngame_id = \"*\"\n" + tables;
}

// <root>/<origin>/<id>/<version>/manifest.toml
inline fs::path write_package(const fs::path& root, const std::string& origin, const std::string& id,
                              const std::string& version, const std::string& text) {
    const fs::path dir = root / origin / id / version;
    write_file(dir / "manifest.toml", text);
    return dir;
}

// Runs `body` in a child process with a private mount namespace in which a tmpfs of `size`
// bytes is mounted on `at`; the mount vanishes with the child. Returns what `body` returned, or
// "unavailable" when this machine does not let the test make the namespace or the mount.
inline std::string in_private_tmpfs(const fs::path& at, size_t size, const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "unavailable";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string reply = "unavailable";
        const std::string options = "size=" + std::to_string(size);
        if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0)
            reply = body();
        if (::write(fds[1], reply.data(), reply.size()) < 0) ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) reply.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return reply;
}

inline std::string joined(const std::set<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

}  // namespace modtest
