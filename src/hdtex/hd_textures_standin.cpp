// Least HD texture session: no pack can be opened (configuring and reloading
// report failure) and nothing is dumped, so the session is never active and
// has no replacement images, unless a test offers one; the statistics notes
// and the configure requests are only recorded.
#include "hdtex/hd_textures.h"

#include <cstdio>

int gpu_hd_textures_active() { return 0; }

namespace {
int refuse(char* message, int capacity) {
    if (message && capacity > 0)
        std::snprintf(message, size_t(capacity), "texture packs are not available in this build");
    return 0;
}
std::vector<HdTexturesConfigureCall>& configure_calls() {
    static std::vector<HdTexturesConfigureCall> calls;
    return calls;
}
}  // namespace

int gpu_hd_textures_configure(const char* pack_path, int replacements, int dumping, char* message, int capacity) {
    configure_calls().push_back({pack_path ? pack_path : "", replacements, dumping});
    gpu_hd_textures_answers_changed();
    return refuse(message, capacity);
}
const std::vector<HdTexturesConfigureCall>& gpu_hd_textures_test_configure_calls() { return configure_calls(); }
void gpu_hd_textures_test_clear_configure_calls() { configure_calls().clear(); }
int gpu_hd_textures_reload(char* message, int capacity) {
    gpu_hd_textures_answers_changed();
    return refuse(message, capacity);
}
void gpu_hd_textures_set_dump_enabled(int) { gpu_hd_textures_answers_changed(); }
int gpu_hd_textures_dump_enabled() { return 0; }
void gpu_hd_textures_get_diag(HdTexturesDiag* out) {
    if (out) *out = HdTexturesDiag{};
}
int gpu_hd_textures_debug_uploads_at(int, int, char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
}
void gpu_hd_textures_set_vram(uint16_t*) {}
void gpu_hd_textures_bind_vram(uint16_t*) {}
void gpu_hd_textures_suppress_dumps(int) {}
void gpu_hd_textures_invalidate(int, int, int, int) {}
void gpu_hd_textures_track_upload(int, int, int, int, const uint16_t*) {}
void gpu_hd_textures_begin_upload(int, int, int, int) {}
void gpu_hd_textures_begin_copy(int, int, int, int, int, int) {}
void gpu_hd_textures_end_copy(int) {}
void gpu_hd_textures_restage() {}
void gpu_hd_textures_observe_draw(int, int, int, const int32_t*, uint32_t, int) {}

namespace {
HdImage s_offer{};
bool s_offered = false;
uint64_t s_applied = 0, s_inserted = 0, s_evicted = 0;
}  // namespace

int gpu_hd_textures_acquire_gl_draw(int, int, int, const int*, uint32_t, int, HdImage* out) {
    if (!s_offered || !out) return 0;
    *out = s_offer;
    return 1;
}

void gpu_hd_textures_release_image(HdImage* image) {
    if (image) *image = HdImage{};
}

void gpu_hd_textures_note_applied() { ++s_applied; }

int gpu_hd_textures_note_gl_cache(int evicted) {
    ++(evicted ? s_evicted : s_inserted);
    return evicted;
}

// No pack is ever open; what a test offered counts as the replacement cache.
void gpu_hd_textures_shutdown() {
    s_offered = false;
    s_offer = HdImage{};
}

void gpu_hd_textures_test_offer(const HdImage* image) {
    s_offered = image != nullptr;
    s_offer = image ? *image : HdImage{};
}

void gpu_hd_textures_test_counts(uint64_t* applied, uint64_t* inserted, uint64_t* evicted) {
    if (applied) *applied = s_applied;
    if (inserted) *inserted = s_inserted;
    if (evicted) *evicted = s_evicted;
}
