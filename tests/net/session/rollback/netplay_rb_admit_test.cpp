// Rollback admission: received, missing and short remote inputs, the local
// slot's sources, the scheduler's wait or invent answer and the prediction
// window it is given, the tip-hold gate and the unconfirmed load barrier,
// and the pads a coordinated load resumes on.
#include "net/session/rollback/rb_match_fixture.h"
#include "state/savestate.h"
#include "state/session_services.h"
#include "support/temp_dir.h"

namespace netplay_rb_admit_test {

using rb_match_fixture::gates;
using rb_match_fixture::pad;
using rb_match_fixture::stderr_of;

class RbAdmit : public rb_match_fixture::RbMatch {
protected:
    void SetUp() override { setup_match(2, 0); }
};

TEST_F(RbAdmit, RecordsBecomePadsAndShortOnesReadNeutral) {
    struct Case {
        const char* name;
        uint16_t length;
        uint8_t mode;
        uint16_t want_buttons;
        uint8_t want_mode;
    };
    const Case cases[] = {
        {"full record", 8, 1, 0xFFEF, 1},
        {"mode above 3", 8, 7, 0xFFEF, 0},
        {"short record", 7, 1, 0xFFFF, 1},
        {"empty record", 0, 0, 0xFFFF, 1},
    };
    for (const Case& c : cases) {
        PsxNetPad sent = pad(0xFFEF, c.mode);
        sent.a0 = 0x10;
        rnet_input_frame f = rb_match_fixture::record(3, sent);
        f.length = c.length;
        const PsxNetPad got = np_pad_from_record(&f);
        EXPECT_EQ(got.buttons, c.want_buttons) << c.name;
        EXPECT_EQ(got.mode, c.want_mode) << c.name;
        EXPECT_EQ(got.present, 1) << c.name;
        if (c.length < 8) {
            EXPECT_EQ(got.a0, 0x80) << c.name;
        }
    }
}

TEST_F(RbAdmit, ReceivedInputsAreConfirmedAndTheLocalSlotTakesTheSessionsOwn) {
    set_sim(10);
    peer_input(1, 10, pad(0xFFBF));
    g_np.staged_pad_valid = 0;
    ASSERT_EQ(np_try_admit_rollback(), 1);
    EXPECT_EQ(g_np.admitted, 1);
    const rnet_ih_entry remote = hist(1, 10);
    EXPECT_EQ(remote.buttons, 0xFFBF);
    EXPECT_EQ(remote.predicted, 0);
    // Nothing staged: the session sampled the neutral pad for the tip.
    const rnet_ih_entry local = hist(0, 10);
    EXPECT_EQ(local.buttons, 0xFFFF);
    EXPECT_EQ(local.axis0, 0);
    EXPECT_EQ(local.predicted, 0);
    EXPECT_EQ(g_np_side.last_pad_tick[1], 10u);
    EXPECT_EQ(g_np_side.last_pad[1].buttons, 0xFFBF);
}

TEST_F(RbAdmit, AShortRemoteRecordIsAdmittedAsReleasedCentredMode1) {
    set_sim(10);
    peer_short_input(1, 10);
    ASSERT_EQ(np_try_admit_rollback(), 1);
    const rnet_ih_entry e = hist(1, 10);
    EXPECT_EQ(e.buttons, 0xFFFF);
    EXPECT_EQ(e.mode, 1);
    EXPECT_EQ(e.axis0, 0);
    EXPECT_EQ(e.axis1, 0);
}

TEST_F(RbAdmit, AMissingRemoteInputWaitsWhileTheSchedulerSaysSoAndIsInventedFromTheLastOne) {
    for (uint32_t t = 0; t <= 9; ++t) peer_input(1, t, pad(0xFFDF));
    set_sim(9);
    ASSERT_EQ(np_try_admit_rollback(), 1);
    g_np.admitted = 0;
    set_sim(10);
    gates().no_invent = 1;
    EXPECT_EQ(np_try_admit_rollback(), 0);
    EXPECT_EQ(g_np.admitted, 0);
    EXPECT_EQ(hist(1, 10).present, 0);
    gates().no_invent = 0;
    int got = 0;
    for (int i = 0; i < 5 && !got; ++i) {
        gates().now += 500;
        got = np_try_admit_rollback();
    }
    ASSERT_EQ(got, 1);
    const rnet_ih_entry e = hist(1, 10);
    EXPECT_EQ(e.predicted, 1);
    EXPECT_EQ(e.buttons, 0xFFDF);
}

TEST_F(RbAdmit, ThePredictionWindowReachesTheSchedulerClampedTo2Through16) {
    struct Case {
        int window;
        uint32_t gap;  // wire - remote tip
        int admitted;
    };
    // The scheduler freezes when the remote tip plus the window is below
    // the wire: 20 acts as 16 and 1 as 2.
    const Case cases[] = {{20, 17, 0}, {20, 16, 1}, {1, 2, 1}, {1, 3, 0}};
    for (const Case& c : cases) {
        rnet_sched_reset_session();
        rnet_session_clear_remote_inputs(session_);
        const uint32_t sim = 100;
        for (uint32_t t = sim - c.gap - 8; t <= sim - c.gap; ++t) peer_input(1, t, pad(0xFFFF));
        peer_input(1, sim - c.gap, pad(0xFFFF));
        g_np.prediction = c.window;
        set_sim(sim);
        gates().now += 5000;
        testing::internal::CaptureStderr();
        int got = np_try_admit_rollback();
        for (int i = 0; i < 3 && !got; ++i) {
            gates().now += 2000;
            got = np_try_admit_rollback();
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.admitted) << "window " << c.window << " gap " << c.gap;
    }
}

TEST_F(RbAdmit, TipHoldAdmitsWithinTheSlackThenNeedsEveryInputIdle) {
    enter_tip_hold(90, 100, 4);
    ASSERT_EQ(psx_netplay_rb_episode_target(), 100u);

    for (uint32_t t = 90; t <= 103; ++t) peer_input(1, t, pad(0xFFFF));
    set_sim(104);
    gates().now += 5000;
    int got = np_try_admit_rollback();
    for (int i = 0; i < 3 && !got; ++i) {
        gates().now += 2000;
        got = np_try_admit_rollback();
    }
    EXPECT_EQ(got, 1) << "tick 104 runs on a prediction";
    EXPECT_EQ(hist(1, 104).predicted, 1);

    set_sim(105);
    g_np.admitted = 0;
    EXPECT_EQ(np_try_admit_rollback(), 0);
    EXPECT_STREQ(np_sched_admit_stall_tag(), "tip_hold_remote");
    peer_input(1, 105, pad(0xFFEF));
    EXPECT_EQ(np_try_admit_rollback(), 0);
    EXPECT_STREQ(np_sched_admit_stall_tag(), "tip_hold_buttons");
    peer_input(1, 105, pad(0xFFFF));
    EXPECT_EQ(np_try_admit_rollback(), 1);
    EXPECT_EQ(hist(1, 105).predicted, 0);
}

TEST_F(RbAdmit, TheUnconfirmedLoadBarrierInventsWithoutAskingTheScheduler) {
    rnet_ih_entry last{};
    const PsxNetPad held = pad(0xFFF7);
    netplay_ih_pad_to_frame(&held, 19, 0, &last);
    rnet_ih_put(&g_np.history, 1, &last);
    set_sim(20);
    gates().no_invent = 1;  // the scheduler would wait
    ASSERT_EQ(np_try_admit_load_barrier_unconfirmed(), 1);
    EXPECT_STREQ(np_sched_admit_stall_tag(), "");
    EXPECT_EQ(hist(1, 20).predicted, 1);
    EXPECT_EQ(hist(1, 20).buttons, 0xFFF7);
    EXPECT_EQ(g_np.admitted, 1);

    session_->link_state = RNET_LINK_CONNECTING;
    EXPECT_EQ(np_try_admit_load_barrier_unconfirmed(), 0);
    EXPECT_STREQ(np_sched_admit_stall_tag(), "load_barrier_prepare_tip");
}

// A coordinated load is queued by a pump, mid-frame or between frames, and
// lands at the next safe point: inside the frame the pump ran in, which each
// peer reached at its own tick, or inside one of the frames each peer runs
// on its own while the load is applied. The pads are no part of the state
// the load puts back, so the rest of that frame reads whatever the ports
// held; what a peer's ports hold there is its own (its player's pad, a
// peer's input that came or did not). Every peer must resume the loaded game
// on the same pads, released ones.
class RbAdmitLoad : public RbAdmit {
protected:
    void SetUp() override {
        RbAdmit::SetUp();
        savestate_set_dir(dir_.path().c_str());
        savestate_reset();
    }
    void TearDown() override {
        savestate_reset();
        savestate_set_dir(nullptr);
        RbAdmit::TearDown();
    }
    kxtest::TempDir dir_;
};

TEST_F(RbAdmitLoad, ALoadResumesOnReleasedPadsOnEveryPeerWhereverItLands) {
    ASSERT_TRUE(machine_.run_frame());
    ASSERT_EQ(savestate_request_save_protocol(3), 1);
    savestate_poll(&machine_.cpu, machine_.cpu.pc);
    uint8_t* bytes = nullptr;
    size_t size = 0;
    ASSERT_TRUE(savestate_read_slot(3, &bytes, &size));
    const uint32_t digest = rnet_checksum(bytes, size);
    std::free(bytes);

    enum Queued { kHostAnswered, kGuestProbed };
    struct Case {
        const char* name;
        Queued queued;
        bool unconfirmed;  // lands in a frame run on the peer's own, else in the pump's
        int own;           // the player's pad: the frame's, or staged; -1 none staged
        uint8_t stick;     // its left stick's X; off the centre an analog pad
        int peer;          // the peer's pad: the frame's, or received; -1 none received
        uint16_t known;    // the peer's last input, invented from
    };
    const Case cases[] = {
        {"host, its own frame, nothing staged or received", kHostAnswered, true, -1, 0x80, -1, 0xFFFF},
        {"host, its own frame, own pad held, the peer's received", kHostAnswered, true, 0xBFFF, 0x80, 0x7FDF, 0xFFFF},
        {"guest, its own frame, own stick pushed, the peer's invented", kGuestProbed, true, 0x7FDF, 0x10, -1, 0xBFEF},
        {"guest, its own frame, the peer's received held", kGuestProbed, true, 0xFFFF, 0x80, 0xFFBF, 0xFFFF},
        {"host, the pump's frame, both pads held", kHostAnswered, false, 0x7FDF, 0x80, 0x7FDF, 0xFFFF},
        {"guest, the pump's frame, own stick pushed", kGuestProbed, false, 0xFFFF, 0x10, 0xBFFF, 0xFFFF},
    };
    uint64_t first = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is another peer loading the same slot.
        for (rnet_input_ring& ring : session_->rings) rnet_ring_clear(&ring);
        rnet_ih_reset(&g_np.history, 2);
        g_np.barrier = PsxNetplayBarrier{};
        g_np.admitted = 0;
        set_sim(40);
        PsxNetPad own = pad(uint16_t(c.own < 0 ? 0xFFFF : c.own), c.stick == 0x80 ? 0 : 1);
        own.a0 = c.stick;
        const PsxNetPad peer = pad(uint16_t(c.peer < 0 ? 0xFFFF : c.peer));
        if (!c.unconfirmed) {
            // The frame the pump runs in was admitted on these pads.
            apply_pad_slot(0, &own);
            apply_pad_slot(1, &peer);
        }
        stderr_of([&] {
            if (c.queued == kHostAnswered) {
                g_np.barrier.slot = 3;
                EXPECT_EQ(np_host_load_probe_answered(1), 0);
            } else {
                EXPECT_EQ(np_guest_hash_probe(1, 3, uint32_t(size), digest), 1);
            }
        });
        ASSERT_EQ(g_np.barrier.state, kNpBarrierLoadApplying);
        if (c.unconfirmed) {
            predicted(1, 39, c.known);
            g_np.staged_pad_valid = c.own >= 0;
            g_np.staged_pad = own;
            if (c.peer >= 0) peer_input(1, 40, peer);
            ASSERT_EQ(np_try_admit_load_barrier_unconfirmed(), 1);
        }
        savestate_poll(&machine_.cpu, machine_.cpu.pc);
        ASSERT_EQ(savestate_take_load_completed(), 1);
        for (int port = 0; port < 2; ++port) {
            EXPECT_EQ(sio_get_pad_buttons_slot(port), 0xFFFF) << "port " << port;
            uint8_t sticks[4] = {};
            sio_get_pad_sticks(port, sticks);
            EXPECT_EQ(sticks[0], 0x80) << "port " << port;
        }
        ASSERT_TRUE(machine_.run_frame());
        EXPECT_EQ(kxstate::GuestMachine::game_word(4), 0xFFFFu) << "the buttons the loaded game read";
        const uint64_t d = kxstate::GuestMachine::digest();
        if (&c == cases) first = d;
        EXPECT_EQ(d, first) << "the loaded game's first frame differs from the first case's";
    }
}

TEST_F(RbAdmit, TheTipOfAResimulatedTickTakesTheLivePadAndLatchesIt) {
    set_sim(30);
    g_np.live_pad = pad(0xFFF7);
    g_np.live_pad_valid = 1;
    np_rb_produce_local_tip_for_sim(31);
    EXPECT_EQ(g_np.stage_latch, 0) << "not the session's tick";
    np_rb_produce_local_tip_for_sim(30);
    EXPECT_EQ(g_np.staged_pad.buttons, 0xFFF7);
    EXPECT_EQ(g_np.staged_pad_valid, 1);
    EXPECT_EQ(g_np.stage_latch, 1);
    EXPECT_EQ(g_np.latched_tick, 30u);
    rnet_input_frame f{};
    ASSERT_TRUE(rnet_session_peek_input(session_, 0, 30, &f));
    EXPECT_EQ(np_pad_from_record(&f).buttons, 0xFFF7);
}

class RbAdmitFourSeats : public rb_match_fixture::RbMatch {
protected:
    void SetUp() override { setup_match(4, 0); }
};

TEST_F(RbAdmitFourSeats, EverySeatIsWrittenButOnlyPadSlots0To2Applied) {
    set_sim(10);
    for (int slot = 1; slot < 4; ++slot) peer_input(slot, 10, pad(uint16_t(0xFFFF ^ (1u << slot))));
    ASSERT_EQ(np_try_admit_rollback(), 1);
    EXPECT_EQ(hist(3, 10).buttons, 0xFFF7);
    EXPECT_EQ(hist(3, 10).predicted, 0);
    for (int slot = 0; slot < 3; ++slot) {
        EXPECT_EQ(g_np_side.last_pad_valid[slot], 1) << slot;
        EXPECT_EQ(g_np_side.last_pad_tick[slot], 10u) << slot;
    }
    EXPECT_EQ(g_np_side.last_pad[2].buttons, 0xFFFB);
}

// In rollback play the driver's pump takes the control messages, so it is
// the one that must hand the peer's content announcements to the agreement;
// a message the agreement does not take is used up all the same.
TEST_F(RbAdmit, ThePumpHandsThePeersContentAnnouncementsToTheAgreement) {
    const NetplaySideState saved = g_np_side;
    NetplayContentAgreement& ca = g_np_side.content;
    ca = NetplayContentAgreement{};
    for (int w = 0; w < 8; ++w) ca.own_identity[w] = 0x1000u + uint32_t(w);
    ca.expected_mask = 0x3;
    ca.agreed_mask = 0x1;
    ca.on = 1;
    ca.own_seat = 0;
    auto sync = [this](uint32_t tag, uint32_t w0, uint32_t w1, uint32_t agreed, uint8_t op, uint8_t part) {
        uint8_t b[kRnetMaxDatagram];
        const uint64_t packed = uint64_t(agreed) | uint64_t(1) << 32 | uint64_t(op) << 40 | uint64_t(part) << 48;
        const int n = rnet_proto_encode_rb_sync(b, sizeof b, kRnetMagic, 0x172, 1, tag, w0, w1, packed);
        ASSERT_GT(n, 0);
        rnet_msg m{};
        ASSERT_EQ(rnet_proto_decode(b, size_t(n), kRnetMagic, &m), 0);
        rnet_session_impl::rb_receive(session_, m);
    };
    sync(0x12345678u, 0, 0, 0, 1, 0);  // not the agreement's
    for (uint8_t part = 0; part < 4; ++part)
        sync(kNpContentTag, ca.own_identity[2 * part], ca.own_identity[2 * part + 1], 0x3, kNpContentSubOp, part);
    EXPECT_EQ(np_content_holds(), 1);
    psx_netplay_rb_pump();
    EXPECT_EQ(ca.agreed_mask, 0x3u);
    EXPECT_EQ(np_content_holds(), 0);
    EXPECT_EQ(rnet_session_take_rb_sync(session_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    g_np_side = saved;
}

}  // namespace netplay_rb_admit_test
