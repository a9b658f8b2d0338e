// Least raster reference profile: never on.
#include "core/core_services.h"

int psx_raster_reference_profile_active() { return 0; }
