// The coordinated save and load's local steps: who may start one, the slot
// and target tick, the slot checks a guest answers probes with, staging the
// save at the target tick and entering the ready state after a load.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/transport/rnet_proto.h"
#include "state/savestate.h"
#include "state/session_services.h"
#include "state/guest_machine.h"
#include "support/temp_dir.h"

namespace netplay_saveload_test {

class NetplaySaveLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = std::make_unique<rnet_session>();
        session_->link_state = RNET_LINK_RUNNING;
        saved_cpu_ = g_np.cpu;
        g_np = PsxNetplayMatch{};
        g_np.session = session_.get();
        g_np.active = 1;
        g_np.seat_count = 2;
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
    }

    kxtest::TempDir dir_;
    std::unique_ptr<rnet_session> session_;
    CPUState* saved_cpu_ = nullptr;
};

TEST_F(NetplaySaveLoadTest, SlotAndTargetTick) {
    const struct {
        int asked, used;
    } slots[] = {{15, 11}, {-3, 0}, {0, 0}, {11, 11}, {12, 11}, {5, 5}};
    for (const auto& s : slots) EXPECT_EQ(np_clamp_slot(s.asked), s.used) << s.asked;
    const struct {
        uint32_t now;
        int delay;
        uint32_t target;
    } ticks[] = {{1000, 0, 1003}, {1000, 1, 1003}, {1000, 4, 1006}, {1000, -2, 1003}, {0xFFFFFFFFu, 2, 3}};
    for (const auto& t : ticks) EXPECT_EQ(np_save_target_tick(t.now, t.delay), t.target) << t.now << "+" << t.delay;
}

TEST_F(NetplaySaveLoadTest, OnlyAnIdleHostWithAgreedCardsStartsAStep) {
    const NpRequestFacts ready{0, 1, 1, 1, 1, kNpBarrierNone, 1, 1};
    EXPECT_EQ(np_request_verdict(ready), kNpRequestStart);
    const struct {
        const char* name;
        void (*change)(NpRequestFacts&);
        NpRequestVerdict verdict;
    } cases[] = {
        {"title blocks savestates", [](NpRequestFacts& f) { f.title_blocked = 1; }, kNpRequestNotOurs},
        {"mods do not allow them", [](NpRequestFacts& f) { f.mods_allow = 0; }, kNpRequestNotOurs},
        {"no match", [](NpRequestFacts& f) { f.active = 0; }, kNpRequestNotOurs},
        {"session not running", [](NpRequestFacts& f) { f.running = 0; }, kNpRequestNotOurs},
        {"a guest", [](NpRequestFacts& f) { f.is_host = 0; }, kNpRequestSwallowed},
        {"cards not agreed yet", [](NpRequestFacts& f) { f.cards_agreed = 0; }, kNpRequestSwallowed},
        {"a step runs", [](NpRequestFacts& f) { f.barrier_state = kNpBarrierSaveCoord; }, kNpRequestSwallowed},
        {"a transfer runs", [](NpRequestFacts& f) { f.transfer_idle = 0; }, kNpRequestSwallowed},
    };
    for (const auto& c : cases) {
        NpRequestFacts f = ready;
        c.change(f);
        EXPECT_EQ(np_request_verdict(f), c.verdict) << c.name;
    }
}

TEST_F(NetplaySaveLoadTest, GuestSlotMatchesWhatTheProbeAnnounces) {
    const std::vector<uint8_t> bytes = {9, 8, 7, 6, 5, 4, 3};
    ASSERT_TRUE(savestate_write_slot(3, bytes.data(), bytes.size()));
    ASSERT_TRUE(savestate_write_slot(SAVESTATE_QUICK_SLOT, bytes.data(), bytes.size()));
    uint32_t size = 0, digest = 0;
    ASSERT_EQ(np_slot_crc(3, &size, &digest), 1);
    EXPECT_EQ(size, bytes.size());
    EXPECT_EQ(digest, rnet_checksum(bytes.data(), bytes.size()));
    EXPECT_EQ(np_slot_crc(4, &size, &digest), 0);

    const struct {
        const char* name;
        int slot;
        uint32_t size, digest;
        int match;
    } saves[] = {
        {"same bytes", 3, 7, rnet_checksum(bytes.data(), 7), 1},
        {"other digest", 3, 7, rnet_checksum(bytes.data(), 6), 0},
        {"other size", 3, 6, rnet_checksum(bytes.data(), 7), 0},
        {"empty slot", 4, 7, rnet_checksum(bytes.data(), 7), 0},
        {"quick slot is no peer's slot", SAVESTATE_QUICK_SLOT, 7, rnet_checksum(bytes.data(), 7), 0},
        {"slot byte 200", 200, 7, rnet_checksum(bytes.data(), 7), 0},
    };
    for (const auto& s : saves) EXPECT_EQ(np_guest_slot_matches(0, s.slot, s.size, s.digest, nullptr, 0), s.match) << s.name;

    // The same bytes do not load in this build: a load asks for the file.
    char why[64] = "";
    testing::internal::CaptureStderr();
    EXPECT_EQ(np_guest_slot_matches(1, 3, 7, digest, why, sizeof why), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_STRNE(why, "");
    EXPECT_NE(log.find("kestrix: netplay guest load slot=3 — hash matched but unloadable (" + std::string(why) +
                       "); requesting transfer\n"),
              std::string::npos)
        << log;
}

TEST_F(NetplaySaveLoadTest, TheSaveIsStagedAtTheTargetTick) {
    g_np.local_slot = 1;
    g_np.barrier.state = kNpBarrierSaveCoord;
    g_np.barrier.slot = 2;
    g_np.barrier.target_tick = 1003;
    session_->sim_tick = 1002;
    np_maybe_stage_target_save();
    EXPECT_EQ(g_np.barrier.save_staged, 0);
    EXPECT_EQ(savestate_pending(), 0);

    session_->sim_tick = 1003;
    testing::internal::CaptureStderr();
    np_maybe_stage_target_save();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_np.barrier.save_staged, 1);
    EXPECT_EQ(savestate_pending(), 1);
    EXPECT_NE(log.find("kestrix: netplay guest save slot=2 — staging @ sim=1003 (target=1003)\n"), std::string::npos)
        << log;
    // Staged once.
    savestate_reset();
    np_maybe_stage_target_save();
    EXPECT_EQ(savestate_pending(), 0);

    // A refused request stays unstaged, to be tried on the next pass.
    g_np.barrier.save_staged = 0;
    savestate_set_title_blocked(1);
    testing::internal::CaptureStderr();
    np_maybe_stage_target_save();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_np.barrier.save_staged, 0);
    savestate_set_title_blocked(0);

    // Not in the save state, or the session not running: nothing.
    session_->link_state = RNET_LINK_CONNECTING;
    np_maybe_stage_target_save();
    EXPECT_EQ(g_np.barrier.save_staged, 0);
}

TEST_F(NetplaySaveLoadTest, EnteringLoadReadyAndTheBarrierQueries) {
    EXPECT_EQ(psx_netplay_in_load_barrier(), 0);
    g_np.barrier.state = kNpBarrierLoadApplying;
    g_np.barrier.expected_valid = 1;
    g_np.barrier.expected_slot = 4;
    g_np.barrier.load_ready_acked = 1;
    g_np.barrier.load_sync_committed = 1;
    g_np.admitted = 1;
    g_np.stage_latch = 1;
    g_np.staged_pad_valid = 1;
    g_np.live_pad_valid = 1;
    EXPECT_EQ(psx_netplay_in_load_barrier(), 1);

    np_enter_load_ready(4);
    const PsxNetplayBarrier& b = g_np.barrier;
    EXPECT_EQ(b.state, kNpBarrierLoadReady);
    EXPECT_EQ(b.slot, 4u);
    EXPECT_EQ(b.load_done, 1u);
    EXPECT_EQ(b.expected_matched, 1u);
    EXPECT_EQ(b.load_ready_acked, 0u);
    EXPECT_EQ(b.load_sync_committed, 0u);
    EXPECT_EQ(g_np.admitted, 0);
    EXPECT_EQ(g_np.stage_latch, 0);
    EXPECT_EQ(g_np.staged_pad_valid, 0);
    EXPECT_EQ(g_np.live_pad_valid, 0);

    // Another slot's expected load is not matched by this one.
    g_np.barrier.expected_matched = 0;
    np_enter_load_ready(5);
    EXPECT_EQ(g_np.barrier.expected_matched, 0u);

    g_np.barrier.load_apply_failed = 1;
    EXPECT_EQ(psx_netplay_consume_load_apply_failed(), 1);
    EXPECT_EQ(psx_netplay_consume_load_apply_failed(), 0);

    g_np.active = 0;
    EXPECT_EQ(psx_netplay_in_load_barrier(), 0);
}

TEST_F(NetplaySaveLoadTest, LoadSyncPadIsTheStagedPadOrNeutral) {
    PsxNetPad pad = np_load_sync_pad();
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_EQ(pad.mode, 1);
    EXPECT_EQ(pad.present, 1);
    EXPECT_EQ(pad.a0, 0x80);
    EXPECT_EQ(pad.a3, 0x80);

    g_np.staged_pad = PsxNetPad{0xBFFF, 0x10, 0x20, 0x30, 0x40, 0, 0};
    g_np.staged_pad_valid = 1;
    pad = np_load_sync_pad();
    EXPECT_EQ(pad.buttons, 0xBFFF);
    EXPECT_EQ(pad.mode, 0);
    EXPECT_EQ(pad.present, 1);
    EXPECT_EQ(pad.a0, 0x80);  // a digital pad's axes are centred
}

std::vector<uint8_t> slot_bytes(int slot) {
    uint8_t* bytes = nullptr;
    size_t size = 0;
    if (!savestate_read_slot(slot, &bytes, &size)) return {};
    std::vector<uint8_t> out(bytes, bytes + size);
    std::free(bytes);
    return out;
}

// The steps one peer runs, with a real machine saving and loading: what the
// pump sends and receives is played by the test.
class NetplaySaveLoadFlow : public NetplaySaveLoadTest {
protected:
    void SetUp() override {
        NetplaySaveLoadTest::SetUp();
        std::string why;
        ASSERT_TRUE(machine.boot(&why)) << why;
    }
    void TearDown() override {
        machine.shut();
        NetplaySaveLoadTest::TearDown();
    }
    void serve() { savestate_poll(&machine.cpu, machine.cpu.pc); }
    void run(int frames) {
        for (int f = 0; f < frames; ++f) ASSERT_TRUE(machine.run_frame());
    }
    // The log of one step.
    template <typename F>
    std::string logged(F f) {
        testing::internal::CaptureStderr();
        f();
        return testing::internal::GetCapturedStderr();
    }

    kxstate::GuestMachine machine;
};

TEST_F(NetplaySaveLoadFlow, GuestSavesAtTheTargetAndSkipsAMatchingTransfer) {
    g_np.local_slot = 1;
    session_->sim_tick = 1000;
    std::string log = logged([] { np_guest_arm_save(2, 1003); });
    EXPECT_EQ(log, "kestrix: netplay guest save slot=2 — armed target sim=1003\n");
    EXPECT_EQ(logged([] { np_guest_arm_save(2, 1003); }), "");
    EXPECT_EQ(np_guest_save_answer(), -1);

    run(5);
    session_->sim_tick = 1003;
    logged([] { np_maybe_stage_target_save(); });
    EXPECT_EQ(np_guest_save_answer(), -1);  // not written yet
    serve();
    log = logged([this] { EXPECT_EQ(np_guest_save_answer(), 1); });
    EXPECT_NE(log.find("kestrix: netplay guest save slot=2 — local write done @ target sim pc=0x"), std::string::npos)
        << log;
    EXPECT_EQ(np_guest_save_answer(), -1);  // answered once

    // The host's hash probe with the same bytes: no transfer.
    const std::vector<uint8_t> saved = slot_bytes(2);
    ASSERT_FALSE(saved.empty());
    log = logged([&] {
        EXPECT_EQ(np_guest_hash_probe(0, 2, uint32_t(saved.size()), rnet_checksum(saved.data(), saved.size())), 1);
    });
    EXPECT_EQ(log, "kestrix: netplay guest save slot=2 — hashes match, skip transfer\n");
    EXPECT_EQ(g_np.barrier.state, kNpBarrierNone);

    // A different probe waits for the file, which lands in the slot.
    g_np.barrier.state = kNpBarrierNone;
    EXPECT_EQ(np_guest_hash_probe(0, 2, 5, 1), 0);
    EXPECT_EQ(g_np.barrier.state, kNpBarrierSaveXfer);
    std::vector<uint8_t> host = saved;
    host[host.size() / 2] ^= 1;
    log = logged([&] { EXPECT_EQ(np_guest_take_saved_slot(2, host.data(), host.size()), 1); });
    EXPECT_EQ(log, "kestrix: netplay guest save slot=2 — synced (" + std::to_string(host.size()) + " bytes)\n");
    EXPECT_EQ(slot_bytes(2), host);
    EXPECT_EQ(g_np.barrier.state, kNpBarrierNone);

    // A slot byte above 11 is answered no and its file is never written.
    EXPECT_EQ(np_guest_hash_probe(0, 200, uint32_t(host.size()), rnet_checksum(host.data(), host.size())), 0);
    EXPECT_EQ(np_guest_take_saved_slot(200, host.data(), host.size()), 0);
    EXPECT_EQ(np_guest_take_saved_slot(12, host.data(), host.size()), 0);
    EXPECT_EQ(savestate_slot_exists(12), 0);
    EXPECT_EQ(g_np.barrier.state, kNpBarrierNone);
}

TEST_F(NetplaySaveLoadFlow, HostSeesItsOwnWriteOrItsFailure) {
    g_np.local_slot = 0;
    g_np.barrier.state = kNpBarrierSaveCoord;
    g_np.barrier.slot = 6;
    g_np.barrier.target_tick = 10;
    session_->sim_tick = 10;
    logged([] { np_maybe_stage_target_save(); });
    EXPECT_EQ(np_host_save_written(), -1);
    run(3);
    serve();
    EXPECT_EQ(np_host_save_written(), 1);
    EXPECT_EQ(g_np.barrier.state, kNpBarrierSaveCoord);
    // A guest that differs gets the file; the slot loads here.
    g_np.barrier.state = kNpBarrierSaveProbe;
    EXPECT_EQ(np_host_save_probe_answered(0), 1);
    uint32_t size = 0, digest = 0;
    EXPECT_EQ(np_host_load_check(6, &size, &digest), 1);
    EXPECT_EQ(size, slot_bytes(6).size());
    g_np.barrier.state = kNpBarrierSaveCoord;

    // A save the service drops is a failure that ends the barrier.
    g_np.barrier.save_staged = 0;
    logged([] { np_maybe_stage_target_save(); });
    savestate_set_title_blocked(1);
    const std::string log = logged([] { EXPECT_EQ(np_host_save_written(), 0); });
    savestate_set_title_blocked(0);
    EXPECT_EQ(log, "kestrix: netplay save slot=6 — local write failed (no safe resume PC) — aborting\n");
    EXPECT_EQ(g_np.barrier.state, kNpBarrierNone);
    EXPECT_EQ(g_np.barrier.save_staged, 0u);
}

TEST_F(NetplaySaveLoadFlow, GuestLoadsAMatchingSlotAndOnlyMirrorsTheRacingFile) {
    g_np.local_slot = 1;
    run(5);
    ASSERT_EQ(savestate_request_save_protocol(4), 1);
    serve();
    const std::vector<uint8_t> bytes = slot_bytes(4);
    ASSERT_FALSE(bytes.empty());
    const uint64_t saved = kxstate::GuestMachine::digest();
    const uint32_t digest = rnet_checksum(bytes.data(), bytes.size());
    run(5);

    std::string log = logged([&] { EXPECT_EQ(np_guest_hash_probe(1, 4, uint32_t(bytes.size()), digest), 1); });
    EXPECT_EQ(log, "kestrix: netplay guest load slot=4 — hashes match, applying…\n");
    EXPECT_EQ(g_np.barrier.state, kNpBarrierLoadApplying);
    EXPECT_EQ(g_np.barrier.expected_slot, 4);
    EXPECT_EQ(np_poll_local_load(), 0);
    serve();
    EXPECT_EQ(kxstate::GuestMachine::digest(), saved);
    log = logged([this] { EXPECT_EQ(np_poll_local_load(), 1); });
    EXPECT_EQ(log, "kestrix: netplay guest load slot=4 — applied, waiting for host…\n");
    EXPECT_EQ(g_np.barrier.state, kNpBarrierLoadReady);
    EXPECT_EQ(g_np.barrier.expected_matched, 1u);

    // The host's file arrives after the ready probe: it is only mirrored.
    run(2);
    const uint64_t later = kxstate::GuestMachine::digest();
    log = logged([&] { EXPECT_EQ(np_take_load_transfer(4, bytes.data(), bytes.size()), 2); });
    EXPECT_NE(log.find("skipping duplicate restore"), std::string::npos) << log;
    EXPECT_EQ(savestate_pending(), 0);
    serve();
    EXPECT_EQ(kxstate::GuestMachine::digest(), later);
    EXPECT_EQ(g_np.barrier.state, kNpBarrierLoadReady);
}

TEST_F(NetplaySaveLoadFlow, GuestLoadsTheHostsFileOrEndsTheMatchOnAFailedApply) {
    g_np.local_slot = 1;
    run(5);
    ASSERT_EQ(savestate_request_save_protocol(0), 1);
    serve();
    const std::vector<uint8_t> host = slot_bytes(0);
    std::remove(savestate_slot_path(0).c_str());
    const uint64_t saved = kxstate::GuestMachine::digest();
    run(5);

    // The guest has no such slot: it waits for the file.
    std::string log = logged([&] {
        EXPECT_EQ(np_guest_hash_probe(1, 0, uint32_t(host.size()), rnet_checksum(host.data(), host.size())), 0);
    });
    EXPECT_EQ(log, "kestrix: netplay guest load slot=0 — hash miss, waiting for transfer…\n");
    EXPECT_EQ(g_np.barrier.state, kNpBarrierLoadXfer);
    log = logged([&] { EXPECT_EQ(np_take_load_transfer(0, host.data(), host.size()), 1); });
    EXPECT_EQ(log, "kestrix: netplay load slot=0 — applying after transfer…\n");
    EXPECT_EQ(slot_bytes(0), host);  // mirrored into the slot
    serve();
    EXPECT_EQ(kxstate::GuestMachine::digest(), saved);
    logged([this] { EXPECT_EQ(np_poll_local_load(), 1); });
    EXPECT_EQ(g_np.barrier.state, kNpBarrierLoadReady);

    // Damaged bytes stage, fail to apply and end the barrier with the flag set.
    std::vector<uint8_t> bad = host;
    bad[bad.size() / 3] ^= 0x40;
    g_np.barrier.state = kNpBarrierLoadXfer;
    logged([&] { EXPECT_EQ(np_take_load_transfer(0, bad.data(), bad.size()), 1); });
    run(1);
    const uint64_t before = kxstate::GuestMachine::digest();
    logged([this] { serve(); });
    EXPECT_EQ(kxstate::GuestMachine::digest(), before);
    log = logged([this] { EXPECT_EQ(np_poll_local_load(), -1); });
    EXPECT_EQ(log, "kestrix: netplay load slot=0 — apply failed (incompatible or missing .pst) — aborting barrier\n");
    EXPECT_EQ(g_np.barrier.state, kNpBarrierNone);
    EXPECT_EQ(psx_netplay_consume_load_apply_failed(), 1);

    // Slot bytes above 11 and empty files are dropped.
    g_np.barrier.state = kNpBarrierLoadXfer;
    EXPECT_EQ(np_take_load_transfer(12, host.data(), host.size()), 0);
    EXPECT_EQ(g_np.barrier.state, kNpBarrierNone);
    EXPECT_EQ(np_take_load_transfer(1, host.data(), 0), 0);
    EXPECT_EQ(savestate_pending(), 0);
}

TEST_F(NetplaySaveLoadTest, HostRequestSteps) {
    EXPECT_EQ(np_request_verdict(np_request_facts(1)), kNpRequestSwallowed);  // cards not agreed yet
    g_np.barrier.cards_agreed = 1;
    EXPECT_EQ(np_request_verdict(np_request_facts(1)), kNpRequestStart);
    EXPECT_EQ(np_request_verdict(np_request_facts(0)), kNpRequestSwallowed);
    g_np.local_slot = 2;
    EXPECT_EQ(np_request_verdict(np_request_facts(1)), kNpRequestSwallowed);
    g_np.local_slot = 0;
    session_->link_state = RNET_LINK_CONNECTING;
    EXPECT_EQ(np_request_verdict(np_request_facts(1)), kNpRequestNotOurs);
    session_->link_state = RNET_LINK_RUNNING;

    testing::internal::CaptureStderr();
    np_host_arm_save(np_clamp_slot(15), np_save_target_tick(1000, 4), 1000);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "kestrix: netplay save slot=11 — coordinating local writes (target sim=1006, now=1000)…\n");
    EXPECT_EQ(g_np.barrier.state, kNpBarrierSaveCoord);
    EXPECT_EQ(g_np.barrier.slot, 11u);
    EXPECT_EQ(g_np.barrier.target_tick, 1006u);

    // The guests' answers to the save's hash probe.
    testing::internal::CaptureStderr();
    EXPECT_EQ(np_host_save_probe_answered(1), 0);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "kestrix: netplay save slot=11 — hashes match, skip transfer\n");
    EXPECT_EQ(g_np.barrier.state, kNpBarrierNone);
    g_np.barrier.state = kNpBarrierSaveProbe;
    testing::internal::CaptureStderr();
    EXPECT_EQ(np_host_save_probe_answered(0), 0);  // no save pc: nothing worth sending
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "kestrix: netplay save slot=11 — refusing null-PC transfer\n");
    EXPECT_EQ(g_np.barrier.state, kNpBarrierNone);

    // Loads: a slot this build cannot load is refused with the reason.
    const uint8_t junk[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(savestate_write_slot(2, junk, sizeof junk));
    uint32_t size = 0, digest = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(np_host_load_check(3, &size, &digest), 0);
    EXPECT_EQ(np_host_load_check(2, &size, &digest), 0);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrix: netplay load slot=3 refused — missing (resave with this build: Shift+F4)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("kestrix: netplay load slot=2 refused — "), std::string::npos) << log;
    EXPECT_EQ(g_np.barrier.state, kNpBarrierNone);

    testing::internal::CaptureStderr();
    g_np.barrier.load_apply_failed = 1;
    np_host_arm_load(2, 77);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "kestrix: netplay load slot=2 — hash probe (77 bytes)\n");
    EXPECT_EQ(g_np.barrier.state, kNpBarrierLoadProbe);
    EXPECT_EQ(g_np.barrier.load_apply_failed, 0u);

    EXPECT_EQ(np_host_load_probe_answered(0), 1);  // the file goes out
    EXPECT_EQ(g_np.barrier.state, kNpBarrierLoadProbe);
    testing::internal::CaptureStderr();
    EXPECT_EQ(np_host_load_probe_answered(1), 0);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "kestrix: netplay load slot=2 — hashes match, applying…\n");
    EXPECT_EQ(g_np.barrier.state, kNpBarrierLoadApplying);
    EXPECT_EQ(savestate_pending(), 1);

    // The guests apply it while this side cannot: the match must end.
    savestate_reset();
    g_np.barrier.state = kNpBarrierLoadProbe;
    savestate_set_title_blocked(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(np_host_load_probe_answered(1), 0);
    testing::internal::GetCapturedStderr();
    savestate_set_title_blocked(0);
    EXPECT_EQ(g_np.barrier.state, kNpBarrierNone);
    EXPECT_EQ(psx_netplay_consume_load_apply_failed(), 1);
}

TEST_F(NetplaySaveLoadTest, CardProbeAndTransferAgreeTheCards) {
    kxtest::TempDir cards;
    memcard_init(cards.path().c_str());
    uint32_t size = 0, digest = 0;
    ASSERT_EQ(np_mc_blob_crc(&size, &digest), 1);
    g_np.local_slot = 1;
    EXPECT_EQ(np_guest_card_probe_answer(size, digest ^ 1), 0);
    EXPECT_EQ(g_np.barrier.cards_agreed, 0u);
    EXPECT_EQ(np_guest_card_probe_answer(size, digest), 1);
    EXPECT_EQ(g_np.barrier.cards_agreed, 1u);

    // A guest that cannot apply the host's blob stays without agreed cards.
    g_np.barrier.cards_agreed = 0;
    g_np.barrier.state = kNpBarrierMcXfer;
    std::vector<uint8_t> blob(kNpMcBlobSize - 1, 0);
    EXPECT_EQ(np_take_card_transfer(blob.data(), blob.size()), 0);
    EXPECT_EQ(g_np.barrier.cards_agreed, 0u);
    EXPECT_EQ(g_np.barrier.state, kNpBarrierNone);
    blob.assign(kNpMcBlobSize, 0);
    EXPECT_EQ(np_take_card_transfer(blob.data(), blob.size()), 1);
    EXPECT_EQ(g_np.barrier.cards_agreed, 1u);

    // The host's own transfer finishing agrees them.
    g_np.local_slot = 0;
    g_np.barrier.cards_agreed = 0;
    EXPECT_EQ(np_take_card_transfer(nullptr, 0), 1);
    EXPECT_EQ(g_np.barrier.cards_agreed, 1u);
    memcard_init(nullptr);
}

}  // namespace netplay_saveload_test
