// The OpenGL side of render passes: availability, VRAM backups, the write
// journal, picture capture and VRAM verification; and the services of pass
// generations, frame blending and stereo stages it calls.
#pragma once
#include <cstddef>
#include <cstdint>

#include "render/gl/passes/render_pass.h"
#include "render/gl/passes/render_pass_plan.h"

// Availability: 0 ready, 1 unavailable, 2 refused, 6 not yet (pass only).
int gl_renderer_pass_unavailable();
int gl_renderer_stereo_unavailable();
int gl_renderer_local_view_unavailable();
int gl_renderer_local_pair_unavailable();
int gl_renderer_pass_ready();
// 1 when the pass that began last created textures (its time says little).
int gl_renderer_pass_made_textures();

int gl_renderer_pass_begin(int x, int y, int w, int h, int open_generation, int planned_count, int reuse_backup);
int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse_backup);
int gl_renderer_local_pair_begin(int x, int y, int w, int h, int reuse_backup);
int gl_renderer_local_view_begin(int x, int y, int w, int h);
void gl_renderer_pass_end(uint32_t alpha, int ok);
int gl_renderer_stereo_end(int eye, int ok);
int gl_renderer_local_view_end(int ok);

void gl_renderer_pass_begin_diag(RenderPassGlDiag* out);
uint64_t gl_renderer_pass_leaks();
uint64_t gl_renderer_pass_journaled();
uint64_t gl_renderer_pass_backups_reused();
uint64_t gl_renderer_pass_kept_local_views();
int gl_renderer_pass_verify_vram();
void gl_renderer_pass_force_refuse(int on);
uint64_t gl_renderer_perf_ticks();
uint64_t gl_renderer_perf_frequency();
// Renderer shutdown (context current): every pass target is deleted and the
// journal freed.
void render_pass_gl_release();
// A new game session: the refused-write lines are printed again.
void render_pass_gl_session_reset();
// Tests: the environment switches of this side are read again.
void render_pass_gl_env_reread();
void render_pass_guest_env_reread();

// Write journal: rectangles written outside the pass rectangle, with the CPU
// pixels they covered.
constexpr int kJournalEntries = 64;
struct RenderPassJournalEntry {
    int x, y, w, h;
    uint16_t* pixels;
    size_t capacity;  // in pixels
};
struct RenderPassJournal {
    RenderPassJournalEntry e[kJournalEntries];
    int count;
};
enum RenderPassWriteVerdict { kWriteAllow = 0, kWriteJournal = 1, kWriteRefuse = 2 };
// Classifies a write against the pass rectangle and the journal; with
// kWriteJournal, out holds the rectangle to save (all of VRAM for the last
// entry).
int render_pass_vram_policy(const RenderPassJournal* journal, const int pass_rect[4], int vram_w, int vram_h,
                            int journaling_allowed, int x, int y, int w, int h, int out[4]);
// Saves the rows of a rectangle; the entry index, -1 when full, empty or out of memory.
int render_pass_journal_add(RenderPassJournal* journal, const uint16_t* vram, int stride, int x, int y, int w,
                            int h);
// Puts every entry back, last first, and empties the journal.
void render_pass_journal_rollback(RenderPassJournal* journal, uint16_t* vram, int stride);
void render_pass_journal_free(RenderPassJournal* journal);

// --- Frame blending (present/gl_interp.cpp) and pass generations --------------
// Frame blending as the pass side reads it.
struct PassBlendInfo {
    int on, suspended, source_passes;
    double guest_rate;
    int captured;
    int capture_w, capture_h;
    int source_key;  // 1 when the blending source is the native-wide surface
};
PassBlendInfo pass_blend_info();
// Frame blending's present schedule, in nanoseconds: 1 when it has a present
// period and an interval end. intervals counts source intervals begun.
struct PassSchedule {
    uint64_t intervals;
    double guest_rate;
    double next_present, present_period, interval_end;
};
int gl_renderer_pass_schedule(PassSchedule* out);
// Pass generations (three slots; index is the slot).
struct PassGeneration {
    int index, valid, promoted;
    int rect[4];      // the pass rectangle that opened it
    int gen_rect[4];  // the displayed part of it
    uint64_t serial, open_cycle;
    int capture_w, capture_h, wide;
    uint32_t count;  // pictures, picture 0 (the real frame) included
    uint32_t alphas[17];
    int planned, flip_shown;
    double start, window;  // set at promotion
};
PassGeneration* pass_write_generation();
const PassGeneration* pass_generation_slot(int i);
int pass_generation_shown();
int pass_generation_pending();
struct PassGenDiag {
    uint64_t promotions, pass_presents, blended_presents, expired, unmatched_flips, early_presents, late_presents;
};
PassGenDiag gl_renderer_pass_diag();
// Gives slot count textures of w x h (0 past the image limit or on a GL failure).
int pass_gen_reserve(int slot, int count, int w, int h);
struct PassGenOpen {
    int pass_rect[4], gen_rect[4];
    int capture_w, capture_h, wide, planned_count;
    unsigned int fbo;  // picture 0 is read from here at src
    int src[2];
};
// Opens a generation in the write slot with picture 0; 0 when no texture.
int pass_generation_open(const PassGenOpen& open);
// Adds the picture at (x, y) of fbo, of the generation's capture size.
void pass_generation_add(unsigned int fbo, int x, int y, uint32_t alpha);
// A new real frame: drops stale slots and picks the pending one.
void pass_generation_match(const RenderPassFrameKey& frame, uint64_t vblank_period);
// A source interval began: the pending slot is shown over frames x (end - start).
int pass_generation_promote(double start, double end, unsigned int fbo, int x, int y);
struct PassGenPick {
    unsigned int lower, upper;
    float weight;
};
// The pictures to show at tick; 0 when the shown generation has none.
int pass_gen_pick(double tick, int hold, const RenderPassFrameKey& source, PassGenPick* out);
// A pass picture shown ahead of the present loop.
void pass_generation_note_early();
uint32_t gl_renderer_pass_image_textures(uint64_t* bytes);
// The dumps go into an open folder, which the renderer then owns; a folder of
// -1 or a count of 0 disarms.
void gl_renderer_pass_dump_arm(int folder_fd, int count);
void pass_generations_reset();
void pass_generations_release();
void gl_renderer_pass_note_cost(uint64_t ticks);
void gl_renderer_pass_service_presents();
// Stereo stages: eyes are captured into the write stage; a publish makes it
// the published stage and the other one the next write stage.
struct PassStereoStage {
    int rect[4];
    unsigned int tex[4], fbo[4];
    int w[4], h[4];
    uint32_t staged;
    uint32_t view_count;
    uint64_t pair_id, guest_cycle;
    GteRenderView views[4];
};
PassStereoStage* render_pass_write_stage();
PassStereoStage* render_pass_stage(int i);  // 0 or 1
const PassStereoStage* gl_renderer_stereo_published();  // null while nothing is published
void gl_renderer_stereo_stage_reset();
void gl_renderer_stereo_reset();
int gl_renderer_stereo_stage_readback_pair(int w, int h, uint8_t* pixels);
int gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const GteRenderView* views);
int gl_renderer_local_grid_publish(uint64_t pair_id, uint64_t guest_cycle, const GteRenderView* views, int count);
int gl_renderer_stereo_set_presentation(int mode);
int gl_renderer_local_pair_set_presentation(int on);
int gl_renderer_local_grid_set_presentation(int on);
int gl_renderer_local_triple_set_presentation(int on);
// 0 none, 1 stereo side by side, 2 local pair, 3 local grid, 4 local triple.
int gl_renderer_stereo_presentation();
struct StereoDiag {
    int valid;
    uint64_t pair_id, guest_cycle;
    int width, height;
    uint32_t staged_mask;
    int mode;
    uint64_t presents;
};
void gl_renderer_stereo_diag(StereoDiag* out);
void gl_renderer_stereo_dump_arm(int folder_fd, int count);
struct StereoCaptureRecord {
    uint64_t pair_id, guest_cycle;
    uint32_t width, height;
    GteRenderView views[2];
};
static_assert(sizeof(StereoCaptureRecord) == 48);
int gl_renderer_stereo_capture_records(StereoCaptureRecord* out, int max);
// Frees both stages' targets (context current).
void gl_renderer_stereo_release();
