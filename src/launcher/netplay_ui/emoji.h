// Emoji and country flags in the launcher's text. The font has no colour
// emoji, so emoji sequences found in UTF-8 text are drawn as pictures (here:
// country flags cut from a sprite sheet), each registered as a sprite under a
// private-use code point that the font atlas draws in place of the sequence.
// Text from peers and the lobby server passes through here every frame, so
// every scan takes any bytes. UI thread only; nothing is locked.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

// Sprites take plane 15 from its start, in registration order.
constexpr uint32_t kEmojiCodepointBase = 0xF0000;
constexpr int kEmojiMaxSprites = 1024;
constexpr size_t kEmojiMaxBytes = 0x800000;

struct EmojiSprite {
    std::string text;        // the sequence's UTF-8 bytes
    uint32_t codepoint = 0;  // private-use code point the glyph is drawn under
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    bool ready = false;
    int rect_id = -1;  // atlas rectangle, -1 when none
};

// The registry; entries are only ever appended, so a code point handed out
// keeps its meaning for the whole run.
std::vector<EmojiSprite>& emoji_sprites();
std::unordered_map<std::string, int>& emoji_sprite_index();
// The pixel height sprites are drawn at (0 until the fonts were first built;
// the font build sets it) and the pixel bytes all sprites hold.
struct EmojiCounters {
    int size = 0;
    size_t bytes = 0;
};
EmojiCounters& emoji_counters();
// Raised when a new sprite was drawn; the frame loop rebuilds the atlas.
extern bool font_rebuild_requested;

// A rendered emoji: width x height RGBA pixels, rows top first, owned by the
// caller and released with didezo_emoji_free.
struct DidezoEmojiImage {
    int width, height;
    uint8_t* rgba;
};

extern "C" {
// Bytes used by the code point at the start (0 only for length 0); anything
// malformed reads as U+FFFD of one byte.
size_t utf8_decode(const char* bytes, size_t length, uint32_t* out);
// Byte length of the emoji element at the start of the text, or 0.
size_t scan_element(const char* bytes, size_t length);
// 1 with the first emoji run at or after `from` (elements joined by U+200D).
int didezo_emoji_scan(const char* text, size_t length, size_t from, size_t* start, size_t* run_length);
int is_emoji_text_default(uint32_t codepoint);

// 1 when an image was made for the sequence at `pixel_height`.
int didezo_emoji_render(const char* sequence, size_t length, int pixel_height, DidezoEmojiImage* out);
void didezo_emoji_free(DidezoEmojiImage* image);
// No colour-emoji rasteriser exists in this build: "none", 0, "none", and the
// platform renderers draw nothing.
const char* didezo_emoji_backend_name(void);
int didezo_emoji_backend_available(void);
const char* didezo_emoji_freetype_name(void);
int didezo_emoji_render_win32(const char* sequence, size_t length, int pixel_height, DidezoEmojiImage* out);
int didezo_emoji_render_freetype(const char* sequence, size_t length, int pixel_height, DidezoEmojiImage* out);

// The flag sheet: a PNG of 26 x 26 equal cells, row = first letter, column =
// second. A sheet of another shape is refused and the earlier one stays.
int didezo_emoji_flags_load(const char* path);
int didezo_emoji_flags_available(void);
int didezo_emoji_flags_has(char first, char second);
// 1 when the bytes are exactly one regional-indicator pair (8 bytes).
int didezo_emoji_flags_code(const char* bytes, size_t length, char* first, char* second);
int didezo_emoji_flags_render(char first, char second, int pixel_height, DidezoEmojiImage* out);
}

// The display form of `text`: emoji that have a sprite become its code point,
// the rest stays as it was. `out` is always terminated.
void emoji_display(const char* text, char* out, size_t out_size);
// The plain form of a display text (sprite code points back to their
// sequences) into a buffer of kEmojiRestoreSize bytes.
constexpr size_t kEmojiRestoreSize = 1024;
void emoji_restore(const char* text, char* out);

// Tests and benchmarks: a rasteriser for what the flag sheet does not draw;
// an empty function removes it.
using EmojiTestRenderer = std::function<bool(const std::string& text, int pixel_size, int* w, int* h,
                                             std::vector<uint8_t>* rgba)>;
void emoji_test_set_renderer(EmojiTestRenderer renderer);
// Tests: forgets the loaded flag sheet.
void emoji_test_forget_flags();
