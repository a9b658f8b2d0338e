// UDP port checks against sockets the test holds, and endpoint texts.
#include "launcher/netplay_ui/udp_ports.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace udp_ports_test {

// A UDP socket bound to `port` on every interface (0: the kernel picks);
// closed with the object.
class HeldPort {
public:
    explicit HeldPort(int port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(uint16_t(port));
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            socklen_t n = sizeof a;
            if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0) port_ = ntohs(a.sin_port);
        }
    }
    ~HeldPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(UdpPorts, AHeldPortIsBusyAndSkipped) {
    HeldPort held(0);
    ASSERT_GT(held.port(), 0);
    EXPECT_EQ(launcher_udp_port_available(held.port()), 0);
    const int found = launcher_udp_find_free_port(held.port(), 4);
    EXPECT_NE(found, held.port());
    if (found != -1) { EXPECT_GT(found, held.port()); }
    for (int bad : {0, -1, 65536}) EXPECT_EQ(launcher_udp_port_available(bad), 0) << bad;
}

TEST(UdpPorts, SearchesStayInTheirRange) {
    // Hold what can be held near the top: the search must not leave 65530..65535.
    const int found = launcher_udp_find_free_port(65530, 32);
    EXPECT_TRUE(found == -1 || (found >= 65530 && found <= 65535)) << found;
    {
        HeldPort a(65534), b(65535);
        if (a.port() == 65534 && b.port() == 65535) { EXPECT_EQ(launcher_udp_find_free_port(65534, 32), -1); }
    }
    const int dflt = launcher_udp_find_free_port(0, 0);
    EXPECT_TRUE(dflt == -1 || (dflt >= 7777 && dflt <= 7808)) << dflt;
    // Holding the default start moves the answer up by one at least.
    HeldPort host(7777);
    if (host.port() == 7777) {
        const int next = launcher_udp_find_free_port(-5, -1);
        EXPECT_TRUE(next == -1 || (next >= 7778 && next <= 7808)) << next;
    }
}

TEST(UdpPorts, GuestBindFromTheGuestPort) {
    char bind[64] = "x";
    ASSERT_EQ(launcher_udp_prepare_guest_bind(bind, sizeof bind), 0);
    const std::string text = bind;
    ASSERT_EQ(text.rfind("0.0.0.0:", 0), 0u) << text;
    const int port = std::stoi(text.substr(8));
    EXPECT_GE(port, 7778);
    EXPECT_LE(port, 7809);
    char small[15] = "x";
    EXPECT_EQ(launcher_udp_prepare_guest_bind(small, sizeof small), -1);
    EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 64), -1);
    // The first guest port held by another program: the next one is offered.
    HeldPort guest(7778);
    if (guest.port() == 7778) {
        ASSERT_EQ(launcher_udp_prepare_guest_bind(bind, sizeof bind), 0);
        EXPECT_NE(std::string(bind), "0.0.0.0:7778");
    }
}

TEST(EndpointText, PortOfAnEndpoint) {
    const struct {
        const char* endpoint;
        int port;
    } cases[] = {
        {nullptr, 7777},      {"", 7777},           {"10.0.0.2", 7777},     {"10.0.0.2:", 7777},
        {"10.0.0.2:99999", 7777}, {"10.0.0.2:0", 7777}, {"10.0.0.2:-5", 7777}, {"10.0.0.2:8000", 8000},
        {"h:1:2", 2},         {"h:65535", 65535},   {"h:12ab", 12},         {"h:99999999999999999999", 7777},
    };
    for (const auto& c : cases) EXPECT_EQ(launcher_endpoint_port(c.endpoint), c.port) << (c.endpoint ? c.endpoint : "null");
}

TEST(EndpointText, SetPortRewritesInPlace) {
    const struct {
        const char* before;
        size_t size;
        int port;
        int rc;
        const char* after;
    } cases[] = {
        {"10.0.0.2:7777", 64, 8000, 0, "10.0.0.2:8000"},
        {":7777", 64, 7000, 0, "0.0.0.0:7000"},
        {"", 64, 7000, 0, "0.0.0.0:7000"},
        {"myhost", 64, 9000, 0, "myhost:9000"},
        {"a:b:c", 64, 1, 0, "a:b:1"},
        {"10.0.0.2:7777", 64, 0, -1, "10.0.0.2:7777"},
        {"10.0.0.2:7777", 64, 70000, -1, "10.0.0.2:7777"},
        {"10.0.0.2:7777", 3, 8000, -1, "10.0.0.2:7777"},
        {"10.0.0.2:7777", 13, 8000, -1, "10.0.0.2:7777"},  // 14 bytes needed
        {"10.0.0.2:7777", 14, 8000, 0, "10.0.0.2:8000"},
    };
    for (const auto& c : cases) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "%s", c.before);
        EXPECT_EQ(launcher_endpoint_set_port(buf, c.size, c.port), c.rc) << c.before << " " << c.size;
        EXPECT_STREQ(buf, c.after) << c.before << " " << c.size;
    }
    char host[128];
    std::snprintf(host, sizeof host, "%s:1", std::string(80, 'h').c_str());
    ASSERT_EQ(launcher_endpoint_set_port(host, sizeof host, 2), 0);
    EXPECT_EQ(std::string(host), std::string(63, 'h') + ":2");
    EXPECT_EQ(launcher_endpoint_set_port(nullptr, 64, 2), -1);
}

}  // namespace udp_ports_test
