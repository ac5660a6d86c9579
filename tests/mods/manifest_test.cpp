// The manifest reader: one small manifest per rule, each giving "<manifest path>: <message>", the
// order in which faults are reported, the format_version gates, patch placement, overlays (payload
// hashes from Python's hashlib), plugins and derived discs.
#include <gtest/gtest.h>

#include <cstdio>

#include "mods/mod_packages.h"
#include "mods_test_util.h"

using namespace KestrovanV4;
using modtest::TempDir;

namespace {

// Writes the four package keys that the cases start from. `extra` goes straight after them because
// in TOML a key belongs to the last table header above it. A top-level key such as channel or
// conflicts must come before the first [[target]], so it is passed here and not appended to the
// result.
std::string head(int format, const std::string& extra = "") {
    // The number is written bare, so 0 and 7 reach the reader as real TOML integers and are
    // refused by its format check, not by the parser.
    return "format_version = " + std::to_string(format) +
           "\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n" + extra;
}
// Opens a table and closes nothing, so a key appended straight after it would land in this target.
// It carries no disc_sha256, which feature overlays require, and that is why OverlayTest builds a
// target of its own.
const std::string kTarget = "[[target]]\ngame_id = \"ZANDROVO\"\n";
// Ends inside the [[feature]] table. The Features cases rely on this: kFeature + "channel = ..."
// sets the channel of feature f, not that of the package.
const std::string kFeature = "[[feature]]\nid = \"f\"\nname = \"F\"\n";
// Options of feature f: integers a, b (labels A, B), speed 0..300, wide -5..250, stepped 0..10 by 2,
// a boolean and a choice.
const std::string kOptions = R"(
[[option]]
feature = "f"
id = "a"
label = "A"
type = "integer"
min = 0
max = 10
default = 3
[[option]]
feature = "f"
id = "b"
label = "B"
type = "integer"
min = 0
max = 10
default = 7
[[option]]
feature = "f"
id = "speed"
label = "Speed"
type = "integer"
min = 0
max = 300
default = 0
[[option]]
feature = "f"
id = "wide"
label = "Wide"
type = "integer"
min = -5
max = 250
default = 0
[[option]]
feature = "f"
id = "stepped"
label = "Stepped"
type = "integer"
min = 0
max = 10
step = 2
default = 0
[[option]]
feature = "f"
id = "flag"
label = "Flag"
type = "boolean"
[[option]]
feature = "f"
id = "mode"
label = "Mode"
type = "choice"
default = "fast"
choice = [{ value = "fast", label = "Fast" }, { value = "slow", label = "Slow" }]
)";
// A feature-style manifest at `format` with the options above and `tables` after them.
std::string styled(int format, const std::string& tables, const std::string& extra = "") {
    // The order matters twice. `extra` must stay among the top-level keys, and feature f is
    // declared before the options and tables that name it. `tables` has to begin with its own
    // header, or its keys would join the last option, mode.
    return head(format, extra) + kTarget + kFeature + kOptions + tables;
}
// Opens a [[patch]] for feature f and leaves it open, so `body` gives the rest: an address or
// offset line, the expected bytes and one form of replacement. The leading newline lets several
// results be joined with +, as the order test does.
std::string patch(const std::string& body, const std::string& target = "main_exe") {
    return "\n[[patch]]\nfeature = \"f\"\ntarget = \"" + target + "\"\n" + body;
}

// Result of one read. The tests look into `package` after asserting `ok`, since a refused manifest
// may stop the reader at any table and leave the rest unfilled.
struct Read {
    bool ok = false;
    std::string error;  // without the "<path>: " prefix
    ModPackage package;
};

// Shared fixture. GoogleTest builds a new object for each test, so the temporary folder and the
// counter start afresh and the first package of a test lies in "p0", which MinimalLegacyManifest
// expects.
class ManifestTest : public ::testing::Test {
protected:
    TempDir dir;
    // Number of the next package folder. read() uses it and then raises it, so after a read the
    // folder just used is "p" + (serial - 1). The overlay test rebuilds its paths that way.
    int serial = 0;

    // Writes the manifest (and `files` beside it) in a fresh package folder and reads it.
    Read read(const std::string& text, const std::map<std::string, std::string>& files = {}) {
        // A new folder per read keeps cases apart: a payload written for one manifest cannot stand
        // in for a file that a later case expects to be missing.
        const auto folder = dir / ("p" + std::to_string(serial++));
        modtest::write_file(folder / "manifest.toml", text);
        // A name may hold a subfolder. "data/p.bin" lands in data, and "dir.vcdiff/x" leaves a
        // folder called dir.vcdiff where a patch file would be looked for.
        for (const auto& [name, content] : files) modtest::write_file(folder / name, content);
        Read r;
        std::string error;
        r.ok = ModPackageManager::read_manifest(folder / "manifest.toml", r.package, &error);
        // The full path differs from run to run because the folder is temporary. It is built here
        // from the same path given to the reader and cut off the message, so the tables of cases
        // can hold fixed texts.
        const std::string prefix = (folder / "manifest.toml").string() + ": ";
        if (!r.ok) {
            // rfind with position 0 tries a match at the very start and nowhere else, so this is a
            // starts-with test. It runs on each refused manifest, so the path rule is checked by
            // the failing cases without their naming it.
            EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
            // substr throws when its start lies beyond the string. Capping the start at the
            // message's length turns a message shorter than the prefix into an empty `error`, and
            // the expectation above has by then recorded the failure.
            r.error = error.substr(std::min(error.size(), prefix.size()));
        }
        return r;
    }

    // One row of a table of manifests. `name` appears in failure output, the one way to tell rows
    // apart, since they share a single check() call.
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // empty: reads; "*": the TOML library's own message
    };
    // Reads each case in its own folder, with the same `files` beside each manifest. It uses
    // EXPECT and not ASSERT, so one wrong message does not hide the results of the rows after it.
    void check(const std::vector<Case>& cases, const std::map<std::string, std::string>& files = {}) {
        for (const auto& c : cases) {
            const Read r = read(c.text, files);
            // An empty expected error means the manifest must read. Both sides are compared as
            // booleans, so a manifest accepted by mistake fails here as well as one refused by
            // mistake.
            EXPECT_EQ(r.ok, c.error.empty()) << c.name << ": " << r.error;
            if (c.error == "*") {  // the library's message, on one line
                EXPECT_FALSE(r.error.empty()) << c.name;
                // A parser's message may span several lines with an excerpt of the source. The
                // reader must fold it into one line, and the exact words are left open because
                // they belong to the library.
                EXPECT_EQ(r.error.find('\n'), std::string::npos) << c.name << ": " << r.error;
            } else {
                // Also covers the rows that must read: read() leaves r.error empty on success,
                // which equals the empty c.error.
                EXPECT_EQ(r.error, c.error) << c.name;
            }
        }
    }
};

// With no [[feature]] table the reader makes a feature itself, with id "legacy", the package's
// name, author and description, and group "General". The `legacy` flag tells it from declared
// features. The resolver and save_compatibility values are the defaults for keys left out.
TEST_F(ManifestTest, MinimalLegacyManifest) {
    const Read r = read(head(1, "author = \"Ann\"\ndescription = \"About\"\n") + kTarget);
    ASSERT_TRUE(r.ok) << r.error;
    const ModPackage& p = r.package;
    EXPECT_EQ(p.format_version, 1);
    EXPECT_EQ(p.id, "demo");
    EXPECT_EQ(p.version, "1.0.0");
    EXPECT_EQ(p.resolver, "declarative");
    EXPECT_EQ(p.save_compatibility, "shared");
    EXPECT_EQ(p.directory, dir / "p0");
    ASSERT_EQ(p.features.size(), 1u);
    EXPECT_EQ(p.features[0].id, "legacy");
    EXPECT_EQ(p.features[0].name, "Demo");
    EXPECT_EQ(p.features[0].author, "Ann");
    EXPECT_EQ(p.features[0].description, "About");
    EXPECT_EQ(p.features[0].group, "General");
    EXPECT_TRUE(p.features[0].legacy);
    ASSERT_EQ(p.targets.size(), 1u);
    EXPECT_EQ(p.targets[0].game_id, "ZANDROVO");
}

// Several rows break two rules at once, and the expected message tells which is tested first.
// Format 0 with a bad author link reports the link, and format 0 with channel "beta" reports the
// channel, so both come before the format check. Moving a check in the reader changes these
// results.
TEST_F(ManifestTest, IdentityRulesInOrder) {
    // 4294967299 is 2^32 + 3. Cut to 32 bits it would become 3, a format that other tests read, so
    // the range has to be tested on the 64-bit value. In the conflict row the bad id is second, so
    // looking at the first entry is not enough. Text after "builtin:" is accepted as it stands.
    check({
        {"format 0", head(0) + kTarget, "unsupported format_version"},
        {"format 7", head(7) + kTarget, "unsupported format_version"},
        {"format far above", "format_version = 4294967299\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"D\"\n" + kTarget,
         "unsupported format_version"},
        {"bad author link before the format",
         head(0) + kTarget + "[[author_link]]\nname = \"\"\nurl = \"https://x\"\n", "empty or duplicate author link name"},
        {"duplicate author link",
         head(1) + kTarget + "[[author_link]]\nname = \"a\"\nurl = \"https://x\"\n[[author_link]]\nname = \"a\"\nurl = \"http://y\"\n",
         "empty or duplicate author link name"},
        {"author link scheme", head(1) + kTarget + "[[author_link]]\nname = \"a\"\nurl = \"ftp://x\"\n",
         "author link URL must use http or https"},
        {"invalid id before empty name",
         "format_version = 1\nid = \"Demo\"\nversion = \"1.0.0\"\nname = \"\"\n" + kTarget, "invalid package id"},
        {"version without patch", "format_version = 1\nid = \"demo\"\nversion = \"1.2\"\nname = \"D\"\n" + kTarget,
         "invalid semantic version"},
        {"build metadata", "format_version = 1\nid = \"demo\"\nversion = \"1.2.3+b\"\nname = \"D\"\n" + kTarget,
         "invalid semantic version"},
        {"empty name", "format_version = 1\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"\"\n" + kTarget,
         "package name is empty"},
        {"source scheme", head(1, "source_url = \"ftp://x\"\n") + kTarget, "source URL must use http or https"},
        {"resolver", head(1, "resolver = \"magic\"\n") + kTarget, "resolver must be declarative or builtin:<id>"},
        {"builtin resolver", head(1, "resolver = \"builtin:anything at all\"\n") + kTarget, ""},
        {"save compatibility", head(1, "save_compatibility = \"mixed\"\n") + kTarget,
         "save_compatibility must be shared or isolated"},
        {"channel before the format", head(0, "channel = \"beta\"\n") + kTarget,
         "channel must be stable, experimental or developer"},
        {"no target", head(1), "package has no [[target]] entries"},
        {"empty game id", head(1) + "[[target]]\ngame_id = \"\"\n", "target game_id is empty"},
        {"dependency id", head(1) + kTarget + "[[dependency]]\nid = \"Other\"\n", "invalid dependency id"},
        {"conflict id", head(1, "conflicts = [\"fine\", \"Not fine\"]\n") + kTarget, "invalid conflict id"},
    });
}

// Values filled in when keys are absent: a source_url without a name is shown as "Project page", a
// dependency without a version accepts "*", and the package's channel passes to the legacy
// feature.
TEST_F(ManifestTest, IdentityValues) {
    const Read r = read(head(1, "source_url = \"https://example.invalid/p\"\nchannel = \"experimental\"\n"
                                "conflicts = [\"x\"]\n") +
                        kTarget + "[[dependency]]\nid = \"base\"\n[[dependency]]\nid = \"lib\"\nversion = \"^2.0.0\"\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.package.source_name, "Project page");
    EXPECT_EQ(r.package.channel, ModChannel::experimental);
    EXPECT_EQ(r.package.features[0].channel, ModChannel::experimental);
    ASSERT_EQ(r.package.dependencies.size(), 2u);
    EXPECT_EQ(r.package.dependencies[0].version, "*");
    EXPECT_EQ(r.package.dependencies[1].version, "^2.0.0");
    EXPECT_EQ(r.package.conflicts, std::vector<std::string>{"x"});
}

TEST_F(ManifestTest, TomlErrorsCarryThePath) {
    // The texts are, in turn, a number where a string belongs, required keys left out, an array
    // that never closes, bytes C0 AF that are not valid UTF-8, and a wrong type inside a table.
    // They fail in parsing or in reading values, yet must come back as an ordinary refusal with a
    // message.
    for (const std::string& text : {head(1, "author = 5\n") + kTarget, std::string("id = \"demo\"\n"),
                                    std::string("format_version = [\n"), std::string("a = \"\xc0\xaf\"\n"),
                                    head(1) + "[[target]]\ngame_id = 7\n"}) {
        // read() already checks that the message starts with the path, so here it is enough that
        // some text follows it.
        const Read r = read(text);
        EXPECT_FALSE(r.ok) << text;
        EXPECT_FALSE(r.error.empty()) << text;
    }
    // Not a regular file, and no manifest at all.
    modtest::fs::create_directories(dir / "folder" / "manifest.toml");
    ModPackage p;
    std::string error;
    // A folder stands where the file should be. This goes to the reader directly, because read()
    // would write a regular manifest first.
    EXPECT_FALSE(ModPackageManager::read_manifest(dir / "folder" / "manifest.toml", p, &error));
    EXPECT_EQ(error.rfind((dir / "folder" / "manifest.toml").string() + ": ", 0), 0u) << error;
    // The error pointer is optional. With nullptr the failure shows in the return value alone, so
    // the reader must test the pointer before storing a message.
    EXPECT_FALSE(ModPackageManager::read_manifest(dir / "none" / "manifest.toml", p, nullptr));
}

TEST_F(ManifestTest, Features) {
    // A `feature` key with an empty array is not the same as no key: the first is refused, the
    // second gives the legacy feature. `feature = []` is a top-level key, so it is passed through
    // head() ahead of the target. A badly formed id and a repeated one share a message.
    check({
        {"empty feature array", head(1, "feature = []\n") + kTarget, "package has no [[feature]] entries"},
        {"feature channel below format 6", head(5) + kTarget + kFeature + "channel = \"developer\"\n",
         "per-feature channel requires format_version 6"},
        {"unknown feature channel", head(6) + kTarget + kFeature + "channel = \"nightly\"\n",
         "channel must be stable, experimental or developer"},
        {"duplicate feature", head(1) + kTarget + kFeature + kFeature, "invalid or duplicate feature id"},
        {"invalid feature id", head(1) + kTarget + "[[feature]]\nid = \"F\"\nname = \"x\"\n",
         "invalid or duplicate feature id"},
        {"empty feature name", head(1) + kTarget + "[[feature]]\nid = \"f\"\nname = \"\"\n", "feature name is empty"},
    });
    // The first feature names no channel and takes the package's experimental, while the second
    // sets developer for itself. Format 6 is needed for that second key, as the cases above show.
    const Read r = read(head(6, "channel = \"experimental\"\n") + kTarget + kFeature +
                        "default_enabled = \"yes\"\nhidden = true\ngroup = \"Looks\"\n[[feature]]\nid = \"g\"\nname = \"G\"\n"
                        "channel = \"developer\"\ndefault_enabled = true\n");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.package.features.size(), 2u);
    EXPECT_FALSE(r.package.features[0].default_enabled);  // a string "yes" reads as the default
    EXPECT_TRUE(r.package.features[0].hidden);
    EXPECT_EQ(r.package.features[0].group, "Looks");
    EXPECT_EQ(r.package.features[0].channel, ModChannel::experimental);
    EXPECT_EQ(r.package.features[1].channel, ModChannel::developer);
    EXPECT_TRUE(r.package.features[1].default_enabled);
    EXPECT_FALSE(r.package.features[1].legacy);
}

TEST_F(ManifestTest, Options) {
    // A further option beside those of kOptions, with its type left for each case to add. Since it
    // joins feature f, it can name the integer a or the boolean flag in disabled_by, and reusing
    // the id "a" makes a duplicate.
    const std::string opt = "\n[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\n";
    // An integer default must be reachable from min in whole steps: with min 0 and step 3, 9
    // passes as 9 % 3 = 0, while 10 lies within bounds but leaves 1 and is refused. A step of 0 is
    // refused too, since a remainder by zero is undefined. disabled_by must name another option,
    // and a boolean one.
    check({
        {"unknown feature", styled(1, "\n[[option]]\nfeature = \"g\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"),
         "option references unknown feature"},
        {"duplicate option", styled(1, "\n[[option]]\nfeature = \"f\"\nid = \"a\"\nlabel = \"x\"\ntype = \"boolean\"\n"),
         "invalid or duplicate option id"},
        {"boolean default", styled(1, opt + "type = \"boolean\"\ndefault = \"yes\"\n"),
         "boolean default must be true or false"},
        {"choice default", styled(1, opt + "type = \"choice\"\ndefault = \"x\"\nchoice = [{ value = \"y\", label = \"Y\" }]\n"),
         "choice default is not declared"},
        {"choice without choices", styled(1, opt + "type = \"choice\"\ndefault = \"x\"\nchoice = []\n"),
         "choice default is not declared"},
        {"integer step 3 default 9", styled(1, opt + "type = \"integer\"\nmin = 0\nmax = 10\nstep = 3\ndefault = 9\n"), ""},
        {"integer default off step", styled(1, opt + "type = \"integer\"\nmin = 0\nmax = 10\nstep = 3\ndefault = 10\n"),
         "invalid integer bounds/default"},
        {"integer step 0", styled(1, opt + "type = \"integer\"\nmin = 0\nmax = 10\nstep = 0\ndefault = 0\n"),
         "invalid integer bounds/default"},
        {"integer max below min", styled(1, opt + "type = \"integer\"\nmin = 5\nmax = 4\ndefault = 5\n"),
         "invalid integer bounds/default"},
        {"unknown type", styled(1, opt + "type = \"float\"\n"), "unknown option type"},
        {"disabled_by itself", styled(1, opt + "type = \"boolean\"\ndisabled_by = \"o\"\n"),
         "option disabled_by references itself"},
        {"disabled_by an integer", styled(1, opt + "type = \"boolean\"\ndisabled_by = \"a\"\n"),
         "option disabled_by must name a boolean option in the same feature"},
        {"disabled_by a boolean", styled(1, opt + "type = \"boolean\"\ndisabled_by = \"flag\"\n"), ""},
    });
    // The capital O breaks the id form without repeating an id, and gives the same message as a
    // duplicate.
    const Read bad = read(styled(1, "\n[[option]]\nfeature = \"f\"\nid = \"O\"\nlabel = \"x\"\ntype = \"boolean\"\n"));
    EXPECT_EQ(bad.error, "invalid or duplicate option id");

    // The unquoted true is not an error, unlike the string "yes" above, but it has no effect
    // either: the option keeps the default "false". An author who leaves out the quotes gets an
    // option that is off.
    const Read r = read(styled(1, opt + "type = \"boolean\"\ndefault = true\n"));
    ASSERT_TRUE(r.ok) << r.error;
    const ModOption* o = find_option(r.package, "f", "o");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->default_value, "false");  // a TOML boolean counts as absent
    // Defaults are kept as text whatever the option's type, so the integer 3 is compared as "3".
    // Bounds stay numbers.
    EXPECT_EQ(find_option(r.package, "f", "a")->default_value, "3");
    EXPECT_EQ(find_option(r.package, "f", "wide")->min, -5);
    EXPECT_EQ(find_option(r.package, "f", "mode")->choices.size(), 2u);

    // Without [[feature]] options belong to "legacy" and need no feature key.
    const Read legacy = read(head(1) + kTarget + "[[option]]\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\nfeature = \"ignored\"\n");
    ASSERT_TRUE(legacy.ok) << legacy.error;
    // The feature key is neither looked up nor reported here, though no feature "ignored" exists.
    // Compare the row "unknown feature" above, where a declared [[feature]] makes the same kind of
    // reference an error.
    EXPECT_EQ(legacy.package.options[0].feature, "legacy");
}

TEST_F(ManifestTest, ResourcesAndConstraints) {
    // Leaves out format and required, which are optional: in the duplicate row the first copy is
    // accepted and the complaint is about the id of the second.
    const std::string res = "\n[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n";
    // Direction and options are left for the cases, so the table stays open after this text and
    // the keys added next belong to the constraint.
    const std::string ord = "\n[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\n";
    const std::string req = "\n[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\n";
    const std::string g = "\n[[feature]]\nid = \"g\"\nname = \"G\"\n";
    // Constraints are tested against the defaults at once. With a = 3 and b = 7, nondecreasing [b,
    // a] means 7 <= 3 and is refused, as is nonincreasing [a, b], 3 >= 7. The message shows the
    // labels A and B, not the ids. A required value is text but must suit the option: "10" fits
    // 0..10 and "11" does not. The format "folder" is accepted beside the two names in its
    // message.
    check({
        {"resources need format 5", styled(4, res), "resources require format_version 5"},
        {"resource", styled(5, res + "format = \"folder\"\nrequired = true\n"), ""},
        {"resource unknown feature", styled(5, "\n[[resource]]\nfeature = \"g\"\nid = \"r\"\nlabel = \"R\"\n"),
         "resource references unknown feature"},
        {"resource duplicate", styled(5, res + res), "invalid or duplicate resource id"},
        {"resource empty label", styled(5, "\n[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"\"\n"),
         "resource label is empty"},
        {"resource format", styled(5, res + "format = \"socket\"\n"), "resource format must be file or directory"},
        {"constraints need format 3", styled(2, ord + "direction = \"nondecreasing\"\noptions = [\"a\", \"b\"]\n"),
         "constraints require format_version 3"},
        {"constraint unknown feature",
         styled(3, "\n[[constraint]]\nfeature = \"g\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = []\n"),
         "constraint references unknown feature"},
        {"ordered", styled(3, ord + "direction = \"nondecreasing\"\noptions = [\"a\", \"b\"]\n"), ""},
        {"direction", styled(3, ord + "direction = \"up\"\noptions = [\"a\", \"b\"]\n"),
         "ordered_integer direction must be nondecreasing or nonincreasing"},
        {"one option", styled(3, ord + "direction = \"nondecreasing\"\noptions = [\"a\"]\n"),
         "ordered_integer requires at least two options"},
        {"a boolean option", styled(3, ord + "direction = \"nondecreasing\"\noptions = [\"a\", \"flag\"]\n"),
         "ordered_integer must reference same-feature integer options"},
        {"duplicate option", styled(3, ord + "direction = \"nondecreasing\"\noptions = [\"a\", \"b\", \"a\"]\n"),
         "ordered_integer contains a duplicate option"},
        {"defaults 7 then 3", styled(3, ord + "direction = \"nondecreasing\"\noptions = [\"b\", \"a\"]\n"),
         "constraint defaults are invalid: B must be less than or equal to A"},
        {"defaults 3 then 7 decreasing", styled(3, ord + "direction = \"nonincreasing\"\noptions = [\"a\", \"b\"]\n"),
         "constraint defaults are invalid: A must be greater than or equal to B"},
        {"requires_feature needs format 4", styled(3, g + req + "requires_feature = \"g\"\n"),
         "requires_feature constraints require format_version 4"},
        {"requires", styled(4, g + req + "requires_feature = \"g\"\n"), ""},
        {"requires unknown feature", styled(4, req + "requires_feature = \"g\"\n"),
         "requires_feature references unknown feature"},
        {"requires option without value", styled(4, req + "requires_feature = \"f\"\nrequires_option = \"a\"\n"),
         "requires_feature option constraint requires both requires_option and requires_value"},
        {"requires unknown option",
         styled(4, req + "requires_feature = \"f\"\nrequires_option = \"zz\"\nrequires_value = \"1\"\n"),
         "requires_feature references unknown option"},
        {"requires invalid value",
         styled(4, req + "requires_feature = \"f\"\nrequires_option = \"a\"\nrequires_value = \"11\"\n"),
         "requires_feature references invalid option value"},
        {"requires a value", styled(4, req + "requires_feature = \"f\"\nrequires_option = \"a\"\nrequires_value = \"10\"\n"), ""},
        {"unknown kind", styled(4, "\n[[constraint]]\nfeature = \"f\"\nkind = \"exclusive\"\n"), "unknown constraint kind"},
        {"legacy constraint names legacy",
         head(3) + kTarget + "[[option]]\nid = \"a\"\nlabel = \"A\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n"
                             "[[option]]\nid = \"b\"\nlabel = \"B\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 2\n"
                             "[[constraint]]\nfeature = \"legacy\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
                             "options = [\"a\", \"b\"]\n",
         ""},
    });
}

// A condition can be given as the when_option/when_value pair, as a `when` table, or as both, and
// the two are merged. The same option with the same value twice is harmless, while a = "1" against
// a = "2" is refused. Values are strings even for integer options, so `when = { a = 1 }` fails on
// its type with the library's message.
TEST_F(ManifestTest, Conditions) {
    check({
        {"when_option without when_value", styled(1, patch("address = 0x1000\nexpected = \"00\"\nreplace = \"01\"\nwhen_option = \"flag\"\n")),
         "patch condition requires both when_option and when_value"},
        {"unknown option", styled(1, patch("address = 0x1000\nexpected = \"00\"\nreplace = \"01\"\nwhen = { zz = \"1\" }\n")),
         "patch references unknown option"},
        {"invalid value", styled(1, patch("address = 0x1000\nexpected = \"00\"\nreplace = \"01\"\nwhen = { flag = \"yes\" }\n")),
         "patch condition has invalid option value"},
        {"when must hold strings", styled(1, patch("address = 0x1000\nexpected = \"00\"\nreplace = \"01\"\nwhen = { a = 1 }\n")),
         "*"},
        {"plugin conflicting", styled(5, "\n[[plugin]]\nfeature = \"f\"\nid = \"p\"\nwhen_option = \"a\"\nwhen_value = \"1\"\nwhen = { a = \"2\" }\n"),
         "plugin has conflicting conditions for a"},
        {"plugin same pair twice", styled(5, "\n[[plugin]]\nfeature = \"f\"\nid = \"p\"\nwhen_option = \"a\"\nwhen_value = \"1\"\nwhen = { a = \"1\" }\n"),
         ""},
    });
}

// The manifest writes mode before flag, yet the pair holds flag: conditions are ordered by option
// name, not by their place in the file. Code that reads just when_option and when_value sees one
// of the two conditions, so `conditions` is the complete list.
TEST_F(ManifestTest, ConditionsBecomeTheFirstPair) {
    const Read r = read(styled(1, patch("address = 0x1000\nexpected = \"00\"\nreplace = \"01\"\nwhen = { mode = \"slow\", flag = \"true\" }\n")));
    ASSERT_TRUE(r.ok) << r.error;
    const ModPatch& p = r.package.patches[0];
    EXPECT_EQ(p.conditions.size(), 2u);
    EXPECT_EQ(p.when_option, "flag");
    EXPECT_EQ(p.when_value, "true");
}

// Covers a patch with one replacement for its whole guard, either literal or computed from an
// option. Hex may contain spaces and underscores, which do not count: " _ " is an empty guard, and
// "001" is refused for its odd number of digits. Target names are matched with their case.
TEST_F(ManifestTest, PatchForms) {
    // A guard of four bytes, which sets the room for the encoded value. The text stops after
    // "replace_from = ", so each case supplies the inline table.
    const std::string from = "address = 0x1000\nexpected = \"00112233\"\nreplace_from = ";
    // Bytes 01 80 08 3C form the word 0x3C088001 and 04 20 08 35 form 0x35082004. The low halves
    // 0x8001 and 0x2004 are the immediates, which together load 0x80012004. Both instructions use
    // t0, and that shared register is what links the pair.
    const std::string lui_ori = "0180 083C 0420 0835";  // lui t0, 0x8001 ; ori t0, t0, 0x2004 (little-endian words)
    // The fit is tested over the option's whole range, not its default. For u8, speed with addend
    // -50 spans -50..250 and fails at the low end; wide with +5 spans 0..255 and just fits. Addend
    // 9223372036854775800 is 7 below the 64-bit maximum, so adding a's maximum of 10 would
    // overflow and must be refused. A u16le at offset 3 needs 3 + 2 = 5 of 4 bytes.
    check({
        {"unknown feature", styled(1, "\n[[patch]]\nfeature = \"g\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"),
         "patch references unknown feature"},
        {"target spelled in capitals", styled(1, patch("offset = 0\nexpected = \"00\"\nreplace = \"01\"\n", "DISC_RAW")),
         "patch target must be main_exe, disc_raw, or disc_user"},
        {"negative address", styled(1, patch("address = -1\nexpected = \"00\"\nreplace = \"01\"\n")), "patch address is negative"},
        {"negative offset", styled(1, patch("offset = -4\nexpected = \"00\"\nreplace = \"01\"\n", "disc_user")),
         "patch offset is negative"},
        {"empty expected", styled(1, patch("address = 0\nexpected = \" _ \"\nreplace = \"\"\n")), "patch expected must be non-empty hex"},
        {"odd expected", styled(1, patch("address = 0\nexpected = \"001\"\nreplace = \"01\"\n")), "patch expected must be non-empty hex"},
        {"replace and fields", styled(4, patch("address = 0\nexpected = \"0000\"\nreplace = \"0101\"\nfields = [{ replace = \"01\" }]\n")),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"no replacement", styled(1, patch("address = 0\nexpected = \"00\"\n")),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"replace 3 over 4", styled(1, patch("address = 0\nexpected = \"00112233\"\nreplace = \"001122\"\n")),
         "patch expected/replace must be equal-length non-empty hex"},
        {"replace_from at format 1", styled(1, patch(from + "{ option = \"a\", encoding = \"u8\" }\n")),
         "replace_from requires format_version 2"},
        {"replace_from mask", styled(2, patch(from + "{ option = \"a\", encoding = \"u8\", mask = 1 }\n")),
         "replace_from has unknown field: mask"},
        {"replace_from negative offset", styled(2, patch(from + "{ option = \"a\", encoding = \"u8\", offset = -1 }\n")),
         "replace_from offset must not be negative"},
        {"replace_from u64", styled(2, patch(from + "{ option = \"a\", encoding = \"u64le\" }\n")),
         "replace_from encoding is unsupported"},
        {"typed MIPS at format 2", styled(2, patch(from + "{ option = \"a\", encoding = \"mips_lui_ori_u32\" }\n")),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"omit_when_default at format 2", styled(2, patch(from + "{ option = \"a\", encoding = \"u8\", omit_when_default = true }\n")),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"replace_from a boolean", styled(2, patch(from + "{ option = \"flag\", encoding = \"u8\" }\n")),
         "replace_from must reference a same-feature integer option"},
        {"u16le at offset 3 of 4", styled(2, patch(from + "{ option = \"a\", encoding = \"u16le\", offset = 3 }\n")),
         "replace_from value exceeds expected byte range"},
        {"u16le at offset 2 of 4", styled(2, patch(from + "{ option = \"a\", encoding = \"u16le\", offset = 2 }\n")), ""},
        {"u8 over 0..300", styled(2, patch(from + "{ option = \"speed\", encoding = \"u8\", addend = -50 }\n")),
         "replace_from option range/addend does not fit encoding"},
        {"u8 over -5..250", styled(2, patch(from + "{ option = \"wide\", encoding = \"u8\" }\n")),
         "replace_from option range/addend does not fit encoding"},
        {"u8 over -5..250 plus 5", styled(2, patch(from + "{ option = \"wide\", encoding = \"u8\", addend = 5 }\n")), ""},
        {"addend overflow", styled(2, patch(from + "{ option = \"a\", encoding = \"u32le\", addend = 9223372036854775800 }\n")),
         "replace_from option range/addend does not fit encoding"},
        {"typed MIPS", styled(3, patch("address = 0x80010000\nexpected = \"" + lui_ori +
                                       "\"\nreplace_from = { option = \"a\", encoding = \"mips_lui_ori_u32\" }\n")),
         ""},
        {"typed MIPS unaligned", styled(3, patch("address = 0x80010002\nexpected = \"" + lui_ori +
                                                 "\"\nreplace_from = { option = \"a\", encoding = \"mips_lui_ori_u32\" }\n")),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {"typed MIPS on a disc", styled(3, patch("offset = 0\nexpected = \"" + lui_ori +
                                                 "\"\nreplace_from = { option = \"a\", encoding = \"mips_lui_ori_u32\" }\n", "disc_raw")),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {"typed MIPS LUI of r0", styled(3, patch("address = 0\nexpected = \"0180 003C 0420 0035\"\n"
                                                 "replace_from = { option = \"a\", encoding = \"mips_lui_ori_u32\" }\n")),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"typed MIPS two registers", styled(3, patch("address = 0\nexpected = \"0180 083C 0420 2935\"\n"
                                                     "replace_from = { option = \"a\", encoding = \"mips_lui_ori_u32\" }\n")),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
    });
}

// Sparse fields replace chosen bytes inside one longer guard, and bytes not named by a field are
// left out of the replacement. Each field is a literal or an option's value, and both kinds meet
// the same bounds and overlap checks.
TEST_F(ManifestTest, SparseFields) {
    // The default guard has eight bytes, so valid positions are 0 to 7. `list` goes between the
    // brackets as it is, and an empty string gives the empty array that the second case needs.
    auto fields = [](const std::string& list, int format = 4, const std::string& expected = "0011223344556677") {
        return styled(format, patch("address = 0x1000\nexpected = \"" + expected + "\"\nfields = [" + list + "]\n"));
    };
    const std::string pair = "0180083C04200835";  // lui t0 ; ori t0, t0 (little-endian words)
    // A literal of two bytes at offset 7 ends at 9, past the guard's 8, and a u32le at 6 ends at
    // 10. A typed MIPS field covers eight bytes of guard but changes just the two immediates,
    // bytes 0-1 and 4-5. So a literal at 2-3 fits between them, while one at 5 overlaps. At offset
    // 2 from address 0x1000 the pair is no longer word-aligned.
    check({
        {"format 3", fields("{ replace = \"01\" }", 3), "sparse patch fields require format_version 4"},
        {"empty", fields(""), "sparse patch fields must not be empty"},
        {"unknown key", fields("{ replace = \"01\", note = \"x\" }"), "sparse patch field has unknown field: note"},
        {"negative offset", fields("{ offset = -1, replace = \"01\" }"), "sparse patch field offset must not be negative"},
        {"both forms", fields("{ replace = \"01\", option = \"a\" }"),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"neither form", fields("{ offset = 1 }"), "sparse patch field requires exactly one of literal replace or option encoding"},
        {"empty literal", fields("{ replace = \"\" }"), "sparse patch literal field must be non-empty hex"},
        {"literal past the guard", fields("{ offset = 7, replace = \"0102\" }"), "sparse patch field exceeds expected guard"},
        {"dynamic without encoding", fields("{ option = \"a\" }"), "sparse dynamic field requires option and encoding"},
        {"addend alone", fields("{ addend = 1 }"), "sparse dynamic field requires option and encoding"},
        {"dynamic encoding", fields("{ option = \"a\", encoding = \"s8\" }"), "sparse dynamic field encoding is unsupported"},
        {"dynamic boolean", fields("{ option = \"flag\", encoding = \"u8\" }"),
         "sparse dynamic field must reference a same-feature integer option"},
        {"dynamic fit", fields("{ option = \"speed\", encoding = \"u8\" }"), "sparse dynamic field option range/addend does not fit encoding"},
        {"dynamic past the guard", fields("{ offset = 6, option = \"a\", encoding = \"u32le\" }"),
         "sparse patch field exceeds expected guard"},
        {"overlap", fields("{ offset = 0, replace = \"0102\" }, { offset = 1, replace = \"03\" }"), "sparse patch fields overlap"},
        {"adjacent", fields("{ offset = 0, replace = \"0102\" }, { offset = 2, replace = \"0304\" }"), ""},
        {"typed MIPS and a literal between its halves",
         fields("{ offset = 0, option = \"a\", encoding = \"mips_lui_ori_u32\" }, { offset = 2, replace = \"0000\" }", 4, pair), ""},
        {"typed MIPS halves overlap a literal",
         fields("{ offset = 0, option = \"a\", encoding = \"mips_lui_ori_u32\" }, { offset = 5, replace = \"00\" }", 4, pair),
         "sparse patch fields overlap"},
        {"typed MIPS misaligned",
         fields("{ offset = 2, option = \"a\", encoding = \"mips_lui_ori_u32\" }", 4, "0000" + pair),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"typed MIPS too short", fields("{ offset = 4, option = \"a\", encoding = \"mips_lui_ori_u32\" }", 4, pair),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
    });
    // Byte 1 and bytes 4-5 are apart, so both fields stand. The addend is kept as written and not
    // folded into the option's bounds: wide stays -5..250 and 5 is stored beside the encoding.
    const Read r = read(fields("{ offset = 1, replace = \"aa\" }, { offset = 4, option = \"wide\", encoding = \"u16le\", addend = 5 }"));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.package.patches[0].fields.size(), 2u);
    EXPECT_EQ(r.package.patches[0].fields[0].replace, ModBytes{0xaa});
    EXPECT_EQ(r.package.patches[0].fields[1].encoding, ModValueEncoding::u16le);
    EXPECT_EQ(r.package.patches[0].fields[1].addend, 5);
}

TEST_F(ManifestTest, PatchPlacement) {
    // Makes a patch of exactly `bytes` bytes, with two hex digits for each. Both strings have the
    // same length, which the literal form demands, so a refusal can come from the placement alone.
    auto at = [](const std::string& target, const std::string& where, int bytes) {
        std::string hex(size_t(bytes) * 2, '0');
        std::string rep(size_t(bytes) * 2, '1');
        return styled(1, patch(where + "\nexpected = \"" + hex + "\"\nreplace = \"" + rep + "\"\n", target));
    };
    // Ends are exclusive: 0xFFFFFFFC + 4 is exactly 2^32 and fits, one byte more does not. A raw
    // sector has 2352 bytes, so 2350 + 2 reaches its end and 2350 + 3 crosses. A user sector has
    // 2048: 2350 is byte 302 of sector 1 and leaves ample room, but 2047 + 2 crosses.
    // 8796093022208 / 2048 is 2^32, one more than the highest sector number accepted.
    check({
        {"main_exe to the end of the space", at("main_exe", "address = 0xFFFFFFFC", 4), ""},
        {"main_exe past it", at("main_exe", "address = 0xFFFFFFFC", 5), "main_exe patch exceeds 32-bit guest address space"},
        {"main_exe above it", at("main_exe", "address = 0x100000000", 1), "main_exe patch exceeds 32-bit guest address space"},
        {"disc_raw 2350 + 2", at("disc_raw", "offset = 2350", 2), ""},
        {"disc_raw 2350 + 3", at("disc_raw", "offset = 2350", 3), "disc patch may not cross a sector boundary"},
        {"disc (raw) 2350 + 3", at("disc", "offset = 2350", 3), "disc patch may not cross a sector boundary"},
        {"disc_user 2350 + 3", at("disc_user", "offset = 2350", 3), ""},
        {"disc_user 2047 + 2", at("disc_user", "offset = 2047", 2), "disc patch may not cross a sector boundary"},
        {"disc_user LBA 2^32", at("disc_user", "offset = 8796093022208", 1), "disc patch LBA exceeds runtime index range"},
        {"disc_user LBA 2^32 - 1", at("disc_user", "offset = 8796093020160", 1), ""},
    });
    // "disc" is another name for disc_raw and is stored as such. 4704 is 2 * 2352, the start of
    // raw sector 2, and `address` keeps this byte offset rather than a sector number.
    const Read r = read(at("disc", "offset = 4704", 1));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.package.patches[0].target, ModPatchTarget::disc_raw);
    EXPECT_EQ(r.package.patches[0].address, 4704);
}

// A when_integer test compares an integer option with a constant, and the reader refuses constants
// that make no sense for the option. The second half covers the order given to patches.
TEST_F(ManifestTest, WhenIntegerAndOrder) {
    auto when = [](const std::string& table, int format = 4) {
        return styled(format, patch("address = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen_integer = " + table + "\n"));
    };
    // The stepped option offers 0, 2, 4, 6, 8 and 10. Comparing with 7 by eq would be false for
    // all of them and by ne true for all, so both are refused. lt 7 still divides them into 0..6
    // and 8..10 and is allowed. The bounds hold for the ordering operators as well: 11 is outside
    // 0..10 even with lt.
    check({
        {"format 3", when("{ option = \"a\", op = \"eq\", value = 1 }", 3), "when_integer requires format_version 4"},
        {"unknown key", when("{ option = \"a\", op = \"eq\", value = 1, x = 1 }"), "when_integer has unknown field: x"},
        {"op", when("{ option = \"a\", op = \"==\", value = 1 }"), "when_integer op must be eq, ne, lt, le, gt, or ge"},
        {"boolean option", when("{ option = \"flag\", op = \"eq\", value = 1 }"),
         "when_integer must reference a same-feature integer option"},
        {"outside bounds", when("{ option = \"a\", op = \"lt\", value = 11 }"), "when_integer value is outside option bounds"},
        {"eq off step", when("{ option = \"stepped\", op = \"eq\", value = 7 }"), "when_integer equality value is not selectable"},
        {"ne off step", when("{ option = \"stepped\", op = \"ne\", value = 7 }"), "when_integer equality value is not selectable"},
        {"lt off step", when("{ option = \"stepped\", op = \"lt\", value = 7 }"), ""},
    });
    const std::string p = "address = 0\nexpected = \"00\"\nreplace = \"01\"\n";
    // A patch without an order takes its position among the patches, counted from 0 and including
    // those with an order of their own. The third therefore gets 2, not 1. The string "x" counts
    // as absent, so the last gets 4. Two patches may share the order 10.
    const Read r = read(styled(4, patch(p) + patch(p + "order = 10\n") + patch(p) + patch(p + "order = 10\n") +
                                      patch(p + "order = \"x\"\n")));
    ASSERT_TRUE(r.ok) << r.error;
    std::vector<int64_t> orders;
    for (const auto& x : r.package.patches) orders.push_back(x.order);
    // The list is in manifest order: the reader records the numbers but does not sort by them, or
    // the second 10 would not stand after the 2.
    EXPECT_EQ(orders, (std::vector<int64_t>{0, 10, 2, 10, 4}));
}

// Adds what overlay manifests need: true payload hashes and a target that names an exact disc. The
// hashes come from another implementation, so an error in the reader's own SHA-256 cannot confirm
// itself.
class OverlayTest : public ManifestTest {
protected:
    std::string payload_hash;  // of "payload", from hashlib
    // Hash of zero bytes. It serves two cases: as the correct hash of an empty payload, and as a
    // well-formed but wrong hash for a payload that has content.
    std::string empty_hash;
    void SetUp() override {
        // GoogleTest calls SetUp before the test body, so both hashes are ready when the cases are
        // built. The script prints one hash a line, and the two getline calls below must keep the
        // order of the prints.
        std::istringstream out(modtest::run_python(
            "import hashlib\nprint(hashlib.sha256(b'payload').hexdigest())\nprint(hashlib.sha256(b'').hexdigest())\n"));
        std::getline(out, payload_hash);
        std::getline(out, empty_hash);
    }
    // Builds its own [[target]] because an overlay needs a disc hash on each one. The default of
    // 64 letters a has the right form, and `disc` lets a case make it empty or upper-case. The
    // [[overlay]] table comes last and stays open for `body`.
    std::string overlay(const std::string& body, int format = 4, const std::string& disc = std::string(64, 'a')) {
        return head(format) + "[[target]]\ngame_id = \"ZANDROVO\"\ndisc_sha256 = \"" + disc + "\"\n" + kFeature + kOptions +
               "\n[[overlay]]\nfeature = \"f\"\n" + body;
    }
};

TEST_F(OverlayTest, Overlays) {
    // The base for the good manifests. Cases append further keys to it, which still belong to the
    // [[overlay]] table. Repeating one of its keys would be a TOML error, so cases that change one
    // spell out the body in full.
    const std::string ok = "target = \"disc_user\"\noffset = 4096\nfile = \"data/p.bin\"\nsha256 = \"" + payload_hash + "\"\n";
    const std::map<std::string, std::string> files = {{"data/p.bin", "payload"}, {"empty.bin", ""}};
    std::string upper = payload_hash;
    // Changes the letters a to f and leaves the digits, so the value names the same hash in a form
    // the reader must refuse.
    for (char& c : upper) c = char(std::toupper(c));
    // The rows also fix the order of checks. An upper-case hash with missing.bin reports the hash,
    // so its form is tested before the file is opened. An unknown feature is reported although
    // that overlay lacks its other keys. The path rows show that a file may neither climb out of
    // the package folder nor be absolute.
    check(
        {
            {"overlay", overlay(ok), ""},
            {"legacy package", head(4) + "[[target]]\ngame_id = \"Z\"\ndisc_sha256 = \"" + std::string(64, 'a') +
                                   "\"\n[[overlay]]\nfeature = \"legacy\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"data/p.bin\"\n"
                                   "sha256 = \"" + payload_hash + "\"\n",
             "disc overlays require explicit [[feature]] ownership"},
            {"unknown feature", head(4) + kTarget + kFeature + "[[overlay]]\nfeature = \"g\"\n", "overlay references unknown feature"},
            {"target main_exe", overlay("target = \"main_exe\"\noffset = 0\n"), "overlay target must be disc_raw or disc_user"},
            {"negative offset", overlay("target = \"disc_raw\"\noffset = -1\n"), "overlay offset is negative"},
            {"file outside", overlay("target = \"disc_raw\"\noffset = 0\nfile = \"../p.bin\"\nsha256 = \"" + payload_hash + "\"\n"),
             "overlay file path is unsafe"},
            {"absolute file", overlay("target = \"disc_raw\"\noffset = 0\nfile = \"/etc/passwd\"\nsha256 = \"" + payload_hash + "\"\n"),
             "overlay file path is unsafe"},
            {"upper-case hash before the file is read",
             overlay("target = \"disc_raw\"\noffset = 0\nfile = \"missing.bin\"\nsha256 = \"" + upper + "\"\n"),
             "overlay hashes must be lowercase SHA-256"},
            {"short expected hash", overlay(ok + "expected_sha256 = \"abc\"\n"), "overlay hashes must be lowercase SHA-256"},
            {"empty payload", overlay("target = \"disc_raw\"\noffset = 0\nfile = \"empty.bin\"\nsha256 = \"" + empty_hash + "\"\n"),
             "overlay payload is empty"},
            {"checksum", overlay("target = \"disc_raw\"\noffset = 0\nfile = \"data/p.bin\"\nsha256 = \"" + empty_hash + "\"\n"),
             "overlay payload checksum failed"},
            {"when_feature at format 3", overlay(ok + "when_feature = { package = \"x\", feature = \"y\", enabled = true }\n", 3),
             "overlay when_feature requires format_version 4"},
            {"when_feature unknown key", overlay(ok + "when_feature = { package = \"x\", feature = \"y\", enabled = true, z = 1 }\n"),
             "overlay when_feature has unknown field: z"},
            {"when_feature id", overlay(ok + "when_feature = { package = \"X\", feature = \"y\", enabled = true }\n"),
             "overlay when_feature references an invalid id"},
            {"target without disc hash", overlay(ok, 4, ""), "feature disc overlays require an exact disc_sha256 on every [[target]]"},
            {"upper-case disc hash", overlay(ok, 4, std::string(64, 'A')),
             "feature disc overlays require an exact disc_sha256 on every [[target]]"},
        },
        files);
    // Kept out of the table because the message holds the full path of the payload, which depends
    // on the folder read() has just used. No files are passed, so gone.bin does not exist.
    const Read missing = read(overlay("target = \"disc_raw\"\noffset = 0\nfile = \"gone.bin\"\nsha256 = \"" + payload_hash + "\"\n"));
    EXPECT_EQ(missing.error, "cannot open " + (dir / ("p" + std::to_string(serial - 1)) / "gone.bin").string());

    // enabled = false is a condition in its own right, that the other feature be off. `present` is
    // what separates it from an overlay with no when_feature at all.
    const Read r = read(overlay(ok + "when_feature = { package = \"other\", feature = \"g\", enabled = false }\n"
                                     "when = { flag = \"true\" }\n"),
                        files);
    ASSERT_TRUE(r.ok) << r.error;
    const ModOverlay& o = r.package.overlays[0];
    EXPECT_EQ(o.target, ModPatchTarget::disc_user);
    // The manifest states no size: 7 is the length of "payload", taken from the file. The path is
    // stored joined to the package folder, so later users need not know where the manifest lay.
    EXPECT_EQ(o.size, 7u);
    EXPECT_EQ(o.file, dir / ("p" + std::to_string(serial - 1)) / "data/p.bin");
    EXPECT_TRUE(o.when_feature.present);
    EXPECT_FALSE(o.when_feature.enabled);
    EXPECT_EQ(o.conditions.at("flag"), "true");
}

TEST_F(ManifestTest, Plugins) {
    // The dot is allowed in a plugin id, while the capital in "Bezel" is not.
    const std::string plugin = "\n[[plugin]]\nfeature = \"f\"\nid = \"psx.bezel\"\n";
    // The legacy row uses format 5, at which plugins are allowed, so the refusal comes from the
    // missing [[feature]] and not from the format.
    check({
        {"plugin", styled(5, plugin), ""},
        {"legacy package at format 5", head(5) + kTarget + "[[plugin]]\nfeature = \"legacy\"\nid = \"p\"\n",
         "plugins require explicit [[feature]] ownership"},
        {"format 4", styled(4, plugin), "plugins require format_version 5"},
        {"unknown feature", styled(5, "\n[[plugin]]\nfeature = \"g\"\nid = \"p\"\n"), "plugin references unknown feature"},
        {"plugin id", styled(5, "\n[[plugin]]\nfeature = \"f\"\nid = \"Bezel\"\n"), "invalid plugin id"},
    });
}

// Derived discs are the reverse of overlays and plugins: they belong to packages without
// [[feature]] tables, and a feature-style package that has one is refused.
TEST_F(ManifestTest, DerivedDiscs) {
    // Has the form of a SHA-256 but is not the hash of the small patch file below, and the first
    // case still reads. Reading the manifest thus checks how the hashes are written and that the
    // patch file exists, not what the file contains.
    const std::string h = std::string(64, 'b');
    // Declares the choice lang with en and fr for the implied legacy feature, so that conditions
    // have an option to refer to. The [[derived_disc]] header comes last and `body` fills it.
    auto disc = [&](const std::string& body) {
        return head(1) + kTarget + "[[option]]\nid = \"lang\"\nlabel = \"L\"\ntype = \"choice\"\ndefault = \"en\"\n"
                                   "choice = [{ value = \"en\", label = \"E\" }, { value = \"fr\", label = \"F\" }]\n"
                                   "[[derived_disc]]\n" + body;
    };
    // Leaves out kind, which is optional; when given it must be vcdiff.
    const std::string ok = "patch = \"p.vcdiff\"\npatch_sha256 = \"" + h + "\"\noutput_size = 1\noutput_sha256 = \"" + h + "\"\n";
    // Writing dir.vcdiff/x turns dir.vcdiff into a folder, so that name exists beside the manifest
    // but is no regular file.
    const std::map<std::string, std::string> files = {{"p.vcdiff", "VCD"}, {"dir.vcdiff/x", ""}};
    // The condition is checked against the declared choices, so "de" is refused while "fr" passes.
    // A missing patch and a folder in its place give the same message, with the name as the
    // manifest spells it and not the full path, unlike the message for a missing overlay payload.
    check(
        {
            {"derived disc", disc(ok + "when_option = \"lang\"\nwhen_value = \"fr\"\n"), ""},
            {"feature-style", styled(1, "\n[[derived_disc]]\n" + ok),
             "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
            {"kind", disc(ok + "kind = \"bsdiff\"\n"), "derived_disc kind must be vcdiff"},
            {"patch outside", disc("patch = \"../p.vcdiff\"\npatch_sha256 = \"" + h + "\"\noutput_size = 1\noutput_sha256 = \"" + h + "\"\n"),
             "derived_disc patch path is unsafe"},
            {"hash", disc("patch = \"p.vcdiff\"\npatch_sha256 = \"" + h + "\"\noutput_size = 1\noutput_sha256 = \"B\"\n"),
             "derived_disc hashes must be lowercase SHA-256"},
            {"output size", disc("patch = \"p.vcdiff\"\npatch_sha256 = \"" + h + "\"\noutput_size = 0\noutput_sha256 = \"" + h + "\"\n"),
             "derived_disc output_size must be positive"},
            {"condition on legacy options", disc(ok + "when = { lang = \"de\" }\n"), "derived_disc condition has invalid option value"},
            {"missing asset", disc("patch = \"q.vcdiff\"\npatch_sha256 = \"" + h + "\"\noutput_size = 1\noutput_sha256 = \"" + h + "\"\n"),
             "derived_disc patch asset is missing: q.vcdiff"},
            {"asset is a folder", disc("patch = \"dir.vcdiff\"\npatch_sha256 = \"" + h + "\"\noutput_size = 1\noutput_sha256 = \"" + h + "\"\n"),
             "derived_disc patch asset is missing: dir.vcdiff"},
        },
        files);
}

// 500 patches, each with an option's value and a condition, all read (the reading time is a
// figure of bench_mods: bench/mods/make_bench_fixtures.py writes the same manifest).
TEST_F(ManifestTest, FiveHundredPatches) {
    // Addresses go up by 4, the length of the guard, so the patches adjoin without sharing a byte.
    // 0x80010000 does not fit a 32-bit int and makes the sum unsigned, so it is printed as a
    // positive decimal: from 2147549184 to 2147551180 for i = 499. The value of speed, at most
    // 300, fits the u16le at bytes 2-3.
    std::string tables;
    for (int i = 0; i < 500; ++i)
        tables += patch("address = " + std::to_string(0x80010000 + 4 * i) +
                        "\nexpected = \"0000 0000\"\nreplace_from = { option = \"speed\", encoding = \"u16le\", offset = 2 }\n"
                        "when = { flag = \"true\" }\n");
    // Format 2 is the lowest that accepts replace_from.
    const Read r = read(styled(2, tables));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.package.patches.size(), 500u);
}

}  // namespace
