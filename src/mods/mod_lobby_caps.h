// The match record the lobby negotiates for a room, with the host's mod plan
// offer that netplay mod commits align to. The lobby sits above the mods, so
// the mod runtime reads the record through a table that app installs at
// start-up (mod_lobby_services_set); until then there is no match and no
// offer. Main thread, or the launcher's mod-commit thread while no game runs.
#pragma once
#include <cstdint>
#include <string>

// One package of the host's offer. Each text is NUL-terminated within its
// field when the lobby filled it; readers stop at the field's end anyway,
// since the lobby copies what a peer sent.
struct PsxLobbyModPkg {
    char id[96] = {};
    char version[32] = {};
    // Feature tokens separated by ',', each a feature id, optionally '=' and
    // its options (option~value joined by '+').
    char features[384] = {};
};

inline constexpr int kPsxLobbyMaxMods = 12;

// The caps the lobby negotiated for a match; each part only when `has_*`.
struct PsxLobbyMatchCaps {
    int players = 0;  // 0 when unknown
    bool has_multitap_analog = false;
    bool multitap_analog = false;
    bool has_aspect = false;
    int aspect_code = 0;  // as the launcher record's aspect code
    std::string language;  // empty when none named
    std::string session_bios;  // token, empty when none
    uint32_t session_bios_crc = 0;
    bool shared_plan = true;  // the peers can share a mod plan
    // The host's mod plan offer; version 0 means there is none.
    uint32_t version = 0;
    char mod_plan_fp[72] = {};  // 64 hex digits when the host has a plan
    int mod_count = 0;          // readers clamp it to 0..kPsxLobbyMaxMods
    PsxLobbyModPkg mods[kPsxLobbyMaxMods] = {};
};

struct ModLobbyServices {
    // 1 with the caps of the current match, 0 when there are none.
    int (*match_caps)(PsxLobbyMatchCaps* out);
};
// The installed table; never null.
extern const ModLobbyServices* g_mod_lobby;
// Installs the lobby's table; null restores the default (no match).
void mod_lobby_services_set(const ModLobbyServices* services);
