// Two diagnostic rings of the host side: frame latency stamps and thumbnails
// of presented frames (the GPU timeline is core/gpu_timeline.cpp).
#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "exec/abi/cpu_state.h"
#include "core/frame_counter.h"
#include "host/frame_pacing.h"
#include "host/present_telemetry.h"
#include "base/measure_sink.h"
#include "base/env_switches.h"

// ---------------------------------------------------------------------------
// Latency ring. The swap marks may come from the present thread, so the
// fields are relaxed atomics; readers check each entry's seq before use.

namespace {

struct LatencySlot {
    std::atomic<uint64_t> input{0}, paced{0}, swap_begin{0}, swap_end{0}, seq{0};
};

struct LatencyState {
    LatencySlot ring[kLatencyRingSize];
    std::atomic<uint64_t> head{0};
    char backend[16] = {};
    int32_t present_mode = 0;
};
LatencyState s_lat;

constexpr auto kRelaxed = std::memory_order_relaxed;

LatencySlot& latency_slot(uint64_t frame) { return s_lat.ring[frame % kLatencyRingSize]; }

// Copy of the entry for frame, or false when its slot holds another frame.
bool latency_get(uint64_t frame, LatencyRingEntry& e) {
    const LatencySlot& s = latency_slot(frame);
    e.seq = s.seq.load(kRelaxed);
    e.input = s.input.load(kRelaxed);
    e.paced = s.paced.load(kRelaxed);
    e.swap_begin = s.swap_begin.load(kRelaxed);
    e.swap_end = s.swap_end.load(kRelaxed);
    return e.seq == frame;
}

double ticks_to_us(uint64_t ticks, uint64_t freq) {
    return freq ? double(ticks) * 1e6 / double(freq) : double(ticks) * 1e6;
}

struct SeriesStats {
    double mean = 0, min = 0, max = 0, p50 = 0, p95 = 0;
    int n = 0;
};

SeriesStats series_stats(std::vector<double>& v) {
    SeriesStats s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    const size_t n = v.size();
    s.n = int(n);
    s.mean = sum / double(n);
    s.min = v.front();
    s.max = v.back();
    s.p50 = v[size_t(double(n) * 0.5)];
    s.p95 = v[std::min(n - 1, size_t(double(n) * 0.95))];
    return s;
}

void stamp(uint32_t stage) {
    const uint64_t h = s_lat.head.load(kRelaxed);
    if (h == 0) return;
    LatencySlot& e = latency_slot(h - 1);
    const uint64_t now = host_perf_counter();
    switch (stage) {
        case 0: e.input.store(now, kRelaxed); break;
        case kLatencyPaced: e.paced.store(now, kRelaxed); break;
        case kLatencySwapBegin: e.swap_begin.store(now, kRelaxed); break;
        case kLatencySwapEnd: e.swap_end.store(now, kRelaxed); break;
        default: break;
    }
}

}  // namespace

void latency_ring_frame_begin() {
    const uint64_t h = s_lat.head.load(kRelaxed);
    LatencySlot& e = latency_slot(h);
    e.paced.store(0, kRelaxed);
    e.swap_begin.store(0, kRelaxed);
    e.swap_end.store(0, kRelaxed);
    e.seq.store(h, kRelaxed);
    e.input.store(host_perf_counter(), kRelaxed);
    s_lat.head.store(h + 1, kRelaxed);
}

void latency_ring_mark(uint32_t stage) {
    if (stage >= kLatencyPaced && stage <= kLatencySwapEnd) stamp(stage);
}

void latency_ring_restamp_input() { stamp(0); }

void latency_ring_set_backend(const char* name) {
    if (!name) return;
    std::strncpy(s_lat.backend, name, sizeof s_lat.backend - 1);
    s_lat.backend[sizeof s_lat.backend - 1] = 0;
}

void latency_ring_set_present_mode(int mode) { s_lat.present_mode = mode; }

uint64_t latency_ring_head() { return s_lat.head.load(kRelaxed); }

LatencyRingEntry latency_ring_entry(uint64_t frame) {
    LatencyRingEntry e{};
    latency_get(frame, e);
    return e;
}

int latency_ring_summary_json(char* buf, int size, int window) {
    if (window <= 0) window = 240;
    const uint64_t head = s_lat.head.load(kRelaxed);
    const uint64_t freq = host_perf_frequency();
    uint64_t start = head > uint64_t(window) ? head - uint64_t(window) : 0;
    if (head - start > kLatencyRingSize) start = head - kLatencyRingSize;
    std::vector<double> period, to_swap, block, to_paced;
    auto take = [&](std::vector<double>& v, uint64_t earlier, uint64_t later) {
        if (earlier && later && later >= earlier) v.push_back(ticks_to_us(later - earlier, freq));
    };
    for (uint64_t i = start; i < head; ++i) {
        LatencyRingEntry e;
        if (!latency_get(i, e)) continue;
        LatencyRingEntry prev;
        if (i >= 1 && latency_get(i - 1, prev)) take(period, prev.input, e.input);
        take(to_swap, e.input, e.swap_begin);
        take(block, e.swap_begin, e.swap_end);
        take(to_paced, e.input, e.paced);
    }
    MeasureSink w(buf, size > 0 ? size_t(size) : 0);
    w.put("{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", s_lat.backend, s_lat.present_mode,
          static_cast<unsigned long long>(head));
    const char* names[4] = {"frame_period", "input_to_swap", "swap_block", "input_to_paced"};
    std::vector<double>* series[4] = {&period, &to_swap, &block, &to_paced};
    for (int k = 0; k < 4; ++k) {
        const SeriesStats st = series_stats(*series[k]);
        w.put("%s\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}",
              k ? "," : "", names[k], st.mean, st.min, st.max, st.p50, st.p95, st.n);
    }
    w.raw("}");
    return int(w.len);
}

int latency_ring_dump_json(char* buf, int size, int count) {
    if (!buf || size < 3) {
        if (buf && size > 0) buf[0] = 0;
        return 0;
    }
    if (count <= 0) count = 120;
    const uint64_t head = s_lat.head.load(kRelaxed);
    const uint64_t freq = host_perf_frequency();
    const uint64_t start = head > uint64_t(count) ? head - uint64_t(count) : 0;
    MeasureSink w(buf, size_t(size));
    w.raw("[");
    bool first = true;
    uint64_t base = 0;
    for (uint64_t i = start; i < head; ++i) {
        if (size_t(size) - w.len < 128) break;
        LatencyRingEntry e;
        if (!latency_get(i, e)) continue;
        if (first) base = e.input;
        auto rel = [&](uint64_t v) {
            if (v == 0) return -1.0;
            return v >= base ? ticks_to_us(v - base, freq) : -ticks_to_us(base - v, freq);
        };
        w.put("%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}", first ? "" : ",",
              static_cast<unsigned long long>(i), rel(e.input), rel(e.paced), rel(e.swap_begin), rel(e.swap_end));
        first = false;
    }
    w.raw("]");
    return int(w.written());
}

void latency_ring_reset_for_test() {
    for (auto& e : s_lat.ring) {
        e.input = e.paced = e.swap_begin = e.swap_end = e.seq = 0;
    }
    s_lat.head = 0;
    s_lat.backend[0] = 0;
    s_lat.present_mode = 0;
}

// ---------------------------------------------------------------------------
// Present image ring: RGB565 thumbnails 120 pixels high. The pixel storage
// for all slots is one zeroed block taken on first use.

namespace {

struct ImageSlot {
    uint32_t frame;
    uint32_t seq;
    uint16_t width;
    uint8_t valid;
    uint16_t* pixels;
};

struct ImageRing {
    ImageSlot slots[kPresentImageSlots];
    uint16_t* storage;
    int32_t enabled;  // -1 undecided
    int32_t frozen;
    uint32_t next;
    uint32_t pushes;
};
ImageRing s_img = {{}, nullptr, -1, 0, 0, 0};

constexpr size_t kSlotPixels = size_t(kPresentImageMaxW) * kPresentImageH;

ImageSlot& take_slot(uint32_t frame, uint32_t width) {
    ImageSlot& s = s_img.slots[s_img.next];
    s_img.next = (s_img.next + 1) % kPresentImageSlots;
    ++s_img.pushes;
    s.frame = frame;
    s.seq = s_img.pushes;
    s.width = uint16_t(width);
    s.valid = 1;
    return s;
}

int hand_out_rgb(const ImageSlot& s, uint8_t** pixels, uint32_t* width, uint32_t* height) {
    const size_t n = size_t(s.width) * kPresentImageH;
    auto* out = static_cast<uint8_t*>(std::malloc(n * 3));
    if (!out) return 0;
    for (size_t i = 0; i < n; ++i) {
        const uint16_t p = s.pixels[(i / s.width) * kPresentImageMaxW + i % s.width];
        out[i * 3 + 0] = uint8_t((p >> 8) & 0xF8);
        out[i * 3 + 1] = uint8_t((p >> 3) & 0xFC);
        out[i * 3 + 2] = uint8_t((p << 3) & 0xFF);
    }
    *pixels = out;
    if (width) *width = s.width;
    if (height) *height = kPresentImageH;
    return 1;
}

}  // namespace

extern "C" {

uint32_t present_image_ring_thumb_w(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    const uint64_t q = uint64_t(width) * kPresentImageH + uint64_t(height) / 2;
    if (q < uint64_t(height)) return 1;
    return uint32_t(std::min<uint64_t>(q / uint64_t(height), kPresentImageMaxW));
}

int present_image_ring_accepting(void) {
    if (s_img.enabled < 0) {
        s_img.enabled = base_env_on("PSX_PRESENT_IMAGE_RING", true) ? 1 : 0;
    }
    if (s_img.frozen || !s_img.enabled) return 0;
    if (!s_img.storage) {
        s_img.storage = static_cast<uint16_t*>(std::calloc(kPresentImageSlots * kSlotPixels, sizeof(uint16_t)));
        if (!s_img.storage) {
            s_img.enabled = 0;
            return 0;
        }
        for (uint32_t i = 0; i < kPresentImageSlots; ++i) s_img.slots[i].pixels = s_img.storage + i * kSlotPixels;
    }
    return 1;
}

void present_image_ring_push(uint32_t frame, const uint8_t* rgba, uint32_t width, int stride, int flip) {
    if (!rgba || width < 1 || width > kPresentImageMaxW || !present_image_ring_accepting()) return;
    ImageSlot& s = take_slot(frame, width);
    for (uint32_t r = 0; r < kPresentImageH; ++r) {
        const uint32_t src_row = flip ? kPresentImageH - 1 - r : r;
        const uint8_t* src = rgba + int64_t(src_row) * stride;
        uint16_t* dst = s.pixels + size_t(r) * kPresentImageMaxW;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = src + size_t(x) * 4;
            dst[x] = uint16_t(((p[0] << 8) & 0xF800) | ((p[1] >> 2) << 5) | (p[2] >> 3));
        }
    }
}

void present_image_ring_push_argb(uint32_t frame, const uint32_t* argb, int width, int height, int stride) {
    if (!argb || width <= 0 || height <= 0 || !present_image_ring_accepting()) return;
    const uint32_t tw = present_image_ring_thumb_w(width, height);
    ImageSlot& s = take_slot(frame, tw);
    const uint64_t W = uint64_t(width), H = uint64_t(height);
    for (uint32_t i = 0; i < kPresentImageH; ++i) {
        uint16_t* dst = s.pixels + size_t(i) * kPresentImageMaxW;
        const uint64_t r0 = H * i / kPresentImageH;
        if (r0 >= H) {
            std::memset(dst, 0, size_t(tw) * sizeof(uint16_t));
            continue;
        }
        const uint64_t r1 = std::min(std::max(H * (i + 1) / kPresentImageH, r0 + 1), H);
        for (uint32_t j = 0; j < tw; ++j) {
            const uint64_t c0 = W * j / tw;
            const uint64_t c1 = std::min(std::max(W * (j + 1) / tw, c0 + 1), W);
            uint64_t R = 0, G = 0, B = 0;
            for (uint64_t y = r0; y < r1; ++y) {
                const uint32_t* row = argb + int64_t(y) * stride;
                for (uint64_t x = c0; x < c1; ++x) {
                    const uint32_t p = row[x];
                    R += (p >> 16) & 0xFF;
                    G += (p >> 8) & 0xFF;
                    B += p & 0xFF;
                }
            }
            uint64_t n = (r1 - r0) * (c1 > c0 ? c1 - c0 : 0);
            if (n < 2) n = 1;
            dst[j] = uint16_t((((R / n) << 8) & 0xF800) | (((G / n) << 3) & 0x07E0) | ((B / n) >> 3));
        }
    }
}

void present_image_ring_set_frozen(int on) { s_img.frozen = on != 0; }
int present_image_ring_frozen(void) { return s_img.frozen; }

void present_image_ring_span(uint32_t* min_frame, uint32_t* max_frame, uint32_t* count) {
    uint32_t lo = UINT32_MAX, hi = 0, n = 0;
    for (const ImageSlot& s : s_img.slots) {
        if (!s.valid) continue;
        lo = std::min(lo, s.frame);
        hi = std::max(hi, s.frame);
        ++n;
    }
    if (min_frame) *min_frame = n ? lo : 0;
    if (max_frame) *max_frame = hi;
    if (count) *count = n;
}

void present_image_ring_sequence_span(uint32_t* min_seq, uint32_t* max_seq) {
    uint32_t lo = UINT32_MAX, hi = 0;
    for (const ImageSlot& s : s_img.slots) {
        if (!s.valid) continue;
        lo = std::min(lo, s.seq);
        hi = std::max(hi, s.seq);
    }
    if (min_seq) *min_seq = hi ? lo : 0;
    if (max_seq) *max_seq = hi;
}

int present_image_ring_get_rgb(uint32_t frame, uint8_t** pixels, uint32_t* width, uint32_t* height) {
    if (!pixels || !s_img.storage) return 0;
    for (const ImageSlot& s : s_img.slots)
        if (s.valid && s.frame == frame) return hand_out_rgb(s, pixels, width, height);
    return 0;
}

int present_image_ring_get_sequence_rgb(uint32_t seq, uint8_t** pixels, uint32_t* width, uint32_t* height,
                                        uint32_t* frame) {
    if (!pixels || !s_img.storage) return 0;
    for (const ImageSlot& s : s_img.slots) {
        if (!s.valid || s.seq != seq) continue;
        if (!hand_out_rgb(s, pixels, width, height)) return 0;
        if (frame) *frame = s.frame;
        return 1;
    }
    return 0;
}

}  // extern "C"

void present_image_ring_clear() {
    for (ImageSlot& s : s_img.slots) {
        s.valid = 0;
        s.frame = s.seq = 0;
        s.width = 0;
    }
    s_img.next = 0;
    s_img.pushes = 0;
    s_img.frozen = 0;
    s_img.enabled = -1;
}

void present_image_ring_reset_for_test() { present_image_ring_clear(); }
