#include "net/lobby/lobby_json.h"

#include <gtest/gtest.h>

#include <string>

using namespace psx_lobby_json;

TEST(LobbyJson, KeyReaders) {
    char buf[32] = "kept";
    // A string value equal to a key name is not that key.
    EXPECT_TRUE(json_get_str(R"({"n":"lobby_id","m":"x","lobby_id":"L1"})", "lobby_id", buf, sizeof buf));
    EXPECT_STREQ(buf, "L1");
    // Nor is a key quoted inside a chat text.
    EXPECT_TRUE(json_get_str(R"({"text":"say \"code\":\"bad\"","code":"good"})", "code", buf, sizeof buf));
    EXPECT_STREQ(buf, "good");
    // Nested keys count: the first occurrence wins.
    EXPECT_EQ(json_get_int(R"({"a":{"k":1},"k":2})", "k", 0), 1);
    EXPECT_EQ(json_get_int(R"({"k" : -42})", "k", 0), -42);
    EXPECT_EQ(json_get_int(R"({"k":"7"})", "k", 9), 0);
    EXPECT_EQ(json_get_int(R"({"k":99999999999})", "k", 0), 2147483647);
    EXPECT_EQ(json_get_int(R"({"j":1})", "k", 5), 5);

    // Missing key empties the string; a value that is not a string keeps it.
    std::snprintf(buf, sizeof buf, "kept");
    EXPECT_FALSE(json_get_str(R"({"k":12})", "k", buf, sizeof buf));
    EXPECT_STREQ(buf, "kept");
    EXPECT_FALSE(json_get_str(R"({"j":"x"})", "k", buf, sizeof buf));
    EXPECT_STREQ(buf, "");
    EXPECT_TRUE(json_get_str(R"({"k": "a\nb\"\u0041\\"})", "k", buf, sizeof buf));
    EXPECT_STREQ(buf, "a\nb\"u0041\\");
    char small[4];
    EXPECT_TRUE(json_get_str(R"({"k":"abcdef"})", "k", small, sizeof small));
    EXPECT_STREQ(small, "abc");
    EXPECT_TRUE(json_get_str(R"({"k":"open)", "k", buf, sizeof buf));
    EXPECT_STREQ(buf, "open");

    struct Bool {
        const char* text;
        int want;
    };
    for (const Bool b : {Bool{R"({"f": true})", 1}, Bool{R"({"f":false})", 0}, Bool{R"({"f":1})", 7}, Bool{R"({})", 7}})
        EXPECT_EQ(json_get_bool(b.text, "f", 7), b.want) << b.text;
}

TEST(LobbyJson, ExtractObject) {
    char buf[64];
    EXPECT_EQ(json_extract_object(R"({"o": {"a":"}{","b":{"c":1}} ,"x":1})", "o", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, R"({"a":"}{","b":{"c":1}})");
    EXPECT_EQ(json_extract_object(R"({"o": {"a":1)", "o", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(json_extract_object(R"({"o": [1]})", "o", buf, sizeof buf), 0);
    char small[8];
    EXPECT_EQ(json_extract_object(R"({"o":{"a":1}})", "o", small, sizeof small), 1);  // 7 bytes fit
    EXPECT_EQ(json_extract_object(R"({"o":{"a":12}})", "o", small, sizeof small), 0);
    EXPECT_STREQ(small, "");
}

TEST(LobbyJson, StrictPackageStrings) {
    struct Case {
        const char* text;
        bool ok;
        const char* value;
    };
    const Case cases[] = {
        {R"({"id":"a\/b\"c\\d\n"})", true, "a/b\"c\\d\n"},
        {R"({"other":"x"})", true, ""},
        {R"({"id":"\u0041"})", false, ""},
        {"{\"id\":\"a\x01\"}", false, ""},
        {R"({"id":"open)", false, ""},
        {R"({"id":12})", false, ""},
        {R"({"id":"0123456789"})", false, ""},  // one more than the field holds
        {R"({"id":"012345678"})", true, "012345678"},
    };
    for (const Case& c : cases) {
        char buf[10] = "junk";
        EXPECT_EQ(json_get_mod_str(c.text, "id", buf, sizeof buf), c.ok) << c.text;
        if (c.ok) {
            EXPECT_STREQ(buf, c.value) << c.text;
        }
    }
}

TEST(LobbyJson, EscapeCutsWholeCharacters) {
    struct Case {
        const char* in;
        size_t field;
        const char* out;
    };
    const Case cases[] = {
        {"a\"b\\c\td\ne\rf\x01g", 64, "a\\\"b\\\\c\\td\\ne\\rfg"},
        {"caf\xC3\xA9 \xE2\x80\x94 ok", 64, "caf\xC3\xA9 \xE2\x80\x94 ok"},
        {"bad \xFF\xC3 end", 64, "bad ?? end"},
        {"abcdef", 6, "abcd"},            // at most field - 2 bytes
        {"abc\"", 6, "abc"},              // an escape that does not fit ends the value
        {"ab\xE2\x80\x94", 6, "ab"},      // so does a character
        {"a\xE2\x80\x94", 6, "a\xE2\x80\x94"},
    };
    for (const Case& c : cases) {
        char out[64];
        const size_t n = escape(c.in, out, c.field);
        EXPECT_STREQ(out, c.out) << c.in;
        EXPECT_EQ(n, std::string(c.out).size());
    }
}
