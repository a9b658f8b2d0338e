// Least widescreen linked-list services: there is no prepass or UI grouping
// yet, so list starts, ends, nodes and headers are not looked at.
#include "gpu/gpu_ws.h"

void gpu_ws_begin_linked_list(uint32_t) {}
void gpu_ws_end_linked_list() {}
void gpu_set_gp0_linked_list_node(uint32_t, uint32_t) {}
void gpu_ws_prepass_linked_list(uint32_t) {}
void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}
