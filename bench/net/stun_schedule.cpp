// The STUN exchange against a server on 127.0.0.1 that never answers: when
// each request leaves (ms after the first) and when the call gives up. The
// schedule is a first resend after 250 ms, the window doubling, and the end
// at the timeout (750 ms by default; a longer one counts as 1000 ms). Read
// send_<n>_ms and ends_ms against want_send_<n>_ms and want_ends_ms; the
// label says whether each is within 40 ms of its time (ends within 60 ms).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "net/transport/links/rnet_stun.h"
#include "net/transport/udp_port.h"

namespace stun_schedule_bench {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Answers none; the kernel stamps each request as it arrives, so no thread
// has to watch the socket.
class SilentServer {
public:
    SilentServer() {
        socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        const int on = 1;
        ::setsockopt(socket_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        port_ = udp_local_port(socket_);
    }
    ~SilentServer() { ::close(socket_); }
    uint16_t port() const { return port_; }
    // Arrival times (ms on the kernel's clock) of the requests queued so far.
    std::vector<double> arrivals() {
        std::vector<double> out;
        for (;;) {
            uint8_t buffer[64];
            iovec io{buffer, sizeof buffer};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
            msghdr m{};
            m.msg_iov = &io;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(socket_, &m, 0);
            if (n < 0) break;
            // A binding request: type 0x0001 and the magic cookie. Anything
            // else that found this port is not counted.
            if (n != 20 || buffer[0] != 0 || buffer[1] != 1 || buffer[4] != 0x21 || buffer[5] != 0x12 ||
                buffer[6] != 0xA4 || buffer[7] != 0x42)
                continue;
            for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
                timespec t;
                std::memcpy(&t, CMSG_DATA(c), sizeof t);
                out.push_back(double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6);
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    int socket_ = -1;
    uint16_t port_ = 0;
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
        // Loopback delivery is done by the time the send returns.
        const std::vector<double> got = server.arrivals();
        requests = got.size();
        if (got.empty()) continue;
        ends = ms_between(start, end);
        for (size_t i = 0; i < sends.size() && i < got.size(); ++i) sends[i] = got[i] - got[0];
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
