// HD texture pack session: the bookkeeping the GPU's router and the OpenGL
// renderer report to (through the GPU's GpuHdTextures port, which app fills
// with these), its configuration and its diagnostics.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/hd_textures.h"  // HdImage

int gpu_hd_textures_active();
// Opens the texture-pack session for the pack folder; 0 with a message on
// failure.
int gpu_hd_textures_configure(const char* pack_path, int replacements, int dumping, char* message, int capacity);
// Reloads the open pack; 0 with a message on failure.
int gpu_hd_textures_reload(char* message, int capacity);
void gpu_hd_textures_set_dump_enabled(int enable);
// Ends the texture-pack session and drops its replacement cache.
void gpu_hd_textures_shutdown();
// Tests: the pack folders and switches configuring was asked for, and
// forgetting them.
struct HdTexturesConfigureCall {
    std::string path;
    int replacements, dumping;
};
const std::vector<HdTexturesConfigureCall>& gpu_hd_textures_test_configure_calls();
void gpu_hd_textures_test_clear_configure_calls();
int gpu_hd_textures_dump_enabled();
// Texture-pack diagnostics: the pack root (empty with no active pack), the
// flags, the pack format (1 Beetle PSX, 2 DuckStation), the counters and the
// last diagnostic text.
struct HdTexturesDiag {
    std::string root;
    int active, replacements, dump, format;
    uint64_t replacement_count, draw_queries, matched_draws, ready_draws, applied_draws, dumped_textures,
        pending_dump_sources, composition_hits, composition_builds, composition_pixels, gl_uploads, gl_evictions,
        decoded_images, decode_evictions, decoded_bytes;
    std::string diagnostic;
};
void gpu_hd_textures_get_diag(HdTexturesDiag* out);
// The tracked uploads covering VRAM point (x, y) as comma-separated JSON
// objects into buffer; their count (nothing written with no active pack).
int gpu_hd_textures_debug_uploads_at(int x, int y, char* buffer, int size);
void gpu_hd_textures_set_vram(uint16_t* vram);
// The CPU VRAM copy the session hashes from (after a context borrow).
void gpu_hd_textures_bind_vram(uint16_t* vram);
// No texture dumps while set (frame generation's replay).
void gpu_hd_textures_suppress_dumps(int on);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* pixels);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gpu_hd_textures_end_copy(int x);
// Re-stages the replacement textures from the whole VRAM (after a state load).
void gpu_hd_textures_restage();
// rect = u_min, v_min, u_max, v_max.
void gpu_hd_textures_observe_draw(int page, int clut_x, int clut_y, const int32_t rect[4],
                                  uint32_t texture_window, int blend_enabled);

// Nonzero with the image filled when the draw has a replacement.
// limits = u_min, v_min, u_max, v_max.
int gpu_hd_textures_acquire_gl_draw(int page, int clut_x, int clut_y, const int limits[4], uint32_t texture_window,
                                    int semi_transparent, HdImage* out);
void gpu_hd_textures_release_image(HdImage* image);
// Counts a draw that used a replacement.
void gpu_hd_textures_note_applied();
// Counts a GL cache insertion (0) or eviction (1); returns its argument.
int gpu_hd_textures_note_gl_cache(int evicted);
// Tests: the next acquisitions hand this image (null: none again); the
// applied, inserted and evicted counts so far.
void gpu_hd_textures_test_offer(const HdImage* image);
void gpu_hd_textures_test_counts(uint64_t* applied, uint64_t* inserted, uint64_t* evicted);

// Checks a user-chosen texture-pack folder for a texture game id: non-zero
// when usable, with the pack folder to use in `folder` and a verdict in
// `message` (both cleared first).
int gpu_hd_textures_validate_install(const char* path, const char* texture_game_id, char* folder,
                                     uint32_t folder_size, char* message, uint32_t message_size);
using HdTexturesValidateFn = int (*)(const char*, const char*, char*, uint32_t, char*, uint32_t);
// Test seam: a check that stands in for the folder check; null restores it.
void gpu_hd_textures_set_validate_for_tests(HdTexturesValidateFn check);
