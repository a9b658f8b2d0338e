// Package version texts: parsing, ordering, requirements and the newest of a set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/packages/mod_packages.h"

namespace {

using KestrixV4::compare_semver;
using KestrixV4::newest_semver;
using KestrixV4::parse_semver;
using KestrixV4::version_satisfies;

struct ParseCase {
    const char* text;
    bool valid;
    int64_t major = 0, minor = 0, patch = 0;
    const char* prerelease = "";
};

TEST(ModSemver, Parse) {
    const ParseCase cases[] = {
        {"1.2.3", true, 1, 2, 3},
        {"0.0.0", true, 0, 0, 0},
        {"1.2.3-rc.1", true, 1, 2, 3, "rc.1"},
        {"1.2.3-", true, 1, 2, 3, ""},
        {"1.2.3-rc+build", true, 1, 2, 3, "rc+build"},
        {"1.2.3-a-b.c", true, 1, 2, 3, "a-b.c"},
        {"01.02.03", true, 1, 2, 3},
        {"9223372036854775807.0.0", true, INT64_MAX, 0, 0},
        {"9223372036854775808.0.0", false},
        {"1.2.99999999999999999999", false},
        {"1.2", false},
        {"1", false},
        {"", false},
        {"1.2.3.4", false},
        {"1.2.3.", false},
        {"1.2.3+build", false},
        {"1..3", false},
        {".1.2.3", false},
        {"v1.2.3", false},
        {"1.2.3 ", false},
        {" 1.2.3", false},
        {"1.2.3x", false},
        {"1.-2.3", false},
        {"-1.2.3", false},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        KestrixV4::SemanticVersion v = parse_semver(c.text);
        EXPECT_EQ(v.valid, c.valid);
        if (!c.valid || !v.valid) continue;
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.patch, c.patch);
        EXPECT_EQ(v.prerelease, c.prerelease);
    }
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(ModSemver, Ordering) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"1.2.3", "1.2.4", -1},
        {"1.10.0", "1.9.0", 1},
        {"2.0.0", "1.99.99", 1},
        {"1.0.0-rc.10", "1.0.0-rc.2", -1},
        {"1.0.0-RC", "1.0.0-rc", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-beta", "1.0.0-alpha.9", 1},
        {"1.2.3-", "1.2.3", 0},
        {"01.2.3", "1.2.3", 0},
        {"1.2.3-rc", "1.2.3", -1},
        {"1.2.3-rc", "1.2.3-", -1},
        {"abc", "1.0.0", 1},
        {"1.0.0", "abc", -1},
        {"abc", "abc", 0},
        {"ab", "abc", -1},
        {"1.2.3", "\xff", -1},
        {"", "0.0.0", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(sign(compare_semver(c.a, c.b)), c.order);
        EXPECT_EQ(sign(compare_semver(c.b, c.a)), -c.order);
    }
}

TEST(ModSemver, Requirements) {
    struct Case {
        const char* version;
        const char* requirement;
        bool met;
    };
    const Case cases[] = {
        {"1.2.3", "", true},
        {"not a version", "", true},
        {"not a version", "*", true},
        {"1.10.0", ">=1.2.0", true},
        {"1.2.0", ">=1.2.0", true},
        {"1.2.0-rc", ">=1.2.0", false},
        {"1.2.0", "<=1.2.0", true},
        {"1.2.1", "<=1.2.0", false},
        {"1.2.1", ">1.2.0", true},
        {"1.2.0", ">1.2.0", false},
        {"1.1.9", "<1.2.0", true},
        {"1.2.0", "<1.2.0", false},
        {"0.9.1", "^0.2.0", true},
        {"1.2.0", "^1.2.0", true},
        {"1.9.9", "^1.2.0", true},
        {"2.0.0", "^1.2.0", false},
        {"1.1.9", "^1.2.0", false},
        {"x", "^1.2.0", false},
        {"1.2.0", "^x", false},
        {"10.0.0", "<2", true},
        {"3.0.0", "<2", false},
        {"1.2.3", "1.2.3", true},
        {"1.2.4", "1.2.3", false},
        {"01.2.3", "1.2.3", false},
        {"1.2.3", "=1.2.3", false},
        {"1.2.3", "~1.2", false},
        // A blank after the operator makes the operand invalid: bytes decide.
        {"1.0.0", ">= 1.0.0", true},
        {" 0", "<= 1.0.0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.version + "\" against \"" + c.requirement + "\"");
        EXPECT_EQ(version_satisfies(c.version, c.requirement), c.met);
    }
}

TEST(ModSemver, Newest) {
    struct Case {
        std::vector<std::string_view> versions;
        const char* newest;
    };
    const Case cases[] = {
        {{"1.10.0", "1.2.0", "1.9.0-rc"}, "1.10.0"},
        {{"1.9.0-rc", "1.2.0", "1.10.0"}, "1.10.0"},
        {{"1.2.3", "01.2.3"}, "01.2.3"},
        {{"01.2.3", "1.2.3"}, "01.2.3"},
        {{"1.2.3", "1.2.3-"}, "1.2.3"},
        {{"2.0.0-rc", "1.9.9"}, "2.0.0-rc"},
        {{"2.0.0-rc", "2.0.0"}, "2.0.0"},
        {{"0.1.0"}, "0.1.0"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newest);
        EXPECT_EQ(newest_semver(c.versions), c.newest);
    }
}

}  // namespace
