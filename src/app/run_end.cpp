#include "app/run_end.h"

#include <SDL3/SDL.h>

#include <cstdlib>

#include "app/host_bringup.h"
#include "app/startup.h"
#include "debug/debug_server.h"
#include "devices/memcard.h"
#include "exec/abi/dispatch_trace.h"
#include "core/dirty_ram.h"
#include "exec/overlay_shutdown.h"
#include "exec/precise_slice.h"
#include "core/core_services.h"
#include "core/crash_trace.h"
#include "core/guest_kernel.h"
#include "host/host_osd.h"
#include "host/local_mouse.h"
#include "host/player_input.h"
#include "mods/mod_session.h"
#include "net/netplay_boot.h"
#include "net/netplay_match.h"
#include "state/boot_services.h"
#include "state/replay_session.h"

namespace {

constexpr uint64_t kExitTraceTail = 128;
constexpr int kExitTraceStackWords = 40;

bool s_shutdown_done = false;
bool s_exit_handler_installed = false;

void exit_handler() { run_ordered_shutdown(); }

}  // namespace

void write_exit_trace(FILE* out, CPUState* cpu) {
    if (!out || !cpu) return;
    std::fprintf(out,
                 "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n"
                 "  \"fntrace_seq\": %llu,\n  \"tail\": [\n",
                 cpu->pc, cpu->gpr[31], cpu->gpr[29], static_cast<unsigned long long>(g_fntrace_seq));
    const uint64_t count = g_fntrace_seq;
    const uint64_t n = count < kExitTraceTail ? count : kExitTraceTail;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t seq = count - n + i;
        const PsxFntraceEntry& e = g_fntrace_ring[seq % PSX_FNTRACE_RING_SIZE];
        std::fprintf(out,
                     "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                     "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                     static_cast<unsigned long long>(seq), e.frame, e.target, e.ra, e.sp, e.a0, e.a1,
                     i + 1 < n ? "," : "");
    }
    std::fprintf(out, "  ],\n  \"stack\": [\n");
    const uint32_t base = (cpu->gpr[29] & ~3u) - 64u;
    for (int i = 0; i < kExitTraceStackWords; ++i) {
        const uint32_t addr = base + 4u * uint32_t(i);
        const uint32_t val = cpu->read_word ? cpu->read_word(addr) : 0;
        std::fprintf(out, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, val,
                     i + 1 < kExitTraceStackWords ? "," : "");
    }
    std::fprintf(out, "  ]\n}\n");
}

void write_exit_trace_file(CPUState* cpu) {
    char path[4352];
    if (!psx_run_report_path("psx_cps_exit_trace.json", path, sizeof path)) return;
    FILE* f = std::fopen(path, "wb");
    if (!f) return;
    write_exit_trace(f, cpu);
    std::fclose(f);
}

int run_normal_end(CPUState* cpu) {
    write_exit_trace_file(cpu);
    if (startup_env_on("PSX_EXIT_HALT"))
        psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)");
    std::printf("kestrix runtime: execution completed, PC=0x%08X\n", cpu->pc);
    std::printf(
        "kestrix runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu exit_pc=0x%08X "
        "reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
        static_cast<unsigned long long>(g_slice_fired), static_cast<unsigned long long>(g_slice_irq_taken),
        static_cast<unsigned long long>(g_dirty_ram_insns_run), g_slice_exit_pc, g_slice_exit_reason,
        g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text, g_slice_exit_want);
    std::fflush(stdout);
    replay_session_shutdown();
    replay_overlay_unpin_if_idle();
    replay_digest_thread_join();
    run_ordered_shutdown();
    return 0;
}

namespace {

// The session's netplay, rewind and cards, in the order both ends need.
void end_session_services() {
    psx_netplay_shutdown();
    netplay_overlay_unpin();
    psx_rewind_shutdown();
    memcard_flush_all();
}

void close_audio_and_players() {
    host_audio_close();
    close_player(&g_players[0]);
    close_player(&g_players[1]);
}

}  // namespace

void shutdown_runtime() {
    replay_session_shutdown();
    host_osd_set_rec(0);
    psx_local_mouse_clear();
    end_session_services();
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    overlay_capture_write_json();
    close_audio_and_players();
    debug_server_shutdown();
}

void teardown_game_session_keep_lobby() {
    end_session_services();
    close_audio_and_players();
    host_renderer_shutdown();
    host_present_destroy();
    psx_clear_return_to_lobby();
}

void run_ordered_shutdown() {
    if (s_shutdown_done) return;
    s_shutdown_done = true;
    shutdown_runtime();
    host_renderer_shutdown();
    host_present_destroy();
    SDL_Quit();
}

void run_end_install_exit_shutdown() {
    if (s_exit_handler_installed) return;
    s_exit_handler_installed = true;
    std::atexit(exit_handler);
}
