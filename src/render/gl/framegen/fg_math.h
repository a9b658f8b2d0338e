// The mathematics of generated frames: pacing and the per-frame plan, the
// hold-off and cost records, the camera fit between two captured primitive
// lists, the placement of vertices at an in-between time, screen-space
// matching and the per-view transforms. All of it is pure: no GL, no clock,
// no lock; scratch memory is freed before each call returns. The render
// thread calls it.
#pragma once
#include <cstdint>

namespace kxgl {

// ---- Pacing, plan, hold-off, cost model, ceiling --------------------------

struct FgBreaker {
    double until;     // end of the running hold-off
    double backoff;   // current hold-off length
    double last_end;  // end of the previous hold-off
    double base, max, window;
    uint32_t trips;
    const char* reason;  // static text of the last trip
};

struct FgCostModel {
    double estimate;  // seconds per generated frame, 0 = none yet
    uint32_t counted, skipped, holds;
    int32_t cold_left;
    uint32_t rebase;  // 1 while a hold runs: the next counted sample replaces the estimate
    double over_since;  // -1 = not over budget
    double hold_start, hold, base_hold, max_hold;
    uint32_t clamp_spikes;  // 1: a sample is limited to 4x the estimate before averaging
};

struct FgPaceClock {
    double expected;
    uint32_t started;
};

struct FgCeiling {
    int32_t current, max;
    double last;    // -1e30 = never changed
    double period;  // seconds per recovery step
};

int fg_slots(double period, double display_hz);
double fg_plan_hz(double period, double display_hz);
double fg_step_s(int32_t generated, double period, double rate);
uint32_t fg_plan(int32_t ceiling, double period, double present_hz, double real_cost, double gen_cost,
                 double share);
uint64_t fg_next_due(uint64_t last_due, uint64_t now, uint64_t step);
double fg_clock_phase(uint64_t elapsed, uint64_t step, uint64_t period);

void fg_breaker_init(FgBreaker* b, double base, double max, double window);
void fg_breaker_trip(FgBreaker* b, const char* reason, double now);
int fg_breaker_open(const FgBreaker* b, double now);

void fg_cost_init(FgCostModel* c, double base_hold, double max_hold);
void fg_cost_cold(FgCostModel* c, int32_t n);
void fg_cost_add(FgCostModel* c, double sample, double budget);
double fg_cost_estimate(FgCostModel* c, double now, double budget);

int fg_pace_note(FgPaceClock* p, double now, double period, double tolerance);

void fg_ceiling_init(FgCeiling* c, int32_t max, double period);
void fg_ceiling_trip(FgCeiling* c, int32_t n, double now);
int32_t fg_ceiling_get(FgCeiling* c, double now);

// ---- Captured primitives and the camera fit -------------------------------

// One captured triangle; the layout is fixed (31 four-byte fields).
struct FgPrim {
    uint32_t seq;        // index of the draw in the frame's command list
    uint32_t draw_hash;  // the draw's key words folded with its rectangle
    uint32_t view_id;    // fg_hash of the drawing-area rectangle
    float rect[4];       // x0, y0, x1, y1
    uint32_t src[3];     // source id per vertex, 0 = none
    float sx[3], sy[3];  // screen position per vertex
    float cam[3][3];     // camera-space x, y, z per vertex
    float h[3];          // projection-plane distance per vertex
    float extra[3];
};
static_assert(sizeof(FgPrim) == 31 * 4);

struct FgPrimList {
    FgPrim* items;
    uint32_t count, capacity;
};

struct FgSourcePoint {
    uint32_t id;
    float x, y, z;
    float H;
};

struct FgCamParams {
    int32_t iterations;
    float tolerance_px;
    float min_inlier_fraction;
    uint32_t min_pairs;
    float max_turn;
    float max_move_ratio;
    float static_ratio;
    int32_t allow_partial;
    int32_t suppress_small_views;
};

struct FgCamView {
    uint32_t id, points, pairs, inliers, fitted;
    float rect[4];
    double q[4];   // w, x, y, z; unit, w >= 0
    double tr[3];  // older point p maps to R(q) p + tr
    const char* message;  // null when fitted
};

constexpr int kFgMaxViews = 4;
constexpr uint8_t kFgNoView = 0xFF;

struct FgCamResult {
    int32_t ok;
    int32_t suppress_small_views;
    const char* message;
    uint32_t view_count, prim_count;
    uint32_t place_camera, place_object, place_neighbour, place_unchanged;
    uint32_t clamped, guessed;
    FgCamView views[kFgMaxViews];
};

enum FgVertexClass : uint8_t { kFgUnchanged = 0, kFgCamera = 1, kFgObject = 2, kFgNeighbour = 3 };

struct FgVertexState {
    uint8_t cls;     // FgVertexClass
    uint8_t view;    // index into the result's views, kFgNoView = none
    uint8_t paired;  // 1 when the vertex is one of the fit's pairs
    float old[3];    // matched older camera-space position (objects)
};

void fg_prims_reset(FgPrimList* list);
void fg_prims_free(FgPrimList* list);
int fg_prims_add(FgPrimList* list, const FgPrim* prim);
uint32_t fg_hash(uint32_t h, const uint32_t* words, int n);

// <0, 0, >0 in the order of id, x, y, z; unordered floats count as greater.
int src_cmp(const FgSourcePoint* a, const FgSourcePoint* b);
// The distinct sourced points of one view, sorted; out has room for 3 x list.count.
uint32_t gather(const FgPrimList* list, uint32_t view_id, FgSourcePoint* out);
// Rigid motion taking src to dst over the chosen pairs: out = w, x, y, z, tx, ty, tz.
int fit_rigid(const float* src, const float* dst, const uint32_t* indices, uint32_t n, double out[7]);

void fg_cam_defaults(FgCamParams* params);
int fg_cam_fit(const FgPrimList* older, const FgPrimList* newer, const FgCamParams* params, FgCamResult* result,
               FgVertexState* states);

// Row-major rotation of a unit quaternion (w, x, y, z).
void fg_quat_matrix(const double q[4], double m[9]);
// out = m p for a row-major 3x3 m.
void fg_mat_apply(const double m[9], const double p[3], double out[3]);
// The rotation a fraction t of the way from identity to q.
void fg_quat_partial(const double q[4], double t, double m[9]);
// m p + v carries a newer-frame camera point p of the view to the pose at
// fraction t; what the placement applies to camera vertices.
void fg_view_motion(const FgCamView* view, double t, double m[9], double v[3]);

// ---- Vertex placement -----------------------------------------------------

struct FgEdgeGaps {
    float left, top, right, bottom;
};

// out_x/out_y receive 3 x list.count positions; gaps (four, one per view)
// may be null.
void fg_cam_place(const FgPrimList* list, FgCamResult* result, const FgVertexState* states, float* out_x,
                  float* out_y, FgEdgeGaps* gaps, double t);

// ---- Screen-space matching and view transforms ----------------------------

void fg_hud_lerp(const FgPrimList* list, const FgPrimList* other, float* xs, float* ys, double t, float tol);
void fg_hud_match(const FgPrimList* list, const FgPrimList* other, uint8_t* flags, float tol);
// m: nine floats row-major, v: three floats; 0 for a missing view.
int fg_view_affine(const FgCamResult* result, int32_t view, float* m, float* v, double t);
int fg_view_affine_older(const FgCamResult* result, int32_t view, float* m, float* v, double t);

}  // namespace kxgl
