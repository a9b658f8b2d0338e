// The store's front end until app installs the host's: nothing is shown and
// nothing reacts to a save, a load or a refusal.
#include "state/savestate.h"

namespace {

void no_notify(int, int, int) {}
void no_refusal(int, int, const char*) {}
void no_loaded() {}
void no_notice(const char*, int) {}

constexpr StateFrontend kDefaultStateFrontend = {
    .savestate_notify = no_notify,
    .savestate_refused = no_refusal,
    .savestate_loaded = no_loaded,
    .state_notice = no_notice,
};

}  // namespace

const StateFrontend* g_state_frontend = &kDefaultStateFrontend;

void state_frontend_set(const StateFrontend* frontend) {
    g_state_frontend = frontend ? frontend : &kDefaultStateFrontend;
}
