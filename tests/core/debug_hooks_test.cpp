#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/debug_hooks.h"

namespace {

// Restores the table the test program started with.
struct HooksScope {
    const DebugHooks* saved = g_debug_hooks;
    ~HooksScope() { debug_hooks_set(saved); }
};

std::string ring_json(DebugRingJsonFn writer) {
    std::FILE* f = std::tmpfile();
    writer(f, 16);
    std::rewind(f);
    char text[16] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    return std::string(text, n);
}

// Without a debug server the machine still counts frames, reads no input
// override, sees no listener and writes empty rings into the freeze dump.
TEST(DebugHooks, DefaultsAnswerAsWithoutADebugServer) {
    HooksScope scope;
    debug_hooks_set(nullptr);
    const DebugHooks& h = *g_debug_hooks;
    ASSERT_EQ(&h, debug_hooks_defaults());

    const uint64_t frame = s_frame_count;
    h.record_frame(0);
    EXPECT_EQ(s_frame_count, frame + 1);
    s_frame_count = frame;

    int listening = 7, port = 7, error = 7;
    h.get_status(&listening, &port, &error);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(error, 0);
    h.get_status(nullptr, nullptr, nullptr);

    EXPECT_EQ(h.get_input_override(), -1);
    EXPECT_EQ(h.get_input_override_port2(), -1);
    EXPECT_FALSE(h.input_override_active());
    EXPECT_EQ(h.dirty_break_maybe_pause(0x80010000u, nullptr), 0);
    EXPECT_EQ(h.unknown_seq_get(), 0u);
    EXPECT_EQ(h.tcp_clients_dropped(), 0u);
    char profile[8] = "x";
    EXPECT_EQ(h.ce_profile_json(profile, sizeof profile), 0);
    EXPECT_STREQ(profile, "");

    const DebugRingJsonFn rings[] = {
        h.freeze_dump_wtrace_all_json,   h.freeze_dump_wtrace_json,        h.freeze_dump_frame_history_json,
        h.freeze_dump_sio_pc_json,       h.freeze_dump_thread_trace_json,  h.freeze_dump_restore_trace_json,
        h.freeze_dump_fn_entry_json,     h.freeze_dump_dirty_block_json,
    };
    for (DebugRingJsonFn ring : rings) {
        EXPECT_EQ(ring_json(ring), "[]");
        ring(nullptr, 16);
    }
}

// The compiled-code entries reach whatever table is installed; null puts the
// defaults back.
TEST(DebugHooks, CompiledCodeEntriesReachTheInstalledTable) {
    HooksScope scope;
    static uint32_t s_phys, s_value, s_probes;
    s_phys = s_value = s_probes = 0;
    DebugHooks h = *debug_hooks_defaults();
    h.trace_ram_read_watch = [](uint32_t phys, uint32_t value) {
        s_phys = phys;
        s_value = value;
    };
    h.log_probe = [] { ++s_probes; };
    h.trace_dispatch = [] { s_probes += 10; };
    debug_hooks_set(&h);

    debug_server_trace_ram_read_watch(0x1800, 7);
    debug_server_log_probe();
    debug_server_trace_dispatch();
    EXPECT_EQ(s_phys, 0x1800u);
    EXPECT_EQ(s_value, 7u);
    EXPECT_EQ(s_probes, 11u);

    debug_hooks_set(nullptr);
    debug_server_trace_ram_read_watch(0x1900, 8);
    debug_server_log_probe();
    EXPECT_EQ(s_phys, 0x1800u);
    EXPECT_EQ(s_probes, 11u);
}

}  // namespace
