// Enhancement state of the GTE (render pose, display aspect, field of view,
// widescreen far/dome settings, geometry correction, foreground sources,
// post-effect projection record, precision scopes). Emulation thread, except
// gte_postfx_projection_read.
#pragma once
#include <cstddef>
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

// Setting the pose also sets the current view offset from its view fields.
void gte_render_pose_set(const GteRenderPose* pose);
void gte_render_pose_get(GteRenderPose* pose);
// The stored pose itself, for a reader that only looks (valid until the next set).
const GteRenderPose& gte_render_pose_ref();
// 1 when the pose is enabled and its rotation is not the identity.
int gte_render_pose_active();
// Sets the stored pose's view fields and the current view offset together.
void gte_render_view_set(const GteRenderView* view);
void gte_render_view_get(GteRenderView* view);

// The display aspect w:h as the pair (4h, 3w) reduced; 1/1 unless both are positive.
void gte_set_display_aspect(int32_t w, int32_t h);
// Display aspect pair applied to screen X (1/1 = none).
void gte_display_aspect_pair(uint32_t* mul, uint32_t* div);
// H' = H * num / den; 1/1 unless both are positive.
void gte_set_fov_scale(int32_t num, int32_t den);
// Field-of-view pair applied to H (1/1 = none).
void gte_fov_scale_pair(uint32_t* num, uint32_t* den);

void gte_ws_set_far_threshold(int32_t value);
int32_t gte_ws_get_far_threshold();
void gte_ws_set_suppress(int on);
int gte_ws_suppress_enabled();
// Dome expansion for a num:den display wider than 4:3; narrower gives 1/1.
void gte_ws_set_dome_expand(int on, int32_t num, int32_t den);
// Dome expansion: returns on/off and the pair.
int gte_ws_dome_expand_pair(uint32_t* mul, uint32_t* div);
int gte_ws_dome_site_listed(uint32_t address);
// Copies at most max dome sites (as stored, masked); returns how many.
int gte_ws_dome_sites(uint32_t* out, int max);
// Far statistics of one far test (SZ3 and whether it reached the threshold).
void gte_ws_note_far_test(uint32_t sz3, int far);
// Copies the SZ statistics (min 0 when no test was made), then resets them.
void gte_ws_get_sz_stats(uint32_t* min, uint32_t* max, uint32_t* tests, uint32_t* far);

// The GTE diagnostic rings the debug server can dump. This program records
// none: the totals are 0 and each dump is an empty string (returns 0).
uint32_t gte_rtp_ring_total();
uint32_t gte_latch_total();
uint32_t gte_intpl_ring_total();
int gte_rtp_ring_dump_json(char* buffer, size_t size);
int gte_latch_dump_json(char* buffer, size_t size);
int gte_intpl_ring_dump_json(char* buffer, size_t size);
int gte_fstat_dump_json(char* buffer, size_t size);
// A depth above 0 replaces the probe depth; switching on clears the records.
void gte_dome_probe(int on, int32_t depth);
int gte_dome_probe_enabled();
uint32_t gte_dome_probe_depth();
void gte_dome_probe_note(uint32_t key, uint32_t sz3);
// Copies the records that have a count, in table order; returns how many.
int gte_dome_probe_dump(uint32_t* keys, uint32_t* counts, uint32_t* maxima, int max);

// Post-effect projection record: publishes {H, OFX, OFY} when enabled.
void gte_postfx_projection_publish(uint32_t h, int32_t ofx, int32_t ofy);
void gte_postfx_projection_enable(int on);
// 1 while publishing is enabled (publishing does nothing otherwise).
int gte_postfx_projection_enabled();
struct GtePostfxProjection {
  uint32_t h;
  int32_t ofx, ofy;
};
// Render thread: 1 with the last published values of this enable period.
int gte_postfx_projection_read(GtePostfxProjection* out);

// Geometry correction on or off; the GPU then re-derives whether tracking runs.
void gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled();
// Precision tracking on or off (pgxp_set_enabled).
void gte_precision_tracking_set(int on);
uint32_t gte_geometry_correction_generation();
uint32_t gte_geometry_correction_hits();
void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* stale, uint32_t* conflicts);
// The precise 16.16 position last projected to the screen word's position in
// this generation; 0 when none, stale, conflicting or inside a speculative scope.
int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y);
int gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t* x, int32_t* y);
// Notes the precise 16.16 position of an integer screen position.
void gte_geometry_correction_note(int32_t sx, int32_t sy, int sx2, int sy2);

// Drops all precision after the timeline jumped (a state was applied).
void gte_precision_timeline_invalidate();
// Speculative precision scopes: exec/gte.h.
// Checkpoints nest; the outermost rollback restores the tables as at its begin.
void gte_precision_checkpoint_begin();
void gte_precision_checkpoint_rollback();
void gte_precision_invalidate_word(uint32_t address);
// gte_precision_store_word, which the interpreter calls, is in exec/gte.h.

int gte_fg_source_enabled();
void gte_fg_source_note(uint32_t sxy, uint32_t site, int16_t vx, int16_t vy, int16_t vz,
                        const int16_t* rt, int32_t trx, int32_t try_, int32_t trz, uint32_t h);

// Advances the geometry-correction generation (stale entries stop counting);
// inside a speculative scope only once the scope ends.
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
