// Enhancement state of the GTE (render pose, display aspect, field of view,
// widescreen far/dome settings, geometry correction, foreground sources,
// post-effect projection record, precision scopes) as read by the commands.
#pragma once
#include <cstdint>

#include "exec/gte.h"  // gte_precision_store_word

struct GteRenderPose {
  int32_t enabled;
  int32_t rotation[9];
  int32_t view_x, view_y, view_z;
  int32_t projective;
  uint32_t base_h;
  int32_t scale_x, scale_y;
  int32_t offset_x, offset_y;
  int32_t eye;
  double eye_rotation[9];
  double eye_translation[3];
};
static_assert(sizeof(GteRenderPose) == 176, "render pose layout");

struct GteRenderView {
  int32_t x, y, z;
};

void gte_render_pose_get(GteRenderPose* pose);
// 1 when the pose is enabled and its rotation is not the identity.
int gte_render_pose_active();
void gte_render_view_get(GteRenderView* view);

// Display aspect pair applied to screen X (1/1 = none).
void gte_display_aspect_pair(uint32_t* mul, uint32_t* div);
// Field-of-view pair applied to H (1/1 = none).
void gte_fov_scale_pair(uint32_t* num, uint32_t* den);

int32_t gte_ws_get_far_threshold();
int gte_ws_suppress_enabled();
// Dome expansion: returns on/off and the pair.
int gte_ws_dome_expand_pair(uint32_t* mul, uint32_t* div);
int gte_ws_dome_site_listed(uint32_t address);
// Far statistics of one far test (SZ3 and whether it reached the threshold).
void gte_ws_note_far_test(uint32_t sz3, int far);
int gte_dome_probe_enabled();
uint32_t gte_dome_probe_depth();
void gte_dome_probe_note(uint32_t key, uint32_t sz3);

// Post-effect projection record: publishes {H, OFX, OFY} when enabled.
void gte_postfx_projection_publish(uint32_t h, int32_t ofx, int32_t ofy);

// Geometry correction on or off; the GPU then re-derives whether tracking runs.
void gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled();
// Precision tracking on or off (pgxp_set_enabled).
void gte_precision_tracking_set(int on);
uint32_t gte_geometry_correction_generation();
// Notes the precise 16.16 position of an integer screen position.
void gte_geometry_correction_note(int32_t sx, int32_t sy, int sx2, int sy2);

// 1 while a speculative precision scope is open.
int gte_precision_speculative_active();
// gte_precision_store_word, which the interpreter calls, is in exec/gte.h.

int gte_fg_source_enabled();
void gte_fg_source_note(uint32_t sxy, uint32_t site, int16_t vx, int16_t vy, int16_t vz,
                        const int16_t* rt, int32_t trx, int32_t try_, int32_t trz, uint32_t h);

// Advances the geometry-correction generation (stale entries stop counting).
void gte_geometry_correction_advance();

// A precision record stored beside a guest word that held a screen position.
struct GtePrecisionRecord {
  int32_t int_x, int_y;  // the integer position the record belongs to
  int32_t precise_x;     // 16.16
  int32_t precise_y;     // 16.16
};
// Looks up the record stored for `word` at packet key `key`: 1 with the
// precise X (16.16), the record and the depth, 0 when none (outputs may be null).
int gte_precision_load_word(uint32_t key, uint32_t word, int32_t* precise_x,
                            GtePrecisionRecord* record, uint32_t* z);
// Frame-generation source: candidates (six words each) noted for a screen word.
int gte_fg_source_lookup(uint32_t word, uint32_t out[2][6]);
void gte_fg_source_set(int on);
