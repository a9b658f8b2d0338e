// The local port the kernel chose for a bound UDP socket.
#pragma once
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdint>

inline uint16_t udp_local_port(int s) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}
