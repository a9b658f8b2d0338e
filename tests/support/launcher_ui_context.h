// A Dear ImGui context for launcher frames without a window (tests and
// benchmarks): the PS1 theme's
// fonts and style, a fixed display size, and the theme as the screens' own
// while it lives.
#pragma once
#include <imgui.h>

#include "launcher/ingame_menu/launcher_theme.h"
#include "launcher/launcher_backend.h"
#include "launcher/screens/launcher_assets.h"

struct LauncherUiContext {
    LauncherUiContext(float width, float height) {
        ctx = ImGui::CreateContext();
        theme = launcher_theme_by_name("psx");
        launcher_fonts_build(&theme, 1.0f, LauncherFontPaths{});
        launcher_style_build(&theme);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 60.0f;
        io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
        saved_th = g_th;
        g_th = &theme;
    }
    ~LauncherUiContext() {
        g_th = saved_th;
        ImGui::DestroyContext(ctx);
    }
    LauncherUiContext(const LauncherUiContext&) = delete;
    LauncherUiContext& operator=(const LauncherUiContext&) = delete;

    ImGuiContext* ctx = nullptr;
    LauncherTheme theme{};
    const LauncherTheme* saved_th = nullptr;
};
