// Defaults of the HD texture port: with no session installed nothing is
// active, dumped, replaced or counted.
#include "gpu/hd_textures.h"

namespace {

int inactive() { return 0; }
void no_vram(uint16_t*) {}
void no_rect(int, int, int, int) {}
void no_upload(int, int, int, int, const uint16_t*) {}
void no_copy(int, int, int, int, int, int) {}
void no_copy_end(int) {}
void nothing() {}
void no_draw(int, int, int, const int32_t*, uint32_t, int) {}
int no_image(int, int, int, const int*, uint32_t, int, HdImage*) { return 0; }
void no_release(HdImage* image) {
    if (image) *image = HdImage{};
}
int no_cache_note(int evicted) { return evicted; }

constexpr GpuHdTextures kNoSession = {
    inactive, inactive, no_vram,  no_rect,    no_upload, no_rect,    no_copy,
    no_copy_end, nothing, no_draw, no_image, no_release, nothing, no_cache_note,
};

}  // namespace

const GpuHdTextures* g_gpu_hd_textures = &kNoSession;
const GpuHdTextures* gpu_hd_textures_default() { return &kNoSession; }
uint32_t g_gpu_hd_textures_changes = 1;
void gpu_hd_textures_set(const GpuHdTextures* session) {
    g_gpu_hd_textures = session ? session : &kNoSession;
    gpu_hd_textures_answers_changed();
}
void gpu_hd_textures_answers_changed() {
    if (++g_gpu_hd_textures_changes == 0) g_gpu_hd_textures_changes = 1;
}
