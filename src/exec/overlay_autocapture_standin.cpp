// Least auto-capture: no overlay capture exists in this build, so the tick
// does nothing.
#include "exec/overlay_autocapture.h"

void overlay_autocapture_tick() {}
