// "ws_tag_stats": the frame and the HUD, background and role statistics,
// each with its seven keys, after tags and lookups in native-wide mode.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "debug_machine.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_policy.h"
#include "gpu/ws_tags.h"
#include "gpu/ws_title_config.h"

namespace {
using namespace kxdbg;
using nlohmann::json;

class DebugWsTest : public DebugMachineTest {
protected:
    void TearDown() override {
        g_ws = WsPolicyState{};
        std::memset(&g_ws_tags, 0, sizeof g_ws_tags);
        DebugMachineTest::TearDown();
    }
};

TEST_F(DebugWsTest, TagStatsReportTheCountersOfEveryTable) {
    std::memset(&g_ws_tags, 0, sizeof g_ws_tags);
    g_ws = WsPolicyState{};
    s_frame_count = 77;
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    // An opaque quad at 0x1000 tagged twice, and a misaligned call.
    const uint32_t words[] = {5u << 24 | 0xFFFFFFu, 0x28000000u, 0, 0x00000010u, 0x00100000u, 0x00100010u};
    std::memcpy(memory_get_ram_ptr() + 0x1000, words, sizeof words);
    gpu_ws_tag_hud_prim(0x1000, 1);
    gpu_ws_tag_hud_prim(0x1002, 1);
    gpu_ws_tag_background_prim(0x1000);

    const json r = ask(R"({"cmd":"ws_tag_stats","id":9})");
    ASSERT_FALSE(r.is_discarded());
    EXPECT_EQ(r["id"], 9);
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["frame"], 77);
    for (const char* table : {"hud", "background", "hud_roles", "world_roles"}) {
        ASSERT_TRUE(r.contains(table)) << table;
        EXPECT_EQ(r[table].size(), 7u) << table;
        for (const char* key :
             {"tag_calls", "tag_rejected", "hit", "stale", "guard_mismatch", "last_tag_frame", "last_hit_frame"})
            EXPECT_TRUE(r[table].contains(key)) << table << "." << key;
    }
    EXPECT_EQ(r["hud"]["tag_calls"], 2);
    EXPECT_EQ(r["hud"]["tag_rejected"], 1);
    EXPECT_EQ(r["hud"]["last_tag_frame"], 77);
    EXPECT_EQ(r["background"]["tag_calls"], 1);
    EXPECT_EQ(r["background"]["tag_rejected"], 0);
    EXPECT_EQ(r["world_roles"]["tag_calls"], 0) << "role statistics are not kept";
}

TEST_F(DebugWsTest, TarvelFreshfixSwitchesAndReports) {
    struct Step {
        const char* request;
        int freshfix;
    } steps[] = {{R"({"cmd":"tarvel_freshfix","id":3,"on":1})", 1},
                 {R"({"cmd":"tarvel_freshfix","id":3})", 1},
                 {R"({"cmd":"tarvel_freshfix","id":3,"on":0})", 0}};
    for (const Step& s : steps) {
        const json r = ask(s.request);
        ASSERT_FALSE(r.is_discarded()) << s.request;
        EXPECT_EQ(r["ok"], true) << s.request;
        EXPECT_EQ(r["freshfix"], s.freshfix) << s.request;
        for (const char* key : {"last_refill_cols", "validate_total", "validate_bad"})
            EXPECT_TRUE(r.contains(key)) << s.request << " " << key;
    }
}

}  // namespace
