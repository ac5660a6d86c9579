// How every binds store writes: through a temporary renamed over the file (a hard link to the old
// file keeps the old bytes), and never over a file that exists but cannot be read.
#include <unistd.h>

#include <functional>

#include "binds_test_util.h"
#include "launcher/gb_binds.h"
#include "launcher/genesis_binds.h"
#include "launcher/keybinds.h"
#include "launcher/launcher_ini.h"
#include "launcher/n64_binds.h"
#include "launcher/nes_binds.h"
#include "launcher/psx_binds.h"
#include "launcher/psx_pad_binds.h"

namespace {

using namespace binds_test;

// One row per store, used by both tests, so a new store is covered by adding a row.
struct Writer {
    const char* store;
    const char* file;
    // The change must produce different bytes from these, or the check that it reached the file
    // fails.
    const char* before;  // a file of the store's own format that the change rewrites
    std::function<void(const char* path)> change;
};

const Writer kWriters[] = {
    {"PS1 keyboard", "keybinds.ini", "[player1]\ncross = X\n",
     [](const char* p) {
         // Rows whose store has an init call it before the setter, so the store is attached to
         // this row's file and not to the one before.
         tui_psx_binds_init(p);
         tui_psx_binds_set(p, 0, 0, 4);
     }},
    {"PS1 gamepad", "input.ini", "[mapping]\nls_up = lefty-\n", [](const char* p) { tui_psx_pad_binds_remember(p, "g1", "Pad", 5); }},
    {"INI writer", "config.ini", "[KeyMap]\nTurbo = Tab\n", [](const char* p) { launcher_ini_kv_write(p, "KeyMap", "Turbo", "F1"); }},
    {"N64", "input.cfg", "kb.A.0=key:4\n",
     [](const char* p) {
         tui_n64_binds_init(p);
         tui_n64_binds_set(p, 0, 1, 0, 1, 5);
     }},
    {"GB", "runtime_prefs.ini", "scale=2\n",
     [](const char* p) {
         tui_gb_binds_init(p);
         tui_gb_binds_set(p, 0, 5);
     }},
    {"NES", "nes.ini", "[player1]\na = Z\n[camera]\nlook_up = K\n",
     [](const char* p) {
         tui_nes_binds_init(p);
         tui_nes_binds_set(p, 0, 0, 5);
     }},
    {"Genesis", "settings.ini", "[input.p1]\nkey.Up = 82\n",
     [](const char* p) {
         tui_genesis_binds_init(p);
         tui_genesis_binds_set_key(p, 0, 0, 5);
     }},
    {"generic", "keybinds.ini", "[player1]\nup = W\n",
     [](const char* p) {
         // This store gets its path only here; the set and save calls carry none, so init has to
         // come first.
         tesselui_keybinds_init(p);
         tesselui_keybinds_set_button(1, 0, 5);
         tesselui_keybinds_save();
     }},
};

TEST(BindsFiles, EveryStoreReplacesItsFileThroughATemporary) {
    for (const Writer& w : kWriters) {
        // Each row gets its own directory: two stores use the name keybinds.ini, and leftovers are
        // counted per row.
        TempDir dir;
        const std::string path = (dir.path / w.file).string(), link = (dir.path / "old").string();
        write_text(path, w.before);
        // The second name must exist before the change runs. A write in place would show through
        // both names, while a rename moves only the first one to the new bytes.
        ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
        quietly([&] { w.change(path.c_str()); });
        EXPECT_EQ(read_text(link), w.before) << w.store << ": the old file was not written in place";
        EXPECT_NE(read_text(path), w.before) << w.store << ": the change reached the file";
        EXPECT_EQ(leftover_temporaries(dir.path), 0) << w.store;
    }
}

TEST(BindsFiles, AFileThatCannotBeReadIsNeverWritten) {
    for (const Writer& w : kWriters) {
        TempDir dir;
        const std::string path = (dir.path / w.file).string();
        // Removing read permission would not do, since root can read the file anyway.
        std::filesystem::create_directory(path);  // unreadable as a file, whoever runs the test
        // The captured output is kept here because the store must also say why it refused, naming
        // the full path.
        const std::string err = quietly([&] { w.change(path.c_str()); });
        EXPECT_TRUE(std::filesystem::is_directory(path)) << w.store;
        EXPECT_NE(err.find("launcher: " + path + " cannot be read (not a regular file); it is left unchanged\n"),
                  std::string::npos)
            << w.store << ": " << err;
        // A refused change must not leave a half-finished temporary beside the path either.
        EXPECT_EQ(leftover_temporaries(dir.path), 0) << w.store;
    }
}

}  // namespace
