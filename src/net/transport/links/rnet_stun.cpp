// STUN Binding exchange and answer reader. Stateless; the exchange blocks
// the calling thread for at most one second.
#include "net/transport/links/rnet_stun.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "net/transport/rnet_os.h"

namespace {

constexpr uint32_t kMagicCookie = 0x2112A442u;
constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingSuccess = 0x0101;
constexpr uint16_t kMappedAddress = 0x0001;
constexpr uint16_t kXorMappedAddress = 0x0020;
constexpr int kDefaultTimeoutMs = 750;
constexpr int kMaxTimeoutMs = 1000;
constexpr int kFirstRetransmitMs = 250;
constexpr size_t kReceiveBytes = 2048;

uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// A mapped address must name a unicast host on a real port.
bool usable(uint32_t address, uint16_t port) {
    const uint32_t first = address >> 24;
    return first != 0 && first < 224 && port != 0;
}

void dotted(uint32_t address, char* out, size_t size) {
    std::snprintf(out, size, "%u.%u.%u.%u", address >> 24, (address >> 16) & 255u, (address >> 8) & 255u,
                  address & 255u);
}

bool same_endpoint(const rnet_endpoint& a, const rnet_endpoint& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

int64_t elapsed_since(uint64_t t0) { return int64_t(rnet_os_monotonic_ms() - t0); }

}  // namespace

rnet_external_ipv4_config* rnet_external_ipv4_config_init(rnet_external_ipv4_config* config) {
    if (!config) return nullptr;
    config->server_host = kRnetStunDefaultHost;
    config->server_port = kRnetStunDefaultPort;
    config->timeout_ms = kDefaultTimeoutMs;
    return config;
}

void rnet_stun_binding_request(uint8_t* out, const uint8_t* txid) {
    out[0] = uint8_t(kBindingRequest >> 8);
    out[1] = uint8_t(kBindingRequest);
    out[2] = 0;
    out[3] = 0;
    for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(kMagicCookie >> (24 - 8 * i));
    std::memcpy(out + 8, txid, kRnetStunTxidBytes);
}

int rnet_stun_parse_binding_response_ex(const void* data, size_t length, const uint8_t* txid, uint32_t* address,
                                        uint16_t* port) {
    if (!data || !txid || !address || length < 20) return -1;
    const auto* p = static_cast<const uint8_t*>(data);
    if (be16(p) != kBindingSuccess || be32(p + 4) != kMagicCookie) return -1;
    if (std::memcmp(p + 8, txid, kRnetStunTxidBytes) != 0) return 1;
    const size_t declared = be16(p + 2);
    if (declared % 4 != 0 || declared != length - 20 || declared == 0) return -1;

    bool have_xor = false, have_plain = false;
    uint32_t xor_addr = 0, plain_addr = 0;
    uint16_t xor_port = 0, plain_port = 0;
    size_t at = 20;
    while (at < length) {
        const size_t left = length - at;
        if (left < 4) return -1;
        const uint16_t type = be16(p + at);
        const size_t value_length = be16(p + at + 2);
        const size_t padded = (value_length + 3) & ~size_t(3);
        if (value_length > left - 4 || padded > left - 4) return -1;
        const uint8_t* v = p + at + 4;
        if (type == kMappedAddress || type == kXorMappedAddress) {
            if (value_length != 8 || v[0] != 0 || v[1] != 1) return -1;
            uint16_t mport = be16(v + 2);
            uint32_t maddr = be32(v + 4);
            if (type == kXorMappedAddress) {
                mport ^= uint16_t(kMagicCookie >> 16);
                maddr ^= kMagicCookie;
                if (!usable(maddr, mport)) return -1;
                have_xor = true;
                xor_addr = maddr;
                xor_port = mport;
            } else {
                if (!usable(maddr, mport)) return -1;
                have_plain = true;
                plain_addr = maddr;
                plain_port = mport;
            }
        }
        at += 4 + padded;
    }
    if (have_xor) {
        *address = xor_addr;
        if (port) *port = xor_port;
        return 0;
    }
    if (have_plain) {
        *address = plain_addr;
        if (port) *port = plain_port;
        return 0;
    }
    return -1;
}

int rnet_stun_parse_binding_response(const void* data, size_t length, const uint8_t* txid, uint32_t* address) {
    return rnet_stun_parse_binding_response_ex(data, length, txid, address, nullptr);
}

int stun_binding_discover(const rnet_external_ipv4_config* config, const char* bind, uint32_t* address,
                          uint16_t* port) {
    if (!address || !port) return -1;
    *address = 0;
    *port = 0;
    const char* host = config && config->server_host && *config->server_host ? config->server_host
                                                                              : kRnetStunDefaultHost;
    const uint16_t server_port = config && config->server_port ? config->server_port : kRnetStunDefaultPort;
    int deadline = config && config->timeout_ms > 0 ? config->timeout_ms : kDefaultTimeoutMs;
    if (deadline > kMaxTimeoutMs) deadline = kMaxTimeoutMs;

    rnet_endpoint local{};
    if (bind) {
        char bind_host[256];
        uint16_t bind_port = 0;
        if (rnet_os_parse_hostport(bind, bind_host, sizeof bind_host, &bind_port) != 0 || bind_port == 0) return -1;
        if (rnet_os_resolve_sockaddr(bind_host, bind_port, &local) != 0) return -2;
    } else if (rnet_os_resolve_sockaddr(nullptr, 0, &local) != 0) {
        return -1;
    }
    rnet_endpoint server{};
    if (rnet_os_resolve_sockaddr(host, server_port, &server) != 0 || server.sin_addr.s_addr == htonl(INADDR_ANY))
        return -2;
    uint8_t txid[kRnetStunTxidBytes];
    if (rnet_os_random_bytes(txid, sizeof txid) != 0) return -6;
    uint8_t request[kRnetStunRequestBytes];
    rnet_stun_binding_request(request, txid);

    int sock = rnet_os_socket_create_dgram();
    if (!rnet_os_socket_valid(sock)) return -3;
    rnet_os_reuse_fixed_port(sock, &local);
    if (rnet_os_set_nonblocking(sock) != 0) {
        rnet_os_socket_destroy(&sock);
        return -3;
    }
    if (rnet_os_bind(sock, &local) != 0) {
        rnet_os_socket_destroy(&sock);
        return -7;
    }

    const uint64_t t0 = rnet_os_monotonic_ms();
    int retransmit = kFirstRetransmitMs;
    bool malformed = false;
    int result = 0;
    const auto timed_out = [&] { return malformed ? -5 : -4; };
    for (;;) {
        if (elapsed_since(t0) >= deadline) {
            result = timed_out();
            break;
        }
        if (rnet_os_sendto(sock, request, sizeof request, &server) != int(sizeof request)) {
            result = -3;
            break;
        }
        // Wait out one window; datagrams from elsewhere keep its end, read
        // answers start a new one, and only an empty window resends.
        int64_t window_end = elapsed_since(t0) + retransmit;
        if (window_end > deadline) window_end = deadline;
        bool resend = false;
        result = 1;
        while (result == 1 && !resend) {
            const int64_t now = elapsed_since(t0);
            if (now >= deadline) {
                result = timed_out();
                break;
            }
            const int ready = rnet_os_poll_recv(sock, int(window_end > now ? window_end - now : 0));
            if (ready < 0) {
                result = -3;
                break;
            }
            uint8_t buffer[kReceiveBytes];
            rnet_endpoint from{};
            int would_block = 0;
            const int n = ready ? rnet_os_recvfrom(sock, buffer, sizeof buffer, &from, &would_block) : -1;
            if (n < 0) {
                if (ready && !would_block) {
                    result = -3;
                    break;
                }
                if (elapsed_since(t0) < window_end) continue;
                retransmit = retransmit < deadline / 2 ? retransmit * 2 : deadline;
                resend = true;
                break;
            }
            if (!same_endpoint(from, server)) continue;
            uint32_t got_addr = 0;
            uint16_t got_port = 0;
            const int parsed = rnet_stun_parse_binding_response_ex(buffer, size_t(n), txid, &got_addr, &got_port);
            if (parsed == 0) {
                *address = got_addr;
                *port = got_port;
                result = 0;
                break;
            }
            if (parsed < 0) malformed = true;
            const int64_t after = elapsed_since(t0);
            window_end = after + retransmit;
            if (window_end > deadline) window_end = deadline;
        }
        if (!resend) break;
    }
    rnet_os_socket_destroy(&sock);
    return result;
}

int rnet_external_ipv4_discover(const rnet_external_ipv4_config* config, char* out, size_t out_size) {
    if (!out || out_size == 0) return -1;
    out[0] = '\0';
    uint32_t address = 0;
    uint16_t port = 0;
    const int r = stun_binding_discover(config, nullptr, &address, &port);
    if (r != 0) return r;
    char text[16];
    dotted(address, text, sizeof text);
    if (std::strlen(text) >= out_size) return -1;
    std::memcpy(out, text, std::strlen(text) + 1);
    return 0;
}

int rnet_external_udp_endpoint_discover(const rnet_external_ipv4_config* config, const char* bind, char* out,
                                        size_t out_size) {
    if (!bind || !*bind || !out || out_size == 0) return -1;
    out[0] = '\0';
    uint32_t address = 0;
    uint16_t port = 0;
    const int r = stun_binding_discover(config, bind, &address, &port);
    if (r != 0) return r;
    char addr[16], text[24];
    dotted(address, addr, sizeof addr);
    std::snprintf(text, sizeof text, "%s:%u", addr, unsigned(port));
    if (std::strlen(text) >= out_size) return -1;
    std::memcpy(out, text, std::strlen(text) + 1);
    return 0;
}
