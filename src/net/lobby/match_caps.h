// A room's agreed match settings ("match_caps") and the mod package records
// that travel with them, in their JSON forms, plus the room's current caps.
// Documents come from the lobby server or a LAN peer and are untrusted:
// readers refuse what does not fit rather than cut it. Main thread only.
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

// Buffer sizes the lobby's messages use for these forms.
constexpr std::size_t kMatchCapsMemberSize = 9615;
constexpr std::size_t kModPkgArraySize = 8847;
constexpr std::size_t kMatchCapsTextMax = 9614;

// {"v":1,"match_caps":{...}} into `buf`; 1, or 0 with `buf` empty when it
// is missing or too small or the caps are not valid.
int psx_lobby_encode_match_caps(char* buf, std::size_t size, const PsxLobbyMatchCaps* caps);
// Reads the "match_caps" object of `text` into `out`; 1 only for a valid
// record (with mods: a 64-digit plan fingerprint), else 0 and `out` is left
// as it was.
int psx_lobby_decode_match_caps(const char* text, PsxLobbyMatchCaps* out);
// ,"match_caps":{...} into `buf` (a request's tail); its length, or 0 with
// `buf` empty on any failure.
std::size_t append_match_caps_json(char* buf, std::size_t size, const PsxLobbyMatchCaps* caps);
// Reads one caps object (text starting with "{") into `out`: defaults for
// what is missing, clamps, and `valid` set unless its mods are malformed.
void parse_match_caps_object(const char* object, PsxLobbyMatchCaps* out);

// The room's caps: a copy of `caps`, or the local default for null.
void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps* caps);
// The room's caps record (never null).
const PsxLobbyMatchCaps* psx_lobby_match_caps();
// The local default that a room without agreed caps holds.
PsxLobbyMatchCaps psx_lobby_default_match_caps();

// Whether caps offer the host relay over ICE when the hub can run (set: 1 at
// start).
void psx_lobby_set_relay_via_ice_pref(int prefer);
int psx_lobby_relay_via_ice_pref();

// A JSON array of `count` packages into `buf` (at most kModPkgArraySize of
// `size` bytes are used); 1, or 0 with `buf` empty when any entry is
// unusable or it does not fit.
int append_mod_pkg_array(char* buf, std::size_t size, const PsxLobbyModPkg* entries, int count);
// Reads the array under `key` into `out` (its 12 entries cleared first): the
// count, 0 when the key is absent, -1 when the array is malformed.
int parse_mod_pkg_array(const char* text, const char* key, PsxLobbyModPkg out[kPsxLobbyMaxMods]);
