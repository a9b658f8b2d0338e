// The lobby client's pump, which runs every launcher frame and admission
// wait, on a loopback WebSocket whose far end is this program.
// - BM_LobbyPumpIdle: connected and upgraded, nothing arrives; read the time
//   per iteration (target: a few microseconds).
// - BM_LobbyPumpList: one 17 KB lobby_list frame of 32 rooms arrives and is
//   parsed per iteration (written to the socket outside the timing); read the
//   time per iteration (target: under 1 ms).
// - BM_LobbyPumpWaitingRoom: a host's waiting room of two with TURN
//   credentials (the ICE round-trip probe is asked for every pump) and a
//   list probe to 32 rooms active; read the time per iteration (target:
//   under 1 ms).
// - BM_LobbyStunAdvertise: the one step allowed to block, four STUN tries of
//   up to 750 ms to a server that never answers; read the time per iteration.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_internal.h"
#include "net/lobby/lobby_transport.h"
#include "net/transport/rnet_ws.h"

namespace bench_lobby_pump {

// A connected, upgraded client; returns the server's end, or -1.
int connect_client() {
    const int ls = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 1) != 0) return -1;
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string url = "ws://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
    psx_lobby_connect(url.c_str());
    const int s = ::accept(ls, nullptr, nullptr);
    ::close(ls);
    std::string req;
    char buf[1024];
    while (req.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) return -1;
        req.append(buf, std::size_t(n));
    }
    const auto k = req.find("Sec-WebSocket-Key: ") + 19;
    char accept[32];
    rnet_ws_accept_key(req.substr(k, 24).c_str(), accept);
    const std::string reply = std::string("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: ") + accept + "\r\n\r\n";
    if (::send(s, reply.data(), reply.size(), 0) != ssize_t(reply.size())) return -1;
    for (int i = 0; i < 100000 && !g_lc.upgraded; i++) {
        psx_lobby_pump();
        usleep(100);
    }
    return g_lc.upgraded ? s : -1;
}

std::string list_frame() {
    std::string list = "{\"op\":\"lobby_list\",\"players\":[],\"lobbies\":[";
    for (int i = 0; i < 32; i++) {
        list += std::string(i ? "," : "") + "{\"lobby_id\":\"room-" + std::to_string(i) +
                "\",\"name\":\"A room with a longer name\",\"game_name\":\"\",\"game_version\":\"0.1.1\","
                "\"player_count\":1,\"max_slots\":4,\"has_password\":false,\"host_endpoint\":\"203.0.113." +
                std::to_string(i) + ":7777\",\"lan_endpoints\":[\"192.168.1." + std::to_string(i) +
                ":7777\"],\"host_country\":\"DE\",\"allow_spectators\":true,\"max_spectators\":4,"
                "\"spectator_count\":0,\"pad\":\"" + std::string(240, 'x') + "\"}";
    }
    list += "]}";
    std::string f = "\x81";
    f += char(126);
    f += char(list.size() >> 8);
    f += char(list.size() & 0xFF);
    return f + list;
}

void BM_LobbyPumpIdle(benchmark::State& state) {
    psx_lobby_set_game_identity(nullptr, nullptr);
    const int s = connect_client();
    if (s < 0) {
        state.SkipWithError("no loopback lobby connection");
        return;
    }
    for (auto _ : state) psx_lobby_pump();
    psx_lobby_disconnect();
    ::close(s);
}
BENCHMARK(BM_LobbyPumpIdle);

void BM_LobbyPumpList(benchmark::State& state) {
    psx_lobby_set_game_identity(nullptr, nullptr);
    const int s = connect_client();
    const std::string frame = list_frame();
    if (s < 0 || frame.size() > 17810) {
        if (s >= 0) ::close(s);
        state.SkipWithError("no loopback lobby connection");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (::send(s, frame.data(), frame.size(), 0) != ssize_t(frame.size())) state.SkipWithError("send failed");
        state.ResumeTiming();
        // Bounded: the frame may take a few reads to arrive whole.
        for (int spins = 0; spins < 1000000 && psx_lobby_list_count() == 0; spins++) psx_lobby_pump();
        state.PauseTiming();
        g_lc.lobby_count = 0;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
    psx_lobby_disconnect();
    ::close(s);
}
BENCHMARK(BM_LobbyPumpList);

void BM_LobbyPumpWaitingRoom(benchmark::State& state) {
    psx_lobby_set_game_identity(nullptr, nullptr);
    const int s = connect_client();
    if (s < 0) {
        state.SkipWithError("no loopback lobby connection");
        return;
    }
    handle_server_json("{\"op\":\"welcome\",\"player_id\":\"me\"}");
    handle_server_json("{\"op\":\"turn_credentials\",\"ok\":true,\"stun_host\":\"127.0.0.1\",\"turn_host\":"
                       "\"127.0.0.1\",\"username\":\"u\",\"password\":\"p\"}");
    std::snprintf(g_lc.bind_endpoint, sizeof g_lc.bind_endpoint, "%s", "127.0.0.1:0");
    handle_server_json("{\"op\":\"created\",\"lobby_id\":\"L1\",\"host_endpoint\":\"127.0.0.1:9\",\"slots\":"
                       "[{\"slot\":0,\"player_id\":\"me\"},{\"slot\":1,\"player_id\":\"g\"}]}");
    std::string list = "{\"op\":\"lobby_list\",\"players\":[],\"lobbies\":[";
    for (int i = 0; i < 32; i++)
        list += std::string(i ? "," : "") + "{\"lobby_id\":\"R" + std::to_string(i) +
                "\",\"host_endpoint\":\"127.0.0.1:9\",\"lan_endpoints\":[\"10.255.0." + std::to_string(i) +
                ":9\"]}";
    list += "]}";
    for (auto _ : state) {
        if (!lobby_list_probe_active()) {
            state.PauseTiming();
            for (int i = 0; i < g_lc.lobby_count; i++) g_lc.lobbies[i].rtt_ms = -1;
            handle_server_json(list.c_str());
            state.ResumeTiming();
        }
        psx_lobby_pump();
    }
    psx_lobby_disconnect();
    ::close(s);
}
BENCHMARK(BM_LobbyPumpWaitingRoom);

uint16_t s_quiet_port = 0;

// Every try goes to the quiet loopback port in place of its server, so no
// request leaves the machine.
int stun_to_quiet_port(const rnet_external_ipv4_config* config, const char* bind, char* out, std::size_t size) {
    rnet_external_ipv4_config c = *config;
    c.server_host = "127.0.0.1";
    c.server_port = s_quiet_port;
    return rnet_external_udp_endpoint_discover(&c, bind, out, size);
}

void BM_LobbyStunAdvertise(benchmark::State& state) {
    // A UDP port on loopback that takes requests and never answers.
    const int quiet = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(quiet, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("no loopback UDP port");
        return;
    }
    getsockname(quiet, reinterpret_cast<sockaddr*>(&a), &len);
    s_quiet_port = ntohs(a.sin_port);
    PsxLobbyTransport t = psx_lobby_real_transport();
    t.stun_endpoint_discover = stun_to_quiet_port;
    psx_lobby_test_set_transport(&t);
    const std::string turn = "{\"op\":\"turn_credentials\",\"ok\":true,\"stun_host\":\"127.0.0.1\",\"stun_port\":" +
                             std::to_string(ntohs(a.sin_port)) +
                             ",\"turn_host\":\"127.0.0.1\",\"username\":\"u\",\"password\":\"p\"}";
    handle_server_json(turn.c_str());
    std::snprintf(g_lc.bind_endpoint, sizeof g_lc.bind_endpoint, "%s", "127.0.0.1:0");
    char out[64];
    for (auto _ : state) benchmark::DoNotOptimize(lobby_host_stun_public(out, sizeof out));
    psx_lobby_disconnect();
    psx_lobby_test_set_transport(nullptr);
    ::close(quiet);
}
BENCHMARK(BM_LobbyStunAdvertise)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace bench_lobby_pump
