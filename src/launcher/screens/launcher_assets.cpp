#include "launcher/screens/launcher_assets.h"

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/netplay_ui/emoji.h"

namespace {
LauncherTextures g_textures;
LauncherTextureLoader s_loader;
std::string s_test_base;
bool s_test_base_set = false;
bool s_backend_logged = false;
LauncherFontBuildInfo s_build;

const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
const ImWchar kEmojiRanges[] = {0x1F300, 0x1F5FF, 0x1F600, 0x1F64F, 0x1F680, 0x1F6FF, 0x1F900, 0x1F9FF, 0};
static_assert(sizeof(ImWchar) == 4, "emoji code points need 32-bit ImWchar");

std::string slashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

std::string base_dir() {
    if (s_test_base_set) return s_test_base;
    const char* base = SDL_GetBasePath();
    return base ? slashes(base) : std::string();
}

LauncherTexture load(const std::string& path, int tolerance) {
    if (s_loader) return s_loader(path, tolerance);
    return tolerance < 0 ? launcher_texture_load(path.c_str()) : launcher_texture_load_colorkey(path.c_str(), tolerance);
}

LauncherTexture load_img(const std::string& name) { return load(asset(("assets/img/" + name).c_str()), -1); }

// 32-bit pictures carry their own alpha; others get a transparent key colour.
LauncherTexture load_pad(const std::string& name) {
    const std::string path = asset(("assets/img/" + name).c_str());
    unsigned char header[18] = {};
    size_t got = 0;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        got = std::fread(header, 1, sizeof header, f);
        std::fclose(f);
    }
    return got == sizeof header && header[16] == 32 ? load(path, -1) : load(path, 24);
}

bool readable(const std::string& path) {
    if (path.empty()) return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

void free_all(LauncherTexture* t, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (s_loader) t[i] = {};
        else launcher_texture_free(&t[i]);
    }
}

void rasterise(EmojiSprite& e, int pixel_size) {
    DidezoEmojiImage img{};
    if (!didezo_emoji_render(e.text.data(), e.text.size(), pixel_size, &img)) return;
    const size_t bytes = size_t(img.width) * img.height * 4;
    e.width = img.width;
    e.height = img.height;
    e.rgba.assign(img.rgba, img.rgba + bytes);
    e.ready = true;
    didezo_emoji_free(&img);
    emoji_counters().bytes += bytes;
}

// Emoji outlive runs: only a new pixel size redraws them. Emoji met between
// builds were drawn when they were met; one that failed stays as its text
// until the size changes.
void rasterise_emoji(int pixel_size) {
    EmojiCounters& counters = emoji_counters();
    if (pixel_size == counters.size) return;
    counters.size = pixel_size;
    counters.bytes = 0;
    for (EmojiSprite& e : emoji_sprites()) {
        e.rgba.clear();
        e.rgba.shrink_to_fit();
        e.ready = false;
    }
    for (EmojiSprite& e : emoji_sprites()) {
        if (counters.bytes >= kEmojiMaxBytes) break;
        rasterise(e, pixel_size);
    }
}

ImVec4 col(const float* c) { return ImVec4(c[0], c[1], c[2], c[3]); }
}  // namespace

LauncherTextures& launcher_textures() { return g_textures; }

std::string asset(const char* path) {
    const std::string p = slashes(path ? path : "");
    const bool drive = p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && p[2] == '/';
    if ((!p.empty() && p[0] == '/') || drive) return p;
    std::string base = base_dir();
    if (!base.empty() && !p.empty() && base.back() != '/') base += '/';
    return base + p;
}

void launcher_assets_load(const LauncherModel* m) {
    LauncherTextures& t = g_textures;
    const LauncherSystemProfile* prof = m ? m->profile : nullptr;
    const char* boxart = m && m->boxart_path && *m->boxart_path ? m->boxart_path : "assets/img/boxart.tga";
    t.boxart = load(asset(boxart), -1);
    t.pad = load_pad(prof && prof->pad_image ? prof->pad_image : "pad.tga");
    if (prof && prof->pad_image_analog) t.pad_analog = load_pad(prof->pad_image_analog);
    if (prof && prof->pad_image_digital) t.pad_digital = load_pad(prof->pad_image_digital);
    t.brand = load_img("brand_game.tga");
    if (!t.brand.name) t.brand = load_img(prof && prof->brand_image ? prof->brand_image : "brand_mark.tga");
    if (prof && prof->wordmark_image) t.wordmark = load_img(prof->wordmark_image);
    if (m && launcher_model_pak_ports(m) > 0) {
        static const char* const kCarts[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                              "cart_green.tga"};
        for (int i = 0; i < 5; ++i) t.carts[i] = load_img(kCarts[i]);
        t.tpak_empty = load_img("tpak_empty.tga");
    }
    static const char* const kVerdicts[4] = {"verdict_ok.tga", "verdict_warn.tga", "verdict_bad.tga",
                                             "verdict_none.tga"};
    for (int i = 0; i < 4; ++i) t.verdict[i] = load_img(kVerdicts[i]);
    t.memcard = load(asset("assets/img/memcard.tga"), -1);
    if (!didezo_emoji_flags_load(asset("assets/img/flags.png").c_str()))
        std::fprintf(stderr, "[rui] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
}

void launcher_assets_free() {
    LauncherTextures& t = g_textures;
    free_all(&t.boxart, 6);
    free_all(t.carts, 5);
    free_all(&t.tpak_empty, 1);
    free_all(t.verdict, 4);
    free_all(&t.memcard, 1);
}

LauncherFontPaths launcher_font_paths() {
    return {asset("assets/fonts/LatoLatin-Regular.ttf"), asset("assets/fonts/NotoSansJP-Subset.ttf"),
            asset("assets/fonts/NotoSansSymbols2-Regular.ttf"), asset("assets/fonts/OpenMoji-black-glyf.ttf")};
}

void launcher_fonts_build(const LauncherTheme* th, float scale, const LauncherFontPaths& paths) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    atlas->Clear();
    s_build = {};
    const float size = th ? th->metric_a : 18.0f;
    ImFontConfig cfg;
    cfg.OversampleH = cfg.OversampleV = 2;
    cfg.RasterizerDensity = scale > 0 ? scale : 1.0f;
    s_build.density = cfg.RasterizerDensity;
    s_build.oversample = cfg.OversampleH;
    // A missing file would trip ImGui's assertion: check before adding.
    ImFont* main = readable(paths.main) ? atlas->AddFontFromFileTTF(paths.main.c_str(), size, &cfg, kRanges) : nullptr;
    s_build.main_from_file = main != nullptr;
    if (!main) {
        ImFontConfig def = cfg;
        def.SizePixels = size;
        main = atlas->AddFontDefault(&def);
    }
    ImFontConfig merge = cfg;
    merge.MergeMode = true;
    if (readable(paths.japanese) &&
        atlas->AddFontFromFileTTF(paths.japanese.c_str(), size, &merge, atlas->GetGlyphRangesJapanese()))
        ++s_build.merged;
    merge.PixelSnapH = true;
    if (readable(paths.symbols) && atlas->AddFontFromFileTTF(paths.symbols.c_str(), size, &merge, kSymbolRanges))
        ++s_build.merged;
    if (readable(paths.emoji) && atlas->AddFontFromFileTTF(paths.emoji.c_str(), size, &merge, kEmojiRanges))
        ++s_build.merged;

    rasterise_emoji(int(size + 0.5f));
    s_build.emoji_pixel_size = emoji_counters().size;
    s_build.emoji_bytes = emoji_counters().bytes;
    atlas->TexDesiredFormat = ImTextureFormat_RGBA32;
    for (EmojiSprite& e : emoji_sprites()) {
        e.rect_id = -1;
        if (!e.ready || !main) continue;
        e.rect_id = atlas->AddCustomRectFontGlyphForSize(main, size, ImWchar(e.codepoint), e.width, e.height,
                                                         float(e.width + 1),
                                                         ImVec2(0, (size - float(e.height)) * 0.5f));
    }
    // The rectangles are placed at once; the backend uploads what changed.
    ImTextureData* tex = atlas->TexData;
    for (EmojiSprite& e : emoji_sprites()) {
        ImFontAtlasRect r;
        if (!e.ready || e.rect_id < 0 || !tex || !tex->Pixels || !atlas->GetCustomRect(e.rect_id, &r)) continue;
        const int rows = std::min(e.height, int(r.h)), cols = std::min(e.width, int(r.w));
        for (int y = 0; y < rows; ++y)
            std::memcpy(tex->GetPixelsAt(r.x, r.y + y), e.rgba.data() + size_t(y) * e.width * 4, size_t(cols) * 4);
        ImFontAtlasTextureBlockQueueUpload(atlas, tex, r.x, r.y, cols, rows);
        ++s_build.emoji_placed;
    }
    font_rebuild_requested = false;
    if (!s_backend_logged) {
        s_backend_logged = true;
        std::fprintf(stderr, "[rui] color emoji backend: %s; flags: %s\n", didezo_emoji_backend_name(),
                     didezo_emoji_flags_available() ? "bundled sheet" : "provider");
    }
}

void launcher_style_build(const LauncherTheme* th) {
    ImGuiStyle s;
    ImGui::StyleColorsDark(&s);
    if (th) {
        s.WindowRounding = s.ChildRounding = th->radius_l;
        s.FrameRounding = s.GrabRounding = th->radius_s;
        s.WindowPadding = ImVec2(th->space_l, th->space_l);
        s.FramePadding = s.ItemSpacing = ImVec2(th->space_m, th->space_s);
        s.ChildBorderSize = s.FrameBorderSize = 1.0f;
        ImVec4* c = s.Colors;
        c[ImGuiCol_WindowBg] = col(th->bg);
        c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = col(th->panel);
        c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = col(th->card);
        for (ImGuiCol i : {ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_ButtonHovered, ImGuiCol_Header,
                           ImGuiCol_HeaderHovered, ImGuiCol_ScrollbarGrabHovered})
            c[i] = col(th->card_hover);
        c[ImGuiCol_Border] = c[ImGuiCol_Separator] = c[ImGuiCol_ScrollbarGrab] = col(th->border);
        c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = c[ImGuiCol_CheckMark] = col(th->accent);
        c[ImGuiCol_TextLink] = col(th->heading);
        c[ImGuiCol_Text] = col(th->text);
        c[ImGuiCol_TextDisabled] = col(th->text_muted);
        c[ImGuiCol_NavCursor] = col(th->focus);
    }
    ImGui::GetStyle() = s;
}

const LauncherFontBuildInfo& launcher_fonts_last_build() { return s_build; }
void launcher_assets_test_set_loader(LauncherTextureLoader loader) { s_loader = std::move(loader); }
void launcher_assets_test_set_base(const std::string& base) {
    s_test_base = base;
    s_test_base_set = !base.empty();
}
void launcher_assets_test_reset_log() { s_backend_logged = false; }
