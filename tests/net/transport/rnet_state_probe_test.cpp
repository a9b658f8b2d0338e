// State probes between a host and its receivers on loopback: the stall flag,
// how each answer closes or holds the answering side, repeats and late
// replies, and mixed answers from two receivers.
#include <gtest/gtest.h>

#include <vector>

#include "net/transport/rnet_session.h"
#include "net/transport/session_harness.h"
#include "net/transport/state_frames.h"
#include "support/scoped_env.h"

namespace rnet_state_probe_test {

using sessiontest::Clock;
using sessiontest::Node;
using sessiontest::of_kind;
using sessiontest::pump_until;
using sessiontest::Wire;
using statetest::deliver;
using statetest::done_frame;
using statetest::link_guest;
using statetest::link_host;
using statetest::probe_frame;
using statetest::reply_frame;

class StateProbe : public ::testing::Test {
protected:
    kxtest::ScopedEnv env_{{"RNET_SIM_LATENCY_MS", nullptr}, {"RNET_SIM_LOSS_PCT", nullptr}};
    Clock clock_;
};

TEST_F(StateProbe, RealPeersAgreeAndOnlySizedProbesStall) {
    for (uint32_t size : {0u, 4096u}) {
        Node host(clock_, 2, 0, 2), guest(clock_, 2, 1, 2);
        ASSERT_EQ(rnet_session_start_lan(host.s, "127.0.0.1:0", ""), 0);
        ASSERT_EQ(rnet_session_start_lan(guest.s, "127.0.0.1:0", sessiontest::loopback(host.port()).c_str()), 0);
        ASSERT_TRUE(pump_until(clock_, {&guest, &host}, [&] {
            return rnet_session_is_running(host.s) && rnet_session_is_running(guest.s);
        }));
        ASSERT_EQ(rnet_session_state_probe(host.s, 0, 4, size, 0xABCD), 0) << size;
        EXPECT_EQ(host.s->transfers.stall, size ? 1 : 0);
        EXPECT_EQ(rnet_session_state_busy(host.s), 1);
        EXPECT_EQ(rnet_session_try_admit(host.s, 0) == 0 && host.s->admit.stall_reason == RNET_STALL_STATE_XFER,
                  size != 0);
        ASSERT_TRUE(pump_until(clock_, {&guest, &host}, [&] {
            return rnet_session_state_probe_pending(guest.s, nullptr, nullptr, nullptr, nullptr) == 1;
        }));
        uint8_t op = 9, arg = 0;
        uint32_t got_size = 1, digest = 0;
        ASSERT_EQ(rnet_session_state_probe_pending(guest.s, &op, &arg, &got_size, &digest), 1);
        EXPECT_EQ(op, 0);
        EXPECT_EQ(arg, 4);
        EXPECT_EQ(got_size, size);
        EXPECT_EQ(digest, 0xABCDu);
        EXPECT_EQ(guest.s->transfers.stall, size ? 1 : 0);
        EXPECT_EQ(rnet_session_state_probe_reply(guest.s, 1), 0);
        EXPECT_EQ(rnet_session_state_probe_reply(guest.s, 1), -1) << "nothing pending";
        EXPECT_EQ(guest.s->transfers.stall, size ? 1 : 0) << "a sized yes waits for DONE";

        int all_yes = -1;
        ASSERT_TRUE(pump_until(clock_, {&guest, &host},
                               [&] { return rnet_session_state_probe_take_reply(host.s, &all_yes) == 1; }));
        EXPECT_EQ(all_yes, 1);
        int yes = -1;
        EXPECT_EQ(rnet_session_state_probe_take_reply_from(host.s, 1, &yes), 1);
        EXPECT_EQ(yes, 1);
        EXPECT_EQ(rnet_session_state_probe_take_reply_from(host.s, 0, &yes), 0);
        uint32_t receivers = 0, replied = 0, positive = 0;
        ASSERT_EQ(rnet_session_state_probe_replies(host.s, &receivers, &replied, &positive), 1);
        EXPECT_EQ(receivers, 2u);
        EXPECT_EQ(replied, 2u);
        EXPECT_EQ(positive, 2u);
        EXPECT_EQ(rnet_session_state_probe_replies(guest.s, &receivers, &replied, &positive), 0);
        rnet_session_state_probe_finish(host.s);
        EXPECT_EQ(host.s->transfers.probe_active, 0);
        EXPECT_EQ(host.s->transfers.stall, 0);
        if (size) {
            ASSERT_TRUE(pump_until(clock_, {&guest, &host}, [&] { return guest.s->transfers.probe_active == 0; }));
        }
        EXPECT_EQ(guest.s->transfers.stall, 0);
        EXPECT_EQ(rnet_session_state_busy(guest.s), 0);
    }
}

TEST_F(StateProbe, StartRefusals) {
    Node host(clock_, 2, 0, 2);
    EXPECT_EQ(rnet_session_state_probe(host.s, 0, 0, 0, 0), -1) << "not running";
    Wire guest;
    link_host(host, guest);
    EXPECT_EQ(rnet_session_state_probe(host.s, 5, 0, 0, 0), -1) << "op 5";
    EXPECT_EQ(rnet_session_state_probe(host.s, 7, 0, 0, 0), -1) << "op 7";
    EXPECT_EQ(rnet_session_state_probe(host.s, 0, 0, kRnetStateMaxBytes + 1, 0), -1) << "size";
    ASSERT_EQ(rnet_session_state_probe(host.s, 6, 0, 100, 1), 0);
    EXPECT_EQ(rnet_session_state_probe(host.s, 6, 0, 100, 2), -1) << "the first still waits";
    uint8_t b = 0;
    rnet_session_state_probe_finish(host.s);
    ASSERT_EQ(rnet_session_state_begin(host.s, 0, 0, &b, 1), 0);
    EXPECT_EQ(rnet_session_state_probe(host.s, 0, 0, 0, 0), -1) << "while sending";

    Node guest_node(clock_, 2, 1, 2);
    Wire hw;
    link_guest(guest_node, hw);
    EXPECT_EQ(rnet_session_state_probe(guest_node.s, 0, 0, 0, 0), -1) << "guests do not probe";
}

TEST_F(StateProbe, AnsweringSideByOpAndSize) {
    struct Case {
        const char* name;
        uint8_t op;
        uint32_t size;
        int answer;
        bool open_after;  // the probe stays open on the answering side
        bool stall_after;
        bool awaits_done;
    } cases[] = {
        {"sized yes to op 1 closes", 1, 500, 1, false, false, false},
        {"sized yes to op 4 closes", 4, 500, 1, false, false, false},
        {"sized yes to op 0 waits for DONE", 0, 500, 1, true, true, true},
        {"sized no waits for the state", 0, 500, 0, true, true, false},
        {"plain yes to op 1 closes", 1, 0, 1, false, false, false},
        {"plain yes to op 0 stays open", 0, 0, 1, true, false, false},
    };
    for (const Case& c : cases) {
        Node guest(clock_, 2, 1, 2);
        Wire host;
        link_guest(guest, host);
        deliver(guest, host, probe_frame(0, c.op, 2, c.size, 77));
        ASSERT_EQ(rnet_session_state_probe_pending(guest.s, nullptr, nullptr, nullptr, nullptr), 1) << c.name;
        EXPECT_EQ(guest.s->transfers.stall, c.size ? 1 : 0) << c.name;
        ASSERT_EQ(rnet_session_state_probe_reply(guest.s, c.answer), 0) << c.name;
        EXPECT_EQ(guest.s->transfers.probe_active, c.open_after ? 1 : 0) << c.name;
        EXPECT_EQ(guest.s->transfers.stall, c.stall_after ? 1 : 0) << c.name;
        EXPECT_EQ(guest.s->transfers.probe.awaiting_done, c.awaits_done ? 1u : 0u) << c.name;
        const auto replies = of_kind(host.drain(50), RNET_MSG_STATE_PROBE_REPLY);
        ASSERT_EQ(replies.size(), 1u) << c.name;
        EXPECT_EQ(replies[0].answer, c.answer) << c.name;
        EXPECT_EQ(replies[0].word1, c.size) << c.name;
        EXPECT_EQ(replies[0].word2, 77u) << c.name;
    }
}

TEST_F(StateProbe, AwaitingDoneRepeatsTheYesUntilDone) {
    Node guest(clock_, 2, 1, 2);
    Wire host;
    link_guest(guest, host);
    deliver(guest, host, probe_frame(0, 0, 0, 500, 9));
    ASSERT_EQ(rnet_session_state_probe_reply(guest.s, 1), 0);
    host.drain(50);
    auto replies_after = [&](uint64_t step) {
        clock_.ms += step;
        rnet_session_pump(guest.s);
        return of_kind(host.drain(20), RNET_MSG_STATE_PROBE_REPLY).size();
    };
    EXPECT_EQ(replies_after(49), 0u);
    EXPECT_EQ(replies_after(1), 1u);
    EXPECT_EQ(replies_after(50), 1u);

    // The host asks again (its probe crossed our answer): answered at once,
    // without asking the application.
    deliver(guest, host, probe_frame(0, 0, 0, 500, 9));
    auto got = of_kind(host.drain(50), RNET_MSG_STATE_PROBE_REPLY);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].answer, 1);
    EXPECT_EQ(rnet_session_state_probe_pending(guest.s, nullptr, nullptr, nullptr, nullptr), 0);
    // One that already counts our answer is ignored.
    deliver(guest, host, probe_frame(0, 0, 0, 500, 9, 0x2));
    EXPECT_TRUE(of_kind(host.drain(50), RNET_MSG_STATE_PROBE_REPLY).empty());

    deliver(guest, host, done_frame(0, 0, 0, 500, 8));
    EXPECT_EQ(guest.s->transfers.probe_active, 1) << "DONE of another probe";
    deliver(guest, host, done_frame(0, 0, 0, 500, 9));
    EXPECT_EQ(guest.s->transfers.probe_active, 0);
    EXPECT_EQ(guest.s->transfers.stall, 0);
    EXPECT_EQ(replies_after(100), 0u);
}

TEST_F(StateProbe, HostRepeatsItsProbeAndAnswersALateYesWithDone) {
    Node host(clock_, 2, 0, 2);
    Wire guest;
    link_host(host, guest);
    ASSERT_EQ(rnet_session_state_probe(host.s, 0, 1, 300, 5), 0);
    EXPECT_EQ(of_kind(guest.drain(50), RNET_MSG_STATE_PROBE).size(), 1u);
    clock_.ms += 8;
    rnet_session_pump(host.s);
    const auto again = of_kind(guest.drain(50), RNET_MSG_STATE_PROBE);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].answered_mask, 0);

    deliver(host, guest, reply_frame(1, 0, 1, 1, 300, 4));
    EXPECT_EQ(rnet_session_state_probe_take_reply(host.s, nullptr), 0) << "a reply to another probe";
    deliver(host, guest, reply_frame(1, 0, 1, 1, 300, 5));
    int all_yes = 0;
    ASSERT_EQ(rnet_session_state_probe_take_reply(host.s, &all_yes), 1);
    EXPECT_EQ(all_yes, 1);
    clock_.ms += 8;
    rnet_session_pump(host.s);
    EXPECT_TRUE(of_kind(guest.drain(50), RNET_MSG_STATE_PROBE).empty()) << "everyone answered";

    rnet_session_state_probe_finish(host.s);
    EXPECT_EQ(of_kind(guest.drain(50), RNET_MSG_STATE_PROBE_DONE).size(), 1u);
    deliver(host, guest, reply_frame(1, 0, 1, 1, 300, 5));
    const auto done = of_kind(guest.drain(50), RNET_MSG_STATE_PROBE_DONE);
    ASSERT_EQ(done.size(), 1u) << "the receiver missed DONE";
    EXPECT_EQ(done[0].word1, 300u);
    EXPECT_EQ(done[0].word2, 5u);
    deliver(host, guest, reply_frame(1, 0, 1, 0, 300, 5));
    EXPECT_TRUE(of_kind(guest.drain(50), RNET_MSG_STATE_PROBE_DONE).empty()) << "a late no";
}

TEST_F(StateProbe, OneYesAndOneNoSendNoDone) {
    Node host(clock_, 3, 0, 2);
    Wire one, two;
    ASSERT_EQ(rnet_session_start_lan_hub(host.s, "127.0.0.1:0"), 0);
    deliver(host, one, sessiontest::ready(1));
    deliver(host, two, sessiontest::ready(2));
    ASSERT_EQ(rnet_session_is_running(host.s), 1);
    ASSERT_EQ(rnet_session_state_probe(host.s, 0, 0, 1000, 3), 0);
    deliver(host, one, reply_frame(1, 0, 0, 1, 1000, 3));
    EXPECT_EQ(rnet_session_state_probe_take_reply(host.s, nullptr), 0);
    rnet_session_stats st;
    rnet_session_get_stats(host.s, &st);
    EXPECT_EQ(st.probe_receivers, 6);
    EXPECT_EQ(st.probe_answered, 2u);
    EXPECT_EQ(st.transfer_active, 1u);
    deliver(host, two, reply_frame(2, 0, 0, 0, 1000, 3));
    int all_yes = -1;
    ASSERT_EQ(rnet_session_state_probe_take_reply(host.s, &all_yes), 1);
    EXPECT_EQ(all_yes, 0);
    int yes = -1;
    ASSERT_EQ(rnet_session_state_probe_take_reply_from(host.s, 2, &yes), 1);
    EXPECT_EQ(yes, 0);
    one.drain(20);
    two.drain(20);
    rnet_session_state_probe_finish(host.s);
    EXPECT_TRUE(of_kind(one.drain(50), RNET_MSG_STATE_PROBE_DONE).empty());
    EXPECT_EQ(host.s->transfers.probe.finished, 0u);
    EXPECT_EQ(host.s->transfers.stall, 0);

    // A receiver that never answers can be dropped from the probe.
    ASSERT_EQ(rnet_session_state_probe(host.s, 0, 0, 1000, 4), 0);
    deliver(host, one, reply_frame(1, 0, 0, 1, 1000, 4));
    EXPECT_EQ(rnet_session_state_drop_peer(host.s, 2), 1);
    ASSERT_EQ(rnet_session_state_probe_take_reply(host.s, &all_yes), 1);
    EXPECT_EQ(all_yes, 1);
}

// The host numbers its probes and keeps the number on every repeat.
TEST_F(StateProbe, HostProbesCarryARisingSerial) {
    Node host(clock_, 2, 0, 2);
    Wire guest;
    link_host(host, guest);
    uint32_t first = 0;
    for (uint32_t digest : {133u, 9u}) {
        ASSERT_EQ(rnet_session_state_probe(host.s, 0, 1, digest == 133 ? 0 : 500, digest), 0);
        clock_.ms += 8;
        rnet_session_pump(host.s);
        const auto sent = of_kind(guest.drain(50), RNET_MSG_STATE_PROBE);
        ASSERT_EQ(sent.size(), 2u) << digest;
        EXPECT_NE(sent[0].probe_serial, 0u);
        EXPECT_EQ(sent[1].probe_serial, sent[0].probe_serial) << "a repeat";
        if (!first) first = sent[0].probe_serial;
        else EXPECT_EQ(sent[0].probe_serial, first + 1);
        rnet_session_state_probe_finish(host.s);
    }
}

// With 60 +/- 50 ms each way the repeats of a save's arming probe reach the
// guest after the hash probe that followed it. Taken as new, such a copy
// armed the save again and froze the guest for a hash probe that never came.
TEST_F(StateProbe, AHeldBackCopyOfAnOlderProbeIsIgnored) {
    Node guest(clock_, 2, 1, 2);
    Wire host;
    link_guest(guest, host);
    const auto arm = probe_frame(0, 0, 1, 0, 133, 0, 7);
    deliver(guest, host, arm);
    ASSERT_EQ(rnet_session_state_probe_reply(guest.s, 1), 0);
    deliver(guest, host, probe_frame(0, 0, 1, 500, 9, 0, 8));
    uint32_t size = 0;
    ASSERT_EQ(rnet_session_state_probe_pending(guest.s, nullptr, nullptr, &size, nullptr), 1);
    EXPECT_EQ(size, 500u);
    ASSERT_EQ(rnet_session_state_probe_reply(guest.s, 1), 0);
    host.drain(50);

    deliver(guest, host, arm);
    EXPECT_EQ(rnet_session_state_probe_pending(guest.s, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(guest.s->transfers.probe.size, 500u) << "the hash probe still waits for DONE";
    EXPECT_EQ(guest.s->transfers.probe.awaiting_done, 1u);
    EXPECT_TRUE(of_kind(host.drain(50), RNET_MSG_STATE_PROBE_REPLY).empty());
    deliver(guest, host, done_frame(0, 0, 1, 500, 9));
    EXPECT_EQ(guest.s->transfers.probe_active, 0);
    deliver(guest, host, arm);
    EXPECT_EQ(guest.s->transfers.probe_active, 0) << "nor once the step has ended";

    // A later probe is taken, and so is one from a host that numbers none.
    for (const auto& frame : {probe_frame(0, 1, 1, 500, 9, 0, 9), probe_frame(0, 1, 1, 0, 5)}) {
        deliver(guest, host, frame);
        ASSERT_EQ(rnet_session_state_probe_pending(guest.s, nullptr, nullptr, nullptr, nullptr), 1);
        ASSERT_EQ(rnet_session_state_probe_reply(guest.s, 1), 0);
    }
}

TEST_F(StateProbe, AStateBeginClosesTheAnsweringSidesProbe) {
    Node guest(clock_, 2, 1, 2);
    Wire host;
    link_guest(guest, host);
    deliver(guest, host, probe_frame(0, 0, 0, 10, 1));
    ASSERT_EQ(rnet_session_state_probe_reply(guest.s, 0), 0);
    EXPECT_EQ(guest.s->transfers.probe_active, 1);
    deliver(guest, host, statetest::begin_frame(0, 0, 0, 1, 10, 0));
    EXPECT_EQ(guest.s->transfers.probe_active, 0);
    EXPECT_EQ(guest.s->transfers.inbound_mask, 1u);
    EXPECT_EQ(guest.s->transfers.stall, 1);
    // Probes are not answered while a transfer runs.
    deliver(guest, host, probe_frame(0, 0, 0, 10, 2));
    EXPECT_EQ(guest.s->transfers.probe_active, 0);
}

}  // namespace rnet_state_probe_test
