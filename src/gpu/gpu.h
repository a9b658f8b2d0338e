// GPU front end: the device entry points beyond the register ports of
// gpu_services.h, the getters over its state, the enhancement switches and
// the diagnostics the debug server reads.
#pragma once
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

// The displayed picture as the display code describes it.
struct GpuDisplayInfo {
  int x, y;           // VRAM origin
  int width, height;  // displayed pixels and lines
  int depth24;
  int disabled;
};
void gpu_get_display_info(GpuDisplayInfo* out);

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
void gpu_ws_census_set(int on);
uint64_t gpu_ws_census_seq();
void gpu_ws_census_append(const GpuCensusRecord& record);
int64_t gpu_ws_census_dump(uint32_t first, uint32_t last, const char* path);
