// Render-pass transactions on llvmpipe: statuses, refusals, the watchdog and
// device-read aborts, the fault limit, and the OpenGL side's backups, write
// journal, local views and eye capture.
#include "render/gl/gl_draw_fixture.h"
#include "render/gl/gl_window_capture.h"

#include <fcntl.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <cstdio>

#include <SDL3/SDL_events.h>

#include "core/code_pages.h"
#include "core/dirty_ram.h"
#include "core/exceptions.h"
#include "core/exec_services.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/scheduler.h"
#include "exec/abi/cpu_state.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_frame_trace.h"
#include "exec/bios_backend.h"
#include "exec/bios_interp.h"
#include "gpu/gpu_router.h"
#include "host/frame_pacing.h"
#include "host/mod_services.h"
#include "render/gl/passes/render_pass.h"
#include "render/gl/passes/render_pass_gl.h"
#include "render/gl/passes/render_pass_mod.h"
#include "render/gl/projection_capture.h"
#include "render/gl/xr_state.h"
#include "render/gl/present/present_internal.h"
#include "support/config_fixtures.h"
#include "support/elf_symbols.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"

namespace {

// The availability of a transaction type as the OpenGL side answers it.
int gl_availability_for_test(int type) {
    switch (type) {
    case 1: return gl_renderer_stereo_unavailable();
    case 2: return gl_renderer_local_view_unavailable();
    default: return gl_renderer_local_pair_unavailable();
    }
}

const char* const kPassEnv[] = {"PSX_RENDER_PASS_VERIFY", "PSX_RENDER_PASS_WATCHDOG", "PSX_RENDER_PASS_REFUSE",
                                "PSX_STEREO_BASELINE"};

class RenderPass : public GlRouted {
protected:
    void SetUp() override {
        GlRouted::SetUp();
        if (IsSkipped()) return;
        reset_all();
        ASSERT_TRUE(up_routed());
        cpu_state_ = CPUState{};
        cpu_state_.ld_which = 32;
        for (int i = 0; i < 32; ++i) cpu_state_.gpr[i] = 0x100u * uint32_t(i);
    }
    void TearDown() override {
        if (window_) reset_all();
        GlRouted::TearDown();
    }
    void reset_all() {
        for (const char* e : kPassEnv) unsetenv(e);
        render_pass_env_reread();
        gl_renderer_pass_force_refuse(0);
        blend_passes(false, false);
        netplay_test_set_active(0);
        g_cadence.fast_forward_active = 0;
        g_psx_guest_time_frozen = 0;
        kxgl::ps.view_rect[0] = kxgl::ps.view_rect[1] = kxgl::ps.view_rect[2] = kxgl::ps.view_rect[3] = 0;
        render_pass_reset_session();
    }
    // Frame blending in hold mode takes its in-between pictures from passes;
    // captured: a 320 x 240 frame has been captured.
    static void blend_passes(bool on, bool captured) {
        testing::internal::CaptureStdout();
        gl_renderer_set_interpolation(on ? 1 : 0, 2, 60.0, 60, 59.94);
        testing::internal::GetCapturedStdout();
        if (captured) kxgl::interp_capture(kxgl::g.hr_fbo, 0, 0, 320, 240, 0, 0, 0, nullptr, 1);
    }
    // Brings the routed renderer up again at another scale.
    bool up_at(int scale) {
        gl_renderer_shutdown();
        return gl_test_route_up(window_, scale);
    }
    static RenderPassRequest req(int x, int y, int w, int h, uint32_t alpha = 1) {
        return RenderPassRequest{16, alpha, uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h)};
    }
    static RenderPassStats stats() {
        RenderPassStats st;
        render_pass_get_stats(&st);
        return st;
    }
    static void fill(int x, int y, int w, int h, uint32_t rgb) {
        gpu_write_gp0(0x02000000u | rgb);
        gpu_write_gp0(uint32_t(y) << 16 | uint32_t(x));
        gpu_write_gp0(uint32_t(h) << 16 | uint32_t(w));
    }
    // Runs one transaction with a callback that captures nothing.
    template <typename F>
    int run_pass(int kind, const RenderPassRequest& r, F body) {
        static F* s_body;
        s_body = &body;
        return render_transaction(
            &cpu_state_, &r, [](CPUState* ctx, void*, uint32_t) { return (*s_body)(ctx); }, nullptr, kind);
    }
    std::vector<uint16_t> raw_now() {
        std::vector<uint16_t> out(1024 * 512);
        kxgl::glBindFramebuffer(GL_READ_FRAMEBUFFER, kxgl::g.vram16_fbo);
        glPixelStorei(GL_PACK_ALIGNMENT, 2);
        glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        kxgl::glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return out;
    }
    uint32_t hr_pixel(int x, int y) {
        uint32_t px = 0;
        kxgl::glBindFramebuffer(GL_READ_FRAMEBUFFER, kxgl::g.hr_fbo);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &px);
        kxgl::glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return px & 0xFFFFFFu;
    }
    // Sets the window's size and waits until its buffers have it.
    bool resize(int w, int h) {
        const bool ok = gl_test_window_resize(window_, w, h);
        SDL_GL_SwapWindow(window_);
        return ok;
    }
    void boot_guest(const std::string& name, CPUState& cpu, std::map<std::string, uint32_t>& syms);
    CPUState cpu_state_{};
};

TEST_F(RenderPass, EachStatusFromItsCause) {
    EXPECT_EQ(transaction_status(1), kPassReady);
    EXPECT_EQ(transaction_status(0), kPassUnavailable) << "frame blending does not take passes";
    blend_passes(true, false);
    EXPECT_EQ(transaction_status(0), kPassBusy) << "no captured frame yet";
    gl_renderer_pass_force_refuse(1);
    EXPECT_EQ(transaction_status(1), kPassRefused);
    gl_renderer_pass_force_refuse(0);
    netplay_test_set_active(1);
    EXPECT_EQ(transaction_status(1), kPassBlocked) << "netplay without permission";
    EXPECT_EQ(transaction_status(3), kPassBlocked);
    EXPECT_EQ(transaction_status(2), kPassRefused) << "a local view needs the CPU-authoritative mode";
    psx_mod_set_render_pass_netplay(1);
    EXPECT_EQ(transaction_status(1), kPassReady);
    netplay_test_set_active(0);
    EXPECT_EQ(transaction_status(2), kPassBlocked) << "a local view needs a session";
    g_cadence.fast_forward_active = 1;
    EXPECT_EQ(transaction_status(1), kPassFastForward);
    g_cadence.fast_forward_active = 0;
    g_psx_guest_time_frozen = 1;
    EXPECT_EQ(transaction_status(1), kPassBusy);
    g_psx_guest_time_frozen = 0;
    // 3 comes from the fault limit (FaultLimitDisablesUntilReset).
}

TEST_F(RenderPass, BlendPhaseOutOfRangeRefusesOnlyPasses) {
    blend_passes(true, true);
    for (uint32_t alpha : {0u, 65536u}) {
        const RenderPassRequest r = req(0, 0, 320, 240, alpha);
        EXPECT_EQ(run_pass(kKindPass, r, [](CPUState*) { return 1; }), 0);
        EXPECT_STREQ(stats().last_failure.reason, "arguments");
        EXPECT_EQ(stats().last_failure.alpha_q16, alpha);
    }
    EXPECT_EQ(stats().argument_refused, 2u);
    // For a stereo eye the field is a frame count.
    EXPECT_EQ(run_pass(0, req(0, 0, 320, 240, 0), [](CPUState*) { return 1; }), 1);
    EXPECT_EQ(stats().passes, 1u);
    const RenderPassRequest empty = req(0, 0, 0, 240);
    EXPECT_EQ(run_pass(0, empty, [](CPUState*) { return 1; }), 0);
    EXPECT_EQ(stats().argument_refused, 3u);
}

TEST_F(RenderPass, EndlessCallbackStoppedByTheWatchdogMachineUnchanged) {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    render_pass_env_reread();
    const uint64_t cycle = psx_cycle_count;
    ASSERT_EQ(checkpoint_save(&cpu_state_, 0), 1);
    const uint64_t before = state_hash(&cpu_state_);
    testing::internal::CaptureStdout();
    const int ok = run_pass(0, req(0, 0, 320, 240), [](CPUState* ctx) {
        for (;;) {
            ctx->gpr[2] += 1;
            psx_cycle_count += 100;
            if (psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
        }
        return 1;
    });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, 0);
    const RenderPassStats st = stats();
    EXPECT_EQ(st.watchdog, 1u);
    EXPECT_EQ(st.aborted, 1u);
    EXPECT_EQ(st.verify_checks, 1u);
    EXPECT_EQ(st.verify_mismatch, 0u);
    EXPECT_GT(st.guest_cycles_last, 8000000u);
    EXPECT_EQ(psx_cycle_count, cycle);
    EXPECT_EQ(state_hash(&cpu_state_), before);
    EXPECT_NE(out.find("kestrix: render pass watchdog pc="), std::string::npos) << out;
    EXPECT_NE(out.find("kestrix: render pass rolled back (guest-cycle watchdog)"), std::string::npos) << out;
    EXPECT_EQ(g_psx_render_pass_active, 0);
}

TEST_F(RenderPass, WatchdogLimitFromTheEnvironment) {
    const struct {
        const char* value;
        uint64_t limit;
        bool printed;
    } cases[] = {{"500", 8000000, false}, {"999", 8000000, false}, {"1000", 1000, true},
                 {"7999999", 7999999, true}, {"8000000", 8000000, false}, {"x", 8000000, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.value);
        setenv("PSX_RENDER_PASS_WATCHDOG", k.value, 1);
        render_pass_env_reread();
        testing::internal::CaptureStdout();
        EXPECT_EQ(watchdog_cycles(), k.limit);
        EXPECT_EQ(watchdog_cycles(), k.limit) << "read once";
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("watchdog lowered to") != std::string::npos, k.printed) << out;
    }
}

TEST_F(RenderPass, DeviceReadAbortsAndEightFaultsDisableUntilReset) {
    static int reached;
    reached = 0;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(run_pass(0, req(0, 0, 320, 240), [](CPUState*) {
                      mmio_read8(0x1F801800u);
                      ++reached;
                      return 1;
                  }),
                  0);
    }
    EXPECT_EQ(run_pass(0, req(0, 0, 320, 240), [](CPUState*) { return 1; }), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(reached, 0) << "the callback never continues past the read";
    RenderPassStats st = stats();
    EXPECT_EQ(st.device_reads, 8u);
    EXPECT_EQ(st.last_device_read, 0x1F801800u);
    EXPECT_EQ(st.last_device_read_width, 1u);
    EXPECT_EQ(st.aborted, 8u);
    EXPECT_EQ(st.disabled, 1);
    EXPECT_EQ(st.status_refused, 1u);
    EXPECT_EQ(transaction_status(1), kPassDisabled);
    size_t n = 0;
    for (size_t at = out.find("disabled for this session"); at != std::string::npos;
         at = out.find("disabled for this session", at + 1))
        ++n;
    EXPECT_EQ(n, 1u);
    EXPECT_NE(out.find("kestrix: render passes disabled for this session after 8 faults\n"), std::string::npos);
    render_pass_reset_session();
    EXPECT_EQ(transaction_status(1), kPassReady);
}

TEST_F(RenderPass, AbortInsideACallUnitIsDescribedAndRepaired) {
    const int depth = g_call_unit_depth;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_pass(0, req(0, 0, 320, 240), [](CPUState*) {
                  ++g_call_unit_depth;
                  mmio_read32(0x1F801C00u);
                  return 1;
              }),
              0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_call_unit_depth, depth);
    EXPECT_EQ(stats().nesting_repairs, 1u);
    EXPECT_NE(out.find("(read from an uncheckpointed device; restored skipped exits: call unit +1)"),
              std::string::npos)
        << out;
}

TEST_F(RenderPass, GuestStoresAndDrawingAreGoneAfterAVerifiedRestore) {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    render_pass_env_reread();
    fill(0, 0, 1024, 512, 0x203040);
    flush_all();
    const std::vector<uint16_t> vram = peek_all();
    std::memset(memory_get_ram_ptr(), 0, memory_get_ram_bytes());
    static uint32_t seen;
    seen = 0;
    EXPECT_EQ(run_pass(0, req(0, 0, 320, 240), [](CPUState*) {
                  psx_write_word(0x80001000u, 0xCAFEF00Du);
                  psx_write_byte(0x1F800004u, 0x77);
                  psx_write_half(0x1F801D80u, 0x3FFF);  // SPU: dropped
                  seen = psx_read_word(0x80001000u);
                  fill(16, 16, 64, 64, 0xFF0000);
                  return 1;
              }),
              1);
    EXPECT_EQ(seen, 0xCAFEF00Du);
    uint32_t word;
    std::memcpy(&word, memory_get_ram_ptr() + 0x1000, 4);
    EXPECT_EQ(word, 0u);
    const RenderPassStats st = stats();
    EXPECT_EQ(st.verify_checks, 1u);
    EXPECT_EQ(st.verify_mismatch, 0u);
    EXPECT_EQ(st.dropped[kDropSpu], 1u);
    EXPECT_EQ(st.passes, 1u);
    EXPECT_EQ(vram_diff(vram, peek_all()), "");
}

// A change no VRAM copy's bookkeeping saw (the CPU copy written behind the
// renderer's back, outside the pass rectangle) fails the verification: a
// pass keeps its result, an eye fails.
TEST_F(RenderPass, VerificationCatchesAVramChangeTheRestoreMissed) {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    render_pass_env_reread();
    ASSERT_NE(kxgl::c.cpu_vram, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_pass(0, req(0, 0, 320, 240), [](CPUState*) {
                  kxgl::c.cpu_vram[400 * 1024 + 800] ^= 0x1234;
                  return 1;
              }),
              0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(stats().verify_checks, 1u);
    EXPECT_EQ(stats().verify_mismatch, 1u);
    EXPECT_EQ(stats().aborted, 0u) << "not a fault";
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 0);
    StereoRenderStats ss;
    render_stereo_get_stats(&ss);
    EXPECT_STREQ(ss.failure, "restore_verify");
    EXPECT_NE(out.find("kestrix: RENDER PASS VERIFY mismatch (state "), std::string::npos) << out;
}

TEST_F(RenderPass, RefusalSwitchFromTheEnvironmentIsAnnouncedOnce) {
    setenv("PSX_RENDER_PASS_REFUSE", "1", 1);
    render_pass_env_reread();
    testing::internal::CaptureStdout();
    for (int type = 1; type <= 3; ++type) EXPECT_EQ(gl_availability_for_test(type), kPassRefused) << type;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "kestrix: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
    setenv("PSX_RENDER_PASS_REFUSE", "0", 1);
    render_pass_env_reread();
    EXPECT_EQ(gl_renderer_stereo_unavailable(), kPassReady);
}

TEST_F(RenderPass, WritesOutsideAreJournaledThenTheLastEntryCoversAll) {
    fill(0, 0, 1024, 512, 0x102030);
    flush_all();
    const std::vector<uint16_t> vram = peek_all();
    const uint64_t journaled = gl_renderer_pass_journaled(), leaks = gl_renderer_pass_leaks();
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_pass(0, req(0, 0, 320, 240), [](CPUState*) {
                  fill(600, 300, 32, 32, 0x00FF00);
                  return 1;
              }),
              1);
    EXPECT_EQ(gl_renderer_pass_journaled() - journaled, 1u);
    EXPECT_EQ(vram_diff(vram, peek_all()), "");
    EXPECT_EQ(run_pass(1, req(0, 0, 320, 240), [](CPUState*) {
                  for (int i = 0; i < 63; ++i) fill(336 + 16 * (i % 32), 256 + 16 * (i / 32), 16, 16, 0x0000FF);
                  fill(400, 480, 16, 16, 0xFFFFFF);  // the 64th: all of VRAM
                  fill(960, 0, 64, 64, 0xFF00FF);    // covered from here on
                  fill(320, 0, 16, 16, 0x00FFFF);
                  return 1;
              }),
              1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(gl_renderer_pass_journaled() - journaled, 65u);
    EXPECT_EQ(gl_renderer_pass_leaks() - leaks, 0u);
    EXPECT_EQ(out.find("render pass refused"), std::string::npos) << out;
    EXPECT_EQ(vram_diff(vram, peek_all()), "");
}

TEST_F(RenderPass, BackupReusedOnlyWhenTheMachineDidNotMove) {
    const uint64_t base = gl_renderer_pass_backups_reused();
    EXPECT_EQ(run_pass(0, req(0, 0, 320, 240), [](CPUState*) { return 1; }), 1);
    EXPECT_EQ(run_pass(1, req(0, 0, 320, 240), [](CPUState*) { return 1; }), 1);
    EXPECT_EQ(gl_renderer_pass_backups_reused() - base, 1u);
    EXPECT_EQ(run_pass(0, req(0, 0, 256, 240), [](CPUState*) { return 1; }), 1);
    EXPECT_EQ(gl_renderer_pass_backups_reused() - base, 1u) << "another rectangle";
    ++g_guest_store_count;
    EXPECT_EQ(run_pass(1, req(0, 0, 256, 240), [](CPUState*) { return 1; }), 1);
    EXPECT_EQ(gl_renderer_pass_backups_reused() - base, 1u) << "the guest stored since";
    StereoRenderStats ss;
    render_stereo_get_stats(&ss);
    EXPECT_EQ(ss.checkpoint_saves + ss.checkpoint_reuses, 4u);
}

TEST_F(RenderPass, KeptLocalViewStaysInTheSurfaceWhileRawAndCpuReturn) {
    gl_renderer_set_cpu_auth_dual(1);
    netplay_test_set_active(1);
    fill(0, 0, 1024, 512, 0x000000);
    flush_all();
    gl_renderer_sync_cpu();
    const std::vector<uint16_t> raw = raw_now();
    const std::vector<uint16_t> cpu(kxgl::c.cpu_vram, kxgl::c.cpu_vram + 1024 * 512);
    const uint64_t kept = gl_renderer_pass_kept_local_views();
    EXPECT_EQ(run_pass(kKindLocalView, req(0, 0, 64, 64), [](CPUState*) {
                  fill(0, 0, 64, 64, 0x0000FF);
                  return 1;
              }),
              1);
    EXPECT_EQ(stats().local_views, 1u);
    EXPECT_EQ(stats().passes, 0u);
    EXPECT_EQ(gl_renderer_pass_kept_local_views() - kept, 1u);
    EXPECT_EQ(hr_pixel(8, 8), 0x0000F8u) << "kept in the high-resolution surface";
    EXPECT_EQ(vram_diff(raw, raw_now()), "");
    EXPECT_EQ(vram_diff(cpu, std::vector<uint16_t>(kxgl::c.cpu_vram, kxgl::c.cpu_vram + 1024 * 512)), "");
    gl_renderer_set_cpu_auth_dual(0);
}

TEST_F(RenderPass, TwentyFourBitDisplayMakesEyesAndLocalViewsUnavailable) {
    gpu_write_gp1(0x08000010u);
    ASSERT_NE(gpu_display_is_depth24(), 0);
    EXPECT_EQ(gl_renderer_stereo_unavailable(), kPassUnavailable);
    EXPECT_EQ(gl_renderer_local_view_unavailable(), kPassUnavailable);
    EXPECT_EQ(gl_renderer_local_pair_unavailable(), kPassUnavailable);
    gpu_write_gp1(0x08000000u);
}

TEST_F(RenderPass, EyeCaptureStopsAboveTheStageLimit) {
    const struct {
        int scale;
        int ok;
    } cases[] = {{4, 1}, {5, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.scale);
        ASSERT_TRUE(up_at(k.scale));
        render_pass_reset_session();
        EXPECT_EQ(run_pass(0, req(0, 0, 1024, 512), [](CPUState*) { return 1; }), k.ok);
        StereoRenderStats ss;
        render_stereo_get_stats(&ss);
        EXPECT_STREQ(ss.failure, k.ok ? "" : "eye_capture");
    }
}

TEST_F(RenderPass, BeginReasonsReachTheLastFailure) {
    blend_passes(true, true);
    struct Case {
        const char* reason;
        int kind;
        RenderPassRequest r;
        int plan;  // planned passes before the attempt
        int view[4];
    };
    const Case cases[] = {
        {"rect_range", 0, req(1000, 0, 100, 16), 0, {0, 0, 0, 0}},
        {"generation_state", kKindPass, req(0, 0, 320, 240), 0, {0, 0, 0, 0}},
        {"capture_size", kKindPass, req(0, 0, 256, 240), 1, {0, 0, 0, 0}},
        {"present_crop", kKindPass, req(0, 0, 320, 240), 1, {8, 0, 320, 240}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reason);
        std::memcpy(kxgl::ps.view_rect, k.view, sizeof k.view);
        if (k.plan) render_pass_plan_note(k.plan);
        EXPECT_EQ(run_pass(k.kind, k.r, [](CPUState*) { return 1; }), 0);
        EXPECT_STREQ(stats().last_failure.reason, k.reason);
        EXPECT_STREQ(stats().last_failure.gl.reason, k.reason);
    }
    EXPECT_EQ(stats().begin_refused, 4u);
    // The two a transaction's status check keeps it from meeting.
    RenderPassGlDiag d;
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 64, 64, 0), 1);
    EXPECT_EQ(gl_renderer_stereo_begin(0, 0, 64, 64, 0), 0);
    gl_renderer_pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "gl_active");
    EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
    gl_renderer_pass_force_refuse(1);
    EXPECT_EQ(gl_renderer_stereo_begin(0, 0, 64, 64, 0), 0);
    gl_renderer_pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "gl_status");
    EXPECT_EQ(d.status, kPassRefused);
}

// Boots the synthetic BIOS and runs a guest program's main on the
// interpreter with render-pass verification on; its symbols.
void RenderPass::boot_guest(const std::string& name, CPUState& cpu, std::map<std::string, uint32_t>& syms) {
    const std::vector<uint8_t> bios_bytes = kx_synthetic_bios(7);
    const std::string bios = kx_write_temp_image(bios_bytes, "kx-render-pass-bios");
    psx_bios_registry_reset_for_tests();
    psx_bios_catchall_reset_for_tests();
    psx_bios_catchall_set_enabled(1);
    psx_mod_set_main_ram_8mb(0);
    ASSERT_EQ(memory_init(bios.c_str()), 0);
    std::remove(bios.c_str());
    psx_cycles_reset_for_boot();
    interrupts_init();
    psx_exceptions_reset();
    psx_icache_reset();
    ASSERT_TRUE(psx_bios_interp_set_image(bios_bytes.data(), bios_bytes.size()));
    ASSERT_TRUE(up_routed());
    render_pass_reset_session();
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    render_pass_env_reread();
    syms = kx_elf_symbols(std::string(KX_GUEST_DIR "/") + name + ".elf");
    ASSERT_TRUE(syms.count("_guest_exit"));
    cpu = kx_guest_cpu();
    uint32_t entry = 0;
    std::string error;
    ASSERT_TRUE(kx_guest_load_exe(std::string(KX_GUEST_DIR "/") + name + ".exe", cpu, entry, error)) << error;
    ASSERT_TRUE(kx_guest_use_interpreter_backend(error)) << error;
    const KxGuestRun frame = kx_guest_run_to_exit(cpu, entry, 2000000);
    ASSERT_TRUE(frame.finished) << frame.unsupported;
    flush_all();
}

// End to end: a guest program draws its frame; a pass moves its camera in
// RAM and calls its drawing routine again. The pass picture shows the moved
// scene, and afterwards the machine and every VRAM copy are as they were.
TEST_F(RenderPass, GuestSceneDrawnAgainWithAMovedCamera) {
    CPUState cpu{};
    std::map<std::string, uint32_t> syms;
    ASSERT_NO_FATAL_FAILURE(boot_guest("pass_scene", cpu, syms));
    ASSERT_TRUE(syms.count("camera_x") && syms.count("draw_scene"));
    static uint32_t s_camera, s_draw, s_exit;
    s_camera = syms.at("camera_x");
    s_draw = syms.at("draw_scene");
    s_exit = syms.at("_guest_exit");

    const std::vector<uint16_t> vram = peek_all(), raw = raw_now();
    const std::vector<uint16_t> cpu_vram(kxgl::c.cpu_vram, kxgl::c.cpu_vram + 1024 * 512);
    const std::vector<uint8_t> ram(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
    const std::vector<uint8_t> scratch(memory_get_scratchpad_ptr(), memory_get_scratchpad_ptr() + 1024);
    const CPUState regs = cpu;
    const uint64_t cycle = psx_cycle_count;
    std::vector<uint32_t> frame_picture(320 * 240);
    kxgl::glBindFramebuffer(GL_READ_FRAMEBUFFER, kxgl::g.hr_fbo);
    glReadPixels(0, 0, 320, 240, GL_RGBA, GL_UNSIGNED_BYTE, frame_picture.data());
    kxgl::glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);

    static int s_finished;
    s_finished = 0;
    const RenderPassRequest r = req(0, 0, 320, 240);
    const int ok = render_transaction(
        &cpu, &r,
        [](CPUState* ctx, void*, uint32_t) {
            psx_write_word(s_camera, 80);
            ctx->gpr[31] = s_exit;
            s_finished = kx_guest_run_to_exit(*ctx, s_draw, 200000).finished ? 1 : 0;
            return s_finished;
        },
        nullptr, 0);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(s_finished, 1);
    const RenderPassStats st = stats();
    EXPECT_EQ(st.verify_checks, 1u);
    EXPECT_EQ(st.verify_mismatch, 0u);
    EXPECT_EQ(std::memcmp(&regs, &cpu, sizeof regs), 0) << "registers";
    EXPECT_EQ(psx_cycle_count, cycle);
    EXPECT_TRUE(std::equal(ram.begin(), ram.end(), memory_get_ram_ptr())) << "RAM";
    EXPECT_TRUE(std::equal(scratch.begin(), scratch.end(), memory_get_scratchpad_ptr())) << "scratchpad";
    EXPECT_EQ(vram_diff(raw, raw_now()), "");
    EXPECT_EQ(vram_diff(cpu_vram, std::vector<uint16_t>(kxgl::c.cpu_vram, kxgl::c.cpu_vram + 1024 * 512)), "");
    EXPECT_EQ(vram_diff(vram, peek_all()), "");

    // The eye the pass captured shows the triangle moved by the camera.
    const PassStereoStage* stage = render_pass_write_stage();
    ASSERT_NE(stage->staged & 1u, 0u);
    ASSERT_EQ(stage->w[0], 320);
    std::vector<uint32_t> eye(320 * 240);
    glBindTexture(GL_TEXTURE_2D, stage->tex[0]);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, eye.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_NE(eye, frame_picture);
    // Where the moved triangle's apex stands, the frame shows background.
    const size_t apex = size_t(60) * 320 + 180;
    EXPECT_NE(eye[apex], frame_picture[apex]);
    EXPECT_EQ(eye[size_t(60) * 320 + 10], frame_picture[size_t(60) * 320 + 10]) << "background unchanged";
}

// End to end: a guest program's RTPS and RTPT are captured over two frames
// with its object moved between them; inside a render pass at half a frame
// the same commands project with the halfway transform, and the pass picture
// shows the object there.
TEST_F(RenderPass, GuestProjectionsReplayedHalfwayInsideAPass) {
    CPUState cpu{};
    std::map<std::string, uint32_t> syms;
    ASSERT_NO_FATAL_FAILURE(boot_guest("projection_scene", cpu, syms));
    ASSERT_TRUE(syms.count("object_x") && syms.count("draw_objects") && syms.count("sxy"));
    static uint32_t s_draw, s_exit, s_sxy;
    s_draw = syms.at("draw_objects");
    s_exit = syms.at("_guest_exit");
    s_sxy = syms.at("sxy");
    struct Screen {
        static void xs(int out[4]) {
            for (uint32_t i = 0; i < 4; ++i) out[i] = int16_t(psx_read_word(s_sxy + 4 * i) & 0xFFFF);
        }
        static bool draw(CPUState& c) {
            c.gpr[31] = s_exit;
            return kx_guest_run_to_exit(c, s_draw, 200000).finished;
        }
    };
    struct SetDeleter {
        void operator()(PSXProjectionSet* s) const { psx_projection_destroy(s); }
    };
    std::unique_ptr<PSXProjectionSet, SetDeleter> set(psx_projection_create(64));
    ASSERT_NE(set, nullptr);
    for (uint32_t x : {0u, 60u}) {
        psx_write_word(syms.at("object_x"), x);
        psx_projection_capture_begin(set.get());
        ASSERT_TRUE(Screen::draw(cpu));
        psx_projection_capture_end(set.get(), 1, 1000.0);
    }
    flush_all();
    PSXProjectionStats ps{};
    psx_projection_stats(set.get(), &ps);
    EXPECT_EQ(ps.entries, 2u);
    EXPECT_EQ(ps.moving, 2u) << "the RTPS and the RTPT";
    int frame_x[4];
    Screen::xs(frame_x);
    EXPECT_EQ(frame_x[0], 220);
    EXPECT_EQ(frame_x[1], 180);

    blend_passes(true, true);
    render_pass_plan_note(1);
    static PSXProjectionSet* s_set;
    static int s_pass_x[4], s_finished;
    s_set = set.get();
    s_finished = 0;
    const RenderPassRequest r = req(0, 0, 320, 240, 32768);
    ASSERT_EQ(psx_mod_render_pass(
                  &cpu, &r,
                  [](CPUState* ctx, void*, uint32_t alpha) {
                      psx_projection_replay_begin(s_set, alpha);
                      s_finished = Screen::draw(*ctx) ? 1 : 0;
                      psx_projection_replay_end(s_set);
                      Screen::xs(s_pass_x);
                      return s_finished;
                  },
                  nullptr),
              1)
        << stats().last_failure.reason;
    EXPECT_EQ(s_finished, 1);
    psx_projection_stats(set.get(), &ps);
    EXPECT_EQ(ps.replayed, 2u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s_pass_x[i], frame_x[i] - 30) << "vertex " << i;
    int after[4];
    Screen::xs(after);
    EXPECT_EQ(std::vector<int>(after, after + 4), std::vector<int>(frame_x, frame_x + 4)) << "RAM restored";

    // The pass picture: the triangle at the halfway place, not the frame's.
    const PassGeneration* gen = pass_write_generation();
    ASSERT_EQ(gen->count, 2u);
    pass_generation_match(RenderPassFrameKey{0, 320, 240, 0, 0}, 564480);
    ASSERT_EQ(pass_generation_promote(1000.0, 2000.0, 0, 0, 0), 1);
    PassGenPick pick{};
    ASSERT_EQ(pass_gen_pick(1500.0, 0, RenderPassFrameKey{0, 320, 240, 0, 0}, &pick), 1);
    std::vector<uint32_t> px(320 * 240);
    glBindTexture(GL_TEXTURE_2D, pick.lower);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_NE(px[size_t(100) * 320 + 165] & 0xFFFFFFu, 0u) << "inside the halfway triangle";
    EXPECT_EQ(px[size_t(100) * 320 + 250] & 0xFFFFFFu, 0u) << "inside the frame's triangle only";
}

}  // namespace

TEST_F(RenderPass, ModViewAndSpanOnlyInsideATransaction) {
    GteRenderPose pose{};
    pose.enabled = 176;
    pose.rotation[0] = pose.rotation[4] = pose.rotation[8] = 4096;
    pose.view_x = 77;
    int inside[4] = {-1, -1, -1, -1};
    GteRenderPose seen{};
    EXPECT_EQ(run_pass(0, req(0, 0, 320, 240), [&](CPUState* ctx) {
                  GteRenderPose short_pose = pose;
                  short_pose.enabled = 175;
                  inside[0] = psx_mod_render_view(&short_pose);
                  inside[1] = psx_mod_render_view(&pose);
                  gte_render_pose_get(&seen);
                  inside[2] = psx_mod_render_view_offset(1, 2, 3);
                  // A span that cannot start (stop before start) fails and is counted.
                  inside[3] = psx_mod_run_guest_span(ctx, 0x80010010u, 0x80010000u);
                  return 1;
              }),
              1);
    EXPECT_EQ(inside[0], 0);
    EXPECT_EQ(inside[1], 1);
    EXPECT_EQ(seen.view_x, 77);
    EXPECT_EQ(inside[2], 1);
    EXPECT_EQ(inside[3], 0);
    EXPECT_EQ(stats().span_failures, 1u);
    GteRenderPose after{};
    gte_render_pose_get(&after);
    EXPECT_NE(after.view_x, 77) << "the checkpoint puts the pose back";
}

// A guest span inside a pass runs on the machine of the pass and is put back
// with it; an endless one stops at the instruction limit.
TEST_F(RenderPass, GuestSpanRunsInsideAPassUpToItsInstructionLimit) {
    const std::vector<uint8_t> bios_bytes = kx_synthetic_bios(7);
    const std::string bios = kx_write_temp_image(bios_bytes, "kx-render-pass-span-bios");
    psx_mod_set_main_ram_8mb(0);
    ASSERT_EQ(memory_init(bios.c_str()), 0);
    std::remove(bios.c_str());
    psx_cycles_reset_for_boot();
    dirty_ram_reset_for_boot();
    dirty_ram_reset_state_for_test();
    ASSERT_TRUE(up_routed());
    render_pass_reset_session();
    constexpr uint32_t kCode = 0x80060000u, kLoop = 0x80060100u;
    auto addiu = [](uint32_t t, uint32_t s, int32_t i) { return 9u << 26 | s << 21 | t << 16 | (uint32_t(i) & 0xFFFFu); };
    const uint32_t code[] = {addiu(2, 0, 5), addiu(3, 2, 7)};
    const uint32_t loop[] = {addiu(2, 2, 1), 2u << 26 | (kLoop >> 2 & 0x3FFFFFFu), 0};
    for (uint32_t i = 0; i < 2; ++i) psx_write_word(kCode + 4 * i, code[i]);
    for (uint32_t i = 0; i < 3; ++i) psx_write_word(kLoop + 4 * i, loop[i]);
    const CPUState before = cpu_state_;
    struct Case {
        const char* what;
        uint32_t start, stop;
        int ran;
    };
    const Case cases[] = {
        {"two instructions", kCode, kCode + 8, 1},
        {"a loop that never reaches its stop", kLoop, kLoop + 12, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        static const Case* s_case;
        static int s_ran;
        static uint32_t s_r3;
        static DirtyRamSpanFailure s_failure;
        s_case = &k;
        s_failure = DirtyRamSpanFailure{};
        const RenderPassStats was = stats();
        EXPECT_EQ(run_pass(0, req(0, 0, 320, 240), [](CPUState* ctx) {
                      s_ran = psx_mod_run_guest_span(ctx, s_case->start, s_case->stop);
                      s_r3 = ctx->gpr[3];
                      dirty_ram_span_last_failure(&s_failure);
                      return 1;
                  }),
                  1)
            << stats().last_failure.reason;
        EXPECT_EQ(s_ran, k.ran);
        EXPECT_EQ(stats().spans - was.spans, uint64_t(k.ran));
        EXPECT_EQ(stats().span_failures - was.span_failures, uint64_t(!k.ran));
        if (k.ran) {
            EXPECT_EQ(s_r3, 12u);
        } else {
            EXPECT_EQ(s_failure.reason, uint32_t(DIRTY_SPAN_BUDGET));
            EXPECT_GT(s_failure.insns, 1000000u);
            EXPECT_LE(s_failure.insns, 1000003u) << "stopped at the first check past the limit";
        }
        EXPECT_EQ(std::memcmp(&before, &cpu_state_, sizeof before), 0) << "registers put back";
    }
}

TEST_F(RenderPass, RefusedPlanStillDropsThePlannedFlag) {
    blend_passes(true, true);
    uint32_t phases[4];
    for (int refused_plan : {0, 1}) {
        SCOPED_TRACE(refused_plan);
        render_pass_plan_note(1);
        if (refused_plan) {
            EXPECT_EQ(psx_mod_render_pass_plan(9, 0, phases, 4), 0u);
        }
        // A planned pass checks the capture size; an unplanned one needs an open generation.
        EXPECT_EQ(run_pass(kKindPass, req(0, 0, 256, 240), [](CPUState*) { return 1; }), 0);
        EXPECT_STREQ(stats().last_failure.reason, refused_plan ? "generation_state" : "capture_size");
    }
    EXPECT_EQ(stats().plans + stats().wanted + stats().refused, 0u);
}

TEST_F(RenderPass, LocalViewRequestOutsideVramRefused) {
    const RenderPassRequest wide = req(1000, 0, 25, 16);
    EXPECT_EQ(psx_mod_render_local_view(&cpu_state_, &wide, [](CPUState*, void*, uint32_t) { return 1; }, nullptr),
              0);
    EXPECT_EQ(psx_mod_render_local_view(&cpu_state_, nullptr, [](CPUState*, void*, uint32_t) { return 1; }, nullptr),
              0);
    EXPECT_EQ(stats().local_attempts, 2u);
    EXPECT_EQ(stats().argument_refused, 2u);
    EXPECT_STREQ(stats().last_failure.reason, "arguments");
    EXPECT_EQ(stats().last_failure.status, uint32_t(transaction_status(2)));
}

// Reads the middle pixel of a texture as 0xBBGGRR.
uint32_t tex_pixel(unsigned int tex, int w, int h) {
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return px[size_t(h / 2) * size_t(w) + size_t(w / 2)] & 0xFFFFFFu;
}

TEST_F(RenderPass, GenerationHoldsPassPicturesByPhaseUntilShown) {
    blend_passes(true, true);
    const PassGenDiag before = gl_renderer_pass_diag();  // counted for the process's life
    kxtest::TempDir dir;
    gl_renderer_pass_dump_arm(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), 1);
    fill(0, 0, 320, 240, 0x404040);
    struct Pass {
        uint32_t alpha;
        uint32_t colour;
    };
    const Pass passes[] = {{32768, 0x0000FF}, {16384, 0x00FF00}, {32768, 0xFF0000}};
    render_pass_plan_note(1);
    for (const Pass& p : passes) {
        static uint32_t s_colour;
        s_colour = p.colour;
        ASSERT_EQ(run_pass(kKindPass, req(0, 0, 320, 240, p.alpha), [](CPUState*) {
                      fill(0, 0, 320, 240, s_colour);
                      return 1;
                  }),
                  1)
            << stats().last_failure.reason;
    }
    const PassGeneration* gen = pass_write_generation();
    ASSERT_EQ(gen->count, 4u);
    EXPECT_EQ(std::vector<uint32_t>(gen->alphas, gen->alphas + 4), (std::vector<uint32_t>{0, 16384, 32768, 32768}));
    uint64_t bytes = 0;
    EXPECT_EQ(gl_renderer_pass_image_textures(&bytes), 4u);
    EXPECT_EQ(bytes, 4u * 320 * 240 * 4);

    // The next real frame shows it; a pass then has no open generation to add to.
    pass_generation_match(RenderPassFrameKey{0, 320, 240, 0, 0}, 564480);
    ASSERT_EQ(pass_generation_pending(), gen->index);
    ASSERT_EQ(pass_generation_promote(1000.0, 2000.0, 0, 0, 0), 1);
    EXPECT_EQ(run_pass(kKindPass, req(0, 0, 320, 240, 100), [](CPUState*) { return 1; }), 0);
    EXPECT_STREQ(stats().last_failure.reason, "generation_state");

    const RenderPassFrameKey source{0, 320, 240, 0, 0};
    struct Pick {
        double phase;
        uint32_t lower, upper;  // colours
        bool blended;
    };
    const Pick picks[] = {
        {0.0, 0x404040, 0x404040, false},   {0.25, 0x00FF00, 0x00FF00, false},
        {0.375, 0x00FF00, 0x0000FF, true},  {0.5, 0xFF0000, 0xFF0000, false},
        {1.02, 0xFF0000, 0xFF0000, false},
    };
    for (const Pick& k : picks) {
        SCOPED_TRACE(k.phase);
        PassGenPick pick{};
        ASSERT_EQ(pass_gen_pick(1000.0 + k.phase * 1000.0, 0, source, &pick), 1);
        auto near = [](uint32_t got, uint32_t want) {
            for (int sh : {0, 8, 16})
                if (std::abs(int(got >> sh & 0xFF) - int(want >> sh & 0xFF)) > 8) return false;
            return true;
        };
        EXPECT_TRUE(near(tex_pixel(pick.lower, 320, 240), k.lower)) << std::hex << tex_pixel(pick.lower, 320, 240);
        EXPECT_TRUE(near(tex_pixel(pick.upper, 320, 240), k.upper)) << std::hex << tex_pixel(pick.upper, 320, 240);
        EXPECT_EQ(pick.weight > 0, k.blended);
    }
    PassGenDiag d = gl_renderer_pass_diag();
    EXPECT_EQ(d.promotions - before.promotions, 1u);
    EXPECT_EQ(d.blended_presents - before.blended_presents, 1u);
    EXPECT_EQ(d.late_presents - before.late_presents, 1u);
    EXPECT_EQ(pass_gen_pick(1000.0 + 4.01 * 1000.0, 0, source, nullptr), 0);
    EXPECT_EQ(gl_renderer_pass_diag().expired - before.expired, 1u);
    EXPECT_EQ(pass_generation_slot(gen->index)->valid, 0);

    for (const char* name : {"g000_00_a00000.png", "g000_01_a16384.png", "g000_02_a32768.png", "g000_03_a32768.png"})
        EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
    gl_renderer_pass_dump_arm(-1, 0);
}

TEST_F(RenderPass, StaleOrMismatchedGenerationsAreNotShown) {
    blend_passes(true, true);
    struct Case {
        const char* what;
        RenderPassFrameKey frame;
        int flip_shown;
        uint64_t cycles_later;
        int pending;  // 1: the generation is pending
    };
    const Case cases[] = {
        {"same origin", {0, 320, 240, 0, 0}, 0, 0, 1},
        {"flipped origin, flip shown", {0, 320, 240, 0, 240}, 1, 0, 1},
        {"flipped origin, not flip shown", {0, 320, 240, 0, 240}, 0, 0, 0},
        {"another capture size", {0, 640, 480, 0, 0}, 0, 0, 0},
        {"older than four VBlanks", {0, 320, 240, 0, 0}, 0, 4 * 564480 + 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        pass_generations_reset();
        ASSERT_EQ(psx_mod_set_render_pass_flip(uint32_t(k.flip_shown)), 1);
        render_pass_plan_note(1);
        ASSERT_EQ(run_pass(kKindPass, req(0, 0, 320, 240, 32768), [](CPUState*) { return 1; }), 1);
        const int slot = pass_write_generation()->index;
        psx_cycle_count += k.cycles_later;
        pass_generation_match(k.frame, 564480);
        EXPECT_EQ(pass_generation_pending(), k.pending ? slot : -1);
    }
    psx_mod_set_render_pass_flip(0);
}

namespace {

// An eye callback that paints the rectangle a colour per eye; a listed eye
// refuses its picture instead.
uint32_t g_eye_colours[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};
int g_refusing_eye = -1;
int paint_eye(CPUState*, void*, uint32_t eye) {
    gpu_write_gp0(0x02000000u | g_eye_colours[eye & 3]);
    gpu_write_gp0(0);
    gpu_write_gp0(uint32_t(240) << 16 | 320u);
    return int(eye) != g_refusing_eye;
}

}  // namespace

TEST(StereoPairs, BudgetAndFreshness) {
    stereo_pairs_env_reread();
    EXPECT_NEAR(shed_budget_ms(2), 26.667, 0.01);
    psx_mod_stereo_set_budget_ms(5.0);
    EXPECT_DOUBLE_EQ(shed_budget_ms(2), 5.0);
    psx_mod_stereo_set_budget_ms(1000.0);
    EXPECT_NEAR(shed_budget_ms(1), 13.333, 0.01) << "out of range: none";
    setenv("PSX_STEREO_SHED_BUDGET_MS", "7.5", 1);
    stereo_pairs_env_reread();
    EXPECT_DOUBLE_EQ(shed_budget_ms(2), 7.5);
    unsetenv("PSX_STEREO_SHED_BUDGET_MS");
    stereo_pairs_env_reread();
    const uint64_t period = 564480;
    EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 1000 + 24 * period, period), 1);
    EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 1000 + 25 * period, period), 0);
    EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 999, period), 0);
}

TEST_F(RenderPass, StereoPairPublishesAndAFailedPairKeepsIt) {
    // A software driver can be slower than the budget; no pair is shed here.
    setenv("PSX_STEREO_SHED", "0", 1);
    stereo_pairs_env_reread();
    g_refusing_eye = -1;
    StereoRenderStats ss;
    for (uint32_t frames : {0u, 9u}) {
        const RenderPassRequest r = req(0, 0, 320, 240, frames);
        EXPECT_EQ(psx_mod_render_stereo(&cpu_state_, &r, paint_eye, nullptr), 0);
        render_stereo_get_stats(&ss);
        EXPECT_STREQ(ss.failure, "arguments");
    }
    EXPECT_EQ(ss.refused, 2u);

    kxtest::TempDir dir;
    gl_renderer_stereo_dump_arm(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), 1);
    const RenderPassRequest r = req(0, 0, 320, 240, 2);
    ASSERT_EQ(psx_mod_render_stereo(&cpu_state_, &r, paint_eye, nullptr), 1);
    render_stereo_get_stats(&ss);
    EXPECT_EQ(ss.pairs, 1u);
    EXPECT_EQ(ss.last_pair_id, 3u) << "the attempt number";
    EXPECT_NEAR(ss.budget_ms, 26.667, 0.01);
    const PassStereoStage* shown = gl_renderer_stereo_published();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(tex_pixel(shown->tex[0], 320, 240), 0x0000F8u);
    EXPECT_EQ(tex_pixel(shown->tex[1], 320, 240), 0x00F800u);
    for (const char* name : {"p000003_left.png", "p000003_right.png", "p000003_sbs.png"})
        EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
    StereoCaptureRecord rec[2];
    ASSERT_EQ(gl_renderer_stereo_capture_records(rec, 2), 1);
    EXPECT_EQ(rec[0].pair_id, 3u);
    EXPECT_EQ(rec[0].width, 320u);

    g_refusing_eye = 1;
    EXPECT_EQ(psx_mod_render_stereo(&cpu_state_, &r, paint_eye, nullptr), 0);
    g_refusing_eye = -1;
    render_stereo_get_stats(&ss);
    EXPECT_STREQ(ss.failure, "eye_refused_or_discarded");
    EXPECT_EQ(ss.last_failed_eye, 1);
    EXPECT_EQ(ss.retained_pair_id, 3u);
    EXPECT_EQ(ss.failed, 1u);
    ASSERT_EQ(gl_renderer_stereo_published(), shown) << "the published pair stays";
    EXPECT_EQ(shown->pair_id, 3u);

    // Another rectangle size starts a new budget.
    const RenderPassRequest smaller = req(0, 0, 256, 240, 2);
    EXPECT_EQ(psx_mod_render_stereo(&cpu_state_, &smaller, paint_eye, nullptr), 1);
    render_stereo_get_stats(&ss);
    EXPECT_EQ(ss.budget_resets, 1u);
    EXPECT_EQ(ss.shed_streak, 0u);
    unsetenv("PSX_STEREO_SHED");
    stereo_pairs_env_reread();
}

TEST_F(RenderPass, LocalGroupsPublishOnlyWhatWasStaged) {
    const RenderPassRequest r = req(0, 0, 320, 240, 1);
    ASSERT_EQ(psx_mod_set_local_pair_presentation(1), 1);
    ASSERT_EQ(psx_mod_render_local_pair(&cpu_state_, &r, paint_eye, nullptr), 1);
    ASSERT_NE(gl_renderer_stereo_published(), nullptr);
    ASSERT_EQ(psx_mod_set_local_grid_presentation(1), 1);
    EXPECT_EQ(gl_renderer_stereo_published(), nullptr) << "a new layout drops the pair";

    ASSERT_EQ(psx_mod_render_local_grid(&cpu_state_, &r, paint_eye, nullptr), 1);
    const PassStereoStage* grid = gl_renderer_stereo_published();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->view_count, 4u);
    EXPECT_EQ(tex_pixel(grid->tex[3], 320, 240), 0xF8F8F8u);

    // Three staged views are no grid.
    gl_renderer_stereo_stage_reset();
    const RenderPassRequest eye = req(0, 0, 320, 240, 0);
    for (int v = 0; v < 3; ++v) ASSERT_EQ(render_transaction(&cpu_state_, &eye, paint_eye, nullptr, 2 + v), 1);
    const GteRenderView views[4] = {};
    EXPECT_EQ(gl_renderer_local_grid_publish(99, 0, views, 4), 0);
    EXPECT_EQ(gl_renderer_local_grid_publish(99, 0, views, 3), 1);
    psx_mod_set_local_grid_presentation(0);
}

namespace {

// A pending-cycles flush that moves the machine on one of its calls: the
// pair flushes once before its eyes, then each eye's transaction again.
int g_flush_calls = 0, g_flush_moves_on = 0;
bool g_flush_writes_ram = false;
void moving_flush(uint32_t, uint32_t) {
    if (++g_flush_calls != g_flush_moves_on) return;
    if (g_flush_writes_ram)
        memory_get_ram_ptr()[0x2000] ^= 0x5A;  // no store counted
    else
        psx_cycle_count += 8;
}

}  // namespace

// Each way a group fails before, between or after its eyes, with the pair
// published before it still the one on record.
TEST_F(RenderPass, EachPairFailureKeepsThePublishedPair) {
    setenv("PSX_STEREO_SHED", "0", 1);
    stereo_pairs_env_reread();
    const PsxOverlayFlushFn saved_flush = g_overlay_flush_pending_cycles;
    struct Case {
        const char* failure;
        int views;  // 2: a stereo pair, 4: a local grid
        void (*before)();
        RenderPassCallback eye;
        int failed_eye;  // -1: refused before any eye
        bool keeps_published;
    };
    const Case cases[] = {
        {"status", 2, [] { gl_renderer_pass_force_refuse(1); }, paint_eye, -1, true},
        {"checkpoint_changed", 2,
         [] {
             g_flush_moves_on = 2;  // eye 0's transaction: eye 1 would start elsewhere
             g_overlay_flush_pending_cycles = moving_flush;
             psx_store_watch_refresh();
         },
         paint_eye, 1, true},
        {"eye_abort", 2, [] {},
         [](CPUState* c, void* u, uint32_t eye) {
             if (eye == 1) mmio_read8(0x1F801800u);
             return paint_eye(c, u, eye);
         },
         1, true},
        {"eye_checkpoint_mismatch", 2,
         [] {
             g_flush_moves_on = 3;  // inside eye 1's transaction, after the pair's check
             g_overlay_flush_pending_cycles = moving_flush;
             psx_store_watch_refresh();
         },
         paint_eye, 1, true},
        {"eye_checkpoint_mismatch", 2,
         [] {
             // Same cycle, another machine: only the verified hashes differ.
             setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
             setenv("PSX_STEREO_BASELINE", "0", 1);
             render_pass_env_reread();
             g_flush_moves_on = 3;
             g_flush_writes_ram = true;
             g_overlay_flush_pending_cycles = moving_flush;
             psx_store_watch_refresh();
         },
         paint_eye, 1, true},
        // Switching the layout while the group draws drops what was staged
        // (and, by the layout rule, what was published).
        {"pair_publish", 4, [] {},
         [](CPUState* c, void* u, uint32_t eye) {
             if (eye == 3) {
                 psx_mod_set_local_grid_presentation(0);
                 psx_mod_set_local_grid_presentation(1);
             }
             return paint_eye(c, u, eye);
         },
         3, false},
    };
    const RenderPassRequest r = req(0, 0, 320, 240, 1);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.failure);
        render_pass_reset_session();
        auto group = k.views == 2 ? psx_mod_render_stereo : psx_mod_render_local_grid;
        if (k.views == 4) {
            ASSERT_EQ(psx_mod_set_local_grid_presentation(1), 1);
        }
        ASSERT_EQ(group(&cpu_state_, &r, paint_eye, nullptr), 1);
        StereoRenderStats ss;
        render_stereo_get_stats(&ss);
        const uint64_t published_id = ss.last_pair_id;
        const PassStereoStage* shown = gl_renderer_stereo_published();
        ASSERT_NE(shown, nullptr);

        g_flush_calls = 0;
        g_flush_moves_on = 0;
        g_flush_writes_ram = false;
        k.before();
        testing::internal::CaptureStdout();
        EXPECT_EQ(group(&cpu_state_, &r, k.eye, nullptr), 0);
        testing::internal::GetCapturedStdout();
        g_overlay_flush_pending_cycles = saved_flush;
        psx_store_watch_refresh();
        gl_renderer_pass_force_refuse(0);
        unsetenv("PSX_RENDER_PASS_VERIFY");
        unsetenv("PSX_STEREO_BASELINE");
        render_pass_env_reread();

        render_stereo_get_stats(&ss);
        EXPECT_STREQ(ss.failure, k.failure);
        EXPECT_EQ(ss.pairs, 1u);
        if (k.failed_eye < 0) {
            EXPECT_EQ(ss.refused, 1u);
            EXPECT_EQ(ss.failed, 0u);
        } else {
            EXPECT_EQ(ss.failed, 1u);
            EXPECT_STREQ(ss.last_failed_reason, k.failure);
            EXPECT_EQ(ss.last_failed_eye, k.failed_eye);
            EXPECT_EQ(ss.retained_pair_id, published_id);
        }
        if (k.keeps_published) {
            EXPECT_EQ(gl_renderer_stereo_published(), shown);
            EXPECT_EQ(shown->pair_id, published_id);
            EXPECT_EQ(tex_pixel(shown->tex[1], 320, 240), 0x00F800u) << "the published pictures stay";
        } else {
            EXPECT_EQ(gl_renderer_stereo_published(), nullptr);
        }
        psx_mod_set_local_grid_presentation(0);
    }
    unsetenv("PSX_STEREO_SHED");
    stereo_pairs_env_reread();
}

TEST_F(RenderPass, CapturePairReadsBothEyesBack) {
    const RenderPassRequest r = req(0, 0, 32, 16, 1);
    std::vector<uint8_t> px(size_t(32) * 16 * 8);
    const uint64_t attempts = stats().pass_attempts;
    EXPECT_EQ(psx_mod_render_capture_rgba_pair(&cpu_state_, &r, paint_eye, nullptr, nullptr, px.data(),
                                               uint32_t(px.size() - 1)),
              0);
    EXPECT_EQ(stats().pass_attempts, attempts) << "nothing counted";
    static int eyes[2] = {0, 1};
    const RenderPassCallback by_user = [](CPUState* c, void* u, uint32_t) {
        return paint_eye(c, nullptr, uint32_t(*static_cast<int*>(u)));
    };
    ASSERT_EQ(psx_mod_render_capture_rgba_pair(&cpu_state_, &r, by_user, &eyes[0], &eyes[1], px.data(),
                                               uint32_t(px.size())),
              1);
    const size_t half = size_t(32) * 16 * 4;
    EXPECT_EQ(px[0], 0xF8) << "eye 0 first";
    EXPECT_EQ(px[1], 0x00);
    EXPECT_EQ(px[half + 1], 0xF8) << "then eye 1";
    EXPECT_EQ(px[half], 0x00);
    StereoRenderStats ss;
    render_stereo_get_stats(&ss);
    EXPECT_EQ(ss.pairs, 0u) << "a capture publishes nothing";
}

TEST_F(RenderPass, XrEyeCopyFillsAnSrgbTarget) {
    setenv("PSX_STEREO_SHED", "0", 1);
    stereo_pairs_env_reread();
    const RenderPassRequest r = req(0, 0, 320, 240, 1);
    ASSERT_EQ(psx_mod_render_stereo(&cpu_state_, &r, paint_eye, nullptr), 1);
    unsetenv("PSX_STEREO_SHED");
    stereo_pairs_env_reread();
    struct Case {
        GLenum format;
        uint32_t eye1;  // the green eye as the target stores it
    };
    // A linear target takes 0xF8 through the sRGB curve: 0.973 -> 0.939.
    for (const Case& k : {Case{GL_SRGB8_ALPHA8, 0x00F800u}, Case{GL_RGBA8, 0x00EF00u}}) {
        SCOPED_TRACE(k.format);
        GLuint tex = 0;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(k.format), 320, 240, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        ASSERT_EQ(xr_eye_copy(1, tex, 320, 240, k.format), 1);
        const uint32_t got = tex_pixel(tex, 320, 240);
        EXPECT_NEAR(int(got >> 8 & 0xFF), int(k.eye1 >> 8 & 0xFF), 2) << std::hex << got;
        EXPECT_EQ(got & 0xFF00FFu, 0u) << std::hex << got;
        glDeleteTextures(1, &tex);
    }
    EXPECT_EQ(xr_eye_copy(2, 1, 320, 240, GL_SRGB8_ALPHA8), 0) << "two eyes only";
}

// The copy routines' other sources: submitted surfaces drawn as quads in
// front of the eye, and the window picture, both with their top row first.
TEST_F(RenderPass, XrSurfacesAndTheWindowFillTheEyeTarget) {
    auto target = [](GLenum format) {
        GLuint tex = 0;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        return tex;
    };
    auto read = [](GLuint tex) {
        std::vector<uint32_t> px(64 * 64);
        glBindTexture(GL_TEXTURE_2D, tex);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return px;
    };
    constexpr uint32_t kRed = 0xFF0000FFu, kBlue = 0xFFFF0000u;  // as RGBA bytes read little-endian
    // Two rows: red over blue.
    const uint32_t pixels[2][2] = {{kRed, kRed}, {kBlue, kBlue}};
    struct Case {
        const char* what;
        float position[3];
        float orientation[4];
        bool drawn;
    };
    const float s = std::sqrt(0.5f);
    const Case cases[] = {
        {"facing the eye a metre ahead", {0, 0, -1}, {0, 0, 0, 1}, true},
        {"behind the eye", {0, 0, 1}, {0, 0, 0, 1}, false},
        {"edge on", {0, 0, -1}, {0, s, 0, s}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        psx_openxr_enable(0);
        XrSurface surf{};
        surf.size = sizeof surf;
        surf.width = 2, surf.height = 2;
        std::copy(k.position, k.position + 3, surf.position);
        std::copy(k.orientation, k.orientation + 4, surf.orientation);
        surf.width_m = surf.height_m = 1.0f;
        surf.pixels = reinterpret_cast<const uint8_t*>(pixels);
        EXPECT_EQ(psx_openxr_surface(&surf), 0) << "no frame is open";
        ASSERT_EQ(xr_surface_keep(&surf), 1);
        const GLuint tex = target(GL_SRGB8_ALPHA8);
        ASSERT_EQ(xr_eye_copy(0, tex, 64, 64, GL_SRGB8_ALPHA8), 1);
        const std::vector<uint32_t> px = read(tex);
        // A metre-wide quad a metre ahead fills the middle half of a
        // quarter-turn field of view.
        EXPECT_EQ(px[20 * 64 + 32], k.drawn ? kRed : 0u) << std::hex << px[20 * 64 + 32];
        EXPECT_EQ(px[44 * 64 + 32], k.drawn ? kBlue : 0u) << std::hex << px[44 * 64 + 32];
        EXPECT_EQ(px[4 * 64 + 4], 0u) << "outside the quad stays clear";
        glDeleteTextures(1, &tex);
    }
    psx_openxr_enable(0);

    // The window picture: red over blue.
    int W = 0, H = 0;
    ASSERT_TRUE(kxgl::window_size(&W, &H));
    kxgl::glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, H / 2, W, H - H / 2);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, 0, W, H / 2);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    for (GLenum format : {GLenum(GL_SRGB8_ALPHA8), GLenum(GL_RGBA8)}) {
        SCOPED_TRACE(format);
        const GLuint tex = target(format);
        ASSERT_EQ(xr_native_copy(1, tex, 64, 64, format), 1);
        const std::vector<uint32_t> px = read(tex);
        EXPECT_EQ(px[8 * 64 + 32], kRed) << std::hex << px[8 * 64 + 32];
        EXPECT_EQ(px[56 * 64 + 32], kBlue) << std::hex << px[56 * 64 + 32];
        glDeleteTextures(1, &tex);
    }
    EXPECT_EQ(xr_native_copy(2, 1, 64, 64, GL_RGBA8), 0) << "two eyes only";
}

TEST_F(RenderPass, PlanNeedsANewSourceIntervalAndABudget) {
    blend_passes(true, true);
    kxgl::interp_set_wait_for_test([](uint64_t) {});
    uint32_t phases[16] = {};
    kxgl::interp_present_source_interval();
    // No pass ran yet: nothing pays for one.
    EXPECT_EQ(psx_mod_render_pass_plan(1, 0, phases, 16), 0u);
    RenderPassStats st = stats();
    EXPECT_GT(st.wanted, 0u);
    EXPECT_EQ(st.refused, 1u);
    EXPECT_EQ(gl_renderer_pass_plan_diag().zero_credit_refusals, 1u);
    const uint64_t wanted = st.wanted;
    EXPECT_EQ(psx_mod_render_pass_plan(1, 0, phases, 16), 0u) << "the same source interval";
    EXPECT_EQ(stats().wanted, wanted);

    // A pass's time is budget for the next plan; warming up, that buys one pass.
    render_pass_plan_note(1);
    ASSERT_EQ(run_pass(kKindPass, req(0, 0, 320, 240, 32768), [](CPUState*) { return 1; }), 1);
    kxgl::interp_present_source_interval();
    const uint64_t serial = render_pass_plan_serial();
    s_frame_count += 5;
    EXPECT_EQ(psx_mod_render_pass_plan(1, 0, phases, 16), 1u);
    EXPECT_EQ(gl_renderer_pass_plan_diag().frame, s_frame_count) << "the host frame of the last plan";
    EXPECT_GE(phases[0], 1u);
    EXPECT_EQ(stats().plans, 1u);
    EXPECT_EQ(stats().planned, 1u);
    EXPECT_EQ(render_pass_plan_serial(), serial + 1);
    EXPECT_EQ(gl_renderer_pass_plan_diag().planned, 1);
    kxgl::interp_set_wait_for_test(nullptr);
}

// However many refreshes want a picture and however cheap a pass is, a plan
// leaves one of the images a capture of its size may hold to the real frame.
TEST_F(RenderPass, PlansLeaveOneImageOfTheCaptureToTheRealFrame) {
    kxgl::interp_set_wait_for_test([](uint64_t) {});
    const struct {
        int scale, capture_w, capture_h;
        uint32_t most;
    } cases[] = {{4, 1280, 960, 16}, {5, 1600, 1200, 10}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.scale);
        ASSERT_TRUE(up_at(k.scale));
        render_pass_reset_session();
        testing::internal::CaptureStdout();
        gl_renderer_set_interpolation(1, 2, 240.0, 240, 30.0);  // eight refreshes a guest frame
        testing::internal::GetCapturedStdout();
        kxgl::interp_capture(kxgl::g.hr_fbo, 0, 0, 320, 240, 0, 0, 0, nullptr, 1);
        const PassBlendInfo bl = pass_blend_info();
        ASSERT_EQ(bl.capture_w, k.capture_w);
        ASSERT_EQ(bl.capture_h, k.capture_h);
        // A warm cost model of 1 tick a pass (a cold sample counts after
        // eight skipped in a row) and a second of idle time.
        for (int i = 0; i < 27; ++i) gl_renderer_pass_note_cost(1);
        gl_renderer_pass_note_idle(1e9);
        kxgl::interp_present_source_interval();
        uint32_t phases[32] = {};
        EXPECT_EQ(psx_mod_render_pass_plan(4, 0, phases, 32), k.most);
        EXPECT_GT(gl_renderer_pass_plan_diag().wanted, 16);
        EXPECT_GT(gl_renderer_pass_plan_diag().cost_us, 0.0) << "planned with the warm estimate";
    }
    kxgl::interp_set_wait_for_test(nullptr);
}

// A frame request too short to hold its rectangle is refused before the
// plan, so the source interval stays for the next request.
TEST_F(RenderPass, ShortFrameRequestLeavesTheIntervalUnplanned) {
    blend_passes(true, true);
    kxgl::interp_set_wait_for_test([](uint64_t) {});
    render_pass_plan_note(1);
    ASSERT_EQ(run_pass(kKindPass, req(0, 0, 320, 240, 32768), [](CPUState*) { return 1; }), 1);
    kxgl::interp_present_source_interval();
    const RenderPassStats was = stats();
    const uint64_t plans = gl_renderer_pass_plan_diag().plans, serial = render_pass_plan_serial();
    const RenderPassCallback pass = [](CPUState*, void*, uint32_t) { return 1; };
    RenderPassFrameRequest request{16, 1, 0, 0, 0, 320, 240};
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_mod_render_pass_frame(&cpu_state_, &request, pass, nullptr), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gl_renderer_pass_plan_diag().plans, plans);
    EXPECT_EQ(render_pass_plan_serial(), serial);
    EXPECT_EQ(stats().wanted, was.wanted);
    EXPECT_EQ(stats().pass_attempts, was.pass_attempts);
    request.struct_size = 20;
    EXPECT_EQ(psx_mod_render_pass_frame(&cpu_state_, &request, pass, nullptr), 1) << stats().last_failure.reason;
    EXPECT_EQ(gl_renderer_pass_plan_diag().plans, plans + 1);
    EXPECT_EQ(stats().plans, was.plans + 1);
    kxgl::interp_set_wait_for_test(nullptr);
}

// Frame requests pick the blend by the pass status: crossfade while passes
// are refused or disabled, hold otherwise, set only on a change.
TEST_F(RenderPass, FrameRequestsFallBackToCrossfadeWhilePassesAreRefused) {
    testing::internal::CaptureStdout();
    psx_mod_activate_render_pass_rate(nullptr, nullptr, nullptr, 0);  // forgets the last choice
    testing::internal::GetCapturedStdout();
    struct Step {
        const char* cause;
        void (*set)();
        int status, blend;
        bool changed;
    };
    const Step steps[] = {
        {"ready", [] { blend_passes(true, true); }, kPassReady, 2, true},
        {"ready again", [] {}, kPassReady, 2, false},
        {"refused", [] { gl_renderer_pass_force_refuse(1); }, kPassRefused, 1, true},
        {"disabled",
         [] {
             gl_renderer_pass_force_refuse(0);
             render_pass_stats_live()->disabled = 1;
         },
         kPassDisabled, 1, false},
        {"busy",
         [] {
             render_pass_stats_live()->disabled = 0;
             blend_passes(false, false);
             blend_passes(true, false);  // on again: nothing captured yet
         },
         kPassBusy, 2, true},
        {"blocked", [] { netplay_test_set_active(1); }, kPassBlocked, 2, false},
        {"unavailable",
         [] {
             netplay_test_set_active(0);
             blend_passes(false, false);
         },
         kPassUnavailable, 2, false},
        {"disabled again", [] { render_pass_stats_live()->disabled = 1; }, kPassDisabled, 1, true},
        {"refused while disabled", [] { gl_renderer_pass_force_refuse(1); }, kPassDisabled, 1, false},
        {"ready once more",
         [] {
             gl_renderer_pass_force_refuse(0);
             render_pass_stats_live()->disabled = 0;
             blend_passes(true, true);
         },
         kPassReady, 2, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.cause);
        s.set();
        ASSERT_EQ(psx_mod_render_pass_status(), s.status);
        testing::internal::CaptureStdout();
        EXPECT_EQ(psx_mod_render_pass_frame(&cpu_state_, nullptr, [](CPUState*, void*, uint32_t) { return 1; },
                                            nullptr),
                  0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(mod_host_selections().interpolation_blend, s.blend);
        EXPECT_EQ(out.find("frame-interpolation blend =") != std::string::npos, s.changed) << out;
    }
    mod_host_selections_reset_for_test();
}

// Without an XR runtime every submit is refused, also when a stereo pair is
// published and its eyes could be copied.
TEST_F(RenderPass, XrSubmitsReturnZeroWithoutARuntimeWithAPairPublished) {
    setenv("PSX_STEREO_SHED", "0", 1);
    stereo_pairs_env_reread();
    const RenderPassRequest r = req(0, 0, 320, 240, 1);
    ASSERT_EQ(psx_mod_render_stereo(&cpu_state_, &r, paint_eye, nullptr), 1);
    ASSERT_EQ(gl_renderer_stereo_unavailable(), kPassReady);
    EXPECT_EQ(psx_mod_openxr_begin(320, 240, 1), 0);
    EXPECT_EQ(psx_mod_openxr_view(), 0);
    EXPECT_EQ(psx_mod_openxr_quad(2.0, 1.0, 0.75), 0);
    EXPECT_EQ(psx_mod_openxr_end(1), 0);
    XrStats xs{};
    psx_openxr_stats(&xs);
    EXPECT_EQ(xs.frame_open, 0);
    unsetenv("PSX_STEREO_SHED");
    stereo_pairs_env_reread();
}

namespace {

// The window's picture at the last swap, bottom row first, as 0xRRGGBB.
std::vector<uint32_t> g_swapped;
int g_swap_w = 0, g_swap_h = 0;
void keep_swap(int W, int H) {
    std::vector<uint8_t> rgb(size_t(W) * size_t(H) * 3);
    kxgl::glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    g_swapped.resize(size_t(W) * size_t(H));
    for (size_t i = 0; i < g_swapped.size(); ++i)
        g_swapped[i] = uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
    g_swap_w = W, g_swap_h = H;
}
uint32_t swapped_at(const kxgl::PictureRect& r) {
    return g_swapped[size_t(r.y + r.h / 2) * size_t(g_swap_w) + size_t(r.x + r.w / 2)];
}

}  // namespace

TEST(LocalViewCells, OddSizesSplitLeftAndBottomByFloor) {
    using kxgl::PictureRect;
    auto eq = [](PictureRect a, PictureRect b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; };
    EXPECT_TRUE(eq(kxgl::local_view_cell(2, 0, 10, 20, 101, 50), PictureRect{10, 20, 50, 50}));
    EXPECT_TRUE(eq(kxgl::local_view_cell(2, 1, 10, 20, 101, 50), PictureRect{60, 20, 51, 50}));
    // Window rows grow upwards: view 0 is the top-left cell.
    EXPECT_TRUE(eq(kxgl::local_view_cell(4, 0, 0, 0, 101, 51), PictureRect{0, 25, 50, 26}));
    EXPECT_TRUE(eq(kxgl::local_view_cell(4, 3, 0, 0, 101, 51), PictureRect{50, 0, 51, 25}));
    EXPECT_TRUE(eq(kxgl::local_view_cell(3, 2, 0, 0, 101, 51), PictureRect{25, 0, 50, 25}));
}

TEST_F(RenderPass, PublishedGroupsArePresentedSideBySideAndInCells) {
    setenv("PSX_STEREO_SHED", "0", 1);
    stereo_pairs_env_reread();
    kxgl::set_swap_hook(keep_swap);
    const RenderPassRequest r = req(0, 0, 320, 240, 1);
    struct Case {
        const char* what;
        int (*render)(CPUState*, const RenderPassRequest*, RenderPassCallback, void*);
        int (*present_as)(int);
        int views, aspect_w, aspect_h;
    };
    const Case cases[] = {
        {"stereo", psx_mod_render_stereo, [](int on) { return psx_mod_set_stereo_presentation(uint32_t(on)); }, 2,
         8, 3},
        {"local pair", psx_mod_render_local_pair, psx_mod_set_local_pair_presentation, 2, 8, 3},
        {"local grid", psx_mod_render_local_grid, psx_mod_set_local_grid_presentation, 4, 8, 6},
        {"local triple", psx_mod_render_local_triple, psx_mod_set_local_triple_presentation, 3, 8, 6},
    };
    // 0xRRGGBB of the eye colours: level 31 shows as 255.
    const uint32_t shown[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(k.present_as(1), 1);
        EXPECT_EQ(kxgl::pair_present_pending(), 0) << "nothing published for this layout";
        ASSERT_EQ(k.render(&cpu_state_, &r, paint_eye, nullptr), 1);
        ASSERT_EQ(kxgl::pair_present_pending(), 1);
        const uint64_t pairs = kxgl::ps.pairs;
        kxgl::pair_present();
        EXPECT_EQ(kxgl::ps.pairs, pairs + 1);
        EXPECT_EQ(kxgl::ps.last_kind, int(kxgl::kPresentPair));
        ASSERT_GT(g_swap_w, 0);
        const kxgl::PictureRect area = kxgl::fit_aspect(g_swap_w, g_swap_h, k.aspect_w, k.aspect_h);
        for (int v = 0; v < k.views; ++v) {
            SCOPED_TRACE(v);
            EXPECT_EQ(swapped_at(kxgl::local_view_cell(k.views, v, area.x, area.y, area.w, area.h)), shown[v]);
        }
        if (k.views == 3) { EXPECT_EQ(g_swapped[size_t(area.y + 1) * size_t(g_swap_w) + size_t(area.x + 1)], 0u); }
        k.present_as(0);
    }
    // Stale pairs are not shown.
    psx_mod_set_stereo_presentation(1);
    ASSERT_EQ(psx_mod_render_stereo(&cpu_state_, &r, paint_eye, nullptr), 1);
    psx_cycle_count += 25ull * g_psx_vblank_cycles;
    EXPECT_EQ(kxgl::pair_present_pending(), 0);
    psx_mod_set_stereo_presentation(0);
    kxgl::set_swap_hook(nullptr);
    unsetenv("PSX_STEREO_SHED");
    stereo_pairs_env_reread();
}

// The pair present of each layout in a 64 x 48 window, as small golden
// pictures: each eye's colour with a grey mark in its top-left corner, so a
// cell turned over or swapped shows.
TEST_F(RenderPass, PairPresentLayoutsMatchTheirGoldenPictures) {
    setenv("PSX_STEREO_SHED", "0", 1);
    stereo_pairs_env_reread();
    ASSERT_TRUE(resize(64, 48));
    s_shown = Shown{};
    kxgl::set_swap_hook(on_swap);
    const RenderPassCallback marked = [](CPUState* c, void* u, uint32_t eye) {
        paint_eye(c, u, eye);
        gpu_write_gp0(0x02808080u);
        gpu_write_gp0(0);
        gpu_write_gp0(uint32_t(60) << 16 | 80u);
        return 1;
    };
    struct Case {
        const char* golden;
        int (*render)(CPUState*, const RenderPassRequest*, RenderPassCallback, void*);
        int (*present_as)(int);
    };
    const Case cases[] = {
        {"pair_stereo", psx_mod_render_stereo, [](int on) { return psx_mod_set_stereo_presentation(uint32_t(on)); }},
        {"pair_local_pair", psx_mod_render_local_pair, psx_mod_set_local_pair_presentation},
        {"pair_local_grid", psx_mod_render_local_grid, psx_mod_set_local_grid_presentation},
        {"pair_local_triple", psx_mod_render_local_triple, psx_mod_set_local_triple_presentation},
    };
    const RenderPassRequest r = req(0, 0, 320, 240, 1);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.golden);
        ASSERT_EQ(k.present_as(1), 1);
        ASSERT_EQ(k.render(&cpu_state_, &r, marked, nullptr), 1);
        ASSERT_EQ(kxgl::pair_present_pending(), 1);
        const int swaps = s_shown.swaps;
        kxgl::pair_present();
        ASSERT_EQ(s_shown.swaps, swaps + 1);
        check_golden(k.golden);
        k.present_as(0);
    }
    kxgl::set_swap_hook(nullptr);
    resize(640, 480);
    unsetenv("PSX_STEREO_SHED");
    stereo_pairs_env_reread();
}

// The shared local-view drawing of each local layout in a 64 x 48 window:
// the window's picture (red and blue halves, a grey mark in the top-left
// corner) repeated upright in every cell.
TEST_F(RenderPass, SharedLocalDrawingMatchesItsGoldenPictures) {
    ASSERT_TRUE(resize(64, 48));
    const struct {
        const char* golden;
        int (*present_as)(int);
    } cases[] = {
        {"shared_local_pair", psx_mod_set_local_pair_presentation},
        {"shared_local_grid", psx_mod_set_local_grid_presentation},
        {"shared_local_triple", psx_mod_set_local_triple_presentation},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.golden);
        kxgl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, 64, 48);
        glEnable(GL_SCISSOR_TEST);
        const struct {
            int x, y, w, h;
            float r, g, b;
        } areas[] = {{0, 0, 32, 48, 1, 0, 0}, {32, 0, 32, 48, 0, 0, 1}, {0, 36, 16, 12, 0.5f, 0.5f, 0.5f}};
        for (const auto& a : areas) {
            glScissor(a.x, a.y, a.w, a.h);
            glClearColor(a.r, a.g, a.b, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 0);
        ASSERT_EQ(k.present_as(1), 1);
        int x = 0, y = 0, w = 64, h = 48;
        kxgl::local_view_draw(&x, &y, &w, &h);
        on_swap(64, 48);
        check_golden(k.golden);
        k.present_as(0);
    }
    resize(640, 480);
}

TEST_F(RenderPass, OverBudgetStereoPairsAreShedThenProbed) {
    setenv("PSX_STEREO_SHED_MAX_STREAK", "3", 1);
    stereo_pairs_env_reread();
    psx_mod_stereo_set_budget_ms(0.001);
    const RenderPassRequest r = req(0, 0, 64, 64, 1);
    EXPECT_EQ(psx_mod_render_stereo(&cpu_state_, &r, paint_eye, nullptr), 1) << "the first pair measures";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(psx_mod_render_stereo(&cpu_state_, &r, paint_eye, nullptr), 0);
    StereoRenderStats ss;
    render_stereo_get_stats(&ss);
    EXPECT_EQ(ss.shed, 3u);
    EXPECT_EQ(ss.shed_streak, 3u);
    EXPECT_EQ(ss.stale_frames, 3u);
    EXPECT_EQ(ss.budget_source, 1u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_mod_render_stereo(&cpu_state_, &r, paint_eye, nullptr), 1) << "the probe pair";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kestrix: stereo shed streak ended after 3 skipped, "), std::string::npos) << out;
    psx_mod_stereo_reset_budget();
    render_stereo_get_stats(&ss);
    EXPECT_EQ(ss.budget_resets, 1u);
    unsetenv("PSX_STEREO_SHED_MAX_STREAK");
    stereo_pairs_env_reread();
}

TEST_F(RenderPass, SharedLocalDrawingRepeatsThePictureInEveryCell) {
    int W = 0, H = 0;
    SDL_GetWindowSizeInPixels(window_, &W, &H);
    ASSERT_GT(W, 8);
    // The picture: red on the left half of the window, blue on the right.
    kxgl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, W, H);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, W / 2, H);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(W / 2, 0, W - W / 2, H);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    int x = 0, y = 0, w = W, h = H;
    kxgl::local_view_draw(&x, &y, &w, &h);
    EXPECT_EQ(w, W) << "no local layout: nothing drawn";
    ASSERT_EQ(psx_mod_set_local_pair_presentation(1), 1);
    kxgl::local_view_draw(&x, &y, &w, &h);
    const kxgl::PictureRect area = kxgl::fit_aspect(W, H, 8, 3);
    EXPECT_EQ(w, area.w);
    EXPECT_EQ(h, area.h);
    std::vector<uint8_t> rgb(size_t(W) * size_t(H) * 3);
    kxgl::glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    auto at = [&](int px, int py) {
        const size_t i = (size_t(py) * size_t(W) + size_t(px)) * 3;
        return uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2];
    };
    for (int v = 0; v < 2; ++v) {
        SCOPED_TRACE(v);
        const kxgl::PictureRect c = kxgl::local_view_cell(2, v, area.x, area.y, area.w, area.h);
        EXPECT_EQ(at(c.x + c.w / 4, c.y + c.h / 2), 0xFF0000u);
        EXPECT_EQ(at(c.x + 3 * c.w / 4, c.y + c.h / 2), 0x0000FFu);
    }
    if (area.y > 0) { EXPECT_EQ(at(W / 2, area.y / 2), 0u) << "outside the layout is black"; }
    psx_mod_set_local_pair_presentation(0);
}

TEST_F(RenderPass, TracedStereoPairsCommitOneRecordEach) {
    setenv("PSX_STEREO_SHED", "0", 1);
    stereo_pairs_env_reread();
    psx_frame_trace_set_enabled(1);
    const uint64_t before = psx_frame_trace_committed();
    const RenderPassRequest r = req(0, 0, 64, 64, 1);
    // The present path's newest GPU sample, three host frames old.
    kxgl::g.timing = 1;
    kxgl::FramePerfRecord perf{};
    perf.scene_gpu_ms = 2.5;
    perf.present_gpu_ms = 0.25;
    s_frame_count += 10;
    perf.frame = s_frame_count - 3;
    kxgl::s_frame_perf.rec[kxgl::s_frame_perf.total++ % kxgl::kFramePerfRecords] = perf;
    ASSERT_EQ(psx_mod_render_stereo(&cpu_state_, &r, paint_eye, nullptr), 1);
    FrameTraceRecord rec{};
    ASSERT_EQ(psx_frame_trace_read(&rec, 1), 1u);
    EXPECT_EQ(rec.gpu_scene_us, 2500u);
    EXPECT_EQ(rec.gpu_present_us, 250u);
    EXPECT_EQ(rec.gpu_sample_age_frames, 3u);
    kxgl::g.timing = 0;
    g_refusing_eye = 0;
    EXPECT_EQ(psx_mod_render_stereo(&cpu_state_, &r, paint_eye, nullptr), 0);
    g_refusing_eye = -1;
    EXPECT_EQ(psx_frame_trace_committed(), before + 2) << "a failed pair is traced too";
    // Local groups are not traced, and the stereo switch keeps what was published.
    ASSERT_EQ(psx_mod_render_local_pair(&cpu_state_, &r, paint_eye, nullptr), 1);
    EXPECT_EQ(psx_frame_trace_committed(), before + 2);
    // A capture pair times its eyes, its read-back and the whole of it.
    std::vector<uint8_t> px(size_t(64) * 64 * 8);
    ASSERT_EQ(psx_mod_render_capture_rgba_pair(&cpu_state_, &r, paint_eye, nullptr, nullptr, px.data(),
                                               uint32_t(px.size())),
              1);
    EXPECT_EQ(psx_frame_trace_committed(), before + 3);
    ASSERT_EQ(psx_frame_trace_read(&rec, 1), 1u);
    EXPECT_GT(rec.stages_us[19], 0u) << "eyes";
    EXPECT_GE(rec.stages_us[18], rec.stages_us[19]) << "the whole capture";
    EXPECT_GE(rec.stages_us[18] + 2, rec.stages_us[19] + rec.stages_us[20]) << "read-back";
    EXPECT_EQ(rec.stages_us[1], 0u) << "no stereo pair";
    psx_mod_set_stereo_presentation(1);
    EXPECT_NE(gl_renderer_stereo_published(), nullptr);
    psx_mod_set_stereo_presentation(0);
    psx_frame_trace_set_enabled(0);
    unsetenv("PSX_STEREO_SHED");
    stereo_pairs_env_reread();
}
