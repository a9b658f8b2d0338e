// What the LAN lobby's tests share: an idle engine whose room file lives in a
// temporary folder, a clock the test moves, a host or remote guest on
// 127.0.0.1, JOIN texts, and bounded pumping.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "base/host_clock.h"
#include "mods/title_mod_settings.h"
#include "net/lobby/lan_internal.h"
#include "net/lobby/lan_lobby.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/match_caps.h"
#include "support/temp_dir.h"
#include "support/udp_peer.h"

namespace lan_test_util {

constexpr const char* kGame = "Test Game";

inline uint64_t& clock_ns() {
    static uint64_t now = 0;
    return now;
}
inline uint64_t read_clock(void*) { return clock_ns(); }
inline void advance_ms(uint64_t ms) { clock_ns() += ms * 1000000u; }

// Sets the engine idle, its file into `dir`, the game "Test Game" and the
// clock to a fixed time; undone by the destructor.
class LanFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ae_np_lan_test_reset();
        ae_np_lan_set_start_identity(dir.path().string().c_str(), kGame);
        ae_np_lan_test_set_broadcast(INADDR_LOOPBACK, 0, 0);
        psx_lobby_set_display_name("");
        psx_lobby_set_game_identity(kGame, "1.0");
        psx_lobby_set_bios_offer(nullptr);
        psx_lobby_set_last_error("");
        psx_lobby_set_local_match_caps(nullptr);
        KestrixV4::mod_runtime_set_netplay_content_negotiation(false);
        clock_ns() = 1000ull * 1000000u;
        base_host_clock_set_source(read_clock, nullptr);
    }
    void TearDown() override {
        ae_np_lan_test_reset();
        ae_np_lan_test_set_broadcast(0, 0, 0);
        ae_np_lan_set_start_identity(nullptr, nullptr);
        base_host_clock_set_source(nullptr, nullptr);
        KestrixV4::mod_runtime_set_netplay_content_negotiation(false);
        psx_lobby_set_local_match_caps(nullptr);
        psx_lobby_set_game_identity(nullptr, nullptr);
    }

    // A room hosted here on a free port: the host in seat 0 named "Host".
    AeLanLobbyState host_room(uint16_t* port) {
        *port = kxtest::udp_free_port();
        AeLanLobbyState s;
        s.room_name = "Room";
        s.game = ae_np_lan_game_name();
        s.address = "0.0.0.0:" + std::to_string(*port);
        s.host_name = "Host";
        s.names[0] = "Host";
        s.ids[0] = ae_np_lan_local_player_id();
        return s;
    }
    // Writes `room` and makes this engine its host with an open socket.
    bool become_host(const AeLanLobbyState& room, uint16_t port) {
        if (!ae_np_write_lan_state(room)) return false;
        g_lan_is_host = 1;
        g_lan_local_seat = 0;
        g_lan_room_endpoint = room.address;
        // The first pass would broadcast a BEACON; tests ask for one when they
        // want it.
        g_lan_last_beacon_ms = lan_now_ms();
        return ae_np_lan_udp_ensure(true, port);
    }
    // Makes this engine a remote guest of a room at 127.0.0.1:`port`, seated
    // in `seat` of a mirror that lists it.
    void become_guest(uint16_t port, int seat = 1) {
        g_lan_is_guest = 1;
        g_lan_guest_remote = 1;
        g_lan_room_endpoint = "127.0.0.1:" + std::to_string(port);
        g_lan_mirror = AeLanLobbyState{};
        g_lan_mirror.address = g_lan_room_endpoint;
        g_lan_mirror.names[0] = "Host";
        g_lan_mirror.ids[0] = "host-id";
        g_lan_mirror.names[seat] = "Player";
        g_lan_mirror.ids[seat] = ae_np_lan_local_player_id();
        g_lan_local_seat = seat;
        // The first JOIN gives the unbound socket its port.
        g_lan_last_join_ms = lan_now_ms() - 400;
        ae_np_lan_udp_pump();
    }
    uint16_t engine_port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(g_lan_sock, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    AeLanLobbyState room() {
        AeLanLobbyState s;
        ae_np_read_lan_state(&s);
        return s;
    }

    kxtest::TempDir dir;
};

// A VEXA3 JOIN with a BIOS tail offering the open BIOS, no card, this build's
// version and game.
inline std::string join3(const std::string& id, const std::string& name, const std::string& password = "",
                         const std::string& version = "1.0", const std::string& game = kGame) {
    return "VEXA3 JOIN\n" + id + "\n" + name + "\n" + password + "\nopenbios\n1\n0\n0\n0\n\n" + version + "\n" +
           game + "\n";
}

// Pumps the room engine until `done` holds or 2 s of real time pass.
inline bool pump_until(const std::function<bool()>& done, int timeout_ms = 2000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
        ae_np_lan_udp_pump();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Pumps until the peer has a datagram and returns every one queued after a
// short settle.
inline std::vector<kxtest::UdpDatagram> answers(kxtest::UdpPeer& peer) {
    std::vector<kxtest::UdpDatagram> got;
    kxtest::UdpDatagram d;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (std::chrono::steady_clock::now() < until) {
        ae_np_lan_udp_pump();
        if (peer.receive(&d, 2)) {
            got.push_back(d);
            for (int i = 0; i < 20; ++i) {
                ae_np_lan_udp_pump();
                while (peer.receive(&d, 1)) got.push_back(d);
            }
            break;
        }
    }
    return got;
}

// Pumps a while so that a datagram that should be ignored has arrived.
inline void settle() {
    for (int i = 0; i < 30; ++i) {
        ae_np_lan_udp_pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace lan_test_util
