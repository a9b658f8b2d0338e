// Datagrams through one ICE agent pair, with each backend: the in-memory fake
// (the agent's own cost: the send path and the locked receive ring) and
// libnice on loopback. Read items/s for datagrams per second; the ring hop is
// one datagram pushed into an agent's ring and taken out again.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/transport/links/rnet_ice.h"
#include "net/transport/links/rnet_ice_backend.h"
#include "net/transport/links/rnet_ice_fake.h"

namespace ice_agent_bench {

const char* const kHost[] = {"1 1 udp 2130706431 127.0.0.1 5000 typ host"};

struct Pair {
    rnet_ice_agent* a = nullptr;
    rnet_ice_agent* b = nullptr;
    std::vector<rnet_ice_signal> to_a, to_b;
    static void emit_a(const rnet_ice_signal* s, void* u) { static_cast<Pair*>(u)->to_b.push_back(*s); }
    static void emit_b(const rnet_ice_signal* s, void* u) { static_cast<Pair*>(u)->to_a.push_back(*s); }
    static void hand(std::vector<rnet_ice_signal>& box, rnet_ice_agent* to) {
        std::vector<rnet_ice_signal> take;
        take.swap(box);
        for (rnet_ice_signal s : take) {
            s.kind = s.kind == 1 ? 2 : s.kind == 3 ? 4 : s.kind;
            rnet_ice_agent_push_signal(to, &s);
        }
    }
    // Connected pair, or false.
    bool open(const rnet_ice_backend* backend) {
        rnet_ice_backend_install(backend);
        RNetIceConfig c{};
        c.bind_address = "127.0.0.1";
        c.offerer = 1;
        a = rnet_ice_agent_create(&c, emit_a, this);
        c.offerer = 0;
        b = rnet_ice_agent_create(&c, emit_b, this);
        if (!a || !b || rnet_ice_agent_start_gathering(a) != 0 || rnet_ice_agent_start_gathering(b) != 0) return false;
        if (backend == rnet_ice_fake_backend()) {
            hand(to_b, b);
            rnet_ice_fake_join(rnet_ice_fake_of(a), rnet_ice_fake_of(b));
            rnet_ice_fake_set_state(rnet_ice_fake_of(a), RNET_ICE_COMPLETED);
            rnet_ice_fake_set_state(rnet_ice_fake_of(b), RNET_ICE_COMPLETED);
            return true;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            rnet_ice_agent_poll(a);
            rnet_ice_agent_poll(b);
            hand(to_b, b);
            hand(to_a, a);
            if (rnet_ice_agent_state(a) == RNET_ICE_COMPLETED && rnet_ice_agent_state(b) == RNET_ICE_COMPLETED)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    ~Pair() {
        rnet_ice_agent_destroy(a);
        rnet_ice_agent_destroy(b);
        rnet_ice_backend_install(nullptr);
    }
};

// 64-byte datagrams a to b, each taken out of b's ring before the next goes.
void run(benchmark::State& state, const rnet_ice_backend* backend) {
    if (!backend) {
        state.SkipWithError("backend not in this build");
        return;
    }
    rnet_ice_fake_script_candidates(kHost, 1);
    Pair p;
    if (!p.open(backend)) {
        state.SkipWithError("agents did not connect");
        return;
    }
    char out[64] = {};
    char in[2048];
    std::size_t n = 0;
    for (auto _ : state) {
        rnet_ice_agent_send(p.a, out, sizeof out);
        while (rnet_ice_agent_recv(p.b, in, sizeof in, &n) != 0) {
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    rnet_ice_fake_script_candidates(nullptr, 0);
}

void BM_IceFakePair(benchmark::State& state) { run(state, rnet_ice_fake_backend()); }
void BM_IceLibnicePair(benchmark::State& state) { run(state, rnet_ice_backend_libnice()); }
BENCHMARK(BM_IceFakePair);
BENCHMARK(BM_IceLibnicePair)->UseRealTime();

}  // namespace ice_agent_bench
