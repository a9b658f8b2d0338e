// What the lobby client's tests share: a clean client, bounded pumping and a
// connection to a stand-in server.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_internal.h"
#include "net/lobby/match_caps.h"
#include "support/lobby_server.h"

namespace lobby_test_util {

inline void reset_client() {
    psx_lobby_disconnect();
    psx_lobby_set_display_name("");
    psx_lobby_set_game_identity(nullptr, nullptr);
    psx_lobby_set_disc_fp(nullptr);
    psx_lobby_set_max_slots(2);
    psx_lobby_set_bios_offer(nullptr);
    psx_lobby_set_memcard_offer(nullptr);
    psx_lobby_set_mod_offer(nullptr);
    psx_lobby_set_allow_spectators(0);
    psx_lobby_test_set_handoff_active(0);
    psx_lobby_test_trust_cert_pem(nullptr);
}

// Pumps until `done` holds or 3 s pass.
inline bool pump_until(const std::function<bool()>& done, int timeout_ms = 3000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
        psx_lobby_pump();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Connects and pumps until the upgrade was accepted.
inline bool connect_upgraded(kxtest::LobbyServer& server) {
    if (psx_lobby_connect(server.url().c_str()) != 0) return false;
    return pump_until([] { return g_lc.upgraded != 0; });
}

// Feeds one server message as the client's frame parser would.
inline void server_says(const std::string& json) { handle_server_json(json.c_str()); }

}  // namespace lobby_test_util
