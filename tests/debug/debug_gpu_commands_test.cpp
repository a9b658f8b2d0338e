// GPU and GTE views: the capture's layout, the registers as the CPU holds
// them, and the unrecorded rings' empty shapes and refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "debug_machine.h"
#include "debug_run_line.h"
#include "gpu/gpu.h"

namespace {
using namespace kxdbg;
using nlohmann::json;

using DebugGpuTest = DebugMachineTest;

TEST_F(DebugGpuTest, QuadCaptureListsVerticesAsPairsAndColoursAsHex) {
    EXPECT_EQ(ask(R"({"cmd":"get_quads","id":1})")["count"], 0) << "nothing captured";
    EXPECT_EQ(ask(R"({"cmd":"capture_quads","id":1})")["ok"], true);
    EXPECT_EQ(g_gpu_quad_capture_armed, 1u);
    const uint32_t quad[12] = {10, 20, 30, 40, 1, 2, 3, 4, 0x123456, 0xFF00FF00u, 0, 0xABCDEF};
    for (int k = 0; k < 12; ++k) g_gpu_quad_capture[0][k] = quad[k];
    g_gpu_quad_capture_count = 1;
    for (int read = 0; read < 2; ++read) {
        const json r = ask(R"({"cmd":"get_quads","id":2})");
        ASSERT_EQ(r["count"], 1) << "read " << read << ": quads stay until the next arm";
        EXPECT_EQ(r["quads"][0]["v"], json::parse("[10,1,20,2,30,3,40,4]"));
        EXPECT_EQ(r["quads"][0]["c"], json::parse(R"(["0x123456","0x00FF00","0x000000","0xABCDEF"])"));
    }
    EXPECT_EQ(g_gpu_quad_capture_armed, 0u) << "reading disarms";
}

TEST_F(DebugGpuTest, GteStateListsTheRegistersInOrder) {
    cpu_.gte_ctrl[31] = 0x80001000u;
    cpu_.gte_data[0] = 0x00140028u;
    const json r = ask(R"({"cmd":"gte_state","id":3})");
    ASSERT_EQ(r["gte_ctrl"].size(), 32u);
    EXPECT_EQ(r["gte_ctrl"][31], "0x80001000");
    EXPECT_EQ(r["gte_data"][0], "0x00140028");
    EXPECT_EQ(r["gte_exec"], 0);
    debug_server_set_cpu(nullptr);
    EXPECT_EQ(error_of(R"({"cmd":"gte_state","id":3})"), "no cpu");
}

TEST_F(DebugGpuTest, GpuStateKeysComeInOrderWithTheWidescreenGroup) {
    const auto r = nlohmann::ordered_json::parse(run_joined(R"({"cmd":"gpu_state","id":5})"), nullptr, false);
    ASSERT_FALSE(r.is_discarded());
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    const std::vector<std::string> expected = {
        "id", "ok", "display_x", "display_y", "width", "height", "screen_offset_y", "screen_height",
        "screen_origin_y", "d24_crop", "d24_rgb_limit", "depth", "depth24", "disabled", "h_display", "v_display",
        "hres1", "hres2", "gpustat", "gp0_writes", "gp0_nop", "gp0_fill", "gp0_draw", "gp0_env", "gp0_copy",
        "draw_area", "draw_offset", "vertical_split", "ws"};
    EXPECT_EQ(keys, expected);
    const auto& ws = r["ws"];
    EXPECT_EQ(ws.begin().key(), "configured");
    EXPECT_EQ(ws["aspect_cone"]["queue_highwater"].size(), 3u);
    EXPECT_EQ(ws["backdrop"]["x"].size(), 2u);
    EXPECT_EQ((--ws.end()).key(), "backdrop");
    EXPECT_EQ(r["depth"], 15);
}

TEST_F(DebugGpuTest, UnrecordedRingsAnswerTheirEmptyShapes) {
    struct Case {
        const char* request;
        const char* expected;
    } cases[] = {
        {R"({"cmd":"gpu_frame_dump","id":4,"frame":-1})", R"({"id":4,"ok":false,"error":"missing frame"})"},
        {R"({"cmd":"gpu_frame_dump","id":4})", R"({"id":4,"ok":false,"error":"missing frame"})"},
        {R"({"cmd":"gpu_frame_dump","id":4,"frame":7,"count":0})",
         R"({"id":4,"ok":true,"frame":7,"count":0,"max_words":12,"entries":[]})"},
        {R"({"cmd":"gpu_ring_stats","id":4})",
         R"({"id":4,"ok":true,"total":0,"capacity":0,"max_words":12,"oldest_frame":0,"newest_frame":0})"},
        {R"({"cmd":"gp1_dump","id":4})", R"({"id":4,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"gte_ring_dump","id":4,"count":99999})", R"({"id":4,"ok":true,"total":0,"emitted":0,"entries":[]})"},
        {R"({"cmd":"gte_intpl_dump","id":4,"offset":-5})",
         R"({"id":4,"ok":true,"total":0,"emitted":0,"offset":0,"entries":[]})"},
        {R"({"cmd":"gte_frame_stats","id":4,"frames":0})", R"({"id":4,"ok":true,"emitted":0,"frames":[]})"},
        {R"({"cmd":"gte_latch_dump","id":4})", R"({"id":4,"ok":true,"latch_total":0,"emitted":0,"entries":[]})"},
    };
    for (const Case& c : cases) EXPECT_EQ(ask(c.request), json::parse(c.expected)) << c.request;
}

}  // namespace
