// The netplay configuration record: its defaults and the environment
// variables start-up applies over them. Emulation thread (start-up).
#include "net/netplay_config.h"

#include <cstdlib>
#include <cstring>

#include "exec/abi/psx_mod_netplay.h"
#include "base/env_switches.h"

namespace {

const char* env_set(const char* name) {
    const char* v = base_env(name);
    return v && *v ? v : nullptr;
}

// Signed decimal; text without a leading number gives 0. Out-of-range
// numbers saturate so that the start's clamps still see their sign.
void env_int(const char* name, int32_t* out) {
    const char* v = env_set(name);
    if (!v) return;
    long long n = std::strtoll(v, nullptr, 10);
    if (n > INT32_MAX) n = INT32_MAX;
    if (n < INT32_MIN) n = INT32_MIN;
    *out = int32_t(n);
}

}  // namespace

void psx_netplay_set_address(char (&field)[64], const char* text) {
    std::memset(field, 0, sizeof field);
    if (text) std::strncpy(field, text, sizeof field - 1);
}

uint32_t env_u(const char* name, uint32_t fallback) {
    const char* v = env_set(name);
    if (!v) return fallback;
    return uint32_t(std::strtoul(v, nullptr, 10));
}

PsxNetplayConfig* psx_netplay_config_defaults(PsxNetplayConfig* cfg) {
    if (!cfg) return nullptr;
    std::memset(cfg, 0, sizeof *cfg);
    cfg->slot_count = 2;
    cfg->input_player = -1;
    cfg->input_delay = 2;
    cfg->prediction = 4;
    cfg->session_id = 1;
    psx_netplay_set_address(cfg->bind, "0.0.0.0:7777");
    return cfg;
}

void psx_netplay_apply_env(PsxNetplayConfig* cfg) {
    if (!cfg) return;
    // A "0" never clears a match the command line asked for.
    if (base_env_on("PSX_NETPLAY")) cfg->enabled = 1;
    env_int("PSX_NET_SLOT", &cfg->local_slot);
    env_int("PSX_NET_SLOTS", &cfg->slot_count);
    env_int("PSX_NET_INPUT_PLAYER", &cfg->input_player);
    env_int("PSX_NET_DELAY", &cfg->input_delay);
    env_int("PSX_NET_PREDICTION", &cfg->prediction);
    if (env_set("PSX_NET_SESSION_ID")) cfg->session_id = env_u("PSX_NET_SESSION_ID", cfg->session_id);
    if (const char* v = env_set("PSX_NET_BIND")) psx_netplay_set_address(cfg->bind, v);
    if (const char* v = env_set("PSX_NET_PEER")) psx_netplay_set_address(cfg->peer, v);
    if (const char* v = env_set("PSX_NET_TRANSPORT")) {
        if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) cfg->transport = kNetplayTransportIce;
        else if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) cfg->transport = kNetplayTransportLan;
    }
    if (base_env_on("PSX_NET_FORCE_TURN")) cfg->force_turn = 1;
    if (const char* v = env_set("PSX_NET_MODE")) {
        if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb")) cfg->rollback = 1;
        else if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync")) cfg->rollback = 0;
    }
    cfg->guest_memcard = base_env_on("PSX_NET_GUEST_MEMCARD", cfg->guest_memcard != 0) ? 1 : 0;
    cfg->host_spectates = base_env_on("PSX_NET_HOST_SPECTATES", cfg->host_spectates != 0) ? 1 : 0;
    if (!psx_mod_netplay_rollback_supported()) cfg->rollback = 0;
}
