// Planning of render passes between two real guest frames: which display
// refreshes get a pass picture, what a pass costs, and which pictures of a
// generation a refresh shows. Every function here is pure; the OpenGL side
// (render_pass_generations.cpp) feeds them its clock and textures.
#pragma once
#include <cstdint>

// Most pictures one generation holds, picture 0 (the real frame) included.
constexpr int kPassGenImages = 17;
constexpr int kPassGenSlots = 3;

struct RenderPassPlanInput {
    double first_slot;  // next present time (ticks)
    double step;        // present period
    double base;        // start of the planned window
    double window;      // window length
    double cost;        // one pass; 0 while the cost model warms up
    double budget;      // below 0: no budget limit
    int maximum;        // passes the caller has room for
};

// Fills phases (Q16, ascending, up to min(maximum, 16)) and returns their count;
// wanted receives the number of refreshes that would take a picture.
int render_pass_plan_phases(const RenderPassPlanInput* in, uint32_t* phases, int* wanted);
double render_pass_budget(double spare, double prior, double window, double fraction);
// Pictures of w x h one slot may hold (17 when the size is unknown).
int render_pass_image_limit(int w, int h);
// PSX_RENDER_PASS_BUDGET as a percentage: 5..100, otherwise 80.
int render_pass_budget_parse(const char* text);

struct RenderPassCostModel {
    double estimate;
    double samples[3];
    uint32_t sample_count;
    uint32_t skip_count;
    uint32_t plans_since_warm;
    uint32_t rewarm_period;  // 0 means 30
    double estimate_at_rewarm;
    int capture_w, capture_h;
};
// cold: textures were made during the pass, so its time says little.
void render_pass_cost_add(RenderPassCostModel* m, int cold, double cost);
double render_pass_cost_estimate(const RenderPassCostModel* m);
// Counts a plan; 1 when a re-warm-up starts.
int render_pass_cost_note_plan(RenderPassCostModel* m);
double render_pass_ema(double old, double sample);

// Slot rules. busy_mask has bit i set while slot i holds a generation.
int render_pass_generation_write(int shown, uint32_t busy_mask, const uint64_t* serials, int count);
// The lowest serial among the slots of mask; -1 when the mask is empty.
int render_pass_generation_oldest(uint32_t mask, const uint64_t* serials, int count);
struct RenderPassFrameKey {
    int wide, capture_w, capture_h;
    int x, y;  // generation origin / display origin
};
int render_pass_gen_flip_matches(const RenderPassFrameKey* gen, int flip_shown, const RenderPassFrameKey* frame);
// Where a picture of alpha goes among count sorted pictures (never 0).
uint32_t render_pass_alpha_position(const uint32_t* alphas, uint32_t count, uint32_t alpha);

// Picture choice at phase (in source frames since the window start).
int render_pass_gen_select_mode(const uint32_t* alphas, uint32_t count, int hold, uint32_t* lower, uint32_t* upper,
                                float* weight, double phase);
int render_pass_gen_select(const uint32_t* alphas, uint32_t count, uint32_t* lower, uint32_t* upper, float* weight,
                           double phase);
int render_pass_select(const uint32_t* alphas, uint32_t count, uint32_t* lower, uint32_t* upper, float* weight,
                       double phase);
