#include "config/video_defaults.h"

#include <gtest/gtest.h>

#include <string>

#include "config/ir_presets.h"
#include "title_defaults_case.h"

namespace {

using namespace title_defaults;

const std::string kIrMessage =
    "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a number "
    "of lines";
const std::string kDrMinMessage =
    "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of "
    "lines";
const std::string kAspectMessage =
    "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): ";

Case ir(const char* name, const std::string& value, int32_t code) {
    return {name, "[video]\ninternal_resolution = " + value + "\n",
            [code](const RuntimeConfig& r, const fs::path&) { EXPECT_EQ(r.internal_resolution, code); }};
}

Case ir_fails(const char* name, const std::string& value) {
    return fails(name, "[video]\ninternal_resolution = " + value + "\n", kIrMessage);
}

Case video_int(const char* name, const std::string& line, int32_t RuntimeConfig::*field, int32_t expected) {
    return {name, "[video]\n" + line + "\n",
            [field, expected](const RuntimeConfig& r, const fs::path&) { EXPECT_EQ(r.*field, expected); }};
}

Case video_real(const char* name, const std::string& line, double RuntimeConfig::*field, double expected) {
    return {name, "[video]\n" + line + "\n",
            [field, expected](const RuntimeConfig& r, const fs::path&) { EXPECT_DOUBLE_EQ(r.*field, expected); }};
}

Case video_fails(const char* name, const std::string& line, std::string message) {
    return fails(name, "[video]\n" + line + "\n", std::move(message));
}

Case aspect(const char* text, int32_t w, int32_t h) {
    return {text, std::string("[video]\naspect_ratio = \"") + text + "\"\n",
            [w, h](const RuntimeConfig& r, const fs::path&) {
                EXPECT_EQ(r.aspect_w, w);
                EXPECT_EQ(r.aspect_h, h);
            }};
}

Case aspect_fails(const char* text) {
    return video_fails(text, std::string("aspect_ratio = \"") + text + "\"", kAspectMessage + text);
}

using R = RuntimeConfig;

const std::vector<Case>& video_cases() {
    static const std::vector<Case> cases = {
        // Resolution codes: presets in any case, line counts as integers or digits.
        ir("scale preset", "\"4x\"", -104),
        ir("scale preset in upper case", "\"4X\"", -104),
        ir("named target in upper case", "\"4K\"", 2160),
        ir("lines as an integer", "1080", 1080),
        ir("lines as digits", "\"1080\"", 1080),
        ir("leading zero digits", "\"0720\"", 720),
        ir("highest line count", "8640", 8640),
        ir("highest line count as digits", "\"8640\"", 8640),
        ir("native", "\"native\"", 1),
        ir("largest scale", "\"32x\"", -132),
        ir("match display", "\"Display\"", -1),
        ir("automatic", "\"auto\"", -2),
        ir_fails("one line as an integer", "1"),
        ir_fails("one line as digits", "\"1\""),
        ir_fails("past the highest line count", "8641"),
        ir_fails("digits past the highest line count", "\"8641\""),
        ir_fails("digits that overflow", "\"99999999999999999999\""),
        ir_fails("negative lines", "-720"),
        ir_fails("scale past 32x", "\"33x\""),
        ir_fails("empty text", "\"\""),
        ir_fails("signed digits", "\"+720\""),
        ir_fails("boolean", "true"),
        ir_fails("float", "720.0"),
        {"dynamic floor as display", "[video]\ndynamic_resolution = true\ndynamic_resolution_min = \"display\"\n",
         [](const R& r, const fs::path&) {
             EXPECT_TRUE(r.dynamic_resolution);
             EXPECT_EQ(r.dynamic_resolution_min, -1);
         }},
        video_int("dynamic floor as a scale", "dynamic_resolution_min = \"2x\"", &R::dynamic_resolution_min, -102),
        video_fails("dynamic floor refuses auto", "dynamic_resolution_min = \"auto\"", kDrMinMessage),
        video_fails("dynamic floor refuses AUTO", "dynamic_resolution_min = \"AUTO\"", kDrMinMessage),
        video_fails("dynamic floor refuses one line", "dynamic_resolution_min = 1", kDrMinMessage),

        // Plain integer ranges; negative values fail as huge unsigned ones.
        video_int("supersampling at the top", "supersampling = 32", &R::supersampling, 32),
        video_fails("supersampling zero", "supersampling = 0", "[video] supersampling out of range (1..32): 0"),
        video_fails("supersampling past the top", "supersampling = 33",
                    "[video] supersampling out of range (1..32): 33"),
        {"depth margin zero is stated", "[video]\ndepth24_trailing_margin = 0\n",
         [](const R& r, const fs::path&) {
             EXPECT_EQ(r.depth24_trailing_margin, 0);
             EXPECT_TRUE(r.has_depth24_trailing_margin);
         }},
        video_fails("depth margin past the top", "depth24_trailing_margin = 65",
                    "[video] depth24_trailing_margin out of range (0..64): 65"),
        video_fails("reference lines below", "resolution_reference_lines = 119",
                    "[video] resolution_reference_lines out of range (120..1024): 119"),
        video_int("reference lines at the top", "resolution_reference_lines = 1024", &R::resolution_reference_lines,
                  1024),
        video_int("display cap off", "match_display_max_lines = 0", &R::match_display_max_lines, 0),
        video_int("display cap at its floor", "match_display_max_lines = 240", &R::match_display_max_lines, 240),
        video_fails("display cap below its floor", "match_display_max_lines = 239",
                    "[video] match_display_max_lines must be 0 (no cap) or 240..8640: 239"),
        video_fails("display cap negative", "match_display_max_lines = -1",
                    "[video] match_display_max_lines must be 0 (no cap) or 240..8640: -1"),
        video_int("supersample cut-off", "supersample_disable_at_lines = 8640", &R::supersample_disable_at_lines, 8640),
        video_fails("supersample cut-off too high", "supersample_disable_at_lines = 8641",
                    "[video] supersample_disable_at_lines must be 0 or 240..8640: 8641"),
        video_int("window width", "window_width = 1920", &R::window_width, 1920),
        video_fails("window width negative", "window_width = -1", "[video] window_width out of range (640..7680): -1"),
        video_fails("window width too narrow", "window_width = 639",
                    "[video] window_width out of range (640..7680): 639"),
        wrong_type("supersampling as text", "[video]\nsupersampling = \"2\"\n"),

        // Integer keys that keep the low 32 bits and test them signed.
        video_int("anisotropy at the top", "anisotropic_filtering = 16", &R::anisotropic_filtering, 16),
        video_int("anisotropy past 32 bits keeps the low bits", "anisotropic_filtering = 4294967312",
                  &R::anisotropic_filtering, 16),
        video_fails("anisotropy past the top", "anisotropic_filtering = 17",
                    "[video] anisotropic_filtering must be 1..16: 17"),
        video_fails("anisotropy negative", "anisotropic_filtering = -1", "[video] anisotropic_filtering must be 1..16: -1"),
        video_int("interpolation at the display rate", "frame_interpolation_fps = 0", &R::frame_interpolation_fps, 0),
        video_int("interpolation at 90", "frame_interpolation_fps = 90", &R::frame_interpolation_fps, 90),
        video_fails("interpolation at 89", "frame_interpolation_fps = 89",
                    "[video] frame_interpolation_fps must be 0 (display) or >= 90"),
        video_fails("interpolation negative", "frame_interpolation_fps = -1",
                    "[video] frame_interpolation_fps must be 0 (display) or >= 90"),
        video_int("no-XA hold at the top", "fmv_skip_no_xa_hold = 3600", &R::fmv_skip_no_xa_hold, 3600),
        video_fails("no-XA hold too short", "fmv_skip_no_xa_hold = 3",
                    "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"),
        video_fails("no-XA hold too long", "fmv_skip_no_xa_hold = 3601",
                    "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"),
        {"movie skip values keep their low 32 bits",
         "[video]\nfmv_skip_total_table = 4294967295\nfmv_skip_movie_id = 4294967298\nfmv_skip_end_total = -5\n",
         [](const R& r, const fs::path&) {
             EXPECT_EQ(r.fmv_skip_total_table, -1);
             EXPECT_EQ(r.fmv_skip_movie_id, 2);
             EXPECT_EQ(r.fmv_skip_end_total, -5);
         }},

        // Reals: integers convert; NaN fails the ranges; the value is printed shortest.
        {"bloom as an integer", "[video]\nbloom = 2\n",
         [](const R& r, const fs::path&) { EXPECT_FLOAT_EQ(r.bloom, 2.0f); }},
        video_fails("bloom past the top", "bloom = 2.5", "[video] bloom out of range (0.0..2.0): 2.5"),
        video_fails("bloom negative", "bloom = -0.1", "[video] bloom out of range (0.0..2.0): -0.1"),
        video_fails("bloom NaN", "bloom = nan", "[video] bloom out of range (0.0..2.0): nan"),
        wrong_type("bloom as text", "[video]\nbloom = \"1\"\n"),
        video_int("supersample ratio", "supersample = 1.5", &R::supersample_milli, 1500),
        video_int("supersample ratio rounds half up", "supersample = 1.0005", &R::supersample_milli, 1001),
        video_int("supersample ratio as an integer", "supersample = 4", &R::supersample_milli, 4000),
        video_fails("supersample ratio below", "supersample = 0.999",
                    "[video] supersample out of range (1.0..4.0): 0.999"),
        video_fails("supersample ratio NaN", "supersample = nan", "[video] supersample out of range (1.0..4.0): nan"),
        wrong_type("supersample ratio as a boolean", "[video]\nsupersample = true\n"),
        video_real("scanline strength clamped high", "scanline_strength = 1.7", &R::scanline_strength, 1.0),
        video_real("scanline strength clamped low", "scanline_strength = -3", &R::scanline_strength, 0.0),
        video_real("scanline strength inside", "scanline_strength = 0.25", &R::scanline_strength, 0.25),
        video_real("scanline strength NaN keeps the default", "scanline_strength = nan", &R::scanline_strength, 0.5),
        wrong_type("scanline strength as text", "[video]\nscanline_strength = \"1\"\n"),
        {"PGXP tolerance as an integer", "[video]\npgxp_tolerance = 2\npgxp_depth_threshold = 1.5e3\n",
         [](const R& r, const fs::path&) {
             EXPECT_DOUBLE_EQ(r.pgxp_tolerance, 2.0);
             EXPECT_TRUE(r.has_pgxp_tolerance);
             EXPECT_DOUBLE_EQ(r.pgxp_depth_threshold, 1500.0);
         }},
        wrong_type("PGXP tolerance as text", "[video]\npgxp_tolerance = \"2\"\n"),
        {"a correction set to false is still explicit", "[video]\ngeometry_correction = false\n",
         [](const R& r, const fs::path&) {
             EXPECT_TRUE(r.has_geometry_correction);
             EXPECT_FALSE(r.has_perspective_texturing);
         }},

        // Enumerations compare exactly.
        video_int("antialiasing mode", "antialiasing_mode = \"fxaa_hq\"", &R::antialiasing_mode, 2),
        video_fails("antialiasing mode in capitals", "antialiasing_mode = \"FXAA\"",
                    "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": FXAA"),
        video_int("texture filtering xbr", "texture_filtering = \"xbr\"", &R::texture_filtering, 3),
        video_fails("texture filtering capitalised", "texture_filtering = \"Bilinear\"",
                    "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": Bilinear"),
        video_int("movie filter", "fmv_filter = \"bicubic\"", &R::fmv_filter, 3),
        video_fails("movie filter capitalised", "fmv_filter = \"Sharp\"",
                    "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": Sharp"),
        video_int("software renderer", "renderer = \"software\"", &R::renderer, 0),
        video_fails("renderer with a blank", "renderer = \"vulkan \"",
                    "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": vulkan "),
        video_int("mipmaps", "texture_lod = \"mipmap\"", &R::texture_lod, 1),
        video_fails("mipmaps misspelt", "texture_lod = \"mipmaps\"",
                    "[video] texture_lod must be \"off\" or \"mipmap\": mipmaps"),
        video_int("dithering scaled is on", "dithering = \"scaled\"", &R::dithering, 1),
        video_int("dithering fine", "dithering = \"fine\"", &R::dithering, 2),
        video_int("dithering off", "dithering = \"off\"", &R::dithering, 0),
        video_fails("dithering as yes", "dithering = \"yes\"", "[video] dithering must be \"on\", \"fine\" or \"off\": yes"),
        video_int("wide seams", "pgxp_seam = \"wide\"", &R::pgxp_seam, 2),
        video_fails("seam message has no value", "pgxp_seam = \"narrow\"",
                    "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""),
        video_int("trinitron", "crt_filter = \"trinitron\"", &R::crt_filter, 3),
        video_fails("unknown CRT filter", "crt_filter = \"pvm\"",
                    "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": pvm"),
        video_int("reprojection", "frame_generation_method = \"reprojection\"", &R::frame_generation_method, 1),
        video_fails("unknown frame generation", "frame_generation_method = \"blend\"",
                    "[video] frame_generation_method must be \"redraw\"|\"reprojection\": blend"),
        video_int("vsync immediate", "vsync = \"immediate\"", &R::vsync, 0),
        video_int("vsync adaptive", "vsync = \"adaptive\"", &R::vsync, -1),
        video_int("vsync vrr", "vsync = \"vrr\"", &R::vsync, 2),
        video_int("vsync spelt vsync", "vsync = \"vsync\"", &R::vsync, 1),
        video_fails("vsync capitalised", "vsync = \"VSync\"",
                    "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": VSync"),
        wrong_type("vsync as a boolean", "[video]\nvsync = true\n"),

        // Aspect ratios between 4:3 and 32:9.
        aspect("16:9", 16, 9),
        aspect("21:9", 21, 9),
        aspect("32:9", 32, 9),
        aspect("+16:9", 16, 9),
        aspect(" 16:9", 16, 9),
        aspect_fails("5:4"),
        aspect_fails("33:9"),
        aspect_fails("100:50"),
        aspect_fails("0:1"),
        aspect_fails(":9"),
        aspect_fails("16:"),
        aspect_fails("16x9"),
        aspect_fails("16:9:1"),

        // Post shader paths hang off the project root.
        {"empty post shader", "[video]\npost_shader = \"\"\n",
         [](const R& r, const fs::path&) { EXPECT_EQ(r.post_shader, ""); }},
        {"relative post shader", "[video]\npost_shader = \"shaders/crt.pfx\"\n",
         [](const R& r, const fs::path& root) { EXPECT_EQ(r.post_shader, (root / "shaders/crt.pfx").string()); }},
        {"absolute post shader", "[video]\npost_shader = \"/opt/fx/crt.pfx\"\n",
         [](const R& r, const fs::path&) { EXPECT_EQ(r.post_shader, "/opt/fx/crt.pfx"); }},

        // Every switch wired to its own field: each is set against its default.
        {"every switch",
         "[video]\nfmv_crop_to_picture = true\ndynamic_resolution = true\nantialiasing = false\n"
         "offer_vulkan = true\ngeometry_correction = true\nperspective_texturing = true\npgxp_cpu_mode = true\n"
         "pgxp_position_fallback = false\npgxp_preserve_projection = true\nfmv_chroma_smoothing = true\n"
         "accurate_blending = false\npgxp_depth_buffer = true\npgxp_color_correction = true\npgxp_mod_only = true\n"
         "scanlines = true\nauto_skip_fmv = true\noffer_skip_fmv = false\nfmv_skip_no_xa = true\n"
         "low_latency_input = false\ntexture_window_batching = true\nrender_thread = true\n"
         "offer_render_pipeline = false\npresent_thread = true\nframe_generation = true\n"
         "frame_interpolation = true\noffer_frame_interpolation = false\n",
         [](const R& r, const fs::path&) {
             for (bool on : {r.fmv_crop_to_picture, r.dynamic_resolution, r.offer_vulkan, r.geometry_correction,
                             r.perspective_texturing, r.pgxp_cpu_mode, r.pgxp_preserve_projection,
                             r.fmv_chroma_smoothing, r.pgxp_depth_buffer, r.pgxp_color_correction, r.pgxp_mod_only,
                             r.scanlines, r.auto_skip_fmv, r.fmv_skip_no_xa, r.texture_window_batching,
                             r.render_thread, r.present_thread, r.frame_generation, r.frame_interpolation,
                             r.has_pgxp_position_fallback, r.has_geometry_correction, r.has_perspective_texturing})
                 EXPECT_TRUE(on);
             for (bool off : {r.antialiasing, r.pgxp_position_fallback, r.accurate_blending, r.offer_skip_fmv,
                              r.low_latency_input, r.offer_render_pipeline, r.offer_frame_interpolation})
                 EXPECT_FALSE(off);
         }},
        wrong_type("switch as an integer", "[video]\nscanlines = 1\n"),

        // The first failure in reading order is the one reported.
        fails("earliest key fails first", "[video]\naspect_ratio = \"1:1\"\nsupersampling = 0\n",
              "[video] supersampling out of range (1..32): 0"),
    };
    return cases;
}

TEST(VideoDefaultsTest, KeyTable) {
    for (const auto& c : video_cases()) run(c);
}

TEST(VideoDefaultsTest, WithoutVideoTableTheRecordKeepsItsDefaults) {
    run({"no [video]", "", [](const RuntimeConfig& r, const fs::path&) {
             EXPECT_EQ(r.internal_resolution, 0);
             EXPECT_EQ(r.dynamic_resolution_min, 720);
             EXPECT_FALSE(r.has_depth24_trailing_margin);
             EXPECT_FALSE(r.has_pgxp_tolerance);
             EXPECT_FALSE(r.has_pgxp_position_fallback);
             EXPECT_EQ(r.post_shader, "");
             EXPECT_EQ(r.window_width, 0);
         }});
}

TEST(VideoDefaultsTest, ScalePresetsAreKeyedByFactor) {
    // Entries 1 to 32 are the integer scales, whatever follows them.
    for (int n = 1; n <= 32; ++n) {
        const PsxIrPreset& p = k_psx_ir_presets[n - 1];
        EXPECT_EQ(std::string(p.key), std::to_string(n) + "x");
        EXPECT_EQ(p.code, -100 - n) << p.key;
        EXPECT_EQ(std::string(p.label), n == 1 ? "1x (Native)" : std::to_string(n) + "x");
    }
    EXPECT_STREQ(k_psx_ir_presets[k_psx_ir_preset_count - 1].key, "auto");
}

TEST(VideoDefaultsTest, MovieFilterTextLeavesTheCodeOnFailure) {
    int32_t code = 7;
    for (const char* bad : {"", "Nearest", "linear", "sharp "}) {
        EXPECT_FALSE(KestrixV4::video_fmv_filter_parse(bad, code)) << bad;
        EXPECT_EQ(code, 7) << bad;
    }
    EXPECT_TRUE(KestrixV4::video_fmv_filter_parse("nearest", code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(KestrixV4::video_fmv_filter_parse("sharp", code));
    EXPECT_EQ(code, 2);
}

}  // namespace
