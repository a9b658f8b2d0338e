// The OpenGL side of render passes: availability, VRAM backups, the write
// journal, picture capture and VRAM verification; and the services of pass
// generations, frame blending and stereo stages it calls.
#pragma once
#include <cstddef>
#include <cstdint>

#include "render/gl/passes/render_pass.h"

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

// --- Services of parts built elsewhere (least forms until they land) ----------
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
// Tests: what pass_blend_info answers until frame blending feeds it.
void pass_blend_info_set_for_test(const PassBlendInfo& info);
// Pass generations: the one that the frame's passes write.
struct PassGeneration {
    int index, valid, promoted;
    int rect[4];
    int pictures;
};
PassGeneration* pass_write_generation();
// Reserves the first texture of a new generation (0 when it cannot).
int pass_generation_reserve(int w, int h);
void pass_generation_open(const int rect[4], int planned_count);
// Adds the captured picture (from the framebuffer given) to the write generation.
void pass_generation_add(unsigned int fbo, int x, int y, int w, int h, uint32_t alpha);
void gl_renderer_pass_note_cost(uint64_t ticks);
void gl_renderer_pass_service_presents();
// Stereo stage that eyes are captured into.
struct PassStereoStage {
    int rect[4];
    unsigned int tex[4], fbo[4];
    int w[4], h[4];
    uint32_t staged;
};
PassStereoStage* render_pass_write_stage();
void render_pass_stages_reset();
