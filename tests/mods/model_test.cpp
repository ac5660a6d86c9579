// The value rules of the package model, one table per rule.
#include <gtest/gtest.h>

#include <limits>

#include "mods/mod_packages_model.h"
#include "mods_test_util.h"

using namespace KestrovanV4;

namespace {

// An id has 1 to 96 characters, and the 96 and 97 rows pin that limit from both sides. Letters
// must be lower case, and a dot is refused at either end but allowed doubled inside. The row with
// a NUL gives its length of 3 because a plain literal would end at the NUL and test only "a",
// which is valid.
TEST(ModModel, ValidId) {
    const struct {
        std::string id;
        bool valid;
    } cases[] = {
        {"a", true},
        {std::string(96, 'a'), true},
        {std::string(97, 'a'), false},
        {"", false},
        {"a.b", true},
        {".a", false},
        {"a.", false},
        {"a..b", true},
        {"-a", true},
        {"_", true},
        {"demo-mod_2.x", true},
        {"Abc", false},
        {"a b", false},
        {"a/b", false},
        {"a\\b", false},
        {std::string("a\0b", 3), false},
        {"\xc3\xa9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_id(c.id), c.valid) << c.id;
}

TEST(ModModel, ChannelNames) {
    EXPECT_STREQ(mod_channel_name(ModChannel::stable), "stable");
    EXPECT_STREQ(mod_channel_name(ModChannel::experimental), "experimental");
    EXPECT_STREQ(mod_channel_name(ModChannel::developer), "developer");
    // A value outside the named channels still yields a usable name, so a caller printing a
    // channel gets "stable" and not a null pointer.
    EXPECT_STREQ(mod_channel_name(ModChannel(7)), "stable");
    // Starts at a value the next lookup does not return, so the equality check proves that the
    // output was really written.
    ModChannel c = ModChannel::developer;
    EXPECT_TRUE(mod_channel_from_name("experimental", c));
    EXPECT_EQ(c, ModChannel::experimental);
    EXPECT_FALSE(mod_channel_from_name("Stable", c));
    EXPECT_FALSE(mod_channel_from_name("", c));
    EXPECT_EQ(c, ModChannel::experimental);  // unchanged on failure
}

// A version is exactly three numbers, optionally followed by one dot or by a dash and a
// prerelease. Whatever follows the first dash is kept as it stands, slashes and plus signs
// included, so prerelease text is not limited to any character set. Without a dash, "+build" makes
// the version invalid. Each number must fit int64_t: INT64_MAX parses and one more fails.
TEST(ModModel, ParseSemver) {
    const struct {
        const char* text;
        bool valid;
        int64_t major, minor, patch;
        const char* prerelease;
    } cases[] = {
        {"1.2.3", true, 1, 2, 3, ""},
        {"01.2.3", true, 1, 2, 3, ""},
        {"0.0.0", true, 0, 0, 0, ""},
        {"1.2.3-rc.1", true, 1, 2, 3, "rc.1"},
        {"1.2.3-", true, 1, 2, 3, ""},
        {"1.2.3-a-b+c", true, 1, 2, 3, "a-b+c"},
        {"1.2.3-a/../../x", true, 1, 2, 3, "a/../../x"},
        {"1.2.3.", true, 1, 2, 3, ""},
        {"9223372036854775807.0.0", true, INT64_MAX, 0, 0, ""},
        {"9223372036854775808.0.0", false, 0, 0, 0, ""},
        {"1.2", false, 0, 0, 0, ""},
        {"1.2.3.4", false, 0, 0, 0, ""},
        {"1.2.3..", false, 0, 0, 0, ""},
        {"1..2", false, 0, 0, 0, ""},
        {"1.2.3+build", false, 0, 0, 0, ""},
        {"v1.2.3", false, 0, 0, 0, ""},
        {" 1.2.3", false, 0, 0, 0, ""},
        {"1.2.3 ", false, 0, 0, 0, ""},
        {"+1.2.3", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
        {"-1.2.3", false, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        const SemanticVersion v = parse_semver(c.text);
        EXPECT_EQ(v.valid, c.valid) << c.text;
        // The zeros in the invalid rows are only fillers: what the number fields hold after a
        // failed parse is not fixed here.
        if (!c.valid) continue;
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
        EXPECT_EQ(v.prerelease, c.prerelease) << c.text;
    }
}

// Two valid versions compare by number, so 1.10.0 is above 1.9.0 although byte order says the
// opposite. With equal numbers a prerelease sorts below the plain release, and two prereleases
// sort by bytes. A result of 0 does not mean equal text: "01.2.3" and "1.2.3" tie.
TEST(ModModel, CompareSemver) {
    const struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"1.10.0", "1.9.0", 1},
        {"1.9.0", "1.10.0", -1},
        {"2.0.0", "1.99.99", 1},
        {"1.0.0-beta", "1.0.0", -1},
        {"1.0.0-alpha", "1.0.0-beta", -1},
        {"1.0.0-rc", "1.0.0-rc.1", -1},  // a proper prefix first
        {"1.2.3-", "1.2.3", 0},
        {"01.2.3", "1.2.3", 0},
        {"1.2.3.", "1.2.3", 0},
        {"abc", "abd", -1},
        {"1.2", "1.10.0", 1},  // one invalid: byte order ('2' > '1')
        {"1.0.0-\xff", "1.0.0-a", 1},  // bytes compare unsigned
    };
    for (const auto& c : cases) {
        const int r = compare_semver(c.a, c.b);
        // Reduces the result to -1, 0 or 1, because only its sign is part of the rule; a return of
        // 7 would count as 1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, which catches a comparison that treats its
        // two sides differently.
        const int back = compare_semver(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
    }
}

// An empty constraint or "*" takes any text, even one that is no version. A caret wants the same
// major number and a version not below the operand: for ^1.2.0, 1.4.0 passes, 2.0.0 fails on the
// major, and 1.2.0-rc fails because it sorts below 1.2.0. Text without a known operator must match
// exactly, and "=" is not an operator.
TEST(ModModel, VersionSatisfies) {
    const struct {
        const char* version;
        const char* constraint;
        bool ok;
    } cases[] = {
        {"1.0.0", "", true},
        {"anything", "*", true},
        {"1.4.0", "^1.2.0", true},
        {"2.0.0", "^1.2.0", false},
        {"1.1.0", "^1.2.0", false},
        {"0.9.1", "^0.2.0", true},  // major 0 gets no special treatment
        {"1.2.0-rc", "^1.2.0", false},
        {"x", "^1.2.0", false},
        {"1.0.0", ">=1.0.0", true},
        {"0.9.9", ">=1.0.0", false},
        {"1.0.0", ">= 1.0.0", true},  // operand " 1.0.0" is no version: byte order, '1' > ' '
        {"1.0.0", "<= 1.0.0", false},
        {"0.0.1", "> 1.0.0", true},
        {"1.0.0", "<=1.0.0", true},
        {"1.0.1", "<=1.0.0", false},
        {"1.0.1", ">1.0.0", true},
        {"1.0.0", ">1.0.0", false},
        {"0.1.0", "<1.0.0", true},
        {"1.0.0", "<1.0.0", false},
        {"1.0.0", "1.0.0", true},
        {"1.0.0", "=1.0.0", false},
        {"01.0.0", "1.0.0", false},  // exact text
    };
    for (const auto& c : cases)
        EXPECT_EQ(version_satisfies(c.version, c.constraint), c.ok) << c.version << " " << c.constraint;
}

// Only the spelling that printing the number would give is accepted, so each value has one text
// form. That is why "007", "+7" and "-0" fail though they name a number.
TEST(ModModel, ParseCanonicalInt64) {
    const struct {
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"7", true, 7},
        {"-12", true, -12},
        {"0", true, 0},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0},
        {"+7", false, 0},
        {"007", false, 0},
        {"-0", false, 0},
        {" 7", false, 0},
        {"7 ", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"7a", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        // No row expects 12345, so a parser that reports success without writing its output is
        // caught.
        int64_t v = 12345;
        EXPECT_EQ(parse_canonical_int64(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

// Blanks, line breaks and underscores between the pairs are dropped, and digits of either case are
// read two at a time. An odd digit count is refused before the output is touched, while a bad
// digit is found only during conversion, after the old content is gone. A failed call can
// therefore leave old, empty or partial bytes.
TEST(ModModel, ParseHexBytes) {
    const struct {
        const char* text;
        bool ok;
        ModBytes bytes;
    } cases[] = {
        {"DE ad_be EF", true, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"00\t01\n02\r\n03\v04\f05", true, {0, 1, 2, 3, 4, 5}},
        {"", true, {}},
        {"  _ ", true, {}},
        {"abc", false, {9, 9}},   // odd: output left as it was
        {"zz00", false, {}},      // fails at the first pair
        {"00zz", false, {0x00}},  // keeps the pairs converted before
        {"0x00", false, {}},
    };
    for (const auto& c : cases) {
        // The old content shows whether the output is replaced or appended to: empty input must
        // give an empty vector, not {9, 9}.
        ModBytes out = {9, 9};
        EXPECT_EQ(parse_hex_bytes(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
    }
}

// An integer value must be in canonical form, lie within min and max inclusive, and be a whole
// number of steps away from min.
TEST(ModModel, ValidOptionValue) {
    ModOption integer;
    integer.type = ModOptionType::integer;
    integer.min = 0;
    integer.max = 10;
    integer.step = 5;
    ModOption wide = integer;  // a range whose difference overflows a signed subtraction
    wide.min = INT64_MIN;
    wide.max = INT64_MAX;
    wide.step = 1;
    // Steps count from min, not from zero: -7, -4, -1, 2, 5, 8. So -4 passes at distance 3, and -5
    // fails at distance 2.
    ModOption negative = integer;
    negative.min = -7;
    negative.max = 8;
    negative.step = 3;
    // Even "0", which equals min, is refused here. A remainder by zero is undefined in C++, so the
    // step has to be checked before it is used as a divisor.
    ModOption zero_step = integer;
    zero_step.step = 0;
    ModOption boolean;
    boolean.type = ModOptionType::boolean;
    ModOption choice;
    choice.type = ModOptionType::choice;
    // The first string of each pair is the accepted value; the second, such as "Fast", is refused
    // as input.
    choice.choices = {{"fast", "Fast"}, {"slow", "Slow"}};
    ModOption no_choices;
    no_choices.type = ModOptionType::choice;

    const struct {
        // A reference, so the options above must stay alive for as long as the table is used.
        const ModOption& option;
        const char* value;
        bool ok;
    } cases[] = {
        {integer, "5", true},     {integer, "0", true},    {integer, "10", true},  {integer, "3", false},
        {integer, "15", false},   {integer, "05", false},  {integer, "-5", false}, {integer, "x", false},
        {wide, "9223372036854775807", true},               {wide, "-9223372036854775808", true},
        {negative, "-7", true},   {negative, "-4", true},  {negative, "8", true},  {negative, "-5", false},
        {zero_step, "0", false},  {boolean, "true", true}, {boolean, "false", true}, {boolean, "True", false},
        {boolean, "1", false},    {choice, "fast", true},  {choice, "Fast", false}, {choice, "", false},
        {no_choices, "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_option_value(c.option, c.value), c.ok) << c.value;
}

// Shared by the lookup and constraint tests. Two features have the same id and differ in name,
// which shows which one a lookup returned, and option "b" exists under both "f" and "g" with
// different labels.
ModPackage two_option_package() {
    ModPackage p;
    for (const char* name : {"F", "second with the same id"}) {
        ModFeature f;
        f.id = "f";
        f.name = name;
        p.features.push_back(f);
    }
    ModOption a;
    a.feature = "f";
    a.id = "a";
    a.label = "A";
    a.type = ModOptionType::integer;
    ModOption b = a;
    b.id = "b";
    b.label = "B";
    ModOption unlabeled = a;
    unlabeled.id = "c";
    unlabeled.label = "";
    ModOption other_feature = a;
    other_feature.feature = "g";
    other_feature.id = "b";
    other_feature.label = "not this one";
    p.options = {a, b, unlabeled, other_feature};
    return p;
}

TEST(ModModel, FindFeatureAndOptionTakeTheFirstMatch) {
    const ModPackage p = two_option_package();
    // An assertion, not an expectation, because the next line dereferences the result.
    ASSERT_NE(find_feature(p, "f"), nullptr);
    EXPECT_EQ(find_feature(p, "f")->name, "F");
    EXPECT_EQ(find_feature(p, "F"), nullptr);
    EXPECT_EQ(find_option(p, "f", "b")->label, "B");
    EXPECT_EQ(find_option(p, "g", "b")->label, "not this one");
    // Option "a" exists only under "f", so feature and id must match together.
    EXPECT_EQ(find_option(p, "g", "a"), nullptr);
}

// Neighbouring options are compared in list order, and equal values pass in both directions. For
// a, b, a with a=1 and b=2, the pair 1, 2 holds and the pair 2, 1 fails, so the message names B
// before A. Fewer than two options form no pair and pass without any value being needed.
TEST(ModModel, ConstraintSatisfied) {
    const ModPackage p = two_option_package();
    const struct {
        std::vector<std::string> options;
        bool nonincreasing;
        std::map<std::string, std::string> values;
        bool ok;
        std::string error;
    } cases[] = {
        {{"a", "b"}, false, {{"a", "5"}, {"b", "3"}}, false, "A must be less than or equal to B"},
        {{"a", "b"}, false, {{"a", "3"}, {"b", "3"}}, true, ""},
        {{"a", "b"}, true, {{"a", "3"}, {"b", "5"}}, false, "A must be greater than or equal to B"},
        {{"a", "b"}, true, {{"a", "5"}, {"b", "3"}}, true, ""},
        {{"a", "c"}, false, {{"a", "5"}, {"c", "3"}}, false, "A must be less than or equal to "},  // empty label kept
        {{"a", "zz"}, false, {{"a", "5"}, {"zz", "3"}}, false, "A must be less than or equal to zz"},  // no option: its id
        {{"a", "b"}, false, {{"a", "05"}, {"b", "7"}}, false, "constraint references a non-integer value"},
        {{"a", "b"}, false, {{"a", "1"}}, false, "constraint references a non-integer value"},
        {{"a", "b", "a"}, false, {{"a", "1"}, {"b", "2"}}, false, "B must be less than or equal to A"},
        {{"a"}, false, {}, true, ""},
        {{}, false, {}, true, ""},
    };
    for (const auto& c : cases) {
        // The kind keeps its default, which is the ordering rule that this table exercises.
        ModConstraint k;
        k.feature = "f";
        k.options = c.options;
        k.nonincreasing = c.nonincreasing;
        std::string error = "untouched";
        // An id without a value yields an empty string, which is no canonical integer, so a
        // missing value fails with the same message as "05".
        const ModValueSource values = [&](const std::string& id) {
            auto it = c.values.find(id);
            return it == c.values.end() ? std::string() : it->second;
        };
        EXPECT_EQ(constraint_satisfied(p, k, values, &error), c.ok) << c.error;
        EXPECT_EQ(error, c.ok ? "untouched" : c.error);
    }
    // A kind that is not an ordering returns false and leaves the error text alone, so a caller
    // cannot count on a message after every failure.
    ModConstraint other_kind;
    other_kind.kind = ModConstraintKind::requires_feature;
    std::string error = "untouched";
    EXPECT_FALSE(constraint_satisfied(p, other_kind, [](const std::string&) { return std::string(); }, &error));
    EXPECT_EQ(error, "untouched");
}

// Each byte gives two lower-case digits with its leading zero kept, so 0x0f becomes "0f" and the
// text is twice as long as the input.
TEST(ModModel, HexBytes) {
    EXPECT_EQ(hex_bytes(ModBytes{}), "");
    EXPECT_EQ(hex_bytes(ModBytes{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
}

// Python's hashlib serves as an independent reference for the digests.
TEST(ModModel, FingerprintTextEqualsHashlib) {
    const std::vector<std::string> texts = {"", "abc", std::string("a\0b\xff", 4), std::string(1000, 'x'),
                                            "format_version = 2\n"};
    std::string program = "import hashlib, sys\nfor t in sys.argv[1:]:\n    print(hashlib.sha256(bytes.fromhex(t)).hexdigest())\n";
    std::vector<std::string> args;
    // The texts travel as hex because a command-line argument cannot hold a NUL byte. The empty
    // text becomes an empty quoted argument and still gets its own digest line.
    for (const auto& t : texts) args.push_back(hex_bytes(modtest::bytes_of(t)));
    std::istringstream lines(modtest::run_python(program, args));
    for (const auto& t : texts) {
        // Declared inside the loop so that, if Python prints too few lines, the comparison sees an
        // empty string and not the previous digest.
        std::string expected;
        std::getline(lines, expected);
        EXPECT_EQ(fingerprint_text(t), expected) << t.size();
        EXPECT_TRUE(is_sha256_text(expected));
    }
    EXPECT_FALSE(is_sha256_text(std::string(64, 'A')));
    EXPECT_FALSE(is_sha256_text(std::string(63, 'a')));
}

// Widths are in bytes, and the maximum does not always follow from them. The MIPS pair fills two
// 4-byte instructions, each carrying 16 bits of the value: 0x12345678 splits into 0x1234 for lui
// and 0x5678 for ori. Hence a width of 8 with a 32-bit maximum.
TEST(ModModel, EncodingWidthsAndMaxima) {
    EXPECT_EQ(mod_value_encoding_width(ModValueEncoding::u8), 1u);
    EXPECT_EQ(mod_value_encoding_width(ModValueEncoding::u16le), 2u);
    EXPECT_EQ(mod_value_encoding_width(ModValueEncoding::u32le), 4u);
    EXPECT_EQ(mod_value_encoding_width(ModValueEncoding::mips_lui_ori_u32), 8u);
    EXPECT_EQ(mod_value_encoding_max(ModValueEncoding::u8), 0xFFu);
    EXPECT_EQ(mod_value_encoding_max(ModValueEncoding::u16le), 0xFFFFu);
    EXPECT_EQ(mod_value_encoding_max(ModValueEncoding::mips_lui_ori_u32), 0xFFFFFFFFu);
}

}  // namespace
