// End to end: interactive host frames sample a held virtual button into the
// controller port, and a guest program that polls the pad through the
// serial-port registers finds it in the bytes it reads.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/host_clock.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/psx_abi.h"
#include "host/frame_pacing.h"
#include "pad_fixture.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"

namespace pad_guest_test {
namespace {

uint64_t g_clock_ns = 1'000'000'000ull;
uint64_t fake_now(void*) { return g_clock_ns += 1000; }
void fake_sleep(uint32_t us, void*) { g_clock_ns += uint64_t(us) * 1000u; }

uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

class PadGuestTest : public kxtest::PadFixture {
protected:
    void SetUp() override {
        PadFixture::SetUp();
        if (IsSkipped()) return;
        base_host_clock_set_source(fake_now, nullptr);
        host_pacing_set_sleep_source(fake_sleep, nullptr);
    }
    void TearDown() override {
        base_host_clock_set_source(nullptr, nullptr);
        host_pacing_set_sleep_source(nullptr, nullptr);
        psx_cycles_reset_for_boot();
        PadFixture::TearDown();
    }
    // Runs the pad-reading program once; returns the five bytes it received.
    std::vector<int> guest_reads_pad() {
        std::ifstream in(KX_GUEST_DIR "/pad_read.exe", std::ios::binary);
        EXPECT_TRUE(in) << "guest program missing";
        const std::vector<uint8_t> exe((std::istreambuf_iterator<char>(in)), {});
        if (exe.size() < 0x800u) return {};
        const uint32_t entry = le32(exe, 0x10), load = le32(exe, 0x18), size = le32(exe, 0x1C);
        if (uint64_t(size) + 0x800u > exe.size()) return {};
        for (uint32_t i = 0; i < size; ++i) psx_write_byte(load + i, exe[0x800 + i]);
        for (uint32_t i = 0; i < 11; ++i) psx_write_byte(0x80180000u + i, 0xEE);
        CPUState cpu = kx_guest_cpu();
        cpu.gpr[29] = 0x801FFFF0u;
        std::string error;
        EXPECT_TRUE(kx_guest_use_interpreter_backend(error)) << error;
        const KxGuestRun run = kx_guest_run_to_exit(cpu, entry, 5000000);
        EXPECT_EQ(run.unsupported, "");
        EXPECT_TRUE(run.finished);
        std::vector<int> rx;
        for (uint32_t i = 0; i < 5; ++i) rx.push_back(psx_read_byte(0x80180000u + i));
        return rx;
    }
};

TEST_F(PadGuestTest, HeldVirtualButtonReachesTheGuestsPadPoll) {
    static const std::string bios = kx_write_temp_image(kx_synthetic_bios(5), "kx-pad-guest-bios");
    psx_mod_set_main_ram_8mb(0);
    ASSERT_EQ(memory_init(bios.c_str()), 0);
    psx_cycles_reset_for_boot();
    interrupts_init();
    sio_test_set_sync_rx(0);
    sio_init();

    auto& pad = attach();
    set_player_device(&g_players[0], "auto", kPadModelDigital);
    testing::internal::CaptureStdout();
    refresh_player_devices();  // opens the pad and presents a digital pad on port 0
    testing::internal::GetCapturedStdout();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    ASSERT_EQ(sio_get_pad_connected(0), 1);

    g_host_modes.headless = false;
    sdl_vblank_present_body();
    EXPECT_EQ(guest_reads_pad(), (std::vector<int>{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));

    pad.button(SDL_GAMEPAD_BUTTON_SOUTH);
    pad.button(SDL_GAMEPAD_BUTTON_START);
    sdl_vblank_present_body();
    EXPECT_EQ(guest_reads_pad(), (std::vector<int>{0xFF, 0x41, 0x5A, 0xF7, 0xBF}));

    // A headless frame never reads host devices.
    g_host_modes.headless = true;
    sdl_vblank_present_body();
    EXPECT_EQ(guest_reads_pad(), (std::vector<int>{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
}

}  // namespace
}  // namespace pad_guest_test
