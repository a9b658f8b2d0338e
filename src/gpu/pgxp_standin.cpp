// Least GTE tracking: projections leave no precise values, and no vertex or
// projection is found for the GPU.
#include "exec/pgxp.h"

void pgxp_gte_op_end(uint32_t) {}
void pgxp_gte_reg_written(uint32_t, uint32_t) {}
void pgxp_gte_push_sxy(int32_t, int32_t, uint32_t, uint32_t) {}
int pgxp_project_precise(int64_t, int64_t, int64_t, int, int32_t, int32_t, uint32_t, uint32_t,
                         int32_t, int32_t, uint32_t, uint32_t, int32_t*, int32_t*) {
  return 0;
}
void pgxp_gte_mark_unclamped(int32_t) {}
int pgxp_ppp_accept(int32_t, int32_t, uint32_t) { return 0; }
void pgxp_gte_set_projection(const float*) {}
int pgxp_gte_nclip_precise(const uint32_t*, int64_t*) { return 0; }
int pgxp_get_gte_sxy_checked(int, uint32_t, int, int32_t*, int32_t*) { return 0; }
int pgxp_get_gte_projection(int, uint32_t, float*) { return 0; }
void pgxp_gte_mvmva(const PgxpMvmvaRecord*) {}
void pgxp_store_gte_reg(uint32_t, uint32_t) {}

int pgxp_get_precise_vertex(uint32_t, uint32_t, int32_t, int32_t, int32_t*, int32_t*, uint32_t*) {
  return 0;
}
float pgxp_get_unclamped_depth(uint32_t, uint32_t) { return 0.0f; }
int pgxp_load_projection(uint32_t, uint32_t, float*) { return 0; }
int pgxp_probe_precise_vertex(uint32_t, uint32_t, int32_t, int32_t) { return 0; }
