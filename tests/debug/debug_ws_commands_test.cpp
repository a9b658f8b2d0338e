// Widescreen commands: the tag statistics, the setters' refusals and what
// they leave in force, and the readers that restart or order their records.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "debug_machine.h"
#include "debug_run_line.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/gte_enhance.h"
#include "render/gl/gl_backend.h"
#include "gpu/gpu_ws_policy.h"
#include "gpu/ws_tags.h"
#include "gpu/ws_title_config.h"

namespace {
using namespace kxdbg;
using nlohmann::json;

class DebugWsTest : public DebugMachineTest {
protected:
    void TearDown() override {
        gpu_ws_set_margin_override(-1);
        gte_set_display_aspect(4, 3);
        gte_ws_set_dome_expand(0, 4, 3);
        gte_dome_probe(0, 0);
        gl_renderer_set_ws_ablate(0);
        g_ws_bd_margin = 0;
        uint32_t sz[4];
        gte_ws_get_sz_stats(&sz[0], &sz[1], &sz[2], &sz[3]);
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

TEST_F(DebugWsTest, SettersRefuseBadFieldsAndReportWhatIsInForce) {
    gpu_ws_set_margin_override(12);
    struct Case {
        const char* request;
        const char* error;  // null: accepted
        const char* key;
        long value;
    } cases[] = {
        {R"({"cmd":"ws_margin","id":1,"value":-2})", "missing value (>=0 to force, -1 to clear)", nullptr, 0},
        {R"({"cmd":"ws_margin","id":1})", "missing value (>=0 to force, -1 to clear)", nullptr, 0},
        {R"({"cmd":"ws_aspect","id":1,"num":16})", "need num>0 den>0 (4 3 = squash off)", nullptr, 0},
        {R"({"cmd":"ws_aspect","id":1,"num":0,"den":9})", "need num>0 den>0 (4 3 = squash off)", nullptr, 0},
        {R"({"cmd":"ws_hud_mode","id":1})", "missing tag_rects (0|1)", nullptr, 0},
        {R"({"cmd":"ws_census","id":1,"action":"maybe","start":4})", "missing start/end (or action on|off)",
         nullptr, 0},
        {R"({"cmd":"ws_aspect_cone_site","id":1})", "missing address", nullptr, 0},
        {R"({"cmd":"ws_aspect_cone_site","id":1,"address":"80012340"})", "aspect-cone site not configured",
         nullptr, 0},
        {R"({"cmd":"ws_hud_mode","id":1,"tag_rects":5})", nullptr, "tag_rects", 1},
        {R"({"cmd":"gl_ws_ablate","id":1,"mode":2})", nullptr, "mode", 2},
        {R"({"cmd":"gl_ws_ablate","id":1,"mode":7})", nullptr, "mode", 0},
        {R"({"cmd":"gl_ws_ablate","id":1})", nullptr, "mode", 0},
        {R"({"cmd":"ws_backdrop_margin","id":1,"m":-2})", nullptr, "margin", -2},
        {R"({"cmd":"ws_backdrop_stretch","id":1,"pct":150,"thresh":-1})", nullptr, "pct", 150},
        {R"({"cmd":"ws_dbg_stretch","id":1,"mode":2,"lo":"a0012345"})", nullptr, "on", 1},
    };
    for (const Case& c : cases) {
        const json r = ask(c.request);
        ASSERT_FALSE(r.is_discarded()) << c.request;
        if (c.error) {
            EXPECT_EQ(r["ok"], false) << c.request;
            EXPECT_EQ(r["error"], c.error) << c.request;
            continue;
        }
        EXPECT_EQ(r["ok"], true) << c.request;
        EXPECT_EQ(r[c.key], c.value) << c.request;
    }
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.x_margin, 12) << "a refused margin leaves the override";
    EXPECT_EQ(g_dbg_lo, 0x00012345u) << "the filter range is 29-bit";
    EXPECT_EQ(g_ws_bd_phase_mode, 1) << "the debug filter classifies by phase";

    const json cleared = ask(R"({"cmd":"ws_margin","id":2,"value":-1})");
    EXPECT_EQ(cleared["override"], -1);
    gpu_ws_get_debug(&d);
    EXPECT_EQ(cleared["x_margin"], d.x_margin) << "the automatic margin once cleared";

    const json wide = ask(R"({"cmd":"ws_aspect","id":3,"num":16,"den":9})");
    EXPECT_EQ(wide["num"], 16);
    uint32_t mul = 0, div = 0;
    gte_display_aspect_pair(&mul, &div);
    EXPECT_NE(mul, div);
    ask(R"({"cmd":"ws_aspect","id":3,"num":4,"den":3})");
    gte_display_aspect_pair(&mul, &div);
    EXPECT_EQ(mul, div) << "4:3 switches the squash off";

    const json margin = ask(R"({"cmd":"ws_backdrop_margin","id":4})");
    EXPECT_EQ(margin["margin"], -2) << "without m the margin is left";
    EXPECT_EQ(margin["mode"], "adaptive");
}

TEST_F(DebugWsTest, FarThresholdStatisticsRestartAtEveryRead) {
    gte_ws_note_far_test(300, 0);
    gte_ws_note_far_test(9000, 1);
    const json first = ask(R"({"cmd":"ws_far_threshold","id":5,"t":4000})");
    EXPECT_EQ(first["threshold"], 4000);
    EXPECT_EQ(first["sz_min"], 300);
    EXPECT_EQ(first["sz_max"], 9000);
    EXPECT_EQ(first["sz_n"], 2);
    EXPECT_EQ(first["sz_far"], 1);
    const json second = ask(R"({"cmd":"ws_far_threshold","id":5})");
    EXPECT_EQ(second["threshold"], 4000) << "without t the threshold is left";
    EXPECT_EQ(second["sz_n"], 0);
    EXPECT_EQ(second["sz_min"], 0) << "no sample reads as 0";
}

TEST_F(DebugWsTest, DomeDefaultsToSixteenNineAndProbeOrdersByCountKeepingSlots) {
    EXPECT_EQ(run_joined(R"({"cmd":"ws_dome","id":6})"), R"({"id":6,"ok":true,"on":1,"num":16,"den":9})");
    uint32_t mul = 0, div = 0;
    EXPECT_EQ(gte_ws_dome_expand_pair(&mul, &div), 1);

    ask(R"({"cmd":"ws_dome_probe","id":7,"on":1,"thr":100})");
    EXPECT_EQ(gte_dome_probe_depth(), 100u);
    // Slots: 0xA twice, 0xB once, 0xC twice; equal counts stay in slot order.
    for (uint32_t key : {0xAu, 0xBu, 0xCu, 0xAu, 0xCu}) gte_dome_probe_note(key, key * 10);
    const json r = ask(R"({"cmd":"ws_dome_probe","id":7})");
    ASSERT_EQ(r["n"], 3);
    const char* order[] = {"0x0000000A", "0x0000000C", "0x0000000B"};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r["funcs"][i]["ra"], order[i]) << i;
    EXPECT_EQ(r["funcs"][1]["n"], 2);
    EXPECT_EQ(r["funcs"][1]["max_sz"], 120);
}

TEST_F(DebugWsTest, ReadersAnswerTheirShapes) {
    struct Case {
        const char* request;
        std::vector<const char*> keys;
    } cases[] = {
        {R"({"cmd":"ws_nw","id":8})",
         {"native_wide", "mode", "nw_extra", "projection_correction", "projection_vertices", "nclip_rescues",
          "oversize_triangles"}},
        {R"({"cmd":"ws_backdrop_ring","id":8})", {"seq", "n", "ents"}},
        {R"({"cmd":"ws_ui_groups","id":8})", {"active", "join_gap", "rejected", "items"}},
        {R"({"cmd":"ws_backdrop_stretch","id":8})", {"on", "pct", "thresh", "mode", "dbg"}},
        {R"({"cmd":"ws_census","id":8,"action":"off"})", {"on", "seq"}},
    };
    for (const Case& c : cases) {
        const json r = ask(c.request);
        ASSERT_FALSE(r.is_discarded()) << c.request;
        EXPECT_EQ(r["ok"], true) << c.request;
        for (const char* key : c.keys) EXPECT_TRUE(r.contains(key)) << c.request << " " << key;
    }
}

TEST_F(DebugWsTest, TarvelFreshfixSwitchesAndReports) {
    const json plain = ask(R"({"cmd":"tarvel_freshfix","id":3})");
    EXPECT_EQ(plain["validate_total"], 0) << "the check runs only when asked";
    EXPECT_EQ(plain["validate_bad"], -1);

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
