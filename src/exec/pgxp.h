// Precision tracking (PGXP): the services the GTE calls while it computes.
// Until tracking is built these answer "nothing tracked" and change nothing.
#pragma once
#include <cstdint>

// Session flags.
int pgxp_active();
int pgxp_preserve_projection();
int pgxp_projection_tracking();
int pgxp_culling();
int pgxp_position_fallback();

// Shadows and scopes.
void pgxp_invalidate_all();
void pgxp_suppress_begin();
void pgxp_suppress_end();

// GTE side.
void pgxp_gte_op_end(uint32_t op);
void pgxp_gte_reg_written(uint32_t index, uint32_t value);
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint32_t z, uint32_t raw);
// Precise projection of camera-space sums; 0 = none, 1 = candidate (to be
// accepted by pgxp_ppp_accept), 2 = unclamped result.
int pgxp_project_precise(int64_t x, int64_t y, int64_t z, int shift, int32_t ir1, int32_t ir2,
                         uint32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, uint32_t mul,
                         uint32_t div, int32_t* px, int32_t* py);
void pgxp_gte_mark_unclamped(int32_t depth);
int pgxp_ppp_accept(int32_t px, int32_t py, uint32_t sxy);
// Four floats {x, y, z, w}, or null.
void pgxp_gte_set_projection(const float* record);
// Precise cross product (units 2^-32) of the three screen words; 0 when unknown.
int pgxp_gte_nclip_precise(const uint32_t* sxy, int64_t* cross);
void pgxp_note_nclip(int disagree, int corrected);
// Precise 16.16 position of SXYi when current (and, with check, raw matches).
int pgxp_get_gte_sxy_checked(int i, uint32_t raw, int check, int32_t* x, int32_t* y);
int pgxp_get_gte_projection(int i, uint32_t raw, float* record);

// Inputs and results of one MVMVA.
struct PgxpMvmvaRecord {
  uint32_t mx, v, cv, shift;
  int16_t matrix[9];
  int16_t vector[3];
  int64_t translation[3];  // already x 4096; 0 for none
  int32_t mac[3];
  int16_t ir[3];
  uint32_t flag;
};
void pgxp_gte_mvmva(const PgxpMvmvaRecord* record);
void pgxp_store_gte_reg(uint32_t address, uint32_t reg);

// Session switches set by the GPU's enhancement switches.
void pgxp_set_projection_tracking(int on);
void pgxp_set_enabled(int on);
// A projective render scope; begin returns 1 when opened, else the failure.
struct PgxpProjectiveScope {
  int32_t saved[4];
};
int pgxp_projective_scope_begin(PgxpProjectiveScope* scope);
void pgxp_projective_scope_end(PgxpProjectiveScope* scope);

// --- Vertex precision for the GPU's primitive preparation ----------------------
// Precise 16.16 position and depth of a vertex word read from `addr`
// (0xFFFFFFFF when the packet address is unknown); 1 when found.
int pgxp_get_precise_vertex(uint32_t addr, uint32_t word, int32_t raw_x, int32_t raw_y,
                            int32_t* px, int32_t* py, uint32_t* z);
// Depth before the 16-bit clamp of a vertex whose depth was clamped; <= 0 when unknown.
float pgxp_get_unclamped_depth(uint32_t addr, uint32_t word);
// Statistics of one prepared triangle.
void pgxp_note_triangle(int resolved);
struct PgxpTriangleDetail {
  int resolved[3];
  uint32_t index[3];
  int32_t raw_x[3], raw_y[3];
  uint32_t word[3];
  int32_t x[3], y[3];  // 16.16, after offset
  float depth[3];
  uint32_t frame;
  uint32_t source;
  uint32_t opcode;
};
void pgxp_note_triangle_detail(const PgxpTriangleDetail* detail);
// Homogeneous projection record {x, y, w, near} of a vertex word; 1 when found.
int pgxp_load_projection(uint32_t addr, uint32_t word, float out[4]);
// 2 when the vertex at that address is tracked precisely, 1 when tracked
// without precision, 0 when not at all.
int pgxp_probe_precise_vertex(uint32_t addr, uint32_t word, int32_t x, int32_t y);
// A sprite-ordered quad kept as triangles (1) or as a rectangle (0).
void pgxp_note_rect_bypass(int bypassed);

// Session arming from the environment, the settings and a mod's request.
// The caller's geometry, perspective and culling values go in; non-negative
// results come back in place. Returns non-zero when geometry correction,
// perspective texturing or precise culling are on; from_mod reports a mod's
// request.
struct PgxpSessionArm {
    int geometry;
    int perspective;
    int culling;
    int netplay;
    int from_mod;
};
int psx_pgxp_session_arm(PgxpSessionArm* arm);

// The PGXP tracer stamps its records with the guest's last store PC and the
// host frame counter; the debug server hands it both words at start.
void pgxp_set_trace_sources(const uint32_t* last_store_pc, const uint64_t* frame_counter);
