// Least gate of the content agreement: the admission, the wait tag and the
// session pump's announcements stay off unless a test turns the gate on.
#include "net/session/netplay_internal.h"

namespace {
int s_test_gate = 0;
}  // namespace

int np_content_gate_on() { return s_test_gate; }
void netplay_test_set_content_gate(int on) { s_test_gate = on ? 1 : 0; }
