// SPU render clock, output ring and CD audio input ring.
#include "devices/spu_clock.h"

#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "exec/abi/cpu_state.h"
#include "core/pst_io.h"

#include <algorithm>
#include <cstring>

uint64_t spu_sample_last_cycle = 0;
uint64_t spu_sample_cycle_carry = 0;
int g_spu_cd_restored = 0;

int spu_cd_take_restored() {
    const int restored = g_spu_cd_restored;
    g_spu_cd_restored = 0;
    return restored;
}

namespace {

// The fast path compares the elapsed cycles against s_threshold: 768 while
// the clock runs, 0 (never below) while it is uninitialised or rendering, so
// those cases fall through to the full rules.
uint64_t s_last = 0;
uint64_t s_threshold = 0;
uint8_t s_initialised = 0;
uint8_t s_rendering = 0;

int16_t s_out[SPU_OUTPUT_FRAMES * 2];
uint32_t s_out_count = 0;
uint32_t s_out_head = 0;
uint64_t s_out_overflow = 0;

SpuOutputGate s_gate = nullptr;
SpuPcmOverlay s_overlay = nullptr;

int16_t s_cd_ring[SPU_CD_RING_FRAMES * 2];
uint32_t s_cd_head = 0;
uint32_t s_cd_tail = 0;
uint32_t s_cd_count = 0;
uint64_t s_cd_pushed = 0;
uint64_t s_cd_overflow = 0;
uint64_t s_cd_underflow = 0;

void clock_start(uint64_t last) {
    s_last = last;
    s_initialised = 1;
    s_threshold = s_rendering ? 0 : SPU_CYCLES_PER_FRAME;
}

// Appends frames to a ring of `capacity` frames at (head + count), in at most
// two copies.
void ring_append(int16_t* ring, uint32_t capacity, uint32_t head, uint32_t count, const int16_t* frames,
                 uint32_t n) {
    uint32_t pos = uint32_t((uint64_t(head) + count) % capacity);
    while (n) {
        const uint32_t run = std::min(n, capacity - pos);
        std::memcpy(&ring[size_t(pos) * 2], frames, size_t(run) * 4);
        frames += size_t(run) * 2;
        n -= run;
        pos = 0;
    }
}

void queue_block(const int16_t* frames, uint32_t n) {
    const uint32_t space = SPU_OUTPUT_FRAMES - s_out_count;
    if (n > space) {
        const uint32_t drop = n - space;
        s_out_head = (s_out_head + drop) % SPU_OUTPUT_FRAMES;
        s_out_count -= drop;
        s_out_overflow += drop;
    }
    ring_append(s_out, SPU_OUTPUT_FRAMES, s_out_head, s_out_count, frames, n);
    s_out_count += n;
}

[[gnu::noinline]] void catch_up_slow(uint64_t now) {
    if (s_rendering) return;
    if (!s_initialised || now < s_last) {
        clock_start(now);
        return;
    }
    if (now - s_last < SPU_CYCLES_PER_FRAME) return;
    s_rendering = 1;
    s_threshold = 0;
    uint64_t frames = (now - s_last) / SPU_CYCLES_PER_FRAME;
    s_last += frames * SPU_CYCLES_PER_FRAME;
    const bool gated = s_gate && s_gate() != 0;
    while (frames) {
        const int n = int(std::min<uint64_t>(frames, SPU_BLOCK_MAX_FRAMES));
        spu_render_block(n);
        if (!gated) queue_block(spu_block_buffer(), uint32_t(n));
        frames -= uint64_t(n);
    }
    s_rendering = 0;
    s_threshold = SPU_CYCLES_PER_FRAME;
}

}  // namespace

void spu_catch_up() {
    const uint64_t now = psx_get_cycle_count();
    if (now - s_last < s_threshold) return;
    catch_up_slow(now);
}

void spu_clock_reset() {
    clock_start(psx_get_cycle_count());
    spu_output_flush();
    spu_sample_last_cycle = 0;
    spu_sample_cycle_carry = 0;
}

void spu_clock_restore(uint32_t unrendered) { spu_clock_restore_owed(unrendered % SPU_CYCLES_PER_FRAME); }

void spu_clock_restore_owed(uint32_t owed) {
    const uint64_t now = psx_get_cycle_count();
    clock_start(now >= owed ? now - owed : now);
    spu_output_flush();
}

uint64_t spu_clock_unrendered() { return psx_get_cycle_count() - s_last; }

uint32_t spu_output_available() { return s_out_count; }

uint32_t spu_output_pop(int16_t* destination, uint32_t max) {
    if (!destination || max == 0) return 0;
    const uint32_t n = std::min(s_out_count, max);
    uint32_t done = 0;
    while (done < n) {
        const uint32_t run = std::min(n - done, SPU_OUTPUT_FRAMES - s_out_head);
        std::memcpy(destination + size_t(done) * 2, &s_out[size_t(s_out_head) * 2], size_t(run) * 4);
        s_out_head = (s_out_head + run) % SPU_OUTPUT_FRAMES;
        done += run;
    }
    s_out_count -= n;
    return n;
}

void spu_output_drop(uint32_t n) {
    n = std::min(n, s_out_count);
    s_out_head = (s_out_head + n) % SPU_OUTPUT_FRAMES;
    s_out_count -= n;
}

void spu_output_flush() {
    s_out_count = 0;
    s_out_head = 0;
}

uint64_t spu_output_overflow_drops() { return s_out_overflow; }

void spu_set_output_gate(SpuOutputGate gate) { s_gate = gate; }

void spu_set_pcm_overlay(SpuPcmOverlay overlay) { s_overlay = overlay; }

bool spu_pcm_overlay_installed() { return s_overlay != nullptr; }

void spu_pcm_overlay_apply(int16_t* block, int count) {
    if (s_overlay && block && count > 0) s_overlay(block, count);
}

void spu_cd_audio_push(const int16_t* frames, int count) {
    // Frames owed to the time before this push must not hear it.
    spu_catch_up();
    if (!frames || count <= 0) return;
    uint32_t n = uint32_t(count);
    if (n > SPU_CD_RING_FRAMES) {
        const uint32_t skip = n - SPU_CD_RING_FRAMES;
        frames += size_t(skip) * 2;
        s_cd_overflow += skip;
        n = SPU_CD_RING_FRAMES;
    }
    if (s_cd_count + n > SPU_CD_RING_FRAMES) {
        const uint32_t drop = s_cd_count + n - SPU_CD_RING_FRAMES;
        s_cd_head = (s_cd_head + drop) % SPU_CD_RING_FRAMES;
        s_cd_overflow += drop;
        s_cd_count = SPU_CD_RING_FRAMES - n;
    }
    ring_append(s_cd_ring, SPU_CD_RING_FRAMES, s_cd_tail, 0, frames, n);
    s_cd_tail = (s_cd_tail + n) % SPU_CD_RING_FRAMES;
    s_cd_count += n;
    s_cd_pushed += n;
    audio_trace_pcm(1, frames, int(n));
    audio_trace_event(AUDIO_EV_CD_PUSH, uint32_t(psx_get_cycle_count()), s_cd_count);
}

// The ring's frames outside the queued ones are never read, so they are left
// as they are: the drive resets it on every seek and play.
void spu_cd_audio_reset() {
    s_cd_head = s_cd_tail = s_cd_count = 0;
    s_cd_pushed = s_cd_overflow = s_cd_underflow = 0;
}

bool spu_cd_ring_pop(int16_t* left, int16_t* right) {
    if (s_cd_count == 0) return false;
    *left = s_cd_ring[size_t(s_cd_head) * 2];
    *right = s_cd_ring[size_t(s_cd_head) * 2 + 1];
    s_cd_head = (s_cd_head + 1) % SPU_CD_RING_FRAMES;
    --s_cd_count;
    return true;
}

uint64_t spu_cd_ring_pushed() { return s_cd_pushed; }

uint32_t spu_cd_ring_count() { return s_cd_count; }

uint64_t spu_cd_ring_overflows() { return s_cd_overflow; }

void spu_cd_ring_note_underflow() { ++s_cd_underflow; }

uint64_t spu_cd_ring_underflows() { return s_cd_underflow; }

uint32_t spu_cd_snapshot_bytes() { return 4 + 4 * s_cd_count; }

bool spu_cd_snapshot_write(uint8_t* buffer) {
    if (!buffer) return false;
    PstWriter w = pst_writer(buffer, spu_cd_snapshot_bytes());
    bool ok = pst_w_u32(&w, s_cd_count);
    for (uint32_t i = 0; i < s_cd_count; ++i) {
        const size_t at = size_t((uint64_t(s_cd_head) + i) % SPU_CD_RING_FRAMES) * 2;
        ok = ok && pst_w_i16(&w, s_cd_ring[at]) && pst_w_i16(&w, s_cd_ring[at + 1]);
    }
    return ok;
}

bool spu_cd_snapshot_validate(const uint8_t* buffer, size_t length) {
    if (!buffer || length < 4) return false;
    PstReader r = pst_reader(buffer, length);
    uint32_t n = 0;
    if (!pst_r_u32(&r, &n) || n > SPU_CD_RING_FRAMES) return false;
    return uint64_t(length) == 4 + 4 * uint64_t(n);
}

bool spu_cd_snapshot_read(const uint8_t* buffer, size_t length) {
    if (!spu_cd_snapshot_validate(buffer, length)) return false;
    PstReader r = pst_reader(buffer, length);
    uint32_t n = 0;
    pst_r_u32(&r, &n);
    for (uint32_t i = 0; i < n; ++i) {
        if (!pst_r_i16(&r, &s_cd_ring[size_t(i) * 2]) || !pst_r_i16(&r, &s_cd_ring[size_t(i) * 2 + 1]))
            return false;
    }
    s_cd_head = 0;
    s_cd_tail = n % SPU_CD_RING_FRAMES;
    s_cd_count = n;
    g_spu_cd_restored = 1;
    return true;
}
