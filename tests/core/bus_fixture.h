// Boots the bus on a synthetic BIOS image and puts every flag the bus reads
// back to its idle value, so tests start from the same machine.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/mmio.h"
#include "core/scheduler.h"
#include "core/debug_hooks.h"
#include "core/device_regs.h"
#include "core/exec_services.h"
#include "core/render_pass.h"
#include "support/synthetic_bios.h"

class BusTest : public ::testing::Test {
protected:
    static std::vector<uint8_t>& plain_image() {
        static std::vector<uint8_t> img = kx_synthetic_bios(7);
        return img;
    }
    static const std::string& plain_path() {
        static std::string p = kx_write_temp_image(plain_image(), "kx-bios-plain");
        return p;
    }

    void boot(bool ram_8mb = false, const std::string& path = plain_path()) {
        psx_mod_set_main_ram_8mb(ram_8mb ? 1 : 0);
        memory_set_sr_ptr(nullptr);
        memory_set_cache_ctrl(0);
        ASSERT_EQ(memory_init(path.c_str()), 0);
        psx_cycles_reset_for_boot();
        psx_scheduler_set_test_device(nullptr, nullptr);
        fntrace_set_game_started(0);
        dirty_ram_unregister_text_image();
        memory_set_low_ram_view_old(0);
        g_debug_last_store_pc = 0;
        g_dma_exec_depth = 0;
        psx_store_watch_refresh();
        g_dma_initiator_pc = 0;
        g_host_store_depth = 0;
        psx_store_watch_refresh();
        g_psx_track_last_store = 0;
        psx_store_watch_refresh();
        g_guest_last_store_addr = 0xFFFFFFFFu;
    }

    void SetUp() override { boot(); }
    void TearDown() override {
        memory_set_sr_ptr(nullptr);
        psx_ram_reset_size_request();
        psx_scheduler_set_test_device(nullptr, nullptr);
        fntrace_set_game_started(0);
    }

    static uint32_t ram_word(uint32_t off) {
        uint32_t v;
        std::memcpy(&v, memory_get_ram_ptr() + off, 4);
        return v;
    }
};
