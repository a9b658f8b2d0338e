// Least PGXP CPU hook table: no hook is installed, so every entry is null
// and callers skip them.
#include "exec/abi/psx_abi.h"

extern "C" {
PsxPgxpHooks pgxp_hooks_table = {nullptr, nullptr, nullptr, nullptr, nullptr};
}
