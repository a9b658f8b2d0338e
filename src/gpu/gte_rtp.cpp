// Perspective transform (RTPS, RTPT): rotation and translation, the
// console's unsigned Newton-Raphson division, screen FIFO, depth cueing, and
// the enhancement hooks around them (pose, aspect, dome, precision).
#include <cmath>
#include <cstdio>

#include "base/log.h"
#include "gpu/gpu_ws.h"
#include "exec/gte.h"
#include "gpu/gte_enhance.h"
#include "gpu/gte_internal.h"
#include "exec/pgxp.h"
#include "core/netplay_hooks.h"

using namespace gte_detail;

namespace {

uint8_t s_unr_table[257];
bool s_unr_ready = false;
bool s_fov_netplay_warned = false;

void fill_unr_table() {
  for (int i = 0; i < 257; ++i) {
    int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
    s_unr_table[i] = static_cast<uint8_t>(v > 0 ? v : 0);
  }
  s_unr_ready = true;
}

// Division result of H' by SZ3; sets bit 17 on overflow.
uint32_t rtp_divide(GTEState& s, uint32_t h, uint32_t sz3) {
  if (h >= 2 * sz3) {
    s.FLAG |= 1u << 17;
    return 0x1FFFF;
  }
  if (!s_unr_ready) fill_unr_table();
  const int z = __builtin_clz(sz3) - 16;
  uint64_t d = uint64_t{sz3} << z;
  const uint64_t u = uint64_t{s_unr_table[(d - 0x7FC0) >> 7]} + 0x101;
  d = (0x2000080 - d * u) >> 8;
  d = (0x80 + d * u) >> 8;
  const uint64_t n = ((uint64_t{h} << z) * d + 0x8000) >> 16;
  return n > 0x1FFFF ? 0x1FFFF : static_cast<uint32_t>(n);
}

inline int64_t sat_i64(double v) {
  if (!(v == v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(std::round(v));
}

inline int64_t mul_wrap(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
inline int64_t add_wrap(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

inline int sat_screen(GTEState& s, int64_t v, uint32_t bit) {
  if (v < -0x400) {
    s.FLAG |= bit;
    return -0x400;
  }
  if (v > 0x3FF) {
    s.FLAG |= bit;
    return 0x3FF;
  }
  return static_cast<int>(v);
}

inline int32_t clamp_precise(int64_t v) {
  if (v < -0x10000000) return -0x10000000;
  if (v > 0x0FFFFFFF) return 0x0FFFFFFF;
  return static_cast<int32_t>(v);
}

// Settings read once per command.
struct Env {
  const GteRenderPose* pose;
  GteRenderView view;
  bool pose_active;
  bool projective;         // the pose's projective field
  bool render_projective;  // projective and the GPU renders projectively
  bool eye;
  uint32_t aspect_mul, aspect_div;
  bool native43;
  bool widen;
  uint32_t h;  // H'
  bool replay;
  int32_t far_threshold;
  bool suppress;
  bool dome_site;  // every vertex takes the dome step
  bool dome_possible;
  uint32_t dome_mul, dome_div;
  bool probe;
  uint32_t probe_depth;
  bool preserve;     // preserve-projection with tracking active
  bool proj_track;   // projection tracking
  bool geo_correct;  // geometry correction can record
  bool vertex_hooks;  // a vertex's probe, post-effect, tagging or precision note records
  int64_t tr[3];      // the row sums' translation
  bool tr_fits;       // the row sums need no range checks
};

void load_env(Env& e, const GTEState& s) {
  e.pose = &gte_render_pose_ref();
  gte_render_view_get(&e.view);
  e.pose_active = gte_render_pose_active() != 0;
  e.projective = e.pose->projective != 0;
  e.render_projective = e.projective && gpu_render_projective_enabled() != 0;
  e.eye = e.render_projective && e.pose->eye != 0;
  gte_display_aspect_pair(&e.aspect_mul, &e.aspect_div);
  e.native43 = gpu_ws_present_native_43() != 0;
  e.widen = !(e.aspect_mul == e.aspect_div) && !e.native43;
  e.h = gte_effective_h(s.H);
  e.replay = gte_replay_side_effects_active() != 0;
  e.far_threshold = gte_ws_get_far_threshold();
  e.suppress = gte_ws_suppress_enabled() != 0;
  e.dome_site = gte_ws_dome_site_listed(0x1FFFFFF8u) != 0;
  e.dome_mul = e.dome_div = 1;
  const bool dome_on = gte_ws_dome_expand_pair(&e.dome_mul, &e.dome_div) != 0;
  e.dome_possible = dome_on && e.dome_mul != e.dome_div && !e.native43;
  e.probe = gte_dome_probe_enabled() != 0;
  e.probe_depth = e.probe ? gte_dome_probe_depth() : 0;
  e.preserve = pgxp_preserve_projection() && pgxp_active();
  e.proj_track = pgxp_projection_tracking() != 0;
  e.geo_correct = !e.replay && !gte_precision_speculative_active() &&
                  gte_geometry_correction_enabled() && pgxp_position_fallback();
  // Nothing a vertex does turns these on or off, so one test per vertex
  // passes all four notes when none of them would record.
  e.vertex_hooks = gpu_ws_gte_sxy_noting() ||
                   (!e.replay && (e.probe || gte_postfx_projection_enabled() || pgxp_active()));
  // No vertex changes the translation or the view.
  const bool view_later = e.pose_active || e.eye;
  e.tr[0] = int64_t{s.TRX} + (view_later ? 0 : e.view.x);
  e.tr[1] = int64_t{s.TRY} + (view_later ? 0 : e.view.y);
  e.tr[2] = int64_t{s.TRZ} + (view_later ? 0 : e.view.z);
  e.tr_fits = mac_base_fits(e.tr[0]) && mac_base_fits(e.tr[1]) && mac_base_fits(e.tr[2]);
}

// Inlined into the commands' vertex loops: one copy each, no call per vertex.
__attribute__((always_inline)) inline void project_vertex(GTEState& s, const Mode& m, const Env& e,
                                                          int16_t vx, int16_t vy, int16_t vz,
                                                          bool depth_cue) {
  // 1-2: camera-space row sums.
  const int64_t* tr = e.tr;
  int64_t c[3];
  if (e.tr_fits) {
    for (int i = 0; i < 3; ++i)
      c[i] = tr[i] * 4096 + int64_t{s.RT[i * 3]} * vx + int64_t{s.RT[i * 3 + 1]} * vy +
             int64_t{s.RT[i * 3 + 2]} * vz;
  } else {
    for (int i = 0; i < 3; ++i) {
      int64_t a = mac_check(s, i + 1, tr[i] * 4096 + int64_t{s.RT[i * 3]} * vx);
      a = mac_check(s, i + 1, a + int64_t{s.RT[i * 3 + 1]} * vy);
      c[i] = mac_check(s, i + 1, a + int64_t{s.RT[i * 3 + 2]} * vz);
    }
  }

  // 3-4: render pose, or the eye transform in its place.
  if (e.eye) {
    const double* E = e.pose->eye_rotation;
    const double* t = e.pose->eye_translation;
    int64_t r[3];
    for (int i = 0; i < 3; ++i)
      r[i] = sat_i64(t[i] * 4096.0 + E[i * 3] * double(c[0]) + E[i * 3 + 1] * double(c[1]) +
                     E[i * 3 + 2] * double(c[2]));
    c[0] = r[0];
    c[1] = r[1];
    c[2] = r[2];
  } else if (e.pose_active) {
    const int32_t* R = e.pose->rotation;
    const int64_t view[3] = {e.view.x, e.view.y, e.view.z};
    int64_t r[3];
    for (int i = 0; i < 3; ++i) {
      int64_t sum = add_wrap(add_wrap(mul_wrap(R[i * 3], c[0]), mul_wrap(R[i * 3 + 1], c[1])),
                             mul_wrap(R[i * 3 + 2], c[2]));
      r[i] = add_wrap(mul_wrap(view[i], 4096), sum >> 12);
    }
    c[0] = r[0];
    c[1] = r[1];
    c[2] = r[2];
  }
  // 5: MAC and IR; IR3's flag comes from the depth, not from MAC3. The depth
  // and projection stages see the wrapped sums, as the console does. Without
  // a pose or eye transform the sums are already inside the range.
  if (e.eye || e.pose_active)
    for (int i = 0; i < 3; ++i) c[i] = mac_check(s, i + 1, c[i]);
  const int64_t X = c[0], Y = c[1], Z = c[2];
  s.MAC1 = static_cast<int32_t>(X >> m.shift);
  s.MAC2 = static_cast<int32_t>(Y >> m.shift);
  s.MAC3 = static_cast<int32_t>(Z >> m.shift);
  s.IR1 = ir_clamp(s, 1, s.MAC1, m.lm);
  s.IR2 = ir_clamp(s, 2, s.MAC2, m.lm);
  const int64_t z12 = Z >> 12;
  if (z12 < -0x8000 || z12 > 0x7FFF) s.FLAG |= 1u << 22;
  {
    const int64_t lo = m.lm ? 0 : -0x8000;
    int64_t v = s.MAC3;
    s.IR3 = static_cast<int16_t>(v < lo ? lo : (v > 0x7FFF ? 0x7FFF : v));
  }

  // 6: depth FIFO.
  s.SZ0 = s.SZ1;
  s.SZ1 = s.SZ2;
  s.SZ2 = s.SZ3;
  s.SZ3 = otz_clamp(s, z12);

  // 7-8: division.
  const uint32_t h = e.h;
  const int64_t n = rtp_divide(s, h, s.SZ3);

  // 9: horizontal scale.
  auto far_test = [&]() -> bool {
    const bool far = int64_t{s.SZ3} >= e.far_threshold;
    if (!e.replay) gte_ws_note_far_test(s.SZ3, far ? 1 : 0);
    return far;
  };
  int64_t L = int64_t{s.IR1} * n;
  uint32_t ratio_mul = 1, ratio_div = 1;
  bool squeezed = false, domed = false;
  bool to_dome = false;
  auto squeeze = [&]() {
    L = L * e.aspect_mul / e.aspect_div;
    ratio_mul = e.aspect_mul;
    ratio_div = e.aspect_div;
    squeezed = true;
  };
  if (e.dome_site) {
    to_dome = true;
  } else if (e.suppress && e.widen) {
    if (far_test()) to_dome = true;
    else squeeze();
  } else if (e.widen) {
    squeeze();
  } else {
    to_dome = true;
  }
  if (to_dome && e.dome_possible && far_test()) {
    L = L * e.dome_mul / e.dome_div;
    ratio_mul = e.dome_mul;
    ratio_div = e.dome_div;
    domed = true;
  }

  // 12-13: screen position in 16.16.
  int64_t SX = L + s.OFX;
  int64_t SY = int64_t{s.IR2} * n + s.OFY;
  bool projective_vertex = false;
  if (e.projective && s.SZ3 != 0) {
    int64_t qx = int64_t{s.IR1} * e.pose->scale_x / s.SZ3;
    int64_t qy = int64_t{s.IR2} * e.pose->scale_y / s.SZ3;
    if (e.pose->base_h != 0) {
      qx = qx * h / e.pose->base_h;
      qy = qy * h / e.pose->base_h;
    }
    SX = qx + e.pose->offset_x + s.OFX;
    SY = qy + e.pose->offset_y + s.OFY;
    projective_vertex = true;
  }
  const double S = e.pose->base_h ? double(h) / double(e.pose->base_h) : 1.0;
  if (Z > 4095 && e.render_projective && !m.lm && m.shift == 12) {
    SX = sat_i64(S * double(X) * e.pose->scale_x / double(Z)) + e.pose->offset_x + s.OFX;
    SY = sat_i64(S * double(Y) * e.pose->scale_y / double(Z)) + e.pose->offset_y + s.OFY;
  }

  // 14: flags and the screen FIFO.
  if (SX >= (int64_t{1} << 31) || SY >= (int64_t{1} << 31)) s.FLAG |= 1u << 16;
  if (SX < -(int64_t{1} << 31) || SY < -(int64_t{1} << 31)) s.FLAG |= 1u << 15;
  const int sx2 = sat_screen(s, SX >> 16, 1u << 14);
  const int sy2 = sat_screen(s, SY >> 16, 1u << 13);
  s.SXY0 = s.SXY1;
  s.SXY1 = s.SXY2;
  s.SXY2 = (static_cast<uint32_t>(sy2) << 16) | (static_cast<uint32_t>(sx2) & 0xFFFF);

  if (e.vertex_hooks) {
    // 10-11: dome probe and the post-effect projection record.
    if (!e.replay) {
      if (e.probe && s.SZ3 >= e.probe_depth) gte_dome_probe_note(0, s.SZ3);
      gte_postfx_projection_publish(s.H, s.OFX, s.OFY);
    }
    // 15: widescreen tagging.
    gpu_ws_note_gte_sxy(sx2, sy2);
  }

  // 16: precision tracking (records only while active).
  if (e.vertex_hooks && !e.replay) {
    const int32_t px = clamp_precise(SX), py = clamp_precise(SY);
    if (projective_vertex) {
      pgxp_gte_push_sxy(px, py, s.SZ3, s.SXY2);
    } else if (e.preserve) {
      int32_t rx = 0, ry = 0;
      const int r = pgxp_project_precise(X, Y, Z, m.shift, s.IR1, s.IR2, s.SZ3, h, s.OFX, s.OFY,
                                         ratio_mul, ratio_div, &rx, &ry);
      if (r == 2) {
        pgxp_gte_push_sxy(rx, ry, s.SZ3, s.SXY2);
        pgxp_gte_mark_unclamped(static_cast<int32_t>(z12));
      } else if (r == 1 && pgxp_ppp_accept(rx, ry, s.SXY2)) {
        pgxp_gte_push_sxy(rx, ry, s.SZ3, s.SXY2);
      } else {
        pgxp_gte_push_sxy(px, py, s.SZ3, s.SXY2);
      }
    } else {
      pgxp_gte_push_sxy(px, py, s.SZ3, s.SXY2);
    }
    if (!projective_vertex && !m.lm && m.shift == 12 && e.proj_track) {
      double k = 1.0;
      if (squeezed) k = double(e.aspect_mul) / double(e.aspect_div);
      else if (domed) k = double(e.dome_mul) / double(e.dome_div);
      const double z = double(z12);
      const float rec[4] = {
          float(double(h) * s.MAC1 * k + (s.OFX / 65536.0) * z),
          float(double(h) * s.MAC2 + (s.OFY / 65536.0) * z),
          float(z),
          float(double(h) / 2.0),
      };
      pgxp_gte_set_projection(rec);
    }
  }

  // 17: geometry correction.
  if (e.geo_correct && sx2 >= -1023 && sx2 <= 1022 && sy2 >= -1023 && sy2 <= 1022) {
    gte_geometry_correction_note(static_cast<int32_t>(SX), static_cast<int32_t>(SY), sx2, sy2);
  }

  // 18: projection record of a projective render pass.
  if (e.projective && e.render_projective && !e.replay && e.proj_track && !m.lm &&
      m.shift == 12) {
    const float rec[4] = {
        float(X / 4096.0 * S * e.pose->scale_x / 65536.0 +
              Z / 4096.0 * (double(s.OFX) + e.pose->offset_x) / 65536.0),
        float(Y / 4096.0 * S * e.pose->scale_y / 65536.0 +
              Z / 4096.0 * (double(s.OFY) + e.pose->offset_y) / 65536.0),
        float(Z / 4096.0),
        1.0f,
    };
    pgxp_gte_set_projection(rec);
  }

  // 19: depth cueing.
  if (depth_cue) {
    const int64_t mac0 = int64_t{s.DQB} + int64_t{s.DQA} * n;
    set_mac0(s, mac0);
    const int64_t ir0 = mac0 >> 12;
    if (ir0 < 0) {
      s.FLAG |= 1u << 12;
      s.IR0 = 0;
    } else if (ir0 > 0x1000) {
      s.FLAG |= 1u << 12;
      s.IR0 = 0x1000;
    } else {
      s.IR0 = static_cast<int16_t>(ir0);
    }
  }
}

}  // namespace

uint32_t gte_effective_h(uint16_t h) {
  uint32_t num = 1, den = 1;
  gte_fov_scale_pair(&num, &den);
  if (num == den || h == 0) return h;
  if (psx_netplay_hooks_active()) {
    if (!s_fov_netplay_warned) {
      s_fov_netplay_warned = true;
      base_logf("kestrix: fov_scale ignored while netplay is active\n");
    }
    return h;
  }
  if (den == 0) return h;
  uint64_t v = uint64_t{h} * num / den;
  if (v < 1) v = 1;
  if (v > 0xFFFF) v = 0xFFFF;
  return static_cast<uint32_t>(v);
}

namespace Kestrix {

void GTE::gte_rtps(GTEState& s, uint32_t cmd) {
  Mode m = begin(s, cmd);
  Env e;
  load_env(e, s);
  project_vertex(s, m, e, s.VX0, s.VY0, s.VZ0, true);
  finish(s);
}

void GTE::gte_rtpt(GTEState& s, uint32_t cmd) {
  Mode m = begin(s, cmd);
  Env e;
  load_env(e, s);
  const int16_t v[3][3] = {{s.VX0, s.VY0, s.VZ0}, {s.VX1, s.VY1, s.VZ1}, {s.VX2, s.VY2, s.VZ2}};
  for (int n = 0; n < 3; ++n) project_vertex(s, m, e, v[n][0], v[n][1], v[n][2], n == 2);
  finish(s);
}

}  // namespace Kestrix
