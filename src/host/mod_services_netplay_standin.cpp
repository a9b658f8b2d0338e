// No mod restricts save states under netplay yet.
#include "host/mod_services.h"

int psx_mod_netplay_savestates_supported() { return 1; }
