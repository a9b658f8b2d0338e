// Shared check of a projection-set reset: after `reset` the frame captured
// before it is nothing to match, and a set capturing when it runs loses the
// geometry unit's hook.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "exec/abi/cpu_state.h"
#include "gpu/projection_hook.h"
#include "render/gl/projection_capture.h"

inline void expect_projection_sets_start_over(void (*reset)()) {
    PSXProjectionSet* set = psx_projection_create(4);
    ASSERT_NE(set, nullptr);
    auto frame = [set](int32_t tx) {
        psx_projection_capture_begin(set);
        CPUState cpu{};
        cpu.gte_ctrl[0] = cpu.gte_ctrl[2] = cpu.gte_ctrl[4] = 4096;  // identity rotation
        cpu.gte_ctrl[5] = uint32_t(tx);
        cpu.gte_data[0] = 0x00100020u;
        if (g_psx_projection_command) g_psx_projection_command(&cpu, 0x00180001u);  // RTPS
        psx_projection_capture_end(set, 1, 1000.0);
        PSXProjectionStats st{};
        psx_projection_stats(set, &st);
        return st;
    };
    frame(0);
    EXPECT_EQ(frame(5).blended, 1u) << "consecutive frames match";
    reset();
    const PSXProjectionStats after = frame(10);
    EXPECT_EQ(after.entries, 1u);
    EXPECT_EQ(after.unmatched, 1u);
    EXPECT_EQ(after.blended, 0u);
    psx_projection_capture_begin(set);
    EXPECT_NE(g_psx_projection_command, nullptr);
    reset();
    EXPECT_EQ(g_psx_projection_command, nullptr);
    psx_projection_capture_end(set, 1, 1000.0);
    psx_projection_destroy(set);
}
