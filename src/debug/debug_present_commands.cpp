// What was presented: the presented-image ring, the host and GL present
// rings and the display ring with its VRAM copies. Emulation thread only.
#include <SDL3/SDL_timer.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "base/png_write.h"
#include "debug/debug_commands.h"
#include "debug/debug_server_bounds.h"
#include "debug/debug_reply_text.h"
#include "debug/debug_server.h"
#include "debug/frame_history.h"
#include "host/host_debug_services.h"
#include "exec/abi/psx_video_telemetry.h"
#include "gpu/gpu.h"
#include "render/gl/gl_backend.h"

namespace {

constexpr uint32_t kImageRingCapacity = 600;
constexpr uint32_t kImageRingHeight = 120;
constexpr uint32_t kVramWords = 1024 * 512;

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};

const char* present_kind_name(uint8_t kind) {
    static const char* const kNames[] = {"blank", "native43", "wide", "canonical"};
    return kind < 4 ? kNames[kind] : "?";
}

const char* gl_present_kind_name(uint8_t kind) {
    static const char* const kNames[] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
    return kind < 6 ? kNames[kind] : "?";
}

long listing_count(const char* line) { return debug_clamp(json_get_int(line, "n", 300), 1, long(kPresentRingSize)); }

// The display-ring entry of frame, or the error text that refuses it.
const char* display_ring_entry(const char* line, const DisplayRingEntry** entry, long* frame, char* path,
                               size_t path_size) {
    *frame = json_get_int(line, "frame", -1);
    if (*frame < 0) return "missing frame";
    if (!json_get_str(line, "path", path, path_size)) return "missing path";
    gl_renderer_render_thread_sync("display_ring");
    if (!s_disp_ring[0].vram) return "display ring not started";
    const DisplayRingEntry& e = s_disp_ring[uint64_t(*frame) % kDisplayRingSlots];
    if (!e.valid || e.frame != uint32_t(*frame)) return "frame not in display ring";
    *entry = &e;
    return nullptr;
}

}  // namespace

void cmd_present_image_ring_stats(int id, const char*) {
    gl_renderer_render_thread_sync("present_image_ring");
    uint32_t oldest = 0, newest = 0, count = 0, oldest_seq = 0, newest_seq = 0;
    present_image_ring_span(&oldest, &newest, &count);
    present_image_ring_sequence_span(&oldest_seq, &newest_seq);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%u,\"oldest_sequence\":%u,"
                          "\"newest_sequence\":%u,\"frozen\":%d,\"capacity\":%u,\"height\":%u}",
                          id, oldest, newest, count, oldest_seq, newest_seq, present_image_ring_frozen(),
                          kImageRingCapacity, kImageRingHeight);
}

void cmd_present_image_ring_get(int id, const char* line) {
    const long frame = json_get_int(line, "frame", -1);
    const long sequence = json_get_int(line, "sequence", -1);
    char path[512];
    if ((frame < 0 && sequence < 0) || !json_get_str(line, "path", path, sizeof path))
        return send_error(id, "need frame or sequence and path");
    if (!debug_output_in_place(id, "path", path, sizeof path)) return;
    gl_renderer_render_thread_sync("present_image_ring");
    uint8_t* raw = nullptr;
    uint32_t width = 0, height = 0, found = uint32_t(frame);
    const int held = sequence >= 0
                         ? present_image_ring_get_sequence_rgb(uint32_t(sequence), &raw, &width, &height, &found)
                         : present_image_ring_get_rgb(uint32_t(frame), &raw, &width, &height);
    std::unique_ptr<uint8_t, FreeDeleter> pixels(raw);
    if (!held || !pixels) return send_error(id, "image not in presented-image ring");
    if (const char* error =
            debug_output_write_png(path, pixels.get(), int(width), int(height), "png write failed", "png write failed"))
        return send_error(id, error);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%ld,\"width\":%u,\"height\":%u}", id, found,
                          sequence >= 0 ? sequence : -1L, width, height);
}

void cmd_present_ring(int id, const char* line) {
    const long n = listing_count(line);
    const size_t cap = size_t(n) * 128 + 96;
    std::unique_ptr<char, FreeDeleter> text(static_cast<char*>(malloc(cap)));
    if (!text) return send_error(id, "alloc failed");
    const size_t stop = size_t(n) * 128 - 32;
    DebugTextBlock b{text.get(), cap};
    const uint64_t total = present_ring_total();
    b.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"events\":[", id, total);
    const size_t head = b.used;
    for (uint64_t i = total > uint64_t(n) ? total - uint64_t(n) : 0; i < total && b.used - head < stop; ++i) {
        PresentRingEntry e{};
        if (!present_ring_get(i, &e)) continue;
        b.add("%s[%" PRIu64 ",%u,\"%s\",%u,%u,%u,%u,%u,0,%d,%u,%u,%u,%u]", b.used > head ? "," : "", i, e.frame,
              present_kind_name(e.kind), e.present_width, e.display_width, e.lines, e.ws_game_mode, e.ws_native43,
              e.frames_since_3d, e.ws_extra, e.ws_counter_a, e.ws_counter_b, e.ws_flag);
    }
    b.add("]}");
    debug_server_send_line(text.get());
}

void cmd_gl_present_ring(int id, const char* line) {
    const long n = listing_count(line);
    const size_t cap = size_t(n) * 112 + 96;
    std::unique_ptr<char, FreeDeleter> text(static_cast<char*>(malloc(cap)));
    if (!text) return send_error(id, "alloc failed");
    const size_t stop = size_t(n) * 112 - 64;
    DebugTextBlock b{text.get(), cap};
    const uint64_t total = gl_renderer_pres_total();
    b.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"now_ms\":%" PRIu64 ",\"events\":[", id, total,
          uint64_t(SDL_GetTicks()));
    const size_t head = b.used;
    for (uint64_t i = total > uint64_t(n) ? total - uint64_t(n) : 0; i < total && b.used - head < stop; ++i) {
        uint8_t raw[36];
        if (!gl_renderer_pres_get(i, raw)) continue;
        GlPresentRecord r;
        memcpy(&r, raw, sizeof r);
        b.add("%s[%" PRIu64 ",%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%d,[%u,%u,%u,%u]]",
              b.used > head ? "," : "", i, r.frame, gl_present_kind_name(r.kind), r.ticks, r.vram_x, r.vram_y,
              r.src_w, r.src_h, r.pic_x, r.pic_y, r.pic_w, r.pic_h, r.window_rgb[0], r.window_rgb[1],
              r.window_rgb[2], r.gl_error, r.source_rgb[0], r.source_rgb[1], r.source_rgb[2], r.source_sampled);
    }
    b.add("]}");
    debug_server_send_line(text.get());
}

void cmd_display_ring_stats(int id, const char*) {
    gl_renderer_render_thread_sync("display_ring");
    uint32_t valid = 0, oldest = 0, newest = 0;
    for (const DisplayRingEntry& e : s_disp_ring) {
        if (!e.valid || !e.vram) continue;
        if (!valid || e.frame < oldest) oldest = e.frame;
        if (!valid || e.frame > newest) newest = e.frame;
        ++valid;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capacity\":%u,\"valid\":%u,\"oldest_frame\":%u,\"newest_frame\":%u}",
                          id, kDisplayRingSlots, valid, oldest, newest);
}

void cmd_display_ring_get(int id, const char* line) {
    const DisplayRingEntry* e = nullptr;
    long frame = 0;
    char path[512];
    if (const char* error = display_ring_entry(line, &e, &frame, path, sizeof path)) return send_error(id, error);
    if (!debug_output_in_place(id, "path", path, sizeof path)) return;
    const int w = int(debug_clamp(e->info.width, 0, 640));
    const int h = int(debug_clamp(e->info.height, 0, 512));
    std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[size_t(w > 0 ? w : 1) * size_t(h > 0 ? h : 1) * 3]);
    if (!rgb) return send_error(id, "alloc failed");
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            gpu_display_pixel_rgb_in(e->vram, &e->info, uint32_t(x), uint32_t(y), &p[0], &p[1], &p[2]);
        }
    if (const char* error = debug_output_write_png(path, rgb.get(), w, h, "cannot open file", "png encode failed"))
        return send_error(id, error);
    const std::string echo = debug_json_escape(path, 1024);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%ld,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"depth24\":%d}",
                          id, frame, echo.c_str(), w, h, e->info.depth24 ? 1 : 0);
}

void cmd_display_ring_aux(int id, const char* line) {
    const DisplayRingEntry* e = nullptr;
    long frame = 0;
    char path[512];
    if (const char* error = display_ring_entry(line, &e, &frame, path, sizeof path)) return send_error(id, error);
    if (!debug_output_in_place(id, "path", path, sizeof path)) return;
    size_t words = 0;
    std::string why;
    if (!debug_output_write(
            path, [&](FILE* f) { return (words = fwrite(e->vram, sizeof(uint16_t), kVramWords, f)) == kVramWords; },
            &why))
        return send_error(id, "cannot open file");
    const std::string echo = debug_json_escape(path, 1024);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%ld,\"path\":\"%s\",\"vram_words\":%zu}", id, frame,
                          echo.c_str(), words);
}
