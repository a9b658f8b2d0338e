// Test client of the debug server: a plain loopback socket, and a fixture
// whose thread plays the emulation loop.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "core/debug_hooks.h"
#include "debug/debug_server.h"
#include "debug/debug_server_bounds.h"

namespace kxdbg {

inline int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

inline int connect_to(int port) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// Sends bytes and reads until the server closes the connection.
inline std::string client_exchange(int port, const std::string& bytes) {
    const int fd = connect_to(port);
    if (fd < 0) return "<connect failed>";
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += size_t(n);
    }
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    close(fd);
    return out;
}

class DebugServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = free_port();
        // What earlier tests of the program may have changed.
        debug_server_set_busy_waits(30);
        debug_server_set_read_deadline_ms(10000);
        debug_server_set_folders("", {});
        debug_server_init(port_);
        int listening = 0;
        debug_server_get_status(&listening, nullptr, nullptr);
        ASSERT_EQ(listening, 1);
    }
    void TearDown() override { debug_server_shutdown(); }

    // The client runs on its own thread while this thread plays the
    // emulation loop, polling until the reply has arrived.
    std::string request(const std::string& bytes, bool poll = true) {
        auto reply = std::async(std::launch::async, [&] { return client_exchange(port_, bytes); });
        while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            if (poll) debug_server_poll();
        return reply.get();
    }

    int port_ = 0;
};

}  // namespace kxdbg
