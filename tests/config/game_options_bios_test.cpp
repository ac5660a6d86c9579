/*
 * Feeds small TOML texts to the game options reader and the BIOS profile reader, then compares the
 * parsed structures field by field and the failures by their message. Each test owns a
 * TempProject, writes its text there and hands the resulting path to a loader; error_of turns a
 * failed load into a string that can be compared. The profile tests share one valid base text,
 * kProfile, which they extend or alter by text replacement, so where its last table ends matters
 * to them.
 */
#include <gtest/gtest.h>

#include "config/bios_model.h"
#include "config/config_loader.h"
#include "config_test_util.h"

using namespace KestrovanV4;
using kvtest::error_of;
using kvtest::TempProject;

namespace {

TEST(GameOptions, ReadsOptions) {
    TempProject p;
    // Options are optional: an absent file, an empty path and a file without any [[option]] entry
    // give an empty list, not an error.
    EXPECT_TRUE(load_game_options(p.root() / "none.toml").empty());
    EXPECT_TRUE(load_game_options("").empty());
    EXPECT_TRUE(load_game_options(p.write("o.toml", "# nothing here\ntitle = 1\n")).empty());
    const auto opts = load_game_options(p.write(
        "o.toml", "[[option]]\nname = \"speed\"\naddr = \"800F1234\"\nsize = 1\n"
                  "[[option]]\nname = \"speed\"\naddr = \"0x800F1236\"\nsize = 2\ninit_store_pc = \"0x80010000\"\nmax = 10\n"
                  "[[option]]\nname = \"lives\"\naddr = \"0x1\"\nsize = 1\nmin = 5\n"
                  "[[option]]\nname = \"eq\"\naddr = \"0x1\"\nsize = 1\nmin = -3\nmax = -3\n"));
    // Entries keep file order and names need not be unique, so both "speed" entries survive. Their
    // addresses also show that the 0x prefix may be left out.
    ASSERT_EQ(opts.size(), 4u);
    EXPECT_EQ(opts[0], (GameOption{"speed", 0x800F1234, 1, 0, false, 0, 0}));
    // A max alone switches the range on, and the absent min counts as 0: max = 10 gives true, 0,
    // 10.
    EXPECT_EQ(opts[1], (GameOption{"speed", 0x800F1236, 2, 0x80010000, true, 0, 10}));
    EXPECT_EQ(opts[2], (GameOption{"lives", 1, 1, 0, false, 0, 0}));   // min without max is not read
    // Equal bounds are a valid range, since only a max below min is refused, and bounds may be
    // negative.
    EXPECT_EQ(opts[3], (GameOption{"eq", 1, 1, 0, true, -3, -3}));
}

TEST(GameOptions, Messages) {
    // Each pair is a text and its exact message. Size 4294967297 is 2^32 + 1, which would become
    // an acceptable 1 if cut to 32 bits before the check, so the size must be checked at full
    // width.
    const std::pair<std::string, std::string> cases[] = {
        {"[[option]]\nname = \"a\"\naddr = \"zz\"\nsize = 1\n",
         "config field 'game_options [[option]] 'a' addr': expected hex string, got 'zz' (stoul)"},
        {"[[option]]\nname = \"a\"\naddr = \"1\"\nsize = 4\n", "game_options [[option]] 'a' size must be 1 or 2: 4"},
        {"[[option]]\nname = \"a\"\naddr = \"1\"\nsize = 4294967297\n",
         "game_options [[option]] 'a' size must be 1 or 2: 4294967297"},
        {"[[option]]\nname = \"a\"\naddr = \"1\"\nsize = 1\ninit_store_pc = \"p\"\n",
         "config field 'game_options 'a' init_store_pc': expected hex string, got 'p' (stoul)"},
        {"[[option]]\nname = \"a\"\naddr = \"1\"\nsize = 1\nmax = 10\nmin = 20\n", "game_options 'a' max (10) < min (20)"},
    };
    TempProject p;
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { load_game_options(p.write("o.toml", c.first)); }), c.second) << c.first;
    // The library's own errors: wrong type, missing key, syntax.
    for (const std::string text : {"[[option]]\nname = \"a\"\naddr = 1\nsize = 1\n", "[[option]]\nname = \"a\"\naddr = \"1\"\n",
                                   "option = 3\n", "[[option]\n"}) {
        const auto path = p.write("o.toml", text);
        const std::string got = error_of([&] { load_game_options(path); });
        // The library's wording is left open; only the file's path must appear, so that a user can
        // tell which file failed.
        EXPECT_NE(got.find(path.string()), std::string::npos) << text << got;
    }
}

// The text ends inside [recompiler], so a bare key appended to it, such as strict = false, belongs
// to that table. Keys for another table need their own header first.
const std::string kProfile =
    "[program]\nname = \"OpenBIOS\"\nid = \"ob\"\nrom = \"roms/openbios.bin\"\nload_address = \"0xBFC00000\"\n"
    "text_size = \"0x80000\"\n[program.image]\nsha256 = \"abc\"\nredistributable = true\n"
    "[recompiler]\nseeds = \"bios/seeds.txt\"\n";

TEST(BiosProfile, ReadsTheProfile) {
    TempProject p;
    // The profile sits one folder below the root, which shows that relative paths are joined to
    // the project root: rom becomes roms/openbios.bin there, not bios/roms/openbios.bin.
    const auto path = p.write("bios/profile.toml",
                              kProfile +
                                  "strict = false\n"
                                  "[[recompiler.bios_vectors]]\nram_addr = \"0xA0\"\nindex_reg = 9\ntable_rom_addr = \"0xBFC10000\"\n"
                                  "table_count = 192\n[[recompiler.bios_aliases]]\nram_addr = \"0x80001000\"\ntarget_key = \"0xBFC01000\"\n"
                                  "[recompiler.address_model]\nnormalize_mask = \"0x1fffffff\"\n"
                                  "[[recompiler.address_model.copy]]\nname = \"kernel\"\nrom_lo = \"1\"\nrom_hi = \"2\"\nram_lo = \"3\"\n"
                                  "runtime_base = \"4\"\ndispatch_key = \"ram\"\nkernel_bless = true\n"
                                  "[[recompiler.install_slots]]\nram_addr = \"0x500\"\n"
                                  "[recompiler.runtime_exports]\nshell_entry_phys = \"0x30000\"\n");
    const BiosProfile b = load_bios_config(path);
    EXPECT_EQ(b.config_path, path);
    EXPECT_EQ(b.project_root, p.root());
    EXPECT_EQ(b.name, "OpenBIOS");
    EXPECT_EQ(b.rom, p.root() / "roms/openbios.bin");   // missing and nothing similar: kept as joined
    EXPECT_EQ(b.load_address, 0xBFC00000u);
    // The profile gives no entry_pc, so it takes the load address.
    EXPECT_EQ(b.entry_pc, 0xBFC00000u);
    EXPECT_EQ(b.text_size, 0x80000u);
    EXPECT_EQ(b.image_sha256, "abc");
    EXPECT_TRUE(b.redistributable);
    EXPECT_EQ(b.seeds, p.root() / "bios/seeds.txt");
    // No key sets the output folder or the output stem checked below; both are defaults, and the
    // stem is not the id "ob".
    EXPECT_EQ(b.out_dir, p.root() / "generated");
    EXPECT_FALSE(b.strict);
    EXPECT_EQ(b.out_stem, "openbios");
    ASSERT_EQ(b.bios_vectors.size(), 1u);
    // The last field has no key in the entry and stays 0.
    EXPECT_EQ(b.bios_vectors[0], (BiosProfile::Vector{0xA0, 9, 0xBFC10000, 192, 0}));
    EXPECT_EQ(b.bios_aliases, (std::vector<BiosProfile::Alias>{{0x80001000, 0xBFC01000}}));
    EXPECT_EQ(b.copies, (std::vector<BiosProfile::Copy>{{"kernel", 1, 2, 3, 4, true, true}}));
    EXPECT_EQ(b.install_slots, (std::vector<uint32_t>{0x500}));
    EXPECT_EQ(b.shell_entry_phys, 0x30000u);
    // A runtime export that the profile omits reads as 0.
    EXPECT_EQ(b.deliver_event_ret, 0u);

    // [game] is used only without [program].
    const auto game_only = p.write("g.toml", kvtest::replace_all(kProfile, "[program", "[game"));
    // The replaced text lacks the closing bracket, so [program.image] becomes [game.image] as
    // well.
    EXPECT_EQ(load_bios_config(game_only).name, "OpenBIOS");
    const auto both = p.write("b.toml", kProfile + "[game]\nname = \"Other\"\n");
    EXPECT_EQ(load_bios_config(both).name, "OpenBIOS");
}

TEST(BiosProfile, LenientRomNameMatching) {
    TempProject p;
    // The named file is missing; a file with the same model token in the same folder, else in bios/, is used.
    p.write("roms/bios/psx-scph1001.ROM", "x");
    // Only roms/bios holds a match so far, so the fallback folder is used. The prefix before the
    // model and the case of the letters and extension do not matter.
    EXPECT_EQ(load_bios_config(p.write("a.toml", kvtest::replace_all(kProfile, "roms/openbios.bin", "roms/SCPH1001.bin"))).rom,
              p.root() / "roms/bios/psx-scph1001.ROM");
    p.write("roms/Sony-SCPH1001.bin", "x");
    p.write("roms/notes-scph1001.txt", "x");
    // The match in the named file's own folder now wins over the one in roms/bios, and the .txt
    // file is passed over although it carries the same model.
    EXPECT_EQ(load_bios_config(p.write("a.toml", kvtest::replace_all(kProfile, "roms/openbios.bin", "roms/SCPH1001.bin"))).rom,
              p.root() / "roms/Sony-SCPH1001.bin");
    // An existing file is used as named.
    p.write("roms/exact.bin", "x");
    EXPECT_EQ(load_bios_config(p.write("a.toml", kvtest::replace_all(kProfile, "roms/openbios.bin", "roms/exact.bin"))).rom,
              p.root() / "roms/exact.bin");

    // Folder and extension are dropped, the part after the last dash is kept and its letters are
    // upper-cased, so "scph-1001" yields just "1001".
    EXPECT_EQ(bios_model_token("dir/scph-1001.bin"), "1001");
    EXPECT_EQ(bios_model_token("SCPH1001.BIN"), "SCPH1001");
    EXPECT_EQ(bios_model_token("a-b-scph7502"), "SCPH7502");
    EXPECT_TRUE(find_bios_rom_candidate(p.root() / "missing", "X").empty());
}

TEST(BiosProfile, Messages) {
    TempProject p;
    // The block cases grow one step at a time, so each text passes the checks before the one it
    // targets. In 0xBFC0_0000, stoul alone would stop at the underscore and return 0xBFC0; the
    // expected error shows that leftover characters are refused.
    const std::pair<std::string, std::string> cases[] = {
        {kProfile + "[runtime]\nx = 1\n",
         "{F}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime options belong "
         "in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by [recompiler.runtime_exports]: "
         "shell_entry_phys enables the boot-skip, deliver_event_ret enables the kernel-call HLE tier.)"},
        {"[recompiler]\nseeds = \"s\"\n", "{F}: missing [program] (or [game]) block"},
        {"[program]\nname = \"x\"\n", "{F}: [program] missing 'rom' or 'exe' field"},
        {"[program]\nname = \"x\"\nexe = \"b.bin\"\nload_address = \"0\"\ntext_size = \"1\"\n", "{F}: missing [recompiler] block"},
        {"[program]\nname = \"x\"\nexe = \"b.bin\"\nload_address = \"0\"\ntext_size = \"1\"\n[recompiler]\n",
         "{F}: [recompiler] missing 'seeds' field"},
        {kProfile + "[recompiler.address_model]\nnormalize_mask = \"0x0FFFFFFF\"\n",
         "{F}: address_model.normalize_mask must be 0x1FFFFFFF"},
        {kProfile + "[[recompiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"1\"\nrom_hi = \"2\"\nram_lo = \"3\"\n"
                    "runtime_base = \"4\"\ndispatch_key = \"RAM\"\n",
         "{F}: address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
        {kvtest::replace_all(kProfile, "0xBFC00000", "0xBFC0_0000"),
         "config field 'program.load_address': expected hex string, got '0xBFC0_0000' (stoul)"},
        {kProfile + "[[recompiler.bios_vectors]]\nram_addr = \"?\"\n",
         "config field 'bios_vectors.ram_addr': expected hex string, got '?' (stoul)"},
    };
    for (const auto& [text, message] : cases) {
        const auto path = p.write("profile.toml", text);
        // The temporary path is known only at run time, so {F} stands for it in the expected
        // messages.
        EXPECT_EQ(error_of([&] { load_bios_config(path); }), kvtest::replace_all(message, "{F}", path.string())) << text;
    }
    // Unlike the options file, a profile must exist.
    EXPECT_EQ(error_of([&] { load_bios_config(p.root() / "nope.toml"); }),
              "config file not found: " + (p.root() / "nope.toml").string());
}

}  // namespace
