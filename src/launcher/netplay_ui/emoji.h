// Colour emoji and country flags for the launcher's text. The registry of
// sprites is filled as texts meet new emoji; the font build rasterises them
// into the atlas. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

struct EmojiSprite {
    std::string text;
    uint32_t codepoint = 0;  // private-use code point the glyph is drawn under
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    bool ready = false;
    int rect_id = -1;  // atlas rectangle, -1 when none
};

// The registry; entries are only ever appended.
std::vector<EmojiSprite>& emoji_sprites();
std::unordered_map<std::string, int>& emoji_sprite_index();

// A rasterised emoji: RGBA rows, freed with didezo_emoji_free.
struct DidezoEmojiImage {
    int width, height;
    uint8_t* rgba;
};

extern "C" {
// 1 with the image filled; 0 when no rasteriser can draw the text.
int didezo_emoji_render(const char* text, int pixel_size, DidezoEmojiImage* out);
void didezo_emoji_free(DidezoEmojiImage* image);
const char* didezo_emoji_backend_name(void);
// 1 when the sheet at `path` loaded.
int didezo_emoji_flags_load(const char* path);
int didezo_emoji_flags_available(void);
}

// Tests and benchmarks: a rasteriser used in place of the system's; an empty
// function removes it.
using EmojiTestRenderer = std::function<bool(const std::string& text, int pixel_size, int* w, int* h,
                                             std::vector<uint8_t>* rgba)>;
void emoji_test_set_renderer(EmojiTestRenderer renderer);
