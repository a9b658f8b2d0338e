// What the internal-resolution and dynamic-resolution code asks of the
// renderer that draws at the internal scale. The default answers "not live,
// ceiling 1"; start-up installs the OpenGL renderer's adapter, and tests
// install their own to drive the controllers.
#pragma once
#include <cstdint>

// Waits and work the renderer measured on the emulation thread since the
// previous reading (seconds, running totals).
struct ScaleLedger {
    double waits_s = 0.0;
};

// Render-thread totals since it started (running totals).
struct ScaleRenderThreadCosts {
    uint64_t frames = 0;
    double cost_s = 0.0;          // render cost of those frames
    double frame_gen_s = 0.0;     // frame-generation part of the cost
    double backpressure_s = 0.0;  // emulation-thread waits on a full queue
    double cpu_ms = 0.0, gpu_ms = 0.0;  // per-frame averages of the last window
};

// The renderer's figures of its scale steps (running totals and the last
// step's stages in milliseconds).
struct ScaleStepStats {
    uint64_t deferred = 0;  // steps postponed while a render pass ran
    double prep_ms = 0.0, seed_ms = 0.0, rects_ms = 0.0, wide_ms = 0.0;
    uint64_t surface_reallocs = 0, wide_reallocs = 0;
};

class ScaleRenderer {
public:
    virtual ~ScaleRenderer() = default;
    virtual int live_capable() { return 0; }
    // The scale reached, 0 when refused.
    virtual int set_scale_live(int) { return 0; }
    virtual int dynres_ceiling() { return 1; }
    virtual int level() { return 0; }
    // 1 when the renderer now draws at `level`.
    virtual int step_now(int) { return 0; }
    virtual ScaleLedger ledger() { return {}; }
    virtual int render_thread_running() { return 0; }
    virtual ScaleRenderThreadCosts render_thread_costs() { return {}; }
    virtual ScaleStepStats step_stats() { return {}; }
    virtual void frame_gen_hold(int, double) {}
    virtual void set_frame_generation(int) {}
};

// The renderer in use (never null); null restores the default.
ScaleRenderer* scale_renderer();
void scale_renderer_set(ScaleRenderer* renderer);
