// The match record the lobby negotiates for a room ("match_caps"), with the
// host's mod plan offer that netplay mod commits align to: a room without
// agreed caps (valid 0) offers nothing. The lobby sits above the mods, so
// the mod runtime reads the record through a table that app installs at
// start-up (mod_lobby_services_set); until then there is no match and no
// offer. Main thread, or the launcher's mod-commit thread while no game runs.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kPsxLobbyMaxMods = 12;

struct PsxLobbyModPkg {
    char id[96];
    char version[32];
    char name[64];
    char features[384];
    int32_t builtin;
    uint32_t size;
};

struct PsxLobbyMatchCaps {
    int32_t valid;
    int32_t aspect_num;
    int32_t aspect_den;
    int32_t turbo_loads;
    int32_t bios_hle;
    int32_t fast_boot;
    int32_t auto_skip_fmv;
    int32_t input_delay;       // 0..20 when read
    int32_t input_prediction;  // 2..16 when read
    int32_t force_input_relay;
    int32_t relay_host;
    int32_t relay_via_ice;
    int32_t force_turn;
    int32_t rollback;
    int32_t multitap_analog;
    int32_t guest_memcard;
    int32_t guest_memcard_active;
    char language[16];
    char session_bios[16];  // "openbios", "scph1001" or ""
    uint32_t session_bios_crc;
    char mod_plan_fp[72];
    int32_t mod_count;
    PsxLobbyModPkg mods[kPsxLobbyMaxMods];
};

struct ModLobbyServices {
    // The room's caps record (never null).
    const PsxLobbyMatchCaps* (*match_caps)();
};
// The installed table; never null.
extern const ModLobbyServices* g_mod_lobby;
// Installs the lobby's table; null restores the default (no match).
void mod_lobby_services_set(const ModLobbyServices* services);
