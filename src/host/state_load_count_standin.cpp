// Least rollback-load count: no rollback snapshot is ever loaded.
#include "host/present_services.h"

uint64_t host_rollback_snapshot_loads() { return 0; }
