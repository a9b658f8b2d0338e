// Display views of the debug server: the display aspect, the scanline
// overlay, the display timing and dynamic resolution, served by the host.
// Emulation thread only.
#include <stdio.h>

#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/host_debug_services.h"

namespace {

// {"id":N,"ok":true, then the members a service wrote (none: just the head).
void send_members(int id, int (*write)(char*, size_t), char* buf, size_t size) {
    buf[0] = 0;
    write(buf, size);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, buf[0] ? "," : "", buf);
}

}  // namespace

void cmd_display_aspect(int id, const char* line) {
    const long num = json_get_int(line, "num", -1);
    const long den = json_get_int(line, "den", -1);
    const int adaptive = json_get_int(line, "adaptive", 0) != 0;
    if (num < 0 || num > 99 || den < 0 || den > 99 || !psx_debug_display_aspect(int(num), int(den), adaptive))
        return send_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%ld,\"den\":%ld,\"adaptive\":%d}", id, num, den, adaptive);
}

void cmd_scanline(int id, const char* line) {
    float strength = 0;
    int on = psx_video_get_scanlines(&strength);
    const long want_on = json_get_int(line, "on", -1);
    const long pct = json_get_int(line, "pct", -1);
    if (want_on >= 0) on = want_on != 0;
    if (pct >= 0 && pct <= 100) strength = float(pct) / 100.0f;
    psx_video_set_scanlines(on, strength);
    on = psx_video_get_scanlines(&strength);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, on,
                          int(strength * 100.0f + 0.5f));
}

void cmd_display_timing(int id, const char*) {
    static char buf[4096];
    send_members(id, psx_display_timing_json, buf, sizeof buf);
}

void cmd_dynres(int id, const char*) {
    static char buf[2048];
    send_members(id, psx_dynres_status_json, buf, sizeof buf);
}

void cmd_dynres_force(int id, const char* line) {
    const long scale = json_get_int(line, "scale", -1);
    if (scale < 0) return send_error(id, "need scale (0 releases)");
    const int level = psx_dynres_force(scale > 1 << 20 ? 1 << 20 : int(scale));
    if (level < 0) return send_error(id, "dynamic resolution is not on");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale != 0);
}
