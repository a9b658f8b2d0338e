// Least pacing glue of a match: there is no pacing scheduler to bind, so
// admission never waits on one (no stall tag unless a test sets one).
#include <string>

#include "net/session/netplay_internal.h"

namespace {
std::string s_test_stall_tag;
}  // namespace

void np_sched_bind(const NetplaySchedRefs*) {}
const char* np_sched_admit_stall_tag() { return s_test_stall_tag.c_str(); }
void netplay_test_set_admit_stall_tag(const char* tag) { s_test_stall_tag = tag ? tag : ""; }
