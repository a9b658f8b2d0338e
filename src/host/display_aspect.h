// The picture's display aspect (4:3 unless a mod or the debug server widens it).
#pragma once

void host_display_aspect(int* num, int* den);
