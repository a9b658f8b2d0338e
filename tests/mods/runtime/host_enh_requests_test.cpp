// The host enhancement record: the option-text parsers, the request setters,
// the copy and the live appliers, and the internal-resolution request in
// lines.
#include "exec/abi/psx_host_enh.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace host_enh_requests_test {

struct ParseCase {
    const char* parser;
    int32_t (*parse)(const char*);
    const char* text;  // null: a null argument
    int32_t expected;
};

TEST(HostEnhParsers, Table) {
    const ParseCase cases[] = {
        {"screen kind", psx_host_enh_parse_screen_kind, "trinitron", 3},
        {"screen kind", psx_host_enh_parse_screen_kind, "raw", 0},
        {"screen kind", psx_host_enh_parse_screen_kind, "CRT", -1},
        {"screen kind", psx_host_enh_parse_screen_kind, nullptr, -1},
        {"tristate", psx_host_enh_parse_tristate, "on", 1},
        {"tristate", psx_host_enh_parse_tristate, "off", 0},
        {"tristate", psx_host_enh_parse_tristate, "true", -1},
        {"tristate", psx_host_enh_parse_tristate, nullptr, -1},
        {"strength", psx_host_enh_parse_strength, "1", 1},
        {"strength", psx_host_enh_parse_strength, "100", 100},
        {"strength", psx_host_enh_parse_strength, "0", 50},
        {"strength", psx_host_enh_parse_strength, "101", 50},
        {"strength", psx_host_enh_parse_strength, "30%", 50},
        {"strength", psx_host_enh_parse_strength, "-5", 50},
        {"strength", psx_host_enh_parse_strength, "", 50},
        {"strength", psx_host_enh_parse_strength, "99999999999999999999", 50},
        {"strength", psx_host_enh_parse_strength, nullptr, 50},
        {"smoothing", psx_host_enh_parse_smoothing, "smooth", 1},
        {"smoothing", psx_host_enh_parse_smoothing, "sharp", 0},
        {"smoothing", psx_host_enh_parse_smoothing, "soft", -1},
        {"dithering", psx_host_enh_parse_dithering, "fine", 2},
        {"dithering", psx_host_enh_parse_dithering, "scaled", -1},
        {"texture filter", psx_host_enh_parse_texture_filter, "xbr", 3},
        {"texture filter", psx_host_enh_parse_texture_filter, "bilinear", 1},
        {"texture filter", psx_host_enh_parse_texture_filter, "sharp", -1},
        {"fmv filter", psx_host_enh_parse_fmv_filter, "sharp", 2},
        {"fmv filter", psx_host_enh_parse_fmv_filter, "bicubic", 3},
        {"fmv filter", psx_host_enh_parse_fmv_filter, "xbr", -1},
        {"rewind depth", psx_host_enh_parse_rewind_depth, "200", 200},
        {"rewind depth", psx_host_enh_parse_rewind_depth, "120", 50},
        {"rewind depth", psx_host_enh_parse_rewind_depth, "100 ", 50},
        {"rewind depth", psx_host_enh_parse_rewind_depth, nullptr, 50},
        {"rewind interval", psx_host_enh_parse_rewind_interval, "12", 12},
        {"rewind interval", psx_host_enh_parse_rewind_interval, "1", 1},
        {"rewind interval", psx_host_enh_parse_rewind_interval, "2", 15},
        {"rewind interval", psx_host_enh_parse_rewind_interval, "", 15},
        {"resolution", psx_host_enh_parse_internal_resolution, "4K", -104},
        {"resolution", psx_host_enh_parse_internal_resolution, "", -104},
        {"resolution", psx_host_enh_parse_internal_resolution, nullptr, -104},
        {"resolution", psx_host_enh_parse_internal_resolution, "default", 0},
        {"resolution", psx_host_enh_parse_internal_resolution, "display", -1},
        {"resolution", psx_host_enh_parse_internal_resolution, "auto", -2},
        {"resolution", psx_host_enh_parse_internal_resolution, "8x", -108},
        {"resolution", psx_host_enh_parse_internal_resolution, "1x", -101},
        {"resolution", psx_host_enh_parse_internal_resolution, "32x", -132},
        {"resolution", psx_host_enh_parse_internal_resolution, "33x", -104},
        {"resolution", psx_host_enh_parse_internal_resolution, "0x", -104},
        {"resolution", psx_host_enh_parse_internal_resolution, "native", 1},
        {"resolution", psx_host_enh_parse_internal_resolution, "1440p", 1440},
        {"resolution", psx_host_enh_parse_internal_resolution, "5k", 2880},
        {"minimum", psx_host_enh_parse_resolution_min, "4K", 2160},
        {"minimum", psx_host_enh_parse_resolution_min, "AUTO", 0},
        {"minimum", psx_host_enh_parse_resolution_min, "1080P", 1080},
        {"minimum", psx_host_enh_parse_resolution_min, "1", 0},
        {"minimum", psx_host_enh_parse_resolution_min, "2", 2},
        {"minimum", psx_host_enh_parse_resolution_min, "8640", 8640},
        {"minimum", psx_host_enh_parse_resolution_min, "8641", 0},
        {"minimum", psx_host_enh_parse_resolution_min, "900p", 0},
        {"minimum", psx_host_enh_parse_resolution_min, "", 0},
        {"minimum", psx_host_enh_parse_resolution_min, nullptr, 0},
        {"supersample", psx_host_enh_parse_supersample, "1.25", 1250},
        {"supersample", psx_host_enh_parse_supersample, "4", 4000},
        {"supersample", psx_host_enh_parse_supersample, "1", 1000},
        {"supersample", psx_host_enh_parse_supersample, "4.0001", 0},
        {"supersample", psx_host_enh_parse_supersample, "0.5", 0},
        {"supersample", psx_host_enh_parse_supersample, "2x", 0},
        {"supersample", psx_host_enh_parse_supersample, "default", 0},
        {"supersample", psx_host_enh_parse_supersample, "2.", 0},
        {"supersample", psx_host_enh_parse_supersample, "2e0", 0},
        {"supersample", psx_host_enh_parse_supersample, "", 0},
        {"supersample", psx_host_enh_parse_supersample, nullptr, 0},
        {"post aa", psx_host_enh_parse_post_aa, "fxaa_hq", 2},
        {"post aa", psx_host_enh_parse_post_aa, "off", 0},
        {"post aa", psx_host_enh_parse_post_aa, "FXAA", -1},
    };
    for (const ParseCase& c : cases)
        EXPECT_EQ(c.parse(c.text), c.expected) << c.parser << " of " << (c.text ? c.text : "(null)");
}

PsxHostEnhRequests current() {
    PsxHostEnhRequests r;
    std::memset(&r, 0x5A, sizeof r);
    psx_host_enh_requests(&r);
    return r;
}

int g_live_calls = 0;
void live_applier() { ++g_live_calls; }
int resolution_applier_result = 0;
int resolution_applier() { return resolution_applier_result; }

class HostEnhRecord : public ::testing::Test {
protected:
    void SetUp() override { psx_host_enh_reset(); }
    void TearDown() override {
        psx_host_enh_reset();
        psx_host_enh_set_live_applier(nullptr);
        psx_host_enh_set_resolution_applier(nullptr);
        psx_mod_internal_resolution_reset();
    }
};

TEST_F(HostEnhRecord, RequestsFillTheirGroupsAndResetZeroesAll) {
    psx_host_enh_request_crt(3, 1, 40);
    psx_host_enh_request_image_dithering(2);
    psx_host_enh_request_image(1, 3, 2);
    psx_host_enh_request_audio();
    psx_host_enh_request_rewind(100, 8);
    psx_host_enh_request_resolution_options(2160, 1250, 2);
    psx_host_enh_request_post(1, 1, 200, 1, "/presets/crt.glslp");
    PsxHostEnhRequests r = current();
    EXPECT_EQ(r.crt_requested, 1);
    EXPECT_EQ(r.crt_screen_kind, 3);
    EXPECT_EQ(r.crt_scanlines, 1);
    EXPECT_EQ(r.crt_scanline_strength, 40);
    EXPECT_EQ(r.image_requested, 1);
    EXPECT_EQ(r.image_smoothing, 1);
    EXPECT_EQ(r.image_texture_filter, 3);
    EXPECT_EQ(r.image_fmv_filter, 2);
    EXPECT_EQ(r.image_dithering, -1) << "an image request withdraws an earlier dithering value";
    EXPECT_EQ(r.audio_requested, 1);
    EXPECT_EQ(r.rewind_requested, 1);
    EXPECT_EQ(r.rewind_depth, 100);
    EXPECT_EQ(r.rewind_interval, 8);
    EXPECT_EQ(r.resolution_requested, 0) << "the options leave the flag alone";
    EXPECT_EQ(r.resolution_minimum, 2160);
    EXPECT_EQ(r.resolution_supersample, 1250);
    EXPECT_EQ(r.resolution_dynamic, 2);
    EXPECT_EQ(r.post_requested, 1);
    EXPECT_EQ(r.post_bloom_strength, 200);
    EXPECT_STREQ(r.post_shader_path, "/presets/crt.glslp");

    psx_host_enh_request_resolution(-108);
    r = current();
    EXPECT_EQ(r.resolution_requested, 1);
    EXPECT_EQ(r.resolution, -108);

    psx_host_enh_reset();
    r = current();
    const PsxHostEnhRequests zero{};
    EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0);
}

TEST_F(HostEnhRecord, DitheringOutsideItsValuesIsNoValue) {
    for (const auto& [value, stored] : {std::pair{0, 0}, {2, 2}, {3, -1}, {-1, -1}, {-7, -1}}) {
        psx_host_enh_request_image_dithering(value);
        EXPECT_EQ(current().image_dithering, stored) << value;
    }
}

TEST_F(HostEnhRecord, ShaderPathIsCutAndNullIsEmpty) {
    const std::string long_path(5000, 'p');
    psx_host_enh_request_post(0, 0, 25, 1, long_path.c_str());
    PsxHostEnhRequests r = current();
    EXPECT_EQ(std::string(r.post_shader_path), long_path.substr(0, 4095));
    psx_host_enh_request_post(0, 0, 25, 0, nullptr);
    r = current();
    EXPECT_STREQ(r.post_shader_path, "");
}

TEST_F(HostEnhRecord, NullDestinationCopiesNothing) {
    psx_host_enh_request_audio();
    psx_host_enh_requests(nullptr);
    EXPECT_EQ(current().audio_requested, 1);
}

TEST_F(HostEnhRecord, AppliersReportWhetherTheyRan) {
    g_live_calls = 0;
    EXPECT_EQ(psx_host_enh_apply_live(), 0);
    EXPECT_EQ(psx_host_enh_apply_resolution_live(), 0);
    psx_host_enh_set_live_applier(live_applier);
    psx_host_enh_set_resolution_applier(resolution_applier);
    EXPECT_EQ(psx_host_enh_apply_live(), 1);
    EXPECT_EQ(g_live_calls, 1);
    for (const auto& [result, reported] : {std::pair{0, 0}, {1, 1}, {7, 1}, {-1, 1}}) {
        resolution_applier_result = result;
        EXPECT_EQ(psx_host_enh_apply_resolution_live(), reported) << result;
    }
    psx_host_enh_set_live_applier(nullptr);
    EXPECT_EQ(psx_host_enh_apply_live(), 0);
    EXPECT_EQ(g_live_calls, 1);
}

TEST_F(HostEnhRecord, InternalResolutionInLines) {
    struct Case {
        uint32_t lines;
        int accepted;
    } const cases[] = {{0, 1}, {120, 1}, {8192, 1}, {119, 0}, {8193, 0}, {UINT32_MAX, 0}};
    for (const Case& c : cases) {
        ASSERT_EQ(psx_mod_set_internal_resolution(720), 1);
        EXPECT_EQ(psx_mod_set_internal_resolution(c.lines), c.accepted) << c.lines;
        EXPECT_EQ(psx_mod_internal_resolution_request(), c.accepted ? c.lines : 720u) << c.lines;
    }
    psx_mod_internal_resolution_reset();
    EXPECT_EQ(psx_mod_internal_resolution_request(), 0u);
}

}  // namespace
