// Least node-rank restore: the widescreen linked-list bookkeeping keeps no
// rank yet, so there is nothing to restore.
#include "gpu/gpu_ws.h"

void gpu_ws_restore_linked_list_rank(uint32_t) {}
