// This machine's IPv4 addresses in a fixed ranking, free UDP ports and the
// port of an endpoint text. Stateless and reentrant.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text_copy.h"
#include "net/transport/rnet_os.h"

namespace {

constexpr char kUnnamedInterface[] = "Unnamed interface";
// Connecting a UDP socket towards it picks the default route's local address;
// no datagram is ever sent.
constexpr uint32_t kDefaultRouteProbe = 0x01010101u;  // 1.1.1.1
constexpr uint16_t kDefaultRouteProbePort = 53;

struct RankedCandidate {
    uint32_t address;
    char name[128];
    int32_t default_route;
    int32_t rank_class;
};

int32_t address_class(uint32_t a) {
    if ((a >> 24) == 10 || (a >> 20) == 0xAC1u || (a >> 16) == 0xC0A8u) return 0;
    if ((a >> 22) == (0x64400000u >> 22)) return 1;
    if ((a >> 16) == 0xA9FEu) return 3;
    if ((a >> 24) == 127) return 4;
    return 2;
}

int ranked_candidate_compare(const void* pa, const void* pb) {
    const auto* a = static_cast<const RankedCandidate*>(pa);
    const auto* b = static_cast<const RankedCandidate*>(pb);
    if (a->default_route != b->default_route) return a->default_route ? -1 : 1;
    if (a->rank_class != b->rank_class) return a->rank_class < b->rank_class ? -1 : 1;
    if (a->address != b->address) return a->address < b->address ? -1 : 1;
    return std::strcmp(a->name, b->name);
}

void copy_name(char (&dst)[128], const char* src) {
    if (!src || !*src) src = kUnnamedInterface;
    base_copy_text(dst, src);
}

uint32_t default_route_address() {
    int s = rnet_os_socket_create_dgram();
    if (!rnet_os_socket_valid(s)) return 0;
    sockaddr_in probe{};
    probe.sin_family = AF_INET;
    probe.sin_port = htons(kDefaultRouteProbePort);
    probe.sin_addr.s_addr = htonl(kDefaultRouteProbe);
    uint32_t found = 0;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&probe), sizeof probe) == 0) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET)
            found = ntohl(local.sin_addr.s_addr);
    }
    rnet_os_socket_destroy(&s);
    return found;
}

}  // namespace

int rnet_ipv4_normalize_candidates(const rnet_ipv4_raw* raw, size_t length, uint32_t default_route,
                                   rnet_ipv4_candidate* out, size_t out_length) {
    if ((!raw && length) || length >= (size_t(1) << 31) || (!out && out_length)) return -1;
    if (length == 0) return 0;
    auto* ranked = static_cast<RankedCandidate*>(std::malloc(length * sizeof(RankedCandidate)));
    if (!ranked) return -1;
    size_t kept = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint32_t a = raw[i].address;
        const uint32_t first = a >> 24;
        if (first == 0 || first >= 224) continue;
        RankedCandidate& c = ranked[kept++];
        c.address = a;
        std::memcpy(c.name, raw[i].name, sizeof c.name);
        c.name[sizeof c.name - 1] = '\0';
        c.default_route = default_route != 0 && a == default_route;
        c.rank_class = address_class(a);
    }
    if (kept > 1) std::qsort(ranked, kept, sizeof(RankedCandidate), ranked_candidate_compare);
    int distinct = 0;
    for (size_t i = 0; i < kept; ++i) {
        if (i > 0 && ranked[i].address == ranked[i - 1].address) continue;
        if (size_t(distinct) < out_length) {
            const uint32_t a = ranked[i].address;
            std::snprintf(out[distinct].address, sizeof out[distinct].address, "%u.%u.%u.%u", a >> 24,
                          (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
            copy_name(out[distinct].name, ranked[i].name);
        }
        distinct++;
    }
    std::free(ranked);
    return distinct;
}

int rnet_ipv4_enumerate(rnet_ipv4_candidate* out, size_t out_length) {
    if (!out && out_length) return -1;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return -1;
    size_t capacity = 16, count = 0;
    auto* raw = static_cast<rnet_ipv4_raw*>(std::malloc(capacity * sizeof(rnet_ipv4_raw)));
    if (!raw) {
        ::freeifaddrs(list);
        return -1;
    }
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!(i->ifa_flags & IFF_UP) || !i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (count == capacity) {
            auto* grown = static_cast<rnet_ipv4_raw*>(std::realloc(raw, 2 * capacity * sizeof(rnet_ipv4_raw)));
            if (!grown) {
                std::free(raw);
                ::freeifaddrs(list);
                return -1;
            }
            raw = grown;
            capacity *= 2;
        }
        raw[count].address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        copy_name(raw[count].name, i->ifa_name);
        count++;
    }
    ::freeifaddrs(list);
    const int result = rnet_ipv4_normalize_candidates(raw, count, default_route_address(), out, out_length);
    std::free(raw);
    return result;
}

int rnet_udp_port_available(int port) {
    if (port < 1 || port > 65535) return 0;
    int s = rnet_os_socket_create_dgram();
    if (!rnet_os_socket_valid(s)) return 0;
    rnet_endpoint any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(uint16_t(port));
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    const int ok = rnet_os_bind(s, &any) == 0;
    rnet_os_socket_destroy(&s);
    return ok;
}

int rnet_udp_find_free_port(int start, int count) {
    if (start < 1 || start > 65535) start = 7777;
    if (count <= 0) count = 32;
    for (int i = 0; i < count && start + i <= 65535; ++i)
        if (rnet_udp_port_available(start + i)) return start + i;
    return -1;
}

int rnet_endpoint_set_port(char* text, size_t capacity, int port) {
    if (!text || capacity < 4 || port < 1 || port > 65535) return -1;
    const char* colon = std::strrchr(text, ':');
    size_t host_len = colon ? size_t(colon - text) : std::strlen(text);
    if (host_len > 63) host_len = 63;
    char host[64];
    std::memcpy(host, text, host_len);
    host[host_len] = '\0';
    char rewritten[80];
    const int n = std::snprintf(rewritten, sizeof rewritten, "%s:%d", host_len ? host : "0.0.0.0", port);
    if (n < 0 || size_t(n) >= capacity) return -1;
    std::memcpy(text, rewritten, size_t(n) + 1);
    return 0;
}
