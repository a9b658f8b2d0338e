// The "pfx 1" preset parser without GL: failures with their line numbers,
// the rules applied at the end, the built-in presets, preset files with
// their shader references, and the text a pass body is compiled after.
#include "render/gl/present/postfx.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "support/config_fixtures.h"

using namespace kxgl;

namespace {

// A chain is large; tests keep theirs on the heap and free its texts.
struct Chain {
    std::unique_ptr<PfxChain> c{new PfxChain{}};
    ~Chain() { pfx_chain_free(c.get()); }
    PfxChain* operator->() { return c.get(); }
    PfxChain* get() { return c.get(); }
};

// Every reference loads as a body naming the reference.
char* echo_loader(const char* ref, void*, char*, size_t) {
    const std::string body = std::string("// ") + ref + "\nvoid main() { o = vec4(1.0); }\n";
    char* d = static_cast<char*>(std::malloc(body.size() + 1));
    std::memcpy(d, body.c_str(), body.size() + 1);
    return d;
}

std::string parse(const std::string& text, PfxChain* c) {
    char err[256] = "";
    const int ok = pfx_chain_parse(text.c_str(), "t", echo_loader, nullptr, c, err, sizeof err);
    EXPECT_EQ(ok == 1, err[0] == '\0') << err;
    return ok ? "" : err;
}

std::string passes(int n) {
    std::string t = "pfx 1\n";
    for (int i = 0; i < n; ++i) t += "pass p" + std::to_string(i) + "\nshader s\n";
    return t;
}

}  // namespace

TEST(PfxPreset, FailuresNameTheLineAndEmptyTheChain) {
    const struct {
        const char* what;
        std::string text;
        const char* error;
    } cases[] = {
        {"empty text", "", "line 0: empty preset"},
        {"comments only", "# a\n\n", "line 2: empty preset"},
        {"version 2", "pfx 2\npass a\nshader s\n", "line 1: expected 'pfx 1' first"},
        {"pass before version", "pass a\n", "line 1: expected 'pfx 1' first"},
        {"version then comments", "pfx 1\n# a\n\n  # b", "line 4: no passes"},
        {"seventeen passes", passes(17), "line 34: more than 16 passes"},
        {"nameless pass", "pfx 1\npass\n", "line 2: pass needs a name"},
        {"duplicate pass", "pfx 1\npass a\nshader s\npass a\n", "line 4: duplicate pass 'a'"},
        {"outside a pass", "pfx 1\nscale 1\n", "line 2: 'scale' outside a pass"},
        {"unknown directive", "pfx 1\npass a\nShader s\n", "line 3: unknown directive 'Shader'"},
        {"shader without reference", "pfx 1\npass a\nshader # none\n", "line 3: shader needs an argument"},
        {"input without source", "pfx 1\npass a\ninput u_tex\n", "line 3: input <sampler> <source>"},
        {"previous in the first pass", "pfx 1\npass a\ninput u_tex previous\n",
         "line 3: the first pass has no previous"},
        {"later pass as input", "pfx 1\npass a\ninput u_tex b\n",
         "line 3: unknown input 'b' (source, mask, depth, history, previous or an earlier pass)"},
        {"fifth input", "pfx 1\npass a\ninput a source\ninput b source\ninput c source\ninput d source\n"
                        "input e source\n",
         "line 7: more than 4 inputs"},
        {"scale above 4", "pfx 1\npass a\nscale 4.01\n", "line 3: scale must be in (0, 4]"},
        {"scale 0", "pfx 1\npass a\nscale 0\n", "line 3: scale must be in (0, 4]"},
        {"scale missing", "pfx 1\npass a\nscale\n", "line 3: scale must be in (0, 4]"},
        {"format", "pfx 1\npass a\nformat RGBA8\n", "line 3: format must be rgba8 or rgba16f"},
        {"filter", "pfx 1\npass a\nfilter cubic\n", "line 3: filter must be linear or nearest"},
        {"blend", "pfx 1\npass a\nblend add\n", "line 3: blend must be replace or screen"},
        {"generated", "pfx 1\npass a\ngenerated skip\n", "line 3: generated must be reuse or run"},
        {"uniform without name", "pfx 1\npass a\nuniform\n", "line 3: uniform needs a name"},
        {"uniform without values", "pfx 1\npass a\nuniform u_k # none\n", "line 3: uniform 'u_k' needs 1..4 values"},
        {"bad second value", "pfx 1\npass a\nshader s\nuniform u_k 1 x\n", "line 4: bad number 'x'"},
        {"value with trailing text", "pfx 1\npass a\nuniform u_k 1.5f\n", "line 3: bad number '1.5f'"},
        {"ninth uniform",
         "pfx 1\npass a\nuniform a 1\nuniform b 1\nuniform c 1\nuniform d 1\nuniform e 1\nuniform f 1\n"
         "uniform g 1\nuniform h 1\nuniform i 1\n",
         "line 11: more than 8 uniforms"},
        {"pass without shader", "pfx 1\npass a\nshader s\npass b\n", "pass 'b' has no shader"},
        {"screen before the last pass", "pfx 1\npass a\nshader s\nblend screen\npass b\nshader s\n",
         "pass 'a': only the last pass may blend"},
    };
    for (const auto& k : cases) {
        Chain c;
        EXPECT_EQ(parse(k.text, c.get()), k.error) << k.what;
        EXPECT_EQ(c->n_passes, 0) << k.what;
    }
}

TEST(PfxPreset, AcceptedPresetsAndTheRulesAppliedAtTheEnd) {
    Chain c;
    ASSERT_EQ(parse("  pfx 1   # version\n"
                    "pass first_pass_with_a_very_long_name_cut\n"
                    "\tshader a.glsl trailing words ignored\n"
                    "input u_tex source\ninput u_mask mask\nscale 4\nformat rgba16f\nfilter nearest\n"
                    "generated reuse\nuniform u_k 1 2 3 4 5\n"
                    "pass last\nshader b.glsl\nshader c.glsl\ninput u_a previous\ninput u_d depth\n"
                    "input u_h history\ninput u_f first_pass_with_a_very_long_nam\n"
                    "scale 0.5\ngenerated reuse\nblend screen\n",
                    c.get()),
              "");
    ASSERT_EQ(c->n_passes, 2);
    const PfxPass& a = c->passes[0];
    EXPECT_STREQ(a.name, "first_pass_with_a_very_long_nam");  // 31 characters
    EXPECT_EQ(a.scale, 4.0f);
    EXPECT_EQ(a.format, 1);
    EXPECT_EQ(a.filter, 1);
    EXPECT_EQ(a.generated, 1);
    ASSERT_EQ(a.n_uniforms, 1);
    EXPECT_EQ(a.uniforms[0].count, 4);
    EXPECT_EQ(a.uniforms[0].v[3], 4.0f);
    EXPECT_EQ(a.inputs[1].source, kPfxMask);
    const PfxPass& b = c->passes[1];
    // The last pass always runs at picture size on every frame.
    EXPECT_EQ(b.scale, 1.0f);
    EXPECT_EQ(b.generated, 0);
    EXPECT_EQ(b.blend, 1);
    EXPECT_NE(std::strstr(b.shader, "c.glsl"), nullptr);  // a second shader replaces the first
    const int want[] = {0, kPfxDepth, kPfxHistory, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.inputs[i].source, want[i]) << i;
    EXPECT_EQ(c->uses_mask, 1);
    EXPECT_EQ(c->uses_depth, 1);
}

TEST(PfxPreset, BuiltInPresets) {
    Chain c;
    char err[128] = "";
    ASSERT_EQ(pfx_chain_builtin("bloom", c.get(), err, sizeof err), 1) << err;
    ASSERT_EQ(c->n_passes, 8);
    EXPECT_EQ(c->uses_mask, 1);
    EXPECT_EQ(c->uses_depth, 0);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(c->passes[i].scale, 0.25f) << i;
        EXPECT_EQ(c->passes[i].format, 1) << i;
        EXPECT_EQ(c->passes[i].generated, 1) << i;
    }
    EXPECT_EQ(c->passes[0].inputs[0].source, kPfxSourceDown);
    EXPECT_STREQ(c->passes[6].name, "v3");
    EXPECT_EQ(c->passes[6].uniforms[0].v[1], 3.0f);
    EXPECT_STREQ(c->passes[7].name, "composite");
    EXPECT_EQ(c->passes[7].blend, 1);
    // Bloom's u_dir passes all change with one call.
    const float dir[2] = {5, 6};
    EXPECT_EQ(pfx_chain_set_uniform(c.get(), "u_dir", 2, dir), 6);
    EXPECT_EQ(c->passes[1].uniforms[0].v[0], 5.0f);

    for (const char* name : {"fxaa", "fxaa_hq"}) {
        Chain f;
        ASSERT_EQ(pfx_chain_builtin(name, f.get(), err, sizeof err), 1) << name << err;
        ASSERT_EQ(f->n_passes, 1);
        EXPECT_EQ(f->passes[0].uniforms[0].v[0], std::strcmp(name, "fxaa_hq") == 0 ? 1.0f : 0.0f);
        EXPECT_STREQ(f->name, name);
    }
    EXPECT_EQ(pfx_chain_builtin("sharpen", c.get(), err, sizeof err), 0);
    EXPECT_STREQ(err, "unknown preset 'sharpen'");
    EXPECT_EQ(pfx_builtin_shader("missing"), nullptr);
}

TEST(PfxPreset, FilesReadShadersBesideThemAndRefuseLargeOnes) {
    kxtest::TempDir dir;
    dir.write("fx/glow.glsl", "void main() { o = vec4(0.5); }\n");
    const std::string preset = dir.write("fx/p.pfx", "pfx 1\npass a\nshader glow.glsl\n").string();
    Chain c;
    char err[512] = "";
    ASSERT_EQ(pfx_chain_load_file(preset.c_str(), c.get(), err, sizeof err), 1) << err;
    EXPECT_STREQ(c->passes[0].shader, "void main() { o = vec4(0.5); }\n");

    const std::string absolute = (dir.path() / "fx/glow.glsl").string();
    const std::string abs_preset = dir.write("q.pfx", "pfx 1\npass a\nshader " + absolute + "\n").string();
    EXPECT_EQ(pfx_chain_load_file(abs_preset.c_str(), c.get(), err, sizeof err), 1) << err;

    const std::string missing = dir.write("m.pfx", "pfx 1\npass a\nshader nope.glsl\n").string();
    EXPECT_EQ(pfx_chain_load_file(missing.c_str(), c.get(), err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "line 3: cannot open '" + (dir.path() / "nope.glsl").string() + "'");

    const std::string big = dir.write("big.pfx", "pfx 1\n" + std::string(1048577 - 6, '#')).string();
    EXPECT_EQ(pfx_chain_load_file(big.c_str(), c.get(), err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "'" + big + "' too large");
    const std::string fits = dir.write("fits.pfx", "pfx 1\n" + std::string(1048576 - 6, '#')).string();
    EXPECT_EQ(pfx_chain_load_file(fits.c_str(), c.get(), err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "line 2: no passes");
}

TEST(PfxPreset, PassSourceDeclaresInputsAndUniformsTheBodyLacks) {
    Chain c;
    ASSERT_EQ(parse("pfx 1\npass a\nshader s\ninput u_tex source\ninput u_m mask\nuniform u_k 1 2 3\n"
                    "uniform u_own 1\n",
                    c.get()),
              "");
    PfxPass& p = c->passes[0];
    std::free(p.shader);
    p.shader = strdup("uniform float u_own;\nvoid main() { o = vec4(u_k, u_own); }\n");
    char* src = pfx_pass_source(p);
    ASSERT_NE(src, nullptr);
    const std::string s = src;
    std::free(src);
    EXPECT_EQ(s.rfind("#version 330\nin vec2 v_uv; out vec4 o;\n", 0), 0u);
    EXPECT_NE(s.find("uniform sampler2D u_tex;\nuniform sampler2D u_m;\nuniform vec3 u_k;\n"), std::string::npos);
    EXPECT_EQ(s.find("uniform float u_own;"), s.rfind("uniform float u_own;"));  // declared once, by the body
}

TEST(PfxPreset, JsonQuoting) {
    char out[32];
    EXPECT_EQ(pfx_json_quote("a\"b\\c\n", out, sizeof out), 15);
    EXPECT_STREQ(out, "\"a\\\"b\\\\c\\u000a\"");
    EXPECT_EQ(pfx_json_quote("abcdef", out, 5), -1);
    EXPECT_STREQ(out, "\"abc");
}
