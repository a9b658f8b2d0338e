// The diagnostic product, built on the first request for it.
#pragma once

// Builds <root>/build-diagnostic; 1 with the product in `out` (1,300 bytes),
// 0 with the reason in `err` (512 bytes).
int host_build_diagnostic_on_demand(char* out, char* err);
