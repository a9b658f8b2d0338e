// Least PGXP session switches: tracking is not built, so the switches change
// nothing and a projective scope cannot be opened (reported as a failure).
#include "exec/pgxp.h"

void pgxp_set_projection_tracking(int) {}
void pgxp_set_enabled(int) {}
int pgxp_projective_scope_begin(PgxpProjectiveScope*) { return 0; }
void pgxp_projective_scope_end(PgxpProjectiveScope*) {}
