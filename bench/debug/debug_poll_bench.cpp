// Debug-server poll on the hot paths: stopped, listening and idle; the time
// to deliver a multi-megabyte reply to a loopback client; and how long a ping
// from a new client takes while 0, 64 or 200 connections that send nothing
// are held (read the manual time: milliseconds from connect to the reply).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_server.h"
#include "debug/diag_rings.h"

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    return a;
}

int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

size_t fetch(int port, const char* line) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = loopback(port);
    size_t total = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
        send(fd, line, strlen(line), MSG_NOSIGNAL);
        static char buf[1 << 16];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) total += size_t(n);
    }
    close(fd);
    return total;
}

void BM_PollServerStopped(benchmark::State& state) {
    for (auto _ : state) debug_server_poll();
}
BENCHMARK(BM_PollServerStopped);

void BM_PollServerIdle(benchmark::State& state) {
    debug_server_init(free_port());
    for (auto _ : state) debug_server_poll();
    debug_server_shutdown();
}
BENCHMARK(BM_PollServerIdle);

void BM_DeliverLargeReply(benchmark::State& state) {
    const int port = free_port();
    debug_server_init(port);
    device_trace_reset();
    device_trace_arm(1);
    for (uint32_t i = 0; i < 150000; ++i) device_trace_note(i % 11, i);
    device_trace_arm(0);
    size_t bytes = 0;
    for (auto _ : state) {
        auto reply = std::async(std::launch::async,
                                [port] { return fetch(port, "{\"cmd\":\"devtrace_dump\",\"count\":150000}\n"); });
        while (reply.wait_for(std::chrono::microseconds(50)) != std::future_status::ready) debug_server_poll();
        bytes = reply.get();
    }
    state.SetBytesProcessed(int64_t(bytes) * state.iterations());
    debug_server_shutdown();
}
BENCHMARK(BM_DeliverLargeReply)->Unit(benchmark::kMillisecond);

void BM_PingBesideIdleConnections(benchmark::State& state) {
    const int port = free_port();
    debug_server_init(port);
    const sockaddr_in a = loopback(port);
    std::vector<int> idle;
    for (auto _ : state) {
        for (int64_t i = 0; i < state.range(0); ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS)
                idle.push_back(fd);
            else
                close(fd);
        }
        for (const int fd : idle) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 5000);
        }
        const auto start = std::chrono::steady_clock::now();
        const size_t got = fetch(port, "{\"cmd\":\"ping\"}\n");
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (got == 0) state.SkipWithError("no reply to the ping");
        for (const int fd : idle) close(fd);
        idle.clear();
    }
    debug_server_shutdown();
}
BENCHMARK(BM_PingBesideIdleConnections)->Arg(0)->Arg(64)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
