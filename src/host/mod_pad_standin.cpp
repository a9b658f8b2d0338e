// Least mod pad services: no mod registers a source or a transform yet.
#include "host/mod_pad.h"

int mod_pad_transform_initial_type(int) { return -1; }
int mod_controller_source_present(int) { return 0; }
int mod_controller_source_connected(int) { return 0; }
bool mod_controller_source_sample(int, PSXModControllerState*, int32_t* release) {
    if (release) *release = 0;
    return false;
}
int mod_pad_transform_run(int, const PSXModPadFrame*, const PSXModPadOutput*, PSXModPadOutput*) { return 0; }
