// The host's save and load requests and the pump's barrier step on one
// running session with a silent peer: what a request starts or swallows,
// the admission before the cards agree, the card probe, the load's commit
// and the wait tag while a file travels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "state/savestate.h"
#include "state/session_services.h"
#include "support/temp_dir.h"

namespace netplay_barrier_pump_test {

void no_sample(uint32_t, rnet_input_frame* out, void*) { out->length = 0; }
void no_publish(uint32_t, const rnet_input_frame*, int, void*) {}

class NetplayBarrierPumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        rnet_session_config c{};
        c.player_count = 2;
        c.local_slot = 0;
        c.input_delay = 4;
        c.session_id = 1;
        c.protocol_magic = kRnetMagic;
        rnet_session_hooks h{};
        h.sample_local = no_sample;
        h.publish = no_publish;
        session_ = rnet_session_create(&c, &h);
        ASSERT_NE(session_, nullptr);
        session_->link_state = RNET_LINK_RUNNING;
        session_->sim_tick = 1000;
        saved_cpu_ = g_np.cpu;
        g_np = PsxNetplayMatch{};
        g_np.session = session_;
        g_np.active = 1;
        g_np.seat_count = 2;
        g_np.barrier.guest_card_settled = 1;
        g_np_side = NetplaySideState{};
        savestate_set_dir(dir_.path().c_str());
        savestate_set_title_blocked(0);
        savestate_reset();
    }
    void TearDown() override {
        savestate_reset();
        savestate_set_dir(nullptr);
        g_np = PsxNetplayMatch{};
        g_np.cpu = saved_cpu_;
        g_np_side = NetplaySideState{};
        rnet_session_destroy(session_);
    }
    // The log of one call.
    template <typename F>
    static std::string logged(F f) {
        testing::internal::CaptureStderr();
        f();
        return testing::internal::GetCapturedStderr();
    }

    kxtest::TempDir dir_;
    rnet_session* session_ = nullptr;
    CPUState* saved_cpu_ = nullptr;
};

TEST_F(NetplayBarrierPumpTest, ASaveRequestArmsEveryPeerAtTheTargetTick) {
    // Before the cards agree a request is swallowed.
    EXPECT_EQ(psx_netplay_request_save(15), 1);
    EXPECT_EQ(g_np.barrier.state, kNpBarrierNone);
    EXPECT_EQ(rnet_session_state_busy(session_), 0);

    g_np.barrier.cards_agreed = 1;
    g_np.local_slot = 1;
    EXPECT_EQ(psx_netplay_request_save(3), 1) << "a guest's request";
    EXPECT_EQ(g_np.barrier.state, kNpBarrierNone);
    g_np.local_slot = 0;

    const std::string log = logged([] { EXPECT_EQ(psx_netplay_request_save(15), 1); });
    EXPECT_EQ(log, "kestrix: netplay save slot=11 — coordinating local writes (target sim=1006, now=1000)…\n");
    EXPECT_EQ(g_np.barrier.state, kNpBarrierSaveCoord);
    EXPECT_EQ(g_np.barrier.slot, 11u);
    EXPECT_EQ(g_np.barrier.target_tick, 1006u);
    // The arming probe is out: op 0, slot 11, size 0, the target as digest.
    EXPECT_EQ(session_->transfers.probe_active, 1);
    EXPECT_EQ(session_->transfers.probe.op, 0);
    EXPECT_EQ(session_->transfers.probe.arg, 11);
    EXPECT_EQ(session_->transfers.probe.size, 0u);
    EXPECT_EQ(session_->transfers.probe.digest, 1006u);
    // One step at a time.
    EXPECT_EQ(psx_netplay_request_load(0), 1);
    EXPECT_EQ(g_np.barrier.state, kNpBarrierSaveCoord);

    // Not netplay's business once savestates are off for the title.
    savestate_set_title_blocked(1);
    EXPECT_EQ(psx_netplay_request_save(0), 0);
    EXPECT_EQ(psx_netplay_request_load(0), 0);
    savestate_set_title_blocked(0);
    g_np.active = 0;
    EXPECT_EQ(psx_netplay_request_save(0), 0);
}

TEST_F(NetplayBarrierPumpTest, ALoadRequestChecksTheSlotFirst) {
    g_np.barrier.cards_agreed = 1;
    std::string log = logged([] { EXPECT_EQ(psx_netplay_request_load(-3), 1); });
    EXPECT_EQ(log, "kestrix: netplay load slot=0 refused — missing (resave with this build: Shift+F1)\n");
    EXPECT_EQ(g_np.barrier.state, kNpBarrierNone);
    const std::vector<uint8_t> junk = {1, 2, 3, 4};
    ASSERT_TRUE(savestate_write_slot(2, junk.data(), junk.size()));
    log = logged([] { EXPECT_EQ(psx_netplay_request_load(2), 1); });
    EXPECT_NE(log.find("kestrix: netplay load slot=2 refused — "), std::string::npos) << log;
    EXPECT_EQ(session_->transfers.probe_active, 0);
    EXPECT_EQ(g_np.barrier.state, kNpBarrierNone);
}

TEST_F(NetplayBarrierPumpTest, NoTickBeforeTheCardsAgreeAndTheHostProbesThem) {
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_EQ(g_np.admitted, 0);
    // The pump sent the card probe: op 2 with the blob's size and digest.
    uint32_t size = 0, digest = 0;
    ASSERT_EQ(np_mc_blob_crc(&size, &digest), 1);
    EXPECT_EQ(g_np.barrier.state, kNpBarrierMcProbe);
    EXPECT_EQ(g_np.barrier.card_probe_sent, 1u);
    EXPECT_EQ(session_->transfers.probe.op, 2);
    EXPECT_EQ(session_->transfers.probe.size, size);
    EXPECT_EQ(session_->transfers.probe.digest, digest);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(psx_netplay_poll_admit(), 0);

    // Without the guest's card settled (the option on) the host waits.
    g_np.barrier = PsxNetplayBarrier{};
    g_np.barrier.guest_memcard = 1;
    rnet_session_state_probe_finish(session_);
    np_pump_barrier();
    EXPECT_EQ(g_np.barrier.state, kNpBarrierNone);
    EXPECT_EQ(g_np.barrier.card_probe_sent, 0u);
    char tag[96] = "";
    psx_netplay_admit_wait_info(tag, sizeof tag, nullptr, nullptr);
    EXPECT_STREQ(tag, "mc_guest_wait");
}

TEST_F(NetplayBarrierPumpTest, OnlyASeatWaitsForTheContentAgreement) {
    NetplayContentAgreement& ca = g_np_side.content;
    ca.on = 1;
    ca.expected_mask = 3;
    ca.agreed_mask = 1;
    char tag[96] = "";
    psx_netplay_admit_wait_info(tag, sizeof tag, nullptr, nullptr);
    EXPECT_STREQ(tag, "content_agreement");
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_EQ(g_np.barrier.state, kNpBarrierNone) << "no card probe before the content agrees";
    EXPECT_EQ(g_np.barrier.card_probe_sent, 0u);
    g_np.spectator = 1;
    g_np.local_slot = 2;
    EXPECT_EQ(np_content_holds(), 0);
    psx_netplay_admit_wait_info(tag, sizeof tag, nullptr, nullptr);
    EXPECT_STRNE(tag, "content_agreement");
}

TEST_F(NetplayBarrierPumpTest, TheWaitTagShowsTheLoadFilesProgress) {
    g_np.barrier.cards_agreed = 1;
    const std::vector<uint8_t> blob(5000, 7);
    ASSERT_EQ(rnet_session_state_begin(session_, 1, 4, blob.data(), uint32_t(blob.size())), 0);
    g_np.barrier.state = kNpBarrierLoadXfer;
    char tag[96] = "";
    psx_netplay_admit_wait_info(tag, sizeof tag, nullptr, nullptr);
    EXPECT_STREQ(tag, "load_xfer_0/5000");
}

TEST_F(NetplayBarrierPumpTest, TheLoadCommitRestartsAtTickZeroOnce) {
    g_np.barrier.cards_agreed = 1;
    g_np.barrier.state = kNpBarrierLoadReady;
    g_np.staged_pad = PsxNetPad{};
    g_np.staged_pad.buttons = 0xFFF7;
    g_np.staged_pad_valid = 1;
    g_np.admitted = 1;
    const uint16_t epoch = session_->rb_epoch;
    np_commit_load_sync();
    EXPECT_EQ(session_->sim_tick, 0u);
    EXPECT_EQ(session_->rb_epoch, uint16_t(epoch + 1));
    EXPECT_EQ(session_->input_send_suppressed, 0u) << "priming resumes the inputs";
    EXPECT_EQ(g_np.barrier.load_sync_committed, 1u);
    EXPECT_EQ(g_np.admitted, 0);
    EXPECT_EQ(g_np.staged_pad_valid, 1);
    EXPECT_EQ(g_np.staged_pad.buttons, 0xFFF7);
    EXPECT_EQ(g_np.staged_pad.present, 1);
    // The delay window holds the staged pad.
    rnet_input_frame f{};
    ASSERT_TRUE(rnet_session_peek_input(session_, 0, 0, &f));
    PsxNetPad primed{};
    ASSERT_GE(f.length, sizeof primed);
    std::memcpy(&primed, f.payload, sizeof primed);
    EXPECT_EQ(primed.buttons, 0xFFF7);
    // A second commit of the same load does nothing.
    session_->sim_tick = 9;
    np_commit_load_sync();
    EXPECT_EQ(session_->sim_tick, 9u);
    EXPECT_EQ(session_->rb_epoch, uint16_t(epoch + 1));

    // Until the other side's readiness is seen the tick stays held.
    g_np.barrier.load_ready_acked = 0;
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_EQ(g_np.barrier.state, kNpBarrierLoadReady);
}

}  // namespace netplay_barrier_pump_test
