// A disc change that a mod asks the host for (multi-disc games).
#pragma once

// Called by the host every frame: non-zero asks for the disc written to
// `disc` (0-based); otherwise `disc` is set to 0.
int mod_runtime_disc_request(int* disc);

// A plugin's answer to the disc request of a frame, in the same form.
using ModDiscRequestProvider = int (*)(int* disc);
// Kept only when a plugin's activation callback registers it offline; null
// always clears it.
void psx_mod_set_disc_request_provider(ModDiscRequestProvider provider);
