// Enhancement state of the GTE: projection settings, the render pose, the
// widescreen far/dome settings and statistics, and the post-effect projection
// record. Emulation thread, except the record's reader (render thread).
#include <atomic>
#include <cstring>
#include <numeric>

#include "core/netplay_hooks.h"
#include "gpu/gte_enhance.h"

namespace {

struct DomeProbeRecord {
  uint32_t key;
  std::atomic<uint32_t> count;
  uint32_t maximum;
};
constexpr int kDomeProbeRecords = 48;
constexpr int kDomeSitesMax = 32;

struct Settings {
  uint32_t aspect_mul = 1, aspect_div = 1;
  uint32_t fov_num = 1, fov_den = 1;
  int32_t far_threshold = 900;
  int suppress = 0;
  int dome_on = 0;
  uint32_t dome_mul = 1, dome_div = 1;
  int dome_site_count = 0;
  uint32_t dome_sites[kDomeSitesMax] = {};
  int probe_on = 0;
  uint32_t probe_depth = 4000;
  uint32_t sz_min = 0x7FFFFFFF, sz_max = 0, sz_tests = 0, sz_far = 0;
};
Settings s_set;
DomeProbeRecord s_probe[kDomeProbeRecords];

GteRenderPose identity_pose() {
  GteRenderPose p{};
  p.rotation[0] = p.rotation[4] = p.rotation[8] = 4096;
  return p;
}
GteRenderPose s_pose = identity_pose();
bool s_pose_active = false;
GteRenderView s_view{0, 0, 0};

// The post-effect record: the render thread reads it without a lock; an odd
// sequence means a publish is under way.
struct PostfxRecord {
  std::atomic<uint32_t> enable{0};
  std::atomic<uint32_t> sequence{0};
  std::atomic<uint32_t> word{0};
  std::atomic<uint32_t> h{0};
  std::atomic<int32_t> ofx{0}, ofy{0};
  uint32_t last[4] = {};  // emulation thread only
};
PostfxRecord s_postfx;

bool identity_rotation(const int32_t* r) {
  for (int i = 0; i < 9; ++i)
    if (r[i] != ((i % 4) == 0 ? 4096 : 0)) return false;
  return true;
}

}  // namespace

// --- Projection settings ----------------------------------------------------------

void gte_set_display_aspect(int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) {
    s_set.aspect_mul = s_set.aspect_div = 1;
    return;
  }
  const uint64_t mul = 4 * uint64_t(h), div = 3 * uint64_t(w);
  const uint64_t g = std::gcd(mul, div);
  s_set.aspect_mul = uint32_t(mul / g);
  s_set.aspect_div = uint32_t(div / g);
}

void gte_display_aspect_pair(uint32_t* mul, uint32_t* div) {
  *mul = s_set.aspect_mul;
  *div = s_set.aspect_div;
}

void gte_set_fov_scale(int32_t num, int32_t den) {
  const bool valid = num > 0 && den > 0;
  s_set.fov_num = valid ? uint32_t(num) : 1;
  s_set.fov_den = valid ? uint32_t(den) : 1;
}

void gte_fov_scale_pair(uint32_t* num, uint32_t* den) {
  *num = s_set.fov_num;
  *den = s_set.fov_den;
}

void gte_render_pose_set(const GteRenderPose* pose) {
  if (!pose) return;
  s_pose = *pose;
  s_pose_active = pose->enabled != 0 && !identity_rotation(pose->rotation);
  s_view = GteRenderView{pose->view_x, pose->view_y, pose->view_z};
}

void gte_render_pose_get(GteRenderPose* pose) {
  if (pose) *pose = s_pose;
}

const GteRenderPose& gte_render_pose_ref() { return s_pose; }

int gte_render_pose_active() { return s_pose_active ? 1 : 0; }

void gte_render_view_set(const GteRenderView* view) {
  if (!view) return;
  s_pose.view_x = view->x;
  s_pose.view_y = view->y;
  s_pose.view_z = view->z;
  s_view = *view;
}

void gte_render_view_get(GteRenderView* view) {
  if (view) *view = s_view;
}

// --- Widescreen settings ----------------------------------------------------------

void gte_ws_set_far_threshold(int32_t value) { s_set.far_threshold = value; }
int32_t gte_ws_get_far_threshold() { return s_set.far_threshold; }

void gte_ws_note_far_test(uint32_t sz3, int far) {
  if (sz3 < s_set.sz_min) s_set.sz_min = sz3;
  if (sz3 > s_set.sz_max) s_set.sz_max = sz3;
  ++s_set.sz_tests;
  if (far) ++s_set.sz_far;
}

void gte_ws_get_sz_stats(uint32_t* min, uint32_t* max, uint32_t* tests, uint32_t* far) {
  if (min) *min = s_set.sz_tests ? s_set.sz_min : 0;
  if (max) *max = s_set.sz_max;
  if (tests) *tests = s_set.sz_tests;
  if (far) *far = s_set.sz_far;
  s_set.sz_min = 0x7FFFFFFF;
  s_set.sz_max = s_set.sz_tests = s_set.sz_far = 0;
}

namespace {
int empty_dump(char* buffer, size_t size) {
  if (buffer && size) buffer[0] = '\0';
  return 0;
}
}  // namespace

uint32_t gte_rtp_ring_total() { return 0; }
uint32_t gte_latch_total() { return 0; }
uint32_t gte_intpl_ring_total() { return 0; }
int gte_rtp_ring_dump_json(char* buffer, size_t size) { return empty_dump(buffer, size); }
int gte_latch_dump_json(char* buffer, size_t size) { return empty_dump(buffer, size); }
int gte_intpl_ring_dump_json(char* buffer, size_t size) { return empty_dump(buffer, size); }
int gte_fstat_dump_json(char* buffer, size_t size) { return empty_dump(buffer, size); }

void gte_ws_set_suppress(int on) { s_set.suppress = on != 0; }
int gte_ws_suppress_enabled() { return s_set.suppress; }

void gte_ws_set_dome_expand(int on, int32_t num, int32_t den) {
  s_set.dome_on = on != 0;
  if (num > 0 && den > 0 && 4 * int64_t(den) < 3 * int64_t(num)) {
    s_set.dome_mul = 3 * uint32_t(num);
    s_set.dome_div = 4 * uint32_t(den);
  } else {
    s_set.dome_mul = s_set.dome_div = 1;
  }
}

int gte_ws_dome_expand_pair(uint32_t* mul, uint32_t* div) {
  *mul = s_set.dome_mul;
  *div = s_set.dome_div;
  return s_set.dome_on;
}

void gte_ws_configure_dome_sites(const uint32_t* sites, int count) {
  const int n = count < 0 ? 0 : count > kDomeSitesMax ? kDomeSitesMax : count;
  s_set.dome_site_count = sites ? n : 0;
  for (int i = 0; i < s_set.dome_site_count; ++i) s_set.dome_sites[i] = sites[i] & 0x1FFFFFFFu;
}

int gte_ws_dome_site_listed(uint32_t address) {
  const uint32_t a = address & 0x1FFFFFFFu;
  for (int i = 0; i < s_set.dome_site_count; ++i)
    if (s_set.dome_sites[i] == a) return 1;
  return 0;
}

int gte_ws_dome_sites(uint32_t* out, int max) {
  const int n = max < s_set.dome_site_count ? (max < 0 ? 0 : max) : s_set.dome_site_count;
  for (int i = 0; i < n; ++i) out[i] = s_set.dome_sites[i];
  return n;
}

void gte_dome_probe(int on, int32_t depth) {
  const int was = s_set.probe_on;
  s_set.probe_on = on != 0;
  if (depth > 0) s_set.probe_depth = uint32_t(depth);
  if (s_set.probe_on && !was) {
    for (DomeProbeRecord& r : s_probe) {
      r.key = r.maximum = 0;
      r.count.store(0, std::memory_order_relaxed);
    }
  }
}

int gte_dome_probe_enabled() { return s_set.probe_on; }
uint32_t gte_dome_probe_depth() { return s_set.probe_depth; }

void gte_dome_probe_note(uint32_t key, uint32_t sz3) {
  for (DomeProbeRecord& r : s_probe) {
    const uint32_t n = r.count.load(std::memory_order_relaxed);
    if (n != 0 && r.key != key) continue;
    r.key = key;
    if (sz3 > r.maximum || n == 0) r.maximum = sz3;
    r.count.store(n + 1, std::memory_order_relaxed);
    return;
  }
}

int gte_dome_probe_dump(uint32_t* keys, uint32_t* counts, uint32_t* maxima, int max) {
  if (max < 1) return 0;
  int n = 0;
  for (int i = 0; i < kDomeProbeRecords && n < max; ++i) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const uint32_t c = s_probe[i].count.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (c == 0) continue;
    if (keys) keys[n] = s_probe[i].key;
    if (counts) counts[n] = c;
    if (maxima) maxima[n] = s_probe[i].maximum;
    ++n;
  }
  return n;
}

// --- Post-effect projection record ------------------------------------------------

void gte_postfx_projection_enable(int on) {
  const uint32_t w = s_postfx.enable.load(std::memory_order_relaxed);
  const uint32_t bit = on ? 1u : 0u;
  if ((w & 1u) == bit) return;
  s_postfx.enable.store(((w & ~1u) | bit) + 2, std::memory_order_release);
}

int gte_postfx_projection_enabled() { return s_postfx.enable.load(std::memory_order_relaxed) & 1u; }

void gte_postfx_projection_publish(uint32_t h, int32_t ofx, int32_t ofy) {
  const uint32_t w = s_postfx.enable.load(std::memory_order_relaxed);
  if (!(w & 1u)) return;
  const uint32_t now[4] = {w, h, uint32_t(ofx), uint32_t(ofy)};
  if (std::memcmp(now, s_postfx.last, sizeof now) == 0) return;
  s_postfx.sequence.fetch_add(1);
  s_postfx.h.store(h, std::memory_order_release);
  s_postfx.ofx.store(ofx, std::memory_order_release);
  s_postfx.ofy.store(ofy, std::memory_order_release);
  s_postfx.word.store(w, std::memory_order_release);
  s_postfx.sequence.fetch_add(1);
  std::memcpy(s_postfx.last, now, sizeof now);
}

int gte_postfx_projection_read(GtePostfxProjection* out) {
  if (!out) return 0;
  const uint32_t enable = s_postfx.enable.load(std::memory_order_acquire);
  if (!(enable & 1u)) return 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const uint32_t before = s_postfx.sequence.load(std::memory_order_acquire);
    if (before & 1u) continue;
    const uint32_t word = s_postfx.word.load(std::memory_order_acquire);
    const uint32_t h = s_postfx.h.load(std::memory_order_acquire);
    const int32_t ofx = s_postfx.ofx.load(std::memory_order_acquire);
    const int32_t ofy = s_postfx.ofy.load(std::memory_order_acquire);
    // Orders the payload loads before the second read of the sequence.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (s_postfx.sequence.load(std::memory_order_relaxed) != before) continue;
    if (word != enable || s_postfx.enable.load(std::memory_order_acquire) != enable) continue;
    *out = GtePostfxProjection{h, ofx, ofy};
    return 1;
  }
  return 0;
}
