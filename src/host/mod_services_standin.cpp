// Least mod controller services: the presentation policy, the mode override
// and host rumble are recorded as mods ask; no direct shortcut is allowed.
// Netplay has no local-port service yet, so rumble asked during a session is
// accepted and ignored.
#include <atomic>
#include <cstdio>

#include "host/mod_services.h"
#include "host/rumble_output.h"
#include "net/netplay_services.h"

namespace {

struct PolicyEntry {
    std::atomic<PSXModControllerPolicyFn> fn{nullptr};
    std::atomic<int> mode{0};
    int capable = 0;
};

PolicyEntry s_policy[2];
int s_mode_override[2] = {-1, -1};
ModRumbleRequest s_rumble[2];
bool s_rumble_set[2] = {false, false};

}  // namespace

extern "C" int psx_mod_set_controller_presentation_policy(uint32_t player, PSXModControllerPolicyFn fn, uint32_t mode,
                                                          uint32_t capable) {
    if (player > 1 || !fn || mode < 1 || mode > 2) {
        std::fprintf(stderr, "kestrix: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     player, mode);
        return 0;
    }
    s_policy[player].mode.store(static_cast<int>(mode));
    s_policy[player].fn.store(fn);
    s_policy[player].capable = capable ? 1 : 0;
    return 1;
}

extern "C" int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode) {
    if (player > 1 || mode < 1 || mode > 2) {
        std::fprintf(stderr, "kestrix: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
        return 0;
    }
    s_mode_override[player] = static_cast<int>(mode);
    return 1;
}

extern "C" int psx_mod_set_host_rumble(uint32_t port, uint32_t on, uint32_t strength) {
    if (port > 1) return 0;
    if (psx_netplay_active()) return 1;
    ModRumbleRequest& r = s_rumble[port];
    r.on = on ? 1 : 0;
    r.strength = static_cast<uint8_t>(strength > 255 ? 255 : strength);
    r.pending = 1;
    r.pass = host_rumble_pass_count();
    s_rumble_set[port] = true;
    return 1;
}

int mod_controller_mode_override(int player) { return player >= 0 && player <= 1 ? s_mode_override[player] : -1; }

bool mod_controller_policy(int player, int* initial_mode, int* capable) {
    if (player < 0 || player > 1 || !s_policy[player].fn.load()) return false;
    if (initial_mode) *initial_mode = s_policy[player].mode.load();
    if (capable) *capable = s_policy[player].capable;
    return true;
}

PSXModControllerPolicyFn mod_controller_policy_fn(int player) {
    return player >= 0 && player <= 1 ? s_policy[player].fn.load() : nullptr;
}

uint32_t mod_direct_shortcut_mask() { return 0; }

bool mod_host_rumble_request(int port, ModRumbleRequest* out) {
    if (port < 0 || port > 1 || !s_rumble_set[port]) return false;
    if (out) *out = s_rumble[port];
    return true;
}

void mod_controller_services_reset() {
    for (int p = 0; p < 2; ++p) {
        s_policy[p].fn.store(nullptr);
        s_policy[p].mode.store(0);
        s_policy[p].capable = 0;
        s_mode_override[p] = -1;
        s_rumble[p] = ModRumbleRequest{};
        s_rumble_set[p] = false;
    }
}

// Least video scanline switch until the video services own it: the state is
// kept for the hotkey to flip.
namespace {
int s_scanlines = 0;
double s_scanline_strength = 0.5;
}
void psx_video_set_scanlines(int on, double strength) {
    s_scanlines = on ? 1 : 0;
    s_scanline_strength = strength;
}
int psx_video_scanlines_on() { return s_scanlines; }
double psx_video_scanline_strength() { return s_scanline_strength; }
// No mod restricts save states under netplay yet.
int psx_mod_netplay_savestates_supported() { return 1; }
