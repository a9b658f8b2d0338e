#include "support/png_read.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

bool test_read_png_rgb(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgb) {
    int channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &width, &height, &channels, 3);
    if (!data) return false;
    rgb.assign(data, data + size_t(width) * height * 3);
    stbi_image_free(data);
    return true;
}
