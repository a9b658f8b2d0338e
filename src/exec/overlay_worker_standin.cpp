// Least overlay-toolchain worker: the overlay cache cannot be prepared yet,
// and the job says so.
#include "exec/overlay_worker.h"

void overlay_toolchain_worker(OverlayWorkerJob* job) {
    if (!job) return;
    job->ok = false;
    job->error = "the overlay cache is not supported by this build";
}
