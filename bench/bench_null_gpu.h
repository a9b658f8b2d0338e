// A GPU backend that draws nothing, so benchmarks time the front end and
// router alone.
#pragma once
#include <cstdint>

#include "gpu/gpu_backend.h"

namespace kx_bench_null {

inline uint16_t* n_init(uint16_t* v) { return v; }
inline int n_int(int v) { return v; }
inline int n_one() { return 1; }
inline int n_zero() { return 0; }
inline void n_v1(int) {}
inline void n_v2(int, int) {}
inline void n_u1(uint32_t) {}
inline void n_v4(int, int, int, int) {}
inline void n_precise(int, int, int, int, int, int, int) {}
inline void n_f(int, float, float, float) {}
inline void n_fill(int, int, int, int, uint16_t) {}
inline void n_copy(int, int, int, int, int, int) {}
inline void n_flat(int, int, int, int, int, int, uint16_t) {}
inline void n_gouraud(int, int, uint32_t, int, int, uint32_t, int, int, uint32_t) {}
inline void n_tex(int, int, int, int, int, int, int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {}
inline void n_stex(int, int, int, int, uint32_t, int, int, int, int, uint32_t, int, int, int, int,
            uint32_t, uint16_t, uint16_t, uint16_t, int) {}
inline void n_trect(int, int, int, int, int, int, int, int, uint16_t) {}
inline void n_srect(int, int, int, int, int, int, int, int, uint64_t) {}
inline void n_sline(int, int, uint32_t, int, int, uint32_t) {}
inline int n_render(uint32_t*, int, int, int, int, int) { return 0; }
inline void n_write(int, int, uint16_t) {}
inline uint16_t n_read(int, int) { return 0; }
inline void n_in(int, int, int, int, const uint16_t*) {}
inline void n_out(int, int, int, int, uint16_t*) {}
inline void n_get(int* l, int* t, int* r, int* b) { *l = *t = 0; *r = 1023; *b = 511; }

inline const GpuBackend kNullGpu = {
    "null", n_init, n_int, n_one, n_v1, n_zero, n_v2, n_v2, n_u1, n_v4, n_precise, n_f, n_v1,
    n_v1, n_fill, n_copy, n_flat, n_gouraud, n_tex, n_stex, n_fill, n_trect, n_srect, n_fill,
    n_sline, n_render, n_render, n_write, n_read, n_in, n_out, n_v4, n_get, n_v2,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace kx_bench_null
