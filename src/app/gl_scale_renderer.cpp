// The host's controllers reach the OpenGL renderer's live scale changes
// through this adapter; render-thread costs and frame generation keep the
// default answers until those parts report them.
#include "app/gl_scale_renderer.h"

#include <algorithm>

#include "host/scale_renderer.h"
#include "render/gl/gl_backend.h"

namespace {

class GlScaleRenderer final : public ScaleRenderer {
public:
    int live_capable() override { return gl_renderer_internal_scale_live_capable(); }
    int set_scale_live(int scale) override { return gl_renderer_set_internal_scale_live(unsigned(std::max(scale, 1))); }
    int dynres_ceiling() override { return std::max(gl_renderer_dynamic_resolution_ceiling(), 1); }
    int level() override {
        DynresStats s{};
        gl_renderer_dynres_stats(&s);
        return int(s.scale);
    }
    int step_now(int level) override { return gl_renderer_step_internal_scale_now(level); }
    ScaleLedger ledger() override {
        uint64_t l[6] = {};
        gl_renderer_host_ledger(l);
        return ScaleLedger{double(l[0]) / 1e9};
    }
    int render_thread_running() override { return gl_renderer_render_thread_active(); }
    ScaleStepStats step_stats() override {
        DynresStats s{};
        gl_renderer_dynres_stats(&s);
        ScaleStepStats out;
        out.deferred = s.deferred;
        out.prep_ms = s.drain_ms;
        out.seed_ms = s.reseed_ms;
        out.rects_ms = s.rects_back_ms;
        out.wide_ms = s.wide_ms;
        out.surface_reallocs = s.surface_reallocs;
        out.wide_reallocs = s.wide_reallocs;
        return out;
    }
};

GlScaleRenderer s_gl;

}  // namespace

void gl_scale_renderer_install() { scale_renderer_set(&s_gl); }
