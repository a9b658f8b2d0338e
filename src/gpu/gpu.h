// GPU front end: the device entry points beyond the register ports of
// gpu_services.h, the getters over its state, the enhancement switches and
// the diagnostics the debug server reads.
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstdint>

// Device entry points.
void gpu_init();
void gpu_set_power_on_video_mode(int pal);
void gpu_reset_state(int clear_vram);
void gpu_write_gp0_body(uint32_t word);
// Current linked-list node of the word about to be written (16 bits).
void gpu_set_list_node(uint32_t node);

// Display and mode getters.
int gpu_video_standard_is_pal();
int gpu_display_is_interlaced();
int gpu_display_is_depth24();
// Row parity (0 or 1) that drawing must not touch while the display is
// 480-line interlaced and drawing to the displayed field is off; else -1.
int gpu_raster_skipped_row();
void gpu_get_draw_area(int32_t out[6]);
void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* hres1,
                        uint32_t* hres2);
void gpu_observer_video_state(uint32_t out[5]);
int gpu_draw_timing();
void gpu_set_draw_timing(int on);

// The visible picture of the current frame.
struct GpuDisplayInfo {
  int32_t display_x;        // VRAM origin
  int32_t display_y;
  int32_t width;            // pixels, at most 640
  int32_t height;           // lines of the visible range
  int32_t screen_height;    // output frame the picture is placed in
  int32_t screen_origin_y;  // first output row of the picture in that frame
  int32_t source_offset_y;  // first VRAM row relative to display_y (24-bit)
  int32_t screen_offset_y;  // offset of the range from the standard's centre
  int32_t depth24;
  int32_t disabled;
  int32_t placed_on;  // a small 15-bit picture placed inside the full screen
  int32_t placed_width, placed_height;
  int32_t placed_x, placed_y;
};
static_assert(sizeof(GpuDisplayInfo) == 60, "GpuDisplayInfo is fifteen 32-bit fields");
void gpu_get_display_info(GpuDisplayInfo* out);
// Width of the visible picture from the horizontal display range and the
// resolution bits, at most 640.
int gpu_display_mode_width();
// Dot-clock divider of a horizontal resolution code (10, 8, 5, 4).
int gpu_dot_clock_divider(uint32_t hres1);

// VBlank and the deferred present.
void gpu_set_vblank_callback(void (*fn)());
void gpu_vblank_arm_deferred_present();
int gpu_vblank_present_pending();
void gpu_vblank_release_present_flush_guard();
// Drawing-offset statistics of the last frame that set an offset.
extern int32_t g_doff_min_last;
extern int32_t g_doff_max_last;
extern uint32_t g_doff_cnt_last;

// 24-bit (movie) pictures.
void gpu_set_depth24_crop_to_picture(int on);
int gpu_depth24_crop_to_picture();
uint32_t gpu_depth24_rgb_limit(uint32_t display_x, uint32_t width);
void gpu_depth24_upload_span_reset();
int gpu_depth24_present_hold_tick();
void gpu_depth24_on_savestate_loaded();
// One ARGB row (count pixels) of a 24-bit picture.
void gpu_depth24_present_row(const GpuDisplayInfo* info, uint32_t line, uint32_t* out,
                             uint32_t count);
// The picture into stride x screen_height ARGB pixels; returns rows staged.
int gpu_depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* out, uint32_t stride,
                              uint32_t right_keep);
// A placed 15-bit picture into placed_width x placed_height ARGB pixels.
int gpu_display_stage_placed(const GpuDisplayInfo* info, uint32_t* out);

// Screen colour model: display pixels as 8-bit RGB.
void gpu_set_screen_kind(int kind);
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, uint32_t x, uint32_t y, uint8_t* r,
                           uint8_t* g, uint8_t* b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, uint32_t x, uint32_t y);
// The same for `width` pixels of display row y, in one call.
void gpu_display_row_argb(const GpuDisplayInfo* info, uint32_t y, uint32_t* out, uint32_t width);
void gpu_display_pixel_rgb_in(const uint16_t* vram, const GpuDisplayInfo* info, uint32_t x,
                              uint32_t y, uint8_t* r, uint8_t* g, uint8_t* b);
int screen_kind_from_name(const char* name, int* kind_out);
struct ColorLutParams {
  int32_t kind;
  double gamma_adjust;  // negative: the kind's default
  int32_t target_gamut; // 1 Display P3, else sRGB
};
// 98,305 bytes: RGB per 15-bit colour, then the pass-through flag.
uint8_t* color_lut_create(const ColorLutParams* params);
void color_lut_destroy(uint8_t* table);
int color_lut_is_passthrough(const uint8_t* table);
void color_lut_map555(const uint8_t* table, uint32_t c, uint8_t* r, uint8_t* g, uint8_t* b);

// Enhancement switches.
int gpu_render_projective_begin();
void gpu_render_projective_end();
uint32_t gpu_ws_native_wide_projection_correction(uint64_t* count_out);
void gpu_texture_correction_set(int on);
int gpu_texture_correction_enabled();
int gpu_texture_correction_hits();
void gpu_texture_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction,
                                  uint64_t* no_source, uint64_t* no_depth);
void gpu_arm_shaded_quad_capture();
uint32_t gpu_get_shaded_quad_capture(const uint32_t (**out)[12]);
// PGXP on/off from texture correction, geometry correction, precise NCLIP
// and native-wide projection correction.
void gpu_pgxp_apply_enable_rule();

// Counters the drawing code advances.
extern uint64_t g_gpu_nw_proj_corr_count;
extern uint64_t g_gpu_tc_stats[5];  // attempts, armed, no_correction, no_source, no_depth
extern uint32_t g_gpu_quad_capture_armed;
extern uint32_t g_gpu_quad_capture_count;
extern uint32_t g_gpu_quad_capture[32][12];
extern uint64_t g_pollhack_vblank_count;

// Diagnostics.
uint32_t gpu_get_opcode_count(uint32_t op);
uint64_t gpu_get_gp0_count();
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env,
                       uint64_t* copy);
int gpu_gp0_command_word_count(uint32_t op);
void gpu_gp0_ring_set_frozen(int frozen);
uint32_t gpu_gp0_ring_total();
uint32_t gpu_gp0_ring_capacity();
uint32_t gpu_gp0_ring_max_words();
uint32_t gpu_gp0_ring_dump_frame(uint32_t frame, uint32_t* out, uint32_t capacity);
void gpu_gp0_ring_frame_span(uint32_t* oldest, uint32_t* newest);
uint32_t gpu_get_a0_count();
int gpu_get_a0_history(uint32_t i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h,
                       uint32_t* fw0, uint32_t* fw1, int32_t* words);
int gpu_get_a0_extra(uint32_t i, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1,
                     uint32_t stack[10]);
int gpu_get_a0_src(uint32_t i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame);
uint64_t gpu_get_c0_total();
uint32_t gpu_get_c0_count();
int gpu_get_c0_history(uint32_t i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h,
                       uint32_t* func, uint32_t* sp, uint32_t* s1, uint32_t* fw0, uint32_t* fw1,
                       int32_t* reads);
uint32_t gpu_get_c0_frame(uint32_t i);

// Widescreen primitive census.
struct GpuCensusRecord {
  uint32_t frame;
  uint32_t src_addr;
  int16_t cam_x, cam_y, x, y, x_min, x_max, base_x;
  uint8_t opcode;
  uint8_t tagged;
};
static_assert(sizeof(GpuCensusRecord) == 24, "census record is 24 bytes");
// The ring is allocated on the first record; without memory the census
// switches itself off.
void gpu_ws_census_set(int on);
int gpu_ws_census_enabled();
// The census switch as the per-command bookkeeping reads it.
extern int g_gpu_ws_census_on;
// Replaces the ring allocation (null: the normal one; a ring returned must
// come from new[]) and drops the current ring, for tests.
void gpu_ws_census_set_allocator_for_test(GpuCensusRecord* (*alloc)(size_t count));
uint64_t gpu_ws_census_seq();
void gpu_ws_census_append(const GpuCensusRecord& record);
int64_t gpu_ws_census_dump(uint32_t first, uint32_t last, std::FILE* out);
