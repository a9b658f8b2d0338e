#include "launcher/netplay_ui/udp_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
bool valid_port(int port) { return port >= 1 && port <= 65535; }
}  // namespace

extern "C" {
int launcher_udp_port_available(int port) {
    if (!valid_port(port)) return 0;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // No address reuse: a port another socket holds must count as busy.
    const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::close(fd);
    return rc == 0 ? 1 : 0;
}

int launcher_udp_find_free_port(int start, int count) {
    if (!valid_port(start)) start = kNetplayHostPort;
    if (count <= 0) count = 32;
    for (int i = 0; i < count && start + i <= 65535; ++i)
        if (launcher_udp_port_available(start + i)) return start + i;
    return -1;
}

int launcher_udp_prepare_guest_bind(char* out, size_t size) {
    if (!out || size < 16) return -1;
    const int port = launcher_udp_find_free_port(kNetplayGuestPort, 32);
    if (port < 0) return -1;
    const int n = std::snprintf(out, size, "0.0.0.0:%d", port);
    return n > 0 && size_t(n) < size ? 0 : -1;
}

int launcher_endpoint_port(const char* endpoint) {
    if (!endpoint || !*endpoint) return kNetplayHostPort;
    const char* colon = std::strrchr(endpoint, ':');
    if (!colon || !colon[1]) return kNetplayHostPort;
    // Read as atoi reads (spaces, a sign, leading digits), without its
    // overflow: digits stop counting once the value is out of range anyway.
    const char* p = colon + 1;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    long port = 0;
    for (; *p >= '0' && *p <= '9' && port <= 65535; ++p) port = port * 10 + (*p - '0');
    return !negative && port >= 1 && port <= 65535 ? int(port) : kNetplayHostPort;
}

int launcher_endpoint_set_port(char* endpoint, size_t size, int port) {
    if (!endpoint || size < 4 || !valid_port(port)) return -1;
    const char* colon = std::strrchr(endpoint, ':');
    size_t host_len = colon ? size_t(colon - endpoint) : std::strlen(endpoint);
    if (host_len > 63) host_len = 63;
    char host[64];
    std::memcpy(host, endpoint, host_len);
    host[host_len] = '\0';
    char result[96];
    const int n = std::snprintf(result, sizeof result, "%s:%d", host_len ? host : "0.0.0.0", port);
    if (n < 0 || size_t(n) >= size) return -1;
    std::memcpy(endpoint, result, size_t(n) + 1);
    return 0;
}
}
