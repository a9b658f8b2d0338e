// Least lockstep read-suppression bracket: a nesting counter over
// g_ls_suppress_record that never drops below zero.
#include "core/exec_services.h"

extern "C" {
void ls_suppress_begin(int) { ++g_ls_suppress_record; }
void ls_suppress_end(void) {
    if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}
}
