// Diagnostic getters over GPU state for the debug server: transfer
// histories, the (unbuilt) GP0 word ring and the widescreen primitive census.
#include <cstdio>
#include <memory>
#include <new>

#include "gpu/gpu.h"
#include "gpu/gpu_state.h"

int g_gpu_ws_census_on = 0;

namespace {

constexpr uint64_t kCensusCapacity = uint64_t(1) << 21;
std::unique_ptr<GpuCensusRecord[]> s_census;
uint64_t s_census_seq = 0;
GpuCensusRecord* (*s_census_alloc)(size_t) = nullptr;

const GpuC0Record* c0_record(uint32_t i) {
  const GpuHistory& h = g_gpu_history;
  if (i >= gpu_get_c0_count()) return nullptr;
  uint32_t slot = h.c0_total <= 256 ? i : uint32_t((i + h.c0_total) & 255);
  return &h.c0_history_fwd[slot];
}

template <typename T>
void put(T* p, T v) {
  if (p) *p = v;
}

}  // namespace

void gpu_gp0_ring_set_frozen(int) {}
uint32_t gpu_gp0_ring_total() { return 0; }
uint32_t gpu_gp0_ring_capacity() { return 0; }
uint32_t gpu_gp0_ring_max_words() { return 12; }
uint32_t gpu_gp0_ring_dump_frame(uint32_t, uint32_t*, uint32_t) { return 0; }
void gpu_gp0_ring_frame_span(uint32_t* oldest, uint32_t* newest) {
  put(oldest, 0u);
  put(newest, 0u);
}

uint32_t gpu_get_a0_count() { return g_gpu_history.a0_count; }

int gpu_get_a0_history(uint32_t i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h,
                       uint32_t* fw0, uint32_t* fw1, int32_t* words) {
  if (i >= g_gpu_history.a0_count) return 0;
  const GpuA0Record& r = g_gpu_history.a0_history[i];
  put(x, uint32_t(r.x));
  put(y, uint32_t(r.y));
  put(w, uint32_t(r.w));
  put(h, uint32_t(r.h));
  put(fw0, r.data[0]);
  put(fw1, r.data[1]);
  put(words, r.words);
  return 1;
}

int gpu_get_a0_extra(uint32_t i, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1,
                     uint32_t stack[10]) {
  if (i >= g_gpu_history.a0_count) return 0;
  const GpuA0Record& r = g_gpu_history.a0_history[i];
  put(func, r.func);
  put(sp, r.sp);
  put(ra, r.ra);
  put(s1, r.s1);
  if (stack)
    for (int k = 0; k < 10; ++k) stack[k] = r.stack[k];
  return 1;
}

int gpu_get_a0_src(uint32_t i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame) {
  if (i >= g_gpu_history.a0_count) return 0;
  const GpuA0Record& r = g_gpu_history.a0_history[i];
  put(s2, r.s2);
  put(a0, r.a0);
  put(a1, r.a1);
  put(frame, r.frame);
  return 1;
}

uint64_t gpu_get_c0_total() { return g_gpu_history.c0_total; }

uint32_t gpu_get_c0_count() {
  return g_gpu_history.c0_total < 256 ? uint32_t(g_gpu_history.c0_total) : 256u;
}

int gpu_get_c0_history(uint32_t i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h,
                       uint32_t* func, uint32_t* sp, uint32_t* s1, uint32_t* fw0, uint32_t* fw1,
                       int32_t* reads) {
  const GpuC0Record* r = c0_record(i);
  if (!r) return 0;
  put(x, uint32_t(r->x));
  put(y, uint32_t(r->y));
  put(w, uint32_t(r->w));
  put(h, uint32_t(r->h));
  put(func, r->func);
  put(sp, r->sp);
  put(s1, r->s1);
  put(fw0, r->data[0]);
  put(fw1, r->data[1]);
  put(reads, r->reads);
  return 1;
}

uint32_t gpu_get_c0_frame(uint32_t i) {
  const GpuC0Record* r = c0_record(i);
  return r ? r->frame : 0;
}

// --- Census ----------------------------------------------------------------------------

void gpu_ws_census_set(int on) { g_gpu_ws_census_on = on != 0; }

int gpu_ws_census_enabled() { return g_gpu_ws_census_on; }

void gpu_ws_census_set_allocator_for_test(GpuCensusRecord* (*alloc)(size_t count)) {
  s_census_alloc = alloc;
  s_census.reset();
}

uint64_t gpu_ws_census_seq() { return s_census_seq; }

void gpu_ws_census_append(const GpuCensusRecord& record) {
  if (!g_gpu_ws_census_on) return;
  if (!s_census) {
    // Allocated zeroed on first use; without memory the census goes off.
    GpuCensusRecord* ring = s_census_alloc ? s_census_alloc(kCensusCapacity)
                                           : new (std::nothrow) GpuCensusRecord[kCensusCapacity]();
    if (!ring) {
      g_gpu_ws_census_on = 0;
      return;
    }
    s_census.reset(ring);
  }
  s_census[s_census_seq & (kCensusCapacity - 1)] = record;
  ++s_census_seq;
}

int64_t gpu_ws_census_dump(uint32_t first, uint32_t last, FILE* f) {
  if (!f) return -1;
  if (!s_census) return 0;
  std::fprintf(f, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n");
  uint64_t kept = s_census_seq < kCensusCapacity ? s_census_seq : kCensusCapacity;
  int64_t lines = 0;
  for (uint64_t k = s_census_seq - kept; k < s_census_seq; ++k) {
    const GpuCensusRecord& r = s_census[k & (kCensusCapacity - 1)];
    if (r.frame < first || r.frame > last) continue;
    std::fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame, r.src_addr, r.cam_x,
                 r.cam_y, r.x, r.y, r.x_min, r.x_max, r.base_x, unsigned(r.opcode),
                 unsigned(r.tagged));
    ++lines;
  }
  return std::ferror(f) ? -1 : lines;
}
