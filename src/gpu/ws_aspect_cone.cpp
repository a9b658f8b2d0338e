// Angular visibility tests under widescreen: half-angle constants widened so
// their tangent grows with the picture, and view-cone tests re-evaluated
// against a horizontally wider cone with a guard band, hysteresis for objects
// that were visible and a check that keeps the game's object queues from
// overflowing. Emulation thread only.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "config/game_config.h"
#include "exec/abi/cpu_state.h"
#include "exec/interpreter.h"
#include "exec/ws_sites.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_policy.h"
#include "gpu/ws_title_config.h"

namespace {

constexpr int kMaxSites = 256;
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr int kTableSize = 512;
constexpr int kProbes = 8;
constexpr uint32_t kStaleFrames = 120;

enum Counter { kCalls, kIdentity, kVanillaKeep, kVisibleKeep, kGuardKeep, kHysteresisKeep, kOutsideReject, kQueueReject };

struct AngleSite {
  uint32_t address, expected;
};
AngleSite s_angles[kMaxSites];
int s_angle_count;
WsSiteFilter s_angle_filter;
uint64_t s_angle_calls, s_angle_identity;
int32_t s_angle_max, s_angle_max_widened;

struct ConeSite {
  uint32_t address, expected;
  int32_t threshold;
  uint8_t object_reg, x_reg, z_reg, y_reg, queue_guard;
  uint64_t counters[8];
};
ConeSite s_sites[kMaxSites];
int s_site_count;
WsSiteFilter s_site_filter;

struct Queue {
  uint32_t count_address, capacity, type_mask;
};
struct Cone {
  uint32_t forward;
  uint32_t offsets[3];  // X, Z, Y
  uint32_t type_offset;
  int32_t hysteresis, reserve;
  Queue queues[3];
};
Cone s_cone;
uint64_t s_counters[8];
uint32_t s_high_water[3];

struct Entry {
  uint32_t site, object, frame;
  uint8_t visible;
};
Entry s_table[kTableSize];
bool s_active;

void count(ConeSite* site, Counter c) {
  ++s_counters[c];
  if (site) ++site->counters[c];
}

ConeSite* find_site(uint32_t pc, uint32_t word, bool check_word) {
  const uint32_t p = pc & kPhysMask;
  if (!s_site_filter.maybe(p)) return nullptr;
  for (int i = 0; i < s_site_count; ++i)
    if (s_sites[i].address == p && (!check_word || s_sites[i].expected == word)) return &s_sites[i];
  return nullptr;
}

void clear_table() {
  std::fill(std::begin(s_table), std::end(s_table), Entry{});
  s_active = false;
}

Entry& hysteresis_entry(uint32_t site, uint32_t object) {
  const uint32_t now = ws_frame();
  const uint32_t start = ((object >> 2) * 433 ^ (site >> 2) * 119) & (kTableSize - 1);
  Entry* taken = nullptr;
  Entry* oldest = nullptr;
  for (int k = 0; k < kProbes; ++k) {
    Entry& e = s_table[(start + k) & (kTableSize - 1)];
    if (e.object != 0 && e.site == site && e.object == object) {
      e.frame = now;
      return e;
    }
    const bool free = e.object == 0 || now - e.frame > kStaleFrames;
    if (free && !taken) taken = &e;
    if (!oldest || now - e.frame > now - oldest->frame) oldest = &e;
  }
  Entry& e = taken ? *taken : *oldest;
  e = {site, object, now, 0};
  return e;
}

// 1 when the queue the object would join has room.
bool queue_passes(const ConeSite& site, uint32_t object) {
  if (!site.queue_guard) return true;
  if (object == 0) return false;
  const uint32_t type = psx_read_byte(object + s_cone.type_offset);
  if (type > 31) return true;
  for (const Queue& q : s_cone.queues) {
    if (!(q.type_mask & (1u << type))) continue;
    if (q.capacity == 0 || q.count_address == 0) return true;
    const uint32_t limit = uint32_t(s_cone.reserve) > q.capacity ? 0 : q.capacity - uint32_t(s_cone.reserve);
    return psx_read_half(q.count_address) < limit;
  }
  return true;
}

}  // namespace

bool ws_aspect_sites_set() { return s_angle_count > 0 || s_site_count > 0; }

void ws_aspect_cone_counters(uint64_t counters[8], uint32_t high_water[3]) {
  std::copy(s_counters, s_counters + 8, counters);
  std::copy(s_high_water, s_high_water + 3, high_water);
}

void ws_angle_counters(uint64_t* calls, uint64_t* identity, int32_t* max_angle, int32_t* max_widened) {
  *calls = s_angle_calls;
  *identity = s_angle_identity;
  *max_angle = s_angle_max;
  *max_widened = s_angle_max_widened;
}

void gpu_ws_set_angle_sites(const uint32_t* addresses, const uint32_t* expected, int count) {
  s_angle_count = addresses && expected ? std::clamp(count, 0, kMaxSites) : 0;
  s_angle_filter.clear();
  for (int i = 0; i < s_angle_count; ++i) {
    s_angles[i] = {addresses[i] & kPhysMask, expected[i]};
    s_angle_filter.add(s_angles[i].address);
  }
  s_angle_calls = s_angle_identity = 0;
  s_angle_max = s_angle_max_widened = 0;
  interp_refresh_extras();  // the interpreter's loops read the sites as last settled
}

void gpu_ws_set_aspect_cone(const KestrixV4::WidescreenAspectCone& cone) {
  s_site_count = std::min<int>(int(cone.sites.size()), kMaxSites);
  s_site_filter.clear();
  for (int i = 0; i < s_site_count; ++i) {
    s_site_filter.add(cone.sites[size_t(i)].address);
    const KestrixV4::WidescreenAspectConeSite& c = cone.sites[size_t(i)];
    s_sites[i] = {c.address & kPhysMask,
                  c.expected,
                  c.cosine_threshold,
                  uint8_t(c.object_reg & 31),
                  uint8_t(c.x_reg & 31),
                  uint8_t(c.z_reg & 31),
                  uint8_t(c.y_reg & 31),
                  uint8_t(c.queue_guard ? 1 : 0),
                  {}};
  }
  s_cone.forward = cone.forward_addr;
  std::copy(cone.forward_offsets, cone.forward_offsets + 3, s_cone.offsets);
  s_cone.type_offset = cone.object_type_offset;
  s_cone.hysteresis = cone.hysteresis_pixels;
  s_cone.reserve = cone.queue_reserve;
  for (int q = 0; q < 3; ++q)
    s_cone.queues[q] = {cone.queue_count_addrs[q], cone.queue_capacities[q], cone.queue_type_masks[q]};
  clear_table();
  std::fill(std::begin(s_counters), std::end(s_counters), 0);
  std::fill(std::begin(s_high_water), std::end(s_high_water), 0);
  interp_refresh_extras();  // the interpreter's loops read the sites as last settled
}

int gpu_ws_get_aspect_cone_site_debug(uint32_t address, GpuWsAspectConeSiteDebug* out) {
  const ConeSite* s = find_site(address, 0, false);
  if (!s || !out) return 0;
  out->address = s->address | 0x80000000u;
  std::copy(s->counters, s->counters + 8, out->counters);
  return 1;
}

extern "C" {

int32_t psx_ws_widen_angle_q12(int32_t angle, int32_t margin) {
  if (margin <= 0 || angle == 0) return angle;
  if (uint32_t(angle) >= 1024) return 1023;
  const double theta = angle * 2 * std::numbers::pi / 4096;
  const double widened = std::atan(std::tan(theta) * (margin + 160) / 160.0);
  const double r = std::round(widened * 4096 / (2 * std::numbers::pi));
  return int32_t(std::clamp(r, 1.0, 1023.0));
}

int32_t psx_ws_angle_widen(int32_t angle) {
  ++s_angle_calls;
  const int32_t p = psx_ws_x_margin_320();
  if (p <= 0) {
    ++s_angle_identity;
    return angle;
  }
  const int32_t r = psx_ws_widen_angle_q12(angle, p);
  s_angle_max = std::max(s_angle_max, angle);
  s_angle_max_widened = std::max(s_angle_max_widened, r);
  return r;
}

int psx_ws_angle_site(uint32_t pc, uint32_t word, uint32_t* out) {
  const uint32_t p = pc & kPhysMask;
  if (!s_angle_filter.maybe(p)) return 0;
  for (int i = 0; i < s_angle_count; ++i) {
    if (s_angles[i].address != p || s_angles[i].expected != word) continue;
    if (out) *out = uint32_t(psx_ws_angle_widen(int16_t(word & 0xFFFF)));
    return 1;
  }
  return 0;
}

int psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t fx, int32_t fz, int32_t fy,
                                int32_t threshold, int32_t extra) {
  if (threshold <= 0 || threshold >= 1024 || extra < 0) return 0;
  const double l = std::hypot(double(fx), double(fz));
  if (l < 1) return 0;
  const double d = (double(x) * fx + double(z) * fz + double(y) * fy) / 4096.0;
  if (d <= 0) return 0;
  const double c = threshold / 1024.0;
  const double r = d * std::sqrt((1 - c * c) / (c * c));
  const double vertical = (double(fz) * fy * z + double(fx) * fy * x - l * l * y) / (l * 4096.0);
  if (std::fabs(vertical) > r) return 0;
  return std::fabs((double(x) * fz - double(z) * fx) / l) <= (extra + 160) / 160.0 * r;
}

int psx_ws_aspect_cone_result(uint32_t pc, int vanilla, uint32_t object, int32_t x, int32_t z, int32_t y) {
  ConeSite* site = find_site(pc, 0, false);
  if (!site) return vanilla;
  count(site, kCalls);
  const int32_t p = psx_ws_x_margin_320();
  if (p <= 0) {
    count(site, kIdentity);
    if (s_active) clear_table();
    return vanilla;
  }
  s_active = true;
  for (int q = 0; q < 3; ++q)
    if (s_cone.queues[q].count_address)
      s_high_water[q] = std::max<uint32_t>(s_high_water[q], psx_read_half(s_cone.queues[q].count_address));
  Entry& e = hysteresis_entry(site->address, object);
  const auto keep = [&](Counter c) {
    e.visible = 1;
    count(site, c);
    return 0;
  };
  const auto reject = [&](Counter c) {
    e.visible = 0;
    count(site, c);
    return 1;
  };
  if (!vanilla) return keep(kVanillaKeep);
  const int32_t g = ws_on_320(g_ws.cull_guard);
  const int32_t inner = p > g ? p - g : 0;
  const int32_t fx = int16_t(psx_read_half(s_cone.forward + s_cone.offsets[0]));
  const int32_t fz = int16_t(psx_read_half(s_cone.forward + s_cone.offsets[1]));
  const int32_t fy = int16_t(psx_read_half(s_cone.forward + s_cone.offsets[2]));
  const auto inside = [&](int32_t extra) {
    return psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, site->threshold, extra) != 0;
  };
  if (inside(inner)) return keep(kVisibleKeep);
  if (inside(p)) return queue_passes(*site, object) ? keep(kGuardKeep) : reject(kQueueReject);
  if (!e.visible) return reject(kOutsideReject);
  if (inside(p + ws_on_320(s_cone.hysteresis)))
    return queue_passes(*site, object) ? keep(kHysteresisKeep) : reject(kQueueReject);
  return reject(kOutsideReject);
}

int psx_ws_aspect_cone_site(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t vanilla, uint32_t* out) {
  const ConeSite* s = find_site(pc, word, word != 0);
  if (!s) return 0;
  if (out) {
    const uint32_t* r = cpu->gpr;
    *out = uint32_t(psx_ws_aspect_cone_result(pc, int(vanilla), r[s->object_reg], int16_t(r[s->x_reg]),
                                              int16_t(r[s->z_reg]), int16_t(r[s->y_reg])));
  }
  return 1;
}

}  // extern "C"
