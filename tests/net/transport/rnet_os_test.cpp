#include "net/transport/rnet_os.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/host_clock.h"

namespace rnet_os_test {

rnet_endpoint loopback(uint16_t port) {
    rnet_endpoint e{};
    e.sin_family = AF_INET;
    e.sin_port = htons(port);
    e.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return e;
}

uint16_t bound_port(int s) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

TEST(RnetOs, ParsesHostPortTexts) {
    const struct {
        const char* text;
        int result;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"0.0.0.0:7777", 0, "0.0.0.0", 7777},
        {":7777", 0, "0.0.0.0", 7777},
        {"host:0", 0, "host", 0},
        {"peerbox:65535", 0, "peerbox", 65535},
        {"a:b:9", 0, "a:b", 9},
        {"host:", -1, "", 0},
        {"host:77a", -1, "", 0},
        {"host:-1", -1, "", 0},
        {"host:65536", -1, "", 0},
        {"host:99999999999", -1, "", 0},
        {"host", -1, "", 0},
    };
    for (const auto& c : cases) {
        char host[32] = "";
        uint16_t port = 1;
        EXPECT_EQ(rnet_os_parse_hostport(c.text, host, sizeof host, &port), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_STREQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
    char small[5];
    uint16_t port = 0;
    EXPECT_EQ(rnet_os_parse_hostport("abcde:1", small, sizeof small, &port), -1);
    EXPECT_EQ(rnet_os_parse_hostport("abcd:1", small, sizeof small, &port), 0);
    EXPECT_EQ(rnet_os_parse_hostport(":1", small, sizeof small, &port), -1);  // "0.0.0.0" does not fit
    EXPECT_EQ(rnet_os_parse_hostport("abcdefgh:1", nullptr, 0, &port), 0);
    EXPECT_EQ(rnet_os_parse_hostport("a:1", small, sizeof small, nullptr), -1);
    EXPECT_EQ(rnet_os_parse_hostport(nullptr, small, sizeof small, &port), -1);
}

TEST(RnetOs, RewritesTheEndpointPort) {
    const struct {
        const char* before;
        int port;
        size_t capacity;
        int result;
        const char* after;
    } cases[] = {
        {"10.0.0.2:7777", 7800, 64, 0, "10.0.0.2:7800"},
        {"", 7800, 64, 0, "0.0.0.0:7800"},
        {":1234", 7800, 64, 0, "0.0.0.0:7800"},
        {"peerbox", 7800, 64, 0, "peerbox:7800"},
        {"peerbox", 7800, 13, 0, "peerbox:7800"},
        {"peerbox", 7800, 12, -1, "peerbox"},
        {"peerbox", 0, 64, -1, "peerbox"},
        {"peerbox", 65536, 64, -1, "peerbox"},
        {"abc", 1, 3, -1, "abc"},
    };
    for (const auto& c : cases) {
        char text[128];
        std::snprintf(text, sizeof text, "%s", c.before);
        EXPECT_EQ(rnet_endpoint_set_port(text, c.capacity, c.port), c.result) << c.before;
        EXPECT_STREQ(text, c.after) << c.before;
    }
    // The host is cut to 63 characters.
    char text[128];
    std::snprintf(text, sizeof text, "%s:1", std::string(80, 'h').c_str());
    ASSERT_EQ(rnet_endpoint_set_port(text, sizeof text, 2), 0);
    EXPECT_EQ(std::string(text), std::string(63, 'h') + ":2");
    EXPECT_EQ(rnet_endpoint_set_port(nullptr, 64, 2), -1);
}

rnet_ipv4_raw raw(const char* dotted, const char* name) {
    rnet_ipv4_raw r{};
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    r.address = ntohl(a.s_addr);
    std::snprintf(r.name, sizeof r.name, "%s", name);
    return r;
}

uint32_t host_order(const char* dotted) { return raw(dotted, "").address; }

std::vector<std::string> ranked(const std::vector<rnet_ipv4_raw>& in, uint32_t default_route, int* count = nullptr) {
    std::vector<rnet_ipv4_candidate> out(in.size() + 1);
    const int n = rnet_ipv4_normalize_candidates(in.data(), in.size(), default_route, out.data(), out.size());
    if (count) *count = n;
    std::vector<std::string> shown;
    for (int i = 0; i < n && size_t(i) < out.size(); ++i)
        shown.push_back(std::string(out[size_t(i)].address) + " " + out[size_t(i)].name);
    return shown;
}

TEST(RnetOs, RanksLocalAddresses) {
    const std::vector<rnet_ipv4_raw> mixed = {
        raw("127.0.0.1", "lo"),       raw("169.254.3.3", "ll0"), raw("203.0.113.9", "wan0"),
        raw("100.64.0.7", "cgnat0"), raw("192.168.1.5", "eth0"), raw("0.1.2.3", "zero"),
        raw("224.0.0.1", "mcast"),    raw("172.31.0.1", ""),
    };
    EXPECT_EQ(ranked(mixed, 0),
              (std::vector<std::string>{"172.31.0.1 Unnamed interface", "192.168.1.5 eth0", "100.64.0.7 cgnat0",
                                        "203.0.113.9 wan0", "169.254.3.3 ll0", "127.0.0.1 lo"}));
    // The default route's address comes first whatever its class.
    const std::vector<rnet_ipv4_raw> routed = {raw("192.168.1.5", "eth0"), raw("203.0.113.9", "wan0")};
    EXPECT_EQ(ranked(routed, host_order("203.0.113.9")),
              (std::vector<std::string>{"203.0.113.9 wan0", "192.168.1.5 eth0"}));
    // One address on two interfaces counts once, under the first name in order.
    int count = 0;
    EXPECT_EQ(ranked({raw("10.0.0.4", "wlan0"), raw("10.0.0.4", "eth1")}, 0, &count),
              (std::vector<std::string>{"10.0.0.4 eth1"}));
    EXPECT_EQ(count, 1);
    // Edges of each range.
    EXPECT_EQ(ranked({raw("172.32.0.1", "a"), raw("172.15.255.255", "b"), raw("100.128.0.1", "c"),
                      raw("100.127.255.255", "d"), raw("223.255.255.255", "e")},
                     0),
              (std::vector<std::string>{"100.127.255.255 d", "100.128.0.1 c", "172.15.255.255 b", "172.32.0.1 a",
                                        "223.255.255.255 e"}));
}

TEST(RnetOs, NormalizationCountsBeyondItsOutput) {
    const std::vector<rnet_ipv4_raw> three = {raw("10.0.0.1", "a"), raw("10.0.0.2", "b"), raw("10.0.0.3", "c")};
    rnet_ipv4_candidate one[1];
    EXPECT_EQ(rnet_ipv4_normalize_candidates(three.data(), 3, 0, one, 1), 3);
    EXPECT_STREQ(one[0].address, "10.0.0.1");
    EXPECT_EQ(rnet_ipv4_normalize_candidates(three.data(), 3, 0, nullptr, 0), 3);
    EXPECT_EQ(rnet_ipv4_normalize_candidates(three.data(), 3, 0, nullptr, 1), -1);
    EXPECT_EQ(rnet_ipv4_normalize_candidates(nullptr, 1, 0, one, 1), -1);
    EXPECT_EQ(rnet_ipv4_normalize_candidates(three.data(), size_t(1) << 31, 0, one, 1), -1);
    EXPECT_EQ(rnet_ipv4_normalize_candidates(nullptr, 0, 0, one, 1), 0);
}

TEST(RnetOs, EnumeratesThisMachine) {
    std::vector<rnet_ipv4_candidate> out(64);
    const int n = rnet_ipv4_enumerate(out.data(), out.size());
    ASSERT_GE(n, 0);
    EXPECT_EQ(rnet_ipv4_enumerate(nullptr, 0), n);
    EXPECT_EQ(rnet_ipv4_enumerate(nullptr, 1), -1);
    bool loop = false;
    for (int i = 0; i < n && i < 64; ++i) {
        EXPECT_NE(out[size_t(i)].name[0], '\0');
        loop = loop || std::strcmp(out[size_t(i)].address, "127.0.0.1") == 0;
        // Loopback ranks last.
        if (loop) {
            EXPECT_EQ(std::strncmp(out[size_t(i)].address, "127.", 4), 0);
        }
    }
}

TEST(RnetOs, SocketsExchangeOnLoopback) {
    int a = rnet_os_socket_create_dgram(), b = rnet_os_socket_create_dgram();
    ASSERT_TRUE(rnet_os_socket_valid(a) && rnet_os_socket_valid(b));
    rnet_endpoint any_port = loopback(0);
    ASSERT_EQ(rnet_os_bind(a, &any_port), 0);
    ASSERT_EQ(rnet_os_bind(b, &any_port), 0);
    ASSERT_EQ(rnet_os_set_nonblocking(a), 0);
    EXPECT_EQ(rnet_os_setsockopt_broadcast(a, 5), 0);
    EXPECT_EQ(rnet_os_setsockopt_recvbuf(a, 65536), 0);

    uint8_t buf[64];
    rnet_endpoint from{};
    int would_block = 7;
    EXPECT_EQ(rnet_os_recvfrom(a, buf, sizeof buf, &from, &would_block), -1);
    EXPECT_EQ(would_block, 1);
    EXPECT_EQ(rnet_os_poll_recv(a, 0), 0);

    const rnet_endpoint to_a = loopback(bound_port(a));
    ASSERT_EQ(rnet_os_sendto(b, "hello", 5, &to_a), 5);
    ASSERT_EQ(rnet_os_poll_recv(a, 2000), 1);
    ASSERT_EQ(rnet_os_recvfrom(a, buf, sizeof buf, &from, &would_block), 5);
    EXPECT_EQ(would_block, 0);
    EXPECT_EQ(std::memcmp(buf, "hello", 5), 0);
    EXPECT_EQ(ntohs(from.sin_port), bound_port(b));
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    EXPECT_EQ(rnet_os_socket_destroy(&a), 0);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(rnet_os_poll_recv(a, 0), -1);
    EXPECT_EQ(rnet_os_socket_destroy(&a), -1);
    EXPECT_EQ(rnet_os_socket_destroy(nullptr), 0);
    rnet_os_socket_destroy(&b);
}

TEST(RnetOs, ResolvesAddresses) {
    rnet_endpoint e{};
    for (const char* any : {static_cast<const char*>(nullptr), "", "0.0.0.0"}) {
        ASSERT_EQ(rnet_os_resolve_sockaddr(any, 7777, &e), 0);
        EXPECT_EQ(e.sin_addr.s_addr, htonl(INADDR_ANY));
        EXPECT_EQ(e.sin_port, htons(7777));
        EXPECT_EQ(e.sin_family, AF_INET);
    }
    ASSERT_EQ(rnet_os_resolve_sockaddr("127.0.0.1", 1, &e), 0);
    EXPECT_EQ(e.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(rnet_os_resolve_sockaddr("127.0.0.1", 1, nullptr), -1);
}

TEST(RnetOs, FindsFreePortsWithoutWrapping) {
    EXPECT_EQ(rnet_udp_port_available(0), 0);
    EXPECT_EQ(rnet_udp_port_available(65536), 0);
    // Hold the last two ports: the search from 65534 must not go on past
    // 65535 (port 0 would always bind).
    int held[2];
    for (int i = 0; i < 2; ++i) {
        held[i] = rnet_os_socket_create_dgram();
        const rnet_endpoint e = loopback(uint16_t(65534 + i));
        rnet_os_bind(held[i], &e);
    }
    EXPECT_EQ(rnet_udp_find_free_port(65534, 32), -1);
    for (int& s : held) rnet_os_socket_destroy(&s);

    int probe = rnet_os_socket_create_dgram();
    const rnet_endpoint any_port = loopback(0);
    ASSERT_EQ(rnet_os_bind(probe, &any_port), 0);
    const int taken = bound_port(probe);
    EXPECT_EQ(rnet_udp_port_available(taken), 0);
    const int next = rnet_udp_find_free_port(taken, 8);
    EXPECT_GT(next, taken);
    EXPECT_LE(next, taken + 7);
    rnet_os_socket_destroy(&probe);
}

// Sockets that asked to share a bound port may be handed one port by the
// system when they bind port 0, and then one takes the other's datagrams (a
// netplay probe answered a stranger's pong this way). Hundreds of ephemeral
// binds made that way all but surely meet; a fixed port is still shared.
TEST(RnetOs, OnlyFixedPortsAreShared) {
    std::vector<int> sockets;
    std::vector<bool> seen(65536);
    int shared = 0;
    for (int i = 0; i < 600; ++i) {
        int s = rnet_os_socket_create_dgram();
        if (!rnet_os_socket_valid(s)) break;  // out of descriptors: test what we have
        const rnet_endpoint any_port = loopback(0);
        ASSERT_EQ(rnet_os_reuse_fixed_port(s, &any_port), 0);
        ASSERT_EQ(rnet_os_bind(s, &any_port), 0);
        const uint16_t port = bound_port(s);
        if (seen[port]) ++shared;
        seen[port] = true;
        sockets.push_back(s);
    }
    EXPECT_GT(sockets.size(), 100u);
    EXPECT_EQ(shared, 0) << "ephemeral binds share a port";
    for (int& s : sockets) rnet_os_socket_destroy(&s);

    int a = rnet_os_socket_create_dgram(), b = rnet_os_socket_create_dgram();
    const rnet_endpoint any_port = loopback(0);
    ASSERT_EQ(rnet_os_reuse_fixed_port(a, &any_port), 0);
    ASSERT_EQ(rnet_os_bind(a, &any_port), 0);
    const rnet_endpoint fixed = loopback(bound_port(a));
    rnet_os_socket_destroy(&a);
    a = rnet_os_socket_create_dgram();
    ASSERT_EQ(rnet_os_reuse_fixed_port(a, &fixed), 0);
    ASSERT_EQ(rnet_os_reuse_fixed_port(b, &fixed), 0);
    EXPECT_EQ(rnet_os_bind(a, &fixed), 0);
    EXPECT_EQ(rnet_os_bind(b, &fixed), 0) << "a fixed port is shared";
    rnet_os_socket_destroy(&a);
    rnet_os_socket_destroy(&b);
    EXPECT_EQ(rnet_os_reuse_fixed_port(-1, nullptr), 0);
}

uint64_t fake_ns(void* user) { return *static_cast<uint64_t*>(user); }

TEST(RnetOs, ClocksAndRandomBytes) {
    uint64_t now = 123456789000000ull;
    base_host_clock_set_source(fake_ns, &now);
    EXPECT_EQ(rnet_os_monotonic_ms(), 123456789u);
    now += 2500000;
    EXPECT_EQ(rnet_os_monotonic_ms(), 123456791u);
    base_host_clock_set_source(nullptr, nullptr);
    EXPECT_GT(rnet_os_wall_ms(), 1600000000000ull);

    uint8_t a[64] = {}, b[64] = {};
    ASSERT_EQ(rnet_os_random_bytes(a, sizeof a), 0);
    ASSERT_EQ(rnet_os_random_bytes(b, sizeof b), 0);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(rnet_os_random_bytes(nullptr, 4), -1);
    EXPECT_EQ(rnet_os_random_bytes(nullptr, 0), 0);
    rnet_os_sleep_micros(0);
}

}  // namespace rnet_os_test
