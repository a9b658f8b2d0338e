#include "net/transport/rnet_hc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace rnet_hc_test {

std::unique_ptr<rnet_hc> fresh(uint32_t mask = 0) {
    auto hc = std::make_unique<rnet_hc>();
    rnet_hc_reset(hc.get());
    rnet_hc_set_peer_mask(hc.get(), mask);
    return hc;
}

void both(rnet_hc* hc, uint32_t tick, uint32_t digest) {
    rnet_hc_note_local(hc, tick, digest);
    rnet_hc_note_peer(hc, tick, digest);
}

TEST(RnetHc, ConfirmsFromTickZeroOrAfterPriming) {
    auto hc = fresh();
    both(hc.get(), 1, 0x11);
    EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 0u);
    EXPECT_FALSE(rnet_hc_confirm_through(hc.get(), 0));
    both(hc.get(), 0, 0x10);
    // Tick 0 opens the run and tick 1, already held, follows.
    EXPECT_TRUE(rnet_hc_confirm_through(hc.get(), 1));
    EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 1u);

    rnet_hc_prime_after(hc.get(), 99);
    EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 99u);
    both(hc.get(), 101, 1);
    EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 99u);
    rnet_hc_note_local(hc.get(), 100, 5);
    rnet_hc_note_peer(hc.get(), 100, 6);
    EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 99u);
    uint32_t t = 0, l = 0, p = 0;
    ASSERT_TRUE(rnet_hc_peek_mismatch(hc.get(), &t, &l, &p));
    EXPECT_EQ(t, 100u);
    EXPECT_EQ(l, 5u);
    EXPECT_EQ(p, 6u);
    // A corrected local digest confirms 100 and 101.
    rnet_hc_note_local(hc.get(), 100, 6);
    EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 101u);
    EXPECT_FALSE(rnet_hc_peek_mismatch(hc.get(), &t, &l, &p));

    uint32_t d = 0;
    EXPECT_TRUE(rnet_hc_local_digest(hc.get(), 100, &d));
    EXPECT_EQ(d, 6u);
    EXPECT_FALSE(rnet_hc_peer_digest(hc.get(), 228, &d));
    EXPECT_EQ(rnet_hc_resolved_through(nullptr), 0u);
}

TEST(RnetHc, CollectsEveryExpectedPeerFirst) {
    auto hc = fresh(0b1110);
    rnet_hc_note_local(hc.get(), 0, 0xAA);
    rnet_hc_note_peer_from(hc.get(), 1, 0, 0xAA);
    rnet_hc_note_peer_from(hc.get(), 2, 0, 0xAA);
    rnet_hc_note_peer_from(hc.get(), 0, 0, 0xAA);  // not in the mask
    rnet_hc_note_peer_from(hc.get(), 9, 0, 0xAA);  // out of range
    EXPECT_FALSE(rnet_hc_peer_digest(hc.get(), 0, nullptr));
    rnet_hc_note_peer_from(hc.get(), 3, 0, 0xBB);
    EXPECT_TRUE(rnet_hc_peer_digest(hc.get(), 0, nullptr));
    // Slot 3 disagrees: nothing confirms and the peek names slot 3's digest.
    EXPECT_FALSE(rnet_hc_confirm_through(hc.get(), 0));
    uint32_t t = 9, l = 0, p = 0;
    ASSERT_TRUE(rnet_hc_peek_mismatch(hc.get(), &t, &l, &p));
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(l, 0xAAu);
    EXPECT_EQ(p, 0xBBu);
    // Slot 3 reports again and agrees.
    rnet_hc_note_peer_from(hc.get(), 3, 0, 0xAA);
    EXPECT_TRUE(rnet_hc_confirm_through(hc.get(), 0));

    // A report for tick 128 restarts index 0 and drops tick 0's peer entry.
    rnet_hc_note_peer_from(hc.get(), 2, 128, 0xCC);
    EXPECT_FALSE(rnet_hc_peer_digest(hc.get(), 0, nullptr));
    EXPECT_FALSE(rnet_hc_peer_digest(hc.get(), 128, nullptr));
    rnet_hc_note_peer_from(hc.get(), 1, 128, 0xCC);
    rnet_hc_note_peer_from(hc.get(), 3, 128, 0xCC);
    uint32_t d = 0;
    EXPECT_TRUE(rnet_hc_peer_digest(hc.get(), 128, &d));
    EXPECT_EQ(d, 0xCCu);

    EXPECT_EQ(rnet_hc_peer_mask(hc.get()), 0b1110u);
    rnet_hc_set_peer_mask(hc.get(), 0x1F0);
    EXPECT_EQ(rnet_hc_peer_mask(hc.get()), 0xF0u);
    rnet_hc_reset(hc.get());
    EXPECT_EQ(rnet_hc_peer_mask(hc.get()), 0xF0u);
}

TEST(RnetHc, HealsOnlyAcrossAStaleGapWithoutKnownMismatch) {
    auto hc = fresh();
    rnet_hc_prime_after(hc.get(), 9);
    // Tick 10 is gone from both sides; 11..13 are held by both.
    for (uint32_t t = 11; t <= 13; ++t) both(hc.get(), t, t);
    rnet_hc_note_local(hc.get(), 20, 1);
    rnet_hc_note_peer(hc.get(), 20, 2);
    EXPECT_FALSE(rnet_hc_heal_stale_gap(hc.get()));
    rnet_hc_note_peer(hc.get(), 20, 1);
    EXPECT_TRUE(rnet_hc_heal_stale_gap(hc.get()));
    EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 20u);

    // Not stale while either side still holds the next tick.
    rnet_hc_prime_after(hc.get(), 9);
    rnet_hc_note_local(hc.get(), 10, 5);
    both(hc.get(), 11, 11);
    EXPECT_FALSE(rnet_hc_heal_stale_gap(hc.get()));
    // Nothing common beyond: nothing to heal to.
    rnet_hc_prime_after(hc.get(), 9);
    EXPECT_FALSE(rnet_hc_heal_stale_gap(hc.get()));
    rnet_hc_reset(hc.get());
    EXPECT_FALSE(rnet_hc_heal_stale_gap(hc.get()));
}

TEST(RnetHc, StopsAtTheLastTick) {
    auto hc = fresh();
    rnet_hc_prime_after(hc.get(), 0xFFFFFFFD);
    both(hc.get(), 0xFFFFFFFF, 1);
    both(hc.get(), 0, 1);  // shares nothing with the run: no wrap
    both(hc.get(), 0xFFFFFFFE, 1);
    EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 0xFFFFFFFFu);
    both(hc.get(), 0, 1);
    EXPECT_EQ(rnet_hc_resolved_through(hc.get()), 0xFFFFFFFFu);
    EXPECT_FALSE(rnet_hc_peek_mismatch(hc.get(), nullptr, nullptr, nullptr));
    EXPECT_FALSE(rnet_hc_heal_stale_gap(hc.get()));
}

// A plain model: what each side holds is a map from tick to digest in which
// a tick evicts every other tick of its index; the peer rows are maps of slot
// to digest per tick.
struct Model {
    uint32_t mask = 0;
    bool started = false;
    uint32_t confirmed = 0;
    std::map<uint32_t, uint32_t> local;
    struct Peer {
        uint32_t digest;
        bool disagree;
    };
    std::map<uint32_t, Peer> peer;
    std::map<uint32_t, std::map<uint32_t, uint32_t>> rows;

    template <class M>
    static void evict_index(M& m, uint32_t tick) {
        for (auto it = m.begin(); it != m.end();)
            it = (it->first % 128 == tick % 128 && it->first != tick) ? m.erase(it) : std::next(it);
    }
    void clear() {
        started = false;
        confirmed = 0;
        local.clear();
        peer.clear();
        rows.clear();
    }
    bool next(uint32_t* t) const {
        if (!started) return *t = 0, true;
        if (confirmed == 0xFFFFFFFF) return false;
        return *t = confirmed + 1, true;
    }
    bool confirmable(uint32_t t) const {
        const auto l = local.find(t);
        const auto p = peer.find(t);
        return l != local.end() && p != peer.end() && l->second == p->second.digest && !p->second.disagree;
    }
    void advance() {
        uint32_t t = 0;
        if (!next(&t) || !confirmable(t)) return;
        while (t != 0xFFFFFFFF && confirmable(t + 1)) ++t;
        confirmed = t;
        started = true;
    }
    // The peer digest a mismatch names: the first expected peer that differs
    // from us when the peers disagree, else the combined digest.
    uint32_t named_peer(uint32_t t) const {
        const Peer& p = peer.at(t);
        if (p.disagree) {
            for (const auto& [s, v] : rows.at(t))
                if (v != local.at(t)) return v;
        }
        return p.digest;
    }
    void note_local(uint32_t t, uint32_t d) {
        evict_index(local, t);
        local[t] = d;
        advance();
    }
    void note_peer_from(uint32_t slot, uint32_t t, uint32_t d) {
        if (mask == 0) {
            evict_index(peer, t);
            peer[t] = {d, false};
            advance();
            return;
        }
        if (slot > 7 || !(mask >> slot & 1)) return;
        if (!rows.count(t)) {
            evict_index(rows, t);
            evict_index(peer, t);
        }
        rows[t][slot] = d;
        uint32_t got = 0;
        for (const auto& [s, v] : rows[t]) got |= 1u << s;
        if ((got & mask) != mask) return;
        uint32_t lowest = 0;
        while (!(mask >> lowest & 1)) ++lowest;
        const uint32_t combined = rows[t][lowest];
        bool disagree = false;
        for (const auto& [s, v] : rows[t]) disagree |= v != combined;
        peer[t] = {combined, disagree};
        advance();
    }
};

TEST(RnetHc, AgreesWithAModelOverRandomOperations) {
    std::mt19937 rng(1690);
    for (uint32_t mask : {0u, 0b10u, 0b1110u}) {
        auto hc = fresh(mask);
        Model m;
        m.mask = mask;
        uint32_t cursor = 0;
        // The sequence must reach the paths it is meant to check.
        int heals = 0, mismatches = 0, highest_confirmed = 0;
        for (int step = 0; step < 6000; ++step) {
            SCOPED_TRACE(step);
            // Ticks cluster just past a slowly moving cursor, with rare jumps
            // past the window (which make stale gaps). A few (side, tick) pairs
            // always report a wrong digest, so a mismatch stays until a jump.
            if (rng() % 200 == 0) cursor += 100 + rng() % 200;
            uint32_t tick = cursor + rng() % 4;
            if (rng() % 3 == 0) cursor++;
            if (rng() % 400 == 0) tick = 0xFFFFFFF8u + rng() % 8;
            const uint32_t what = rng() % 1000;
            const auto digest_of = [](uint32_t who, uint32_t t) {
                const uint32_t good = t * 2654435761u;
                return (good ^ who * 0x9E3779B9u) % 29 == 0 ? good ^ 1 : good;
            };
            if (what < 450) {
                const uint32_t digest = digest_of(9, tick);
                rnet_hc_note_local(hc.get(), tick, digest);
                m.note_local(tick, digest);
            } else if (what < 930) {
                // Usually every expected peer reports the tick, as each
                // peer's commits arrive; otherwise one slot, maybe unexpected.
                std::vector<uint32_t> slots;
                if (mask && rng() % 10 < 7) {
                    for (uint32_t s = 0; s < 8; ++s)
                        if (mask >> s & 1) slots.push_back(s);
                    std::shuffle(slots.begin(), slots.end(), rng);
                } else {
                    slots.push_back(rng() % 10);
                }
                for (uint32_t slot : slots) {
                    const uint32_t digest = digest_of(slot, tick);
                    rnet_hc_note_peer_from(hc.get(), slot, tick, digest);
                    m.note_peer_from(slot, tick, digest);
                }
            } else if (what < 936) {
                // Confirmation starts again just behind the ticks in play.
                rnet_hc_prime_after(hc.get(), cursor - 4);
                m.clear();
                m.started = true;
                m.confirmed = cursor - 4;
            } else if (what < 938) {
                rnet_hc_reset(hc.get());
                m.clear();
            } else {
                // Heal as defined: the next tick held by neither side, no
                // common later tick that differs, jump to the highest.
                bool expect = false;
                if (m.started && m.confirmed != 0xFFFFFFFF && !m.local.count(m.confirmed + 1) &&
                    !m.peer.count(m.confirmed + 1)) {
                    bool bad = false;
                    uint32_t highest = m.confirmed;
                    for (const auto& [t, d] : m.local) {
                        const auto p = m.peer.find(t);
                        if (t <= m.confirmed || p == m.peer.end()) continue;
                        if (d != p->second.digest || p->second.disagree) bad = true;
                        highest = std::max(highest, t);
                    }
                    if (!bad && highest > m.confirmed) {
                        m.confirmed = highest;
                        expect = true;
                    }
                }
                EXPECT_EQ(rnet_hc_heal_stale_gap(hc.get()), expect);
                heals += expect;
            }
            ASSERT_EQ(rnet_hc_resolved_through(hc.get()), m.started ? m.confirmed : 0u);
            uint32_t d = 0;
            const auto l = m.local.find(tick);
            ASSERT_EQ(rnet_hc_local_digest(hc.get(), tick, &d), l != m.local.end());
            if (l != m.local.end()) {
                EXPECT_EQ(d, l->second);
            }
            const auto p = m.peer.find(tick);
            ASSERT_EQ(rnet_hc_peer_digest(hc.get(), tick, &d), p != m.peer.end());
            if (p != m.peer.end()) {
                EXPECT_EQ(d, p->second.digest);
            }
            uint32_t next = 0;
            const bool mismatch = m.next(&next) && m.local.count(next) && m.peer.count(next) && !m.confirmable(next);
            uint32_t pt = 0, pl = 0, pp = 0;
            ASSERT_EQ(rnet_hc_peek_mismatch(hc.get(), &pt, &pl, &pp), mismatch);
            if (mismatch) {
                EXPECT_EQ(pt, next);
                EXPECT_EQ(pl, m.local[next]);
                EXPECT_EQ(pp, m.named_peer(next));
                mismatches++;
            }
            if (m.started && m.confirmed < 0xFFFFFF00u)
                highest_confirmed = std::max(highest_confirmed, int(m.confirmed));
        }
        EXPECT_GT(heals, 0);
        EXPECT_GT(mismatches, 0);
        EXPECT_GT(highest_confirmed, 1000);
    }
}

TEST(RnetRbQuorum, ReportsPerSeat) {
    rnet_rb_quorum q;
    rnet_rb_quorum_reset(&q, 0b0110, 40);
    const uint32_t v[4] = {1, 2, 3, 4};
    EXPECT_TRUE(rnet_rb_quorum_note(&q, 2, 40, v, false));
    EXPECT_FALSE(rnet_rb_quorum_complete(&q));
    EXPECT_EQ(rnet_rb_quorum_missing(&q), 0b0010u);
    EXPECT_FALSE(rnet_rb_quorum_note(&q, 1, 48, v, true));  // another epoch
    EXPECT_FALSE(rnet_rb_quorum_note(&q, 3, 40, v, true));  // not participating
    EXPECT_FALSE(rnet_rb_quorum_note(&q, 9, 40, v, true));
    EXPECT_TRUE(rnet_rb_quorum_note(&q, 1, 40, v, true));
    EXPECT_TRUE(rnet_rb_quorum_complete(&q));
    EXPECT_FALSE(rnet_rb_quorum_all_ready(&q));
    EXPECT_EQ(rnet_rb_quorum_not_ready(&q), 0b0100u);
    EXPECT_TRUE(rnet_rb_quorum_note(&q, 2, 40, v, true));
    // A later report without ready does not withdraw it.
    EXPECT_TRUE(rnet_rb_quorum_note(&q, 2, 40, v, false));
    EXPECT_TRUE(rnet_rb_quorum_all_ready(&q));

    uint32_t out[4] = {};
    int seat = 7;
    EXPECT_TRUE(rnet_rb_quorum_view(&q, nullptr, out, &seat));
    EXPECT_EQ(seat, -1);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[3], 4u);
}

TEST(RnetRbQuorum, ViewNamesTheDisagreement) {
    rnet_rb_quorum q;
    rnet_rb_quorum_reset(&q, 0b1110, 8);
    uint32_t out[4] = {9, 9, 9, 9};
    int seat = 0;
    EXPECT_FALSE(rnet_rb_quorum_view(&q, nullptr, out, &seat));
    EXPECT_EQ(seat, -1);
    EXPECT_EQ(out[0], 0u);

    const uint32_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 30, 4}, c[4] = {1, 20, 3, 4};
    rnet_rb_quorum_note(&q, 1, 8, a, true);
    rnet_rb_quorum_note(&q, 2, 8, b, true);
    rnet_rb_quorum_note(&q, 3, 8, c, true);
    EXPECT_FALSE(rnet_rb_quorum_view(&q, nullptr, out, &seat));
    // Value 1 is where a seat first differs (seat 3), before value 2 (seat 2).
    EXPECT_EQ(seat, 3);
    EXPECT_EQ(out[1], 2u);
    EXPECT_EQ(out[2], 3u);
    // Against a reference, a differing value comes from the last seat that
    // is off the reference.
    const uint32_t ref[4] = {1, 2, 3, 4};
    EXPECT_FALSE(rnet_rb_quorum_view(&q, ref, out, &seat));
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[1], 20u);
    EXPECT_EQ(out[2], 30u);
    // Null values count as zeros.
    rnet_rb_quorum_reset(&q, 0b1, 0);
    EXPECT_TRUE(rnet_rb_quorum_note(&q, 0, 0, nullptr, false));
    EXPECT_TRUE(rnet_rb_quorum_view(&q, nullptr, out, nullptr));
    EXPECT_EQ(out[2], 0u);
}

TEST(RnetRbQuorum, SoleSeat) {
    struct {
        uint32_t mask;
        int seat;
    } cases[] = {{0, -1}, {0b0100, 2}, {0b0110, -1}, {0x100, -1}, {0x80, 7}, {1, 0}};
    for (const auto& c : cases) EXPECT_EQ(rnet_rb_quorum_sole_seat(c.mask), c.seat) << c.mask;
}

}  // namespace rnet_hc_test
