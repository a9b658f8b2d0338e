// The lockstep verifier's commands: "lockstep" (block verifier) and
// "lockstep_func" (function verifier) set a window of host frames and the
// record-only switch, and answer with the verifier's report. Emulation thread.
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "exec/lockstep.h"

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

}  // namespace

void cmd_lockstep(int id, const char* line) {
    answer(id, line, {"lockstep", ls_set_window, ls_set_record_only, ls_get_diverge_json});
}

void cmd_lockstep_func(int id, const char* line) {
    answer(id, line, {"lockstep_func", ls_func_set_window, ls_func_set_record_only, ls_get_func_json});
}
