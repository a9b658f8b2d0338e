// Launch-stage timing marks.
#pragma once

// Records a named launch stage. With PSX_LAUNCHER_BOOT_TIMING (or else
// LNG_BOOT_TIMING) set to a value not beginning with "0", prints the time
// since the previous mark and since the first to standard error.
void launcher_boot_timing_mark(const char* stage);
