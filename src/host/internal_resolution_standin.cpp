// Least internal-resolution service: the parsers and labels work, but no
// display is measured (height unknown) and no request changes the scale.
#include "host/internal_resolution.h"

#include "host/host_settings.h"
#include "config/ir_presets.h"

namespace {
char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
bool same_folded(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (fold(*a) != *b) return false;
    return *a == *b;
}
}  // namespace

int psx_ir_parse(const char* text, int* value) {
    if (!text || !text[0]) return 0;
    for (const PsxIrPreset& p : k_psx_ir_presets) {
        if (same_folded(text, p.key)) {
            if (value) *value = p.code;
            return 1;
        }
    }
    int n = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return 0;
        n = n * 10 + (*c - '0');
        if (n > 8640) return 0;
    }
    if (n < 2) return 0;
    if (value) *value = n;
    return 1;
}

int psx_ss_parse_milli(const char* text) {
    if (!text) return 0;
    const char* c = text;
    int whole = 0, digits = 0;
    for (; *c >= '0' && *c <= '9'; ++c, ++digits) {
        whole = whole * 10 + (*c - '0');
        if (whole > 100) return 0;
    }
    if (digits == 0) return 0;
    int frac = 0;
    if (*c == '.') {
        ++c;
        int k = 0;
        for (; *c >= '0' && *c <= '9'; ++c, ++k)
            if (k < 3) frac = frac * 10 + (*c - '0');
        for (int i = k; i < 3; ++i) frac *= 10;
    }
    if (*c == 'x' || *c == 'X') ++c;
    if (*c) return 0;
    const int r = whole * 1000 + frac;
    return r >= 1000 && r <= 4000 ? r : 0;
}

const char* psx_ir_label_for(int value) {
    for (const PsxIrPreset& p : k_psx_ir_presets)
        if (p.code == value) return p.label;
    return nullptr;
}

int match_display_px_h(SDL_Window*) { return 0; }
int display_supersample(SDL_Window*) { return g_host_settings.supersample_milli; }
int psx_host_enh_render_scale(int, int, int, int, int, int, int default_scale, int) { return default_scale; }
void apply_internal_resolution(int) {}
