// Primitive lists and the camera fit: growth, hashing, gathering, the rigid
// fit, pairing, acceptance of a view, the vertex classes, and recovery of
// random rigid motions with noise and outliers.
#include "render/gl/framegen/fg_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace fgtest {
namespace {

struct Fit {
    int rc = 0;
    FgCamResult r{};
    std::vector<FgVertexState> st;
};

Fit run(const List& older, const List& newer, const FgCamParams& params = defaults()) {
    Fit f;
    // Stale states from an earlier frame must not survive.
    f.st.assign(size_t(newer.l.count) * 3, FgVertexState{7, 3, 1, {9, 9, 9}});
    f.rc = fg_cam_fit(older.get(), newer.get(), &params, &f.r, f.st.data());
    return f;
}

std::string msg(const char* m) { return m ? m : "(none)"; }

bool same_fit(const Fit& x, const Fit& y) {
    const FgCamView &a = x.r.views[0], &b = y.r.views[0];
    if (x.rc != y.rc || a.inliers != b.inliers || std::memcmp(a.q, b.q, sizeof a.q) != 0 ||
        std::memcmp(a.tr, b.tr, sizeof a.tr) != 0)
        return false;
    for (size_t i = 0; i < x.st.size(); ++i)
        if (x.st[i].cls != y.st[i].cls || x.st[i].paired != y.st[i].paired) return false;
    return true;
}

TEST(FgPrims, GrowsTo1024ThenDoubles) {
    List list;
    FgPrim p{};
    for (uint32_t i = 0; i < 1025; ++i) {
        p.seq = i;
        ASSERT_EQ(fg_prims_add(list.get(), &p), 1);
        if (i == 0) {
            EXPECT_EQ(list.l.capacity, 1024u);
        }
    }
    EXPECT_EQ(list.l.capacity, 2048u);
    EXPECT_EQ(list.l.items[1024].seq, 1024u);
    fg_prims_reset(list.get());
    EXPECT_EQ(list.l.count, 0u);
    EXPECT_EQ(list.l.capacity, 2048u);
}

TEST(FgPrims, FailedGrowthLeavesTheListUnchanged) {
    // A full list whose capacity cannot double within 32 bits.
    FgPrim one{};
    FgPrimList list{&one, 0x80000000u, 0x80000000u};
    FgPrim p{};
    p.seq = 5;
    EXPECT_EQ(fg_prims_add(&list, &p), 0);
    EXPECT_EQ(list.items, &one);
    EXPECT_EQ(list.count, 0x80000000u);
    EXPECT_EQ(list.capacity, 0x80000000u);
    EXPECT_EQ(one.seq, 0u);
}

TEST(FgHash, Fnv1aOverLittleEndianWords) {
    EXPECT_EQ(fg_hash(0x12345678u, nullptr, 0), 0x12345678u);
    const uint32_t zero = 0, bytes = 0x04030201u;
    EXPECT_EQ(fg_hash(0x811C9DC5u, &zero, 1), 0x4B95F515u);
    EXPECT_EQ(fg_hash(0x811C9DC5u, &bytes, 1), 0x5734A87Du);
    const uint32_t two[2] = {1, 2};
    EXPECT_EQ(fg_hash(fg_hash(0x811C9DC5u, two, 1), two + 1, 1), fg_hash(0x811C9DC5u, two, 2));
}

TEST(FgGather, SortedDistinctPointsOfOneView) {
    List list;
    const Pt a{5, 1, 2, 3}, a2{5, 0, 2, 3}, b{2, 7, 7, 7}, none{0, 1, 1, 1};
    list.add(make_prim(1, a, b, none));
    list.add(make_prim(1, a, a2, b));
    list.add(make_prim(2, Pt{1, 0, 0, 1}, b, b));
    std::vector<FgSourcePoint> out(9);
    ASSERT_EQ(gather(list.get(), 1, out.data()), 3u);
    EXPECT_EQ(out[0].id, 2u);
    EXPECT_EQ(out[1].id, 5u);
    EXPECT_EQ(out[1].x, 0);
    EXPECT_EQ(out[2].x, 1);
    EXPECT_EQ(out[2].H, kH);
    EXPECT_EQ(gather(list.get(), 3, out.data()), 0u);
}

TEST(FgFitRigid, RecoversAKnownMotion) {
    double q[4];
    axis_angle(1, 2, -1, 0.3, q);
    const double tr[3] = {4, -2, 9};
    const std::vector<Pt> src = cloud(5, 3);
    const std::vector<Pt> dst = moved(src, q, tr);
    std::vector<float> s, d;
    for (size_t i = 0; i < src.size(); ++i) {
        s.insert(s.end(), {float(src[i].x), float(src[i].y), float(src[i].z)});
        d.insert(d.end(), {float(dst[i].x), float(dst[i].y), float(dst[i].z)});
    }
    const uint32_t idx[4] = {4, 0, 2, 3};
    double out[7];
    ASSERT_EQ(fit_rigid(s.data(), d.data(), idx, 4, out), 1);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], q[i], 1e-5) << i;
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(out[4 + a], tr[a], 5e-3) << a;

    s[0] = NAN;
    const uint32_t with_nan[3] = {0, 1, 2};
    EXPECT_EQ(fit_rigid(s.data(), d.data(), with_nan, 3, out), 0);
}

TEST(FgCamFit, IdenticalListsFitTheIdentity) {
    List a, b;
    add_tris(a, cloud(90, 1), 1);
    add_tris(b, cloud(90, 1), 1);
    Fit f = run(a, b);
    ASSERT_EQ(f.rc, 1) << msg(f.r.message);
    ASSERT_EQ(f.r.view_count, 1u);
    const FgCamView& v = f.r.views[0];
    EXPECT_EQ(v.fitted, 1u);
    EXPECT_EQ(v.message, nullptr);
    EXPECT_EQ(v.points, 90u);
    EXPECT_EQ(v.pairs, 90u);
    EXPECT_EQ(v.inliers, 90u);
    EXPECT_NEAR(v.q[0], 1, 1e-12);
    for (int i = 1; i < 4; ++i) EXPECT_NEAR(v.q[i], 0, 1e-12);
    for (double t : v.tr) EXPECT_NEAR(t, 0, 1e-9);
    for (const FgVertexState& s : f.st) {
        EXPECT_EQ(s.cls, kFgCamera);
        EXPECT_EQ(s.view, 0);
        EXPECT_EQ(s.paired, 1);
    }
    EXPECT_EQ(f.r.place_camera, 90u);
    EXPECT_EQ(f.r.prim_count, 30u);
}

TEST(FgCamFit, AmbiguousOlderCandidatesPairOnlyWhenClearlyNearer) {
    struct Case {
        float second;
        bool paired;
    } cases[] = {{1.9f, false}, {2.0f, true}, {3.0f, true}};
    for (const Case& c : cases) {
        const std::vector<Pt> base = cloud(60, 2);
        List a, b;
        add_tris(a, base, 1);
        add_tris(b, base, 1);
        const Pt s{1000, 10, 20, 500}, near{1000, 11, 20, 500}, far{1000, 10, 20 + c.second, 500};
        a.add(make_prim(1, near, far, near));
        b.add(make_prim(1, s, s, s));
        Fit f = run(a, b);
        ASSERT_EQ(f.rc, 1) << c.second;
        EXPECT_EQ(f.r.views[0].pairs, 60u + c.paired) << c.second;
        EXPECT_EQ(f.st[3 * 20].paired, c.paired) << c.second;
        EXPECT_EQ(f.st[3 * 20].cls, kFgCamera) << c.second;
    }
}

TEST(FgCamFit, FewPairsFailOnlyASignificantView) {
    struct Case {
        const char* name;
        uint32_t prims, older_prims;
        int rc;
    } cases[] = {
        {"23 sourced primitives, 23 pairs: ignored", 23, 23, 1},
        {"24 sourced primitives, 23 pairs: fails", 24, 23, 0},
    };
    for (const Case& c : cases) {
        const std::vector<Pt> pts = cloud(c.prims, 4);
        List a, b;
        for (uint32_t i = 0; i < c.prims; ++i) {
            const Pt flat1{0, pts[i].x + 1, pts[i].y, pts[i].z}, flat2{0, pts[i].x, pts[i].y + 1, pts[i].z};
            const FgPrim p = make_prim(1, pts[i], flat1, flat2);
            b.add(p);
            if (i < c.older_prims) a.add(p);
        }
        Fit f = run(a, b);
        EXPECT_EQ(f.rc, c.rc) << c.name;
        EXPECT_EQ(f.r.ok, c.rc) << c.name;
        EXPECT_EQ(f.r.views[0].pairs, 23u) << c.name;
        EXPECT_EQ(msg(f.r.views[0].message), "few pairs") << c.name;
        EXPECT_EQ(msg(f.r.message), c.rc ? "(none)" : "few pairs") << c.name;
        for (const FgVertexState& s : f.st) EXPECT_EQ(s.cls, kFgUnchanged) << c.name;
    }
}

TEST(FgCamFit, ViewAcceptance) {
    double turn34[4], turn36[4], none[4] = {1, 0, 0, 0};
    axis_angle(0, 1, 0, 0.34, turn34);
    axis_angle(0, 1, 0, 0.36, turn36);
    const double still[3] = {0, 0, 0}, slide[3] = {200, 0, 0}, far[3] = {500, 0, 0};
    struct Case {
        const char* name;
        const double* q;
        const double* tr;
        double outliers;
        const char* message;
    } cases[] = {
        {"turn of 0.34 fits", turn34, still, 0, nullptr},
        {"turn of 0.36", turn36, still, 0, "camera turned too far"},
        {"slide under half the median depth", none, slide, 0, nullptr},
        {"slide past half the median depth", none, far, 0, "camera moved too far"},
        {"40% consistent", none, slide, 0.6, "few inliers"},
    };
    for (const Case& c : cases) {
        const std::vector<Pt> pts = cloud(150, 5);
        std::vector<Pt> now = moved(pts, c.q, c.tr);
        for (size_t i = 0; i < size_t(c.outliers * double(now.size())); ++i) now[i].y += 40 + double(i);
        List a, b;
        add_tris(a, pts, 1);
        add_tris(b, now, 1);
        Fit f = run(a, b);
        EXPECT_EQ(f.rc, c.message ? 0 : 1) << c.name;
        EXPECT_EQ(msg(f.r.views[0].message), msg(c.message)) << c.name;
        EXPECT_EQ(msg(f.r.message), msg(c.message)) << c.name;
        // The model is kept whichever way the view went.
        EXPECT_NEAR(f.r.views[0].q[2], c.q[2], 1e-3) << c.name;
    }
}

TEST(FgCamFit, NoProjectionsOrTooManyViews) {
    List empty, flat, five, four;
    const Pt o{0, 1, 1, 100};
    flat.add(make_prim(1, o, o, o));
    const std::vector<Pt> pts = cloud(15, 6);
    for (uint32_t v = 0; v < 5; ++v) {
        five.add(make_prim(v + 10, pts[3 * v], pts[3 * v + 1], pts[3 * v + 2]));
        if (v < 4) four.add(make_prim(v + 10, pts[3 * v], pts[3 * v + 1], pts[3 * v + 2]));
    }
    struct Case {
        const char* name;
        const List* list;
        int rc;
        const char* message;
    } cases[] = {
        {"empty", &empty, 0, "no projections"},
        {"only screen-space", &flat, 0, "no projections"},
        {"five views", &five, 0, "too many views"},
        {"four small views", &four, 1, nullptr},
    };
    for (const Case& c : cases) {
        Fit f = run(*c.list, *c.list);
        EXPECT_EQ(f.rc, c.rc) << c.name;
        EXPECT_EQ(msg(f.r.message), msg(c.message)) << c.name;
        EXPECT_EQ(f.r.prim_count, c.list->l.count) << c.name;
        for (const FgVertexState& s : f.st) EXPECT_EQ(s.cls, kFgUnchanged) << c.name;
    }
}

TEST(FgCamFit, FailedSignificantViewAndAllowPartial) {
    double q[4];
    axis_angle(1, 0, 0, 0.6, q);
    const double still[3] = {0, 0, 0};
    const std::vector<Pt> good = cloud(90, 7, 1), bad = cloud(90, 8, 5000);
    List a, b;
    add_tris(a, good, 1);
    add_tris(a, bad, 2);
    add_tris(b, good, 1);
    add_tris(b, moved(bad, q, still), 2);
    for (int partial : {0, 1}) {
        FgCamParams p = defaults();
        p.allow_partial = partial;
        Fit f = run(a, b, p);
        EXPECT_EQ(f.rc, partial) << partial;
        EXPECT_EQ(f.r.ok, partial) << partial;
        EXPECT_EQ(msg(f.r.message), "camera turned too far") << partial;
        EXPECT_EQ(f.r.views[0].fitted, 1u);
        EXPECT_EQ(f.r.views[1].fitted, 0u);
        for (size_t i = 0; i < f.st.size(); ++i) {
            const bool first_view = i < 90;
            EXPECT_EQ(f.st[i].cls, partial && first_view ? kFgCamera : kFgUnchanged) << partial << " " << i;
            EXPECT_EQ(f.st[i].view, partial && first_view ? 0 : kFgNoView) << partial << " " << i;
        }
        EXPECT_EQ(f.r.place_camera, partial ? 90u : 0u);
    }
}

TEST(FgCamFit, ObjectsAndNeighbours) {
    const std::vector<Pt> base = cloud(60, 9);
    List a, b;
    add_tris(a, base, 1);
    add_tris(b, base, 1);
    // 0: moved a little off the camera motion (object); 1: only in the newer
    // frame; 2: still.
    const Pt obj_now{500, 0, 0, 600}, obj_then{500, 30, 0, 600};
    const Pt fresh{501, 40, 40, 600}, still{502, -40, 40, 600};
    a.add(make_prim(1, obj_then, still, still));
    b.add(make_prim(1, obj_now, fresh, still));
    // Moved too far to be carried along: stays a camera vertex.
    const Pt jump_now{503, 0, 100, 600}, jump_then{503, 200, 100, 600};
    a.add(make_prim(1, jump_then, jump_then, jump_then));
    b.add(make_prim(1, jump_now, Pt{0, 5, 100, 600}, Pt{0, 5, 110, 600}));

    Fit f = run(a, b);
    ASSERT_EQ(f.rc, 1) << msg(f.r.message);
    const FgVertexState* s = &f.st[3 * 20];
    EXPECT_EQ(s[0].cls, kFgObject);
    EXPECT_EQ(s[0].paired, 1);
    EXPECT_EQ(s[0].old[0], 30);
    EXPECT_EQ(s[1].cls, kFgNeighbour) << "unpaired beside an object";
    EXPECT_EQ(s[1].view, 0);
    EXPECT_EQ(s[2].cls, kFgCamera);
    s = &f.st[3 * 21];
    EXPECT_EQ(s[0].cls, kFgCamera);
    EXPECT_EQ(s[0].paired, 1);
    EXPECT_EQ(s[1].cls, kFgNeighbour) << "screen-space vertex beside a classified one";
    EXPECT_EQ(s[2].cls, kFgNeighbour);
    EXPECT_EQ(s[2].view, 0);
    EXPECT_EQ(f.r.place_object, 1u);
    EXPECT_EQ(f.r.place_neighbour, 3u);
    EXPECT_EQ(f.r.place_camera, 62u);
}

// Unordered coordinates must neither break the sort nor spoil the others.
TEST(FgCamFit, NanPositionsStayOutOfTheFit) {
    const std::vector<Pt> pts = cloud(150, 13);
    std::vector<Pt> now = pts;
    for (size_t i = 0; i < now.size(); i += 12) now[i].x = NAN;
    for (size_t i = 5; i < now.size(); i += 25) now[i] = Pt{now[i - 1].id, NAN, NAN, NAN};
    List a, b;
    add_tris(a, pts, 1);
    add_tris(b, now, 1);
    Fit f = run(a, b);
    ASSERT_EQ(f.rc, 1) << msg(f.r.message);
    EXPECT_NEAR(f.r.views[0].q[0], 1, 1e-9);
    for (size_t i = 0; i < f.st.size(); ++i) {
        EXPECT_EQ(f.st[i].cls, kFgCamera) << i;
        if (!std::isnan(now[i].x)) {
            EXPECT_EQ(f.st[i].paired, 1) << i;
        }
    }
}

// Random rigid motions with noise and up to half the pairs displaced: the fit
// finds the motion, and the same input always gives the same fit.
TEST(FgCamFit, RecoversRandomRigidMotions) {
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        std::mt19937 rng(seed * 7919);
        std::uniform_real_distribution<double> u(-1, 1), unit(0, 1);
        std::normal_distribution<double> noise(0, 0.02);
        double q[4];
        axis_angle(u(rng), u(rng), u(rng), 0.3 * unit(rng), q);
        const double tr[3] = {50 * u(rng), 50 * u(rng), 50 * u(rng)};
        const std::vector<Pt> pts = cloud(150, seed);
        std::vector<Pt> now = moved(pts, q, tr);
        const size_t outliers = size_t(0.5 * unit(rng) * double(now.size()));
        for (size_t i = 0; i < now.size(); ++i) {
            now[i].x += noise(rng);
            now[i].y += noise(rng);
            now[i].z += noise(rng);
        }
        for (size_t i = 0; i < outliers; ++i) {
            Pt& p = now[(i * 37) % now.size()];
            p.x += 20 + 80 * unit(rng);
            p.z -= 20 + 80 * unit(rng);
        }
        List a, b;
        add_tris(a, pts, 1);
        add_tris(b, now, 1);
        Fit f = run(a, b);
        ASSERT_EQ(f.rc, 1) << "seed " << seed << ": " << msg(f.r.message);
        const FgCamView& v = f.r.views[0];
        const double dot = std::fabs(v.q[0] * q[0] + v.q[1] * q[1] + v.q[2] * q[2] + v.q[3] * q[3]);
        EXPECT_LT(2 * std::acos(std::min(dot, 1.0)), 2e-3) << "seed " << seed;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(v.tr[k], tr[k], 1.0) << "seed " << seed;
        EXPECT_GE(v.inliers, now.size() - outliers - 2) << "seed " << seed;

        Fit again = run(a, b);
        EXPECT_TRUE(same_fit(again, f)) << "seed " << seed;
    }
}

}  // namespace
}  // namespace fgtest
