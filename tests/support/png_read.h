// PNG reader for tests: decodes an image file to 8-bit RGB.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// False when the file cannot be read or decoded.
bool test_read_png_rgb(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgb);
