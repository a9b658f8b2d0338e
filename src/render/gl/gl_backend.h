// The OpenGL renderer's operation tables, as the GPU's router obtains them.
#pragma once
#include <cstdint>

#include "gpu/gpu_backend.h"

struct SDL_Window;

// GL_BACKEND, or GL_RT_BACKEND while the render thread records; the program
// registers it with the GPU's router.
const GpuBackend* gl_backend_get();
int gl_renderer_texture_banks_supported();

// Services the GPU's primitive preparation asks of the OpenGL renderer
// through its table (gpu/gpu_backend.h gives each slot's meaning).
void gl_renderer_note_wide_triangle_recovery(int oversize);
int gl_renderer_frame_generation();
void gl_renderer_fg_source(const int have[3], const uint32_t words[3][5], const int32_t xs[3],
                           const int32_t ys[3]);
int gl_renderer_pgxp_render_wanted();
int gl_renderer_projective_supported();
void gl_renderer_draw_projected_triangle(const double vertices[3][8], int page, int clut_x,
                                         int clut_y, int raw, int blend, int perspective);
int gl_renderer_select_texture_bank(int bank);
int gl_renderer_select_texture_bank_live_clut(uint32_t bank);
// Deletes the textures of ids first .. first + count - 1 (nothing when first
// or count is 0 or the range passes 65,535).
void gl_renderer_forget_texture_bank_range(uint32_t first, uint32_t count);

// 1 when frame interpolation currently drives the present cadence.
int gl_renderer_interpolation_owns_cadence();

// Frame generation ("Smooth motion"). Switching it or its method while the
// render thread runs borrows the context.
void gl_renderer_set_frame_generation(int on);
// method 1: reprojection, else replay.
void gl_renderer_set_frame_generation_method(unsigned method);
int gl_renderer_frame_generation_method();
// The display refresh rate always; the guest rate only above 1 Hz. Returns 1.
int gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz);
// Holds generation off after a dynamic-resolution event.
void gl_renderer_frame_gen_hold(int over_budget, double seconds);
// Host ns until which generation is held (only ever raised).
uint64_t gl_renderer_frame_gen_hold_until_ns();
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real);
void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* samples, uint64_t* cost_ns);
// The share of a guest frame real rendering may take while frames are generated.
double gl_renderer_frame_gen_real_share();
// The diagnostic JSON fields (no braces); snprintf's result.
int gl_renderer_frame_gen_json(char* buf, int size);

// Presentation services of the OpenGL renderer (the host's present step).
void gl_renderer_flush_cpu_uploads();
void gl_renderer_set_interpolation_suspended(int suspended);
void gl_renderer_present_vram(int x, int y, int w, int h, int filter, int fit);
// 0 when nothing was presented.
int gl_renderer_present_wide_fbo(int x, int y, int h, int filter);
void gl_renderer_present_blank();
// Shows the held image again; 0 when nothing is held or there is no window.
int gl_renderer_present_hold_last();
void gl_renderer_sync_cpu();
// Replaces the bezel behind the picture (null or an empty size removes it);
// 1 on success or removal, 0 without GL or a texture.
int gl_renderer_set_bezel(const uint32_t* rgba, int w, int h);
int gl_renderer_has_bezel();
// Narrows a wide aspect (in/out) to what the texture limit allows for a
// display of display_w columns; 1 when it narrowed it.
int gl_renderer_fit_wide_aspect(int display_w, int* aspect_w, int* aspect_h);
// The present-thread request (slots clamped to 2..4), read when the render
// thread starts; whether the present thread runs.
void gl_renderer_set_present_thread(int enable, int slots);
int gl_renderer_present_thread_active();
void gl_renderer_render_thread_measure(int on);
// 1 while the GL render thread runs.
int gl_renderer_render_thread_active();
// Moves the GL work onto the render thread with max_frames (1..8) frames in
// flight; 1 when it runs, 0 when refused (not eligible, no CPU VRAM) or failed.
int gl_renderer_render_thread_start(int max_frames);
// Once per VBlank after the frame's present: ends a borrow once the thread
// may run again, borrows while it may not, and closes the frame.
void gl_renderer_render_thread_frame_boundary();
// 1 while the emulation thread holds the borrowed context.
int gl_renderer_render_thread_held();
// Ends a borrow now instead of at the frame boundary (the render thread's
// VRAM takes the main one's contents first).
void gl_renderer_render_thread_return();
// The render thread's report as a JSON fragment without braces; the
// characters written (at least size when it was cut short).
int gl_renderer_render_thread_json(char* buf, int size);
// Native-wide triangles recovered while drawing directly.
uint64_t gl_renderer_wide_triangle_recovery_count();
// Off the render thread while it runs: borrows the renderer under `reason`
// (the thread first runs everything queued); otherwise returns at once.
void gl_renderer_render_thread_sync(const char* reason);
// Reads the displayed area (VRAM x, y, w, h) at the internal resolution into
// out (capacity pixels, 0x00RRGGBB); the pixel count read, 0 or less when none.
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* out, int capacity);
// visible_w: the columns of the image shown (0: all).
void gl_renderer_present(const uint32_t* pixels, int w, int h, int filter, int fit, int visible_w, uint64_t cycle,
                         uint64_t frame, uint64_t snapshot_loads, uint64_t stream_generation,
                         uint32_t stream_start_lba, uint32_t delivered_lba, uint32_t mdec_decodes);
// Start-up set-up of the OpenGL renderer.
// 1 when the context, entry points, programs and surfaces came up on the
// window; 0 when OpenGL cannot run.
int gl_renderer_init_context(SDL_Window* window);
void gl_renderer_shutdown();
void gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual();
void gl_renderer_set_dynamic_resolution(int on);
// Stops the render and present threads if they run and gives the GL work
// back to the emulation thread.
void gl_renderer_render_thread_stop();
void gl_renderer_set_swap_interval(int interval);
// A GL context is current on one thread at a time: 0 releases it from the
// calling thread, 1 makes it current there (the emulation thread takes it
// for the run and gives it back before it ends).
void gl_renderer_context_to_thread(int take);
// -2 without a context or when the driver cannot tell.
int gl_renderer_get_swap_interval();
// Tests: 1 makes the drawing programs fail to compile at the next
// initialisation, as a driver that rejects them would.
void gl_renderer_test_break_programs(int on);

// CPU/GL coherency of VRAM.
// Uploads the whole CPU VRAM again (after a state or snapshot load).
void gl_renderer_restage_vram_after_savestate();
void gl_renderer_set_hd_texture_mode(int on);
// ARGB picture of a VRAM area at the effective scale; the pixel count.
int gl_renderer_capture_display_hires(uint32_t* dst, int stride, int x, int y, int w, int h);
// The 16-bit words of a VRAM rectangle as GL has them (rows of w words);
// 0 for a rectangle outside VRAM or without a pipeline.
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* dst);
// While the render thread records, the peek is queued and runs later: dst
// must stay valid until the ring has been drained (a frame marker reached, a
// borrow or a stop). 0 when it could not be queued or peeked.
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* dst);
void gl_renderer_present_probe_reset();
// Each counter asked for is returned and zeroed; the redraw countdown is
// returned as it stands.
void gl_renderer_present_probe_take(uint64_t* skipped, uint64_t* presented, uint64_t* marks, int* redraw_countdown);
// 1 when a 16 x 16 cell of the rectangle changed since the present path
// last cleared it.
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);
// Marks every present cell changed and restarts the redraw countdown.
void gl_renderer_invalidate_present();
// Temporal frame blending: on when enable is set and 1 <= guest <= present
// <= 1000 (present 0: the host rate, raised to the guest rate); mode 1
// change-adaptive, 2 hold, else linear.
void gl_renderer_set_interpolation(int enable, int mode, double host_hz, int present_hz, double guest_hz);
void gl_renderer_set_interpolation_blend(int mode);
// Source 1 follows the guest's frame flips.
void gl_renderer_set_interpolation_source(int source);
// Each output may be null.
void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* capture_state, double* host_hz,
                                    double* present_hz, uint64_t* blended);
void gl_renderer_interpolation_source_diag(int* flip_aware, int* vblanks_per_flip, uint64_t* captures,
                                           uint64_t* duplicates);

// Renderer diagnostics for the debug server and the render-pass code.
// Compares GL's VRAM with the CPU copy: 0 on failure, else 1 + the samples
// taken (up to 8: x, y pairs and GL word, CPU word pairs); bounds are min x,
// min y, max x, max y of the differences.
int gl_renderer_vram_diff(int* count, int32_t* bounds, int32_t* samples, uint16_t* sample_values);
// upload: queued count and the queued rectangles' bounding box; pack: valid
// flag and the pending-pack rectangle. Any output may be null.
void gl_renderer_diag(int* gl_written, int32_t* upload, int32_t* pack);
uint64_t gl_renderer_perf_prim_split(double* textured_fraction);
void gl_renderer_scene_prim_counts(uint64_t* prims, uint64_t* textured);
// filter -1 all frames, 1 native-wide frames, 0 4:3 frames; out holds 18
// doubles. Returns the records used.
int gl_renderer_perf_aggregate(int filter, double* out);
int gl_renderer_perf_latest_gpu(double* scene_ms, double* present_ms, int* age);
void gl_renderer_set_ws_ablate(int mode);
int gl_renderer_get_ws_ablate();

// Renderer settings. Setters normalise what they are given; getters return
// the stored value. Settings outlive the context and the render thread.
// Post anti-aliasing: 0 off, 1 fxaa, 2 fxaa_hq (anything else off); 1.
int gl_renderer_set_post_aa(int mode);
int gl_renderer_post_aa();
uint64_t gl_renderer_post_aa_passes();
// The GPU time of post anti-aliasing is not measured: 0.
uint64_t gl_renderer_post_aa_gpu_us();
// Post effects: the user's preset path (empty: off; PSX_POST_SHADER, when
// set, fixes it for the run), bloom strength 0..2 (PSX_BLOOM replaces it).
void gl_renderer_set_post_shader(const char* path);
int gl_renderer_post_shader_loaded();
// The user preset's report as JSON members; its length, or 0 with an empty
// buffer when it does not fit.
int gl_renderer_post_shader_debug(char* buf, int size);
void gl_renderer_set_bloom(float strength);
float gl_renderer_get_bloom();
struct GlBloomDebug {
    float strength, threshold;
    uint64_t passes;
    uint64_t timed;  // timing values are always 0
    double us_mean;
    uint64_t gen_timed;
    double gen_us_mean;
    uint64_t reused;
};
// Applies a strength within 0..2 and a positive threshold; fills out when given.
void gl_renderer_bloom_debug(GlBloomDebug* out, float strength, float threshold);
// A named uniform override for every post-effect pass declaring it (at most
// 16 names below 32 characters; non-finite values are ignored).
void psx_host_set_post_uniform(const char* name, float a, float b, float c, float d);
void gl_renderer_set_pgxp_depth(int on);
int gl_renderer_get_pgxp_depth();
void gl_renderer_set_pgxp_color_perspective(int on);
int gl_renderer_get_pgxp_color_perspective();
// 0..2, clamped.
void gl_renderer_set_pgxp_seam(int mode);
int gl_renderer_get_pgxp_seam();
void gl_renderer_set_pgxp_depth_threshold(float threshold);
// Depth-buffer clears by reason: first use, draw area, fill, depth jump, present.
void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]);
// Depth clears, depth-tested triangles, seam expansions; any output may be null.
void gl_renderer_pgxp_render_stats(uint64_t* clears, uint64_t* tested, uint64_t* seams);
// anisotropy clamped to 1..16.
void gl_renderer_set_texture_lod(int lod, int anisotropy);
int gl_renderer_texture_lod();
int gl_renderer_anisotropy();
void gl_renderer_set_accurate_blending(int on);
int gl_renderer_accurate_blending();
// 1 or 2; anything else turns dithering off.
void gl_renderer_set_dithering(int mode);
int gl_renderer_dithering();
void gl_renderer_set_fmv_chroma_smoothing(int on);
int gl_renderer_fmv_chroma_smoothing();
uint64_t gl_renderer_fmv_chroma_frames();
void gl_renderer_note_present_depth24(int is24);
// 0..3; any other value keeps the current filter.
void gl_renderer_set_fmv_filter(int filter);
// Non-positive parts give 4:3.
void gl_renderer_set_display_aspect(int w, int h);
// strength clamped to 0..1.
void gl_renderer_set_scanlines(int on, float strength);
int gl_renderer_get_scanlines(float* strength);
// Non-finite gives 1.0; clamped to 0.5..3.0, and within 0.005 of 1.0 is 1.0.
void gl_renderer_set_post_gamma(float gamma);
float gl_renderer_get_post_gamma();
int gl_renderer_vendor_is_nvidia();

// Diagnostic rings and counters.
uint64_t gl_renderer_coh_total();
// Coherency event sequence (u32 frame, u16 kind, u16 x0, y0, x1, y1); 0 with
// out untouched when not logged yet or overwritten.
int gl_renderer_coh_get(uint64_t sequence, uint8_t out[16]);
uint64_t gl_renderer_pres_total();
// The present record: a ring entry, 36 bytes as a reader copies it; colours
// and error are filled only while PSX_GL_PRESENT_PROBE is "1".
struct GlPresentRecord {
    uint32_t frame, ticks;
    uint8_t kind;
    uint8_t window_rgb[3];
    int16_t gl_error;
    int16_t vram_x, vram_y, src_w, src_h;
    int16_t pic_x, pic_y, pic_w, pic_h;
    uint8_t source_rgb[3];
    uint8_t source_sampled;
};
static_assert(sizeof(GlPresentRecord) == 36);
// Present record sequence; 0 with out untouched when not written yet or
// overwritten.
int gl_renderer_pres_get(uint64_t sequence, uint8_t out[36]);
// "measured" and the 64 swap-gap buckets; cut off at the buffer's end.
int gl_renderer_swap_timing_json(char* buf, int size);
// The present thread's statistics as one JSON member.
int gl_renderer_present_thread_json(char* buf, int size);
// The render thread's frame-cost counters: CPU, GPU and frame-time totals in
// ns, measured frames, discarded measurements, frames whose GPU time was
// read. Nothing for a null pointer.
void gl_renderer_render_thread_costs(uint64_t out[6]);
// The internal-scale report, in this order.
struct GlScaleInfo {
    int32_t requested, active, largest_allowed, max_texture, clamp_reasons, alloc_retries, budget_mib;
    int32_t surface_w, surface_h, window_w, window_h, level, hires_windows;
    int32_t tile_start, tile_width, tile_px_w, tile_px_h, tiles_allocated, tile_count, tiles_mib;
    int32_t dyn_ceiling;
};
void gl_renderer_scale_info(GlScaleInfo* out);
// The HD movie report.
int gl_renderer_fmv_hd_debug_json(char* buf, int size);
// Textured flushes in total, then by break reason.
void gl_renderer_batch_diag(uint64_t out[9]);
// The used entries of a flush-site table (0 textured, else flat) in slot
// order, at most max; the number copied.
int gl_renderer_batch_sites(int table, int32_t* sites, uint64_t* counts, int max);
// Upload calls, rectangles, pixels, then CPU, texture and draw ticks.
void gl_renderer_runtime_diag(uint64_t out[6]);
// GL-to-CPU readbacks, primitives mirrored on the CPU.
void gl_renderer_readback_diag(uint64_t out[2]);
// HD replacement textures.
void gl_renderer_clear_hd_texture_cache();
// 1 with the image size when the keys' texture is cached.
int gl_renderer_hd_texture_cached(uint64_t first, uint64_t second, int* width, int* height);


// Live internal-scale changes (dynamic resolution and the video settings).
struct DynresStats {
    uint32_t scale, ceiling, pending;
    uint64_t steps, deferred, refused;
    uint32_t last_from, last_to;
    double last_total_ms, drain_ms, reseed_ms, rects_back_ms, wide_ms;
    uint32_t rects_kept;
    uint64_t surface_reallocs, wide_reallocs;
};
// 0 unless the renderer is up and dynamic resolution is on.
int gl_renderer_dynamic_resolution_ceiling();
// Clamps to 1..ceiling and leaves the step for the next present (or the
// render thread); 0 without a ceiling.
int gl_renderer_request_internal_scale(int scale);
// 1 when the renderer now draws at the scale (or the render thread will).
int gl_renderer_step_internal_scale_now(int scale);
int gl_renderer_internal_scale_live_capable();
// The scale reached, 0 when refused.
int gl_renderer_set_internal_scale_live(unsigned scale);
void gl_renderer_dynres_stats(DynresStats* out);
// Interpolation waits, render-pass cost, interpolated present time without
// swap, swap time, interpolated presents, swaps (while dynamic resolution is on).
void gl_renderer_host_ledger(uint64_t out[6]);
