// One pass of the LAN host's room pump with seven seated guests whose
// periodic re-joins have arrived (sent outside the timing): each re-join
// re-reads and rewrites the room file and answers every guest with the
// UPDATE set. Read the time per iteration (target: well under 1 ms).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/lobby/lan_lobby.h"
#include "net/lobby/lobby_client.h"

namespace bench_lan_room_pump {

int loopback_socket(uint16_t* port) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL, 0) | O_NONBLOCK);
    *port = ntohs(a.sin_port);
    return s;
}

void BM_LanHostPumpSevenRejoins(benchmark::State& state) {
    char tmpl[] = "/tmp/kx-lan-bench-XXXXXX";
    const std::string folder = ::mkdtemp(tmpl) ? tmpl : ".";
    ae_np_lan_test_reset();
    ae_np_lan_set_start_identity(folder.c_str(), "Bench Game");
    psx_lobby_set_game_identity("Bench Game", "1.0");
    uint16_t port = 0;
    ::close(loopback_socket(&port));
    AeLanLobbyState room;
    room.address = "0.0.0.0:" + std::to_string(port);
    room.game = ae_np_lan_game_name();
    room.max_seats = 8;
    room.names[0] = "Host";
    room.ids[0] = ae_np_lan_local_player_id();
    ae_np_write_lan_state(room);
    g_lan_is_host = 1;
    g_lan_last_beacon_ms = 1;
    g_lan_room_endpoint = room.address;
    ae_np_lan_udp_ensure(true, port);

    int guests[7];
    std::string joins[7];
    sockaddr_in host{};
    host.sin_family = AF_INET;
    host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    host.sin_port = htons(port);
    for (int i = 0; i < 7; ++i) {
        uint16_t p = 0;
        guests[i] = loopback_socket(&p);
        joins[i] = "VEXA3 JOIN\ng" + std::to_string(i) + "\nGuest\n\nopenbios\n1\n0\n0\n0\n\n1.0\nBench Game\n";
    }
    char sink[9000];
    auto send_all = [&] {
        for (int i = 0; i < 7; ++i)
            ::sendto(guests[i], joins[i].data(), joins[i].size(), 0, reinterpret_cast<sockaddr*>(&host), sizeof host);
    };
    send_all();
    ae_np_lan_udp_pump();
    for (auto _ : state) {
        state.PauseTiming();
        for (int s : guests)
            while (::recv(s, sink, sizeof sink, 0) > 0) {
            }
        send_all();
        state.ResumeTiming();
        ae_np_lan_udp_pump();
    }
    for (int s : guests) ::close(s);
    ae_np_lan_test_reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LanHostPumpSevenRejoins)->Unit(benchmark::kMicrosecond);

}  // namespace bench_lan_room_pump
