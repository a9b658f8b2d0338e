// Reference-mode texturing state: the texture cache, the CLUT cache and the
// page state, their control operation, the per-primitive pixel context and
// the snapshot section. Emulation thread only.
#include <cstring>

#include "core/pst_io.h"
#include "render/sw/sw_internal.h"
#include "render/sw/sw_raster.h"

SwSourceTexture g_sw_source;

namespace {

constexpr uint32_t kSnapshotBytes = 4624;
constexpr uint32_t kPageBits = 0x19F;  // page x and y base, colour depth

void invalidate_lines() {
  for (SourceTextureLine& l : g_sw_source.t172_texture_lines) l.valid = 0;
}

// Fills the CLUT cache for the texture unless it already holds the entries
// of the same key: 256 loaded for an 8-bit texture serve a 4-bit one too.
// Returns the entries read.
int load_clut(const SourceTextureInfo& t, int depth) {
  const uint32_t key = t.clut & 0x7FFFu;
  const uint32_t count = depth == 0 ? 16 : 256;
  SwSourceTexture& s = g_sw_source;
  if (s.clut_valid && s.clut_key == key && s.clut_count >= count) return 0;
  const uint16_t* row = g_sw.vram + (((t.clut >> 6) & 511) << 10);
  const int x = (t.clut & 63) * 16;
  for (uint32_t i = 0; i < count; ++i) s.clut[i] = row[(x + int(i)) & 1023];
  s.clut_key = key;
  s.clut_count = count;
  s.clut_valid = 1;
  return int(count);
}

// One description of the section's layout for both directions: Io moves a
// u16 or u32 field between the state and the bytes.
template <typename Io>
bool source_texture_wire(SwSourceTexture& s, Io& io) {
  for (SourceTextureLine& l : s.t172_texture_lines) {
    if (!io.u32(l.tag)) return false;
    for (uint16_t& d : l.data)
      if (!io.u16(d)) return false;
    if (!io.u32(l.valid)) return false;
  }
  for (uint16_t& e : s.clut)
    if (!io.u16(e)) return false;
  return io.u32(s.clut_key) && io.u32(s.clut_count) && io.u32(s.clut_valid) && io.u32(s.page);
}

struct WireOut {
  PstWriter* w;
  bool u16(uint16_t& v) { return pst_w_u16(w, v) != 0; }
  bool u32(uint32_t& v) { return pst_w_u32(w, v) != 0; }
};

struct WireIn {
  PstReader r;
  bool u16(uint16_t& v) { return pst_r_u16(&r, &v) != 0; }
  bool u32(uint32_t& v) { return pst_r_u32(&r, &v) != 0; }
};

bool section_ok(const SwSourceTexture& s) {
  for (const SourceTextureLine& l : s.t172_texture_lines)
    if (l.tag >= 0x80000 || l.valid > 1) return false;
  return s.clut_key < 0x10000 && (s.clut_count == 0 || s.clut_count == 16 || s.clut_count == 256) &&
         s.clut_valid <= 1 && (s.page & ~kPageBits) == 0;
}

}  // namespace

SourcePixelContext source_pixel_context(const SourceTextureInfo* texture, int dither) {
  SourcePixelContext ctx{};
  ctx.texture = texture;
  ctx.dither = dither ? 1 : 0;
  ctx.blend = g_sw.semi_enable ? (g_sw.semi_mode & 3) : -1;
  ctx.check_mask = g_sw.check_mask != 0;
  ctx.set_bit = g_sw.set_mask ? 0x8000 : 0;
  ctx.umask = ctx.vmask = 0xFF;
  if (!texture) return ctx;
  ctx.raw = texture->raw != 0;
  const int depth = (texture->page >> 7) & 3;
  ctx.depth = depth == 3 ? 2 : depth;
  const uint32_t tw = texture->texture_window;
  const int mask_x = int(tw & 31), mask_y = int((tw >> 5) & 31);
  const int off_x = int((tw >> 10) & 31), off_y = int((tw >> 15) & 31);
  ctx.umask = ~(mask_x << 3) & 0xFF;
  ctx.uor = (off_x & mask_x) << 3;
  ctx.vmask = ~(mask_y << 3) & 0xFF;
  ctx.vor = (off_y & mask_y) << 3;
  ctx.page_x = (texture->page & 15) * 64;
  ctx.page_y = (texture->page & 16) ? 256 : 0;
  if (ctx.depth < 2 && texture->clut_load) ctx.cost = load_clut(*texture, ctx.depth);
  return ctx;
}

void sw_source_texture_control(int kind, uint32_t value) {
  SwSourceTexture& s = g_sw_source;
  const uint32_t p = value & kPageBits;
  if (kind == 5) {
    // The same base read at 8 or 15 bits keeps the cached halfwords.
    if (((p ^ s.page) & 0x1F) == 0 && (p == s.page || ((p & 0x180) && (s.page & 0x180)))) {
      s.page = p;
      return;
    }
    kind = 3;
  }
  if (kind == 3 && p == s.page) return;
  invalidate_lines();
  if (kind == 0 || kind == 1 || kind == 4) s.clut_valid = 0;
  if (kind == 0) {
    std::memset(s.clut, 0, sizeof s.clut);
    s.page = 0;
    return;
  }
  if (kind == 3 || kind == 4) s.page = p;
}

uint32_t sw_source_texture_snapshot_bytes() { return kSnapshotBytes; }

int sw_source_texture_snapshot_write(PstWriter* w) {
  if (!w || !w->cur || size_t(w->end - w->cur) != kSnapshotBytes) return 0;
  WireOut out{w};
  return source_texture_wire(g_sw_source, out) ? 1 : 0;
}

int sw_source_texture_snapshot_read(const uint8_t* buf, uint32_t size, int apply) {
  if (!buf || size != kSnapshotBytes) return 0;
  SwSourceTexture s;
  WireIn in{pst_reader(buf, size)};
  if (!source_texture_wire(s, in) || !section_ok(s)) return 0;
  if (apply) g_sw_source = s;
  return 1;
}
