// PGXP views: the switches' order rules, the triangle ring's box filter, the
// store ring before arming and the shadow walk's end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "debug_machine.h"
#include "debug_run_line.h"
#include "exec/gte_nclip.h"
#include "exec/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/gte_enhance.h"

namespace {
using namespace kxdbg;
using nlohmann::json;

class DebugPgxpTest : public DebugMachineTest {
protected:
    void SetUp() override {
        DebugMachineTest::SetUp();
        pgxp_test_reset();
    }
    void TearDown() override {
        gte_geometry_correction_set(0);
        gpu_texture_correction_set(0);
        gte_nclip_exact_set_enabled(1);
        gte_nclip_stats_reset();
        pgxp_test_reset();
        DebugMachineTest::TearDown();
    }
};

TEST_F(DebugPgxpTest, SwitchesApplyGeometryThenTextureAndReadTheTolerance) {
    EXPECT_EQ(ask(R"({"cmd":"pgxp","id":1})")["enabled"], 0);
    const json on = ask(R"({"cmd":"pgxp","id":1,"geometry":1})");
    EXPECT_EQ(gte_geometry_correction_enabled(), 1);
    EXPECT_EQ(on["enabled"], 1) << "texture correction re-applied derives PGXP tracking anew";
    const json tol = ask(R"({"cmd":"pgxp","id":1,"tolerance":".5","culling":1})");
    EXPECT_DOUBLE_EQ(tol["tolerance"].get<double>(), 0.5);
    EXPECT_EQ(tol["culling"], 1);
    for (const char* key : {"suppress", "active", "depth_buffer", "depth_tris", "depth_clear_reasons"})
        EXPECT_TRUE(tol.contains(key)) << key;
}

TEST_F(DebugPgxpTest, TriangleRingUsesTheBoxOnlyWithX0) {
    // Two triangles: one at (10, 10), one far off at (900, 900).
    for (int16_t at : {int16_t(10), int16_t(900)}) {
        PgxpTriangleDetail t{};
        t.frame = 5;
        t.opcode = 0x20;
        for (int v = 0; v < 3; ++v) {
            t.word[v] = uint32_t(uint16_t(at)) | uint32_t(uint16_t(at)) << 16;
            t.index[v] = uint8_t(1 + v);
        }
        t.resolved = 0b101;
        pgxp_note_triangle_detail(&t);
    }
    struct Case {
        const char* request;
        size_t count;
    } cases[] = {
        {R"({"cmd":"pgxp_tri_ring","id":2})", 2},
        {R"({"cmd":"pgxp_tri_ring","id":2,"y0":0,"x1":100,"y1":100})", 2},
        {R"({"cmd":"pgxp_tri_ring","id":2,"x0":0,"y0":0,"x1":100,"y1":100})", 1},
        {R"({"cmd":"pgxp_tri_ring","id":2,"frame":6})", 0},
        {R"({"cmd":"pgxp_tri_ring","id":2,"count":1})", 1},
    };
    for (const Case& c : cases) {
        const json r = ask(c.request);
        ASSERT_FALSE(r.is_discarded()) << c.request;
        EXPECT_EQ(r["total"], 2) << c.request;
        EXPECT_EQ(r["tris"].size(), c.count) << c.request;
        EXPECT_EQ(r["count"], c.count) << c.request;
    }
    const json newest = ask(R"({"cmd":"pgxp_tri_ring","id":2,"count":1})");
    EXPECT_EQ(newest["tris"][0]["v"][0], json::parse(R"([1,"0x03840384",900,900,0,0,1,0])"));
    EXPECT_EQ(newest["tris"][0]["v"][1][6], 0) << "vertex 1 was not precise";
}

TEST_F(DebugPgxpTest, StoreRingRefusedBeforeArmingAndShadowStopsAtTheLastRegister) {
    EXPECT_EQ(error_of(R"({"cmd":"pgxp_store_ring","id":3,"count":5})"),
              "pgxp store ring not allocated (engine never armed)");
    const json r = ask(R"({"cmd":"pgxp_shadow","id":3,"space":"gpr","index":33,"count":3})");
    ASSERT_EQ(r["slots"].size(), 1u);
    EXPECT_EQ(r["slots"][0]["key"], "0x00000021");
    const json misses = ask(R"({"cmd":"pgxp_miss_ring","id":3,"count":-1})");
    EXPECT_EQ(misses["entries"].size(), 0u);
}

// A reset or a switch of exact signs is applied after the reply is built, so
// that reply still shows the tables and the setting from before it.
TEST_F(DebugPgxpTest, NclipStatsReportsTheCountersBeforeClearingThem) {
    gte_nclip_stats_reset();
    gte_nclip_clear_flags();  // no NCLIP record: every answer is unmatched
    gte_nclip_exact_set_enabled(1);
    for (int32_t mac0 : {5, -7}) gte_nclip_exact_sign(mac0, 0x8001);
    gte_nclip_exact_sign(0, 0x8002);
    uint64_t hits = 0, fallbacks = 0, disagreements = 0;
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    struct Case {
        const char* request;
        size_t sites;
        int exact;
    } cases[] = {
        {R"({"cmd":"nclip_stats","id":5})", 2, 1},
        {R"({"cmd":"nclip_stats","id":5,"reset":1,"exact":0})", 2, 1},
        {R"({"cmd":"nclip_stats","id":5,"exact":1})", 0, 0},
        {R"({"cmd":"nclip_stats","id":5})", 0, 1},
    };
    for (const Case& c : cases) {
        const json r = ask(c.request);
        ASSERT_FALSE(r.is_discarded()) << c.request;
        EXPECT_EQ(r["exact"], c.exact) << c.request;
        ASSERT_EQ(r["sites"].size(), c.sites) << c.request;
        EXPECT_EQ(r["funcs"].size(), 0u) << c.request;
        // The precise-vertex counters are not the tables': a reset keeps them.
        EXPECT_EQ(r["hits"], hits) << c.request;
        EXPECT_EQ(r["fallbacks"], fallbacks) << c.request;
        EXPECT_EQ(r["disagreements"], disagreements) << c.request;
        for (const json& site : r["sites"]) {
            if (site[0] == "0x00008001") { EXPECT_EQ(site.dump(), R"(["0x00008001",2,0,2,0])"); }
        }
    }
    EXPECT_EQ(gte_nclip_exact_enabled(), 1);
}

TEST_F(DebugPgxpTest, GeomCorrectionKeysComeInOrder) {
    const auto r = nlohmann::ordered_json::parse(run_joined(R"({"cmd":"geom_correction","id":4})"), nullptr, false);
    ASSERT_FALSE(r.is_discarded());
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "ok", "geometry_correction", "texture_correction",
                                              "geometry_vertex_hits", "perspective_triangles", "texcorr", "lookups",
                                              "miss_unrecorded", "miss_ambiguous", "pgxp"}));
    EXPECT_EQ(r["pgxp"].size(), 6u + 21u + 1u);
    EXPECT_EQ((--r["pgxp"].end()).key(), "word");
    EXPECT_EQ(r["pgxp"]["word"].size(), 6u);
}

}  // namespace
