// Widescreen views of the debug server: the tag statistics (read only) and
// the `tarvel` background fresh-fix switch with its ring check.
// Emulation thread only.
#include <inttypes.h>

#include <string>

#include "core/frame_counter.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "gpu/gpu_ws.h"
#include "gpu/ws_bg2d.h"

namespace {

std::string tag_stats_json(const GpuWsTagStats& s) {
    char buf[320];
    snprintf(buf, sizeof buf,
             "{\"tag_calls\":%" PRIu64 ",\"tag_rejected\":%" PRIu64 ",\"hit\":%" PRIu64 ",\"stale\":%" PRIu64
             ",\"guard_mismatch\":%" PRIu64 ",\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
             s.tag_calls, s.tag_rejected, s.hit, s.stale, s.guard_mismatch, s.last_tag_frame, s.last_hit_frame);
    return buf;
}

}  // namespace

void cmd_ws_tag_stats(int id, const char*) {
    GpuWsTagStats hud{}, background{}, hud_roles{}, world_roles{};
    gpu_ws_get_tag_stats(&hud, &background);
    gpu_ws_get_role_stats(&hud_roles, &world_roles);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%" PRIu64 ",\"hud\":%s,\"background\":%s,"
                          "\"hud_roles\":%s,\"world_roles\":%s}",
                          id, uint64_t(s_frame_count), tag_stats_json(hud).c_str(),
                          tag_stats_json(background).c_str(), tag_stats_json(hud_roles).c_str(),
                          tag_stats_json(world_roles).c_str());
}

void cmd_tarvel_freshfix(int id, const char* line) {
    // {"on":0|1} switches the refill; without it the command only reports.
    const long on = json_get_int(line, "on", -1);
    if (on >= 0) gpu_ws_tarvel_set_freshfix(int(on != 0));
    int bad = 0;
    const int total = gpu_ws_tarvel_validate(&bad);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%d,\"validate_total\":%d,"
                          "\"validate_bad\":%d}",
                          id, gpu_ws_tarvel_freshfix_get(), gpu_ws_tarvel_refill_cols(), total, bad);
}
