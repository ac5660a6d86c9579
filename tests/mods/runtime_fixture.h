#pragma once
// A mods root the runtime tests write (packages under installed/, state.toml), a stand-in main
// executable, and the runtime initialised over them. The runtime record is process-wide, so
// every test initialises it again; the fake machine is reset with it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "fakes/mods_fake_machine.h"
#include "mods/mod_packages_resolver.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods_test_util.h"

namespace modtest {

// `top`: keys of the package table itself (author, ...).
inline std::string pkg_manifest(const std::string& id, const std::string& tables, const std::string& version = "1.0.0",
                                const std::string& target = "game_id = \"*\"\n", const std::string& top = "") {
    return "format_version = 6\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id + "\"\n" + top +
           "[[target]]\n" + target + tables;
}

// A target for every game on the disc whose bytes are `content` (disc overlays need one).
inline std::string disc_target(const std::string& content) {
    return "game_id = \"*\"\ndisc_sha256 = \"" + KestrovanV4::fingerprint_text(content) + "\"\n";
}

inline std::string pkg_feature(const std::string& id, bool on = true) {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\n" + (on ? "default_enabled = true\n" : "");
}

inline std::string hex32(uint64_t v) {
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

// A guarded write; `where` is "address" for the executable and "offset" for the disc targets.
inline std::string pkg_patch(const std::string& target, uint64_t at, const std::string& expected,
                             const std::string& replace, const std::string& feature = "f") {
    const bool exe = target == "main_exe";
    return "[[patch]]\nfeature = \"" + feature + "\"\ntarget = \"" + target + "\"\n" + (exe ? "address" : "offset") +
           " = " + hex32(at) + "\nexpected = \"" + expected + "\"\n" +
           (replace.rfind("fields", 0) == 0 ? replace + "\n" : "replace = \"" + replace + "\"\n");
}

inline std::string pkg_overlay(const std::string& target, uint64_t offset, const std::string& file,
                               const std::string& payload, const std::string& expected_sha = "",
                               const std::string& feature = "f") {
    return "[[overlay]]\nfeature = \"" + feature + "\"\ntarget = \"" + target + "\"\noffset = " +
           std::to_string(offset) + "\nfile = \"" + file + "\"\nsha256 = \"" + KestrovanV4::fingerprint_text(payload) +
           "\"\n" + (expected_sha.empty() ? "" : "expected_sha256 = \"" + expected_sha + "\"\n");
}

class RuntimeFixture : public ::testing::Test {
protected:
    TempDir dir;
    fs::path root = dir / "mods";
    fs::path exe = dir / "game.exe";

    void SetUp() override {
        mods_fake().reset();
        write_file(exe, "PS-X EXE stand-in");
    }
    fs::path add(const std::string& id, const std::string& text, const std::map<std::string, std::string>& files = {},
                 const std::string& version = "1.0.0") {
        const fs::path d = root / "installed" / id / version;
        for (const auto& [name, content] : files) write_file(d / name, content);
        write_file(d / "manifest.toml", text);
        return d;
    }
    bool init(uint32_t entry = 0x80010000u, std::string* error = nullptr) {
        std::string e;
        const bool ok = KestrovanV4::mod_runtime_initialize(root, "KVDM-00001", entry, exe, error ? error : &e);
        return ok;
    }
    bool commit(const fs::path& disc = {}, std::string* error = nullptr) {
        std::string e;
        return KestrovanV4::mod_runtime_commit(disc, error ? error : &e);
    }
    static KestrovanV4::RuntimeMods& mods() { return KestrovanV4::state(); }
    static void ram(uint32_t addr, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) mods_fake().ram[addr++ & 0x1FFFFF] = b;
    }
    static std::vector<uint8_t> ram_bytes(uint32_t addr, size_t n) {
        return {mods_fake().ram.begin() + (addr & 0x1FFFFF), mods_fake().ram.begin() + (addr & 0x1FFFFF) + n};
    }
};

}  // namespace modtest
