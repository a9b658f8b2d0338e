// Least instruction log: only its freeze flag, which the dispatch trace sets
// and the debug server clears.
#include "core/exec_services.h"

extern "C" {
int g_insn_log_frozen = 0;
}
