// Widescreen policy: margins under each mode and override, the native 4:3
// decision over a fake frame counter, the netplay local viewport, the view
// anchors and the native-wide target the renderer receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "exec/abi/psx_mod_gpu.h"
#include "exec/ws_sites.h"
#include "gpu/gpu.h"
#include "gpu/gpu_session.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_policy.h"
#include "gpu/ws_title_config.h"
#include "gpu_test_util.h"

namespace {

constexpr uint32_t kGameplayGate = 0x80010000u;

class WsPolicy : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    s_frame_count = 10000;
    g_ws = WsPolicyState{};
    g_ws_scene = WsSceneStamps{};
    gpu_ws_detector_reset();
    show_320();
  }
  void TearDown() override {
    g_ws = WsPolicyState{};
    g_ws_scene = WsSceneStamps{};
    s_frame_count = 0;
    GpuTest::TearDown();
  }
  // An enabled 320 x 240 15-bit display at the VRAM origin.
  static void show_320() {
    g_gpu.hres1 = 1;
    g_gpu.hres2 = 0;
    g_gpu.h_display_x1 = 0x200;
    g_gpu.h_display_x2 = 0xC00;
    g_gpu.display_disabled = 0;
    g_gpu.display_depth = 0;
  }
  // Gameplay as the title's gate says: its word holds an accepted value.
  static void gameplay(bool on) {
    static const uint32_t kValue = 7;
    gpu_ws_set_gameplay_state_gate(kGameplayGate, &kValue, 1);
    psx_host_write_word(kGameplayGate, on ? kValue : 0);
  }
  static void recent_split() { g_gpu_disp.split_age_left = g_gpu_disp.split_age_right = 1; }
};

TEST_F(WsPolicy, Margins) {
  struct Case {
    const char* name;
    int mode, num, den, guard, override_px;
    bool anchor, view_only, scope;
    int32_t margin, native43;
  };
  const Case cases[] = {
      {"off", 0, 16, 9, 0, -1, false, false, false, 0, 0},
      {"widen at 4:3", 1, 4, 3, 0, -1, false, false, false, 0, 0},
      {"widen 16:9", 1, 16, 9, 5, -1, false, false, false, 53 + 5, 0},
      {"native-wide 16:9", 2, 16, 9, 5, -1, false, false, false, 53 + 5, 0},
      {"native-wide with a view anchor", 2, 16, 9, 5, -1, true, false, false, 106 + 5, 0},
      {"override 0 in native-wide", 2, 16, 9, 5, 0, false, false, false, 0, 0},
      {"override 12 without a guard", 1, 16, 9, 5, 12, false, false, false, 12, 0},
      {"local view only, no scope", 2, 16, 9, 0, 12, false, true, false, 0, 0},
      {"local view only inside a scope", 2, 16, 9, 0, -1, false, true, true, 53, 0},
      {"too low an aspect term", 1, 0, 9, 0, -1, false, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    gpu_ws_set_full_2d(1);
    gpu_ws_set_cull_guard_pixels(c.guard);
    gpu_ws_set_margin_override(c.override_px);
    gpu_ws_set_local_view_only(c.view_only);
    gpu_ws_set_local_view_scope(c.scope);
    if (c.anchor) gpu_ws_set_view_anchor(kGameplayGate, 0, 0, 0);
    gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
    EXPECT_EQ(psx_ws_x_margin(), c.margin) << c.name;
    EXPECT_EQ(gpu_ws_present_native_43(), c.native43) << c.name;
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.configured, c.mode == 1 && c.num * 3 != c.den * 4 && c.num >= 1) << c.name;
    EXPECT_EQ(d.x_margin, c.margin) << c.name;
  }
  SetUp();
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_margin_override(0);
  EXPECT_EQ(psx_ws_x_margin(), 0);
  gpu_ws_set_margin_override(-1);
  EXPECT_EQ(psx_ws_x_margin(), 53) << "-1 restores the computed margin";
  EXPECT_EQ(ws_nw_configured_offset(), 53);
  EXPECT_EQ(psx_ws_activation_margin(), 53);
  gpu_ws_set_activation_guard_pixels(300);
  EXPECT_EQ(psx_ws_activation_margin(), 53 + 256) << "the guard is limited to 256";
}

TEST_F(WsPolicy, ModeWidth) {
  struct Case {
    const char* name;
    uint32_t hres1, hres2, x1, x2;
    int width;
  };
  const Case cases[] = {
      {"hres2 whatever hres1", 3, 1, 0, 0, 368},
      {"2560 dot cycles at divider 8", 1, 0, 0x200, 0xC00, 320},
      {"no range: the mode's width", 2, 0, 0xC00, 0x200, 512},
      {"a tiny range rounds up to 4", 3, 0, 0x200, 0x201, 4},
      {"limited to 640", 3, 0, 0, 0xFFF, 640},
  };
  for (const Case& c : cases) {
    g_gpu.hres1 = c.hres1;
    g_gpu.hres2 = c.hres2;
    g_gpu.h_display_x1 = c.x1;
    g_gpu.h_display_x2 = c.x2;
    EXPECT_EQ(gpu_display_mode_width(), c.width) << c.name;
  }
}

// Stepping the frame counter through an overhang stamp F with no recent
// 48-projection frame: the overhang rule, then confirmation, then 4:3.
TEST_F(WsPolicy, ThreeDHysteresisOverFrames) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gameplay(true);
  const uint32_t f = 20000;
  g_ws_scene.last_ovh_frame = f;
  struct Step {
    uint32_t frame;
    int native43;
  };
  const Step steps[] = {{f, 0},      {f + 3, 0},  {f + 6, 0},  {f + 7, 0},
                        {f + 12, 0}, {f + 13, 1}, {f + 14, 1}};
  for (const Step& s : steps) {
    s_frame_count = s.frame;
    EXPECT_EQ(gpu_ws_present_native_43(), s.native43) << "frame F + " << s.frame - f;
  }
  // Widened again at F, then the counter runs backwards: the latch clears.
  s_frame_count = f + 2;
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  // One frame back, a recent 48-projection frame would confirm the latch.
  g_ws_scene.last_ovh_frame = kWsLongAgo;
  g_ws.stamp_48 = f;
  s_frame_count = f + 1;
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "a rewind forgets the 3D scene at once";

  gameplay(false);
  EXPECT_EQ(ws_game_mode(), 0);
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "outside gameplay";
}

TEST_F(WsPolicy, ProjectionCountsStampTheWorld) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gameplay(true);
  psx_ws_note_gte_project(3);
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "three projections are no 3D scene";
  for (uint32_t frame = 30000; frame < 30002; ++frame) {
    s_frame_count = frame;
    for (int i = 0; i < 16; ++i) psx_ws_note_gte_project(3);
  }
  GpuWsDebug d{};
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.last_world3d_frame, 30001) << "two consecutive frames of 48";
  EXPECT_EQ(d.gte_verts, 48) << "the previous frame's count";
  // The 48-stamp only confirms a latch the overhang rule set.
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  g_ws_scene.last_ovh_frame = 30001;
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  s_frame_count = 30009;
  psx_ws_note_gte_project(48);
  EXPECT_EQ(gpu_ws_present_native_43(), 0) << "a 48 frame while latched keeps widening";
}

int32_t s_kind = 0;
int32_t retained_kind() { return s_kind; }
int32_t always() { return 1; }

TEST_F(WsPolicy, RetainedSceneRepeatsItsFirstDecision) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  psx_mod_set_retained_scene_predicate(reinterpret_cast<void*>(&retained_kind));
  gameplay(false);  // the scene begins outside gameplay: native 4:3
  g_gpu.display_area_x = 64;
  struct Step {
    const char* name;
    int32_t kind;
    uint32_t display_x;
    bool gameplay;
    int native43;
  };
  const Step steps[] = {
      {"the scene begins outside gameplay", 1, 64, false, 1},
      {"it continues in gameplay", 2, 64, true, 1},
      {"still the first decision", 2, 64, true, 1},
      {"another display key forgets the 3D history", 2, 0, true, 1},
      {"kind 0 decides every frame", 0, 0, true, 0},
      {"and again", 0, 0, false, 1},
  };
  uint32_t frame = 40000;
  for (const Step& s : steps) {
    s_frame_count = ++frame;
    s_kind = s.kind;
    g_gpu.display_area_x = s.display_x;
    gameplay(s.gameplay);
    if (s.gameplay) g_ws_scene.last_ovh_frame = frame;
    EXPECT_EQ(gpu_ws_present_native_43(), s.native43) << s.name;
  }
  psx_mod_set_retained_scene_predicate(nullptr);
}

TEST_F(WsPolicy, PredicatesAndMovies) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gameplay(false);
  psx_mod_set_world_scene_predicate(reinterpret_cast<void*>(&always));
  EXPECT_EQ(ws_game_mode(), 1);
  EXPECT_EQ(gpu_ws_present_native_43(), 0) << "the world scene is widened";
  gpu_ws_set_native_scene_predicate(reinterpret_cast<void*>(&always));
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "a native scene wins";
  gpu_ws_set_native_scene_predicate(nullptr);

  s_frame_count = 50000;
  g_gpu.display_depth = 1;
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "a 24-bit movie";
  psx_mod_set_retained_scene_predicate(reinterpret_cast<void*>(&always));
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "a movie also in retained mode";
  psx_mod_set_retained_scene_predicate(nullptr);
  g_gpu.display_depth = 0;
  s_frame_count = 50001;
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  psx_mod_set_world_scene_predicate(nullptr);
}

TEST_F(WsPolicy, SplitScreenAndLocalViewport) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_local_viewport_native_wide(1);
  gpu_ws_set_netplay_local_viewport(1, 1);
  struct Case {
    const char* name;
    uint32_t left_age, right_age;
    int split;
  };
  const Case cases[] = {{"both drawn lately", 8, 0, 1}, {"left half 9 frames ago", 9, 0, 0}, {"never", 255, 255, 0}};
  for (const Case& c : cases) {
    g_gpu_disp.split_age_left = c.left_age;
    g_gpu_disp.split_age_right = c.right_age;
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), c.split) << c.name;
  }
  recent_split();
  int base = -1, half = 0, present = 0, offset = 0;
  ASSERT_EQ(ws_local_viewport_layout(&base, &half, &present, &offset), 1);
  EXPECT_EQ(half, 160);
  EXPECT_EQ(offset, 133);
  EXPECT_EQ(present, 426);
  EXPECT_EQ(base, 160) << "the right half";
  EXPECT_EQ(ws_nw_configured_offset(), 133);
  EXPECT_EQ(ws_disp_w(), 160);
  EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 426);

  static const uint32_t kValue = 3;
  gpu_ws_set_local_viewport_state_gate(kGameplayGate, &kValue, 1);
  psx_host_write_word(kGameplayGate, 4);
  EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0) << "the gate refuses";
  psx_host_write_word(kGameplayGate, 3);
  EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 1);
  gpu_ws_set_local_viewport_state_gate(kGameplayGate, nullptr, 1);
  g_gpu.display_depth = 1;
  EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0) << "24-bit";
}

TEST_F(WsPolicy, ViewAnchor) {
  constexpr uint32_t kX = 0x80020000u, kLo = 0x80020002u, kHi = 0x80020004u, kOn = 0x80020006u;
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_full_2d(1);
  gpu_ws_set_view_anchor(kX, kLo, kHi, kOn);
  ASSERT_EQ(ws_view_enabled(), 1);
  const int e = 53;
  struct Case {
    const char* name;
    int16_t x, lo, hi;
    uint8_t enable;
    int32_t left, right, shift, pad_left, pad_right;
  };
  const Case cases[] = {
      {"x at lo", 100, 100, 1000, 1, 0, 2 * e, -e, 0, 0},
      {"x mid-range", 500, 100, 1000, 1, e, e, 0, 0, 0},
      {"x at hi", 1000, 100, 1000, 1, 2 * e, 0, e, 0, 0},
      {"narrow range pads", 100, 100, 120, 1, 0, 20, -e + 43, 43, 43},
      {"x outside the range", 50, 100, 1000, 1, e, e, 0, 0, 0},
      {"enable byte 0", 100, 100, 1000, 0, e, e, 0, 0, 0},
  };
  for (const Case& c : cases) {
    psx_host_write_half(kX, uint16_t(c.x));
    psx_host_write_half(kLo, uint16_t(c.lo));
    psx_host_write_half(kHi, uint16_t(c.hi));
    psx_host_write_byte(kOn, c.enable);
    ws_view_sample();
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.view_left, c.left) << c.name;
    EXPECT_EQ(d.view_right, c.right) << c.name;
    EXPECT_EQ(d.view_shift, c.shift) << c.name;
    EXPECT_EQ(d.view_padding[0], c.pad_left) << c.name;
    EXPECT_EQ(d.view_padding[1], c.pad_right) << c.name;
  }
  // A record two frames old is no longer current.
  s_frame_count += 2;
  GpuWsDebug d{};
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.view_left, e);
  EXPECT_EQ(d.view_shift, 0);

  recording_log().clear();
  gpu_ws_set_view_anchor(0, 0, 0, 0);
  gpu_ws_set_manual_view_anchor(1, 80);
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.view_shift, e) << "the anchor is clamped to the offset";
  EXPECT_EQ(d.view_left, 2 * e);
  gpu_ws_set_manual_view_anchor(0, 0);
  EXPECT_EQ(recording_log_text(), "wide_set_view 0 0 0 0\nwide_set_view 1 53 0 0\nwide_set_view 0 0 0 0\n");
}

TEST_F(WsPolicy, NativeWideTarget) {
  struct Case {
    const char* name;
    int mode;
    bool native43, netplay;
    uint32_t left, top, right, bottom;
    const char* log;
  };
  const Case cases[] = {
      {"off", 0, false, false, 0, 0, 319, 239, "wide_set_view 0 0 0 0\nwide_disable_target\n"},
      {"native 4:3", 2, true, false, 0, 0, 319, 239, "wide_set_view 0 0 0 0\nwide_disable_target\n"},
      {"drawing the display", 2, false, false, 0, 0, 319, 239, "wide_configure 426 53\nwide_set_target 0\n"},
      {"off-screen buffer", 2, false, false, 512, 256, 831, 495, "wide_configure 426 53\nwide_disable_target\n"},
      {"a recorded display start", 2, false, false, 320, 256, 639, 495,
       "wide_configure 426 53\nwide_set_target 320\n"},
      {"netplay without a layout", 2, false, true, 0, 0, 319, 239, "wide_configure 426 53\nwide_disable_target\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    gameplay(!c.native43);
    g_gpu_display_x_history[0] = 0;
    g_gpu_display_x_history[1] = 320;
    g_gpu_display_x_count = 2;
    g_gpu.draw_area_left = c.left;
    g_gpu.draw_area_top = c.top;
    g_gpu.draw_area_right = c.right;
    g_gpu.draw_area_bottom = c.bottom;
    if (!c.native43) g_ws_scene.last_ovh_frame = uint32_t(s_frame_count);
    g_ws.netplay_viewport = c.netplay;
    recording_log().clear();
    gpu_ws_configure(16, 9, 0, 0, c.mode);
    EXPECT_EQ(recording_log_text(), c.log) << c.name;
  }
  g_gpu_display_x_count = 0;
}

}  // namespace
