#include "core/netplay_hooks.h"

#include "core/exceptions.h"

namespace {

int no_session() { return 0; }
void nothing() {}
uint32_t no_tick() { return 0; }
int bisect_closed(const char*) { return 0; }
int no_resume_pc(CPUState*, uint32_t*) { return 0; }

constexpr PsxNetplayHooks kNoSession = {
    no_session, nothing, no_session, no_tick, bisect_closed, no_tick, no_resume_pc,
    no_session, no_session, nothing,    no_session, no_session,
};

}  // namespace

constinit const PsxNetplayHooks* g_psx_netplay_hooks = &kNoSession;
int g_psx_netplay_engaged = 0;

void psx_netplay_set_engaged(int on) {
    g_psx_netplay_engaged = on ? 1 : 0;
    psx_check_modes_refresh();
}

const PsxNetplayHooks* psx_netplay_hooks_default() { return &kNoSession; }
void psx_netplay_hooks_set(const PsxNetplayHooks* hooks) { g_psx_netplay_hooks = hooks ? hooks : &kNoSession; }
