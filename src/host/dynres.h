// Dynamic resolution: lowers the internal scale when the host cannot keep up
// and raises it again when there is proven headroom.
#pragma once

// Rebuilds both controllers from the renderer's ceiling and the session
// floor (start-up and after every live internal-resolution change).
void dynres_setup();
// After a live internal-resolution change; old_display is the display flag
// before it.
void dynres_after_resolution_change(int old_display);
// Whether dynamic resolution is enabled.
int dynres_enabled();
