// The renderers as the machine reaches them: the GPU's router selects among
// the registered tables, and the core tells the render passes of a refused
// device read.
#include "app/ports.h"
#include "core/render_pass.h"
#include "gpu/gpu_router.h"
#include "render/gl/gl_backend.h"
#include "render/gl/passes/render_pass.h"
#include "render/sw/sw_raster.h"
#include "render/vulkan/vk_backend.h"

namespace {

constexpr GpuRenderers kRenderers = {&SW_BACKEND, gl_backend_get, vk_backend_get};
constexpr RenderPassPort kRenderPassPort = {render_pass_device_read_fault};

}  // namespace

void install_render_ports() {
    gpu_renderers_set(&kRenderers);
    render_pass_port_set(&kRenderPassPort);
}
