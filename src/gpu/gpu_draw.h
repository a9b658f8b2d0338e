// Drawing commands and the CPU-to-VRAM data path, as the GP0 dispatch and
// the port call them.
#pragma once
#include <cstdint>

// Polygons (20-3F), single lines (40-47, 50-57) and rectangles (60-7F) from
// the words in gp0_cmd_buf.
uint32_t gp0_exec_polygon(uint32_t opcode);
uint32_t gp0_exec_line(uint32_t opcode);
uint32_t gp0_exec_rect(uint32_t opcode);
// One data word (two pixels) of the current CPU-to-VRAM transfer.
void gpu_vram_write_word(uint32_t word);
// Finishes the current CPU-to-VRAM transfer and hands it to the renderer.
void gp0_commit_cpu_to_vram();

// Whether vertex X of the current command is 16-bit instead of 11-bit.
bool gpu_vertex_x_wide();
// Budget cost of one triangle of a polygon command (second: vertices 1-3);
// -1 when the edges cannot be placed.
int32_t gpu_triangle_cost(const uint32_t* words, int second, int skip, int clip_x1, int clip_y1,
                          int clip_x2, int clip_y2, int ox, int oy, bool check_mask);
