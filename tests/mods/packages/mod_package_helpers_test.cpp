// The package helpers: bounded file reads, digests, safe relative paths,
// lookups, the ordered-integer test and the patch text parsers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "mods/packages/mod_packages.h"
#include "support/config_fixtures.h"

namespace {

using namespace KestrixV4;

TEST(ModPackageHelpers, SafeArchiveName) {
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"a/b", true},   {"a//b", true},  {"a/./b", true}, {"./a", true},    {"a/../b", true},
        {"..", false},   {"../a", false}, {"a/..", false}, {"a/b/..", false}, {"/a", false},
        {"\\a", false},  {"C:a", false},  {"", false},     {"a/", false},    {".", false},
        {"a/b/../../c", true}, {"a/../../b", false}, {"a\\..\\b", true}, {"1:a", true},
        {std::string(512, 'a'), true},   {std::string(513, 'a'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_archive_name(c.name), c.safe) << c.name;
}

class ModReadFile : public ::testing::Test {
protected:
    kxtest::TempDir dir_;

    // A file of `size` bytes without writing them: a hole the reader sees as zeros.
    std::filesystem::path sparse(const char* name, uint64_t size) {
        std::filesystem::path p = dir_.write(name, std::string());
        if (::truncate(p.c_str(), off_t(size)) != 0) ADD_FAILURE() << "truncate failed";
        return p;
    }
};

TEST_F(ModReadFile, SizeLimit) {
    std::string bytes, error;
    ASSERT_TRUE(read_file(sparse("limit.bin", kModReadFileMaxBytes), bytes, &error)) << error;
    EXPECT_EQ(bytes.size(), kModReadFileMaxBytes);
    EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);
    bytes.clear();
    bytes.shrink_to_fit();

    EXPECT_FALSE(read_file(sparse("over.bin", kModReadFileMaxBytes + 1), bytes, &error));
    EXPECT_EQ(error, "archive is too large");
}

TEST_F(ModReadFile, Failures) {
    std::string bytes, error;
    const std::filesystem::path absent = dir_.path() / "absent.bin";
    EXPECT_FALSE(read_file(absent, bytes, &error));
    EXPECT_EQ(error, "cannot open " + absent.native());
    // A folder has no size of its own to trust.
    EXPECT_FALSE(read_file(dir_.mkdir("folder"), bytes, &error));
    EXPECT_EQ(error, "archive is too large");
    // No error text wanted.
    EXPECT_FALSE(read_file(absent, bytes, nullptr));

    ASSERT_TRUE(read_file(dir_.write("small.bin", std::string("ab\0c", 4)), bytes, &error));
    EXPECT_EQ(bytes, std::string("ab\0c", 4));
    ASSERT_TRUE(read_file(dir_.write("empty.bin", std::string()), bytes, &error));
    EXPECT_TRUE(bytes.empty());
}

TEST(ModPackageHelpers, FingerprintText) {
    EXPECT_EQ(fingerprint_text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(fingerprint_text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(fingerprint_text(std::string("a\0b", 3)).size(), 64u);
    EXPECT_NE(fingerprint_text(std::string("a\0b", 3)), fingerprint_text("a"));
}

TEST(ModPackageHelpers, LowercaseDigest) {
    EXPECT_TRUE(mod_lowercase_sha256(std::string(64, 'f')));
    EXPECT_FALSE(mod_lowercase_sha256(std::string(63, 'f') + "F"));
    EXPECT_FALSE(mod_lowercase_sha256(std::string(63, 'f')));
    EXPECT_FALSE(mod_lowercase_sha256(std::string(65, '0')));
    EXPECT_FALSE(mod_lowercase_sha256(std::string(63, '0') + "g"));
}

ModPackage two_feature_package() {
    ModPackage p;
    for (const char* f : {"f", "g"}) {
        ModOption o;
        o.feature = f;
        o.id = std::string("only_") + f;
        o.label = std::string("Only ") + f;
        p.options.push_back(o);
    }
    ModResource r;
    r.feature = "g";
    r.id = "r";
    p.resources.push_back(r);
    return p;
}

TEST(ModPackageHelpers, LookupsStayInTheirFeature) {
    const ModPackage p = two_feature_package();
    ASSERT_NE(find_option(p, "f", "only_f"), nullptr);
    EXPECT_EQ(find_option(p, "f", "only_f")->label, "Only f");
    EXPECT_EQ(find_option(p, "f", "only_g"), nullptr);
    EXPECT_EQ(find_option(p, "h", "only_f"), nullptr);
    EXPECT_EQ(find_resource(p, "g", "r"), &p.resources[0]);
    EXPECT_EQ(find_resource(p, "f", "r"), nullptr);
}

TEST(ModPackageHelpers, ConstraintSatisfied) {
    ModPackage p;
    for (const char* id : {"lo", "hi"}) {
        ModOption o;
        o.feature = "f";
        o.id = id;
        o.label = std::string(id) == "lo" ? "Low" : "";  // an empty label still names the option
        p.options.push_back(o);
    }
    ModConstraint c;
    c.feature = "f";
    c.options = {"lo", "hi", "ghost"};
    const struct {
        const char* what;
        ModOrderDirection direction;
        std::map<std::string, std::string> values;
        bool holds;
        const char* message;
    } cases[] = {
        {"ascending", ModOrderDirection::nondecreasing, {{"lo", "1"}, {"hi", "2"}, {"ghost", "2"}}, true, ""},
        {"negative", ModOrderDirection::nondecreasing, {{"lo", "-5"}, {"hi", "-5"}, {"ghost", "0"}}, true, ""},
        {"first pair", ModOrderDirection::nondecreasing, {{"lo", "3"}, {"hi", "2"}, {"ghost", "1"}}, false,
         "Low must be less than or equal to "},
        {"second pair, unknown option named by id", ModOrderDirection::nondecreasing,
         {{"lo", "1"}, {"hi", "5"}, {"ghost", "4"}}, false, " must be less than or equal to ghost"},
        {"nonincreasing", ModOrderDirection::nonincreasing, {{"lo", "1"}, {"hi", "2"}, {"ghost", "0"}}, false,
         "Low must be greater than or equal to "},
        {"leading zero", ModOrderDirection::nondecreasing, {{"lo", "07"}, {"hi", "8"}, {"ghost", "9"}}, false,
         "constraint references a non-integer value"},
        {"later non-integer", ModOrderDirection::nonincreasing, {{"lo", "9"}, {"hi", "+1"}, {"ghost", "0"}}, false,
         "constraint references a non-integer value"},
        {"missing value", ModOrderDirection::nondecreasing, {{"lo", "1"}, {"hi", "2"}}, false,
         "constraint references a non-integer value"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        c.direction = k.direction;
        auto lookup = [&](const std::string& id) {
            auto at = k.values.find(id);
            return at == k.values.end() ? std::string() : at->second;
        };
        std::string message = "untouched";
        EXPECT_EQ(constraint_satisfied(p, c, lookup, &message), k.holds);
        EXPECT_EQ(message, k.holds ? "untouched" : k.message);
        EXPECT_EQ(constraint_satisfied(p, c, lookup), k.holds);
    }

    auto any = [](const std::string&) { return std::string("x"); };
    ModConstraint one = c;
    one.options = {"lo"};
    EXPECT_TRUE(constraint_satisfied(p, one, any));
    ModConstraint other = c;
    other.kind = ModConstraintKind::distinct_values;
    other.options = {};
    EXPECT_FALSE(constraint_satisfied(p, other, any));
}

TEST(ModPackageHelpers, ParseHexBytes) {
    const struct {
        const char* text;
        bool ok;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"DE ad_BE ef", true, {0xDE, 0xAD, 0xBE, 0xEF}},
        {" \t\n\v\f\r0_1 ", true, {0x01}},
        {"", true, {}},
        {"___", true, {}},
        {"abc", false, {}},
        {"0g", false, {}},
        {"0 x", false, {}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = {9, 9};
        EXPECT_EQ(parse_hex_bytes(c.text, bytes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

TEST(ModPackageHelpers, ParseValueEncoding) {
    ModValueEncoding e = ModValueEncoding::u8;
    EXPECT_TRUE(parse_value_encoding("mips_lui_ori_u32", e));
    EXPECT_EQ(e, ModValueEncoding::mips_lui_ori_u32);
    EXPECT_TRUE(parse_value_encoding("u16le", e));
    EXPECT_EQ(e, ModValueEncoding::u16le);
    EXPECT_FALSE(parse_value_encoding("U32LE", e));
    EXPECT_FALSE(parse_value_encoding("u32", e));
    EXPECT_EQ(e, ModValueEncoding::u16le);
}

}  // namespace
