// Frame-trace export: the form the format picks, the echoed text and the
// counters; the recursion probe, which answers nothing; and the render-pass,
// stereo and XR views over their statistics records.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>
#include <string>

#include "debug_machine.h"
#include "debug_run_line.h"
#include "core/mod_arena.h"
#include "exec/abi/psx_frame_trace.h"
#include "render/gl/passes/render_pass.h"
#include "render/gl/passes/render_pass_gl.h"
#include "render/gl/passes/render_pass_mod.h"
#include "render/gl/xr_state.h"

namespace {
using namespace kxdbg;
using nlohmann::json;

class DebugPassTest : public DebugMachineTest {
protected:
    void TearDown() override {
        psx_frame_trace_reset();
        psx_frame_trace_set_enabled(0);
        DebugMachineTest::TearDown();
    }
};

TEST_F(DebugPassTest, FrameTraceExportsTheFormTheExactNamePicks) {
    psx_frame_trace_set_enabled(1);
    for (int i = 0; i < 3; ++i) {
        psx_frame_trace_open();
        psx_frame_trace_ids(uint64_t(i), 100u * uint64_t(i));
        psx_frame_trace_commit();
    }
    const auto plain = [](int n) {
        std::string text(size_t(psx_frame_trace_to_json(nullptr, 0, uint32_t(n))) + 1, '\0');
        psx_frame_trace_to_json(text.data(), int(text.size()), uint32_t(n));
        return json::parse(text.c_str());
    };
    const auto chrome = [](int n) {
        std::string text(size_t(psx_frame_trace_to_chrome_json(nullptr, 0, uint32_t(n))) + 1, '\0');
        psx_frame_trace_to_chrome_json(text.data(), int(text.size()), uint32_t(n));
        return json::parse(text.c_str());
    };
    struct Case {
        const char* request;
        const char* format;
        int max;
        json trace;
    } cases[] = {
        {R"({"cmd":"frame_trace","id":1})", "json", 240, plain(240)},
        {R"({"cmd":"frame_trace","id":1,"format":"chrome","max":2})", "chrome", 2, chrome(2)},
        {R"({"cmd":"frame_trace","id":1,"format":"Chrome"})", "Chrome", 240, plain(240)},
        {R"({"cmd":"frame_trace","id":1,"max":-4})", "json", 0, plain(0)},
    };
    for (const Case& c : cases) {
        const json r = ask(c.request);
        ASSERT_FALSE(r.is_discarded()) << c.request;
        EXPECT_EQ(r["ok"], true) << c.request;
        EXPECT_EQ(r["format"], c.format) << c.request;
        EXPECT_EQ(r["max"], c.max) << c.request;
        EXPECT_EQ(r["count"], 3) << c.request;
        EXPECT_EQ(r["enabled"], 1) << c.request;
        EXPECT_EQ(r["trace"], c.trace) << c.request;
    }
}

TEST_F(DebugPassTest, SynthRecurseSendsNoBytes) {
    EXPECT_EQ(run_joined(R"({"cmd":"synth_recurse","id":2})"), "");
}

class DebugRenderPassTest : public DebugPassTest {
protected:
    void SetUp() override {
        DebugPassTest::SetUp();
        pass_ = *render_pass_stats_live();
        stereo_ = *render_stereo_stats_live();
    }
    void TearDown() override {
        *render_pass_stats_live() = pass_;
        *render_stereo_stats_live() = stereo_;
        gl_renderer_pass_force_refuse(0);
        gl_renderer_pass_dump_arm(-1, 0);
        gl_renderer_stereo_dump_arm(-1, 0);
        psx_openxr_hands_override(nullptr);
        DebugPassTest::TearDown();
    }
    std::string raw(const std::string& line) { return request(line + "\n"); }
    RenderPassStats pass_{};
    StereoRenderStats stereo_{};
};

TEST_F(DebugRenderPassTest, SettersAnswerTheirArgumentsAndRefusals) {
    const std::string out = ::testing::TempDir() + "kx-pass-dump";
    debug_server_set_folders(out, {});
    struct Case {
        const char* request;
        const char* reply;  // the reply without its id, or the error text
        bool error;
    } cases[] = {
        {R"({"cmd":"render_pass_refuse","id":1})", R"("on":1)", false},
        {R"({"cmd":"render_pass_refuse","id":1,"on":0})", R"("on":0)", false},
        {R"({"cmd":"render_pass_refuse","id":1,"on":7})", R"("on":1)", false},
        {R"({"cmd":"render_pass_dump","id":1,"count":0,"path":"none"})", R"("count":0)", false},
        {R"({"cmd":"render_pass_dump","id":1,"path":"none"})", R"("count":1)", false},
        {R"({"cmd":"render_pass_dump","id":1,"count":3})", "missing path", true},
        {R"({"cmd":"stereo_dump","id":1,"count":101})", "missing path", true},
        {R"({"cmd":"stereo_dump","id":1,"count":101,"path":"none"})", "count must be 1..100", true},
        {R"({"cmd":"stereo_dump","id":1,"count":0,"path":"none"})", "count must be 1..100", true},
        {R"({"cmd":"stereo_dump","id":1,"count":100,"path":"none"})", R"("count":100)", false},
        {R"({"cmd":"openxr_control","id":1,"enable":1})", "OpenXR enable refused (not compiled or rendering)", true},
        {R"({"cmd":"openxr_hands","id":1})", R"("sequence":)", false},
    };
    for (const Case& c : cases) {
        const std::string reply = raw(c.request);
        if (c.error) {
            EXPECT_EQ(json::parse(reply, nullptr, false).value("error", "<none>"), c.reply) << c.request;
        } else {
            EXPECT_NE(reply.find(R"("ok":true,)" + std::string(c.reply)), std::string::npos) << c.request << reply;
        }
    }
    const json refuse = ask(R"({"cmd":"render_pass_refuse","id":2})");
    EXPECT_EQ(refuse["status"], psx_mod_render_pass_status());
    std::filesystem::remove_all(out);
}

TEST_F(DebugRenderPassTest, RenderPassStatsPrintsTheFailureOnlyWhenOneIsRecorded) {
    std::string reply = raw(R"({"cmd":"render_pass_stats","id":3})");
    json r = json::parse(reply, nullptr, false);
    ASSERT_FALSE(r.is_discarded()) << reply;
    EXPECT_TRUE(r["last_failure"].is_null());
    EXPECT_EQ(reply_keys_of(reply),
              "id,ok,plans,planned,wanted,refused,passes,aborted,discarded,watchdog,vram_leaks,nesting_repairs,"
              "device_reads,last_device_read,last_device_read_width,verify_checks,verify_mismatch,dropped,"
              "last_pass_ms,avg_pass_ms,avg_begin_ms,avg_guest_ms,avg_end_ms,avg_restore_ms,guest_cycles_last,"
              "disabled,promotions,pass_presents,blended_presents,expired,late_presents,unmatched_flips,"
              "early_presents,cost_us,cost_rewarms,frame_images,journaled,image_textures,image_bytes,status,"
              "backups_reused,pass_attempts,argument_refused,status_refused,begin_refused,checkpoint_refused,spans,"
              "span_failures,local_views,local_attempts,local_status,admission,last_failure,last_abort_detail,"
              "span_fail,");

    RenderPassStats& live = *render_pass_stats_live();
    std::snprintf(live.last_failure.reason, sizeof live.last_failure.reason, "begin");
    live.last_failure.rect[2] = 320;
    std::snprintf(live.last_failure.gl.resource, sizeof live.last_failure.gl.resource, "fbo");
    std::snprintf(live.last_abort_detail, sizeof live.last_abort_detail, "a \"q\" \\ \x01");
    live.last_device_read = 0x1F801040u;
    const uint64_t timer_drops = g_render_pass_dropped_writes[kDropTimer];
    g_render_pass_dropped_writes[kDropTimer] = 5;
    live.avg_pass_ms = 1.23456;
    r = ask(R"({"cmd":"render_pass_stats","id":3})");
    EXPECT_EQ(r["last_failure"]["reason"], "begin");
    EXPECT_EQ(r["last_failure"]["rect"]["w"], 320);
    EXPECT_EQ(r["last_failure"]["gl"]["resource"], "fbo");
    EXPECT_EQ(r["last_failure"]["gl"]["reason"], "");
    EXPECT_EQ(r["last_abort_detail"], "a \"q\" \\ \x01");
    EXPECT_EQ(r["last_device_read"], "0x1F801040");
    EXPECT_EQ(r["dropped"]["timer"], 5);
    g_render_pass_dropped_writes[kDropTimer] = timer_drops;
    EXPECT_EQ(r["avg_pass_ms"], 1.235);
}

TEST_F(DebugRenderPassTest, StereoStatsCarriesEyesAndPublishedPair) {
    StereoRenderStats& live = *render_stereo_stats_live();
    live.eye_hash[0] = 0xABCull;
    live.eye_hash[1] = 0xFFFFFFFFFFFFFFFFull;
    live.eye_view[1] = GteRenderView{-3, 4, 5};
    std::snprintf(live.failure, sizeof live.failure, "eye refused");
    const std::string reply = raw(R"({"cmd":"stereo_stats","id":4})");
    const json r = json::parse(reply, nullptr, false);
    ASSERT_FALSE(r.is_discarded()) << reply;
    EXPECT_EQ(r["eye_hashes"], json::parse(R"(["0000000000000abc","ffffffffffffffff"])"));
    EXPECT_EQ(r["eye_view"][1], json::parse("[-3,4,5]"));
    EXPECT_EQ(r["last_failure"], "eye refused");
    EXPECT_EQ(r["last_failed_reason"], "");
    EXPECT_EQ(r["captures"], json::array());
    const std::string keys = reply_keys_of(reply);
    EXPECT_EQ(keys.substr(keys.size() - std::string("published,captures,").size()), "published,captures,");
    EXPECT_NE(reply.find(R"("published":{"valid":0,"pair_id":)"), std::string::npos) << reply;
}

TEST_F(DebugRenderPassTest, OpenXrViewsInputAndHandsKeepTheirShapes) {
    EXPECT_EQ(ask(R"({"cmd":"openxr_stats","id":5})")["compiled"], 0);
    const std::string control = raw(R"({"cmd":"openxr_control","id":5,"recenter":1,"enable":0})");
    EXPECT_EQ(control, raw(R"({"cmd":"openxr_stats","id":5})")) << "control answers the stats reply";

    const std::string views = run_joined(R"({"cmd":"openxr_views","id":6})");
    const char* lines = debug_server_run_line(R"({"cmd":"openxr_views","id":6})");
    int line_count = 0;
    for (const char* p = lines; *p; ++p) line_count += *p == '\n';
    EXPECT_EQ(line_count, 4);
    const json v = json::parse(views, nullptr, false);
    ASSERT_FALSE(v.is_discarded()) << views;
    ASSERT_EQ(v["eyes"].size(), 2u);
    EXPECT_EQ(v["eyes"][1]["eye"], 1);
    EXPECT_EQ(v["eyes"][0]["rotation_q12"].size(), 9u);

    const json in = ask(R"({"cmd":"openxr_input","id":7})");
    EXPECT_EQ(in["p1_source"], 0);
    EXPECT_EQ(in["stick"].size(), 2u);

    XrHands h{};
    h.size = sizeof h;
    h.focused = 1;
    h.origin_valid = 1;
    h.origin_orientation[3] = 1.0;
    h.poses[3].active = 1;
    h.poses[3].position[0] = 0.25f;
    h.poses[3].orientation[3] = 1.0f;
    ASSERT_EQ(psx_openxr_hands_override(&h), 1);
    const std::string hands = raw(R"({"cmd":"openxr_hands","id":8})");
    EXPECT_NE(hands.find("\"position_m\":[0.250000000,"), std::string::npos) << hands;
    const json hj = json::parse(hands, nullptr, false);
    EXPECT_EQ(hj["pose"][1][1]["active"], 1) << "the second hand's second pose";
    EXPECT_EQ(hj["focused"], 1);
}

}  // namespace
