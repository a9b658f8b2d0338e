// Draws the launcher's plain pictures (box art, controller, brand mark,
// verdict icons, memory card) as TGA files into a folder:
//   kx-launcher-images OUT_DIR
// Controller pictures are 24-bit on a magenta key colour that the launcher
// turns transparent; the others are 32-bit with alpha.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Image {
    int w, h;
    std::vector<uint8_t> rgba;
    Image(int w_, int h_, uint32_t fill) : w(w_), h(h_), rgba(size_t(w_) * h_ * 4) {
        for (int i = 0; i < w * h; ++i) put(i % w, i / w, fill);
    }
    void put(int x, int y, uint32_t c) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
        p[0] = uint8_t(c >> 24), p[1] = uint8_t(c >> 16), p[2] = uint8_t(c >> 8), p[3] = uint8_t(c);
    }
    void fill(const std::function<bool(float, float)>& inside, uint32_t c) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (inside(x + 0.5f, y + 0.5f)) put(x, y, c);
    }
    void circle(float cx, float cy, float r, uint32_t c) {
        fill([=](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }, c);
    }
    void rect(float x0, float y0, float x1, float y1, uint32_t c) {
        fill([=](float x, float y) { return x >= x0 && x < x1 && y >= y0 && y < y1; }, c);
    }
    void round_rect(float x0, float y0, float x1, float y1, float r, uint32_t c) {
        fill(
            [=](float x, float y) {
                const float dx = std::fmax(std::fmax(x0 + r - x, x - (x1 - r)), 0.0f);
                const float dy = std::fmax(std::fmax(y0 + r - y, y - (y1 - r)), 0.0f);
                return x >= x0 && x < x1 && y >= y0 && y < y1 && dx * dx + dy * dy <= r * r;
            },
            c);
    }
};

bool write_tga(const std::string& path, const Image& img, bool alpha) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    uint8_t header[18] = {};
    header[2] = 2;  // uncompressed true colour
    header[12] = uint8_t(img.w), header[13] = uint8_t(img.w >> 8);
    header[14] = uint8_t(img.h), header[15] = uint8_t(img.h >> 8);
    header[16] = alpha ? 32 : 24;
    header[17] = uint8_t((alpha ? 8 : 0) | 0x20);  // top row first
    std::fwrite(header, 1, sizeof header, f);
    for (int i = 0; i < img.w * img.h; ++i) {
        const uint8_t* p = &img.rgba[size_t(i) * 4];
        const uint8_t px[4] = {p[2], p[1], p[0], p[3]};
        std::fwrite(px, 1, alpha ? 4 : 3, f);
    }
    return std::fclose(f) == 0;
}

constexpr uint32_t kKey = 0xFF00FFFF, kClear = 0x00000000;

Image pad(bool analog, bool digital_only) {
    Image img(320, 200, kKey);
    const uint32_t body = 0xB8BCC4FF, dark = 0x5A5E66FF;
    img.round_rect(40, 50, 280, 130, 36, body);
    img.circle(80, 140, 40, body);   // grips
    img.circle(240, 140, 40, body);
    img.rect(66, 84, 106, 96, dark);  // d-pad
    img.rect(80, 70, 92, 110, dark);
    const uint32_t face[4] = {0x3CB371FF, 0xE04848FF, 0x4A78D8FF, 0xD878C8FF};
    const float fx[4] = {240, 258, 240, 222}, fy[4] = {72, 90, 108, 90};
    for (int i = 0; i < 4; ++i) img.circle(fx[i], fy[i], 8, face[i]);
    if (analog && !digital_only) {
        img.circle(128, 130, 16, dark);
        img.circle(192, 130, 16, dark);
    }
    img.rect(140, 86, 156, 92, dark);  // select, start
    img.rect(164, 86, 180, 92, dark);
    return img;
}

Image verdict(uint32_t colour, int mark) {
    Image img(48, 48, kClear);
    img.circle(24, 24, 22, colour);
    const uint32_t white = 0xFFFFFFFF;
    if (mark == 0) {  // tick: rows run downwards, so the short stroke falls and the long one rises
        img.fill([](float x, float y) { return std::fabs((y - 32) - (x - 20)) < 3 && x > 12 && x < 21; }, white);
        img.fill([](float x, float y) { return std::fabs((y - 32) + (x - 20) * 1.2f) < 3 && x >= 19 && x < 36; },
                 white);
    } else if (mark == 1) {  // exclamation
        img.rect(22, 11, 26, 29, white);
        img.rect(22, 33, 26, 37, white);
    } else if (mark == 2) {  // cross
        img.fill([](float x, float y) { return std::fabs(x - y) < 3 && x > 14 && x < 34; }, white);
        img.fill([](float x, float y) { return std::fabs(x + y - 48) < 3 && x > 14 && x < 34; }, white);
    } else {  // dash
        img.rect(14, 22, 34, 26, white);
    }
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kx-launcher-images OUT_DIR\n");
        return 2;
    }
    const std::string out = std::string(argv[1]) + "/";
    bool ok = true;
    ok &= write_tga(out + "pad.tga", pad(true, false), false);
    ok &= write_tga(out + "pad_analog.tga", pad(true, false), false);
    ok &= write_tga(out + "pad_digital.tga", pad(false, true), false);

    Image boxart(240, 240, 0x20242CFF);
    boxart.rect(0, 0, 240, 12, 0xE04848FF);
    boxart.rect(0, 12, 240, 24, 0xF0C040FF);
    boxart.rect(0, 24, 240, 36, 0x3CB371FF);
    boxart.rect(0, 36, 240, 48, 0x4A78D8FF);
    boxart.circle(120, 150, 56, 0x3A404CFF);
    boxart.circle(120, 150, 14, 0x20242CFF);
    ok &= write_tga(out + "boxart.tga", boxart, true);

    Image brand(64, 64, kClear);
    brand.round_rect(4, 4, 60, 60, 14, 0x2A2F3AFF);
    const uint32_t face[4] = {0x3CB371FF, 0xE04848FF, 0x4A78D8FF, 0xD878C8FF};
    const float fx[4] = {32, 46, 32, 18}, fy[4] = {18, 32, 46, 32};
    for (int i = 0; i < 4; ++i) brand.circle(fx[i], fy[i], 7, face[i]);
    ok &= write_tga(out + "brand_psx.tga", brand, true);
    ok &= write_tga(out + "brand_mark.tga", brand, true);

    ok &= write_tga(out + "verdict_ok.tga", verdict(0x3CB371FF, 0), true);
    ok &= write_tga(out + "verdict_warn.tga", verdict(0xE0A030FF, 1), true);
    ok &= write_tga(out + "verdict_bad.tga", verdict(0xD04040FF, 2), true);
    ok &= write_tga(out + "verdict_none.tga", verdict(0x70757FFF, 3), true);

    Image card(48, 64, kClear);
    card.round_rect(2, 2, 46, 62, 4, 0x50555FFF);
    card.rect(8, 8, 40, 30, 0x2A2F3AFF);
    for (int i = 0; i < 6; ++i) card.rect(8 + i * 6, 52, 12 + i * 6, 62, 0xD8B040FF);
    ok &= write_tga(out + "memcard.tga", card, true);
    return ok ? 0 : 1;
}
