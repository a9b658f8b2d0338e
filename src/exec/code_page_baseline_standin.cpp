// Least code-page baseline: no baseline is kept yet, so there is nothing to
// forget at game start.
#include "core/exec_services.h"

extern "C" void psx_code_page_baseline_clear(void) {}
