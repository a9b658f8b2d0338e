// Until the render clock and output ring exist, nothing renders on its own
// (callers render with spu_render_block) and no overlay can be installed.
// The CD audio ring is a plain ring so that CD input reaches the mix.
#include "devices/spu.h"
#include "devices/spu_clock.h"

#include <cstring>

namespace {
constexpr uint32_t kCdRingFrames = 352800;
int16_t s_cd_ring[kCdRingFrames * 2];
uint32_t s_cd_head = 0;
uint32_t s_cd_tail = 0;
uint32_t s_cd_count = 0;
uint64_t s_cd_pushed = 0;
uint64_t s_cd_overflow = 0;
uint64_t s_cd_underflow = 0;
}  // namespace

void spu_catch_up() {}

void spu_clock_reset() {}

void spu_pcm_overlay_apply(int16_t*, int) {}

void spu_cd_audio_push(const int16_t* frames, int count) {
    spu_catch_up();
    if (!frames || count <= 0) return;
    uint32_t n = uint32_t(count);
    if (n > kCdRingFrames) {
        const uint32_t skip = n - kCdRingFrames;
        frames += size_t(skip) * 2;
        s_cd_overflow += skip;
        n = kCdRingFrames;
    }
    if (s_cd_count + n > kCdRingFrames) {
        const uint32_t drop = s_cd_count + n - kCdRingFrames;
        s_cd_head = (s_cd_head + drop) % kCdRingFrames;
        s_cd_overflow += drop;
        s_cd_count = kCdRingFrames - n;
    }
    for (uint32_t i = 0; i < n; ++i) {
        s_cd_ring[size_t(s_cd_tail) * 2] = frames[size_t(i) * 2];
        s_cd_ring[size_t(s_cd_tail) * 2 + 1] = frames[size_t(i) * 2 + 1];
        s_cd_tail = (s_cd_tail + 1) % kCdRingFrames;
    }
    s_cd_count += n;
    s_cd_pushed += n;
}

void spu_cd_audio_reset() {
    std::memset(s_cd_ring, 0, sizeof(s_cd_ring));
    s_cd_head = s_cd_tail = s_cd_count = 0;
    s_cd_pushed = s_cd_overflow = s_cd_underflow = 0;
}

bool spu_cd_ring_pop(int16_t* left, int16_t* right) {
    if (s_cd_count == 0) return false;
    *left = s_cd_ring[size_t(s_cd_head) * 2];
    *right = s_cd_ring[size_t(s_cd_head) * 2 + 1];
    s_cd_head = (s_cd_head + 1) % kCdRingFrames;
    --s_cd_count;
    return true;
}

uint64_t spu_cd_ring_pushed() { return s_cd_pushed; }

uint32_t spu_cd_ring_count() { return s_cd_count; }

void spu_cd_ring_note_underflow() { ++s_cd_underflow; }

uint64_t spu_cd_ring_underflows() { return s_cd_underflow; }
