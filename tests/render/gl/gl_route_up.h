// The OpenGL renderer behind the GPU router, brought up for a test.
#pragma once
#include <gtest/gtest.h>

#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "render/gl/gl_backend.h"

// Routes drawing to OpenGL at a scale, with the GPU reset, and brings the
// renderer up in the window, its start-up lines swallowed; whether it came up.
inline bool gl_test_route_up(SDL_Window* window, int scale) {
    gr_set_backend(1);
    gpu_reset_state(1);
    gr_set_scale(scale);
    testing::internal::CaptureStdout();
    const int ok = gl_renderer_init_context(window);
    testing::internal::GetCapturedStdout();
    return ok == 1;
}
