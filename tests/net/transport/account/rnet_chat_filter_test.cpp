#include "net/transport/account/rnet_chat_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/utf8.h"
#include "net/transport/account/rnet_chat_filter_internal.h"
#include "support/scoped_env.h"

namespace rnet_chat_filter_test {

constexpr const char* kTestList = "darn\n~heck\nzap\n";

class ChatFilter : public ::testing::Test {
protected:
    void SetUp() override { rnet_chat_filter_load_list_for_test(kTestList); }
    void TearDown() override { rnet_chat_filter_load_list_for_test(nullptr); }

    static std::string filtered(const std::string& text, int* spans) {
        char buffer[8192];
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        *spans = rnet_chat_filter_apply(buffer, sizeof buffer);
        return buffer;
    }
};

TEST_F(ChatFilter, MasksFoldedStretchedAndJoinedWords) {
    const struct {
        const char* text;
        const char* want;
        int spans;
    } cases[] = {
        {"Darn", "****", 1},
        {"Darn!", "****!", 1},
        {"D4RN", "****", 1},
        {"d\xC3\xA0rn", "****", 1},                               // a with a grave accent
        {"\xEF\xBD\x84\xEF\xBD\x81\xEF\xBD\x92\xEF\xBD\x8E", "****", 1},  // full width
        {"daaarn", "******", 1},
        {"d-a-r-n", "*******", 1},
        {"darnation", "darnation", 0},
        {"adarn", "adarn", 0},
        {"xdarn", "xdarn", 0},
        {"XDARN", "X****", 1},
        {"heckle", "****le", 1},
        {"paycheck", "payc****", 1},
        {"darn darn", "**** ****", 2},
        {"oh, darn.", "oh, ****.", 1},
        // Three letters get no joiner skipping.
        {"zap", "***", 1},
        {"z-a-p", "z-a-p", 0},
        {"z a p", "z a p", 0},
        // A joiner run that reaches the end is no match.
        {"d-a-r-", "d-a-r-", 0},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        int spans = -1;
        EXPECT_EQ(filtered(c.text, &spans), c.want) << c.text;
        EXPECT_EQ(spans, c.spans) << c.text;
    }
}

TEST_F(ChatFilter, RefusedTextsStayUnchanged) {
    const std::string at_limit = "darn " + std::string(1019, 'x');
    const std::string over_limit = at_limit + "x";
    ASSERT_EQ(at_limit.size(), 1024u);
    const struct {
        std::string text;
        int spans;
    } cases[] = {
        {"darn \xFF", 0},
        {"darn \xC3", 0},
        {"darn \xED\xA0\x80", 0},  // a surrogate
        {over_limit, 0},
        {at_limit, 1},
    };
    for (const auto& c : cases) {
        int spans = -1;
        const std::string got = filtered(c.text, &spans);
        EXPECT_EQ(spans, c.spans) << c.text.size();
        if (c.spans == 0) {
            EXPECT_EQ(got, c.text);
        }
    }
    // Not terminated within its capacity.
    char raw[4] = {'d', 'a', 'r', 'n'};
    EXPECT_EQ(rnet_chat_filter_apply(raw, sizeof raw), 0);
    EXPECT_EQ(std::string(raw, 4), "darn");
}

TEST_F(ChatFilter, CopyCutsAtACharacterAndFilters) {
    char out[8];
    EXPECT_EQ(rnet_chat_filter_copy("ok darn it", out, sizeof out), 1);
    EXPECT_STREQ(out, "ok ****");
    EXPECT_EQ(rnet_chat_filter_copy(nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    char small[5];
    EXPECT_EQ(rnet_chat_filter_copy("abc\xC3\xA0", small, sizeof small), 0);
    EXPECT_STREQ(small, "abc");
}

TEST_F(ChatFilter, SwitchOffKeepsTheCount) {
    {
        kxtest::ScopedEnv off("RNET_CHAT_FILTER", "no");
        rnet_chat_filter_load_list_for_test(kTestList);
        int spans = -1;
        EXPECT_EQ(filtered("darn", &spans), "darn");
        EXPECT_EQ(spans, 0);
        EXPECT_EQ(rnet_chat_filter_enabled(), 0);
        EXPECT_EQ(rnet_chat_filter_word_count(), 3);
    }
    for (const char* value : {"0", "false", "N"}) {
        kxtest::ScopedEnv off("RNET_CHAT_FILTER", value);
        rnet_chat_filter_load_list_for_test(kTestList);
        EXPECT_EQ(rnet_chat_filter_enabled(), 0) << value;
    }
    kxtest::ScopedEnv on("RNET_CHAT_FILTER", "yes");
    rnet_chat_filter_load_list_for_test(kTestList);
    EXPECT_EQ(rnet_chat_filter_enabled(), 1);
    rnet_chat_filter_load_list_for_test("\n\r\n");
    EXPECT_EQ(rnet_chat_filter_enabled(), 0);
    EXPECT_EQ(rnet_chat_filter_word_count(), 0);
}

TEST_F(ChatFilter, TableTakesAtMostItsLimits) {
    std::string list;
    for (int i = 0; i < 1100; i++) list += "w" + std::to_string(i) + "\n";
    rnet_chat_filter_load_list_for_test(list.c_str());
    EXPECT_EQ(rnet_chat_filter_word_count(), 1024);
    // A word is kept to its first 32 letters.
    rnet_chat_filter_load_list_for_test((std::string(40, 'q') + "\n").c_str());
    int spans = -1;
    EXPECT_EQ(filtered(std::string(32, 'q') + " " + std::string(40, 'q'), &spans),
              std::string(32, '*') + " " + std::string(40, '*'));
    EXPECT_EQ(spans, 2);
}

TEST_F(ChatFilter, ShippedListKeepsItsFormatAndFilters) {
    int entries = 0;
    for (const char* p = kRnetChatWordList; *p;) {
        const char* end = std::strchr(p, '\n');
        ASSERT_NE(end, nullptr) << "every entry ends with a line feed";
        const std::string entry(*p == '~' ? p + 1 : p, end);
        int code_points = 0;
        for (size_t i = 0; i < entry.size();) {
            const unsigned char c = static_cast<unsigned char>(entry[i]);
            const size_t n = c < 0x80 ? 1 : base_utf8_length(reinterpret_cast<const unsigned char*>(&entry[i]));
            ASSERT_NE(n, 0u) << entry;
            if (c != ' ') code_points++;
            i += n;
        }
        EXPECT_GT(code_points, 0);
        EXPECT_LE(code_points, 32) << entry;
        entries++;
        p = end + 1;
    }
    EXPECT_LE(entries, 1024);
    rnet_chat_filter_load_list_for_test(nullptr);
    EXPECT_EQ(rnet_chat_filter_word_count(), entries);
    int spans = -1;
    EXPECT_EQ(filtered("what the FUCK", &spans), "what the ****");
    EXPECT_EQ(filtered("Scunthorpe has a classic assembly", &spans), "Scunthorpe has a classic assembly");
    EXPECT_EQ(spans, 0);
    EXPECT_EQ(filtered("\xD0\xBD\xD0\xB0\xD1\x85\xD1\x83\xD0\xB9", &spans), "\xD0\xBD\xD0\xB0***");  // на + the word
    EXPECT_EQ(spans, 1);
}

TEST(ChatReport, BuildsTheLobbyMessage) {
    const char* ids[] = {"m1", "", "m\"3"};
    const rnet_chat_report_context ctx{"game-x", "1.2", "linux", "lobby.example", "room-9", "lobby"};
    char buffer[2048];
    const int n = rnet_chat_report_build(buffer, sizeof buffer, ids, 3, "spam", "a \"b\"\nc\x01", &ctx);
    const std::string want =
        "{\"op\":\"chat_report\",\"v\":1,\"reason\":\"spam\",\"note\":\"a \\\"b\\\"\\nc\\u0001\",\"game\":\"game-x\","
        "\"game_version\":\"1.2\",\"platform\":\"linux\",\"server\":\"lobby.example\",\"lobby\":\"room-9\","
        "\"scope\":\"lobby\",\"mids\":[\"m1\",\"m\\\"3\"]}";
    EXPECT_EQ(std::string(buffer), want);
    EXPECT_EQ(n, int(want.size()));
}

TEST(ChatReport, DefaultsAndRefusals) {
    const char* ids[] = {"a"};
    const char* empty_ids[] = {"", nullptr};
    char buffer[512];
    ASSERT_GT(rnet_chat_report_build(buffer, sizeof buffer, ids, 1, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(buffer),
              "{\"op\":\"chat_report\",\"v\":1,\"reason\":\"other\",\"note\":\"\",\"game\":\"\",\"game_version\":\"\","
              "\"platform\":\"\",\"server\":\"\",\"lobby\":\"\",\"scope\":\"\",\"mids\":[\"a\"]}");
    EXPECT_EQ(rnet_chat_report_build(buffer, sizeof buffer, empty_ids, 2, "x", "", nullptr), 0);
    EXPECT_EQ(rnet_chat_report_build(buffer, sizeof buffer, ids, 0, "x", "", nullptr), 0);
    EXPECT_EQ(rnet_chat_report_build(buffer, sizeof buffer, nullptr, 1, "x", "", nullptr), 0);
    EXPECT_EQ(rnet_chat_report_build(buffer, 64, ids, 1, "x", "", nullptr), 0);
    EXPECT_EQ(rnet_chat_report_build(buffer, 63, ids, 1, "x", "", nullptr), 0);
    EXPECT_EQ(rnet_chat_report_build(nullptr, 512, ids, 1, "x", "", nullptr), 0);
}

TEST(ChatReport, CutsNoteAndIdsAndLooksAtSixteenIds) {
    std::string ids_text[20];
    const char* ids[20];
    for (int i = 0; i < 20; i++) {
        ids_text[i] = "id" + std::to_string(i);
        ids[i] = ids_text[i].c_str();
    }
    const std::string long_id(200, 'i');
    ids[0] = long_id.c_str();
    // 499 ASCII bytes, then a two-byte letter across the 500-byte cut.
    const std::string note = std::string(499, 'n') + "\xC3\xA9" + "tail";
    static char buffer[8192];
    ASSERT_GT(rnet_chat_report_build(buffer, sizeof buffer, ids, 20, "r", note.c_str(), nullptr), 0);
    const std::string out = buffer;
    EXPECT_NE(out.find("\"note\":\"" + std::string(499, 'n') + "\""), std::string::npos);
    EXPECT_NE(out.find("\"" + std::string(95, 'i') + "\",\"id1\""), std::string::npos);
    EXPECT_NE(out.find("\"id15\"]}"), std::string::npos);
    EXPECT_EQ(out.find("id16"), std::string::npos);
    // Too small for the whole message: nothing.
    EXPECT_EQ(rnet_chat_report_build(buffer, 700, ids, 20, "r", note.c_str(), nullptr), 0);
}

}  // namespace rnet_chat_filter_test
