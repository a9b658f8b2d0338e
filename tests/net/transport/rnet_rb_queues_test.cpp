// The rollback-control side channel: a running host session on loopback
// with hand-played peers, so that each control datagram it is given can be
// chosen, and a pair of real sessions for the round trip.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/transport/rnet_session.h"
#include "net/transport/rnet_session_internal.h"
#include "net/transport/session_harness.h"
#include "support/scoped_env.h"

namespace rnet_rb_queues_test {

using namespace sessiontest;

Bytes rb_sync(uint8_t slot, uint32_t a1, uint32_t a2 = 0, uint32_t a3 = 0, uint32_t a4 = 0, uint8_t op = 1,
              uint8_t subject = 0, uint8_t flags = 0) {
    const uint64_t packed = uint64_t(a4) | uint64_t(subject) << 32 | uint64_t(op) << 40 | uint64_t(flags) << 48;
    return encoded([&](uint8_t* b, size_t c) {
        return rnet_proto_encode_rb_sync(b, c, kRnetMagic, kSid, slot, a1, a2, a3, packed);
    });
}

Bytes rb_post(uint8_t slot, uint32_t episode, uint32_t tip, uint32_t core = 0, uint32_t aux = 0, bool present = false) {
    return encoded([&](uint8_t* b, size_t c) {
        return rnet_proto_encode_rb_post(b, c, kRnetMagic, kSid, slot, episode, tip, core,
                                         uint64_t(aux) | uint64_t(present ? 1 : 0) << 32);
    });
}

Bytes rb_baseline(uint8_t slot, uint32_t episode, uint32_t load_tick, uint32_t digest = 0) {
    return encoded([&](uint8_t* b, size_t c) {
        return rnet_proto_encode_rb_baseline(b, c, kRnetMagic, kSid, slot, episode, load_tick, digest, 0, 0);
    });
}

Bytes rb_seal(uint8_t slot, uint32_t episode, uint8_t seat, uint32_t first_row) {
    const rnet_ih_entry row{};
    return encoded([&](uint8_t* b, size_t c) {
        return rnet_proto_encode_rb_seal_rows(b, c, kRnetMagic, kSid, slot, episode, 10, 20,
                                              uint64_t(seat) | uint64_t(first_row) << 32, &row, 1);
    });
}

Bytes rb_commit(uint8_t slot, uint32_t tick, uint32_t digest) {
    return encoded([&](uint8_t* b, size_t c) {
        return rnet_proto_encode_rb_frame_commit(b, c, kRnetMagic, kSid, slot, tick, digest);
    });
}

Bytes rb_resolved(uint8_t slot, uint32_t tick) {
    return encoded([&](uint8_t* b, size_t c) { return rnet_proto_encode_rb_resolved(b, c, kRnetMagic, kSid, slot, tick); });
}

Bytes tagged(Bytes b, uint16_t epoch) {
    b.resize(b.size() + 2);
    const int n = rnet_proto_tag_rb_epoch(b.data(), b.size() - 2, b.size(), epoch);
    b.resize(n > 0 ? size_t(n) : 0);
    return b;
}

// A running host in slot 0 of `players` with one hand-played peer per
// other slot.
class RnetRbQueues : public ::testing::Test {
protected:
    kxtest::ScopedEnv env_{{"RNET_SIM_LATENCY_MS", nullptr}, {"RNET_SIM_LOSS_PCT", nullptr}};
    Clock clock_;
    std::unique_ptr<Node> host_;
    std::vector<std::unique_ptr<Wire>> wires_;

    void make(uint8_t players) {
        host_ = std::make_unique<Node>(clock_, players, 0, 2);
        wires_.clear();
        wires_.resize(players);
        ASSERT_EQ(rnet_session_start_lan_hub(s(), "127.0.0.1:0"), 0);
        for (uint32_t k = 1; k < players; ++k) {
            wires_[k] = std::make_unique<Wire>();
            from(k, ready(uint8_t(k)));
        }
        deliver();
        ASSERT_EQ(rnet_session_is_running(s()), 1);
    }
    rnet_session* s() { return host_->s; }
    void from(uint32_t slot, const Bytes& b) { wires_[slot]->send_to(host_->port(), b); }
    // Lets the session take in everything the peers sent.
    void deliver() {
        rnet_session_wait_recv(s(), 200);
        for (int i = 0; i < 16; ++i) {
            rnet_session_pump(s());
            if (!rnet_session_wait_recv(s(), 5)) break;
        }
    }
    int queued_syncs() {
        int n = 0;
        while (rnet_session_take_rb_sync(s(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) ++n;
        return n;
    }
};

TEST_F(RnetRbQueues, EveryKindTravelsBetweenRealSessionsWithItsEpoch) {
    Node host(clock_, 2, 0, 2), guest(clock_, 2, 1, 2);
    uint8_t op = 0;
    EXPECT_EQ(rnet_session_send_rb_sync(guest.s, 1, 2, 3, 4, 0, 1, 0), -1) << "not running yet";
    ASSERT_EQ(rnet_session_start_lan(host.s, "127.0.0.1:0", ""), 0);
    ASSERT_EQ(rnet_session_start_lan(guest.s, "127.0.0.1:0", loopback(host.port()).c_str()), 0);
    ASSERT_TRUE(pump_until(clock_, {&guest, &host}, [&] {
        return rnet_session_is_running(host.s) && rnet_session_is_running(guest.s);
    }));
    host.s->rb_epoch = guest.s->rb_epoch = 5;

    rnet_ih_entry rows[26]{};
    for (int i = 0; i < 26; ++i) {
        rows[i].buttons = uint16_t(0xF000 + i);
        rows[i].axis0 = int8_t(-i);
        rows[i].axis1 = int8_t(i);
        rows[i].mode = uint8_t(i & 3);
        rows[i].predicted = uint8_t(i & 1);
        rows[i].present = 1;
        rows[i].axis2 = uint8_t(0x80 + i);
        rows[i].axis3 = uint8_t(0x40 + i);
    }
    EXPECT_EQ(rnet_session_send_rb_sync(guest.s, 11, 12, 13, 14, 3, 2, 9), 0);
    EXPECT_EQ(rnet_session_send_rb_seal_rows(guest.s, 0x21, 100, 130, 1, 40, rows, 26), 0);
    EXPECT_EQ(rnet_session_send_rb_seal_rows(guest.s, 0x21, 100, 130, 1, 40, nullptr, 1), -1);
    EXPECT_EQ(rnet_session_send_rb_baseline(guest.s, 0x21, 100, 0xD1, 1, 0xA1, 0xE1), 0);
    EXPECT_EQ(rnet_session_send_rb_post(guest.s, 0x21, 130, 0xC0, 0xA0, 0x100), 0) << "only the low byte counts";
    EXPECT_EQ(rnet_session_send_rb_frame_commit(guest.s, 77, 0x1234), 0);
    EXPECT_EQ(rnet_session_send_rb_resolved(guest.s, 129), 0);
    ASSERT_TRUE(pump_until(clock_, {&host}, [&] { return host.s->rb.resolved.count == 1; }));

    uint32_t a[4] = {}, ep = 0, base = 0, target = 0, first = 0, ticks[2] = {}, d[4] = {};
    uint8_t subject = 0, flags = 0, seat = 0, present = 9;
    uint16_t count = 0;
    ASSERT_EQ(rnet_session_take_rb_sync(host.s, &a[0], &a[1], &a[2], &a[3], &subject, &op, &flags), 1);
    EXPECT_EQ(a[0] + a[1] * 10 + a[2] * 100 + a[3] * 1000, 11u + 120 + 1300 + 14000);
    EXPECT_EQ(subject, 3);
    EXPECT_EQ(op, 2);
    EXPECT_EQ(flags, 9);
    EXPECT_EQ(rnet_session_rb_last_take_from(host.s), 1);

    rnet_ih_entry got[kRnetMaxSealRows]{};
    ASSERT_EQ(rnet_session_take_rb_seal_rows(host.s, &ep, &base, &target, &seat, &first, got, &count), 1);
    EXPECT_EQ(ep, 0x21u);
    EXPECT_EQ(base, 100u);
    EXPECT_EQ(target, 130u);
    EXPECT_EQ(seat, 1);
    EXPECT_EQ(first, 40u);
    ASSERT_EQ(count, 24) << "a datagram holds 24 rows";
    for (int i = 0; i < 24; ++i) {
        rnet_ih_entry want = rows[i];
        want.tick = 40u + uint32_t(i);
        EXPECT_EQ(std::memcmp(&got[i], &want, sizeof want), 0) << "row " << i;
    }

    ASSERT_EQ(rnet_session_take_rb_baseline(host.s, &ep, &ticks[0], &d[0], &d[1], &d[2], &d[3]), 1);
    EXPECT_EQ(ticks[0], 100u);
    EXPECT_EQ(d[0], 0xD1u);
    EXPECT_EQ(d[1], 1u);
    EXPECT_EQ(d[2], 0xA1u);
    EXPECT_EQ(d[3], 0xE1u);
    ASSERT_EQ(rnet_session_take_rb_post(host.s, &ep, &ticks[1], &d[0], &d[1], &present), 1);
    EXPECT_EQ(ticks[1], 130u);
    EXPECT_EQ(d[0], 0xC0u);
    EXPECT_EQ(d[1], 0xA0u);
    EXPECT_EQ(present, 0);
    ASSERT_EQ(rnet_session_take_rb_frame_commit(host.s, &ticks[0], &d[0]), 1);
    EXPECT_EQ(ticks[0], 77u);
    EXPECT_EQ(d[0], 0x1234u);
    ASSERT_EQ(rnet_session_take_rb_resolved(host.s, &ticks[0]), 1);
    EXPECT_EQ(ticks[0], 129u);
    EXPECT_EQ(rnet_session_take_rb_resolved(host.s, &ticks[0]), 0) << "drained";

    // A peer still on another epoch is not heard.
    guest.s->rb_epoch = 4;
    EXPECT_EQ(rnet_session_send_rb_resolved(guest.s, 200), 0);
    EXPECT_EQ(rnet_session_send_rb_post(guest.s, 1, 2, 3, 4, 1), 0);
    for (int i = 0; i < 20; ++i) {
        rnet_session_wait_recv(host.s, 5);
        rnet_session_pump(host.s);
    }
    EXPECT_EQ(host.s->rb.resolved.count + host.s->rb.post.count, 0u);

    EXPECT_EQ(rnet_session_take_rb_sync(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rnet_session_rb_last_take_from(nullptr), -1);
    EXPECT_EQ(rnet_session_rb_ctrl_dropped(nullptr), 0u);
    EXPECT_EQ(rnet_session_send_rb_frame_commit(nullptr, 1, 2), -1);
}

TEST_F(RnetRbQueues, SyncIsDedupedAndAFullQueueDropsTheNewOne) {
    make(2);
    from(1, rb_sync(1, 7));
    from(1, rb_sync(1, 7));
    from(1, tagged(rb_sync(1, 7), 0));
    deliver();
    EXPECT_EQ(queued_syncs(), 1) << "equal messages before a take queue once";
    from(1, rb_sync(1, 7));
    deliver();
    EXPECT_EQ(queued_syncs(), 1) << "after the take it is new again";

    for (uint32_t i = 0; i < 32; ++i) from(1, rb_sync(1, 100 + i));
    deliver();
    testing::internal::CaptureStderr();
    from(1, rb_sync(1, 999));
    deliver();
    const std::string first = testing::internal::GetCapturedStderr();
    EXPECT_NE(first.find("didezo_net: RB_SYNC dropped -- episode-control queue full (32 entries, 1 dropped this "
                         "session); the host is not draining rb_* messages between pumps\n"),
              std::string::npos)
        << first;
    EXPECT_EQ(rnet_session_rb_ctrl_dropped(s()), 1u);

    // Further drops print again only at 64, 128, ...
    testing::internal::CaptureStderr();
    for (uint32_t i = 0; i < 63; ++i) from(1, rb_sync(1, 2000 + i));
    deliver();
    const std::string more = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rnet_session_rb_ctrl_dropped(s()), 64u);
    EXPECT_EQ(more.find("(32 entries, 2 dropped"), std::string::npos);
    EXPECT_NE(more.find("(32 entries, 64 dropped this session)"), std::string::npos) << more;
    EXPECT_EQ(more.find("dropped -- "), more.rfind("dropped -- ")) << "one line for 63 drops";

    uint32_t a1 = 0;
    ASSERT_EQ(rnet_session_take_rb_sync(s(), &a1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(a1, 100u) << "the queued ones stay, oldest first";
}

TEST_F(RnetRbQueues, AFullEpisodeQueueEvictsOnlyForALaterEpisode) {
    struct Case {
        const char* name;
        uint32_t oldest;
        uint32_t incoming;
        bool evicts;
    } cases[] = {
        {"later episode", 40, 41, true},
        {"same episode", 40, 40, false},
        {"earlier episode", 40, 39, false},
        {"later across the wrap", 0xFFFFFFF0u, 0x10, true},
        {"earlier across the wrap", 0x10, 0xFFFFFFF0u, false},
    };
    make(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The oldest entry holds the case's episode; 31 more fill the queue.
        from(1, rb_post(1, c.oldest, 1000));
        for (uint32_t i = 0; i < 31; ++i) from(1, rb_post(1, c.oldest + 1 + i, 2000 + i));
        deliver();
        ASSERT_EQ(s()->rb.post.count, 32u);
        const uint32_t dropped = rnet_session_rb_ctrl_dropped(s());
        from(1, rb_post(1, c.incoming, 5000));
        deliver();
        EXPECT_EQ(s()->rb.post.count, 32u);
        EXPECT_EQ(rnet_session_rb_ctrl_dropped(s()), dropped + (c.evicts ? 0u : 1u));
        uint32_t ep = 0, tip = 0;
        ASSERT_EQ(rnet_session_take_rb_post(s(), &ep, &tip, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(tip, c.evicts ? 2000u : 1000u);
        uint32_t last_tip = 0;
        while (rnet_session_take_rb_post(s(), nullptr, &last_tip, nullptr, nullptr, nullptr)) {
        }
        EXPECT_EQ(last_tip, c.evicts ? 5000u : 2030u);
    }

    // Seal rows and baselines evict by the same rule.
    for (uint32_t i = 0; i < 32; ++i) from(1, rb_seal(1, 10 + i, 1, i));
    from(1, rb_seal(1, 10, 1, 99));
    deliver();
    EXPECT_EQ(s()->rb.seal.count, 32u);
    uint32_t ep = 0;
    ASSERT_EQ(rnet_session_take_rb_seal_rows(s(), &ep, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(ep, 10u) << "no later than the oldest: dropped";
    for (uint32_t i = 0; i < 32; ++i) from(1, rb_baseline(1, 10 + i, i));
    from(1, rb_baseline(1, 50, 99));
    deliver();
    ASSERT_EQ(rnet_session_take_rb_baseline(s(), &ep, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(ep, 11u) << "episode 10 made room";
}

TEST_F(RnetRbQueues, RepeatsUpdateTheirEntryInPlace) {
    make(2);
    // Baseline and post: a repeat of (sender, episode, tick) replaces its
    // digests and keeps its place.
    from(1, rb_baseline(1, 5, 100, 0xAAAA));
    from(1, rb_baseline(1, 6, 100, 0xBBBB));
    from(1, rb_baseline(1, 5, 100, 0xCCCC));
    from(1, rb_post(1, 5, 120, 1, 2, false));
    from(1, rb_post(1, 5, 120, 3, 4, true));
    // Seal rows: the header decides; a repeat is ignored.
    from(1, rb_seal(1, 5, 1, 0));
    from(1, rb_seal(1, 5, 1, 0));
    from(1, rb_seal(1, 5, 1, 24));
    // Resolved: one entry per sender, and it only rises.
    from(1, rb_resolved(1, 50));
    from(1, rb_resolved(1, 40));
    from(1, rb_resolved(1, 60));
    from(1, rb_resolved(1, 55));
    deliver();

    uint32_t ep = 0, digest = 0, core = 0, aux = 0, tick = 0;
    uint8_t present = 0;
    ASSERT_EQ(rnet_session_take_rb_baseline(s(), &ep, nullptr, &digest, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(ep, 5u);
    EXPECT_EQ(digest, 0xCCCCu);
    ASSERT_EQ(rnet_session_take_rb_baseline(s(), &ep, nullptr, &digest, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(digest, 0xBBBBu);
    ASSERT_EQ(rnet_session_take_rb_post(s(), nullptr, nullptr, &core, &aux, &present), 1);
    EXPECT_EQ(core, 3u);
    EXPECT_EQ(aux, 4u);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(rnet_session_take_rb_post(s(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(s()->rb.seal.count, 2u);
    ASSERT_EQ(s()->rb.resolved.count, 1u);
    ASSERT_EQ(rnet_session_take_rb_resolved(s(), &tick), 1);
    EXPECT_EQ(tick, 60u);

    // The rise is a signed difference: past the wrap is later.
    from(1, rb_resolved(1, 0xFFFFFFF0u));
    from(1, rb_resolved(1, 0x10));
    deliver();
    ASSERT_EQ(rnet_session_take_rb_resolved(s(), &tick), 1);
    EXPECT_EQ(tick, 0x10u);
    EXPECT_EQ(rnet_session_rb_ctrl_dropped(s()), 0u);
}

TEST_F(RnetRbQueues, FrameCommitsKeepTheNewest256Silently) {
    make(2);
    for (uint32_t t = 0; t < 257; ++t) {
        from(1, rb_commit(1, t, t * 3));
        if (t % 48 == 47) deliver();
    }
    testing::internal::CaptureStderr();
    deliver();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s()->rb.commit.count, 256u);
    EXPECT_EQ(rnet_session_rb_ctrl_dropped(s()), 0u);
    uint32_t tick = 0, digest = 0;
    ASSERT_EQ(rnet_session_take_rb_frame_commit(s(), &tick, &digest), 1);
    EXPECT_EQ(tick, 1u);
    EXPECT_EQ(digest, 3u);
    // No dedupe: the same commit twice is taken twice.
    while (rnet_session_take_rb_frame_commit(s(), nullptr, nullptr)) {
    }
    from(1, rb_commit(1, 9, 9));
    from(1, rb_commit(1, 9, 9));
    deliver();
    EXPECT_EQ(s()->rb.commit.count, 2u);
}

TEST_F(RnetRbQueues, TheRollbackPeerSlotFiltersEpisodeTraffic) {
    make(3);
    rnet_session_set_rb_peer_slot(s(), 2);
    from(1, rb_sync(1, 1));
    from(1, rb_baseline(1, 1, 1));
    from(1, rb_post(1, 1, 1));
    from(1, rb_seal(1, 1, 1, 0));
    from(1, rb_commit(1, 1, 1));
    from(1, rb_resolved(1, 1));
    from(2, rb_baseline(2, 1, 1));
    // A datagram naming the local slot is our own echo.
    from(1, rb_seal(0, 1, 0, 0));
    deliver();
    EXPECT_EQ(s()->rb.sync.count, 0u);
    EXPECT_EQ(s()->rb.post.count, 0u);
    EXPECT_EQ(s()->rb.seal.count, 1u);
    EXPECT_EQ(s()->rb.commit.count, 1u);
    EXPECT_EQ(s()->rb.resolved.count, 1u);
    ASSERT_EQ(s()->rb.baseline.count, 1u);
    ASSERT_EQ(rnet_session_take_rb_baseline(s(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(rnet_session_rb_last_take_from(s()), 2);
    ASSERT_EQ(rnet_session_take_rb_seal_rows(s(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(rnet_session_rb_last_take_from(s()), 1);

    rnet_session_set_rb_peer_slot(s(), -1);
    from(1, rb_post(1, 1, 1));
    deliver();
    EXPECT_EQ(s()->rb.post.count, 1u);

    // A hard resync empties every queue, forgets the last sender and moves
    // the epoch on, so control datagrams still tagged with the old one are
    // not heard.
    const uint16_t old_epoch = s()->rb_epoch;
    rnet_session_hard_resync(s());
    EXPECT_EQ(rnet_session_rb_last_take_from(s()), -1);
    EXPECT_EQ(rnet_session_take_rb_post(s(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rnet_session_take_rb_resolved(s(), nullptr), 0);
    EXPECT_EQ(rnet_session_take_rb_frame_commit(s(), nullptr, nullptr), 0);
    EXPECT_EQ(rnet_session_take_rb_seal_rows(s(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    from(1, tagged(rb_commit(1, 2, 2), old_epoch));
    from(1, tagged(rb_commit(1, 3, 3), s()->rb_epoch));
    deliver();
    uint32_t tick = 0;
    ASSERT_EQ(rnet_session_take_rb_frame_commit(s(), &tick, nullptr), 1);
    EXPECT_EQ(tick, 3u) << "only the current epoch's commit is queued";
    EXPECT_EQ(rnet_session_take_rb_frame_commit(s(), nullptr, nullptr), 0);
}

}  // namespace rnet_rb_queues_test
