// The grammar of option values and the canonical integer form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/packages/mod_packages.h"

namespace {

using KestrixV4::ModOption;
using KestrixV4::ModOptionType;
using KestrixV4::parse_canonical_int64;
using KestrixV4::valid_option_value;

ModOption option_of(ModOptionType type, int64_t min = 0, int64_t max = 0, int64_t step = 1) {
    ModOption o;
    o.type = type;
    o.min = min;
    o.max = max;
    o.step = step;
    return o;
}

struct ValueCase {
    const char* what;
    ModOption option;
    std::string text;
    bool valid;
};

ModOption decimal_0_2() { return option_of(ModOptionType::decimal, 0, 2); }
ModOption decimal_default() {
    ModOption o = decimal_0_2();
    o.default_value = "default";
    return o;
}
ModOption integer_0_10_3() { return option_of(ModOptionType::integer, 0, 10, 3); }
ModOption binding(bool wheel) {
    ModOption o = option_of(ModOptionType::binding);
    o.allow_wheel = wheel;
    return o;
}
ModOption choice() {
    ModOption o = option_of(ModOptionType::choice);
    o.choices = {{"low", "Low"}, {"high", "High"}};
    return o;
}

TEST(ModOptionValues, ValidValues) {
    const std::vector<ValueCase> cases = {
        {"boolean true", option_of(ModOptionType::boolean), "true", true},
        {"boolean false", option_of(ModOptionType::boolean), "false", true},
        {"boolean capital", option_of(ModOptionType::boolean), "True", false},
        {"boolean digit", option_of(ModOptionType::boolean), "1", false},

        {"choice declared", choice(), "high", true},
        {"choice case", choice(), "High", false},
        {"choice empty", choice(), "", false},
        {"choice without choices", option_of(ModOptionType::choice), "", false},

        {"decimal 1.5", decimal_0_2(), "1.5", true},
        {"decimal max", decimal_0_2(), "2", true},
        {"decimal 0e0", decimal_0_2(), "0e0", true},
        {"decimal 1e0", decimal_0_2(), "1e0", true},
        {"decimal negative", decimal_0_2(), "-1", false},
        {"decimal leading dot", decimal_0_2(), ".5", false},
        {"decimal above max", decimal_0_2(), "2.5", false},
        {"decimal nan", decimal_0_2(), "nan", false},
        {"decimal trailing text", decimal_0_2(), "1.5x", false},
        {"decimal trailing blank", decimal_0_2(), "1.5 ", false},
        {"decimal empty", decimal_0_2(), "", false},
        {"decimal 32 characters", decimal_0_2(), "1." + std::string(30, '0'), true},
        {"decimal 33 characters", decimal_0_2(), "1." + std::string(31, '0'), false},
        {"decimal overflow", decimal_0_2(), "1e999", false},
        {"decimal embedded NUL", decimal_0_2(), std::string("1\0", 2), false},
        {"decimal default word", decimal_default(), "default", true},
        {"decimal default word elsewhere", decimal_0_2(), "default", false},

        {"integer step", integer_0_10_3(), "9", true},
        {"integer min", integer_0_10_3(), "0", true},
        {"integer off step", integer_0_10_3(), "10", false},
        {"integer above max", integer_0_10_3(), "12", false},
        {"integer plus sign", integer_0_10_3(), "+3", false},
        {"integer leading zero", integer_0_10_3(), "03", false},
        {"integer zero step", option_of(ModOptionType::integer, 0, 10, 0), "0", false},
        {"integer negative step", option_of(ModOptionType::integer, 0, 10, -1), "0", false},
        {"integer across the whole range", option_of(ModOptionType::integer, INT64_MIN, INT64_MAX, 2),
         "9223372036854775806", true},
        {"integer across the whole range, odd", option_of(ModOptionType::integer, INT64_MIN, INT64_MAX, 2),
         "9223372036854775807", false},
        {"integer negative bounds", option_of(ModOptionType::integer, -10, -1, 3), "-4", true},

        {"binding pair", binding(false), "key:32,mouse:2", true},
        {"binding none", binding(false), "none", true},
        {"binding three parts", binding(false), "key:1,key:511,none", true},
        {"binding key 0", binding(false), "key:0", false},
        {"binding key 512", binding(false), "key:512", false},
        {"binding leading zeros", binding(false), "key:0032", false},
        {"binding mouse 6", binding(false), "mouse:6", false},
        {"binding empty part", binding(false), "none,,none", false},
        {"binding trailing comma", binding(false), "key:1,", false},
        {"binding four parts", binding(false), "none,none,none,none", false},
        {"binding empty", binding(false), "", false},
        {"binding capital", binding(false), "Key:1", false},
        {"binding wheel refused", binding(false), "wheel:up", false},
        {"binding wheel allowed", binding(true), "wheel:up", true},
        {"binding wheel down", binding(true), "key:5,wheel:down", true},
        {"binding wheel sideways", binding(true), "wheel:left", false},
        // Consumers read the value as a C string; what follows a NUL is not seen.
        {"binding NUL ends the text", binding(false), std::string("key:1\0junk", 10), true},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(valid_option_value(c.option, c.text), c.valid);
    }
}

TEST(ModOptionValues, CanonicalInteger) {
    struct Case {
        std::string text;
        bool canonical;
        bool stored;
        int64_t value = 0;
    };
    const Case cases[] = {
        {"0", true, true, 0},
        {"7", true, true, 7},
        {"-7", true, true, -7},
        {"9223372036854775807", true, true, INT64_MAX},
        {"-9223372036854775808", true, true, INT64_MIN},
        {"+7", false, true, 7},
        {" 7", false, true, 7},
        {"07", false, true, 7},
        {"-0", false, true, 0},
        {"7x", false, true, 7},
        {"7 ", false, true, 7},
        {std::string("7\0", 2), false, true, 7},
        {"", false, false},
        {"x7", false, false},
        {"-", false, false},
        {"9223372036854775808", false, false},
        {"-9223372036854775809", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        int64_t value = 12345;
        EXPECT_EQ(parse_canonical_int64(c.text, value), c.canonical);
        EXPECT_EQ(value, c.stored ? c.value : 12345);
    }
}

}  // namespace
