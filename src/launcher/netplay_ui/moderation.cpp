// The netplay screens are not built yet: there is no list to read.
#include "launcher/netplay_ui/moderation.h"

extern "C" int didezo_moderation_load(const char*) { return 0; }
