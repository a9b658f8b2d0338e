// A rollback match set up by hand for the driver's admission, commit, wire
// and load-choice tests: a booted pad_game machine, a session on 127.0.0.1
// marked running whose peer inputs and commits are written into it as its
// receive path would, the driver bound and started, the pacing scheduler
// bound to gates the test sets, and the host clock under the test's hand.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/host_clock.h"
#include "core/gpu_services.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_digest.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_rb_episode.h"
#include "net/transport/rnet_sched.h"
#include "net/transport/rnet_session_internal.h"
#include "net/transport/rnet_session_rb.h"
#include "net/transport/session_harness.h"
#include "state/guest_machine.h"

namespace rb_match_fixture {

struct Gates {
    uint32_t now = 1000;
    int no_invent = 0;
};

inline Gates& gates() {
    static Gates g;
    return g;
}

inline uint64_t s_clock_ms = 5000;

// How often `what` occurs in captured log text (overlaps count).
inline size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

inline bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

inline PsxNetPad pad(uint16_t buttons, uint8_t mode = 0) {
    PsxNetPad p{};
    p.buttons = buttons;
    p.mode = mode;
    p.present = 1;
    return p;
}

inline rnet_input_frame record(uint32_t tick, const PsxNetPad& p) {
    rnet_input_frame f{};
    f.tick = tick;
    f.valid = 1;
    f.length = sizeof p;
    std::memcpy(f.payload, &p, sizeof p);
    return f;
}

// What `run` prints to stderr.
template <class Run>
std::string stderr_of(Run&& run) {
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

// Bookkeeping callbacks that load and advance nothing and seal every row as
// a released, present pad.
inline rnet_rb_host released_rows_host() {
    rnet_rb_host host{};
    host.load_state = [](void*, uint32_t) {};
    host.advance_sim = [](void*) {};
    host.get_input_row = [](void*, uint32_t, uint32_t tick, rnet_ih_entry* out) {
        *out = rnet_ih_entry{};
        out->tick = tick;
        out->buttons = 0xFFFF;
        out->present = 1;
        return true;
    };
    return host;
}

// An episode at load..target correcting slot 1, begun by us (`ours`) or
// followed from the peer's BEGIN.
inline rnet_rb_episode_desc episode_desc(uint32_t epoch, uint32_t load, uint32_t target, bool ours = true) {
    return kxtest::rb_episode(epoch, load, target, !ours);
}

// A bookkeeping begun on `d` with its inputs sealed over its load..target;
// null when it cannot be created.
inline rnet_rb* begin_sealed(const rnet_rb_config& config, const rnet_rb_host& host, const rnet_rb_episode_desc& d) {
    rnet_rb* rb = rnet_rb_create(&config, &host);
    if (!rb) return nullptr;
    rnet_rb_begin_episode(rb, &d);
    rnet_rb_seal_inputs(rb, d.load_tick, d.target_tick);
    return rb;
}

// Verifying, then tip hold; a hold the slack refuses is entered after a
// POST divergence. False when neither way holds.
inline bool hold_at_tip(rnet_rb* rb) {
    rnet_rb_set_phase(rb, RNET_RB_VERIFYING);
    if (rnet_rb_enter_tip_hold(rb)) return true;
    rnet_rb_on_post_diverge(rb);
    return rnet_rb_enter_tip_hold(rb) != 0;
}

class RbMatch : public ::testing::Test {
protected:
    void setup_match(int seats, int local_slot) {
        const char* env[] = {"PSX_NET_SNAP_INTERVAL", "PSX_NET_SNAP_DENSE", "PSX_NET_FMV_SNAP_INTERVAL",
                             "PSX_NET_FMV_MEDIA_KF", "PSX_RB_HC_SILENT", "PSX_RB_SPU_PARTS"};
        for (const char* name : env) unsetenv(name);
        psx_netplay_rb_test_reread_env();
        std::string why;
        ASSERT_TRUE(machine_.boot(&why)) << why;
        s_clock_ms = 5000;
        base_host_clock_set_source([](void*) { return s_clock_ms * 1000000u; }, nullptr);

        rnet_session_config c{};
        c.player_count = uint8_t(seats);
        c.local_slot = uint8_t(local_slot);
        c.input_delay = 0;
        c.session_id = 0x172;
        c.protocol_magic = kRnetMagic;
        rnet_session_hooks h{};
        h.sample_local = host_sample_local;
        h.publish = host_publish;
        h.user = &g_np;
        session_ = rnet_session_create(&c, &h);
        ASSERT_NE(session_, nullptr);
        session_->link_state = RNET_LINK_RUNNING;

        saved_cpu_ = g_np.cpu;
        g_np = PsxNetplayMatch{};
        g_np.session = session_;
        g_np.active = 1;
        g_np.rollback = 1;
        g_np.seat_count = seats;
        g_np.local_slot = local_slot;
        g_np.input_delay = 0;
        g_np.prediction = 8;
        g_np.cpu = &machine_.cpu;
        rnet_hc_reset(&g_np.hc);
        rnet_ih_reset(&g_np.history, seats);
        np_frame_commit_reset();
        np_reconcile_reset();

        binding_ = PsxNetplayRbBinding{};
        binding_.match = &g_np;
        binding_.cpu = &g_np.cpu;
        binding_.history = &g_np.history;
        binding_.hc = &g_np.hc;
        binding_.integrity = words_;
        binding_.seat_count = &g_np.seat_count;
        binding_.local_slot = &g_np.local_slot;
        binding_.input_delay = &g_np.input_delay;
        psx_netplay_rb_bind(&binding_);
        testing::internal::CaptureStderr();
        psx_netplay_rb_start();
        testing::internal::GetCapturedStderr();

        gates() = Gates{};
        rnet_sched_binding sb{};
        sb.session = &g_np.session;
        sb.input_delay = &g_np.input_delay;
        sb.prediction_window = &g_np.prediction;
        sb.local_slot = &g_np.local_slot;
        sb.gates.now_ms = [](void*) { return gates().now; };
        sb.gates.lockstep_no_invent = [](void*) { return gates().no_invent; };
        rnet_sched_bind(&sb);
        // The scheduler prints its switches once a process, at first use:
        // that is no test's output.
        testing::internal::CaptureStderr();
        rnet_sched_real_delay_enabled();
        testing::internal::GetCapturedStderr();
        set_sim(1);
    }

    void TearDown() override {
        leave_tip_hold();
        rnet_sched_bind(nullptr);
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        psx_netplay_rb_cold_reset();
        rnet_session_destroy(session_);
        session_ = nullptr;
        g_np = PsxNetplayMatch{};
        g_np.cpu = saved_cpu_;
        np_frame_commit_reset();
        np_reconcile_reset();
        machine_.shut();
        base_host_clock_set_source(nullptr, nullptr);
        psx_netplay_rb_test_reread_env();
    }

    void set_sim(uint32_t t) { session_->sim_tick = t; }
    // The peer's input for a tick as the session's receive path stores it.
    void peer_input(int slot, uint32_t tick, const PsxNetPad& p) {
        const rnet_input_frame f = record(tick, p);
        rnet_ring_store(&session_->rings[1 + slot], &f);
    }
    void peer_short_input(int slot, uint32_t tick) {
        rnet_input_frame f{};
        f.tick = tick;
        f.valid = 1;
        f.length = 3;
        rnet_ring_store(&session_->rings[1 + slot], &f);
    }
    // A peer's frame commit arriving from seat `from`.
    void peer_commit(uint8_t from, uint32_t tick, uint32_t digest) {
        uint8_t b[kRnetMaxDatagram];
        const int n = rnet_proto_encode_rb_frame_commit(b, sizeof b, kRnetMagic, 0x172, from, tick, digest);
        ASSERT_GT(n, 0);
        rnet_msg m{};
        ASSERT_EQ(rnet_proto_decode(b, size_t(n), kRnetMagic, &m), 0);
        rnet_session_impl::rb_receive(session_, m);
    }
    // A predicted history entry for the slot.
    void predicted(int slot, uint32_t tick, uint16_t buttons) {
        rnet_ih_entry e{};
        const PsxNetPad p = pad(buttons);
        netplay_ih_pad_to_frame(&p, tick, 1, &e);
        rnet_ih_put(&g_np.history, slot, &e);
    }
    rnet_ih_entry hist(int slot, uint32_t tick) {
        rnet_ih_entry e{};
        rnet_ih_get(&g_np.history, slot, tick, &e);
        return e;
    }
    // Both sides' digests agree through the tick.
    void confirm_through(uint32_t tick) {
        for (uint32_t t = 0; t <= tick; ++t) {
            rnet_hc_note_local(&g_np.hc, t, 0x100 + t);
            rnet_hc_note_peer_from(&g_np.hc, 1, t, 0x100 + t);
        }
    }
    static PsxNetplayRb& rb() { return *psx_netplay_rb_mut(); }

    // Puts the driver's bookkeeping into tip hold at `target` (episode
    // loaded at `load`) with the given seal slack; TearDown restores it.
    void enter_tip_hold(uint32_t load, uint32_t target, uint32_t slack) {
        rnet_rb_config config{};
        config.num_slots = 2;
        config.tip_runway = 24;
        config.tip_seal_slack = slack;
        config.light_tip_max_depth = 24;
        const rnet_rb_episode_desc d = episode_desc(1u << 3, load, target);
        held_ = begin_sealed(config, released_rows_host(), d);
        ASSERT_NE(held_, nullptr);
        ASSERT_TRUE(hold_at_tip(held_));
        own_rb_ = rb().rb;
        rb().rb = held_;
        ASSERT_EQ(psx_netplay_rb_tip_holding(), 1);
    }
    void leave_tip_hold() {
        if (!held_) return;
        rb().rb = own_rb_;
        rnet_rb_destroy(held_);
        held_ = nullptr;
    }
    rnet_rb* held_ = nullptr;
    rnet_rb* own_rb_ = nullptr;

    kxstate::GuestMachine machine_;
    rnet_session* session_ = nullptr;
    CPUState* saved_cpu_ = nullptr;
    uint32_t words_[2] = {0x1234u, 0x80010000u};
    PsxNetplayRbBinding binding_{};
};

// Starts `host` and `guest` on 127.0.0.1, the guest dialling the host, and
// pumps both until each runs.
inline ::testing::AssertionResult connect_nodes(sessiontest::Clock& clock, sessiontest::Node& host,
                                                sessiontest::Node& guest) {
    if (rnet_session_start_lan(host.s, "127.0.0.1:0", "") != 0) return ::testing::AssertionFailure() << "host start";
    if (rnet_session_start_lan(guest.s, "127.0.0.1:0", sessiontest::loopback(host.port()).c_str()) != 0)
        return ::testing::AssertionFailure() << "guest start";
    if (!sessiontest::pump_until(clock, {&guest, &host}, [&] {
            return rnet_session_is_running(host.s) && rnet_session_is_running(guest.s);
        }))
        return ::testing::AssertionFailure() << "the pair never ran";
    return ::testing::AssertionSuccess();
}

// Datagrams `node` has received so far, after 20 short waits for more; its
// queues drop repeats, so only the count tells how many copies went.
inline int datagrams_received(sessiontest::Node& node) {
    for (int i = 0; i < 20; ++i) {
        rnet_session_wait_recv(node.s, 10);
        rnet_session_pump(node.s);
    }
    rnet_session_stats st{};
    rnet_session_get_stats(node.s, &st);
    return int(st.datagrams_received);
}

// The match whose session can become one end of a loopback pair on
// 127.0.0.1, for tests that watch what reaches the peer.
class RbPairMatch : public RbMatch {
protected:
    void TearDown() override {
        drop_pair();
        RbMatch::TearDown();
    }
    // The driver's session becomes the pair's host end; from here on the
    // pair's clock (started at `start_ms` when given) is the host clock.
    void connect(uint64_t start_ms = 0) {
        clock_ = std::make_unique<sessiontest::Clock>();
        if (start_ms != 0) clock_->ms = start_ms;
        host_ = std::make_unique<sessiontest::Node>(*clock_, 2, 0, 2);
        peer_ = std::make_unique<sessiontest::Node>(*clock_, 2, 1, 2);
        ASSERT_TRUE(connect_nodes(*clock_, *host_, *peer_));
        g_np.session = host_->s;
    }
    // The match's own session back, the pair and its clock gone.
    void drop_pair() {
        if (peer_) g_np.session = session_;
        peer_.reset();
        host_.reset();
        clock_.reset();
    }
    // Datagrams the peer has received so far.
    int heard() { return datagrams_received(*peer_); }

    std::unique_ptr<sessiontest::Clock> clock_;
    std::unique_ptr<sessiontest::Node> host_, peer_;
};

}  // namespace rb_match_fixture
