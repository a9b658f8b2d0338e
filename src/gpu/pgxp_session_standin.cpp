// Least PGXP session arming: precision tracking is not switched on for the
// session, so nothing comes back on.
#include "exec/pgxp.h"

int psx_pgxp_session_arm(PgxpSessionArm* arm) {
    if (arm) arm->from_mod = 0;
    return 0;
}
