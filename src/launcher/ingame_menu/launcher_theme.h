// The launcher's colour and metric record and the console themes that fill
// it. Colours are RGBA floats in 0..1; metrics are logical units.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LauncherTheme {
    float bg[4];
    float bg_raised[4];
    float panel[4];
    float card_selected[4];
    float card[4];
    float card_hover[4];
    float border[4];
    float accent[4];
    float accent_pressed[4];
    float on_accent[4];
    float heading[4];
    float text[4];
    float text_muted[4];
    float good[4];
    float warn[4];
    float focus[4];
    float scanline[4];
    float space_xs;
    float space_s;
    float space_m;
    float space_l;
    float radius_s;
    float radius_l;
    float row_height;
    float metric_a;
    float metric_b;
    float metric_c;
    float focus_width;
    int32_t scanlines;
} LauncherTheme;

// The theme of a console profile name ("psx", "gba", "cdi", ...); null,
// empty and unknown names give the default theme.
LauncherTheme launcher_theme_by_name(const char* name);
LauncherTheme launcher_theme_nds(void);
LauncherTheme launcher_theme_n64(void);
LauncherTheme launcher_theme_nes(void);
LauncherTheme launcher_theme_gbc(void);
LauncherTheme launcher_theme_gb(void);
LauncherTheme launcher_theme_genesis(void);

#ifdef __cplusplus
}
#endif
