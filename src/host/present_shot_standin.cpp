// Least software screenshot: no request can be pending yet, so there is
// nothing to take.
#include "host/present_services.h"

void present_shot_software_take(SDL_Renderer*) {}
