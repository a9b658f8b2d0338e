// Commands of the verifiers that check compiled code against the
// interpreter: "lockstep" (block verifier) and "lockstep_func" (function
// verifier) set a window of host frames and the record-only switch and
// answer with the report; the overlay shadow diff's switch and dumps; the
// overlay fingerprint file. Emulation thread.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "debug/debug_commands.h"
#include "debug/debug_server_bounds.h"
#include "debug/debug_server.h"
#include "exec/lockstep.h"
#include "exec/overlay_autocompile.h"
#include "exec/overlay_dispatch.h"
#include "exec/overlay_shadow.h"

namespace {

struct Verifier {
    const char* member;
    void (*set_window)(uint32_t lo, uint32_t hi);
    void (*set_record_only)(int on);
    int (*report)(char* buffer, size_t size);
};

void answer(int id, const char* line, const Verifier& v) {
    const long lo = json_get_int(line, "lo", -1), hi = json_get_int(line, "hi", -1);
    if (lo >= 0 && hi >= 0) v.set_window(uint32_t(lo), uint32_t(hi));
    const long record_only = json_get_int(line, "record_only", -1);
    if (record_only >= 0) v.set_record_only(int(record_only != 0));
    char report[4096];
    v.report(report, sizeof report);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, v.member, report);
}

void set_diff(int id, int on) {
    overlay_loader_set_diff_mode(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":%d}\n", id, on);
}

}  // namespace

void cmd_lockstep(int id, const char* line) {
    answer(id, line, {"lockstep", ls_set_window, ls_set_record_only, ls_get_diverge_json});
}

void cmd_lockstep_func(int id, const char* line) {
    answer(id, line, {"lockstep_func", ls_func_set_window, ls_func_set_record_only, ls_get_func_json});
}

void cmd_overlay_diff_on(int id, const char*) { set_diff(id, 1); }
void cmd_overlay_diff_off(int id, const char*) { set_diff(id, 0); }

void cmd_overlay_shadow_dump(int id, const char*) {
    static char dump[256 * 1024];
    overlay_loader_dump_shadow(dump, int(sizeof dump));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"shadow\":%s}\n", id, dump);
}

void cmd_overlay_shadow_detail(int id, const char*) {
    static char detail[8 * 1024];
    overlay_loader_dump_shadow_detail(detail, int(sizeof detail));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"detail\":%s}\n", id, detail);
}

void cmd_overlay_fp_dump(int id, const char* line) {
    char path[512];
    if (!json_get_str(line, "path", path, sizeof path) || !path[0]) std::snprintf(path, sizeof path, "overlay_fp.json");
    if (!debug_output_in_place(id, "path", path, sizeof path)) return;
    uint32_t written = 0xFFFFFFFFu;
    std::string why;
    debug_output_write(path, [&](FILE* f) { return (written = overlay_loader_write_fp_file(f)) != 0xFFFFFFFFu; }, &why);
    char shown[1100];
    json_escape_into(shown, sizeof shown, path, std::strlen(path));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, shown,
                          written == 0xFFFFFFFFu ? -1 : int(written));
}
