// The display aspect of the picture (4:3 until a mod, the debug server or the
// adaptive fitting chooses another).
#pragma once
#include <cstdint>

void host_display_aspect(int32_t* num, int32_t* den);
