// Reference mode of the software rasterizer: the texture and CLUT caches,
// their control and snapshot, the reference pixel write, and triangles,
// fills, copies, rectangles and lines by the console's rules. Primitives are
// checked against tiny goldens (sw_golden.h) with their costs worked by hand.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/pst_io.h"
#include "sw_golden.h"
#include "sw_test_util.h"

namespace {

constexpr uint16_t kPage4 = 10;            // 4-bit page at x 640
constexpr uint16_t kPage8 = 0x80 | 10;     // 8-bit, same base
constexpr uint16_t kPage15 = 0x100 | 10;   // 15-bit, same base
constexpr uint16_t kClut = uint16_t(480 << 6);        // CLUT at (0, 480)
constexpr uint16_t kClut2 = uint16_t(481 << 6 | 63);  // at (1008, 481)

// Every test starts from empty caches.
class SwSource : public SwTest {
 public:
  void SetUp() override {
    SwTest::SetUp();
    std::memset(&g_sw_source, 0, sizeof g_sw_source);
  }
};

SourceTextureInfo texture(uint16_t page, uint16_t uv0, uint16_t uv1 = 0, uint16_t uv2 = 0, int clut_load = 1) {
  SourceTextureInfo t{};
  t.uv[0] = uv0;
  t.uv[1] = uv1;
  t.uv[2] = uv2;
  t.page = page;
  t.clut = kClut;
  t.clut_load = clut_load;
  return t;
}

constexpr uint16_t uv(int u, int v) { return uint16_t(u | v << 8); }

// CLUT entry i is a colour of its own (and 0 stays transparent); texel
// (u, v) of the 4-bit and 8-bit pages at x 640 holds index (u + v) & 15,
// the 15-bit view of the same halfwords is whatever they make.
void paint_textures() {
  for (int i = 0; i < 256; ++i) SwTest::px(i, 480) = i ? rgb5(i & 31, (i >> 3) & 31, 31 - (i & 31)) : 0;
  for (int v = 0; v < 64; ++v)
    for (int c = 0; c < 64; ++c) {
      uint16_t hw = 0;
      for (int n = 0; n < 4; ++n) hw = uint16_t(hw | ((4 * c + n + v) & 15) << (4 * n));
      SwTest::px(640 + c, v) = hw;
    }
}

SwSourceTexture cache_now() { return g_sw_source; }
bool same_cache(const SwSourceTexture& a, const SwSourceTexture& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool all_lines(uint32_t valid) {
  for (const SourceTextureLine& l : g_sw_source.t172_texture_lines)
    if (l.valid != valid) return false;
  return true;
}

uint32_t vram_sum() {
  uint32_t s = 0;
  for (int i = 0; i < 1024 * 512; ++i) s = s * 31 + vram[i];
  return s;
}

SourceBlockRequest block(const std::vector<uint32_t>& words, int x, int y, uint32_t draw_mode = 0) {
  SourceBlockRequest rq{};
  rq.words = words.data();
  rq.draw_mode = draw_mode;
  rq.x = x;
  rq.y = y;
  rq.draw_right = 1023;
  rq.draw_bottom = 511;
  return rq;
}

// ---- control ----

TEST_F(SwSource, ControlInvalidatesByKind) {
  struct Case {
    const char* name;
    uint32_t page_before;
    int kind;
    uint32_t value;
    bool lines_kept, clut_kept, clut_zeroed;
    uint32_t page_after;
  };
  const Case cases[] = {
      {"draw mode with a new page", 0x000, 3, 0x285, false, true, false, 0x085},
      {"draw mode with the same page", 0x085, 3, 0x285, true, true, false, 0x085},
      {"polygon page 8-bit to 15-bit, same base", 0x083, 5, 0x103, true, true, false, 0x103},
      {"polygon page 15-bit to 8-bit, same base", 0x103, 5, 0x183, true, true, false, 0x183},
      {"polygon page 4-bit to 8-bit, same base", 0x003, 5, 0x083, false, true, false, 0x083},
      {"polygon page 15-bit to 4-bit, same base", 0x103, 5, 0x003, false, true, false, 0x003},
      {"polygon page equal but for blending", 0x003, 5, 0x063, true, true, false, 0x003},
      {"polygon page with another base", 0x083, 5, 0x084, false, true, false, 0x084},
      {"GPU init", 0x085, 0, 0x1FF, false, false, true, 0x000},
      {"cache flush", 0x085, 1, 0x1FF, false, false, false, 0x085},
      {"VRAM copy or upload", 0x085, 2, 0x1FF, false, true, false, 0x085},
      {"GPU reset", 0x085, 4, 0x1FF, false, false, false, 0x19F},
      {"any other kind", 0x085, 9, 0x1FF, false, true, false, 0x085},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (SourceTextureLine& l : g_sw_source.t172_texture_lines) {
      l.tag = 0x400;
      l.valid = 1;
    }
    for (uint16_t& e : g_sw_source.clut) e = 0x1234;
    g_sw_source.clut_valid = 1;
    g_sw_source.page = c.page_before;
    sw_source_texture_control(c.kind, c.value);
    EXPECT_TRUE(all_lines(c.lines_kept ? 1 : 0));
    EXPECT_EQ(g_sw_source.t172_texture_lines[9].tag, 0x400u);  // invalidating keeps the tags
    EXPECT_EQ(g_sw_source.clut_valid, c.clut_kept ? 1u : 0u);
    EXPECT_EQ(g_sw_source.clut[255], c.clut_zeroed ? 0 : 0x1234);
    EXPECT_EQ(g_sw_source.page, c.page_after);
  }
}

TEST_F(SwSource, DrawModeInvalidatesOnlyWhenThePageChanges) {
  sw_source_texture_control(3, 0x085);
  g_sw_source.t172_texture_lines[0].valid = 1;
  sw_source_texture_control(3, 0x085);
  EXPECT_EQ(g_sw_source.t172_texture_lines[0].valid, 1u);
}

// ---- the reference pixel write ----

TEST_F(SwSource, PixelWriteRules) {
  struct Case {
    const char* name;
    bool textured;
    int raw, dither, semi, check, set;
    uint16_t texel, dst;
    int x, y, r, g, b;
    int written;
    uint16_t want;
  };
  const uint16_t dst = rgb5(10, 20, 30);
  const Case cases[] = {
      {"dithered (1, 1) r 4 ends at 0", false, 0, 1, -1, 0, 0, 0, 0x7FFF, 1, 1, 4, 0, 0, 1, 0},
      {"dithered (0, 1) r 255 clamps to 31", false, 0, 1, -1, 0, 0, 0, 0x7FFF, 0, 1, 255, 0, 0, 1, 31},
      {"plain colour drops three bits", false, 0, 0, -1, 0, 0, 0, 0, 5, 5, 255, 128, 8, 1, rgb5(31, 16, 1)},
      {"texel 0 writes nothing", true, 0, 0, -1, 0, 0, 0, dst, 5, 5, 128, 128, 128, 0, dst},
      {"raw texel as it is", true, 1, 1, -1, 0, 0, m15(rgb5(3, 2, 1)), 0, 5, 5, 0, 0, 0, 1, m15(rgb5(3, 2, 1))},
      {"0x80 modulation keeps the texel", true, 0, 0, -1, 0, 0, 0x1234, 0, 5, 5, 128, 128, 128, 1, 0x1234},
      {"0x40 modulation halves it", true, 0, 0, -1, 0, 0, rgb5(30, 20, 10), 0, 5, 5, 64, 64, 64, 1,
       rgb5(15, 10, 5)},
      {"modulation saturates", true, 0, 0, -1, 0, 0, rgb5(31, 31, 31), 0, 5, 5, 255, 0, 128, 1, rgb5(31, 0, 31)},
      {"textured dither at (0, 0)", true, 0, 1, -1, 0, 0, rgb5(10, 10, 10), 0, 0, 0, 128, 128, 128, 1,
       rgb5(9, 9, 9)},
      {"check mask keeps a masked pixel", false, 0, 0, -1, 1, 0, 0, m15(dst), 5, 5, 255, 255, 255, 0, m15(dst)},
      {"check mask writes over a clear one", false, 0, 0, -1, 1, 0, 0, dst, 5, 5, 255, 255, 255, 1, 0x7FFF},
      {"set mask adds bit 15", false, 0, 0, -1, 0, 1, 0, 0, 5, 5, 8, 8, 8, 1, m15(rgb5(1, 1, 1))},
      {"average", false, 0, 0, 0, 0, 0, 0, dst, 5, 5, 160, 80, 0, 1, rgb5(15, 15, 15)},
      {"add", false, 0, 0, 1, 0, 0, 0, dst, 5, 5, 160, 80, 8, 1, rgb5(30, 30, 31)},
      {"subtract", false, 0, 0, 2, 0, 0, 0, dst, 5, 5, 160, 80, 255, 1, rgb5(0, 10, 0)},
      {"add a quarter", false, 0, 0, 3, 0, 0, 0, dst, 5, 5, 160, 80, 255, 1, rgb5(15, 22, 31)},
      {"semi texel blends and keeps bit 15", true, 0, 0, 1, 0, 0, m15(rgb5(4, 4, 4)), dst, 5, 5, 128, 128, 128, 1,
       m15(rgb5(14, 24, 31))},
      {"opaque texel does not blend", true, 0, 0, 1, 0, 0, rgb5(4, 4, 4), dst, 5, 5, 128, 128, 128, 1,
       rgb5(4, 4, 4)},
      {"x outside VRAM", false, 0, 0, -1, 0, 0, 0, 0, 1024, 511, 255, 255, 255, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    px(512, 0) = c.texel;  // u 0, v 0 of the 15-bit page 8
    px(c.x, c.y) = c.dst;
    sw_set_semi_transparency(c.semi >= 0, c.semi >= 0 ? c.semi : 0);
    sw_set_mask_bits(c.set, c.check);
    SourceTextureInfo tex = texture(0x100 | 8, 0);
    tex.raw = c.raw;
    SourcePixelContext ctx = source_pixel_context(c.textured ? &tex : nullptr, c.dither);
    const uint32_t before = vram_sum();
    EXPECT_EQ(source_put_pixel(ctx, c.x, c.y, c.y, c.r, c.g, c.b, 0, 0), c.written);
    if (c.x < 1024) {
      EXPECT_EQ(px(c.x, c.y), c.want);
    } else {
      EXPECT_EQ(vram_sum(), before);
    }
  }
}

TEST_F(SwSource, TexelReadsGoThroughTheTextureCache) {
  paint_textures();
  sw_source_texture_control(5, kPage4);
  const SourceTextureInfo tex = texture(kPage4, 0, 0, 0, 0);
  SourcePixelContext ctx = source_pixel_context(&tex, 0);
  for (int i = 0; i < 16; ++i) g_sw_source.clut[i] = uint16_t(0x100 + i);
  EXPECT_EQ(ctx.cost, 0);
  EXPECT_EQ(source_put_pixel(ctx, 0, 0, 0, 128, 128, 128, 17, 3), 1);
  EXPECT_EQ(ctx.cost, 4);
  const SourceTextureLine& l = g_sw_source.t172_texture_lines[13];
  EXPECT_EQ(l.valid, 1u);
  EXPECT_EQ(l.tag, 3u * 1024 + 640 + 4);
  for (int n = 0; n < 4; ++n) EXPECT_EQ(l.data[n], px(644 + n, 3));
  EXPECT_EQ(px(0, 0), 0x100 + ((17 + 3) & 15));
  EXPECT_EQ(source_put_pixel(ctx, 1, 0, 0, 128, 128, 128, 18, 3), 1);
  EXPECT_EQ(ctx.cost, 4);  // a hit
  EXPECT_EQ(px(1, 0), 0x100 + ((18 + 3) & 15));
  // The texture window moves the read: u 17 with mask 2 and offset 1 reads
  // u 1 (17 & ~16 | 0).
  SourceTextureInfo windowed = tex;
  windowed.texture_window = 2 | 1 << 10;
  SourcePixelContext wctx = source_pixel_context(&windowed, 0);
  EXPECT_EQ(source_put_pixel(wctx, 2, 0, 0, 128, 128, 128, 17, 3), 1);
  EXPECT_EQ(px(2, 0), 0x100 + ((1 + 3) & 15));
  EXPECT_EQ(wctx.cost, 4);  // line 12, not yet loaded
}

TEST_F(SwSource, ClutLoads) {
  struct Step {
    const char* name;
    uint16_t page, clut;
    int clut_load;
    int invalidate_first;
    int cost;
  };
  const Step steps[] = {
      {"first 4-bit load", kPage4, kClut, 1, 0, 16},
      {"same key and count", kPage4, kClut, 1, 0, 0},
      {"bit 15 is not part of the key", kPage4, uint16_t(kClut | 0x8000), 1, 0, 0},
      {"same key read at 8 bits", kPage8, kClut, 1, 0, 256},
      {"same key and count at 8 bits", kPage8, kClut, 1, 0, 0},
      {"another key", kPage8, kClut2, 1, 0, 256},
      {"the primitive may not load", kPage4, kClut, 0, 0, 0},
      {"15-bit textures load nothing", kPage15, kClut, 1, 0, 0},
      {"after a flush", kPage8, kClut2, 1, 1, 256},
  };
  for (int i = 0; i < 256; ++i) px(i, 480) = uint16_t(i + 1);
  for (int i = 0; i < 1024; ++i) px(i, 481) = uint16_t(0x4000 + i);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.invalidate_first) sw_source_texture_control(1, 0);
    SourceTextureInfo tex = texture(s.page, 0, 0, 0, s.clut_load);
    tex.clut = s.clut;
    EXPECT_EQ(source_pixel_context(&tex, 0).cost, s.cost);
  }
  // The last load: row 481 from column 63 x 16, wrapping at 1024.
  EXPECT_EQ(g_sw_source.clut_key, uint32_t(kClut2));
  EXPECT_EQ(g_sw_source.clut_count, 256u);
  EXPECT_EQ(g_sw_source.clut[0], 0x4000 + 1008);
  EXPECT_EQ(g_sw_source.clut[15], 0x4000 + 1023);
  EXPECT_EQ(g_sw_source.clut[16], 0x4000);
}

// ---- snapshot ----

// A state with something in every field.
void fill_state() {
  for (int i = 0; i < 256; ++i) {
    SourceTextureLine& l = g_sw_source.t172_texture_lines[i];
    l.tag = uint32_t(i * 1028) & 0x7FFFC;
    for (int n = 0; n < 4; ++n) l.data[n] = uint16_t(i * 4 + n + 0x1000);
    l.valid = i & 1;
    g_sw_source.clut[i] = uint16_t(0x8000 | i);
  }
  g_sw_source.clut_key = 0x7ABC;
  g_sw_source.clut_count = 256;
  g_sw_source.clut_valid = 1;
  g_sw_source.page = 0x19F;
}

std::vector<uint8_t> snapshot() {
  std::vector<uint8_t> out(sw_source_texture_snapshot_bytes());
  PstWriter w = pst_writer(out.data(), out.size());
  EXPECT_EQ(sw_source_texture_snapshot_write(&w), 1);
  return out;
}

uint32_t rd32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void wr32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

TEST_F(SwSource, SnapshotRoundTripAtItsOffsets) {
  ASSERT_EQ(sw_source_texture_snapshot_bytes(), 4624u);
  fill_state();
  const SwSourceTexture saved = cache_now();
  const std::vector<uint8_t> bytes = snapshot();
  EXPECT_EQ(rd32(bytes, 16 * 3), saved.t172_texture_lines[3].tag);
  EXPECT_EQ(bytes[16 * 3 + 4] | bytes[16 * 3 + 5] << 8, 0x1000 + 12);
  EXPECT_EQ(bytes[16 * 3 + 10] | bytes[16 * 3 + 11] << 8, 0x1000 + 15);
  EXPECT_EQ(rd32(bytes, 16 * 3 + 12), 1u);
  EXPECT_EQ(bytes[4096 + 2 * 7] | bytes[4096 + 2 * 7 + 1] << 8, 0x8007);
  EXPECT_EQ(rd32(bytes, 4608), 0x7ABCu);
  EXPECT_EQ(rd32(bytes, 4612), 256u);
  EXPECT_EQ(rd32(bytes, 4616), 1u);
  EXPECT_EQ(rd32(bytes, 4620), 0x19Fu);
  std::memset(&g_sw_source, 0, sizeof g_sw_source);
  EXPECT_EQ(sw_source_texture_snapshot_read(bytes.data(), uint32_t(bytes.size()), 0), 1);
  EXPECT_TRUE(all_lines(0));  // apply 0 only checks
  EXPECT_EQ(sw_source_texture_snapshot_read(bytes.data(), uint32_t(bytes.size()), 1), 1);
  EXPECT_TRUE(same_cache(cache_now(), saved));
}

TEST_F(SwSource, SnapshotReadRefusesOutOfRangeFields) {
  struct Case {
    const char* name;
    size_t offset;  // SIZE_MAX: change the size instead
    uint32_t value;
    int accepted;
  };
  const size_t kSize = SIZE_MAX;
  const Case cases[] = {
      {"one byte short", kSize, 4623, 0},
      {"one byte long", kSize, 4625, 0},
      {"tag 0x80000", 16 * 7, 0x80000, 0},
      {"tag 0x7FFFC", 16 * 7, 0x7FFFC, 1},
      {"line valid word 2", 16 * 200 + 12, 2, 0},
      {"CLUT key 0x10000", 4608, 0x10000, 0},
      {"CLUT key 0xFFFF", 4608, 0xFFFF, 1},
      {"CLUT count 32", 4612, 32, 0},
      {"CLUT count 16", 4612, 16, 1},
      {"CLUT count 0", 4612, 0, 1},
      {"CLUT valid word 2", 4616, 2, 0},
      {"page bit 5", 4620, 0x20, 0},
      {"page bit 9", 4620, 0x200, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(&g_sw_source, 0, sizeof g_sw_source);
    fill_state();
    std::vector<uint8_t> bytes = snapshot();
    uint32_t size = uint32_t(bytes.size());
    if (c.offset == kSize) {
      size = c.value;
      bytes.resize(4625);
    } else {
      wr32(bytes, c.offset, c.value);
    }
    std::memset(&g_sw_source, 0, sizeof g_sw_source);
    const SwSourceTexture before = cache_now();
    EXPECT_EQ(sw_source_texture_snapshot_read(bytes.data(), size, 1), c.accepted);
    if (!c.accepted) {
      EXPECT_TRUE(same_cache(cache_now(), before));
    } else {
      EXPECT_EQ(rd32(snapshot(), c.offset), c.value);
    }
  }
  EXPECT_EQ(sw_source_texture_snapshot_read(nullptr, 4624, 1), 0);
}

TEST_F(SwSource, SnapshotWriteNeedsExactlyItsRoom) {
  std::vector<uint8_t> big(5000, 0xEE);
  PstWriter roomy = pst_writer(big.data(), big.size());
  PstWriter tight = pst_writer(big.data(), 4623);
  PstWriter counter = pst_counter();
  EXPECT_EQ(sw_source_texture_snapshot_write(nullptr), 0);
  EXPECT_EQ(sw_source_texture_snapshot_write(&roomy), 0);
  EXPECT_EQ(sw_source_texture_snapshot_write(&tight), 0);
  EXPECT_EQ(sw_source_texture_snapshot_write(&counter), 0);
  EXPECT_EQ(big[0], 0xEE);
}

// ---- refusals ----

TEST_F(SwSource, RefusedWhileAnEnhancementIsActive) {
  struct Case {
    const char* name;
    std::function<void()> enable;
  };
  const Case cases[] = {
      {"scaled copy", [] { sw_renderer_set_scale(2); }},
      {"native-wide surface", [] {
         sw_wide_configure(24, 4);
         sw_wide_set_target(0);
       }},
      {"precise triangle", [] { sw_set_precise_triangle(1, 0, 0, 0, 0, 0, 0); }},
      {"perspective triangle", [] { sw_set_perspective_triangle(1, 1.0f, 2.0f, 3.0f); }},
  };
  const std::vector<uint32_t> fill = {0x020000FFu, 0, 0x00100010u};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.enable();
    uint32_t cost = 99;
    EXPECT_EQ(sw_draw_source_triangle(0, 0, 8, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, nullptr, &cost), 0);
    EXPECT_EQ(cost, 0u);
    cost = 99;
    const SourceBlockRequest rq = block(fill, 0, 0);
    EXPECT_EQ(sw_draw_source_block(&rq, &cost), 0);
    EXPECT_EQ(cost, 0u);
    EXPECT_EQ(px(0, 0), 0);
    sw_wide_configure(0, 0);
    sw_wide_set_target(0);
  }
}

TEST_F(SwSource, AcceptedButDrawingNothing) {
  struct Case {
    const char* name;
    std::function<int(uint32_t*)> draw;
    int result;
  };
  static const std::vector<uint32_t> kOther[] = {
      {0xE1000000u}, {0x20FFFFFFu, 0, 0x10, 0x100000}, {0x81000000u, 0, 0x10, 0x10001}, {0x01000000u}};
  static const std::vector<uint32_t> kLongLine = {0x40FFFFFFu, 0, 0x00000400u};
  static const std::vector<uint32_t> kTallLine = {0x40FFFFFFu, 0, 0x02000000u};
  static const std::vector<uint32_t> kFlatFill = {0x02FFFFFFu, 0, 0x00000010u};
  const Case cases[] = {
      {"draw mode word", [](uint32_t* c) { auto rq = block(kOther[0], 0, 0); return sw_draw_source_block(&rq, c); }, 0},
      {"polygon", [](uint32_t* c) { auto rq = block(kOther[1], 0, 0); return sw_draw_source_block(&rq, c); }, 0},
      {"copy byte 0x81", [](uint32_t* c) { auto rq = block(kOther[2], 0, 0); return sw_draw_source_block(&rq, c); },
       0},
      {"cache flush", [](uint32_t* c) { auto rq = block(kOther[3], 0, 0); return sw_draw_source_block(&rq, c); }, 0},
      {"line 1024 wide", [](uint32_t* c) { auto rq = block(kLongLine, 0, 0); return sw_draw_source_block(&rq, c); },
       1},
      {"line 512 high", [](uint32_t* c) { auto rq = block(kTallLine, 0, 0); return sw_draw_source_block(&rq, c); },
       1},
      {"fill of height 0", [](uint32_t* c) { auto rq = block(kFlatFill, 0, 0); return sw_draw_source_block(&rq, c); },
       1},
      {"triangle 1024 wide",
       [](uint32_t* c) { return sw_draw_source_triangle(0, 0, 1024, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, nullptr, c); },
       1},
      {"triangle 512 high",
       [](uint32_t* c) { return sw_draw_source_triangle(0, 0, 8, 0, 0, 512, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, nullptr, c); },
       1},
      {"zero-area triangle",
       [](uint32_t* c) { return sw_draw_source_triangle(0, 0, 4, 4, 8, 8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, nullptr, c); },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t cost = 99;
    EXPECT_EQ(c.draw(&cost), c.result);
    EXPECT_EQ(cost, 0u);
    EXPECT_EQ(vram_sum(), 0u);
  }
  // An oversized textured triangle still loads its CLUT and reports it.
  paint_textures();
  const SourceTextureInfo tex = texture(kPage4, 0);
  uint32_t cost = 0;
  EXPECT_EQ(sw_draw_source_triangle(0, 0, 1024, 0, 0, 8, 0x808080, 0, 0, 0, 0, 0, 0, &tex, &cost), 1);
  EXPECT_EQ(cost, 16u);
}

// ---- primitives against goldens, costs worked by hand ----

struct Primitive {
  const char* name;
  std::function<void()> scene;  // textures and state
  std::function<uint32_t()> draw;
  int x, y, w, h;  // the golden region
  uint32_t cost;   // CLUT load + 4 per texture-cache miss
};

uint32_t triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint32_t c0, uint32_t c1, uint32_t c2, int gouraud,
                  int dither, const SourceTextureInfo* tex, int skip = 0, int parity = 0) {
  uint32_t cost = 99;
  EXPECT_EQ(sw_draw_source_triangle(x0, y0, x1, y1, x2, y2, c0, c1, c2, gouraud, dither, skip, parity, tex, &cost), 1);
  return cost;
}

uint32_t draw_block(const std::vector<uint32_t>& words, int x, int y, uint32_t draw_mode = 0) {
  const SourceBlockRequest rq = block(words, x, y, draw_mode);
  uint32_t cost = 99;
  EXPECT_EQ(sw_draw_source_block(&rq, &cost), 1);
  return cost;
}

TEST_F(SwSource, PrimitivesMatchTheirGoldens) {
  static SourceTextureInfo tex;
  const Primitive cases[] = {
      // Rows 0..3: row 0 pixels 0..3, row 3 pixel 0 only.
      {"source_tri_corner", [] {}, [] { return triangle(0, 0, 4, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0, 0, nullptr); }, 0, 0,
       6, 6, 0},
      // A flat untextured triangle is never dithered, even when asked.
      {"source_tri_flat_dither", [] {}, [] { return triangle(0, 0, 8, 0, 0, 8, 0xAA, 0xAA, 0xAA, 0, 1, nullptr); },
       0, 0, 8, 8, 0},
      {"source_tri_gouraud_dither", [] {},
       [] { return triangle(0, 0, 8, 0, 0, 8, 0x000000, 0x0000FF, 0xFF8000, 1, 1, nullptr); }, 0, 0, 8, 8, 0},
      // Colours falling to the right: gradients truncate toward zero.
      {"source_tri_gouraud_falling", [] {},
       [] { return triangle(0, 0, 7, 0, 0, 3, 0x0000FF, 0x000000, 0x0000FF, 1, 0, nullptr); }, 0, 0, 8, 4, 0},
      // Every row's u (0..7 - y) lies in one cache line: 8 misses + 16.
      {"source_tri_tex4", paint_textures,
       [] {
         tex = texture(kPage4, uv(0, 0), uv(8, 0), uv(0, 8));
         return triangle(0, 0, 8, 0, 0, 8, 0x808080, 0, 0, 0, 0, &tex);
       },
       0, 0, 8, 8, 16 + 8 * 4},
      // Eight texels a line at 8 bits: 8 misses + 256.
      {"source_tri_tex8", paint_textures,
       [] {
         tex = texture(kPage8, uv(0, 0), uv(8, 0), uv(0, 8));
         return triangle(0, 0, 8, 0, 0, 8, 0x808080, 0, 0, 0, 0, &tex);
       },
       0, 0, 8, 8, 256 + 8 * 4},
      // Four texels a line at 15 bits: rows 0..3 need two lines, 4..7 one.
      {"source_tri_tex15_shaded", paint_textures,
       [] {
         tex = texture(kPage15, uv(0, 0), uv(8, 0), uv(0, 8));
         return triangle(0, 0, 8, 0, 0, 8, 0x808080, 0x202020, 0xFF40FF, 1, 1, &tex);
       },
       0, 0, 8, 8, 12 * 4},
      // Odd rows skipped, the rest as in the corner triangle.
      {"source_tri_skip_odd", [] {}, [] { return triangle(0, 0, 6, 0, 0, 6, 0xFF00, 0, 0, 0, 0, nullptr, 1, 1); }, 0,
       0, 6, 6, 0},
      // Flipped 4-bit sprite, u 0x21 down to 0x12: two lines a row (u 0x20-0x21
      // and 0x12-0x1F) on 16 rows, + 16.
      {"source_rect_tex4_flip", paint_textures,
       [] { return draw_block({0x7C808080u, 0, uint32_t(kClut) << 16 | 0x20u}, 0, 0, kPage4 | 0x1000 | 0x200); }, 0,
       0, 16, 16, 16 + 32 * 4},
      // 8 x 2 at 8 bits, y-flipped and semi-transparent over grey: one line a
      // row, + 256. Rectangles never dither.
      {"source_rect_tex8_semi",
       [] {
         paint_textures();
         for (int i = 0; i < 256; i += 3) SwTest::px(i, 480) |= 0x8000;
         sw_fill_rect(0, 0, 8, 2, 0x4210);
         sw_set_semi_transparency(1, 0);
       },
       [] { return draw_block({0x66808080u, 0, uint32_t(kClut) << 16 | 0x0100u, 0x00020008u}, 0, 0, kPage8 | 0x2200); },
       0, 0, 8, 2, 256 + 2 * 4},
      // Clipped to the draw area: columns 2..5 of rows 1..2.
      {"source_rect_flat_clipped", [] {},
       [] {
         static const std::vector<uint32_t> words = {0x6000FF00u, 0, 0x00040008u};
         SourceBlockRequest rq = block(words, 0, 0, 0x200);
         rq.draw_left = 2;
         rq.draw_top = 1;
         rq.draw_right = 5;
         rq.draw_bottom = 2;
         uint32_t cost = 99;
         EXPECT_EQ(sw_draw_source_block(&rq, &cost), 1);
         return cost;
       },
       0, 0, 8, 4, 0},
      // x 17, width 1: columns 16..31, over masked pixels, outside the draw
      // area, with odd rows skipped.
      {"source_fill_x17",
       [] {
         sw_fill_rect(0, 0, 40, 4, 0x8000);
         sw_set_mask_bits(1, 1);
       },
       [] {
         static const std::vector<uint32_t> words = {0x02FF8040u, 0x00000011u, 0x00040001u};
         SourceBlockRequest rq = block(words, 0, 0);
         rq.draw_right = rq.draw_bottom = 0;
         rq.skip_active = 1;
         rq.skipped_parity = 1;
         uint32_t cost = 99;
         EXPECT_EQ(sw_draw_source_block(&rq, &cost), 1);
         return cost;
       },
       0, 0, 40, 4, 0},
      // (0, 0), (1, 0), (2, 1), (3, 1), dithered by the draw mode.
      {"source_line_shallow", [] {}, [] { return draw_block({0x40AAAAAAu, 0, 0x00010003u}, 0, 0, 0x200); }, 0, 0, 4,
       2, 0},
      // (3, 10) to (3, 5): from (3, 5) with vertex 1's colour.
      {"source_line_up", [] {},
       [] { return draw_block({0x500000FFu, 0x000A0003u, 0x00FF0000u, 0x00050003u}, 3, 10); }, 3, 5, 1, 6, 0},
  };
  for (const Primitive& p : cases) {
    SCOPED_TRACE(p.name);
    SetUp();
    p.scene();
    EXPECT_EQ(p.draw(), p.cost);
    std::vector<uint16_t> got;
    for (int y = p.y; y < p.y + p.h; ++y)
      for (int x = p.x; x < p.x + p.w; ++x) got.push_back(px(x, y));
    sw_check_golden(std::string("source/") + p.name, p.w, p.h, got, "; got:" + dump(p.x, p.y, p.w, p.h));
  }
}

// ---- triangles ----

TEST_F(SwSource, TriangleRowsBelowTheLeftVertexComeFirst) {
  // Leftmost vertex (0, 4) in the middle row; v = 16 y, so rows 1 (v 16)
  // and 5 (v 80) share 4-bit line 64 with different tags. The row drawn
  // last leaves its tag.
  paint_textures();
  const SourceTextureInfo tex = texture(kPage4, uv(0, 64), uv(0, 0), uv(0, 128));
  triangle(0, 4, 8, 0, 8, 8, 0x808080, 0, 0, 0, 0, &tex);
  const SourceTextureLine& l = g_sw_source.t172_texture_lines[64];
  EXPECT_EQ(l.valid, 1u);
  EXPECT_EQ(l.tag, 16u * 1024 + 640);
}

TEST_F(SwSource, TriangleMarksTheRowsItWrote) {
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  triangle(0, 3, 8, 3, 0, 7, 0xFF, 0xFF, 0xFF, 0, 0, nullptr, 1, 0);
  for (int row = 0; row < 10; ++row) EXPECT_EQ(row_dirty(row), row == 3 || row == 5) << row;
}

TEST_F(SwSource, TriangleRowsAndColumnsWrapAtElevenBits) {
  // Rows 2049 and 2050 are rows 1 and 2; their spans 2044..2055 and
  // 2044..2051 start at -4, end 2048 earlier and are clipped at 0.
  triangle(2044, 2049, 2056, 2049, 2044, 2052, 0xFF, 0xFF, 0xFF, 0, 0, nullptr);
  std::vector<uint16_t> want(10 * 4, 0);
  for (int x = 0; x < 8; ++x) want[10 + x] = 0x1F;
  for (int x = 0; x < 4; ++x) want[20 + x] = 0x1F;
  expect_region(0, 0, 10, 4, want);
}

// ---- blocks and lines ----

TEST_F(SwSource, CopyGoesThrough128PixelChunks) {
  for (int x = 0; x < 300; ++x) px(x, 7) = uint16_t(x + 1);
  EXPECT_EQ(draw_block({0x80000000u, 0x00070000u, 0x00070064u, 0x000100C8u}, 0, 0), 0u);
  for (int x = 0; x < 100; ++x) ASSERT_EQ(px(x, 7), x + 1) << x;
  // The first chunk lands at 100..227 before columns 128..199 are read.
  for (int x = 100; x < 228; ++x) ASSERT_EQ(px(x, 7), x - 100 + 1) << x;
  for (int x = 228; x < 300; ++x) ASSERT_EQ(px(x, 7), x - 200 + 1) << x;
}

TEST_F(SwSource, CopyRules) {
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    int set, check;
    int dst_x, dst_y;
    uint16_t want_first, want_wrapped;
  };
  const Case cases[] = {
      // Size 0 means 1024 x 512: the whole of VRAM onto itself shifted by 4.
      {"width 0 is 1024 and wraps", {0x80000000u, 0x00000000u, 0x00000004u, 0x00010000u}, 0, 0, 4, 0, 0x11, 0x11 + 1020},
      {"set mask", {0x80000000u, 0x00000000u, 0x00000004u, 0x00010001u}, 1, 0, 4, 0, 0x8011, 0},
      {"check mask", {0x80000000u, 0x00000000u, 0x00000004u, 0x00010001u}, 0, 1, 4, 0, 0x8000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (int x = 0; x < 1024; ++x) px(x, 0) = uint16_t(0x11 + x);
    px(4, 0) = 0x8000;
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    sw_set_mask_bits(c.set, c.check);
    EXPECT_EQ(draw_block(c.words, 0, 0), 0u);
    EXPECT_EQ(px(c.dst_x, c.dst_y), c.want_first);
    if (c.want_wrapped) {
      EXPECT_EQ(px(0, 0), c.want_wrapped);
    }
    EXPECT_TRUE(row_dirty(0));
    EXPECT_FALSE(row_dirty(1));
  }
  // Only 0x80 is a copy.
  const std::vector<uint32_t> other = {0x81000000u, 0, 0x4, 0x00010001u};
  const SourceBlockRequest rq = block(other, 0, 0);
  EXPECT_EQ(sw_draw_source_block(&rq, nullptr), 0);
}

// A modulated CLUT rectangle with more pixels than its CLUT has entries takes
// each texel's colour from a table made once; every pixel equals its texel
// drawn by a 1x1 rectangle, which is modulated pixel by pixel. Green and blue
// above 128 saturate.
TEST_F(SwSource, TintedRectangleEqualsItsTexelsDrawnAlone) {
  struct Case {
    const char* name;
    uint16_t page;
    int w, h;
  };
  for (const Case& c : {Case{"4-bit", kPage4, 8, 4}, Case{"8-bit", kPage8, 32, 16}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    paint_textures();
    const uint32_t head = 0x64000000u | 0xF0C02Cu, clut = uint32_t(kClut) << 16;
    draw_block({head, 0, clut, uint32_t(c.h) << 16 | uint32_t(c.w)}, 0, 0, c.page);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) draw_block({head, 0, clut | uv(x, y), 0x00010001u}, x, 100 + y, c.page);
    int differ = 0, drawn = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        differ += px(x, y) != px(x, 100 + y);
        drawn += px(x, y) != 0;
      }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(drawn, c.w * c.h / 2);
  }
}

TEST_F(SwSource, FlippedRectangleSamplesDownFromU0OrOne) {
  for (int u = 0; u < 256; ++u) px(512 + u, 0) = uint16_t(u + 1);  // 15-bit page 8, row 0
  // One row of 16 at 15 bits, u 0x21 .. 0x12: lines of u 0x20, 0x1C, 0x18,
  // 0x14 and 0x10.
  EXPECT_EQ(draw_block({0x65000000u, 0, 0x00000020u, 0x00010010u}, 0, 0, 0x100 | 8 | 0x1000), 5u * 4);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(px(x, 0), 0x21 - x + 1) << x;
}

TEST_F(SwSource, LineWalks) {
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    int x, y;
    std::vector<std::pair<int, int>> visits;
  };
  const Case cases[] = {
      {"dx 3, dy 1", {0x40FFFFFFu, 0, 0x00010003u}, 0, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {"steep", {0x40FFFFFFu, 0, 0x00020001u}, 0, 0, {{0, 0}, {0, 1}, {1, 2}}},
      {"right to left", {0x40FFFFFFu, 0x00010003u, 0}, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {"one point", {0x40FFFFFFu, 0x00020002u, 0x00020002u}, 2, 2, {{2, 2}}},
      {"moved by the drawing offset", {0x40FFFFFFu, 0, 0x00010003u}, 4, 2, {{4, 2}, {5, 2}, {6, 3}, {7, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    EXPECT_EQ(draw_block(c.words, c.x, c.y), 0u);
    int written = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) written += px(x, y) != 0;
    EXPECT_EQ(written, int(c.visits.size()));
    for (const auto& [x, y] : c.visits) {
      EXPECT_EQ(px(x, y), 0x7FFF) << x << ", " << y;
      EXPECT_TRUE(row_dirty(y));
    }
  }
}

TEST_F(SwSource, VerticalLineIsInterpolatedFromItsOtherEnd) {
  // (3, 24) red 0 to (3, 10) red 255, 14 steps: drawn from (3, 10) down,
  // (3, 17) gets 255 - 7 * 74605 / 4096 = 128, where walking up from
  // (3, 24) would give 127.
  EXPECT_EQ(draw_block({0x50000000u, 0x00180003u, 0x000000FFu, 0x000A0003u}, 3, 24), 0u);
  EXPECT_EQ(px(3, 10), 31);
  EXPECT_EQ(px(3, 17), 16);
  EXPECT_EQ(px(3, 24), 0);
}

TEST_F(SwSource, LineClipsToTheDrawAreaAndSkippedRows) {
  const std::vector<uint32_t> words = {0x40FFFFFFu, 0, 0x00040004u};
  SourceBlockRequest rq = block(words, 0, 0);
  rq.draw_left = 1;
  rq.draw_right = 3;
  rq.skip_active = 1;
  rq.skipped_parity = 0;
  EXPECT_EQ(sw_draw_source_block(&rq, nullptr), 1);
  expect_region(0, 0, 5, 5,
                {0, 0, 0, 0, 0,  //
                 0, 0x7FFF, 0, 0, 0,  //
                 0, 0, 0, 0, 0,  //
                 0, 0, 0, 0x7FFF, 0,  //
                 0, 0, 0, 0, 0});
}

// ---- the normal path and the caches ----

TEST_F(SwSource, NormalDrawingLeavesTheCachesAlone) {
  paint_textures();
  fill_state();
  const SwSourceTexture before = cache_now();
  sw_draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 480, kPage4);
  sw_draw_textured_rect(0, 20, 8, 8, 0, 0, 0, 480, kPage8);
  sw_draw_flat_rect(0, 40, 8, 8, 0x1F);
  sw_draw_line(0, 50, 8, 52, 0x1F);
  sw_fill_rect(0, 0, 16, 16, 0);
  sw_copy_rect(0, 0, 16, 16, 8, 8);
  sw_vram_write(640, 0, 0x1234);
  EXPECT_TRUE(same_cache(cache_now(), before));
}

}  // namespace
