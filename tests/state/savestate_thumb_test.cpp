// A saved slot keeps a picture of what the display showed beside it, which
// the slot browsers read back; a missing or damaged picture reads as none.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/state_services.h"
#include "gpu/gpu.h"
#include "guest_machine.h"
#include "state/savestate.h"
#include "state/session_services.h"
#include "support/config_fixtures.h"

namespace fs = std::filesystem;

namespace {

using kxstate::GuestMachine;

constexpr int kW = 128, kH = 96;

TEST(SavestateThumb, SavedSlotShowsTheDisplayedPicture) {
    GuestMachine machine;
    std::string why;
    ASSERT_TRUE(machine.boot(&why)) << why;
    kxtest::TempDir dir;
    savestate_set_dir(dir.path().c_str());
    savestate_set_title_blocked(0);
    savestate_reset();

    std::vector<uint32_t> thumb(size_t(kW) * kH, 0);
    EXPECT_EQ(savestate_read_thumb(0, thumb.data(), kW, kH), 0) << "nothing saved yet";
    for (int f = 0; f < 30; ++f) ASSERT_TRUE(machine.run_frame());
    ASSERT_EQ(savestate_request_save(0), 1);
    savestate_poll(&machine.cpu, machine.cpu.pc);
    ASSERT_EQ(savestate_slot_exists(0), 1);

    ASSERT_EQ(savestate_read_thumb(0, thumb.data(), kW, kH), 1);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_FALSE(info.disabled);
    ASSERT_GT(info.width, 0);
    ASSERT_GT(info.height, 0);
    bool varied = false;
    for (int y = 0; y < kH; y += 7) {
        for (int x = 0; x < kW; x += 5) {
            const uint32_t sx = uint32_t(x * info.width / kW), sy = uint32_t(y * info.height / kH);
            ASSERT_EQ(thumb[size_t(y) * kW + x], 0xFF000000u | gpu_display_pixel_argb(&info, sx, sy)) << x << "," << y;
            varied = varied || thumb[size_t(y) * kW + x] != thumb[0];
        }
    }
    EXPECT_TRUE(varied) << "the guest program draws a picture, not one colour";

    // Only the browser's size, and only slots that hold a picture.
    EXPECT_EQ(savestate_read_thumb(0, thumb.data(), 64, 48), 0);
    EXPECT_EQ(savestate_read_thumb(0, nullptr, kW, kH), 0);
    EXPECT_EQ(savestate_read_thumb(1, thumb.data(), kW, kH), 0);
    EXPECT_EQ(savestate_read_thumb(-1, thumb.data(), kW, kH), 0);

    // A damaged picture file is no picture.
    const fs::path file = dir.path() / "slot0.thumb";
    ASSERT_TRUE(fs::exists(file));
    const std::string good = kxtest::read_text(file);
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string other_size = good;
    other_size[4] = 64;
    const Case cases[] = {
        {"cut short", good.substr(0, good.size() - 4)},
        {"longer", good + "xxxx"},
        {"not a thumbnail", "PNG!" + good.substr(4)},
        {"another size", other_size},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        dir.write("slot0.thumb", c.bytes);
        EXPECT_EQ(savestate_read_thumb(0, thumb.data(), kW, kH), 0) << c.name;
    }

    savestate_set_dir(nullptr);
    machine.shut();
}

}  // namespace
