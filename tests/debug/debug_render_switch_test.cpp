// Renderer switches through the debug server: values out of range fold to
// off, a field left out keeps what is in force, and every reply reports the
// renderer's own value afterwards. No GL context: the settings alone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "debug_machine.h"
#include "hdtex/hd_textures.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_title_config.h"

namespace {
using namespace kxdbg;
using nlohmann::json;

class DebugRenderSwitchTest : public DebugMachineTest {
protected:
    void SetUp() override {
        DebugMachineTest::SetUp();
        post_aa_ = gl_renderer_post_aa();
        dithering_ = gl_renderer_dithering();
        lod_ = gl_renderer_texture_lod();
        aniso_ = gl_renderer_anisotropy();
        bloom_ = gl_renderer_get_bloom();
        GlBloomDebug d{};
        gl_renderer_bloom_debug(&d, -1, -1);
        threshold_ = d.threshold;
        wide_fast_ = gl_renderer_get_wide_fast();
    }
    void TearDown() override {
        gl_renderer_set_post_aa(post_aa_);
        gl_renderer_set_dithering(dithering_);
        gl_renderer_set_texture_lod(lod_, aniso_);
        gl_renderer_set_bloom(bloom_);
        gl_renderer_bloom_debug(nullptr, -1, threshold_);
        gl_renderer_set_wide_fast(wide_fast_);
        DebugMachineTest::TearDown();
    }
    int post_aa_ = 0, dithering_ = 0, lod_ = 0, aniso_ = 1, wide_fast_ = 1;
    float bloom_ = 0, threshold_ = 0;
};

TEST_F(DebugRenderSwitchTest, SwitchesFoldAndKeepWhatIsLeftOut) {
    struct Case {
        const char* request;
        const char* key;
        double value;
    } cases[] = {
        {R"({"cmd":"post_aa","id":1,"mode":2})", "mode", 2},
        {R"({"cmd":"post_aa","id":1})", "mode", 2},
        {R"({"cmd":"post_aa","id":1,"mode":7})", "mode", 0},
        {R"({"cmd":"dithering","id":1,"mode":2})", "mode", 2},
        {R"({"cmd":"dithering","id":1,"mode":3})", "mode", 0},
        {R"({"cmd":"texture_lod","id":1,"mode":1,"aniso":4})", "aniso", 4},
        {R"({"cmd":"texture_lod","id":1,"aniso":64})", "aniso", 16},
        {R"({"cmd":"texture_lod","id":1})", "mode", 1},
        {R"({"cmd":"texture_lod","id":1,"mode":0})", "aniso", 16},
        {R"({"cmd":"bloom","id":1,"strength":"0.5"})", "strength", 0.5},
        {R"({"cmd":"bloom","id":1,"strength":2.5})", "strength", 0.5},
        {R"({"cmd":"bloom","id":1,"strength": 1.25})", "strength", 1.25},
        {R"({"cmd":"bloom","id":1,"threshold":0.75})", "threshold", 0.75},
        {R"({"cmd":"bloom","id":1,"threshold":0})", "threshold", 0.75},
        {R"({"cmd":"gl_wide_fast","id":1,"on":0})", "on", 0},
        {R"({"cmd":"gl_wide_fast","id":1,"on":9})", "on", 1},
    };
    for (const Case& c : cases) {
        const json r = ask(c.request);
        ASSERT_FALSE(r.is_discarded()) << c.request;
        EXPECT_EQ(r["ok"], true) << c.request;
        EXPECT_DOUBLE_EQ(r[c.key].get<double>(), c.value) << c.request;
    }
    const json bloom = ask(R"({"cmd":"bloom","id":2})");
    for (const char* key : {"timed", "us_mean", "gen_timed", "gen_us_mean"}) EXPECT_EQ(bloom[key], 0) << key;
    const json aa = ask(R"({"cmd":"post_aa","id":3})");
    EXPECT_TRUE(aa.contains("passes") && aa.contains("gpu_us"));
}

TEST_F(DebugRenderSwitchTest, GlDiagnosticsRefuseWithoutAPipeline) {
    struct Case {
        const char* request;
        const char* error;
    } cases[] = {
        {R"({"cmd":"gl_vram_diff","id":4})", "GL pipeline inactive"},
        {R"({"cmd":"gl_fbo_peek","id":4,"x":1020,"w":8})", "GL pipeline inactive or rect out of range"},
        {R"({"cmd":"gl_fbo_peek","id":4,"w":0})", "GL pipeline inactive or rect out of range"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.request), c.error) << c.request;
    const json coh = ask(R"({"cmd":"gl_coh_ring","id":4,"frame_min":2000000000})");
    EXPECT_TRUE(coh.contains("total"));
    EXPECT_EQ(coh["events"].size(), 0u);
    const json interp = ask(R"({"cmd":"gl_interp","id":4})");
    EXPECT_TRUE(interp["source"] == "flip" || interp["source"] == "vblank");
    const json thread = ask(R"({"cmd":"render_thread","id":4})");
    EXPECT_EQ(thread["ok"], true);
    EXPECT_FALSE(thread.is_discarded());
}

TEST_F(DebugRenderSwitchTest, HdTexturesRefusesBeforeChangingAndReportsWithoutAPack) {
    gpu_hd_textures_test_clear_configure_calls();
    struct Case {
        const char* request;
        const char* error;
    } cases[] = {
        {R"({"cmd":"hd_textures","id":5,"dump":2})", "replacements and dump must be 0 or 1"},
        {R"({"cmd":"hd_textures","id":5,"replacements":-3,"dump":1})", "replacements and dump must be 0 or 1"},
        {R"({"cmd":"hd_textures","id":5,"replacements":1})",
         "no texture pack is configured; enable the mod and click Play"},
        {R"({"cmd":"hd_textures","id":5,"reload":1})", "no texture pack is configured; enable the mod and click Play"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.request), c.error) << c.request;
    EXPECT_TRUE(gpu_hd_textures_test_configure_calls().empty()) << "nothing reached the pack session";
    const json r = ask(R"({"cmd":"hd_textures","id":5})");
    EXPECT_EQ(r["root"], "");
    EXPECT_EQ(r["dump"], false);
    EXPECT_TRUE(r.contains("decoded_bytes") && r.contains("diagnostic"));
    EXPECT_EQ(ask(R"({"cmd":"hd_uploads","id":5,"x":3,"y":4})"), json::parse(R"({"id":5,"ok":true,"count":0,"uploads":[]})"));
    EXPECT_EQ(ask(R"({"cmd":"fmv_hd","id":5})")["ok"], true);
    EXPECT_TRUE(ask(R"({"cmd":"post_shader","id":5})").contains("loaded"));
}

}  // namespace
