// [load_accel.vsync_query] of game.toml.
#include <gtest/gtest.h>

#include "support/game_toml_cases.h"

namespace {

using KestrixV4::GameConfig;
using kxtest::TomlFails;
namespace fs = std::filesystem;

std::string vsync(const std::string& body) { return kxtest::kMinimalGame + "[load_accel.vsync_query]\n" + body; }

const std::string kFive =
    "func = \"0x80041000\"\ncounter_addr = \"0x800A0010\"\ngpustat_ptr_addr = \"0x800A0020\"\n"
    "timer1_ptr_addr = \"0x800A0024\"\ntimer1_cache_addr = \"0x800A0028\"\n";

const std::string kSetTogether =
    "{cfg}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and timer1_cache_addr "
    "must be set together";

TEST(LoadAccelTableTest, Cases) {
    const std::vector<kxtest::TomlCase> cases = {
        {"no table", kxtest::kMinimalGame,
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.vsync_query_func, 0u);
             EXPECT_TRUE(c.event_horizon_sites.empty());
             EXPECT_FALSE(c.event_horizon_any);
         }},
        {"all five and horizon-any without site lists", vsync(kFive + "event_horizon_any = true\n"),
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.vsync_query_func, 0x80041000u);
             EXPECT_EQ(c.vsync_query_counter_addr, 0x800A0010u);
             EXPECT_EQ(c.vsync_query_gpustat_ptr_addr, 0x800A0020u);
             EXPECT_EQ(c.vsync_query_timer1_ptr_addr, 0x800A0024u);
             EXPECT_EQ(c.vsync_query_timer1_cache_addr, 0x800A0028u);
             EXPECT_TRUE(c.event_horizon_sites.empty());
             EXPECT_TRUE(c.event_horizon_extra_sites.empty());
             EXPECT_TRUE(c.event_horizon_any);
         }},
        {"site lists keep order and duplicates, prefix or not",
         vsync(kFive + "event_horizon_sites = [\"0x80050010\", \"80050010\", \"0x80050020\"]\n"
                       "event_horizon_extra_sites = [\"80060000\"]\n"),
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.event_horizon_sites, (std::vector<uint32_t>{0x80050010, 0x80050010, 0x80050020}));
             EXPECT_EQ(c.event_horizon_extra_sites, (std::vector<uint32_t>{0x80060000}));
             EXPECT_FALSE(c.event_horizon_any);
         }},
        {"func alone", vsync("func = \"0x80041000\"\n"), nullptr, TomlFails::Exactly, kSetTogether},
        {"four of five", vsync(kFive.substr(0, kFive.rfind("timer1_cache_addr"))), nullptr, TomlFails::Exactly,
         kSetTogether},
        {"horizon keys without the routine are not read",
         vsync("event_horizon_sites = [\"not hex\"]\nevent_horizon_any = 5\n"),
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.vsync_query_func, 0u);
             EXPECT_TRUE(c.event_horizon_sites.empty());
             EXPECT_FALSE(c.event_horizon_any);
         }},
        {"load_accel without vsync_query", kxtest::kMinimalGame + "[load_accel]\nother = 1\n",
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.vsync_query_func, 0u); }},
        {"bad address", vsync(kFive.substr(0, kFive.find("counter_addr")) + "counter_addr = \"-\"\n" +
                              kFive.substr(kFive.find("gpustat_ptr_addr"))),
         nullptr, TomlFails::StartsWith, "config field 'load_accel.vsync_query.counter_addr': expected hex string"},
        {"bad extra site", vsync(kFive + "event_horizon_extra_sites = [\"g\"]\n"), nullptr, TomlFails::StartsWith,
         "config field 'load_accel.vsync_query.event_horizon_extra_sites': expected hex string, got 'g' ("},
        {"address as an integer", vsync(kFive.substr(0, kFive.find("counter_addr")) + "counter_addr = 16\n" +
                                        kFive.substr(kFive.find("gpustat_ptr_addr"))),
         nullptr, TomlFails::WrongType},
        {"load_accel that is not a table", "load_accel = 1\n" + kxtest::kMinimalGame, nullptr, TomlFails::WrongType},
        {"vsync_query that is not a table", kxtest::kMinimalGame + "[load_accel]\nvsync_query = 1\n", nullptr,
         TomlFails::WrongType},
    };
    kxtest::run_toml_cases(cases);
}

}  // namespace
