// Post-effect chains: the "pfx 1" preset format and its parser, the four
// chains (bloom, the user's preset, FXAA, high-quality FXAA), their
// settings and uniform overrides, and the run of the active chains over a
// presented picture. The parser touches no GL; everything else runs on the
// thread that holds the GL context.
#pragma once
#include <cstddef>
#include <cstdint>

#include "render/gl/gl_internal.h"

namespace kxgl {

constexpr int kPfxMaxPasses = 16, kPfxMaxInputs = 4, kPfxMaxUniforms = 8;
constexpr int kPfxChains = 4;
enum PfxChainIndex : int { kPfxBloom = 0, kPfxUser = 1, kPfxFxaa = 2, kPfxFxaaHq = 3 };
// Input sources below 0; 0 and up name an earlier pass.
enum PfxSource : int { kPfxSource = -1, kPfxMask = -2, kPfxSourceDown = -3, kPfxDepth = -4, kPfxHistory = -5 };

struct PfxInput {
    char sampler[32];
    int source;
};
struct PfxUniform {
    char name[32];
    int count;  // 1..4
    float v[4];
};
// The GL side of a pass, made on first use.
struct PfxPassGl {
    GLuint prog;
    int compiled;  // 1 built, -1 failed
    GLint rcp, size, org, uv_rect, time, proj;
    GLint sampler[kPfxMaxInputs];
    GLint uniform[kPfxMaxUniforms];
    GLuint out_tex, out_fbo;
    int out_w, out_h;
    GLuint hist_tex, hist_fbo;
    int hist_w, hist_h;
    GLuint down_tex, down_fbo;
    int down_w, down_h;
};
struct PfxPass {
    char name[32];
    char* shader;  // owned
    float scale;
    int format;     // 0 rgba8, 1 rgba16f
    int filter;     // 0 linear, 1 nearest
    int generated;  // 1 reuse on generated frames, 0 run
    int blend;      // 0 replace, 1 screen
    int n_inputs;
    PfxInput inputs[kPfxMaxInputs];
    int n_uniforms;
    PfxUniform uniforms[kPfxMaxUniforms];
    int uses_history;
    PfxPassGl gl;
};
struct PfxChain {
    char name[32];
    int n_passes, uses_mask, uses_depth;
    PfxPass passes[kPfxMaxPasses];
    int loaded, failed;
    uint64_t first_run;  // performance counter at the chain's first run, 0 before
};

// Turns a shader reference into owned text (malloc); null with a message.
using PfxLoader = char* (*)(const char* ref, void* ctx, char* err, size_t err_size);

// 1 with the chain filled; 0 with a message and the chain emptied.
int pfx_chain_parse(const char* text, const char* name, PfxLoader loader, void* ctx, PfxChain* chain, char* err,
                    size_t err_size);
int pfx_chain_builtin(const char* name, PfxChain* chain, char* err, size_t err_size);
int pfx_chain_load_file(const char* path, PfxChain* chain, char* err, size_t err_size);
void pfx_chain_free(PfxChain* chain);
int pfx_chain_set_uniform(PfxChain* chain, const char* name, int count, const float* values);
const char* pfx_builtin_shader(const char* name);

// The chains and settings.
extern PfxChain s_pfx[kPfxChains];
struct PfxSettings {
    float bloom = 0.0f, threshold = 0.55f;
    char path[1024] = {};
    char status[192] = {};
    // Mask wanted is the core's g.postfx_mask_wanted; FXAA mode its g.post_aa.
    int depth_wanted = 0;
    int env_taken = 0;  // PSX_POST_SHADER fixed the path for the run
};
extern PfxSettings s_pfx_set;
struct PfxCounters {
    uint64_t compiled, bloom_frames, reused;  // FXAA frames: g.post_aa_passes
    uint64_t runs;  // calls of postfx_present
};
extern PfxCounters s_pfx_count;
int pfx_stage_load(int chain);
void pfx_mask_wanted_update();
// 1 when any chain would run on a present (bloom, a preset path or FXAA).
int pfx_any_active();
// Copies the override with that name under its lock; 0 when none is set.
int pfx_override_get(const char* name, float out[4]);
// Drops the GL objects of a chain's passes (deleted when GL is up, else
// forgotten).
void pfx_chain_release_gl(PfxChain* chain, int delete_objects);
// The context ends: every chain is released and may load again.
void pfx_context_lost(int delete_objects);
// Tests: settings, chains and counters back to their start (PSX_POST_SHADER
// may be taken again).
void pfx_reset_for_test();
// Writes text as a JSON string; the characters written, or -1 when it did
// not fit (out is then cut off).
int pfx_json_quote(const char* text, char* out, size_t size);

// Rendering.
void postfx_present(int fresh, int full, int x, int y, int w, int h);
void postfx_note_source(GLuint fbo, GLuint tex, int x, int y, int w, int h, float sw, float sh);
void postfx_note_center(GLuint fbo, GLuint tex, int x, int y, int w, int h, int margin, int wide_w, float sw,
                        float sh);
// format 1 RGBA16F, -2 R32F, -1 R8, otherwise RGBA8.
void pfx_tex_alloc(GLuint tex, int w, int h, int format, int nearest);
// The projection uniform for a picture of aspect a (width / height).
void pfx_proj_uniform(float a, float out[4]);
// The prelude a pass body is compiled after (owned text, malloc).
char* pfx_pass_source(const PfxPass& pass);
// Releases the mask, depth and auxiliary GL objects.
void postfx_release_gl(int delete_objects);

}  // namespace kxgl
