// HD movie replacement: recognises which movie frame a 24-bit present shows
// by its grey-scale fingerprint and hands back a decoded high-resolution
// image for it. Decoding runs ahead on six worker threads.
#pragma once
#include <cstddef>
#include <cstdint>

// What the present knows of the machine at this frame.
struct FmvHdQuery {
    uint64_t guest_cycle;
    uint64_t host_frame;
    uint64_t epoch;  // any change forgets the tracking
    uint64_t stream_generation;
    int32_t stream_lba;
    int32_t delivered_lba;
    uint32_t decode_serial;
};

// The HD image: rows top first, B, G, R, A bytes (the present's texture
// layout); owned here and valid until the next lookup or shutdown.
struct FmvHdFrame {
    const uint32_t* pixels;
    int32_t w, h;
    uint64_t generation;  // changes whenever another copy is delivered
};

// pixels: width x height B, G, R, A pixels; visible_width 0 (or outside
// 1..width-1) means all columns. true with out filled when an HD frame
// replaces this one.
bool gpu_fmv_hd_lookup(const uint32_t* pixels, int width, int height, int visible_width, const FmvHdQuery* query,
                       FmvHdFrame* out);
void gpu_fmv_hd_reset_tracking();
// Stops the workers and frees everything; the next lookup reads the pack again.
void gpu_fmv_hd_shutdown();
void gpu_fmv_hd_stats(uint64_t* hd_frames, uint64_t* queries, uint64_t* misses);
// The report's JSON members without braces; the length of the full text.
int gpu_fmv_hd_debug_json(char* buffer, size_t size);

// Tests: the image decoder (null restores stb_image). It returns malloc'd
// RGBA pixels and their size, or null.
using FmvHdDecodeFn = uint8_t* (*)(const uint8_t* bytes, size_t size, int* width, int* height);
void gpu_fmv_hd_set_decoder_for_test(FmvHdDecodeFn fn);
// Tests: blocks until no slot is queued or decoding (or the timeout in ms);
// 1 when idle.
int gpu_fmv_hd_wait_idle_for_test(int timeout_ms);
// Tests and benchmarks: movies loaded, files opened by the start.
int gpu_fmv_hd_movie_count();
uint64_t gpu_fmv_hd_files_opened();

// Readers of the pack files, exposed for the fuzz target. The list: the
// accepted movie names in order (at most max). The index: 1 when accepted.
int fmv_hd_parse_list(const char* text, size_t size, void (*accept)(void* user, const char* name), void* user);
int fmv_hd_check_index(const uint8_t* data, size_t size, int legacy_ok, uint64_t budget_left);
