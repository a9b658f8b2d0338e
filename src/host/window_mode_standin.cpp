// Least window icon: no icon is looked for.
#include "host/window_mode.h"

void psx_apply_window_icon(SDL_Window*, const char*) {}
std::string psx_window_icon_path(const char*) { return std::string(); }
