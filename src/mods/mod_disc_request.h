// A disc change that a mod asks the host for (multi-disc games).
#pragma once
#include <cstdint>

struct ModDiscRequest {
    int32_t pending;  // 1 when a disc change is asked for this frame
    int32_t disc;     // the wanted disc, 0-based
};
// Fills the request of this frame; pending stays 0 when there is none.
void mod_runtime_disc_request(ModDiscRequest* out);

// A plugin's answer to the disc request of a frame.
using ModDiscRequestProvider = void (*)(ModDiscRequest* out);
// Kept only when a plugin's activation callback registers it offline; null
// always clears it.
void psx_mod_set_disc_request_provider(ModDiscRequestProvider provider);
