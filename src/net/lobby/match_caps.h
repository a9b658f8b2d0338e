// A room's agreed match settings ("match_caps") and the mod package records
// that travel with them, in their JSON forms, plus the room's current caps.
// Documents come from the lobby server or a LAN peer and are untrusted:
// readers refuse what does not fit rather than cut it. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mods/mod_lobby_caps.h"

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
