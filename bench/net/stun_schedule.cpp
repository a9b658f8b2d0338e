// The STUN exchange against a server on 127.0.0.1 that never answers: when
// each request leaves (ms after the first) and when the call gives up. The
// schedule is a first resend after 250 ms, the window doubling, and the end
// at the timeout (750 ms by default; a longer one counts as 1000 ms). Read
// send_<n>_ms and ends_ms against want_send_<n>_ms and want_ends_ms; the
// label says whether each is within 40 ms of its time (ends within 60 ms).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/transport/links/rnet_stun.h"
#include "net/transport/udp_port.h"

namespace stun_schedule_bench {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Notes when each request arrives; answers none.
class SilentServer {
public:
    SilentServer() {
        socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        port_ = udp_local_port(socket_);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{socket_, POLLIN, 0};
                if (::poll(&p, 1, 5) <= 0) continue;
                uint8_t buffer[64];
                if (::recv(socket_, buffer, sizeof buffer, 0) <= 0) continue;
                std::lock_guard<std::mutex> lock(mutex_);
                arrivals_.push_back(Clock::now());
            }
        });
    }
    ~SilentServer() {
        stop_ = true;
        thread_.join();
        ::close(socket_);
    }
    uint16_t port() const { return port_; }
    std::vector<Clock::time_point> arrivals() {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_;
    }

private:
    int socket_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Clock::time_point> arrivals_;
    std::thread thread_;
};

struct Schedule {
    int timeout_ms;
    std::vector<double> sends_ms;
    double ends_ms;
};
const Schedule kSchedules[] = {{0, {0, 250}, 750}, {5000, {0, 250, 750}, 1000}};

void BM_StunSilentServer(benchmark::State& state) {
    const Schedule& want = kSchedules[state.range(0)];
    std::vector<double> sends(want.sends_ms.size(), 0.0);
    double ends = 0;
    size_t requests = 0;
    for (auto _ : state) {
        SilentServer server;
        rnet_external_ipv4_config config{};
        rnet_external_ipv4_config_init(&config);
        config.server_host = "127.0.0.1";
        config.server_port = server.port();
        config.timeout_ms = want.timeout_ms;
        uint32_t address = 0;
        uint16_t port = 0;
        const Clock::time_point start = Clock::now();
        if (stun_binding_discover(&config, nullptr, &address, &port) != -4) {
            state.SkipWithError("the exchange did not time out");
            return;
        }
        const Clock::time_point end = Clock::now();
        const auto until = end + std::chrono::seconds(2);
        while (server.arrivals().size() < want.sends_ms.size() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::vector<Clock::time_point> got = server.arrivals();
        requests = got.size();
        if (got.empty()) continue;
        ends = ms_between(start, end);
        for (size_t i = 0; i < sends.size() && i < got.size(); ++i) sends[i] = ms_between(got[0], got[i]);
    }
    bool on_time = requests == want.sends_ms.size() && std::fabs(ends - want.ends_ms) <= 60;
    for (size_t i = 0; i < sends.size(); ++i) {
        state.counters["send_" + std::to_string(i) + "_ms"] = sends[i];
        state.counters["want_send_" + std::to_string(i) + "_ms"] = want.sends_ms[i];
        on_time = on_time && std::fabs(sends[i] - want.sends_ms[i]) <= 40;
    }
    state.counters["ends_ms"] = ends;
    state.counters["want_ends_ms"] = want.ends_ms;
    state.counters["requests"] = double(requests);
    state.SetLabel(on_time ? "on schedule" : "OFF SCHEDULE");
}
BENCHMARK(BM_StunSilentServer)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("schedule")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace stun_schedule_bench
