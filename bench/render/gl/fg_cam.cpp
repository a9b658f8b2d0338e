// Camera fit and vertex placement of generated frames on synthetic captured
// lists of 3,000, 20,000 and 50,000 triangles. The fit runs at every real
// frame, the placement for every generated one; read the time per iteration
// against 2 ms (fit) and 1 ms (placement) at 3,000 triangles.
#include "render/gl/framegen/fg_math.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace kxgl;

// A relief mesh facing the camera and filling the 320x240 picture, seen
// from a camera that turns a little and moves between the two frames, with
// a few patches moving on their own, some vertices without a source (2D
// decals on the mesh) and a HUD on top.
struct Scene {
    FgPrimList older{}, newer{};
    std::vector<FgVertexState> st;
    std::vector<float> x, y;
    FgCamResult result{};

    explicit Scene(int triangles) {
        const int side = int(std::ceil(std::sqrt(triangles / 2.0))) + 1;
        const double angle = 0.02, c = std::cos(angle / 2), s = std::sin(angle / 2);
        const double q[4] = {c, 0, s, 0}, tr[3] = {3, 0.5, -6};
        double R[9];
        fg_quat_matrix(q, R);
        auto vertex = [&](int i, int j, bool now, float* cam) {
            const double step = 800.0 / side;
            double p[3] = {(i - side / 2) * step, (j - side / 2) * step * 0.75,
                           600 + 60 * std::sin(i * 0.3) * std::cos(j * 0.2)};
            if (now) {
                double r[3];
                fg_mat_apply(R, p, r);
                for (int a = 0; a < 3; ++a) p[a] = r[a] + tr[a];
                // Objects: one patch in twenty moves on its own.
                if ((i / 8 + j / 8) % 20 == 7) p[0] += 25;
            }
            for (int a = 0; a < 3; ++a) cam[a] = float(p[a]);
        };
        for (int frame = 0; frame < 2; ++frame) {
            FgPrimList* list = frame ? &newer : &older;
            int n = 0;
            for (int j = 0; j + 1 < side && n < triangles; ++j) {
                for (int i = 0; i + 1 < side && n < triangles; ++i) {
                    const int quad[2][3][2] = {{{i, j}, {i + 1, j}, {i, j + 1}}, {{i + 1, j}, {i + 1, j + 1}, {i, j + 1}}};
                    for (int h = 0; h < 2 && n < triangles; ++h, ++n) {
                        FgPrim p{};
                        p.seq = uint32_t(n);
                        p.view_id = 1;
                        p.rect[2] = 320;
                        p.rect[3] = 240;
                        for (int k = 0; k < 3; ++k) {
                            const int vi = quad[h][k][0], vj = quad[h][k][1];
                            vertex(vi, vj, frame == 1, p.cam[k]);
                            p.h[k] = 256;
                            p.src[k] = (n % 16 == 5 && k == 2) ? 0 : uint32_t(vj * side + vi + 1);
                            p.sx[k] = 256 * p.cam[k][0] / p.cam[k][2] + 160;
                            p.sy[k] = 256 * p.cam[k][1] / p.cam[k][2] + 120;
                        }
                        if (n % 50 == 0) {
                            // A HUD element: no sources, its own drawing area.
                            p.view_id = 2;
                            p.src[0] = p.src[1] = p.src[2] = 0;
                        }
                        fg_prims_add(list, &p);
                    }
                }
            }
        }
        st.resize(size_t(newer.count) * 3);
        x.resize(st.size());
        y.resize(st.size());
    }
    ~Scene() {
        fg_prims_free(&older);
        fg_prims_free(&newer);
    }
};

FgCamParams params() {
    FgCamParams p;
    fg_cam_defaults(&p);
    p.min_inlier_fraction = 0.3f;
    p.allow_partial = p.suppress_small_views = 1;
    return p;
}

void BM_fg_cam_fit(benchmark::State& state) {
    Scene scene(int(state.range(0)));
    const FgCamParams p = params();
    for (auto _ : state) {
        const int ok = fg_cam_fit(&scene.older, &scene.newer, &p, &scene.result, scene.st.data());
        benchmark::DoNotOptimize(ok);
    }
    if (!scene.result.ok) state.SkipWithError(scene.result.message ? scene.result.message : "fit failed");
    state.counters["camera"] = scene.result.place_camera;
    state.counters["object"] = scene.result.place_object;
    state.counters["neighbour"] = scene.result.place_neighbour;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_fg_cam_place(benchmark::State& state) {
    Scene scene(int(state.range(0)));
    const FgCamParams p = params();
    if (!fg_cam_fit(&scene.older, &scene.newer, &p, &scene.result, scene.st.data())) {
        state.SkipWithError("fit failed");
        return;
    }
    FgEdgeGaps gaps[kFgMaxViews];
    for (auto _ : state) {
        fg_cam_place(&scene.newer, &scene.result, scene.st.data(), scene.x.data(), scene.y.data(), gaps, 0.5);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_fg_cam_fit)->Arg(3000)->Arg(20000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fg_cam_place)->Arg(3000)->Arg(20000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace
