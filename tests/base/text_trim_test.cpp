#include "base/text_trim.h"

#include <gtest/gtest.h>

TEST(TextTrimTest, TrimCopy) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"  a b  ", "a b"}, {"\t\n\v\f\r x \r\n", "x"}, {"   ", ""}, {"", ""}, {"x", "x"}, {"\xC3\xA9 ", "\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_copy(c.in), c.out) << c.in;
}
