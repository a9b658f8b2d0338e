// Plugin reads of guest memory. Emulation thread.
#include "core/memory.h"
#include "core/mod_host_output.h"
#include "exec/abi/cpu_state.h"

extern "C" uint8_t psx_mod_read_byte(uint32_t address) {
    // Suppressed output means a replay may be running: the read must not
    // reach the recording and lockstep hooks.
    return psx_mod_host_output_scope() ? psx_read_byte_raw(address) : psx_read_byte(address);
}
