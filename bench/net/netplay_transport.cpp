// Datagrams a second through a pair of LAN transports on loopback, one
// datagram sent and received per iteration (items/s). The simulated row
// holds each datagram for 1 ms of a clock that steps 1 ms per iteration, so
// it adds the simulator's hold and due scan to the same path.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/host_clock.h"
#include "net/transport/rnet_transport.h"
#include "net/transport/udp_port.h"

namespace bench_netplay_transport {

uint64_t s_now_ns = 1000000000ull;

// A 3-entry INPUT, the size of a datagram in play.
std::vector<uint8_t> input_datagram() {
    rnet_input_frame e[3] = {};
    for (int i = 0; i < 3; ++i) {
        e[i].tick = 100 + uint32_t(i);
        e[i].length = 8;
        e[i].valid = 1;
    }
    std::vector<uint8_t> f(kRnetMaxDatagram);
    f.resize(size_t(rnet_proto_encode_input(f.data(), f.size(), kRnetMagic, 1, 1, 0, 99, e, 3)));
    return f;
}

void pair(benchmark::State& st, bool simulated) {
    ::unsetenv("RNET_SIM_LOSS_PCT");
    ::unsetenv("RNET_SIM_JITTER_MS");
    ::unsetenv("RNET_SIM_SEED");
    if (simulated) ::setenv("RNET_SIM_LATENCY_MS", "1", 1);
    else ::unsetenv("RNET_SIM_LATENCY_MS");
    base_host_clock_set_source([](void*) { return s_now_ns; }, nullptr);

    rnet_transport a, b;
    rnet_transport_init(&a);
    rnet_transport_init(&b);
    if (rnet_transport_start_lan(&a, "127.0.0.1:0", nullptr) != 0 ||
        rnet_transport_start_lan(&b, "127.0.0.1:0", ("127.0.0.1:" + std::to_string(udp_local_port(a.socket))).c_str()) != 0) {
        st.SkipWithError("no loopback sockets");
        return;
    }
    const std::vector<uint8_t> d = input_datagram();
    std::vector<uint8_t> buf(kRnetMaxDatagram);
    int64_t delivered = 0;
    for (auto _ : st) {
        rnet_transport_send(&b, d.data(), d.size());
        s_now_ns += 1000000;
        int n = rnet_transport_recv(&a, buf.data(), buf.size());
        // Loopback delivers within the send; a miss is rare, so wait for it.
        while (n == 0 && !simulated) {
            rnet_os_poll_recv(a.socket, 100);
            n = rnet_transport_recv(&a, buf.data(), buf.size());
        }
        if (n > 0) delivered++;
    }
    st.SetItemsProcessed(delivered);
    rnet_transport_shutdown(&a);
    rnet_transport_shutdown(&b);
    base_host_clock_set_source(nullptr, nullptr);
    ::unsetenv("RNET_SIM_LATENCY_MS");
}

void BM_LoopbackPair(benchmark::State& st) { pair(st, false); }
BENCHMARK(BM_LoopbackPair);

void BM_LoopbackPairSimulated(benchmark::State& st) { pair(st, true); }
BENCHMARK(BM_LoopbackPairSimulated);

}  // namespace bench_netplay_transport
