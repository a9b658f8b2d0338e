// Least pacing glue of a match: there is no pacing scheduler to bind, so
// admission never waits on one and no delay is synced to it; the admission's
// own stall tag is kept for the wait line.
#include <string>

#include "net/session/netplay_internal.h"

namespace {
std::string s_test_stall_tag;
}  // namespace

void np_sched_bind(const NetplaySchedRefs*) {}
void np_sched_sync_delay_from_session() {}
void np_sched_set_admit_stall(const char* tag) { s_test_stall_tag = tag ? tag : ""; }
const char* np_sched_admit_stall_tag() { return s_test_stall_tag.c_str(); }
void netplay_test_set_admit_stall_tag(const char* tag) { s_test_stall_tag = tag ? tag : ""; }
