// The OpenGL renderer's operation tables, as the GPU's router obtains them.
#pragma once
#include "gpu/gpu_backend.h"

// GL_BACKEND, or GL_RT_BACKEND while the render thread records; null when
// OpenGL cannot run.
const GpuBackend* gl_backend_get();
int gl_renderer_texture_banks_supported();
