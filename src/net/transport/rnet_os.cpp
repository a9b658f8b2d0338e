// Thin wrappers over POSIX sockets, clocks and /dev/urandom, and the
// "host:port" parser and resolver. Stateless and reentrant.
#include "net/transport/rnet_os.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/host_clock.h"

int rnet_os_startup() { return 0; }

int rnet_os_socket_valid(int handle) { return handle >= 0 ? 1 : 0; }

int rnet_os_socket_create_dgram() { return ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP); }

int rnet_os_socket_destroy(int* handle) {
    if (!handle) return 0;
    const int old = *handle;
    if (old < 0) return old;
    *handle = -1;
    return ::close(old);
}

int rnet_os_setsockopt_reuseaddr(int handle, int value) {
    return ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value);
}

int rnet_os_setsockopt_broadcast(int handle, int flag) {
    const int on = flag ? 1 : 0;
    return ::setsockopt(handle, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

int rnet_os_setsockopt_recvbuf(int handle, int bytes) {
    return ::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int rnet_os_bind(int handle, const rnet_endpoint* endpoint) {
    if (!endpoint) return -1;
    return ::bind(handle, reinterpret_cast<const sockaddr*>(endpoint), sizeof *endpoint);
}

int rnet_os_set_nonblocking(int handle) {
    const int flags = ::fcntl(handle, F_GETFL, 0);
    if (flags < 0) return -1;
    return ::fcntl(handle, F_SETFL, flags | O_NONBLOCK);
}

int rnet_os_recvfrom(int handle, void* buffer, size_t capacity, rnet_endpoint* from, int* would_block) {
    if (would_block) *would_block = 0;
    sockaddr_in src{};
    socklen_t src_len = sizeof src;
    const ssize_t n = ::recvfrom(handle, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&src), &src_len);
    if (n < 0) {
        if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
        return -1;
    }
    if (from) {
        std::memset(from, 0, sizeof *from);
        if (src.sin_family == AF_INET) {
            from->sin_family = AF_INET;
            from->sin_port = src.sin_port;
            from->sin_addr = src.sin_addr;
        }
    }
    return int(n);
}

int rnet_os_sendto(int handle, const void* data, size_t length, const rnet_endpoint* to) {
    if (!to) return -1;
    const ssize_t n = ::sendto(handle, data, length, 0, reinterpret_cast<const sockaddr*>(to), sizeof *to);
    return n < 0 ? -1 : int(n);
}

int rnet_os_poll_recv(int handle, int timeout_ms) {
    if (handle < 0) return -1;
    pollfd p{};
    p.fd = handle;
    p.events = POLLIN;
    const int r = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (r < 0) return -1;
    if (r == 0) return 0;
    if (p.revents & POLLNVAL) return -1;
    return (p.revents & (POLLIN | POLLERR | POLLHUP)) ? 1 : 0;
}

int rnet_os_last_error() { return errno; }

uint64_t rnet_os_wall_ms() {
    timespec ts{};
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

uint64_t rnet_os_monotonic_ms() { return base_host_now_ns() / 1000000u; }

void rnet_os_sleep_micros(uint64_t micros) {
    if (micros == 0) return;
    timespec ts{};
    ts.tv_sec = time_t(micros / 1000000u);
    ts.tv_nsec = long(micros % 1000000u) * 1000;
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int rnet_os_random_bytes(void* buffer, size_t count) {
    if (count == 0) return 0;
    if (!buffer) return -1;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, out + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        got += size_t(n);
    }
    ::close(fd);
    return 0;
}

int rnet_os_parse_hostport(const char* text, char* host, size_t host_capacity, uint16_t* port) {
    if (!text || !port) return -1;
    const char* colon = std::strrchr(text, ':');
    if (!colon) return -1;
    const size_t host_len = size_t(colon - text);
    const char* digits = colon + 1;
    if (!*digits) return -1;
    uint32_t value = 0;
    for (const char* p = digits; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + uint32_t(*p - '0');
        if (value > 65535) return -1;
    }
    if (host) {
        const char* shown = host_len ? text : "0.0.0.0";
        const size_t shown_len = host_len ? host_len : 7;
        if (shown_len >= host_capacity) return -1;
        std::memcpy(host, shown, shown_len);
        host[shown_len] = '\0';
    }
    *port = uint16_t(value);
    return 0;
}

int rnet_os_resolve_sockaddr(const char* host, uint16_t port, rnet_endpoint* out) {
    if (!out) return -1;
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    if (!host || !*host || std::strcmp(host, "0.0.0.0") == 0) {
        out->sin_addr.s_addr = htonl(INADDR_ANY);
        return 0;
    }
    if (::inet_pton(AF_INET, host, &out->sin_addr) == 1) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    char service[8];
    std::snprintf(service, sizeof service, "%u", unsigned(port));
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, service, &hints, &found) != 0 || !found) return -1;
    int result = -1;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in) || !a->ai_addr) continue;
        out->sin_addr = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        result = 0;
        break;
    }
    ::freeaddrinfo(found);
    return result;
}
