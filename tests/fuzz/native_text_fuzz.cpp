// Fuzz target for native-text catalogs (JSON translation catalogs that mods
// ship for a game's own text system) and the translated text they carry. The
// first byte picks the language asked for (bit 0: "fr", else any) and the
// layout the text is encoded into (bits 1-3 the line width, bits 4-5 the
// page lines). The rest is the catalog; it is also decoded and encoded as one
// message. A refused catalog is empty and says why.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "mods/text/native_text.h"

using namespace KestrixV4;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kxfuzz::Split in = kxfuzz::split(data, size);
    const std::string_view text(reinterpret_cast<const char*>(in.rest), in.size);

    NativeTextCatalog catalog;
    std::string error;
    const bool loaded = catalog.load(text, (in.selector & 1) ? "fr" : "", error);
    if (!loaded && (error.empty() || catalog.find("") || catalog.find("1"))) __builtin_trap();
    (void)catalog.find("title");

    std::vector<uint32_t> code_points;
    error.clear();
    if (!native_text_utf8(text, code_points, error) && error.empty()) __builtin_trap();

    // Letters, digits and a few marks have glyphs; anything else is refused.
    static const std::map<uint32_t, uint16_t> glyphs = [] {
        std::map<uint32_t, uint16_t> m;
        uint16_t code = 1;
        for (uint32_t c = '0'; c <= 'z'; ++c) m[c] = code++;
        for (uint32_t c : {0xE9u, 0xE8u, 0xE0u, 0xFCu, 0x3042u}) m[c] = code++;
        return m;
    }();
    NativeTextLayout layout;
    layout.line_width = 1u + ((in.selector >> 1) & 7u) * 4u;
    layout.page_lines = (in.selector >> 4) & 3u;
    layout.space_code = 0x7F;
    layout.line_end_bits = 0x8000;
    layout.page_end_bits = 0x8001;
    layout.message_end_bits = 0xFFFF;
    std::vector<uint16_t> out;
    error.clear();
    if (!native_text_encode(text, glyphs, layout, out, error) && error.empty()) __builtin_trap();
    return 0;
}
