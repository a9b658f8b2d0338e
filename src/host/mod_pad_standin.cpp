// Least mod pad services: no mod registers a source or a transform yet.
#include "host/mod_pad.h"

int mod_pad_transform_initial_type(int) { return -1; }
int mod_controller_source_present(int) { return 0; }
