// Fuzz target for post-effect preset files ("pfx 1"): the parser with a
// loader that answers every shader reference (even selector), and the file
// loader over the input as a file (odd), whose relative references are read
// from this process's folder. A chain is filled whole or refused with a
// message and left empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "render/gl/present/postfx.h"

namespace {

char* any_shader(const char* ref, void*, char* err, size_t err_size) {
    if (ref[0] == '!') {  // lets the fuzzer reach the loader's refusal
        std::snprintf(err, err_size, "cannot read '%s'", ref);
        return nullptr;
    }
    char* text = static_cast<char*>(std::malloc(32));
    if (text) std::strcpy(text, "void main() {}\n");
    return text;
}

void check(int ok, const kxgl::PfxChain& c, const char* err) {
    if (!ok) {
        if (c.n_passes != 0 || !err[0]) __builtin_trap();
        return;
    }
    if (c.n_passes < 1 || c.n_passes > kxgl::kPfxMaxPasses) __builtin_trap();
    const kxgl::PfxPass& last = c.passes[c.n_passes - 1];
    if (last.scale != 1.0f || last.generated != 0) __builtin_trap();
    for (int p = 0; p < c.n_passes; ++p) {
        const kxgl::PfxPass& pass = c.passes[p];
        if (!pass.shader || pass.n_inputs < 0 || pass.n_inputs > kxgl::kPfxMaxInputs) __builtin_trap();
        if (pass.n_uniforms < 0 || pass.n_uniforms > kxgl::kPfxMaxUniforms) __builtin_trap();
        if (!(pass.scale > 0 && pass.scale <= 4)) __builtin_trap();
        if (pass.blend && p != c.n_passes - 1) __builtin_trap();
        for (int i = 0; i < pass.n_inputs; ++i)
            if (pass.inputs[i].source >= p || !std::memchr(pass.inputs[i].sampler, 0, 32)) __builtin_trap();
        for (int u = 0; u < pass.n_uniforms; ++u)
            if (pass.uniforms[u].count < 1 || pass.uniforms[u].count > 4) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kxfuzz::Split in = kxfuzz::split(data, size);
    auto chain = std::make_unique<kxgl::PfxChain>();
    char err[256] = "";
    int ok = 0;
    if (in.selector % 2 == 0) {
        // The text holds no NUL: it ends at the first.
        std::string text(reinterpret_cast<const char*>(in.rest), in.size);
        text.resize(std::min(text.size(), text.find('\0')));
        ok = kxgl::pfx_chain_parse(text.c_str(), "fuzz", any_shader, nullptr, chain.get(), err, sizeof err);
    } else {
        static const std::string path = kxfuzz::in_folder("preset.pfx");
        kxfuzz::write_file(path, in.rest, in.size);
        ok = kxgl::pfx_chain_load_file(path.c_str(), chain.get(), err, sizeof err);
    }
    check(ok, *chain, err);
    kxgl::pfx_chain_free(chain.get());
    return 0;
}
