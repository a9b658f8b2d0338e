// Widescreen services of the GPU front end that the GTE and the GPU's own
// command path read or notify.
#pragma once
#include <cstdint>

// Scene detector: n vertices projected by RTPS (1) or RTPT (3).
void psx_ws_note_gte_project(int n);
// 1 while the current frame is presented as native 4:3.
int gpu_ws_present_native_43();
// Screen position of a projected vertex, for widescreen tagging.
void gpu_ws_note_gte_sxy(int x, int y);
// 1 when precise NCLIP decisions are wanted.
int gpu_ws_precise_nclip_enabled();
// 1 while a render pass maps through the pose's projective scale.
int gpu_render_projective_enabled();

// Detector start values (at the start of a GPU reset) and the further start
// values set at its end.
void gpu_ws_detector_reset();
void gpu_ws_reset_start_values();
// Widescreen mode: 0 off, 2 native-wide.
int gpu_ws_mode();
// The display was switched off: the next reveal clears the wide margins.
void gpu_ws_note_display_off();
// Re-aims native-wide drawing after a drawing-area change.
void ws_nw_sync_target();
// Netplay local viewport: 1 with its base X, width and display height when active.
int ws_local_viewport_layout(int* base_x, int* width, int* display_height);
// Widescreen tag tables: cleared on reset; the current primitive is tagged world.
void gpu_ws_tag_tables_clear();
int ws_tagged_world_primitive();
// 2D-background host arena: 1 with base and size when one is configured.
int gpu_ws_bg_arena(uint32_t* base, uint32_t* size);
// Per-command widescreen bookkeeping; returns how often the command is
// dispatched (2 for the shared split-screen UI, else 1).
int gpu_ws_command_bookkeeping(uint32_t opcode);
// Linked-list DMA: node rank reset at the start and end of a list, the rank
// step of a node (count 0 adds 1), the widescreen prepass over a list ahead
// of execution and its header and node checks.
void gpu_ws_begin_linked_list(uint32_t address);
void gpu_ws_end_linked_list();
void gpu_set_gp0_linked_list_node(uint32_t address, uint32_t count);
void gpu_ws_prepass_linked_list(uint32_t address);
void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t count);
