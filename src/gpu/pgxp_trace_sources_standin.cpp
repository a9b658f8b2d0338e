// Least PGXP tracer sources: the two words are kept for the tracer, which
// does not record yet.
#include "exec/pgxp.h"

namespace {
const uint32_t* g_trace_last_store_pc = nullptr;
const uint64_t* g_trace_frame_counter = nullptr;
}  // namespace

void pgxp_set_trace_sources(const uint32_t* last_store_pc, const uint64_t* frame_counter) {
  g_trace_last_store_pc = last_store_pc;
  g_trace_frame_counter = frame_counter;
  (void)g_trace_last_store_pc;
  (void)g_trace_frame_counter;
}
