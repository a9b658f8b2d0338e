// On-screen messages: the box layout read back glyph by glyph, the present
// rules around appearing and disappearing elements, the volume bar and REC
// badge against golden images, and the SDL compositing placement.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/host_clock.h"
#include "base/png_write.h"
#include "exec/abi/psx_video_telemetry.h"
#include "host/host_osd.h"
#include "host/host_pause.h"
#include "support/png_read.h"

namespace host_osd_test {
namespace {

uint64_t s_now_ns = 0;
uint64_t fake_now(void*) { return s_now_ns; }
void advance_ms(uint64_t ms) { s_now_ns += ms * 1000000ull; }

class HostOsd : public ::testing::Test {
 protected:
  void SetUp() override {
    s_now_ns = 5'000'000'000ull;
    base_host_clock_set_source(fake_now, nullptr);
    host_osd_reset();
  }
  void TearDown() override {
    host_osd_release_sdl_textures();
    host_osd_reset();
    base_host_clock_set_source(nullptr, nullptr);
  }
};

struct Image {
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  uint32_t at(int x, int y) const { return px[size_t(y) * w + x]; }
};

Image box() {
  uint32_t* p = nullptr;
  Image img;
  if (host_osd_image(&p, &img.w, &img.h)) img.px.assign(p, p + size_t(img.w) * img.h);
  return img;
}

// Reads the character drawn in the 16 x 16 cell at (x, y): 0 when the cell
// matches no glyph (or lies outside the image).
char cell_char(const Image& img, int x, int y) {
  if (x + 16 > img.w || y + 16 > img.h) return 0;
  for (int c = 32; c <= 126; ++c) {
    const uint8_t* g = &FONT8X8[(c - 32) * 8];
    bool same = true;
    for (int r = 0; r < 16 && same; ++r)
      for (int k = 0; k < 16 && same; ++k) {
        const bool on = (g[r / 2] >> (k / 2)) & 1;
        same = img.at(x + k, y + r) == (on ? 0xFFFFFFFFu : 0xFF202020u);
      }
    if (same) return char(c);
  }
  return 0;
}

// The box's lines as text: `count` lines `step` pixels apart, trailing
// blanks removed.
std::vector<std::string> box_lines(const Image& img, int count, int step) {
  std::vector<std::string> lines;
  for (int j = 0; j < count; ++j) {
    std::string s;
    for (int k = 0; 4 + 16 * k + 16 <= img.w; ++k) {
      const char c = cell_char(img, 4 + 16 * k, 4 + step * j);
      s.push_back(c ? c : '#');
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    lines.push_back(s);
  }
  return lines;
}

TEST_F(HostOsd, MessageLayout) {
  const std::string no_spaces(200, 'x');
  struct Case {
    const char* name;
    std::string text;
    int w, h;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"two lines by words", "Disc unavailable. Open game menu to choose another.", 568, 44,
       {"Disc unavailable. Open game menu to", "choose another."}},
      {"long word cut, third line ends in dots", no_spaces, 616, 64,
       {std::string(38, 'x'), std::string(38, 'x'), std::string(35, 'x') + "..."}},
      {"exactly 38 characters is one line", std::string(38, 'a'), 616, 24, {std::string(38, 'a')}},
      {"short text", "Saved slot 3", 12 * 16 + 8, 24, {"Saved slot 3"}},
      {"title before the colon keeps its line", "Load failed: the memory card in slot one is not formatted",
       34 * 16 + 8, 64, {"Load failed:", "the memory card in slot one is not", "formatted"}},
      {"colon split abandoned when the rest does not fit",
       "Oops: " + std::string(40, 'y') + " " + std::string(40, 'z'), 616, 64,
       {"Oops:", std::string(38, 'y'), "yy..."}},
      {"runs of spaces count as one", "   alpha     beta   gamma delta epsilon zeta eta theta", 35 * 16 + 8, 44,
       {"alpha beta gamma delta epsilon zeta", "eta theta"}},
      {"characters outside the font draw as a question mark", "caf\xe9\x01", 5 * 16 + 8, 24, {"caf??"}},
      {"one stand-in per UTF-8 character: dashes, quotes, ellipsis",
       "Rewind is off \xE2\x80\x94 it\xE2\x80\x99s \xC3\xA9t\xC3\xA9\xE2\x80\xA6", 27 * 16 + 8, 24,
       {"Rewind is off - it's ?t?..."}},
  };
  for (const Case& c : cases) {
    host_osd_push(c.text.c_str(), 1000);
    const Image img = box();
    EXPECT_EQ(img.w, c.w) << c.name;
    EXPECT_EQ(img.h, c.h) << c.name;
    if (img.px.empty()) continue;
    EXPECT_EQ(box_lines(img, int(c.lines.size()), 20), c.lines) << c.name;
  }
}

TEST_F(HostOsd, StatusWithDiagnosticsAndCachedImage) {
  host_osd_set_status("FPS 60.0 / 60 VPS ");  // 18 characters
  host_osd_set_diagnostics("X", "");
  Image img = box();
  EXPECT_EQ(img.w, 296);
  EXPECT_EQ(img.h, 40);
  EXPECT_EQ(box_lines(img, 2, 16), (std::vector<std::string>{"FPS 60.0 / 60 VPS", "X"}));

  // The same lines again keep the image: a mark in the buffer survives.
  uint32_t* p = nullptr;
  ASSERT_EQ(host_osd_image(&p, nullptr, nullptr), 1);
  p[0] = 0x12345678u;
  host_osd_set_diagnostics("X", nullptr);
  ASSERT_EQ(host_osd_image(&p, nullptr, nullptr), 1);
  EXPECT_EQ(p[0], 0x12345678u);
  // Different lines rebuild it; three lines at most, 38 columns each.
  host_osd_set_diagnostics("0123456789012345678901234567890123456789", "second");
  img = box();
  EXPECT_EQ(img.at(0, 0), 0xFF202020u);
  EXPECT_EQ(img.h, 3 * 16 + 8);
  EXPECT_EQ(box_lines(img, 3, 16),
            (std::vector<std::string>{"FPS 60.0 / 60 VPS", "0123456789012345678901234567890123456", "second"}));
  // Diagnostics alone.
  host_osd_set_status(nullptr);
  host_osd_set_diagnostics("", "only");
  img = box();
  EXPECT_EQ(img.w, 4 * 16 + 8);
  EXPECT_EQ(box_lines(img, 1, 16), (std::vector<std::string>{"only"}));
}

// An open in-game menu and a waiting screenshot keep an unchanged picture
// presented; both end with their cause.
TEST_F(HostOsd, OpenMenuAndWaitingScreenshotNeedPresents) {
  EXPECT_EQ(host_osd_needs_present(), 0);
  psx_host_set_ui_capture(1);
  EXPECT_EQ(host_osd_needs_present(), 1);
  psx_host_set_ui_capture(0);
  EXPECT_EQ(host_osd_needs_present(), 1) << "the closed menu stays on a still picture";
  host_osd_present_done();
  EXPECT_EQ(host_osd_needs_present(), 0);

  ASSERT_EQ(present_shot_request("/nonexistent/shot.png"), 1);
  EXPECT_EQ(host_osd_needs_present(), 1);
  char path[64];
  ASSERT_EQ(present_shot_take(path, sizeof path), 1);
  EXPECT_EQ(host_osd_needs_present(), 0);
}

TEST_F(HostOsd, MessagesExpireAndLeaveOneMorePresent) {
  EXPECT_EQ(host_osd_needs_present(), 0);
  host_osd_push("first", 0);  // 0 means 2000 ms
  host_osd_push("second", 0);
  EXPECT_EQ(box_lines(box(), 1, 20), (std::vector<std::string>{"second"}));
  advance_ms(1999);
  EXPECT_EQ(host_osd_needs_present(), 1);
  host_osd_present_done();
  advance_ms(1);
  EXPECT_EQ(host_osd_needs_present(), 1);  // expired: one more present
  EXPECT_EQ(host_osd_needs_present(), 1);  // until a present follows
  EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
  host_osd_present_done();
  EXPECT_EQ(host_osd_needs_present(), 0);

  // A deadline across the 32-bit millisecond wrap.
  s_now_ns = (0xFFFFFFFFull - 500) * 1000000ull;
  host_osd_push("wrap", 1000);
  advance_ms(999);
  EXPECT_EQ(host_osd_needs_present(), 1);
  host_osd_present_done();
  EXPECT_EQ(host_osd_needs_present(), 1);
  advance_ms(1);
  host_osd_present_done();  // still active before the query retires it
  EXPECT_EQ(host_osd_needs_present(), 1);
  host_osd_present_done();
  EXPECT_EQ(host_osd_needs_present(), 0);

  // Each way of disappearing asks for one more present.
  struct Vanish {
    const char* name;
    void (*show)();
    void (*hide)();
  };
  const Vanish vanish[] = {
      {"status line", [] { host_osd_set_status("status"); }, [] { host_osd_set_status(""); }},
      {"diagnostics", [] { host_osd_set_diagnostics("a", "b"); }, [] { host_osd_set_diagnostics(nullptr, nullptr); }},
      {"REC badge", [] { host_osd_set_rec(1); }, [] { host_osd_set_rec(0); }},
      {"volume bar", [] { host_osd_show_volume(40, 300); }, [] { advance_ms(300); }},
  };
  for (const Vanish& v : vanish) {
    v.show();
    EXPECT_EQ(host_osd_needs_present(), 1) << v.name;
    host_osd_present_done();
    EXPECT_EQ(host_osd_needs_present(), 1) << v.name;
    v.hide();
    EXPECT_EQ(host_osd_needs_present(), 1) << v.name;
    host_osd_present_done();
    EXPECT_EQ(host_osd_needs_present(), 0) << v.name;
  }
  // Clearing what was never shown asks for nothing; empty pushes are ignored.
  host_osd_set_status(nullptr);
  host_osd_set_rec(0);
  host_osd_push("", 100);
  host_osd_push(nullptr, 100);
  EXPECT_EQ(host_osd_needs_present(), 0);
}

TEST_F(HostOsd, VolumeAdjustClampsAndShowsTheBar) {
  host_volume_set(98);
  EXPECT_EQ(host_volume_adjust(5), 100);
  host_volume_set(0);
  EXPECT_EQ(host_volume_adjust(-5), 0);
  host_volume_set(250);
  EXPECT_EQ(host_volume_get(), 100);
  host_volume_set(-3);
  EXPECT_EQ(host_volume_get(), 0);
  host_volume_set(45);
  EXPECT_EQ(host_volume_adjust(5), 50);

  uint32_t* p = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(host_osd_volume_image(&p, &w, &h), 1);
  ASSERT_EQ(w, 32);
  ASSERT_EQ(h, 240);
  int white_rows = 0;
  for (int y = 4; y < 236; ++y) {
    if (p[y * 32 + 4] == 0xFFFFFFFFu) {
      ++white_rows;
      EXPECT_GE(y, 120);
      for (int x = 4; x < 28; ++x) EXPECT_EQ(p[y * 32 + x], 0xFFFFFFFFu) << y;
    }
  }
  EXPECT_EQ(white_rows, 116);
  EXPECT_EQ(p[0], 0xFFE0E0E0u);
  EXPECT_EQ(p[119 * 32 + 4], 0xFF202020u);
  EXPECT_EQ(p[239 * 32 + 31], 0xFFE0E0E0u);

  advance_ms(2000);
  EXPECT_EQ(host_osd_volume_image(&p, &w, &h), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(w, 0);
}

// Compares an ARGB image with a golden PNG (RGB) and alpha table; writes what
// it got beside the golden when they differ.
void expect_golden(const std::string& name, const uint32_t* px, int w, int h) {
  const std::string path = std::string(KX_FIXTURE_DIR) + "/host/" + name + ".png";
  std::vector<uint8_t> got(size_t(w) * h * 3);
  for (int i = 0; i < w * h; ++i) {
    got[i * 3] = uint8_t(px[i] >> 16);
    got[i * 3 + 1] = uint8_t(px[i] >> 8);
    got[i * 3 + 2] = uint8_t(px[i]);
  }
  int gw = 0, gh = 0;
  std::vector<uint8_t> want;
  const bool ok = test_read_png_rgb(path, gw, gh, want) && gw == w && gh == h && want == got;
  if (!ok) {
    const std::string out = std::string(KX_FIXTURE_DIR) + "/host/" + name + ".got.png";
    if (FILE* f = std::fopen(out.c_str(), "wb")) {
      png_write_rgb(f, got.data(), w, h);
      std::fclose(f);
    }
  }
  EXPECT_TRUE(ok) << "golden " << path << " differs; see " << name << ".got.png";
}

TEST_F(HostOsd, GoldenImages) {
  uint32_t* p = nullptr;
  int w = 0, h = 0;
  host_osd_show_volume(73, 1000);
  ASSERT_EQ(host_osd_volume_image(&p, &w, &h), 1);
  expect_golden("osd_volume_73", p, w, h);

  host_osd_set_rec(1);
  ASSERT_EQ(host_osd_rec_image(&p, &w, &h), 1);
  ASSERT_EQ(w, 72);
  ASSERT_EQ(h, 16);
  expect_golden("osd_rec", p, w, h);
  // Transparent background, opaque red marks.
  for (int i = 0; i < w * h; ++i) EXPECT_TRUE(p[i] == 0 || p[i] == 0xFFE8262Au) << i;
  EXPECT_EQ(p[0], 0u);             // outside the disc's top band
  EXPECT_EQ(p[4], 0xFFE8262Au);    // the top band starts at column 4
  EXPECT_EQ(p[8 * 72 + 0], 0xFFE8262Au);
  EXPECT_EQ(p[8 * 72 + 16], 0u);   // gap before the letters

  host_osd_push("Saved slot 3", 1000);
  ASSERT_EQ(host_osd_image(&p, &w, &h), 1);
  expect_golden("osd_message", p, w, h);
}

TEST_F(HostOsd, SdlCompositingPlacement) {
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_Surface* target = SDL_CreateSurface(1920, 1080, SDL_PIXELFORMAT_ARGB8888);
  ASSERT_NE(target, nullptr);
  SDL_Renderer* r = SDL_CreateSoftwareRenderer(target);
  ASSERT_NE(r, nullptr) << SDL_GetError();
  SDL_SetRenderDrawColor(r, 0, 0, 255, 255);
  SDL_RenderClear(r);

  host_osd_push(std::string(200, 'x').c_str(), 1000);  // 616 x 64
  host_osd_show_volume(0, 1000);
  host_osd_set_rec(1);
  host_osd_draw_sdl(r);
  SDL_RenderPresent(r);
  SDL_Surface* got = SDL_RenderReadPixels(r, nullptr);
  ASSERT_NE(got, nullptr) << SDL_GetError();
  SDL_Surface* rgb = SDL_ConvertSurface(got, SDL_PIXELFORMAT_ARGB8888);
  SDL_DestroySurface(got);
  ASSERT_NE(rgb, nullptr);
  ASSERT_EQ(rgb->w, 1920);
  auto px = [&](int x, int y) {
    return static_cast<const uint32_t*>(rgb->pixels)[size_t(y) * (rgb->pitch / 4) + x] & 0xFFFFFFu;
  };
  // Scale 2, margin 16: the box covers 1232 x 128 at (16, 16).
  EXPECT_EQ(px(15, 15), 0x0000FFu);
  EXPECT_EQ(px(16, 16), 0x202020u);
  EXPECT_EQ(px(16 + 1231, 16 + 127), 0x202020u);
  EXPECT_EQ(px(16 + 1232, 16 + 127), 0x0000FFu);
  EXPECT_EQ(px(16 + 1231, 16 + 128), 0x0000FFu);
  // Volume bar 64 x 480 at (1920 - 64 - 16, (1080 - 480) / 2).
  EXPECT_EQ(px(1840, 300), 0xE0E0E0u);
  EXPECT_EQ(px(1839, 300), 0x0000FFu);
  EXPECT_EQ(px(1903, 779), 0xE0E0E0u);
  EXPECT_EQ(px(1903, 780), 0x0000FFu);
  // REC badge 144 x 32 at (1920 - 144 - 16, 16): its disc's middle band.
  EXPECT_EQ(px(1760 + 13, 16 + 13), 0xE8262Au);
  EXPECT_EQ(px(1760, 16), 0x0000FFu);  // transparent corner
  SDL_DestroySurface(rgb);

  host_osd_release_sdl_textures();
  SDL_DestroyRenderer(r);
  SDL_DestroySurface(target);
  SDL_Quit();
}

}  // namespace
}  // namespace host_osd_test
