// The core commands: ping, quit, and the answer of commands whose family is
// not part of this program.
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/diag_rings.h"
#include "exec/abi/dispatch_trace.h"
#include "exec/abi/psx_abi.h"

void cmd_ping(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,"
        "\"dispatch_miss_unique\":%d,\"segment_miss_total\":%llu}",
        id, (unsigned long long)s_frame_count, (unsigned long long)crash_trace_unknown_seq_get(),
        psx_unknown_dispatch_unique(), (unsigned long long)psx_segment_miss_total());
}

void cmd_quit(int id, const char*) {
    send_ok(id);
    debug_server_request_quit_after_reply();
}

