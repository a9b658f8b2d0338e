// The netplay configuration record and its environment variables; the
// session that reads it comes with netplay.
#include "net/netplay_config.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

bool env_int(const char* name, int* out) {
    const char* v = std::getenv(name);
    if (!v || !*v) return false;
    long n = std::strtol(v, nullptr, 10);
    if (n > 2147483647L) n = 2147483647L;
    if (n < -2147483647L - 1) n = -2147483647L - 1;
    *out = int(n);
    return true;
}

bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace

void psx_netplay_set_address(char (&field)[64], const char* text) {
    std::memset(field, 0, sizeof field);
    if (text) std::strncpy(field, text, sizeof field - 1);
}

void psx_netplay_config_defaults(PsxNetplayConfig* cfg) {
    std::memset(cfg, 0, sizeof *cfg);
    cfg->slots = 2;
    cfg->input_player = -1;
    cfg->input_delay = 2;
    cfg->session_id = 1;
    psx_netplay_set_address(cfg->bind, "0.0.0.0:7777");
}

void psx_netplay_apply_env(PsxNetplayConfig* cfg) {
    if (env_on("PSX_NETPLAY")) cfg->enabled = 1;
    env_int("PSX_NET_SLOT", &cfg->local_slot);
    env_int("PSX_NET_SLOTS", &cfg->slots);
    env_int("PSX_NET_INPUT_PLAYER", &cfg->input_player);
    env_int("PSX_NET_DELAY", &cfg->input_delay);
    env_int("PSX_NET_PREDICTION", &cfg->prediction);
    if (const char* v = std::getenv("PSX_NET_SESSION_ID"); v && *v)
        cfg->session_id = uint32_t(std::strtoul(v, nullptr, 10));
    if (const char* v = std::getenv("PSX_NET_BIND"); v && *v) psx_netplay_set_address(cfg->bind, v);
    if (const char* v = std::getenv("PSX_NET_PEER"); v && *v) psx_netplay_set_address(cfg->peer, v);
    if (const char* v = std::getenv("PSX_NET_TRANSPORT")) {
        if (!strcasecmp(v, "ice")) cfg->transport = 1;
        else if (!strcasecmp(v, "lan")) cfg->transport = 0;
    }
    if (env_on("PSX_NET_FORCE_TURN")) cfg->force_turn = 1;
    if (const char* v = std::getenv("PSX_NET_MODE")) {
        if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb")) cfg->mode = 1;
        else if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync")) cfg->mode = 0;
    }
}
