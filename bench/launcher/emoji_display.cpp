// The display form of 200 chat lines and names, as the netplay screens make
// it every frame: plain text, country flags (drawn sprites) and emoji nothing
// draws. Read time per iteration (all 200 lines) against 1 ms; lines/s.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/png_write.h"
#include "launcher/netplay_ui/emoji.h"

namespace {

std::string flag(char a, char b) {
    return std::string{'\xF0', '\x9F', '\x87', char(0xA6 + (a - 'A')), '\xF0', '\x9F', '\x87', char(0xA6 + (b - 'A'))};
}

// A 520 x 390 sheet with every cell present.
bool write_sheet(const std::string& path) {
    const int w = 520, h = 390;
    const size_t row = size_t(w) * 4;
    std::vector<uint8_t> raw(size_t(h) * (row + 1), 0x80);
    for (int y = 0; y < h; ++y) raw[size_t(y) * (row + 1)] = 0;  // filter: none
    std::vector<uint8_t> z(png_stored_zlib_size(raw.size()));
    png_stored_zlib(raw.data(), raw.size(), z.data());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::fwrite(sig, 1, sizeof sig, f);
    const uint8_t ihdr[13] = {0, 0, uint8_t(w >> 8), uint8_t(w), 0, 0, uint8_t(h >> 8), uint8_t(h), 8, 6, 0, 0, 0};
    png_chunk(f, "IHDR", ihdr, sizeof ihdr);
    png_chunk(f, "IDAT", z.data(), z.size());
    png_chunk(f, "IEND", nullptr, 0);
    return std::fclose(f) == 0;
}

std::vector<std::string> lines() {
    const char* kFlags[] = {"US", "DE", "FR", "JP", "BR", "SE", "GB", "CA"};
    const char* kFaces[] = {"\xF0\x9F\x98\x80", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "\xE2\x9D\xA4\xEF\xB8\x8F",
                            "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"};
    std::vector<std::string> out;
    for (int i = 0; i < 200; ++i) {
        std::string s = "Player" + std::to_string(i) + ": ";
        if (i % 2 == 0) s += flag(kFlags[i % 8][0], kFlags[i % 8][1]) + " ";
        s += "good game, rematch in five? ";
        if (i % 3 == 0) s += kFaces[i % 4];
        s += " see you in the lobby";
        out.push_back(s);
    }
    return out;
}

void BM_EmojiDisplay200Lines(benchmark::State& state) {
    const std::string sheet = (std::filesystem::temp_directory_path() / "kx-bench-flags.png").string();
    if (!write_sheet(sheet) || !didezo_emoji_flags_load(sheet.c_str())) {
        state.SkipWithError("no flag sheet");
        return;
    }
    std::filesystem::remove(sheet);
    const EmojiCounters saved = emoji_counters();
    emoji_counters().size = 18;
    const std::vector<std::string> text = lines();
    char out[256];
    for (const std::string& s : text) emoji_display(s.c_str(), out, sizeof out);  // registers the sprites
    for (auto _ : state) {
        for (const std::string& s : text) {
            emoji_display(s.c_str(), out, sizeof out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(text.size()));
    emoji_counters() = saved;
    emoji_test_forget_flags();
}
BENCHMARK(BM_EmojiDisplay200Lines)->Unit(benchmark::kMicrosecond);

}  // namespace
