// The netplay configuration of one run: start-up fills it from the defaults,
// then the environment, the command line, a launcher's launch record and the
// committed mod plan, and hands it to psx_netplay_start, which validates and
// clamps it and keeps nothing of the record itself. Emulation thread.
#pragma once
#include <cstdint>

constexpr int kNetplayPortMapSlots = 8;

// Transport codes of the configuration.
constexpr int kNetplayTransportAuto = 0;
constexpr int kNetplayTransportIce = 1;
constexpr int kNetplayTransportLan = 2;

// Ranges apply at start, not here; flags are 0 or 1.
struct PsxNetplayConfig {
    int32_t enabled;
    int32_t local_slot;          // clamped at start to 0..seats-1
    int32_t spectator;           // watches: simulates the seats from the wire, sends no input
    int32_t relay_slot;          // a spectator's: 1..255 and not below the seat count
    int32_t host_spectates;      // slot 0 runs the match with a muted pad; players sit in 1..
    int32_t port_map_present;
    int32_t port_map[kNetplayPortMapSlots];  // pad port of each slot, -1 none; start keeps 3
    int32_t launch_value;        // from the launch record (-1 without a port map); unused by the session
    int32_t slot_count;          // seats; start makes it 2, or 2..3 when the host spectates
    int32_t seated_players;      // for the title's roster check; 0 or less: derived from the seats
    uint32_t occupied_mask;      // bit per occupied seat; 0: every seat
    int32_t input_player;        // local controller 0 or 1 feeding this slot; other values count as 0
    int32_t input_delay;         // lockstep delay in ticks; 0..20 at start
    int32_t prediction;          // rollback prediction window; 2..16 at start
    int32_t force_input_relay;   // inputs through a relay endpoint (needs a peer)
    int32_t host_relay;          // the host relays for the others over LAN
    int32_t ice_hub;             // host relay over the lobby waiting room's ICE agents
    int32_t force_turn;          // ICE with relay-only candidates
    int32_t transport;           // kNetplayTransport*
    int32_t rollback;            // 1 rollback, 0 delay-sync (lockstep)
    int32_t guest_memcard;       // the guest plays with its own memory card
    char plan_fp[65];            // committed mod plan: 64 hex digits (either case) or empty
    uint32_t session_id;         // below 2 counts as 1 at start
    char bind[64];               // "host:port"
    char peer[64];               // "host:port", empty to wait
};

// Zeroes the record and sets the defaults: disabled, slot count 2, input
// player -1, delay 2, prediction 4, session id 1, bind "0.0.0.0:7777", empty
// peer. Returns the record (null for null).
PsxNetplayConfig* psx_netplay_config_defaults(PsxNetplayConfig* cfg);
// Applies PSX_NETPLAY and the PSX_NET_* variables, then forces delay-sync
// when the title's netplay profile does not allow rollback. Null: nothing.
void psx_netplay_apply_env(PsxNetplayConfig* cfg);
// The variable as an unsigned decimal number when set and not empty (text
// without a leading number gives 0), else the fallback.
uint32_t env_u(const char* name, uint32_t fallback);
// Copies `text` into one of the 64-byte address fields, cut to 63 characters.
void psx_netplay_set_address(char (&field)[64], const char* text);
