// Least content agreement gate: the peers announce their content over the
// RB_SYNC side channel, which this build's session does not carry yet, so
// no agreement could ever complete; the admission and the wait tag do not
// wait for it unless a test turns the gate on.
#include "net/session/netplay_internal.h"

namespace {
int s_test_gate = 0;
}  // namespace

int np_content_gate_on() { return s_test_gate; }
void netplay_test_set_content_gate(int on) { s_test_gate = on ? 1 : 0; }
