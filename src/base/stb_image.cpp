// The stb_image decoder, compiled once for the program: the launcher's cover
// art and window images and the renderer's HD movie frames decode with it.
// Only the formats they read are built in.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_TGA
#include <stb/stb_image.h>
