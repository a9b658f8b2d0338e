#include <arpa/inet.h>
#include <netinet/in.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "exec/overlay_loader.h"
#include "net/netplay_match.h"

TEST(NetplayHostPortAddr, AcceptsAndRefuses) {
    struct Case {
        const char* text;
        int result;
        const char* ip;  // when parsed
        unsigned port;
    };
    const Case cases[] = {
        {":7777", 0, "0.0.0.0", 7777},
        {"0.0.0.0:0", 0, "0.0.0.0", 0},
        {"127.0.0.1:65535", 0, "127.0.0.1", 65535},
        {"localhost:9", 0, "127.0.0.1", 9},
        {"127.0.0.1:", -1, nullptr, 0},
        {"127.0.0.1:70000", -1, nullptr, 0},
        {"127.0.0.1:65536", -1, nullptr, 0},
        {"127.0.0.1:77a7", -1, nullptr, 0},
        {"127.0.0.1", -1, nullptr, 0},
        {"", -1, nullptr, 0},
    };
    for (const Case& c : cases) {
        sockaddr_in addr{};
        EXPECT_EQ(netplay_hostport_addr(c.text, &addr), c.result) << c.text;
        if (c.result != 0) continue;
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
        EXPECT_EQ(addr.sin_family, AF_INET) << c.text;
        EXPECT_STREQ(ip, c.ip) << c.text;
        EXPECT_EQ(ntohs(addr.sin_port), c.port) << c.text;
    }
    const std::string long_host(128, 'a');
    sockaddr_in addr{};
    EXPECT_EQ(netplay_hostport_addr((long_host + ":1").c_str(), &addr), -1);
    EXPECT_EQ(netplay_hostport_addr(nullptr, &addr), -1);
}

namespace netplay_start_failure_test {

uint32_t netplay_holders() {
    OverlayTierWitness w{};
    overlay_loader_tier_witness(&w);
    return w.holders_netplay;
}

// The pin holds the tier once per match; the variable, read once per
// process, keeps every later match unpinned too.
TEST(NetplayOverlayPin, HoldsOnceAndHonoursTheSwitch) {
    struct Case {
        const char* env;  // null: unset
        bool pinned;
    };
    const Case cases[] = {{nullptr, true}, {"0", true}, {"1", false}, {"10", false}, {"", true}};
    for (const Case& c : cases) {
        netplay_overlay_test_reset();
        if (c.env) ::setenv("PSX_NETPLAY_NO_OVERLAY_PIN", c.env, 1);
        else ::unsetenv("PSX_NETPLAY_NO_OVERLAY_PIN");
        const uint32_t before = netplay_holders();
        netplay_overlay_pin();
        netplay_overlay_pin();
        EXPECT_EQ(netplay_overlay_pinned(), c.pinned ? 1 : 0) << (c.env ? c.env : "unset");
        EXPECT_EQ(netplay_holders(), before + (c.pinned ? 1u : 0u)) << (c.env ? c.env : "unset");
        // Read once: changing the variable now does not matter.
        ::setenv("PSX_NETPLAY_NO_OVERLAY_PIN", c.pinned ? "1" : "0", 1);
        netplay_overlay_unpin();
        EXPECT_EQ(netplay_holders(), before);
        netplay_overlay_pin();
        EXPECT_EQ(netplay_overlay_pinned(), c.pinned ? 1 : 0) << (c.env ? c.env : "unset");
        netplay_overlay_unpin();
    }
    netplay_overlay_test_reset();
    ::unsetenv("PSX_NETPLAY_NO_OVERLAY_PIN");
}

}  // namespace netplay_start_failure_test
