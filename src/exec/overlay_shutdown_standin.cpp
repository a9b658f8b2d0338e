// Least overlay shutdown: no compile or capture runs, so there is nothing to
// stop or write.
#include "exec/overlay_shutdown.h"

void autocompile_shutdown() {}
void overlay_autocapture_shutdown() {}
void overlay_capture_wait_pending(const char*) {}
void overlay_capture_write_json() {}
