// Defaults of the GPU's mod hook port: with no mod runtime installed no
// packet has a texture bank or mod precision, no netplay session runs and
// nothing happens per frame or upload.
#include "gpu/mod_gpu_hooks.h"

namespace {

int no_bank(uint32_t, const uint32_t*, int) { return 0; }
int no_precision(uint32_t, float*, float*) { return 0; }
int not_batchable(int, int, int) { return 0; }
const uint16_t* no_pixels(uint32_t, int* width, int* height) {
    if (width) *width = 0;
    if (height) *height = 0;
    return nullptr;
}
int no_netplay() { return 0; }
void no_vblank() {}
void no_upload(int32_t, int32_t, int32_t, int32_t) {}

constexpr GpuModHooks kDefaultHooks = {no_bank,    no_precision, not_batchable, no_pixels,
                                       no_netplay, no_vblank,    no_upload};

}  // namespace

const GpuModHooks* g_gpu_mod_hooks = &kDefaultHooks;
const GpuModHooks* gpu_mod_hooks_default() { return &kDefaultHooks; }
void gpu_mod_hooks_set(const GpuModHooks* hooks) { g_gpu_mod_hooks = hooks ? hooks : &kDefaultHooks; }
