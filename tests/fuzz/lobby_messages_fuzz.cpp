// Fuzz target for what the lobby server sends: the input goes once through
// the frame parser as received bytes and once, cut at its first NUL, to the
// message handler and as a launch record. Room state, TURN credentials and
// the automatch record must stay within their tables whatever arrives.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_internal.h"

namespace {

void check_state() {
    if (g_lc.member_count < 0 || g_lc.member_count > kPsxLobbyMaxMembers || g_lc.lobby_count < 0 ||
        g_lc.lobby_count > kPsxLobbyMaxRooms || g_lc.online_count < 0 || g_lc.online_count > kPsxLobbyMaxOnline ||
        g_lc.chat_count > kPsxLobbyChatRing || g_lc.schat_count > kPsxLobbyChatRing || g_lc.sig_count > 32 ||
        g_lc.frames_len >= kLobbyFrameCap || g_lc.need_mods_count < 0 || g_lc.need_mods_count > kPsxLobbyMaxMods)
        __builtin_trap();
    if (!std::memchr(g_lc.join.last_error, 0, sizeof g_lc.join.last_error)) __builtin_trap();
    if (!std::memchr(g_lc.turn.username, 0, sizeof g_lc.turn.username) ||
        !std::memchr(g_lc.turn.stun_host, 0, sizeof g_lc.turn.stun_host))
        __builtin_trap();
    const int rulesets = psx_lobby_automatch_ruleset_count();
    if (rulesets < 0 || rulesets > kPsxLobbyMaxRulesets || std::strlen(psx_lobby_automatch_error()) > 159)
        __builtin_trap();
    PsxLobbyFoundMatch found;
    if (psx_lobby_automatch_found_get(&found) && (!std::memchr(found.opponent_handle, 0, sizeof found.opponent_handle) ||
                                                  found.accept_secs < 0))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    psx_lobby_disconnect();
    const std::size_t take = size < kLobbyFrameCap - 1 ? size : kLobbyFrameCap - 1;
    std::memcpy(g_lc.frames, data, take);
    g_lc.frames_len = take;
    drain_ws_pending();
    check_state();

    const std::string text(reinterpret_cast<const char*>(data), size);
    psx_lobby_set_ice_signal_accept(1);
    handle_server_json(text.c_str());
    check_state();
    char err[128];
    psx_lobby_ingest_record(text.c_str(), err, sizeof err);
    check_state();
    return 0;
}
