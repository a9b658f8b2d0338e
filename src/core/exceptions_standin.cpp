// Least exception state: exceptions are not delivered yet.
#include "core/exceptions.h"

extern "C" int psx_get_in_exception(void) { return 0; }
