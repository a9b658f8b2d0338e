// Render passes: a plugin re-runs guest code inside the current frame to draw
// an extra picture, and the machine and every VRAM copy come back exactly as
// they were. The bus's side (store and read rules) is declared in
// core/render_pass.h. Emulation thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/render_pass.h"
#include "exec/abi/cpu_state.h"
#include "gpu/gte_enhance.h"

// What a plugin hands to every render entry point (16 bytes).
struct RenderPassRequest {
    uint32_t struct_size;
    uint32_t alpha_q16;  // pass: blend phase 1..65535; stereo/local: frame count
    uint16_t x, y, w, h;
};
static_assert(sizeof(RenderPassRequest) == 16);

// The OpenGL side's begin diagnostics (texts as printed).
struct RenderPassGlDiag {
    char reason[32];
    char resource[32];
    int32_t status;
    uint32_t fbo_status;
    uint32_t gl_error_before, gl_error;
    int32_t active, open_gen, generation, valid, promoted;
    int32_t hr_scale, out_scale, source_path, wide;
    int32_t requested_w, requested_h, capture_w, capture_h;
    int32_t generation_rect[4];
};

struct RenderPassFailure {
    char reason[32];
    uint64_t attempt, plan, guest_cycle;
    uint32_t status, alpha_q16, struct_size;
    uint16_t rect[4];
    RenderPassGlDiag gl;
};


struct RenderPassStats {
    uint64_t plans, planned, wanted, refused;
    uint64_t pass_attempts, argument_refused, status_refused, begin_refused, checkpoint_refused;
    RenderPassFailure last_failure;
    uint64_t passes, local_views, local_attempts, aborted, discarded, watchdog, vram_leaks, device_reads;
    uint32_t last_device_read, last_device_read_width;
    uint64_t nesting_repairs;
    char last_abort_detail[192];
    uint64_t verify_checks, verify_mismatch, spans, span_failures;
    uint64_t dropped[kDropClasses];
    double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
    uint64_t guest_cycles_last;
    int32_t disabled;
    int32_t watchdog_fired;
};

// The per-eye record of stereo pairs and local groups that transactions fill.
struct StereoRenderStats {
    uint64_t checkpoint_saves, checkpoint_reuses, checkpoint_ram_bytes;
    uint64_t eye_cycle[4];
    uint64_t eye_hash[4];
    GteRenderView eye_view[4];
    int32_t last_eye;
    char failure[32];  // the last failure of a pair or an eye
    uint64_t attempts, pairs, refused, failed, shed;
    uint64_t last_pair_id, last_guest_cycle;
    double last_pair_ms, avg_pair_ms;
    uint64_t last_failed_attempt, retained_pair_id;
    int32_t last_failed_eye;
    char last_failed_reason[32];
    uint64_t shed_streak, shed_streak_max;
    uint32_t shed_streak_ms;
    uint64_t stale_frames, budget_resets;
    double budget_ms;
    uint32_t budget_source;  // 0 from the frame count, 1 the plugin's, 2 the environment's
    uint64_t last_pair_age_ms;
    int32_t shedding;
};

// Status values shared by every status function.
enum RenderPassStatus {
    kPassReady = 0,
    kPassUnavailable = 1,
    kPassRefused = 2,
    kPassDisabled = 3,
    kPassBlocked = 4,
    kPassFastForward = 5,
    kPassBusy = 6
};
// Transaction kinds: -1 pass, -2 local view, 0/1 stereo eye, 2 + v local eye v.
constexpr int kKindPass = -1, kKindLocalView = -2;

typedef int (*RenderPassCallback)(CPUState* ctx, void* user, uint32_t alpha);

// --- Transactions -----------------------------------------------------------
int render_transaction(CPUState* ctx, const RenderPassRequest* request, RenderPassCallback callback, void* user,
                       int kind);
// type 0 pass, 1 stereo, 2 local view, 3 local pair/grid/triple.
int transaction_status(int type);
int transaction_end(int kind, uint32_t alpha, int ok);
uint64_t watchdog_cycles();
void watchdog_overrun();
void note_fault(const char* reason);
RenderPassStats* render_pass_get_stats(RenderPassStats* out);
StereoRenderStats* render_stereo_get_stats(StereoRenderStats* out);
int render_pass_netplay_enabled();
// Plugin switches of the exported interface.
extern "C" {
void psx_mod_set_render_pass_netplay(int on);
// Non-zero while a render pass's local-view scope is open: the mod hooks
// then act for the local player even under an own-view plan.
int psx_mod_local_view_scope(void);
}
// Forgets the render passes of the previous game session.
void render_pass_reset_session();
// Taken by the device-read refusal: the abort path when armed; 1 when taken
// would not return, so 0 means the read is answered with 0.
void render_pass_device_read_fault(uint32_t address, int width);
// Plan state the planner sets (serial, flag, count).
uint64_t render_pass_plan_serial();
void render_pass_plan_note(int planned_count);
void render_pass_plan_bump_serial();
// A plan call always drops the planned flag of the one before.
void render_pass_plan_clear();
// The statistics the exported interface counts into.
RenderPassStats* render_pass_stats_live();
StereoRenderStats* render_stereo_stats_live();
// Capture pairs: eyes are read back, not staged for publishing.
void render_pass_set_capture_mode(int on, int baseline);
void render_pass_clear_eye_baseline();
// Performance-counter ticks as microseconds for frame-trace reports.
uint64_t trace_ticks_to_us(uint64_t ticks);
// The context of the callback running now, else null.
CPUState* render_pass_running_ctx();
// The transaction's last-end stamp with VRAM-backup reuse (tests).
int render_pass_transaction_open();

// --- Checkpoint, guest access and verification ---------------------------------
int checkpoint_save(CPUState* ctx, int reuse);
void checkpoint_restore(CPUState* ctx);
// The failure reason of the last save, or null.
const char* checkpoint_failure_reason();
uint32_t checkpoint_ram_length();
uint64_t state_hash(const CPUState* ctx);
int nesting_balanced();
// Fills the abort detail (at most 191 characters); the number of items.
int nesting_describe(int saved_cycle_deferral, char* detail, size_t size);
int render_pass_verification_enabled();
// The state-hash fold over a buffer, from h.
uint64_t render_pass_fold(uint64_t h, const void* data, size_t size);
constexpr uint64_t kRenderPassHashSeed = 0x14650FB0739D0383ull;
// Tests: the environment is read again.
void render_pass_env_reread();
