// Two peer sessions over real libnice agents on 127.0.0.1 run the handshake
// and play as they do on LAN.
#include <gtest/gtest.h>

#include <vector>

#include "net/transport/links/rnet_ice.h"
#include "net/transport/links/rnet_ice_backend.h"
#include "net/transport/rnet_session.h"
#include "net/transport/session_harness.h"

namespace rnet_session_libnice_test {

using sessiontest::Clock;
using sessiontest::Node;
using sessiontest::pump_until;

// Each session's outgoing signals, kept until the test hands them over.
struct Mailbox {
    std::vector<rnet_ice_signal> out;
    static Mailbox* of[2];
    static void from_host(const rnet_ice_signal* s, void*) { of[0]->out.push_back(*s); }
    static void from_guest(const rnet_ice_signal* s, void*) { of[1]->out.push_back(*s); }
    void deliver(rnet_session* to) {
        std::vector<rnet_ice_signal> take;
        take.swap(out);
        for (rnet_ice_signal s : take) {
            s.kind = s.kind == 1 ? 2 : s.kind == 3 ? 4 : s.kind;
            rnet_session_push_signal(to, &s);
        }
    }
};
Mailbox* Mailbox::of[2] = {nullptr, nullptr};

TEST(SessionLibnice, TwoSessionsHandshakeAndPlay) {
    if (!rnet_ice_backend_libnice()) GTEST_SKIP() << "libnice not available";
    rnet_ice_backend_install(rnet_ice_backend_libnice());
    Clock clock;
    Mailbox hm, gm;
    Mailbox::of[0] = &hm;
    Mailbox::of[1] = &gm;
    {
        Node host(clock, 2, 0, 2), guest(clock, 2, 1, 2);
        host.s->hooks.signal = Mailbox::from_host;
        guest.s->hooks.signal = Mailbox::from_guest;
        RNetIceConfig c{};
        c.bind_address = "127.0.0.1";
        c.offerer = 1;
        ASSERT_EQ(rnet_session_start_ice(host.s, &c), 0);
        c.offerer = 0;
        ASSERT_EQ(rnet_session_start_ice(guest.s, &c), 0);
        ASSERT_TRUE(pump_until(
            clock, {&guest, &host},
            [&] {
                hm.deliver(guest.s);
                gm.deliver(host.s);
                return rnet_session_is_running(host.s) && rnet_session_is_running(guest.s);
            },
            1, 10));
        for (int t = 0; t < 10; ++t) {
            const uint32_t tick = rnet_session_sim_tick(host.s);
            bool h = false, g = false;
            ASSERT_TRUE(pump_until(clock, {&guest, &host}, [&] {
                if (!h && rnet_session_try_admit(host.s, tick)) h = true, rnet_session_advance(host.s);
                if (!g && rnet_session_try_admit(guest.s, tick)) g = true, rnet_session_advance(guest.s);
                return h && g;
            }));
        }
        EXPECT_EQ(host.published.size(), 10u);
        EXPECT_EQ(guest.published.size(), 10u);
        rnet_session_stats st;
        rnet_session_get_stats(guest.s, &st);
        EXPECT_STREQ(st.path, "host");
        EXPECT_EQ(st.ice_state, 4u);
    }
    Mailbox::of[0] = Mailbox::of[1] = nullptr;
    rnet_ice_backend_install(nullptr);
}

}  // namespace rnet_session_libnice_test
