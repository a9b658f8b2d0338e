// Least disc request: no mod can ask for a disc change yet.
#include "mods/mod_disc_request.h"

void mod_runtime_disc_request(ModDiscRequest* out) {
    if (out) *out = ModDiscRequest{0, 0};
}
