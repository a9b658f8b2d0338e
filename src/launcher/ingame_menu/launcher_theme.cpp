// The console themes of the launcher and the in-game menu: nine consoles and
// a default, chosen by the console profile name. Pure functions.
#include "launcher/ingame_menu/launcher_theme.h"

#include <ctype.h>

namespace {

struct Rgb {
    float r, g, b;
};

// The colours that differ between themes, in record order (good and warn
// are the same everywhere).
struct ThemeColours {
    Rgb bg, bg_raised, panel, card_selected, card, card_hover, border, accent, accent_pressed, on_accent, heading,
        text, text_muted, focus;
};

enum ThemeId { kDefault, kPs, kCdi, kGba, kNds, kN64, kNes, kGbc, kGb, kGenesis };

constexpr ThemeColours kColours[] = {
    // Default
    {{0.039f, 0.051f, 0.086f},
     {0.071f, 0.09f, 0.145f},
     {0.078f, 0.102f, 0.157f},
     {0.125f, 0.165f, 0.243f},
     {0.106f, 0.137f, 0.208f},
     {0.145f, 0.188f, 0.278f},
     {0.169f, 0.208f, 0.314f},
     {0.604f, 0.361f, 1.0f},
     {0.431f, 0.247f, 0.812f},
     {1.0f, 1.0f, 1.0f},
     {0.604f, 0.361f, 1.0f},
     {0.925f, 0.933f, 0.965f},
     {0.529f, 0.565f, 0.659f},
     {0.22f, 0.882f, 0.902f}},
    // Ps
    {{0.039f, 0.047f, 0.078f},
     {0.063f, 0.078f, 0.122f},
     {0.071f, 0.094f, 0.149f},
     {0.11f, 0.153f, 0.251f},
     {0.086f, 0.114f, 0.18f},
     {0.129f, 0.176f, 0.271f},
     {0.157f, 0.196f, 0.282f},
     {0.18f, 0.49f, 1.0f},
     {0.102f, 0.353f, 0.839f},
     {1.0f, 1.0f, 1.0f},
     {0.18f, 0.49f, 1.0f},
     {0.91f, 0.925f, 0.961f},
     {0.494f, 0.541f, 0.639f},
     {0.22f, 0.882f, 0.902f}},
    // Cdi
    {{0.025f, 0.043f, 0.059f},
     {0.043f, 0.086f, 0.106f},
     {0.055f, 0.098f, 0.122f},
     {0.075f, 0.149f, 0.176f},
     {0.075f, 0.133f, 0.157f},
     {0.102f, 0.192f, 0.22f},
     {0.153f, 0.267f, 0.298f},
     {0.29f, 0.855f, 0.784f},
     {0.161f, 0.647f, 0.592f},
     {0.02f, 0.082f, 0.086f},
     {0.941f, 0.757f, 0.388f},
     {0.937f, 0.957f, 0.949f},
     {0.58f, 0.694f, 0.706f},
     {0.941f, 0.757f, 0.388f}},
    // Gba
    {{0.047f, 0.043f, 0.09f},
     {0.082f, 0.075f, 0.145f},
     {0.094f, 0.086f, 0.165f},
     {0.145f, 0.133f, 0.247f},
     {0.118f, 0.11f, 0.2f},
     {0.161f, 0.149f, 0.271f},
     {0.204f, 0.188f, 0.325f},
     {0.463f, 0.427f, 0.945f},
     {0.325f, 0.29f, 0.741f},
     {1.0f, 1.0f, 1.0f},
     {0.463f, 0.427f, 0.945f},
     {0.922f, 0.918f, 0.957f},
     {0.525f, 0.51f, 0.647f},
     {0.22f, 0.882f, 0.902f}},
    // Nds
    {{0.035f, 0.043f, 0.055f},
     {0.059f, 0.071f, 0.086f},
     {0.075f, 0.086f, 0.102f},
     {0.114f, 0.133f, 0.157f},
     {0.094f, 0.11f, 0.129f},
     {0.133f, 0.165f, 0.192f},
     {0.204f, 0.235f, 0.267f},
     {0.078f, 0.788f, 0.886f},
     {0.047f, 0.553f, 0.667f},
     {0.02f, 0.043f, 0.055f},
     {0.329f, 0.573f, 0.929f},
     {0.925f, 0.941f, 0.957f},
     {0.557f, 0.596f, 0.639f},
     {0.22f, 0.882f, 0.902f}},
    // N64
    {{0.075f, 0.078f, 0.086f},
     {0.106f, 0.11f, 0.122f},
     {0.098f, 0.102f, 0.114f},
     {0.145f, 0.153f, 0.169f},
     {0.125f, 0.129f, 0.145f},
     {0.176f, 0.184f, 0.204f},
     {0.204f, 0.212f, 0.235f},
     {0.878f, 0.227f, 0.184f},
     {0.686f, 0.145f, 0.114f},
     {1.0f, 1.0f, 1.0f},
     {0.204f, 0.451f, 0.878f},
     {0.929f, 0.933f, 0.945f},
     {0.541f, 0.557f, 0.596f},
     {0.22f, 0.882f, 0.902f}},
    // Nes
    {{0.051f, 0.055f, 0.063f},
     {0.086f, 0.094f, 0.106f},
     {0.098f, 0.106f, 0.118f},
     {0.149f, 0.161f, 0.18f},
     {0.125f, 0.137f, 0.153f},
     {0.173f, 0.188f, 0.212f},
     {0.2f, 0.216f, 0.239f},
     {0.898f, 0.196f, 0.153f},
     {0.659f, 0.118f, 0.09f},
     {1.0f, 1.0f, 1.0f},
     {0.898f, 0.196f, 0.153f},
     {0.925f, 0.925f, 0.933f},
     {0.541f, 0.557f, 0.588f},
     {0.22f, 0.882f, 0.902f}},
    // Gbc
    {{0.055f, 0.039f, 0.063f},
     {0.09f, 0.063f, 0.102f},
     {0.102f, 0.071f, 0.114f},
     {0.157f, 0.106f, 0.176f},
     {0.129f, 0.09f, 0.145f},
     {0.18f, 0.125f, 0.204f},
     {0.235f, 0.161f, 0.263f},
     {0.859f, 0.239f, 0.616f},
     {0.643f, 0.157f, 0.451f},
     {1.0f, 1.0f, 1.0f},
     {0.604f, 0.361f, 1.0f},
     {0.937f, 0.918f, 0.945f},
     {0.596f, 0.541f, 0.62f},
     {0.22f, 0.882f, 0.902f}},
    // Gb
    {{0.043f, 0.055f, 0.031f},
     {0.071f, 0.09f, 0.051f},
     {0.082f, 0.102f, 0.059f},
     {0.122f, 0.153f, 0.086f},
     {0.098f, 0.125f, 0.071f},
     {0.141f, 0.176f, 0.098f},
     {0.18f, 0.22f, 0.125f},
     {0.545f, 0.675f, 0.059f},
     {0.376f, 0.51f, 0.098f},
     {0.043f, 0.055f, 0.031f},
     {0.604f, 0.361f, 1.0f},
     {0.914f, 0.929f, 0.878f},
     {0.545f, 0.573f, 0.475f},
     {0.22f, 0.882f, 0.902f}},
    // Genesis
    {{0.035f, 0.047f, 0.075f},
     {0.059f, 0.082f, 0.129f},
     {0.067f, 0.094f, 0.149f},
     {0.106f, 0.153f, 0.235f},
     {0.082f, 0.114f, 0.176f},
     {0.122f, 0.173f, 0.263f},
     {0.149f, 0.204f, 0.298f},
     {0.09f, 0.635f, 0.902f},
     {0.055f, 0.451f, 0.702f},
     {1.0f, 1.0f, 1.0f},
     {0.09f, 0.635f, 0.902f},
     {0.914f, 0.929f, 0.961f},
     {0.498f, 0.545f, 0.643f},
     {0.22f, 0.882f, 0.902f}},
};

void put(float out[4], Rgb c, float a = 1.0f) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = a;
}

LauncherTheme make_theme(ThemeId id) {
    const ThemeColours& c = kColours[id];
    LauncherTheme t{};
    put(t.bg, c.bg);
    put(t.bg_raised, c.bg_raised);
    put(t.panel, c.panel);
    put(t.card_selected, c.card_selected);
    put(t.card, c.card);
    put(t.card_hover, c.card_hover);
    put(t.border, c.border);
    put(t.accent, c.accent);
    put(t.accent_pressed, c.accent_pressed);
    put(t.on_accent, c.on_accent);
    put(t.heading, c.heading);
    put(t.text, c.text);
    put(t.text_muted, c.text_muted);
    put(t.good, {0.275f, 0.89f, 0.608f});
    put(t.warn, {0.961f, 0.698f, 0.235f});
    put(t.focus, c.focus);
    put(t.scanline, {0.0f, 0.0f, 0.0f}, 0.18f);
    t.space_xs = 4;
    t.space_s = 8;
    t.space_m = 16;
    t.space_l = 24;
    t.radius_s = 6;
    t.radius_l = 14;
    t.row_height = 44;
    t.metric_a = 18;
    t.metric_b = 34;
    t.metric_c = 13;
    t.focus_width = 2.5f;
    t.scanlines = (id == kDefault || id == kNes || id == kGenesis) ? 1 : 0;
    return t;
}

// Letters match either case; digits only themselves.
bool starts(const char* name, const char* prefix) {
    for (; *prefix; ++prefix, ++name)
        if (!*name || tolower(static_cast<unsigned char>(*name)) != *prefix) return false;
    return true;
}

ThemeId theme_of(const char* name) {
    if (!name) return kDefault;
    if (starts(name, "cdi") && name[3] == 0) return kCdi;
    if (starts(name, "ps")) return kPs;
    if (starts(name, "gba")) return kGba;
    if (starts(name, "gbc")) return kGbc;
    if (starts(name, "gb")) return kGb;
    if (starts(name, "ge")) return kGenesis;
    if (starts(name, "nds")) return kNds;
    if (starts(name, "n64")) return kN64;
    if (starts(name, "nes")) return kNes;
    return kDefault;
}

}  // namespace

extern "C" {

LauncherTheme launcher_theme_by_name(const char* name) { return make_theme(theme_of(name)); }
LauncherTheme launcher_theme_nds(void) { return make_theme(kNds); }
LauncherTheme launcher_theme_n64(void) { return make_theme(kN64); }
LauncherTheme launcher_theme_nes(void) { return make_theme(kNes); }
LauncherTheme launcher_theme_gbc(void) { return make_theme(kGbc); }
LauncherTheme launcher_theme_gb(void) { return make_theme(kGb); }
LauncherTheme launcher_theme_genesis(void) { return make_theme(kGenesis); }

}  // extern "C"
