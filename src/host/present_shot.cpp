// Screenshot requests and the software presenter's screenshot. The request
// and take sides may run on different threads (debug server or plugin,
// emulation or present thread): one mutex guards the pending path, and the
// result is published before the sequence so that a requester seeing the
// new sequence also sees its result.
#include "host/present_shot.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "base/png_write.h"
#include "host/host_frame.h"
#include "host/present.h"

namespace {

std::mutex s_mutex;
char s_path[kPresentShotPathSize];
uint8_t s_pending = 0;
std::atomic<int32_t> s_result{0};
std::atomic<uint32_t> s_seq{0};

void publish(int ok) {
    s_result.store(ok ? 1 : 0, std::memory_order_release);
    s_seq.fetch_add(1, std::memory_order_release);
}

// Copies the pending path into buf (at most size - 1 bytes) and clears it.
bool take_pending(char* buf, size_t size) {
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_pending) return false;
    const size_t n = std::min(std::strlen(s_path), size - 1);
    std::memcpy(buf, s_path, n);
    buf[n] = 0;
    s_pending = 0;
    return true;
}

}  // namespace

int present_shot_request_checked(const char* path, const char** error) {
    const char* why = nullptr;
    if (!path || !path[0]) why = "screenshot path is empty";
    else if (g_host_modes.headless) why = "screenshots need a window";
    else if (g_present_backends.vk_active) why = "screenshots are not available with the Vulkan renderer";
    else if (std::strlen(path) >= size_t(kPresentShotPathSize)) why = "screenshot path is too long";
    if (why) {
        if (error) *error = why;
        return 0;
    }
    std::lock_guard<std::mutex> lock(s_mutex);
    std::memcpy(s_path, path, std::strlen(path) + 1);
    s_pending = 1;
    return 1;
}

int present_shot_write_png(const char* path, const uint8_t* rgb, int width, int height) {
    return png_write_file(path, rgb, width, height);
}

int present_shot_software_take(SDL_Renderer* renderer) {
    char path[kPresentShotPathSize];
    if (!take_pending(path, sizeof path)) return 0;
    int ok = 0;
    SDL_Surface* read = renderer ? SDL_RenderReadPixels(renderer, nullptr) : nullptr;
    SDL_Surface* rgb = read ? SDL_ConvertSurface(read, SDL_PIXELFORMAT_RGB24) : nullptr;
    SDL_DestroySurface(read);
    if (rgb && rgb->w >= 1 && rgb->h >= 1) {
        const size_t row = size_t(rgb->w) * 3;
        std::vector<uint8_t> packed;
        bool have = false;
        try {
            packed.resize(row * size_t(rgb->h));
            have = true;
        } catch (const std::bad_alloc&) {
        }
        if (have && SDL_LockSurface(rgb)) {
            const auto* src = static_cast<const uint8_t*>(rgb->pixels);
            for (int y = 0; y < rgb->h; ++y) std::memcpy(&packed[size_t(y) * row], src + size_t(y) * size_t(rgb->pitch), row);
            SDL_UnlockSurface(rgb);
            SDL_DestroySurface(rgb);
            rgb = nullptr;
            ok = present_shot_write_png(path, packed.data(), int(row / 3), int(packed.size() / row));
        }
    }
    SDL_DestroySurface(rgb);
    publish(ok);
    return 1;
}

void present_shot_reset_for_test() {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_pending = 0;
    s_path[0] = 0;
    s_result.store(0);
    s_seq.store(0);
}

extern "C" {

int present_shot_request(const char* path) { return present_shot_request_checked(path, nullptr); }

int psx_video_telemetry_capture(const char* path) { return present_shot_request_checked(path, nullptr); }

int present_shot_pending(void) {
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_pending ? 1 : 0;
}

int present_shot_take(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    return take_pending(buf, size_t(size)) ? 1 : 0;
}

void present_shot_done(int ok) { publish(ok); }

uint32_t present_shot_seq(void) { return s_seq.load(std::memory_order_acquire); }

int present_shot_ok(void) { return s_result.load(std::memory_order_acquire); }

}  // extern "C"
