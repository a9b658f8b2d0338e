// coturn on a free loopback port for as long as a test runs, with the user
// "kx" and password "kxpass"; pid stays -1 where coturn is not installed.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "net/transport/udp_port.h"

namespace kxtest_turn {

struct Turn {
    pid_t pid = -1;
    uint16_t port = 0;
    Turn() {
        if (access("/usr/bin/turnserver", X_OK) != 0) return;
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        port = udp_local_port(s);
        close(s);
        const std::string listen = "--listening-port=" + std::to_string(port);
        const char* argv[] = {"turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
                              listen.c_str(), "--user=kx:kxpass", "--realm=kx", "--lt-cred-mech", "--no-tls",
                              "--no-dtls", "--no-cli", "--allow-loopback-peers", "--no-stdout-log",
                              "--log-file=/dev/null", nullptr};
        if (posix_spawn(&pid, "/usr/bin/turnserver", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
            pid = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // relay ports come up
    }
    ~Turn() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace kxtest_turn
