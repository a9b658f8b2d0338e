// Backdrops under widescreen: screen-space X positions the game stores are
// spread over the wider picture, backdrop preload windows reach the extra
// columns, and a ring records every window widening for diagnosis.
// Emulation thread only.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "exec/abi/psx_mod_gpu.h"
#include "exec/interpreter.h"
#include "exec/ws_sites.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_policy.h"
#include "gpu/ws_title_config.h"

int g_ws_bd_margin = 0;
int g_ws_bd_from_interp = 0;

// The backdrop stretch knobs the renderers read; the debug server sets them.
int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;
int g_ws_bd_phase_mode = 0;
int g_ws_bd_phase_thresh = 0;

// The backdrop debug filter, and the stretch results of the last present:
// no present pass writes them, so they read as set.
int g_dbg_mode = 0;
uint32_t g_dbg_lo = 0, g_dbg_hi = 0, g_dbg_clut = 0;
int g_bdg_applied = 0, g_bdg_prims = 0, g_bdg_cur = 0, g_bdg_base = 0, g_bdg_w = 0, g_bdg_off = 0;
uint32_t g_bdg_src_lo = 0, g_bdg_src_hi = 0;

namespace {

constexpr int kMaxSites = 16;
constexpr uint32_t kRingSize = 512;
constexpr int kAdaptive = -2;
// A JSON entry takes under 200 bytes; stop before one could be cut.
constexpr size_t kJsonEntryReserve = 200;

uint32_t s_sites[kMaxSites];
int s_site_count;

struct RingEntry {
  uint32_t frame, pc;
  int32_t unwidened, widened;
  uint32_t base, dl;
  int32_t kind, window_count, extent, camera, count_byte;
};
RingEntry s_bd_ring[kRingSize];
uint32_t s_bd_seq;

bool preload_widened() { return gpu_ws_auto_backdrop() && g_ws.mode == 2 && !gpu_ws_present_native_43(); }

// (n ± d / 2) / d with the sign of n: rounded half away from zero.
int32_t spread(int64_t n, int64_t d) { return int32_t((n + (n < 0 ? -d / 2 : d / 2)) / d); }

void ring_add(const RingEntry& e) { s_bd_ring[s_bd_seq++ % kRingSize] = e; }

}  // namespace

bool ws_backdrop_sites_set() { return s_site_count > 0; }

void psx_ws_set_backdrop_sites(const uint32_t* x_sites, int x_count, const uint32_t*, int) {
  s_site_count = x_sites && x_count > 0 ? std::min(x_count, kMaxSites) : 0;
  for (int i = 0; i < s_site_count; ++i) s_sites[i] = x_sites[i] & 0x1FFFFFFFu;
  interp_refresh_extras();  // the interpreter's loops read the sites as last settled
}

void gpu_ws_set_adaptive_backdrop_preload(int on) { g_ws_bd_margin = on ? kAdaptive : 0; }

void gpu_ws_backdrop_knob_set(GpuWsBackdropKnob knob, uint32_t value) {
    switch (knob) {
    case kWsBdMargin: g_ws_bd_margin = int(value); break;
    case kWsBdStretchOn: g_ws_bd_stretch_on = int(value); break;
    case kWsBdStretchPct: g_ws_bd_stretch_pct = int(value); break;
    case kWsBdPhaseMode: g_ws_bd_phase_mode = int(value); break;
    case kWsBdPhaseThresh: g_ws_bd_phase_thresh = int(value); break;
    case kWsDbgMode: g_dbg_mode = int(value); break;
    case kWsDbgLo: g_dbg_lo = value; break;
    case kWsDbgHi: g_dbg_hi = value; break;
    case kWsDbgClut: g_dbg_clut = value; break;
    }
}

const char* gpu_ws_backdrop_margin_mode(int margin) {
  if (margin == kAdaptive) return "adaptive";
  if (margin < 0) return "whole-row";
  return margin > 0 ? "widen-cols" : "off";
}

extern "C" {

int psx_ws_is_backdrop_site(uint32_t pc) {
  const uint32_t p = pc & 0x1FFFFFFFu;
  return std::find(s_sites, s_sites + s_site_count, p) != s_sites + s_site_count;
}

uint32_t psx_ws_backdrop_x(uint32_t v) {
  int base = 0, half = 0;
  const bool split = ws_local_viewport_layout(&base, &half, nullptr, nullptr) != 0;
  const int32_t f = split ? half : ws_picture_width();
  const int32_t c = (split ? base : 0) + f / 2;
  const int32_t x = int16_t(v & 0xFFFF);
  const int64_t d = x - c;
  const bool native43 = gpu_ws_present_native_43() != 0;
  if (g_ws.mode == 2 && !native43) return uint32_t(c + spread(d * (f + 2 * int64_t(ws_nw_configured_offset())), f));
  if (g_ws.squash_num == g_ws.squash_den || native43) return v;
  return uint32_t(c + spread(d * g_ws.squash_den, g_ws.squash_num));
}

int psx_ws_backdrop_preload(void) { return preload_widened() ? 1 : 0; }

uint32_t psx_ws_backdrop_value(uint32_t operand, int second, uint32_t magnitude) {
  const bool from_interp = g_ws_bd_from_interp != 0;
  g_ws_bd_from_interp = 0;
  if (!preload_widened()) return operand;
  const int32_t bound = int32_t(operand);
  const int64_t count = std::abs(int64_t(int32_t(magnitude)));
  const int m = g_ws_bd_margin;
  int64_t result = bound;
  if (m == kAdaptive) {
    const int64_t margin = psx_ws_x_margin(), w = ws_picture_width();
    const int64_t h = count && margin > 0 && w > 0 ? std::min<int64_t>((count * margin + w - 1) / w, 0x3FFF) : 0;
    result = std::clamp<int64_t>(second ? bound + h : bound - h, 0, 0x7FFF);
  } else if (m < 0) {
    result = second ? 0x7FFF : 0;
  } else if (m > 0) {
    result = second ? int64_t(bound) + m : int64_t(bound) - m;
  }
  if (!from_interp)
    ring_add({ws_frame(), 0, int16_t(bound), int16_t(result), 0, 0, second ? 2 : 1, int32_t(count), 0, 0, 0});
  return uint32_t(result);
}

void psx_ws_backdrop_ring_note(uint32_t pc, uint32_t kind, uint32_t magnitude, uint32_t operand, uint32_t value,
                               int32_t extent, int32_t camera, uint32_t count_byte, uint32_t base, uint32_t dl) {
  ring_add({ws_frame(), pc, int16_t(operand), int16_t(value), base, dl, int32_t(kind), int32_t(magnitude), extent,
            camera, int32_t(count_byte)});
}

size_t psx_ws_backdrop_ring_json(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  const uint32_t n = std::min(s_bd_seq, kRingSize);
  size_t len = size_t(std::snprintf(buffer, size, "\"seq\":%u,\"n\":%u,\"ents\":[", s_bd_seq, n));
  for (uint32_t i = 0; i < n && len < size && size - len >= kJsonEntryReserve; ++i) {
    const RingEntry& e = s_bd_ring[(s_bd_seq - n + i) % kRingSize];
    len += size_t(std::snprintf(buffer + len, size - len,
                                "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,"
                                "\"cam\":%d,\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                                i ? "," : "", e.frame, e.pc, e.kind, e.window_count, e.unwidened, e.widened, e.extent,
                                e.camera, e.count_byte, e.base, e.dl));
  }
  if (len + 1 < size) {
    buffer[len++] = ']';
    buffer[len] = '\0';
  }
  return std::min(len, size - 1);
}

}  // extern "C"
