// The "xlate" command hands the translation report on inside its reply.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "debug/debug_server.h"
#include "mods/text/text_xlate.h"

namespace {
using nlohmann::json;

json ask(const char* line) {
    const std::string reply = debug_server_run_line(line);
    return json::parse(reply.substr(0, reply.find('\n')));
}

TEST(DebugXlate, WrapsTheReport) {
    text_xlate_reset_for_tests();
    EXPECT_EQ(ask(R"({"cmd":"xlate","id":3,"sub":"glyph"})"), json::parse(R"({"id":3,"ok":true,"xlate":[]})"));
    EXPECT_EQ(ask(R"({"cmd":"xlate","id":4,"sub":"all"})")["xlate"], json::array());
    const json stats = ask(R"({"cmd":"xlate","id":5})");
    EXPECT_EQ(stats["xlate"]["lang"], "en");
    EXPECT_EQ(stats["xlate"]["apply"], false);
    EXPECT_EQ(ask(R"({"cmd":"xlate","id":6,"sub":"reload"})")["xlate"],
              json::parse(R"({"reloaded":true,"entries":0})"));
}

}  // namespace
