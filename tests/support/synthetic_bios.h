// Synthetic 512 KiB BIOS images for tests: a byte pattern, optionally with
// the last four bytes chosen so that the whole image has a given CRC-32.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

std::vector<uint8_t> kx_synthetic_bios(uint32_t seed = 1);
void kx_put_word(std::vector<uint8_t>& image, uint32_t offset, uint32_t value);
// Rewrites the last four bytes so that crc32 of the image is `crc`.
void kx_forge_crc32(std::vector<uint8_t>& image, uint32_t crc);
// Writes the image to a unique file under the temporary folder; returns its path.
std::string kx_write_temp_image(const std::vector<uint8_t>& image, const std::string& stem);
