// The quick slot: slot 12 of the save-state store, saved and loaded through
// the same requests as the numbered slots, in a file of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/state_services.h"
#include "guest_machine.h"
#include "state/savestate.h"
#include "state/session_services.h"
#include "support/config_fixtures.h"

namespace fs = std::filesystem;

namespace {

using kxstate::GuestMachine;

TEST(SavestateQuickSlot, SavesAndLoadsBesideTheNumberedSlots) {
    GuestMachine machine;
    std::string why;
    ASSERT_TRUE(machine.boot(&why)) << why;
    kxtest::TempDir dir;
    savestate_set_dir(dir.path().c_str());
    savestate_set_title_blocked(0);
    savestate_reset();

    const std::string quick = savestate_slot_path(SAVESTATE_QUICK_SLOT);
    EXPECT_EQ(quick, (dir.path() / "quick.kxstate").string());
    for (int slot = 0; slot < SAVESTATE_SLOT_COUNT; ++slot) EXPECT_NE(savestate_slot_path(slot), quick);
    EXPECT_EQ(savestate_slot_path(13), "");
    EXPECT_EQ(savestate_slot_path(-1), "");
    EXPECT_EQ(savestate_request_save(13), 0);
    EXPECT_EQ(savestate_slot_exists(SAVESTATE_QUICK_SLOT), 0);

    for (int f = 0; f < 20; ++f) ASSERT_TRUE(machine.run_frame());
    const uint64_t saved = GuestMachine::digest();
    ASSERT_EQ(savestate_request_save(SAVESTATE_QUICK_SLOT), 1);
    EXPECT_NE(g_psx_savestate_pending & PSX_PENDING_SLOT, 0);
    savestate_poll(&machine.cpu, machine.cpu.pc);
    EXPECT_EQ(g_psx_savestate_pending, 0);
    ASSERT_EQ(savestate_slot_exists(SAVESTATE_QUICK_SLOT), 1);
    for (int slot = 0; slot < SAVESTATE_SLOT_COUNT; ++slot) EXPECT_EQ(savestate_slot_exists(slot), 0) << slot;

    for (int f = 0; f < 20; ++f) ASSERT_TRUE(machine.run_frame());
    ASSERT_NE(GuestMachine::digest(), saved);
    ASSERT_EQ(savestate_request_load(SAVESTATE_QUICK_SLOT), 1);
    savestate_poll(&machine.cpu, machine.cpu.pc);
    EXPECT_EQ(GuestMachine::digest(), saved);
    SavestateStatus st{};
    savestate_get_status(&st);
    EXPECT_EQ(st.slot, SAVESTATE_QUICK_SLOT);
    EXPECT_EQ(st.result, 1);

    savestate_set_dir(nullptr);
    machine.shut();
}

}  // namespace
