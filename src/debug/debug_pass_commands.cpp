// Frame-trace export and the recursion probe of the debug server.
// Emulation thread only.
#include <inttypes.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "debug/debug_commands.h"
#include "debug/debug_reply_text.h"
#include "debug/debug_server.h"
#include "exec/abi/psx_frame_trace.h"

void cmd_frame_trace(int id, const char* line) {
    long max = json_get_int(line, "max", 240);
    if (max < 0) max = 0;
    char format[16] = "json";
    json_get_str(line, "format", format, sizeof format);
    // Only the exact lower-case name picks the Chrome form; the text is
    // echoed as given either way.
    const bool chrome = strcmp(format, "chrome") == 0;
    int (*to_json)(char*, int, uint32_t) = chrome ? psx_frame_trace_to_chrome_json : psx_frame_trace_to_json;
    const int need = to_json(nullptr, 0, uint32_t(max));
    if (need <= 0) return send_error(id, "frame trace export failed");
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size_t(need) + 1]);
    if (!buf) return send_error(id, "out of memory");
    buf[0] = 0;
    to_json(buf.get(), need + 1, uint32_t(max));
    const std::string echo = debug_json_escape(format, 96);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"capacity\":%u,\"count\":%" PRIu64
                          ",\"dropped\":%" PRIu64 ",\"missing\":%" PRIu64 ",\"format\":\"%s\",\"max\":%ld,\"trace\":%s}",
                          id, psx_frame_trace_enabled(), psx_frame_trace_capacity(), psx_frame_trace_committed(),
                          psx_frame_trace_dropped(), psx_frame_trace_missing(), echo.c_str(), max, buf.get());
}

// Sends nothing: the client sees the server's empty-reply behaviour.
void cmd_synth_recurse(int, const char*) {}
