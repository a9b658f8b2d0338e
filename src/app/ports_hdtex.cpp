// Fills the GPU's HD texture port with the texture-pack session.
#include "app/ports.h"
#include "gpu/hd_textures.h"
#include "hdtex/hd_textures.h"

namespace {

constexpr GpuHdTextures kSession = {
    gpu_hd_textures_active,       gpu_hd_textures_dump_enabled,   gpu_hd_textures_set_vram,
    gpu_hd_textures_invalidate,   gpu_hd_textures_track_upload,   gpu_hd_textures_begin_upload,
    gpu_hd_textures_begin_copy,   gpu_hd_textures_end_copy,       gpu_hd_textures_restage,
    gpu_hd_textures_observe_draw, gpu_hd_textures_acquire_gl_draw, gpu_hd_textures_release_image,
    gpu_hd_textures_note_applied, gpu_hd_textures_note_gl_cache,
};

}  // namespace

void install_hdtex_ports() { gpu_hd_textures_set(&kSession); }
