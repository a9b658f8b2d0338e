// Thin wrappers over POSIX sockets, clocks and /dev/urandom, and the
// "host:port" parser and resolver. Stateless and reentrant.
#include "net/transport/rnet_os.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/host_clock.h"

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif

namespace {

// A segmented run stays well inside one IPv4 datagram's 64 KiB.
constexpr size_t kSegmentRunBytes = 60000;

bool same_endpoint(const rnet_endpoint& a, const rnet_endpoint& b) {
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_family == b.sin_family;
}

// The end of the run starting at i that may go as one segmented buffer.
int segment_run_end(const rnet_os_datagram* batch, int i, int count) {
    const size_t size = batch[i].length;
    size_t total = size;
    int j = i + 1;
    while (j < count && batch[j - 1].length == size && batch[j].length <= size &&
           same_endpoint(batch[j].endpoint, batch[i].endpoint) && total + batch[j].length <= kSegmentRunBytes) {
        total += batch[j].length;
        ++j;
    }
    return j;
}

}  // namespace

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

int rnet_os_reuse_fixed_port(int handle, const rnet_endpoint* local) {
    if (!local || local->sin_port == 0) return 0;
    return rnet_os_setsockopt_reuseaddr(handle, 1);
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

int rnet_os_sendmany(int handle, rnet_os_datagram* batch, int count, int segment) {
    if (!batch || count <= 0) return -1;
    if (count > kRnetOsBatchMax) count = kRnetOsBatchMax;
    mmsghdr msgs[kRnetOsBatchMax];
    iovec iov[kRnetOsBatchMax];
    int run_length[kRnetOsBatchMax];
    union Control {
        cmsghdr align;
        char bytes[CMSG_SPACE(sizeof(uint16_t))];
    } control[kRnetOsBatchMax];
    std::memset(msgs, 0, sizeof(mmsghdr) * size_t(count));
    int m = 0;
    for (int i = 0; i < count; ++m) {
        const int end = segment ? segment_run_end(batch, i, count) : i + 1;
        for (int k = i; k < end; ++k) iov[k] = {batch[k].data, batch[k].length};
        msghdr& h = msgs[m].msg_hdr;
        h.msg_name = &batch[i].endpoint;
        h.msg_namelen = sizeof batch[i].endpoint;
        h.msg_iov = &iov[i];
        h.msg_iovlen = size_t(end - i);
        if (end - i > 1) {
            std::memset(&control[m], 0, sizeof control[m]);
            h.msg_control = control[m].bytes;
            h.msg_controllen = sizeof control[m].bytes;
            cmsghdr* c = CMSG_FIRSTHDR(&h);
            c->cmsg_level = IPPROTO_UDP;
            c->cmsg_type = UDP_SEGMENT;
            c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
            const uint16_t size = uint16_t(batch[i].length);
            std::memcpy(CMSG_DATA(c), &size, sizeof size);
        }
        run_length[m] = end - i;
        i = end;
    }
    const int n = ::sendmmsg(handle, msgs, unsigned(m), 0);
    if (n < 0) {
        if (errno == ENOSYS) return -2;
        const bool refused = errno == EIO || errno == EINVAL || errno == ENOPROTOOPT || errno == EOPNOTSUPP;
        return run_length[0] > 1 && refused ? -3 : -1;
    }
    int sent = 0;
    for (int k = 0; k < n; ++k) sent += run_length[k];
    return sent;
}

int rnet_os_recvmany(int handle, rnet_os_datagram* batch, int count, int* would_block) {
    if (would_block) *would_block = 0;
    if (!batch || count <= 0) return -1;
    if (count > kRnetOsBatchMax) count = kRnetOsBatchMax;
    mmsghdr msgs[kRnetOsBatchMax];
    iovec iov[kRnetOsBatchMax];
    sockaddr_in src[kRnetOsBatchMax];
    std::memset(msgs, 0, sizeof(mmsghdr) * size_t(count));
    for (int i = 0; i < count; ++i) {
        iov[i] = {batch[i].data, batch[i].length};
        msgs[i].msg_hdr.msg_name = &src[i];
        msgs[i].msg_hdr.msg_namelen = sizeof src[i];
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = ::recvmmsg(handle, msgs, unsigned(count), MSG_DONTWAIT, nullptr);
    if (n < 0) {
        if (errno == ENOSYS) return -2;
        if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        // Cut to the capacity, as recvfrom does.
        if (msgs[i].msg_len < batch[i].length) batch[i].length = msgs[i].msg_len;
        rnet_endpoint& from = batch[i].endpoint;
        std::memset(&from, 0, sizeof from);
        if (msgs[i].msg_hdr.msg_namelen >= sizeof(sockaddr_in) && src[i].sin_family == AF_INET) {
            from.sin_family = AF_INET;
            from.sin_port = src[i].sin_port;
            from.sin_addr = src[i].sin_addr;
        }
    }
    return n;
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
