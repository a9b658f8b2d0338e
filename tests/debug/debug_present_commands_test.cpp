// Video settings and what was presented: video_set's validation and reply
// line, the ring listings' counts and element layout, the presented-image
// ring and the display ring read back through files.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/gpu_services.h"
#include "debug/frame_history.h"
#include "host/host_debug_services.h"
#include "debug_machine.h"
#include "exec/abi/psx_video_telemetry.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vram.h"
#include "host/present.h"
#include "host/present_telemetry.h"
#include "support/config_fixtures.h"
#include "support/png_read.h"

namespace {
using namespace kxdbg;
using nlohmann::json;

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Width and height of a PNG that decodes whole; -1 when it does not.
std::pair<int, int> png_size(const std::filesystem::path& p) {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    if (!test_read_png_rgb(p.string(), w, h, rgb)) return {-1, -1};
    return {w, h};
}

class DebugPresentTest : public DebugMachineTest {
protected:
    void SetUp() override {
        DebugMachineTest::SetUp();
        psx_video_current(&video_);
        debug_server_set_folders(dir_.path().string(), {});
    }
    void TearDown() override {
        psx_video_apply_live(&video_);
        DebugMachineTest::TearDown();
    }
    // The name a request gives for a file of the test's folder.
    std::string name(const std::string& path) const {
        return std::filesystem::path(path).lexically_relative(dir_.path()).string();
    }
    PsxHostVideoSettings video_{};
    kxtest::TempDir dir_;
};

TEST_F(DebugPresentTest, VideoSetRefusesBeforeChangingAnything) {
    struct Case {
        const char* request;
        const char* error;
    } cases[] = {
        {R"({"cmd":"video_set","id":1})", "video_set needs internal_resolution and/or supersample"},
        {R"({"cmd":"video_set","id":1,"internal_resolution":0})",
         "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)"},
        {R"({"cmd":"video_set","id":1,"internal_resolution":-3})",
         "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)"},
        {R"({"cmd":"video_set","id":1,"internal_resolution":8641})",
         "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)"},
        {R"({"cmd":"video_set","id":1,"supersample":999})", "invalid supersample (1000..4000 thousandths)"},
        {R"({"cmd":"video_set","id":1,"internal_resolution":720,"supersample":4001})",
         "invalid supersample (1000..4000 thousandths)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(c.request), c.error) << c.request;
        PsxHostVideoSettings now{};
        psx_video_current(&now);
        EXPECT_EQ(now.internal_resolution, video_.internal_resolution) << c.request;
        EXPECT_EQ(now.supersampling_milli, video_.supersampling_milli) << c.request;
    }
}

TEST_F(DebugPresentTest, VideoSetAppliesOnlyTheGivenMemberAndEndsWithAnEmptyLine) {
    const std::string raw = request(R"({"cmd":"video_set","id":5,"internal_resolution":-2})"
                                    "\n");
    ASSERT_GE(raw.size(), 3u);
    EXPECT_EQ(raw.substr(raw.size() - 3), "}\n\n");
    const json r = json::parse(raw, nullptr, false);
    ASSERT_FALSE(r.is_discarded()) << raw;
    EXPECT_EQ(reply_keys_of(raw), "id,ok,restart,internal_resolution,supersample,applied_internal_resolution,"
                          "applied_supersample,live_capable,restart_pending,");
    EXPECT_EQ(r["internal_resolution"], -2);
    EXPECT_EQ(r["supersample"], video_.supersampling_milli) << "supersampling stays as it was";
    const json ss = ask(R"({"cmd":"video_set","id":6,"supersample":"2000"})");
    EXPECT_EQ(ss["supersample"], 2000);
    EXPECT_EQ(ss["internal_resolution"], -2) << "the earlier change is the record's now";
}

TEST_F(DebugPresentTest, VideoInfoAndDynresCheckWithoutARenderer) {
    const std::string raw = request(R"({"cmd":"video_info","id":2})"
                                    "\n");
    const json v = json::parse(raw, nullptr, false);
    EXPECT_EQ(reply_keys_of(raw),
              "id,ok,dynamic,level,floor,alloc_scale,backend,preset,reference_lines,requested_scale,"
              "effective_scale,texture_filter,internal_lines,gl,gl_max_dim,gl_max_scale,gl_swap_interval,"
              "gl_clamp_reason,gl_alloc_retries,gl_budget_mib,fbo_w,fbo_h,hidpi_window,window_w,window_h,"
              "drawable_w,drawable_h,display_x,display_y,display_w,display_h,hr_scale,windowed,hires_window_x,"
              "hires_window_w,hires_fbo_w,hires_fbo_h,hires_window_grows,hires_window_tiles,hires_window_mib,");
    EXPECT_EQ(v["gl"], 0);
    EXPECT_EQ(v["alloc_scale"], 0) << "no allocation scale without GL";
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const int scale = v["effective_scale"].get<int>();
    EXPECT_EQ(v["internal_lines"], d.height * (scale < 2 ? 1 : scale));

    EXPECT_EQ(error_of(R"({"cmd":"dynres_check","id":3})"), "need seq");
    EXPECT_EQ(error_of(R"({"cmd":"dynres_check","id":3,"seq":"3"})"), "runtime scale steps are not available");
}

TEST_F(DebugPresentTest, PresentRingListsTheLastNHeldOldestFirst) {
    while (present_ring_total() < kPresentRingSize + 10) present_ring_commit(kPresentNative43, 320, 240, 320);
    present_ring_commit(9, 256, 224, 300);
    PresentRingEntry* last = present_ring_commit(kPresentWide, 320, 240, 427);
    last->frames_since_3d = 0x7FFFFFFF;
    last->ws_counter_a = 65535;
    last->ws_flag = 1;
    const uint64_t total = present_ring_total();
    struct Case {
        const char* request;
        size_t events;
    } cases[] = {
        {R"({"cmd":"present_ring","id":1,"n":0})", 1},
        {R"({"cmd":"present_ring","id":1,"n":1})", 1},
        {R"({"cmd":"present_ring","id":1})", 300},
        {R"({"cmd":"present_ring","id":1,"n":5000})", kPresentRingSize},
    };
    for (const Case& c : cases) {
        const json r = ask(c.request);
        ASSERT_FALSE(r.is_discarded()) << c.request;
        EXPECT_EQ(r["total"], total);
        ASSERT_EQ(r["events"].size(), c.events) << c.request;
        EXPECT_EQ(r["events"].front()[0], total - c.events) << "oldest first";
        EXPECT_EQ(r["events"].back()[0], total - 1);
    }
    const json two = ask(R"({"cmd":"present_ring","id":1,"n":2})")["events"];
    EXPECT_EQ(two[0][2], "?");
    EXPECT_EQ(two[0][3], 300);
    EXPECT_EQ(two[0][4], 256);
    EXPECT_EQ(two[0][5], 224);
    const json want = json::parse(R"(["wide",427,320,240])");
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(two[1][i + 2], want[i]) << i;
    EXPECT_EQ(two[1].size(), 14u);
    EXPECT_EQ(two[1][8], 0) << "reserved";
    EXPECT_EQ(two[1][9], 2147483647);
    EXPECT_EQ(two[1][11], 65535);
    EXPECT_EQ(two[1][13], 1);

    const std::string raw = request(R"({"cmd":"gl_present_ring","id":2,"n":0})"
                                    "\n");
    const json gl = json::parse(raw, nullptr, false);
    EXPECT_EQ(reply_keys_of(raw), "id,ok,total,now_ms,events,");
    EXPECT_EQ(gl["events"].size(), std::min<uint64_t>(1, gl["total"].get<uint64_t>()));
}

TEST_F(DebugPresentTest, PresentedImageRingLooksUpByFrameOrSequence) {
    present_image_ring_reset_for_test();
    json s = ask(R"({"cmd":"present_image_ring_stats","id":1})");
    EXPECT_EQ(s["count"], 0);
    EXPECT_EQ(s["oldest"], 0);
    EXPECT_EQ(s["capacity"], 600);
    EXPECT_EQ(s["height"], 120);
    std::vector<uint32_t> argb(320 * 240, 0xFF204080u);
    present_image_ring_push_argb(7, argb.data(), 320, 240, 320);
    present_image_ring_push_argb(9, argb.data(), 320, 240, 320);
    const std::string raw = request(R"({"cmd":"present_image_ring_stats","id":1})"
                                    "\n");
    s = json::parse(raw, nullptr, false);
    EXPECT_EQ(reply_keys_of(raw), "id,ok,oldest,newest,count,oldest_sequence,newest_sequence,frozen,capacity,height,");
    EXPECT_EQ(s["oldest"], 7);
    EXPECT_EQ(s["newest"], 9);
    EXPECT_EQ(s["count"], 2);
    const uint32_t seq = s["newest_sequence"].get<uint32_t>();

    const std::string png = (dir_.path() / "thumb.png").string();
    json r = ask(R"({"cmd":"present_image_ring_get","id":2,"frame":7,"path":")" + name(png) + R"("})");
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["frame"], 7);
    EXPECT_EQ(r["sequence"], -1);
    EXPECT_EQ(png_size(png), std::make_pair(r["width"].get<int>(), 120));
    r = ask(R"({"cmd":"present_image_ring_get","id":2,"sequence":)" + std::to_string(seq) + R"(,"path":")" +
            name(png) + R"("})");
    EXPECT_EQ(r["frame"], 9);
    EXPECT_EQ(r["sequence"], seq);

    struct Case {
        std::string request;
        const char* error;
    } cases[] = {
        {R"({"cmd":"present_image_ring_get","id":3,"frame":7})", "need frame or sequence and path"},
        {R"({"cmd":"present_image_ring_get","id":3,"path":")" + name(png) + R"("})", "need frame or sequence and path"},
        {R"({"cmd":"present_image_ring_get","id":3,"frame":8,"path":")" + name(png) + R"("})",
         "image not in presented-image ring"},
        {R"({"cmd":"present_image_ring_get","id":3,"frame":7,"path":"no/such.png"})",
         "png write failed"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.request), c.error) << c.request;
    present_image_ring_reset_for_test();
}

class DebugDisplayRingTest : public DebugPresentTest {
protected:
    void SetUp() override {
        DebugPresentTest::SetUp();
        setenv("PSX_DISPLAY_RING", "1", 1);
        frame_history_reset_for_test();
        gpu_write_gp1(0x03000000u);  // display on
    }
    void TearDown() override {
        unsetenv("PSX_DISPLAY_RING");
        frame_history_reset_for_test();
        DebugPresentTest::TearDown();
    }
    std::string get(const char* cmd, long frame, const std::string& path) {
        return std::string(R"({"cmd":")") + cmd + R"(","id":4,"frame":)" + std::to_string(frame) + R"(,"path":")" +
               name(path) + R"("})";
    }
};

// The ring's copies are made on the first frame it captures; a frame with
// the ring switched off makes none, one with the display off makes them but
// holds no picture.
TEST_F(DebugDisplayRingTest, ReadersBeforeTheFirstCaptureAnswerNotStarted) {
    const std::string png = (dir_.path() / "d.png").string();
    struct Case {
        const char* ring;
        uint32_t gp1;  // before the frame; 0: no frame
        const char* error;
    } cases[] = {
        {"1", 0, "display ring not started"},
        {"0", 0x03000000u, "display ring not started"},
        {"1", 0x03000001u, "frame not in display ring"},
    };
    for (const Case& c : cases) {
        setenv("PSX_DISPLAY_RING", c.ring, 1);
        frame_history_reset_for_test();
        s_frame_count = 0;
        if (c.gp1) {
            gpu_write_gp1(c.gp1);
            debug_server_record_frame(0);
        }
        EXPECT_EQ(error_of(get("display_ring_get", 0, png)), c.error) << c.ring << " " << c.gp1;
        EXPECT_EQ(error_of(get("display_ring_aux", 0, png)), c.error) << c.ring << " " << c.gp1;
        // The arguments are checked first.
        EXPECT_EQ(error_of(R"({"cmd":"display_ring_get","id":1,"path":"x"})"), "missing frame");
        EXPECT_EQ(error_of(R"({"cmd":"display_ring_aux","id":1,"frame":0})"), "missing path");
        EXPECT_FALSE(std::filesystem::exists(png));
    }
}

TEST_F(DebugDisplayRingTest, EntriesAreReadBackUntilOverwritten) {
    json s = ask(R"({"cmd":"display_ring_stats","id":1})");
    EXPECT_EQ(s.dump(), R"({"capacity":64,"id":1,"newest_frame":0,"ok":true,"oldest_frame":0,"valid":0})");
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.width == 0 || info.height == 0) GTEST_SKIP() << "display is off after reset";

    for (int i = 0; i < 66; ++i) debug_server_record_frame(0);  // frames 64, 65 overwrite 0, 1
    s = ask(R"({"cmd":"display_ring_stats","id":1})");
    EXPECT_EQ(s["valid"], 64);
    EXPECT_EQ(s["oldest_frame"], 2);
    EXPECT_EQ(s["newest_frame"], 65);

    const std::string png = (dir_.path() / "d.png").string();
    const std::string raw = (dir_.path() / "d.raw").string();
    struct Case {
        std::string request;
        const char* error;
    } cases[] = {
        {R"({"cmd":"display_ring_get","id":1,"path":"x"})", "missing frame"},
        {R"({"cmd":"display_ring_get","id":1,"frame":-1,"path":"x"})", "missing frame"},
        {R"({"cmd":"display_ring_aux","id":1,"frame":"abc","path":"x"})", "missing frame"},
        {R"({"cmd":"display_ring_get","id":1,"frame":3})", "missing path"},
        {get("display_ring_get", 1, png), "frame not in display ring"},
        {get("display_ring_aux", 1, raw), "frame not in display ring"},
        {get("display_ring_get", 66, png), "frame not in display ring"},
        {get("display_ring_get", 3, (dir_.path() / "no/d.png").string()), "cannot open file"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.request), c.error) << c.request;

    const json g = ask(get("display_ring_get", 65, png));
    ASSERT_EQ(g["ok"], true) << g.dump();
    EXPECT_EQ(g["path"], png);
    EXPECT_EQ(g["depth24"], info.depth24 ? 1 : 0);
    EXPECT_EQ(g["width"], std::min(info.width, 640));
    EXPECT_EQ(png_size(png), std::make_pair(g["width"].get<int>(), g["height"].get<int>()));
}

TEST_F(DebugDisplayRingTest, AuxKeepsTheFramesOwnVram) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.width == 0 || info.height == 0) GTEST_SKIP() << "display is off after reset";
    uint16_t* vram = gpu_get_vram();
    ASSERT_NE(vram, nullptr);
    uint16_t& word = vram[20 * 1024 + 10];
    const uint16_t before = word;
    word = 0x1234;
    debug_server_record_frame(0);  // frame 0 with the mark
    word = before;
    debug_server_record_frame(0);
    const std::string raw = (dir_.path() / "v.raw").string();
    ASSERT_EQ(ask(get("display_ring_aux", 0, raw))["ok"], true);
    const std::string words = slurp(raw);
    ASSERT_EQ(words.size(), 1048576u);
    uint16_t w = 0;
    std::memcpy(&w, words.data() + (size_t(20) * 1024 + 10) * 2, 2);
    EXPECT_EQ(w, 0x1234) << "the copy is the frame's, not VRAM now";
    EXPECT_EQ(ask(get("display_ring_aux", 0, raw))["vram_words"], 524288);
}

}  // namespace
