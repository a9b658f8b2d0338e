// Least save slots: no slot holds a state and requests are never queued;
// only the title's block switch is kept.
#include "state/session_services.h"

namespace {
int s_title_blocked;
}

extern "C" {
int savestate_title_blocked(void) { return s_title_blocked; }
void savestate_set_title_blocked(int blocked) { s_title_blocked = blocked ? 1 : 0; }
int savestate_slot_exists(int) { return 0; }
int savestate_request_save(int) { return 0; }
int savestate_request_load(int) { return 0; }
void savestate_get_status(SavestateStatus* out) {
    if (out) *out = SavestateStatus{};
}
int savestate_status_json(char* out, size_t size) {
    if (out && size) out[0] = '\0';
    return 0;
}
const char* savestate_dir(void) { return ""; }
const char* savestate_root_dir(void) { return ""; }
int savestate_read_thumb(int, uint32_t*, int, int) { return 0; }
int savestate_slot_mtime(int, time_t*) { return 0; }
int savestate_slot_disc(int) { return 0; }
int savestate_disc_scope(void) { return 0; }
}
