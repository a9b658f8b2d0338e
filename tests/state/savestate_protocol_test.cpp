// The save-slot services netplay drives: protocol requests by slot and by
// bytes, their one-shot outcomes, slot reads, writes and compatibility.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/state_services.h"
#include "guest_machine.h"
#include "state/savestate.h"
#include "state/session_services.h"
#include "support/config_fixtures.h"

namespace savestate_protocol_test {

using kxstate::GuestMachine;

std::vector<uint8_t> read_slot(int slot) {
    uint8_t* bytes = nullptr;
    size_t size = 0;
    if (!savestate_read_slot(slot, &bytes, &size)) return {};
    std::vector<uint8_t> out(bytes, bytes + size);
    std::free(bytes);
    return out;
}

class SavestateProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(machine.boot(&why)) << why;
        savestate_set_dir(dir.path().c_str());
        savestate_set_title_blocked(0);
        savestate_reset();
    }
    void TearDown() override {
        savestate_reset();
        savestate_set_title_blocked(0);
        savestate_set_dir(nullptr);
        machine.shut();
    }
    void serve() { savestate_poll(&machine.cpu, machine.cpu.pc); }
    void run(int frames) {
        for (int f = 0; f < frames; ++f) ASSERT_TRUE(machine.run_frame());
    }

    GuestMachine machine;
    kxtest::TempDir dir;
};

TEST_F(SavestateProtocol, SaveThenLoadBySlotAndByBytes) {
    run(10);
    const uint64_t saved = GuestMachine::digest();
    ASSERT_EQ(savestate_request_save_protocol(3), 1);
    EXPECT_EQ(savestate_pending(), 1);
    serve();
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(savestate_take_save_failed(), 0);
    EXPECT_NE(savestate_last_save_pc(), 0u);
    const std::vector<uint8_t> bytes = read_slot(3);
    ASSERT_FALSE(bytes.empty());
    char reason[64] = "x";
    EXPECT_EQ(savestate_slot_compatible(3, reason, sizeof reason), 1);
    EXPECT_STREQ(reason, "");

    // By slot: the outcome is reported once.
    run(10);
    ASSERT_NE(GuestMachine::digest(), saved);
    ASSERT_EQ(savestate_request_load_protocol(3), 1);
    serve();
    EXPECT_EQ(GuestMachine::digest(), saved);
    EXPECT_EQ(savestate_take_load_completed(), 1);
    EXPECT_EQ(savestate_take_load_completed(), 0);
    EXPECT_EQ(savestate_take_load_failed(), 0);

    // By bytes, as a peer's slot arrives: no slot file is touched.
    run(10);
    ASSERT_NE(GuestMachine::digest(), saved);
    ASSERT_EQ(savestate_request_load_blob_protocol(bytes.data(), bytes.size()), 1);
    serve();
    EXPECT_EQ(GuestMachine::digest(), saved);
    EXPECT_EQ(savestate_take_load_completed(), 1);
    for (int slot = 0; slot < SAVESTATE_SLOT_COUNT; ++slot) {
        if (slot != 3) EXPECT_EQ(savestate_slot_exists(slot), 0) << slot;
    }

    // The same bytes written into another slot load as well.
    ASSERT_TRUE(savestate_write_slot(7, bytes.data(), bytes.size()));
    EXPECT_EQ(read_slot(7), bytes);
    EXPECT_EQ(savestate_slot_compatible(7, reason, sizeof reason), 1);
}

TEST_F(SavestateProtocol, DamagedBytesFailOnceAndLeaveTheMachine) {
    run(5);
    ASSERT_EQ(savestate_request_save_protocol(0), 1);
    serve();
    std::vector<uint8_t> bytes = read_slot(0);
    ASSERT_GT(bytes.size(), 64u);
    bytes[bytes.size() / 2] ^= 0x5A;
    run(5);
    const uint64_t before = GuestMachine::digest();

    ASSERT_EQ(savestate_request_load_blob_protocol(bytes.data(), bytes.size()), 1);
    serve();
    EXPECT_EQ(GuestMachine::digest(), before);
    EXPECT_EQ(savestate_take_load_completed(), 0);
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(savestate_take_load_failed(), 0);

    ASSERT_TRUE(savestate_write_slot(1, bytes.data(), bytes.size()));
    char reason[96] = "";
    EXPECT_EQ(savestate_slot_compatible(1, reason, sizeof reason), 0);
    EXPECT_STRNE(reason, "");
    EXPECT_STRNE(reason, "missing");
    EXPECT_EQ(savestate_slot_compatible(2, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "missing");
    EXPECT_EQ(savestate_slot_compatible(13, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "not_configured");
}

TEST_F(SavestateProtocol, RefusalsQueueNothing) {
    const uint8_t one = 1;
    struct Case {
        const char* name;
        int accepted;
    };
    const Case cases[] = {
        {"save slot 13", savestate_request_save_protocol(13)},
        {"save slot -1", savestate_request_save_protocol(-1)},
        {"load slot 13", savestate_request_load_protocol(13)},
        {"blob null", savestate_request_load_blob_protocol(nullptr, 4)},
        {"blob empty", savestate_request_load_blob_protocol(&one, 0)},
        {"blob over 16 MiB", savestate_request_load_blob_protocol(&one, (size_t(16) << 20) + 1)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.accepted, 0) << c.name;
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_FALSE(savestate_write_slot(13, &one, 1));
    EXPECT_FALSE(savestate_write_slot(0, &one, 0));
    uint8_t* bytes = reinterpret_cast<uint8_t*>(1);
    size_t size = 9;
    EXPECT_EQ(savestate_read_slot(0, &bytes, &size), 0);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(size, 0u);

    // One request at a time: a second would take the first one's outcome.
    ASSERT_EQ(savestate_request_save_protocol(2), 1);
    EXPECT_EQ(savestate_request_save_protocol(4), 0);
    EXPECT_EQ(savestate_request_load_protocol(2), 0);

    // Blocking the title drops the pending save, which then reads as failed.
    savestate_set_title_blocked(1);
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(g_psx_savestate_pending & PSX_PENDING_SLOT, 0);
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_EQ(savestate_request_save_protocol(2), 0);
    EXPECT_EQ(savestate_request_load_protocol(2), 0);
    serve();
    EXPECT_EQ(savestate_slot_exists(2), 0);
}

}  // namespace savestate_protocol_test
