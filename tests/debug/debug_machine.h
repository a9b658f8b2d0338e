// A debug-server fixture over a booted machine: bus on a synthetic BIOS,
// devices reset, a registered CPU, and a frame step that reads the pad
// overrides as the host frame does.
#pragma once
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/exec_services.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "debug/debug_commands.h"
#include "core/debug_hooks.h"
#include "debug_client.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "host/host_boot.h"
#include "core/frame_counter.h"
#include "state/savestate.h"
#include "state/session_services.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"

namespace kxdbg {

class DebugMachineTest : public DebugServerTest {
protected:
    void SetUp() override {
        static const std::string bios = kx_write_temp_image(kx_synthetic_bios(3), "kx-debug-bios");
        psx_mod_set_main_ram_8mb(0);
        ASSERT_EQ(memory_init(bios.c_str()), 0);
        psx_cycles_reset_for_boot();
        psx_hle_ring_reset();
        psx_disc_tray_reset_session();
        timers_init();
        dma_init();
        sio_init();
        spu_init();
        mdec_init();
        gpu_init();
        cpu_ = kx_guest_cpu();
        debug_server_set_cpu(&cpu_);
        debug_input_reset();
        savestate_reset();
        s_frame_count = 0;
        DebugServerTest::SetUp();
    }
    void TearDown() override {
        DebugServerTest::TearDown();
        debug_server_set_cpu(nullptr);
        debug_input_reset();
        savestate_reset();
    }

    nlohmann::json ask(const std::string& line) {
        const std::string reply = request(line + "\n");
        return nlohmann::json::parse(reply, nullptr, false);
    }
    std::string error_of(const std::string& line) {
        const nlohmann::json j = ask(line);
        if (j.is_discarded() || !j.contains("error")) return "<no error>";
        return j["error"].get<std::string>();
    }

    // One emulated frame as the host frame sees the overrides.
    struct FrameWords {
        int p1;
        int p2;
    };
    FrameWords frame() {
        const FrameWords w{debug_server_get_input_override(), debug_server_get_input_override_port2()};
        s_frame_count += 1;
        return w;
    }

    CPUState cpu_{};
};

// The reply's keys in the order sent.
inline std::string reply_keys_of(const std::string& reply) {
    const nlohmann::ordered_json o = nlohmann::ordered_json::parse(reply, nullptr, false);
    std::string out;
    for (auto it = o.begin(); it != o.end(); ++it) out += it.key() + ",";
    return out;
}

}  // namespace kxdbg
