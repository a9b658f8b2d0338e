// The "pfx 1" preset format: the parser, its loaders, the built-in presets
// and their shader bodies. No GL is touched here.
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/gl/present/postfx.h"

namespace kxgl {

namespace {

constexpr long kMaxFileBytes = 1048576;

const char* const kFxaaBody =
    "float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }\n"
    "vec3 at(vec2 uv) { return texture(u_tex, uv).rgb; }\n"
    "void main() {\n"
    "  vec2 px = u_rcp;\n"
    "  vec3 cc = at(v_uv);\n"
    "  float lm = luma(cc);\n"
    "  float ln = luma(at(v_uv + vec2(0.0, px.y))), ls = luma(at(v_uv - vec2(0.0, px.y)));\n"
    "  float le = luma(at(v_uv + vec2(px.x, 0.0))), lw = luma(at(v_uv - vec2(px.x, 0.0)));\n"
    "  float lmax = max(lm, max(max(ln, ls), max(le, lw)));\n"
    "  float lmin = min(lm, min(min(ln, ls), min(le, lw)));\n"
    "  float range = lmax - lmin;\n"
    "  bool hq = u_quality > 0.5;\n"
    "  float thr = hq ? 0.0417 : 0.0625;\n"
    "  if (range < max(thr, 0.125 * lmax)) { o = vec4(cc, 1.0); return; }\n"
    "  float lne = luma(at(v_uv + px)), lsw = luma(at(v_uv - px));\n"
    "  float lnw = luma(at(v_uv + vec2(-px.x, px.y))), lse = luma(at(v_uv + vec2(px.x, -px.y)));\n"
    "  float eh = abs(lnw + lne - 2.0 * ln) + 2.0 * abs(lw + le - 2.0 * lm) + abs(lsw + lse - 2.0 * ls);\n"
    "  float ev = abs(lnw + lsw - 2.0 * lw) + 2.0 * abs(ln + ls - 2.0 * lm) + abs(lne + lse - 2.0 * le);\n"
    "  bool horz = eh >= ev;\n"
    "  float l1 = horz ? ls : lw, l2 = horz ? ln : le;\n"
    "  float g1 = abs(l1 - lm), g2 = abs(l2 - lm);\n"
    "  bool first = g1 >= g2;\n"
    "  float grad = 0.25 * max(g1, g2);\n"
    "  float step_len = horz ? px.y : px.x;\n"
    "  float lavg;\n"
    "  if (first) { step_len = -step_len; lavg = 0.5 * (l1 + lm); } else { lavg = 0.5 * (l2 + lm); }\n"
    "  vec2 uv = v_uv;\n"
    "  if (horz) uv.y += 0.5 * step_len; else uv.x += 0.5 * step_len;\n"
    "  vec2 dir = horz ? vec2(px.x, 0.0) : vec2(0.0, px.y);\n"
    "  int steps = hq ? 12 : 8;\n"
    "  vec2 u1 = uv - dir, u2 = uv + dir;\n"
    "  float e1 = luma(at(u1)) - lavg, e2 = luma(at(u2)) - lavg;\n"
    "  bool d1 = abs(e1) >= grad, d2 = abs(e2) >= grad;\n"
    "  for (int i = 1; i < steps && !(d1 && d2); ++i) {\n"
    "    float s = i < 4 ? 1.5 : (i < 7 ? 2.0 : 4.0);\n"
    "    if (!d1) { u1 -= dir * s; e1 = luma(at(u1)) - lavg; d1 = abs(e1) >= grad; }\n"
    "    if (!d2) { u2 += dir * s; e2 = luma(at(u2)) - lavg; d2 = abs(e2) >= grad; }\n"
    "  }\n"
    "  float dist1 = horz ? v_uv.x - u1.x : v_uv.y - u1.y;\n"
    "  float dist2 = horz ? u2.x - v_uv.x : u2.y - v_uv.y;\n"
    "  bool near1 = dist1 < dist2;\n"
    "  float dmin = min(dist1, dist2);\n"
    "  float len = dist1 + dist2;\n"
    "  bool smaller = lm < lavg;\n"
    "  bool good = ((near1 ? e1 : e2) < 0.0) != smaller;\n"
    "  float off = good ? 0.5 - dmin / max(len, 1e-6) : 0.0;\n"
    "  float avg = (2.0 * (ln + ls + le + lw) + lne + lnw + lse + lsw) / 12.0;\n"
    "  float sub = clamp(abs(avg - lm) / range, 0.0, 1.0);\n"
    "  sub = smoothstep(0.0, 1.0, sub);\n"
    "  sub = sub * sub * 0.75;\n"
    "  off = max(off, sub);\n"
    "  vec2 fuv = v_uv;\n"
    "  if (horz) fuv.y += off * step_len; else fuv.x += off * step_len;\n"
    "  o = vec4(at(fuv), 1.0);\n"
    "}\n";

const char* const kBloomBrightBody =
    "void main() {\n"
    "  vec2 d = 0.25 / u_size;\n"
    "  float m = 0.25 * (texture(u_mask, v_uv + vec2(-d.x, -d.y)).r + texture(u_mask, v_uv + vec2(d.x, -d.y)).r +\n"
    "                    texture(u_mask, v_uv + vec2(-d.x, d.y)).r + texture(u_mask, v_uv + vec2(d.x, d.y)).r);\n"
    "  vec3 c = texture(u_tex, v_uv).rgb * m;\n"
    "  float l = max(c.r, max(c.g, c.b));\n"
    "  const float k = 0.15;\n"
    "  float s = clamp(l - u_thr + k, 0.0, 2.0 * k);\n"
    "  s = s * s / (4.0 * k + 1e-5);\n"
    "  o = vec4(c * max(s, l - u_thr) / max(l, 1e-4), 1.0);\n"
    "}\n";

const char* const kBlurBody =
    "void main() {\n"
    "  vec2 d = u_dir * u_rcp;\n"
    "  vec3 c = texture(u_tex, v_uv).rgb * 0.2270270;\n"
    "  c += (texture(u_tex, v_uv + d * 1.3846154).rgb + texture(u_tex, v_uv - d * 1.3846154).rgb) * 0.3162162;\n"
    "  c += (texture(u_tex, v_uv + d * 3.2307692).rgb + texture(u_tex, v_uv - d * 3.2307692).rgb) * 0.0702703;\n"
    "  o = vec4(c, 1.0);\n"
    "}\n";

// The mask is read at the window position: this pass draws the picture
// rectangle of the window, the mask covers the picture.
const char* const kBloomCompositeBody =
    "void main() {\n"
    "  ivec2 p = ivec2(gl_FragCoord.xy) - u_org;\n"
    "  if (texelFetch(u_mask, p, 0).r < 0.5) discard;\n"
    "  o = vec4(clamp(texture(u_bloom, v_uv).rgb * u_strength, 0.0, 1.0), 0.0);\n"
    "}\n";

struct BuiltinShader {
    const char* name;
    const char* body;
};
const BuiltinShader kShaders[] = {{"fxaa", kFxaaBody},
                                  {"bloom_bright", kBloomBrightBody},
                                  {"blur", kBlurBody},
                                  {"bloom_composite", kBloomCompositeBody}};

const char* const kFxaaPreset =
    "pfx 1\n"
    "pass fxaa\n"
    "shader builtin:fxaa\n"
    "input u_tex source\n"
    "uniform u_quality 0\n";
const char* const kFxaaHqPreset =
    "pfx 1\n"
    "pass fxaa\n"
    "shader builtin:fxaa\n"
    "input u_tex source\n"
    "uniform u_quality 1\n";
const char* const kBloomPreset =
    "pfx 1\n"
    "# Glow from 3D and additive primitives only (the mask). Generated frames\n"
    "# reuse the real frame's bright and blur passes and run only the masked\n"
    "# composite over their own picture.\n"
    "pass bright\nshader builtin:bloom_bright\ninput u_tex source_down\ninput u_mask mask\n"
    "scale 0.25\nformat rgba16f\nuniform u_thr 0.55\ngenerated reuse\n"
    "pass h1\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\nuniform u_dir 1 0\n"
    "generated reuse\n"
    "pass v1\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\nuniform u_dir 0 1\n"
    "generated reuse\n"
    "pass h2\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\nuniform u_dir 2 0\n"
    "generated reuse\n"
    "pass v2\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\nuniform u_dir 0 2\n"
    "generated reuse\n"
    "pass h3\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\nuniform u_dir 3 0\n"
    "generated reuse\n"
    "pass v3\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\nuniform u_dir 0 3\n"
    "generated reuse\n"
    "pass composite\nshader builtin:bloom_composite\ninput u_bloom previous\ninput u_mask mask\nscale 1\n"
    "format rgba8\nblend screen\nuniform u_strength 1.0\n";

char* dup_text(const char* s) {
    const size_t n = std::strlen(s);
    char* d = static_cast<char*>(std::malloc(n + 1));
    if (d) std::memcpy(d, s, n + 1);
    return d;
}

void put(char* err, size_t size, const char* fmt, ...) {
    if (!err || !size) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, size, fmt, ap);
    va_end(ap);
}

constexpr char kBuiltinPrefix[] = "builtin:";

// A "builtin:" reference: its shader copy, or null with a message.
char* builtin_ref(const char* ref, char* err, size_t err_size) {
    const char* body = pfx_builtin_shader(ref + sizeof kBuiltinPrefix - 1);
    if (!body) {
        put(err, err_size, "unknown built-in shader '%s'", ref);
        return nullptr;
    }
    char* d = dup_text(body);
    if (!d) put(err, err_size, "out of memory");
    return d;
}

bool is_builtin_ref(const char* ref) { return std::strncmp(ref, kBuiltinPrefix, sizeof kBuiltinPrefix - 1) == 0; }

char* builtin_loader(const char* ref, void*, char* err, size_t err_size) {
    if (!is_builtin_ref(ref)) {
        put(err, err_size, "built-in presets take built-in shaders only: '%s'", ref);
        return nullptr;
    }
    return builtin_ref(ref, err, err_size);
}

// Reads a whole file as terminated text; null with a message.
char* read_file(const char* path, char* err, size_t err_size) {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        put(err, err_size, "cannot open '%s'", path);
        return nullptr;
    }
    long n = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) n = std::ftell(f);
    if (n < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        put(err, err_size, "cannot open '%s'", path);
        return nullptr;
    }
    if (n > kMaxFileBytes) {
        std::fclose(f);
        put(err, err_size, "'%s' too large", path);
        return nullptr;
    }
    char* buf = static_cast<char*>(std::malloc(size_t(n) + 1));
    if (!buf) {
        std::fclose(f);
        put(err, err_size, "out of memory");
        return nullptr;
    }
    const size_t got = std::fread(buf, 1, size_t(n), f);
    std::fclose(f);
    buf[got] = '\0';
    return buf;
}

struct FileLoaderCtx {
    char dir[1024];
    int has_dir;
};

char* file_loader(const char* ref, void* ctx, char* err, size_t err_size) {
    if (is_builtin_ref(ref)) return builtin_ref(ref, err, err_size);
    const auto* fc = static_cast<const FileLoaderCtx*>(ctx);
    // A path cut to a fixed buffer could name another file.
    const std::string path = ref[0] == '/' || !fc || !fc->has_dir ? std::string(ref) : std::string(fc->dir) + "/" + ref;
    return read_file(path.c_str(), err, err_size);
}

// Tokens end at NUL, tab, LF, CR, space or '#'; longer tokens are cut to
// cap - 1 characters and the rest is skipped.
bool token_end(char ch) {
    return ch == '\0' || ch == '\t' || ch == '\n' || ch == '\r' || ch == ' ' || ch == '#';
}

const char* read_token(const char* p, const char* end, char* out, size_t cap) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    size_t n = 0;
    while (p < end && !token_end(*p)) {
        if (n + 1 < cap) out[n++] = *p;
        ++p;
    }
    out[n] = '\0';
    return p;
}

bool parse_float(const char* s, float* out) {
    if (!*s) return false;
    char* e = nullptr;
    errno = 0;
    const float v = std::strtof(s, &e);
    if (e == s || *e != '\0') return false;
    *out = v;
    return true;
}

// The source of an input, or a failure message.
bool input_source(const PfxChain* c, int cur, const char* src, int* out, char* msg, size_t msize) {
    struct Named {
        const char* name;
        int source;
    };
    static const Named kNamed[] = {{"source", kPfxSource},
                                   {"source_down", kPfxSourceDown},
                                   {"mask", kPfxMask},
                                   {"depth", kPfxDepth},
                                   {"history", kPfxHistory}};
    for (const Named& n : kNamed)
        if (!std::strcmp(src, n.name)) {
            *out = n.source;
            return true;
        }
    if (!std::strcmp(src, "previous")) {
        if (cur == 0) {
            put(msg, msize, "the first pass has no previous");
            return false;
        }
        *out = cur - 1;
        return true;
    }
    for (int i = 0; i < cur; ++i)
        if (!std::strcmp(c->passes[i].name, src)) {
            *out = i;
            return true;
        }
    put(msg, msize, "unknown input '%s' (source, mask, depth, history, previous or an earlier pass)", src);
    return false;
}

// Chooses between two keyword values; false when neither matches.
bool keyword(const char* v, const char* a, const char* b, int* out) {
    if (!std::strcmp(v, a)) *out = 0;
    else if (!std::strcmp(v, b)) *out = 1;
    else return false;
    return true;
}

// One directive of a pass; false with the message.
bool pass_directive(PfxChain* c, PfxPass* p, const char* dir, const char* s, const char* end, PfxLoader loader,
                    void* ctx, char* msg, size_t msize) {
    char a[512], b[32];
    if (!std::strcmp(dir, "shader")) {
        read_token(s, end, a, sizeof a);
        if (!a[0]) {
            put(msg, msize, "shader needs an argument");
            return false;
        }
        char* text = loader(a, ctx, msg, msize);
        if (!text) return false;
        std::free(p->shader);
        p->shader = text;
        return true;
    }
    if (!std::strcmp(dir, "input")) {
        char sampler[32];
        s = read_token(s, end, sampler, sizeof sampler);
        read_token(s, end, b, sizeof b);
        if (!sampler[0] || !b[0]) {
            put(msg, msize, "input <sampler> <source>");
            return false;
        }
        if (p->n_inputs >= kPfxMaxInputs) {
            put(msg, msize, "more than %d inputs", kPfxMaxInputs);
            return false;
        }
        int src = 0;
        if (!input_source(c, c->n_passes - 1, b, &src, msg, msize)) return false;
        if (src == kPfxMask) c->uses_mask = 1;
        if (src == kPfxDepth) c->uses_depth = 1;
        PfxInput& in = p->inputs[p->n_inputs++];
        std::snprintf(in.sampler, sizeof in.sampler, "%s", sampler);
        in.source = src;
        return true;
    }
    if (!std::strcmp(dir, "scale")) {
        read_token(s, end, b, sizeof b);
        float v = 0.0f;
        if (!parse_float(b, &v) || !(v > 0.0f && v <= 4.0f)) {
            put(msg, msize, "scale must be in (0, 4]");
            return false;
        }
        p->scale = v;
        return true;
    }
    struct Choice {
        const char* dir;
        const char* a;
        const char* b;
        int PfxPass::*field;
        const char* fail;
    };
    static const Choice kChoices[] = {
        {"format", "rgba8", "rgba16f", &PfxPass::format, "format must be rgba8 or rgba16f"},
        {"filter", "linear", "nearest", &PfxPass::filter, "filter must be linear or nearest"},
        {"blend", "replace", "screen", &PfxPass::blend, "blend must be replace or screen"},
        {"generated", "run", "reuse", &PfxPass::generated, "generated must be reuse or run"},
    };
    for (const Choice& ch : kChoices) {
        if (std::strcmp(dir, ch.dir)) continue;
        read_token(s, end, b, sizeof b);
        if (!keyword(b, ch.a, ch.b, &(p->*ch.field))) {
            put(msg, msize, "%s", ch.fail);
            return false;
        }
        return true;
    }
    if (!std::strcmp(dir, "uniform")) {
        char name[32];
        s = read_token(s, end, name, sizeof name);
        if (!name[0]) {
            put(msg, msize, "uniform needs a name");
            return false;
        }
        if (p->n_uniforms >= kPfxMaxUniforms) {
            put(msg, msize, "more than %d uniforms", kPfxMaxUniforms);
            return false;
        }
        PfxUniform u{};
        std::snprintf(u.name, sizeof u.name, "%s", name);
        for (int i = 0; i < 4; ++i) {
            s = read_token(s, end, b, sizeof b);
            if (!b[0]) break;
            if (!parse_float(b, &u.v[i])) {
                put(msg, msize, "bad number '%s'", b);
                return false;
            }
            u.count = i + 1;
        }
        if (u.count == 0) {
            put(msg, msize, "uniform '%s' needs 1..4 values", name);
            return false;
        }
        p->uniforms[p->n_uniforms++] = u;
        return true;
    }
    put(msg, msize, "unknown directive '%s'", dir);
    return false;
}

}  // namespace

const char* pfx_builtin_shader(const char* name) {
    if (!name) return nullptr;
    for (const BuiltinShader& s : kShaders)
        if (!std::strcmp(name, s.name)) return s.body;
    return nullptr;
}

void pfx_chain_free(PfxChain* chain) {
    if (!chain) return;
    for (PfxPass& p : chain->passes) {
        std::free(p.shader);
        p.shader = nullptr;
    }
    chain->n_passes = 0;
}

int pfx_chain_parse(const char* text, const char* name, PfxLoader loader, void* ctx, PfxChain* chain, char* err,
                    size_t err_size) {
    pfx_chain_free(chain);
    for (PfxPass& p : chain->passes) p = PfxPass{};
    std::snprintf(chain->name, sizeof chain->name, "%s", name ? name : "");
    chain->uses_mask = chain->uses_depth = 0;
    char msg[200] = "";
    int line = 0;
    bool seen_version = false, any_directive = false, ok = true, prefixed = true;
    const char* p = text ? text : "";
    while (*p) {
        const char* eol = std::strchr(p, '\n');
        const char* end = eol ? eol : p + std::strlen(p);
        ++line;
        char dir[32];
        const char* s = read_token(p, end, dir, sizeof dir);
        p = eol ? eol + 1 : end;
        if (!dir[0]) continue;
        any_directive = true;
        if (!seen_version) {
            char v[16];
            read_token(s, end, v, sizeof v);
            if (std::strcmp(dir, "pfx") || std::strcmp(v, "1")) {
                put(msg, sizeof msg, "expected 'pfx 1' first");
                ok = false;
                break;
            }
            seen_version = true;
            continue;
        }
        if (!std::strcmp(dir, "pass")) {
            char pname[32];
            read_token(s, end, pname, sizeof pname);
            if (chain->n_passes >= kPfxMaxPasses) {
                put(msg, sizeof msg, "more than %d passes", kPfxMaxPasses);
                ok = false;
                break;
            }
            if (!pname[0]) {
                put(msg, sizeof msg, "pass needs a name");
                ok = false;
                break;
            }
            for (int i = 0; i < chain->n_passes && ok; ++i)
                if (!std::strcmp(chain->passes[i].name, pname)) {
                    put(msg, sizeof msg, "duplicate pass '%s'", pname);
                    ok = false;
                }
            if (!ok) break;
            PfxPass& np = chain->passes[chain->n_passes++];
            np = PfxPass{};
            std::snprintf(np.name, sizeof np.name, "%s", pname);
            np.scale = 1.0f;
            continue;
        }
        if (chain->n_passes == 0) {
            put(msg, sizeof msg, "'%s' outside a pass", dir);
            ok = false;
            break;
        }
        if (!pass_directive(chain, &chain->passes[chain->n_passes - 1], dir, s, end, loader, ctx, msg,
                            sizeof msg)) {
            ok = false;
            break;
        }
    }
    if (ok && !any_directive) {
        put(msg, sizeof msg, "empty preset");
        ok = false;
    } else if (ok && chain->n_passes == 0) {
        put(msg, sizeof msg, "no passes");
        ok = false;
    }
    if (ok) {
        prefixed = false;
        for (int i = 0; i < chain->n_passes && ok; ++i)
            if (!chain->passes[i].shader) {
                put(msg, sizeof msg, "pass '%s' has no shader", chain->passes[i].name);
                ok = false;
            }
    }
    if (ok) {
        PfxPass& last = chain->passes[chain->n_passes - 1];
        last.scale = 1.0f;
        last.generated = 0;
        for (int i = 0; i + 1 < chain->n_passes && ok; ++i)
            if (chain->passes[i].blend) {
                put(msg, sizeof msg, "pass '%s': only the last pass may blend", chain->passes[i].name);
                ok = false;
            }
    }
    if (ok) return 1;
    pfx_chain_free(chain);
    chain->uses_mask = chain->uses_depth = 0;
    if (prefixed)
        put(err, err_size, "line %d: %s", line, msg);
    else
        put(err, err_size, "%s", msg);
    return 0;
}

int pfx_chain_builtin(const char* name, PfxChain* chain, char* err, size_t err_size) {
    const char* text = nullptr;
    if (name && !std::strcmp(name, "bloom")) text = kBloomPreset;
    else if (name && !std::strcmp(name, "fxaa")) text = kFxaaPreset;
    else if (name && !std::strcmp(name, "fxaa_hq")) text = kFxaaHqPreset;
    if (!text) {
        pfx_chain_free(chain);
        put(err, err_size, "unknown preset '%s'", name ? name : "");
        return 0;
    }
    return pfx_chain_parse(text, name, builtin_loader, nullptr, chain, err, err_size);
}

int pfx_chain_load_file(const char* path, PfxChain* chain, char* err, size_t err_size) {
    char* text = read_file(path, err, err_size);
    if (!text) {
        pfx_chain_free(chain);
        return 0;
    }
    FileLoaderCtx ctx{};
    if (const char* slash = std::strrchr(path, '/')) {
        const size_t n = size_t(slash - path);
        if (n < sizeof ctx.dir) {
            std::memcpy(ctx.dir, path, n);
            ctx.dir[n] = '\0';
            ctx.has_dir = 1;
        }
    }
    const int ok = pfx_chain_parse(text, path, file_loader, &ctx, chain, err, err_size);
    std::free(text);
    return ok;
}

int pfx_chain_set_uniform(PfxChain* chain, const char* name, int count, const float* values) {
    if (!chain || !name) return 0;
    int changed = 0;
    for (int i = 0; i < chain->n_passes; ++i) {
        PfxPass& p = chain->passes[i];
        for (int k = 0; k < p.n_uniforms; ++k) {
            PfxUniform& u = p.uniforms[k];
            if (std::strcmp(u.name, name)) continue;
            u.count = count < 4 ? count : 4;
            for (int j = 0; j < count && j < 4; ++j) u.v[j] = values[j];
            ++changed;
        }
    }
    return changed;
}

}  // namespace kxgl
