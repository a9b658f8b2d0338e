// No system colour-emoji rasteriser is wired in yet: emoji draw nothing unless
// a test supplies a rasteriser, and flags come from the sheet when one ships.
#include "launcher/netplay_ui/emoji.h"

#include <cstdlib>
#include <cstring>

#include "launcher/launcher_platform.h"

namespace {
EmojiTestRenderer s_renderer;
bool s_flags = false;
}  // namespace

std::vector<EmojiSprite>& emoji_sprites() {
    static std::vector<EmojiSprite> sprites;
    return sprites;
}

std::unordered_map<std::string, int>& emoji_sprite_index() {
    static std::unordered_map<std::string, int> index = [] {
        std::unordered_map<std::string, int> m;
        m.max_load_factor(1.0f);
        return m;
    }();
    return index;
}

void emoji_test_set_renderer(EmojiTestRenderer renderer) { s_renderer = std::move(renderer); }

extern "C" {
int didezo_emoji_render(const char* text, int pixel_size, DidezoEmojiImage* out) {
    if (!out || !text || pixel_size <= 0 || !s_renderer) return 0;
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    if (!s_renderer(text, pixel_size, &w, &h, &rgba) || w <= 0 || h <= 0 || rgba.size() < size_t(w) * h * 4)
        return 0;
    out->width = w;
    out->height = h;
    out->rgba = static_cast<uint8_t*>(std::malloc(size_t(w) * h * 4));
    if (!out->rgba) return 0;
    std::memcpy(out->rgba, rgba.data(), size_t(w) * h * 4);
    return 1;
}

void didezo_emoji_free(DidezoEmojiImage* image) {
    if (!image) return;
    std::free(image->rgba);
    image->rgba = nullptr;
}

const char* didezo_emoji_backend_name(void) { return s_renderer ? "test" : "none"; }

int didezo_emoji_flags_load(const char* path) {
    int w = 0, h = 0;
    uint8_t* pixels = path && *path ? launcher_image_load_rgba(path, &w, &h) : nullptr;
    s_flags = pixels != nullptr;
    launcher_image_free(pixels);
    return s_flags ? 1 : 0;
}

int didezo_emoji_flags_available(void) { return s_flags ? 1 : 0; }
}
