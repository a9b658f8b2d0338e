// Least guest cycle scale settings: scaled charges are not batched until
// start-up reads PSX_GCS_BATCH.
#include "exec/abi/psx_abi.h"

extern "C" {
int g_psx_gcs_batch = 0;
}
