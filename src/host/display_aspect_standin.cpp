// Least display aspect: nothing can change it yet, so it stays 4:3.
#include "host/display_aspect.h"

void host_display_aspect(int32_t* num, int32_t* den) {
    if (num) *num = 4;
    if (den) *den = 3;
}
