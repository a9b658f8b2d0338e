// The lobby-side links pumped every launcher frame. Read the time per
// iteration: a LAN beacon listener pump that takes one announcement of a
// known room while 32 rooms are known (and looks one up, as the lobby does),
// and an RTT probe reporting two queued PONGs, one per pump. Both should stay
// far below a millisecond, a small part of a 16.7 ms frame.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/host_clock.h"
#include "net/transport/links/rnet_lan_beacon.h"
#include "net/transport/links/rnet_rtt_probe.h"
#include "net/transport/rnet_os.h"
#include "net/transport/udp_port.h"

namespace bench_netplay_links {

uint64_t s_now_ns = 1000000000000ull;

struct FixedClock {
    FixedClock() { base_host_clock_set_source([](void*) { return s_now_ns; }, nullptr); }
    ~FixedClock() { base_host_clock_set_source(nullptr, nullptr); }
};

int loopback_socket() {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return s;
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

std::string announce(int i) {
    return "RNETBC1\nANNOUNCE\nroom" + std::to_string(i) + "\n192.168.1." + std::to_string(i + 1) +
           ":7777\nSLUS_000.01\n\n\npw=0 players=1 max=4 started=0\n";
}

void BM_BeaconListenerPump32Rooms(benchmark::State& state) {
    FixedClock clock;
    const int port = rnet_udp_find_free_port(40000 + int(::getpid() % 20000), 1000);
    rnet_lan_beacon* listener = nullptr;
    if (port <= 0 || rnet_lan_beacon_listen_open(&listener, uint16_t(port)) != 0) {
        state.SkipWithError("no listener");
        return;
    }
    for (int i = 0; i < kRnetLanBeaconRooms; ++i) {
        const std::string text = announce(i);
        rnet_lan_beacon_listen_inject(listener, text.data(), text.size());
    }
    const int sender = loopback_socket();
    const sockaddr_in to = loopback(uint16_t(port));
    const std::string last = announce(kRnetLanBeaconRooms - 1);
    char endpoint[64];
    for (auto _ : state) {
        ::sendto(sender, last.data(), last.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        benchmark::DoNotOptimize(rnet_lan_beacon_listen_pump(listener));
        benchmark::DoNotOptimize(rnet_lan_beacon_lookup(listener, "room31", endpoint, sizeof endpoint));
    }
    state.SetItemsProcessed(state.iterations());
    ::close(sender);
    rnet_lan_beacon_close(&listener);
}
BENCHMARK(BM_BeaconListenerPump32Rooms);

void BM_ProbePumpTwoPongs(benchmark::State& state) {
    FixedClock clock;
    rnet_rtt_probe* probe = nullptr;
    if (rnet_rtt_probe_open(&probe, nullptr) != 0) {
        state.SkipWithError("no probe");
        return;
    }
    // The probe's port, read from where its PING arrives.
    const int peer = loopback_socket();
    const std::string self = "127.0.0.1:" + std::to_string(udp_local_port(peer));
    rnet_rtt_probe_set_peer(probe, self.c_str());
    rnet_rtt_probe_ping(probe);
    char buffer[256];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ::recvfrom(peer, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    const std::string pong = "RNETDJ1\nPONG\n" + std::to_string(s_now_ns / 1000000u - 12) + "\n";
    for (auto _ : state) {
        ::sendto(peer, pong.data(), pong.size(), 0, reinterpret_cast<const sockaddr*>(&from), len);
        ::sendto(peer, pong.data(), pong.size(), 0, reinterpret_cast<const sockaddr*>(&from), len);
        int rtt = 0;
        benchmark::DoNotOptimize(rnet_rtt_probe_pump(probe, &rtt));
        benchmark::DoNotOptimize(rnet_rtt_probe_pump(probe, &rtt));
    }
    state.SetItemsProcessed(state.iterations() * 2);
    ::close(peer);
    rnet_rtt_probe_close(&probe);
}
BENCHMARK(BM_ProbePumpTwoPongs);

}  // namespace bench_netplay_links
