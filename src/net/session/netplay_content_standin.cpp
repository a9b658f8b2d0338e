// Least content agreement: the session carries the announcements over
// RB_SYNC, but nothing here checks them, so no agreement could ever
// complete; the admission, the wait tag and the session pump's announcements
// stay off unless a test turns the gate on, and every record is left
// unhandled.
#include "net/session/netplay_internal.h"

namespace {
int s_test_gate = 0;
}  // namespace

int np_content_gate_on() { return s_test_gate; }
void netplay_test_set_content_gate(int on) { s_test_gate = on ? 1 : 0; }
int psx_netplay_content_note(uint32_t, uint32_t, uint32_t, uint32_t, uint8_t, uint8_t, uint8_t) { return 0; }
