// The controller ports that are not plain pads: NeGcon, mouse and GunCon.
// Emulation thread only.
#pragma once
#include <cstdint>

// Feeds a port whose serial-port device is the NeGcon; false for any other.
bool sample_negcon_slot(int port);
// Light-gun coordinates of a pointer at (nx, ny) in the picture (0..1 each)
// for the display range the GPU scans out. Outside the picture: X 1, Y 10.
void guncon_map_pointer(double nx, double ny, uint32_t hstart, uint32_t hend, uint32_t vstart, uint32_t vend,
                        int pal, uint16_t* x, uint16_t* y);
// The picture rectangle inside a window of w x h at the aspect num:den
// (4:3 when either is below 1), centred.
void guncon_picture_rect(int w, int h, int num, int den, int* left, int* top, int* width, int* height);
// Mouse and light-gun ports from the host mouse (skipped in headless runs).
void sample_pointer_ports();
// One frame of relative mouse input into the mouse ports: motion scaled by
// the sensitivity with the fractions carried over while captured; cleared
// when not captured.
void mouse_ports_apply(double dx, double dy, bool left, bool right, bool captured);
// Forgets the motion remainders (tests and a new session).
void mouse_ports_reset();
