// What the OpenGL present files share: the present state, the picture
// geometry and draw, the swap with on-screen images, frame blending and
// frame generation. Everything here runs on the thread that holds the GL
// context.
#pragma once
#include <cstdint>
#include <vector>

#include "render/gl/framegen/fg_math.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"

namespace kxgl {

// Present kinds, as the present record ring and last_present_kind hold them.
enum PresentKind : int {
    kPresentVram = 0,
    kPresentWide = 1,
    kPresentCpu = 2,
    kPresentBlank = 3,
    kPresentBlendPair = 4,
    kPresentPair = 5
};

// Flags of present_target_quad: the low half the row order, the high half
// the gamma switch.
constexpr int kRowsVramOrder = 1;
constexpr int kRowsBottomUp = 0;
constexpr int kGammaOn = 1 << 16;

// Timeline notes of presents.
constexpr uint8_t kNotePresent = 6, kNotePresentSkip = 7;

// What hold_last shows again.
enum HeldMode : int { kHeldNone = 0, kHeldWindowCopy = 1, kHeldSource = 2 };
struct HeldImage {
    int mode;
    GLuint tex;
    int w, h;
    int fit43;
    int smooth;
};

// Picture settings read at draw time (the core's setters store them).
struct PictureSettings {
    int aspect_w = 4, aspect_h = 3;
    float gamma = 1.0f;
    int scanlines = 0;
    float scanline_strength = 0.5f;
    int fmv_filter = 0;
    int fmv_chroma = 0;
    int next_is24 = 0;
};

struct PresentState {
    int last_kind = -1;
    int last_rect[4] = {0, 0, 0, 0};
    int force_count = 0;
    HeldImage held{};
    uint64_t presents = 0, skipped = 0, pairs = 0, chroma_frames = 0;
    bool thread_wanted = false;
    int thread_slots = 3;
    // The present rectangle relative to the display origin, for render passes.
    int view_rect[4] = {0, 0, 0, 0};
    PictureSettings pic;
    // The held-image copy of the window and its framebuffer.
    GLuint hold_tex = 0, hold_fbo = 0;
    int hold_w = 0, hold_h = 0;
    GLuint osd_tex = 0;
    int osd_w = 0, osd_h = 0;
    GLuint bezel_tex = 0;
    int cpu_tex_w = 0, cpu_tex_h = 0;
};
extern PresentState ps;

// Uniform locations of the present program, looked up once per program.
struct PresentUniforms {
    GLuint program;
    GLint tex, uv_rect, tex_size, sharp_scale, sharp, gamma, chroma, scanline, scanline_strength, scanline_lines,
        scanline_scale, levels;
};
const PresentUniforms& present_uniforms();

// One draw of the present program into the window framebuffer: every
// uniform is set from here.
struct PresentDraw {
    GLuint tex;
    int linear;
    int vp_x, vp_y, vp_w, vp_h;  // window rectangle, from the bottom-left
    float uv[4];                 // x0, y at the picture's top, x1, y at its bottom
    int sharp;                   // 0 plain, 1 sharp bilinear, 2 bicubic, 3 area resolve
    float tex_size[2], sharp_scale[2];
    float gamma;
    int chroma;
    int scanline;
    float scanline_strength, scanline_lines, scanline_scale;
    // A drawing surface: 1 holds 5-bit levels as k x 8, 2 as k x 255 / 31;
    // shown as shown_channel shows them. 0: any other picture.
    int levels;
};
void present_draw(const PresentDraw& d);

// Display geometry.
struct PictureRect {
    int x, y, w, h;
};
// Fits a_w : a_h into W x H, centred (non-positive aspects give 4 : 3).
PictureRect fit_aspect(int W, int H, int a_w, int a_h);
// The picture of a present: 4:3 when fit43, else the display aspect.
PictureRect fit_picture(int W, int H, int fit43);
bool covers_window(const PictureRect& r, int W, int H);
// The picture of a CPU image of w x h: fewer than 192 lines fill their share
// of 240 lines, centred; a visible width below w narrows it, left-aligned.
PictureRect cpu_image_rect(int W, int H, int w, int h, int fit43, int visible_w);
// The window size in pixels; false without a window or with an empty one.
bool window_size(int* w, int* h);
void bind_window_for_picture(int W, int H, bool clear);

void present_target_quad(GLuint tex, float sx, float sy, float sw, float sh, int smooth, int wx, int wy, float tw,
                         float th, int ww, int wh, int flags, int scale);
void present_bezel(int W, int H, int x, int y, int w, int h);
// Whether present_target_quad chooses area resolve (test seam of the rule).
bool area_resolve_chosen(int scale, float sw, float sh, int ww, int wh);

// High-resolution window tiles: the tile covering columns x0..x1, or -1.
int hiw_ensure(int x0, int x1);
// Test seam: the tile table and allocator hiw_ensure uses (null: the
// core's); also forgets that the line was printed.
void hiw_ensure_set_backend_for_test(int (*tiles)(HiwTile*), int (*alloc)(int, int, uint32_t));
void wide_blit_center(int surface, int x);

// Swap and on-screen images.
void gl_swap_with_osd();
void gl_swap_now();
// Swaps made by gl_swap_now.
uint64_t gl_swap_count();
// The render thread's swap time: one swap's duration goes into the total
// and the 0.9/0.1 moving average (its first sample taken as it is).
void swap_time_note(uint64_t ns);
uint64_t swap_time_total_ns();
double swap_time_avg_s();
void gl_window_swap();
void gl_draw_osd_image(const uint32_t* pixels, int w, int h, int out_w, int out_h, int x, int y, int W, int H);
void hold_capture_drawable();
bool hold_ensure_tex(int w, int h);
uint64_t host_now_ns_rthf();
// On-screen placement: scale o and margin m for a window height.
void osd_scale_margin(int H, int* scale, int* margin);
// x of an image of width w at the right edge (volume, recording mark).
int osd_right_x(int W, int margin, int w);
// Screenshots and swap timing state kept between presents.
void swap_state_reset();
// Swap-gap histogram bucket k (0 to 63).
uint64_t swap_gap_bucket(int k);
// Records one swap-to-swap gap in milliseconds (what a timed swap does).
void swap_gap_note_ms(double ms);
// Test seam: runs inside the timed swap, before the buffers change (may read
// the back buffer, and slows the swap by what it takes).
using SwapHook = void (*)(int W, int H);
void set_swap_hook(SwapHook hook);
// Test seam: what turns driver vsync off (null: SDL's setter).
void set_swap_interval_setter_for_test(bool (*setter)(int));
void present_release_swap_resources();

// Test seam: the render-thread recording the presents use (null: the
// core's).
void present_set_recorder_for_test(int (*mode)(), bool (*record)(int, int, const int32_t*));

// The present record (gl_backend.h) and the GPU timing around each present.
using PresRecord = ::GlPresentRecord;
void pres_record(int kind, int vx, int vy, int sw, int sh, int px, int py, int pw, int ph);
// Records written so far, and record seq while the ring still holds it.
uint64_t pres_record_count();
bool pres_record_get(uint64_t seq, PresRecord* out);
void gl_perf_present_enter();
void gl_perf_present_exit(int source);
// Tests: PSX_GL_PRESENT_PROBE is read again and the ring starts empty.
void pres_probe_reread();
// The timing slots start again (context end, tests).
void gl_perf_reset();
// Frame blending (gl_interp.cpp).
int interp_capture(GLuint fbo, int x, int y, int w, int h, int smooth, int fit43, int key, const int rect[4],
                   int dirty);
void interp_reset();
void hold_publish_interpolated();
void interp_present_source_interval();
// Draws and swaps one blended picture; 1 when it presented.
int interp_present_pair(GLuint prev, GLuint curr, int blend_mode, float alpha);
// Shows the pass pictures of the shown generation due at tick (ns); 0 when none.
int pass_gen_present(double tick);
// Context teardown.
void interp_release();
// Tests: what waits until a host time in ns (null: sleeping on the host clock).
void interp_set_wait_for_test(void (*wait)(uint64_t until_ns));
void interp_test_counts(uint64_t* captures, uint64_t* blended, uint64_t* intervals, int* state);
int pair_present_pending();
void pair_present();
// The tail of every present: counting, the last kind, and (drawn) the held
// image, latency marks, overlays and swap.
void count_present();
void end_present(int kind);
void finish_drawn();
// Cells of view v of a local group laid out over (x, y, w, h): 2 side by
// side, 4 as quarters, 3 as two top quarters and a centred bottom one.
PictureRect local_view_cell(int views, int v, int x, int y, int w, int h);
void pair_present_release();
// 1 while a generation run defers the real frame: the composed picture has
// been copied into the deferred target and the swap must not happen.
int fg_defers_real_frame();
// 1 while frame generation presents a generated frame.
int fg_presenting_generated();
// Frame generation's capture lists (render thread).
struct FgCaptureRecord {
    uint32_t cmd;        // command index in the list
    uint32_t attr_hash;  // the triangle's type and non-positional words
    uint32_t src[3];     // vertex identities, 0 = none
    float x[3], y[3];    // VRAM pixels
    float source[12];    // camera x, y, z per vertex, then the three projection distances
    float depth[3];      // perspective depths, 0 unless given
    int32_t area[4];     // draw area x0, y0, x1, y1
};
struct FgList {
    std::vector<uint8_t> bytes;      // {op:16, mode:16, payload bytes:32} then the padded payload
    std::vector<uint32_t> offsets;   // one per command
    FgPrimList prims{};
    std::vector<int32_t> prim_of;    // per command, -1 without a primitive
    DrawState start{};
    int32_t start_view[4] = {};  // the wide view (op 23 words) and the op 33 words at the start
    int32_t start_ws[3] = {};
    int valid = 0, wide = 0;
    int rect[4] = {};                // display x, y, w, h
    int wide_width = 0, wide_margin = 0, scale = 0;
    int32_t present[2] = {};
};
// The capture starts again: no list valid, the current one started afresh.
void fg_lists_reset();
void fg_lists_release();
// 0 current, 1 newer, 2 older; -1 when there is none.
int fg_list_index(int which);
const FgList* fg_list(int index);
void fg_list_command(const RingRecordHeader* header, const uint8_t* payload);
// Ring operation 38's words: kept for the next triangle drawn within 1.5 pixels of them.
void fg_list_source(const int32_t* words);
void fg_list_triangle(FgCaptureRecord record);
// The current list starts again from the drawing state as it stands.
void fg_lists_restart();
void fg_list_source_drop();
// A context hand-over broke the capture: every closed list is invalid.
void fg_lists_invalidate_closed();
// The present that flipped to the newer list's buffer: native-wide or not,
// and its two parameters.
void fg_list_note_present(int wide, int32_t p1, int32_t p2);
// Area of the triangles no placement moves (no source, not small, not deep)
// after the first placed or small one, in display pixels.
double fg_unplaced_area(const FgList& list);
// 1 when that area exceeds PSX_FG_MAX_UNPLACED (default 0.02) of view_area;
// counted as skip_unplaced.
int fg_skip_unplaced(const FgList& list, double view_area);
// Tests: PSX_FG_MAX_UNPLACED is read again.
void fg_unplaced_reread_for_test();
// Median of view z over perspective depth for the identified vertices with
// both at least 1; 1 with 15 or fewer of them.
double rp_pz_scale(const FgPrimList& list);
// Closes the current list for the display rectangle and starts the next.
void fg_rotate(const int rect[4], int wide_width, int wide_margin, int scale);
// The lists a running generation uses; false when none runs.
bool fg_run_pins(int pins[2]);
// A list the run uses is needed: the run ends with the real frame.
void fg_run_end_for_lists();
// The camera fit a replay places the base list's vertices with.
struct FgPlacement {
    FgCamResult* fit;
    const FgVertexState* states;
    size_t count;        // states held: 3 x the base list's primitives when they belong to it
    FgEdgeGaps* gaps;    // kFgMaxViews of them, or null
};
// Replays the base list's commands into the redirected targets at phase t
// (other: the run's second list, for screen-space elements; wide_target:
// the generation wide framebuffer or 0).
void fg_replay(const FgList* other, const FgList& base, GLuint wide_target, double t, int reprojected,
               const FgPlacement* place);
// Draws the generation target into the window back buffer, ready for the swap.
void fg_compose(const FgList& base, GLuint wide_fbo, GLuint wide_tex, int32_t p1, int32_t p2, int reprojected);
// The picture rectangle fg_compose draws into a W x H window.
PictureRect fg_compose_rect(int wide, int32_t p2, int W, int H);
// 16.16 positions of a replayed triangle into out; 1 when it must take the
// precise path (a coordinate not whole, or depth parameters in force).
int fg_precise_words(const float xs[3], const float ys[3], int depth, int32_t out[6]);
// 1 while a generated frame is being drawn.
int fg_generating();
// The saved drawing state back after a generated frame, with the wide
// target given and the one-triangle flags clear.
void fg_state_apply(const DrawState& saved, GLuint wide_target);
// Reprojection (render thread). rp_resources: 1 when its programs exist (a
// failed build switches the method to replay); rp_free: every GL object and
// key gone.
int rp_resources();
void rp_free();
// Tests: the reprojection's GL objects (0 where none); 1 when its programs are built.
struct RpObjects {
    GLuint programs[3];
    GLuint framebuffers[4];  // the two picture slots, the z image, the older z image
    GLuint textures[4];
    GLuint buffer, arrays[2];
};
int rp_objects_for_test(RpObjects* out);
// Two triangles of z class 0 over a rectangle of z-image pixels; 0 when the
// geometry cannot grow.
int rp_push_quad(float x0, float y0, float x1, float y1);
// 1 when the primitive's vertices are objects moving apart from their view.
int rp_is_car(const FgPrimList& list, uint32_t index, const FgPlacement& place);
// The HUD match flags of the last depth image, one per base primitive.
const uint8_t* rp_hud_flags(uint32_t* count);
// A flip planned with reprojection: the depth image is built again.
void rp_note_flip();
// Copies a display band (source x, top, size in native pixels) of list's
// newer picture into the picture-cache slot not written last; with a
// centre margin of 0 or more (a wide band in wide-fast mode) the centre then
// comes from the VRAM surface at centre_x.
void rp_cache_picture(GLuint src_fbo, int src_x, int list, int top, int width, int height, int scale, int centre_margin,
                      int centre_x);
// Warps the base list's cached picture into the target band at phase t; 1
// when the band holds the reprojected picture.
int fg_reproject(const FgList& base, int base_index, const FgList* older, int older_index, GLuint target, int x,
                 int top, int width, int height, int scale, double t, int margin, const FgPlacement& place);
// What reprojection reports to the runtime: cold cost samples, the method
// falling back for good, and its diagnostics.
void fg_cost_cold_samples(int n);
void fg_method_to_replay();
void fg_note_pz_scale(double scale);
void fg_note_rp_build(uint32_t vertices, double ms);
void fg_note_rp_warp(double ms);
void fg_count_reproject(int ok);
void fg_count_rp_older();
// The older list's depth-and-class image (W x H z-image pixels), from the
// base list's vertex classes; 1 when built.
int rp_build_older(const FgList& base, const FgList& older, int W, int H, int margin, double largest_view_area,
                   const FgPlacement& place);
// Frame generation's run on the render thread.
struct FgFrame {
    int32_t index;  // 1-based
    double phase;   // between the older and the newer real frame
    double handed;  // phase handed to the base list
};
// What the tick consults and does; tests substitute a fake clock and GL side.
struct FgHooks {
    uint64_t (*bp_events)();
    int (*frames_ahead)();
    int (*draw)(const FgFrame& frame);  // 1 when a generated frame is ready to swap
    void (*swap)();
    uint64_t (*now_ns)();
    void (*swap_generated)();  // null: swap
    uint64_t (*producer_wait_ns)();  // null: the ring's
};
// null: the real ones; a null draw or swap in them: the real draw or swaps.
void fg_set_hooks_for_test(const FgHooks* hooks);
struct FgRunView {
    int active;
    int32_t next, n;
    uint64_t due, step;
};
FgRunView fg_run_view();
// Starts a run of n generated frames at the flip (now); the render thread
// then calls fg_tick at once.
void fg_run_start(uint64_t now, int32_t n);
void fg_trip(const char* reason);
int fg_surfaces_ensure(int wide);
void fg_surface_warm(GLuint fbo);
void fg_blit2(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h);
void fg_present_real();
// The cost model's mean and one sample, published under the sequence counter.
void fg_publish_cost(double mean_s, uint64_t sample_ns);
// Context teardown: the targets go and any run ends.
void fg_release();
// Tests: generation targets cannot be allocated while set; the real frame counts as copied.
void fg_fail_surfaces_for_test(int on);
void fg_note_real_copied_for_test();
// Tests: settings, counters, hold-off records and the run back to their start.
void fg_reset_for_test();
// Tests: the generation surface's framebuffer and the scale it was made for.
int fg_surface_for_test(GLuint* fbo);
// Tests: the deferred real frame's framebuffer (0 when none) and its width.
int fg_real_frame_for_test(GLuint* fbo);
int dyn_change_pending();
void dyn_apply_pending();
void local_view_draw(int* x, int* y, int* w, int* h);

}  // namespace kxgl
