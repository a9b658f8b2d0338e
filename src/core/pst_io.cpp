#include "core/pst_io.h"

#include <bit>
#include <cstring>

namespace {

// On a little-endian host a value's low n bytes are its first n bytes in
// memory: one copy then instead of a shift per byte.
constexpr bool kLittleHost = std::endian::native == std::endian::little;

int put(PstWriter* w, uint64_t v, size_t n) {
    if (!w) return 0;
    if (w->cur) {
        if (!w->end || w->cur > w->end || size_t(w->end - w->cur) < n) return 0;
        if constexpr (kLittleHost) std::memcpy(w->cur, &v, n);
        else
            for (size_t i = 0; i < n; ++i) w->cur[i] = uint8_t(v >> (8 * i));
        w->cur += n;
    }
    w->count += n;
    return 1;
}

int get(PstReader* r, uint64_t* v, size_t n) {
    if (!r || !r->cur || !r->end || r->cur > r->end || size_t(r->end - r->cur) < n) return 0;
    uint64_t x = 0;
    if constexpr (kLittleHost) std::memcpy(&x, r->cur, n);
    else
        for (size_t i = 0; i < n; ++i) x |= uint64_t(r->cur[i]) << (8 * i);
    r->cur += n;
    *v = x;
    return 1;
}

}  // namespace

extern "C" {

PstWriter pst_writer(void* buf, size_t size) {
    uint8_t* p = static_cast<uint8_t*>(buf);
    return PstWriter{p, p ? p + size : nullptr, 0};
}

PstWriter pst_counter(void) { return PstWriter{nullptr, nullptr, 0}; }

PstReader pst_reader(const void* buf, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    return PstReader{p, p ? p + size : nullptr};
}

int pst_w_u8(PstWriter* w, uint8_t v) { return put(w, v, 1); }
int pst_w_i16(PstWriter* w, int16_t v) { return put(w, uint16_t(v), 2); }
int pst_w_u16(PstWriter* w, uint16_t v) { return put(w, v, 2); }
int pst_w_i32(PstWriter* w, int32_t v) { return put(w, uint32_t(v), 4); }
int pst_w_u32(PstWriter* w, uint32_t v) { return put(w, v, 4); }
int pst_w_u64(PstWriter* w, uint64_t v) { return put(w, v, 8); }

int pst_w_bytes(PstWriter* w, const void* src, size_t n) {
    if (!w) return 0;
    if (w->cur) {
        if (!w->end || w->cur > w->end || size_t(w->end - w->cur) < n) return 0;
        if (n) {
            if (!src) return 0;
            std::memcpy(w->cur, src, n);
        }
        w->cur += n;
    }
    w->count += n;
    return 1;
}

int pst_r_u8(PstReader* r, uint8_t* out) {
    uint64_t v;
    if (!out || !get(r, &v, 1)) return 0;
    *out = uint8_t(v);
    return 1;
}
int pst_r_i16(PstReader* r, int16_t* out) {
    uint64_t v;
    if (!out || !get(r, &v, 2)) return 0;
    *out = int16_t(uint16_t(v));
    return 1;
}
int pst_r_u16(PstReader* r, uint16_t* out) {
    uint64_t v;
    if (!out || !get(r, &v, 2)) return 0;
    *out = uint16_t(v);
    return 1;
}
int pst_r_i32(PstReader* r, int32_t* out) {
    uint64_t v;
    if (!out || !get(r, &v, 4)) return 0;
    *out = int32_t(uint32_t(v));
    return 1;
}
int pst_r_u32(PstReader* r, uint32_t* out) {
    uint64_t v;
    if (!out || !get(r, &v, 4)) return 0;
    *out = uint32_t(v);
    return 1;
}
int pst_r_u64(PstReader* r, uint64_t* out) {
    if (!out) return 0;
    return get(r, out, 8);
}

int pst_r_bytes(PstReader* r, void* dst, size_t n) {
    if (!r || !r->cur || !r->end || r->cur > r->end || size_t(r->end - r->cur) < n) return 0;
    if (n) {
        if (!dst) return 0;
        std::memcpy(dst, r->cur, n);
    }
    r->cur += n;
    return 1;
}

size_t pst_r_remaining(const PstReader* r) {
    if (!r || !r->cur || !r->end || r->cur > r->end) return 0;
    return size_t(r->end - r->cur);
}
}
