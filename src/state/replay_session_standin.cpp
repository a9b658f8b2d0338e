// Least replays: nothing records or plays; every request to start one, and
// every slot operation, answers "not done". Tests may name slots as held,
// with a description and no thumbnail, and set the state a session reports.
#include "state/replay_session.h"
#include "state/session_services.h"

#include <cstdio>

namespace {
const char* s_test_slot_text[12];
int s_test_state = 0;
}

extern "C" {
void replay_session_test_set_slot(int slot, const char* description) {
    if (slot >= 0 && slot < 12) s_test_slot_text[slot] = description;
}
void replay_session_test_set_state(int state) { s_test_state = state; }
int replay_session_state(void) { return s_test_state; }
int replay_session_last_result(void) { return 0; }
int replay_session_rec_visible(uint32_t) { return 0; }
int replay_session_play_file(const char*) { return 0; }
int replay_session_record_to(const char*) { return 0; }
int replay_session_record_power_on(const char*) { return 0; }
void replay_session_toggle_record(void) {}
int replay_session_boot_path(const char*, const char*, time_t, char* out, size_t size) {
    if (out && size) out[0] = '\0';
    return 0;
}
void replay_session_set_verdict_path(const char*) {}
int replay_session_boundary(uint16_t, const uint8_t*, uint16_t*, uint8_t*) { return 0; }
int replay_session_slot_exists(int slot) { return slot >= 0 && slot < 12 && s_test_slot_text[slot] ? 1 : 0; }
int replay_session_delete_slot(int) { return 0; }
int replay_session_export_slot(int, char* out_path, size_t size) {
    if (out_path && size) out_path[0] = '\0';
    return 0;
}
int replay_session_slot_info(int slot, char* text, size_t cap, uint32_t*) {
    if (text && cap) text[0] = '\0';
    if (!replay_session_slot_exists(slot)) return 0;
    if (text && cap) std::snprintf(text, cap, "%s", s_test_slot_text[slot]);
    return 1;
}
int replay_session_rename_slot(int, const char*) { return 0; }
int replay_session_play_slot(int) { return 0; }
int replay_session_slot_path(int, char* buf, size_t cap) {
    if (buf && cap) buf[0] = '\0';
    return 0;
}
bool replay_session_owns_p1(void) { return false; }
}

void replay_session_shutdown() {}
void replay_overlay_unpin_if_idle() {}
void replay_identity_follow_disc(const std::string&, const std::string&) {}
