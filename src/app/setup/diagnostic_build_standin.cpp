// Least diagnostic build: the toolkit tool is not driven yet, so the build
// never happens and the caller starts the normal product.
#include "app/setup/diagnostic_build.h"

#include <cstdio>

int host_build_diagnostic_on_demand(char* out, char* err) {
    if (out) out[0] = '\0';
    if (err) std::snprintf(err, 512, "the diagnostic build is not available in this build");
    return 0;
}
