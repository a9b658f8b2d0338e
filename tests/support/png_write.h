// Minimal PNG writer for tests: lets a failing image test leave a picture
// of what it got beside its golden.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// rgb: width x height pixels of 3 bytes. Returns false when the file cannot
// be written.
bool test_write_png_rgb(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);

// The same for console pixels (BGR555 in 16 bits, bit 15 ignored).
bool test_write_png_bgr555(const std::string& path, int width, int height, const std::vector<uint16_t>& px);

// The same for 8-bit RGBA (4 bytes a pixel), for pictures whose alpha matters.
bool test_write_png_rgba(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba);
