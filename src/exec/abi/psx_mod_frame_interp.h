/* The host's frame-interpolation setters that plugins call, and that the
   renderer's render-pass source sets: 1 accepted, 0 refused (the previous
   value stays). */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0: the display refresh; else 60..1,000 presents a second. */
int psx_mod_set_frame_interpolation(uint32_t rate);
/* 0 linear, 1 motion-adaptive clarity, 2 hold. */
int psx_mod_set_frame_interpolation_blend(uint32_t blend);
/* 1: guest frame flips. */
int psx_mod_set_frame_interpolation_source(uint32_t source);

#ifdef __cplusplus
}
#endif
