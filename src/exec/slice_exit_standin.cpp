// Until slices record these facts of their exit, they read 0.
#include "exec/precise_slice.h"

extern "C" {
uint32_t g_slice_exit_dispatchable = 0;
uint32_t g_slice_exit_dirty = 0;
uint32_t g_slice_exit_in_text = 0;
uint32_t g_slice_exit_want = 0;
}
