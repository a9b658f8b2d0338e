// The netplay configuration of one run: defaults, then environment, then the
// command line.
#pragma once
#include <cstdint>

struct PsxNetplayConfig {
    int enabled;
    int local_slot;       // 0 or 1
    int slots;            // player count
    int input_player;     // 0, 1, or 2 and more for automatic; -1 unset
    int input_delay;      // ticks
    int prediction;
    int force_turn;
    int mode;             // 0 delay-sync, 1 rollback
    int transport;        // 0 LAN, 1 ICE
    uint32_t session_id;
    char bind[64];        // at most 63 characters and a terminating zero
    char peer[64];
    char plan_fp[65];     // session plan fingerprint, 64 hex digits
};

// Not enabled, slot 0, two slots, input player -1, delay 2, session id 1,
// bind "0.0.0.0:7777", empty peer.
void psx_netplay_config_defaults(PsxNetplayConfig* cfg);
// Overrides the record from the PSX_NETPLAY and PSX_NET_* variables.
void psx_netplay_apply_env(PsxNetplayConfig* cfg);
// Copies `text` into one of the 64-byte address fields, cut to 63 characters.
void psx_netplay_set_address(char (&field)[64], const char* text);
