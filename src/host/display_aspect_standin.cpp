// Least display aspect: always 4:3.
#include "host/display_aspect.h"

void host_display_aspect(int* num, int* den) {
    if (num) *num = 4;
    if (den) *den = 3;
}
