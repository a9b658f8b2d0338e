// The GPU's register and command state, shared by the files of the GPU front
// end (registers, GP0 port, command dispatch, display). Other areas use the
// functions of gpu.h and gpu_services.h instead.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gpu/gpu_backend.h"

// Field names follow the GPU state dump. Flags hold 0 or 1.
struct GpuState {
  // Draw mode and drawing environment (GP0 E1-E6).
  uint32_t texpage_x;
  uint32_t texpage_y;
  uint32_t semi_transparency;
  uint32_t texpage_colors;
  uint32_t dither_enabled;
  uint32_t draw_to_display;
  uint32_t texture_disable;
  // Draw mode bits 12 and 13: textured rectangles read their texels from U
  // (V) downwards. Polygons ignore them.
  uint32_t rect_flip_x;
  uint32_t rect_flip_y;
  uint32_t texture_window_value;
  uint32_t set_mask_bit;
  uint32_t check_mask_bit;
  uint32_t draw_area_left;
  uint32_t draw_area_top;
  uint32_t draw_area_right;
  uint32_t draw_area_bottom;
  int32_t draw_offset_x;
  int32_t draw_offset_y;

  // Display control (GP1).
  uint32_t display_area_x;
  uint32_t display_area_y;
  uint32_t h_display_x1;
  uint32_t h_display_x2;
  uint32_t v_display_y1;
  uint32_t v_display_y2;
  uint32_t hres1;
  uint32_t hres2;
  uint32_t vres;
  uint32_t video_mode;
  uint32_t display_depth;
  uint32_t vertical_interlace;
  uint32_t reverse_flag;
  uint32_t display_disabled;
  uint32_t interlace_field;
  uint32_t lcf;
  uint32_t irq1_flag;
  uint32_t dma_direction;

  // Read-back and GP0 command state.
  uint32_t gpuread_latch;
  uint32_t gpuread_data_last;
  uint32_t gp0_state;
  uint32_t gp0_cmd_buf[16];
  uint32_t gp0_words_collected;
  uint32_t gp0_words_needed;
  uint32_t gp0_next_source_addr;
  uint32_t gp0_cmd_source_addr;
  // 24-bit colours, so that a Gouraud poly-line is shaded from the colours
  // the commands gave (the snapshot keeps them in 15 bits).
  uint32_t polyline_color;
  uint32_t polyline_prev_c;
  int32_t polyline_prev_x;
  int32_t polyline_prev_y;
  uint32_t polyline_semi_trans;
  uint32_t polyline_has_prev;
  uint32_t vram_write_x;
  uint32_t vram_write_y;
  uint32_t vram_write_w;
  uint32_t vram_write_h;
  uint16_t vram_write_col;
  uint16_t vram_write_row;
  uint32_t vram_write_remaining;
  uint32_t vram_read_active;
  uint32_t vram_read_x;
  uint32_t vram_read_y;
  uint32_t vram_read_w;
  uint32_t vram_read_h;
  uint16_t vram_read_col;
  uint16_t vram_read_row;

  // GPUSTAT's bits 0-25 and 29-30, which only the draw mode, display and DMA
  // fields make; every writer of those fields calls
  // gpu_status_fields_changed, and a status read rebuilds the word only then.
  uint32_t status_fields;
  uint32_t status_stale = 1;
};

// GP0 states.
enum : uint32_t {
  GP0_IDLE = 0,
  GP0_GATHER = 1,
  GP0_VRAM_WRITE = 2,
  GP0_POLYLINE_FLAT = 3,
  GP0_POLYLINE_SHADED = 4,
};

// The bounded FIFO of the optional timing model, in its snapshot layout.
struct GpuFifoModel {
  uint32_t fifo_words[16];
  uint32_t fifo_sources[16];
  uint32_t fifo_nodes[16];
  uint32_t fifo_count;
  int32_t fifo_budget;
  uint64_t fifo_clock;
};
static_assert(sizeof(GpuFifoModel) == 208, "FIFO record is 208 bytes");

// The draw-time and FIFO models.
struct GpuTiming {
  GpuFifoModel fifo;
  int fifo_model;   // 0 off, 1-3 the reference profiles
  int fifo_on;
  int draw_timing;  // draw-time model switch
  uint32_t stall_pending;
  int32_t stall_threshold;
  int32_t quad_second_cost;
  int32_t draw_budget;
  uint64_t draw_clock;
  uint64_t draw_busy_until;
  uint32_t reserved_fifo_words[2];  // kept in the snapshot block
  uint16_t list_node;               // linked-list node of the word being written
};

// Display staging and split-screen bookkeeping that the VBlank code owns;
// GP1 and reset touch it.
struct GpuDisplayStaging {
  uint32_t depth24_upload_limit;
  uint32_t last_vertical_span;
  uint32_t depth24_present_hold;
  uint32_t depth24_present_hold_active;
  uint8_t depth24_rows[512];
  uint32_t movie_latch;
  uint32_t half_drawn_left;
  uint32_t half_drawn_right;
  uint32_t split_age_left;
  uint32_t split_age_right;
  int32_t split_noted_w;  // display size at the last split note, 0 = none
  int32_t split_noted_h;
  int32_t split_vblank_w;  // display size remembered at the last VBlank
  int32_t split_vblank_h;
};

// Command counters.
struct GpuCounters {
  uint32_t opcode_count[256];
  uint64_t gp0_words;
  uint64_t gp0_nop, gp0_fill, gp0_draw, gp0_env, gp0_copy;
};

// Transfer histories (diagnostic).
struct GpuA0Record {
  uint16_t x, y, w, h;
  uint32_t data[4];
  int32_t words;
  uint32_t func, sp, ra, s1, s2, a0, a1, frame;
  uint32_t stack[10];
};
static_assert(sizeof(GpuA0Record) == 100, "CPU-to-VRAM record is 100 bytes");

struct GpuC0Record {
  uint16_t x, y, w, h;
  uint32_t func, sp, s1;
  uint32_t data[4];
  int32_t reads;
  uint32_t frame;
};
static_assert(sizeof(GpuC0Record) == 44, "VRAM-to-CPU record is 44 bytes");

struct GpuHistory {
  GpuA0Record a0_history[128];
  uint32_t a0_count;
  int32_t a0_current;  // record receiving data words, -1 for none
  GpuC0Record c0_history_fwd[256];
  uint64_t c0_total;
  int32_t c0_current;  // record receiving read words, -1 for none
  int32_t c0_latest;
};

extern GpuState g_gpu;

inline void gpu_status_fields_changed() { g_gpu.status_stale = 1; }
extern GpuTiming g_gpu_timing;
extern GpuDisplayStaging g_gpu_disp;
extern GpuCounters g_gpu_counters;
extern GpuHistory g_gpu_history;
// The last four distinct display X origins written by GP1(05).
extern uint32_t g_gpu_display_x_history[4];
extern uint32_t g_gpu_display_x_count;
// GPUSTAT reads since the last VBlank (the VBlank code zeroes it).
extern uint32_t g_gpu_gpustat_poll_count;
// Drawing-offset statistics of the current frame.
extern int32_t g_doff_min_this;
extern int32_t g_doff_max_this;
extern uint32_t g_doff_cnt_this;

inline int32_t gpu_sext11(uint32_t v) { return int32_t(v << 21) >> 21; }

// Module-internal operations shared between the GPU files.
void gpu_timing_reset();           // draw-time budget and FIFO reset
void gpu_draw_budget_reset();      // draw-time budget only
void gpu_fifo_reset();             // FIFO only
void gp0_execute_command();
uint32_t gp0_dispatch_command(uint32_t opcode);
int gp0_command_word_count(uint32_t opcode);
int32_t gpu_queue_command_cost();
// Halts with a formatted message (96 bytes at most).
[[noreturn]] void gpu_halt_fmt(const char* fmt, uint32_t a, uint32_t b);
uint32_t gp0_exec_fill_rect();
uint32_t gp0_exec_draw_mode();
uint32_t gp0_exec_draw_area_tl();
uint32_t gp0_exec_draw_area_br();
uint32_t gp0_exec_draw_offset();
// Split-screen observation made on every drawing-area change.
void split_trace_note_draw_area();
