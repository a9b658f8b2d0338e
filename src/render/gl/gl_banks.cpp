// Texture banks: 16-bit images a mod supplies that a textured draw samples in
// place of the VRAM page. Their GL textures are made on first selection and
// kept until the mod runtime forgets them or the renderer shuts down.
#include "core/netplay_hooks.h"
#include "exec/abi/psx_mod_services.h"
#include "gpu/mod_gpu_hooks.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"

namespace kxgl {

namespace {

constexpr int kBankSlots = 65536;

// Slot 0 stands for "no bank" and never holds a texture.
GLuint s_bank_tex[kBankSlots];
BankSelection s_selected;

// Dual CPU authority keeps VRAM exact on the CPU, which a bank bypasses; a
// mod netplay profile that needs banks accepts that on every peer alike.
bool banks_allowed() {
    if (!g.active || c.hd_mode) return false;
    return !c.cpu_auth_dual || (g_gpu_mod_hooks->netplay_is_active() && g_psx_netplay_hooks->requires_texture_banks());
}

GLuint upload_bank(int id) {
    int w = 0, h = 0;
    const uint16_t* px = g_gpu_mod_hooks->bank_pixels(uint32_t(id), &w, &h);
    if (!px || w <= 0 || h <= 0) return 0;
    drain_gl_errors();
    GLuint tex = 0;
    glActiveTexture(GL_TEXTURE0);
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GLint alignment = 4, row_length = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, w, h, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, px);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
    const bool failed = glGetError() != GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, 0);
    if (failed) {
        glDeleteTextures(1, &tex);
        drain_gl_errors();
        return 0;
    }
    return tex;
}

int select_bank(int64_t id) {
    s_selected.live_clut = 0;
    if (id == 0) {
        s_selected.bank_tex = 0;
        return 1;
    }
    // A refused bank must not leave an earlier one selected: the primitive
    // is then drawn from VRAM.
    s_selected.bank_tex = 0;
    if (!banks_allowed() || id < 0 || id >= kBankSlots) return 0;
    GLuint& slot = s_bank_tex[id];
    if (!slot) slot = upload_bank(int(id));
    if (!slot) return 0;
    s_selected.bank_tex = slot;
    return 1;
}

}  // namespace

BankSelection texture_bank_selection() { return s_selected; }

void texture_bank_deselect() { s_selected = BankSelection{}; }

void texture_banks_delete_all() {
    for (int id = 1; id < kBankSlots; ++id)
        if (s_bank_tex[id]) {
            if (g.context) glDeleteTextures(1, &s_bank_tex[id]);
            s_bank_tex[id] = 0;
        }
    s_selected = BankSelection{};
    s_tb.key.bank_tex = 0;
    s_tb.key.live_clut = 0;
}

}  // namespace kxgl

using namespace kxgl;

int gl_renderer_texture_banks_supported() { return banks_allowed() ? 1 : 0; }

int gl_renderer_select_texture_bank(int bank) {
    borrow_if_needed("select_texture_bank");
    return select_bank(bank);
}

int gl_renderer_select_texture_bank_live_clut(uint32_t bank) {
    borrow_if_needed("select_texture_bank_live_clut");
    if (!select_bank(bank)) return 0;
    s_selected.live_clut = bank != 0;
    return 1;
}

void gl_renderer_forget_texture_bank_range(uint32_t first, uint32_t count) {
    borrow_if_needed("forget_texture_bank_range");
    if (first == 0 || count == 0 || int64_t(count) > int64_t(kBankSlots) - int64_t(first)) return;
    // Nothing pending may sample a texture deleted here.
    if (g.context) {
        flush_flat_batch("forget_texture_banks");
        flush_tex_batch("forget_texture_banks");
        hiw_flush_queue();
    }
    for (uint32_t id = first; id < first + count; ++id) {
        GLuint& slot = s_bank_tex[id];
        if (!slot) continue;
        if (s_selected.bank_tex == slot) s_selected = BankSelection{};
        if (s_tb.key.bank_tex == slot) {
            s_tb.key.bank_tex = 0;
            s_tb.key.live_clut = 0;
        }
        if (g.context) glDeleteTextures(1, &slot);
        slot = 0;
    }
}
