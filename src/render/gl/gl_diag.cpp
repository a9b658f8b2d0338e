// Views into the renderer for the debug server and the render-pass code: the
// GL VRAM against the CPU copy, the coherency state, frame performance, and
// the widescreen ablation switch.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/frame_counter.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"

using namespace kxgl;

int gl_renderer_vram_diff(int* count, int32_t* bounds, int32_t* samples, uint16_t* sample_values) {
    borrow_if_needed("vram_diff");
    if (!g.active || !g.context) return 0;
    auto* buf = static_cast<uint16_t*>(std::malloc(size_t(kVramW) * kVramH * 2));
    if (!buf) return 0;
    // Primitives still in a batch are part of GL's VRAM as the guest sees it.
    flush_flat_batch("vram_diff");
    flush_tex_batch("vram_diff");
    flush_cpu_upload();
    rect_add(&c.pack, 0, 0, kVramW - 1, kVramH - 1);
    pack_flush();
    coh_log(kCohCompare, 0, 0, kVramW - 1, kVramH - 1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g.vram16_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(0, 0, kVramW, kVramH, GL_RED_INTEGER, GL_UNSIGNED_SHORT, buf);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);

    int n = 0, taken = 0;
    int32_t b[4] = {kVramW, kVramH, -1, -1};
    for (int y = 0; y < kVramH; ++y)
        for (int x = 0; x < kVramW; ++x) {
            const uint16_t gw = buf[size_t(y) * kVramW + x], cw = c.cpu_vram[size_t(y) * kVramW + x];
            if (gw == cw) continue;
            ++n;
            b[0] = std::min(b[0], x), b[1] = std::min(b[1], y), b[2] = std::max(b[2], x), b[3] = std::max(b[3], y);
            // Spread samples over the differences rather than the first few.
            if (taken < 8 && n % 977 == 1) {
                if (samples) samples[taken * 2] = x, samples[taken * 2 + 1] = y;
                if (sample_values) sample_values[taken * 2] = gw, sample_values[taken * 2 + 1] = cw;
                ++taken;
            }
        }
    std::free(buf);
    if (count) *count = n;
    if (bounds) std::memcpy(bounds, b, sizeof b);
    return 1 + taken;
}

void gl_renderer_diag(int* gl_written, int32_t* upload, int32_t* pack) {
    borrow_if_needed("diag");
    if (gl_written) *gl_written = c.gl_written;
    if (upload) {
        int32_t u[5] = {c.upload_count, 0, 0, 0, 0};
        for (int i = 0; i < c.upload_count; ++i) {
            const UploadRect& r = c.uploads[i];
            u[1] = i ? std::min(u[1], r.x0) : r.x0;
            u[2] = i ? std::min(u[2], r.y0) : r.y0;
            u[3] = i ? std::max(u[3], r.x1) : r.x1;
            u[4] = i ? std::max(u[4], r.y1) : r.y1;
        }
        std::memcpy(upload, u, sizeof u);
    }
    if (pack) {
        const int32_t p[5] = {c.pack.valid, c.pack.x0, c.pack.y0, c.pack.x1, c.pack.y1};
        std::memcpy(pack, p, sizeof p);
    }
}

uint64_t gl_renderer_perf_prim_split(double* textured_fraction) {
    borrow_if_needed("perf_prim_split");
    if (textured_fraction)
        *textured_fraction = bs.scene_prims ? double(bs.tex_prims) / double(bs.scene_prims) : 0.0;
    return bs.scene_prims;
}

void gl_renderer_scene_prim_counts(uint64_t* prims, uint64_t* textured) {
    borrow_if_needed("scene_prim_counts");
    if (prims) *prims = bs.scene_prims;
    if (textured) *textured = bs.tex_prims;
}

namespace kxgl {

FrameWideWork s_frame_wide;

}  // namespace kxgl

int gl_renderer_perf_aggregate(int filter, double* out) {
    borrow_if_needed("perf_aggregate");
    double o[18] = {};
    const uint64_t total = s_frame_perf.total;
    int used = 0;
    if (g.timing && total) {
        const uint64_t n = std::min<uint64_t>(total, kFramePerfRecords);
        for (uint64_t k = total - n; k < total; ++k) {
            const FramePerfRecord& r = s_frame_perf.rec[k % kFramePerfRecords];
            if (filter >= 0 && r.wide_frame != filter) continue;
            ++used;
            o[1] += r.total_ms;
            o[2] = std::max(o[2], r.total_ms);
            o[3] += std::max(r.total_ms - r.present_wall_ms, 0.0);
            o[4] += r.present_wall_ms;
            o[5] += r.scene_gpu_ms;
            o[6] = std::max(o[6], r.scene_gpu_ms);
            o[7] += r.present_gpu_ms;
            o[8] = std::max(o[8], r.present_gpu_ms);
            o[9] += r.prims;
            o[10] += r.wide_gpu_ms;
            o[11] = std::max(o[11], r.wide_gpu_ms);
            o[12] += r.wide_passes;
            o[13] += r.cpu_flush_ms;
            o[14] += r.cpu_wide_ms;
            o[15] += r.batches;
            o[16] += r.wide_target_sets;
            o[17] += r.fbo_creations;
        }
        if (used) {
            o[0] = used;
            for (int i : {1, 3, 4, 5, 7, 9, 10, 12, 13, 14, 15, 16, 17}) o[i] /= used;
        } else {
            std::memset(o, 0, sizeof o);
        }
    }
    if (out) std::memcpy(out, o, sizeof o);
    return used;
}

int gl_renderer_perf_latest_gpu(double* scene_ms, double* present_ms, int* age) {
    borrow_if_needed("perf_latest_gpu");
    if (!g.timing || !s_frame_perf.total) return 0;
    const FramePerfRecord& r = s_frame_perf.rec[(s_frame_perf.total - 1) % kFramePerfRecords];
    if (scene_ms) *scene_ms = r.scene_gpu_ms;
    if (present_ms) *present_ms = r.present_gpu_ms;
    const int64_t d = int64_t(s_frame_count) - int64_t(r.frame);
    // The age is written as an int: the largest one reads as -1.
    if (age) *age = int(uint32_t(std::clamp<int64_t>(d, 0, 4294967295LL)));
    return 1;
}

void gl_renderer_set_ws_ablate(int mode) {
    borrow_if_needed("set_ws_ablate");
    ds.ablation = mode >= 0 && mode <= 3 ? mode : 0;
}

int gl_renderer_get_ws_ablate() { return ds.ablation; }
