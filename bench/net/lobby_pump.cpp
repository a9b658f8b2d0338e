// The lobby client's pump, which runs every launcher frame and admission
// wait, on a loopback WebSocket whose far end is this program.
// - BM_LobbyPumpIdle: connected and upgraded, nothing arrives; read the time
//   per iteration (target: a few microseconds).
// - BM_LobbyPumpList: one 17 KB lobby_list frame of 32 rooms arrives and is
//   parsed per iteration (written to the socket outside the timing); read the
//   time per iteration (target: under 1 ms).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_internal.h"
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

}  // namespace bench_lobby_pump
