#include "support/elf_symbols.h"

#include <cstring>

#include "base/file_util.h"

namespace {

uint32_t rd32(const std::string& b, uint64_t off) {
    if (off + 4 > b.size()) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(b.data() + off);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t rd16(const std::string& b, uint64_t off) {
    if (off + 2 > b.size()) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(b.data() + off);
    return uint16_t(p[0] | p[1] << 8);
}

}  // namespace

std::map<std::string, uint32_t> kx_elf_symbols(const std::string& path) {
    std::map<std::string, uint32_t> out;
    std::string elf;
    if (!base_read_file(path, elf, nullptr, 64u << 20) || elf.size() < 52 || elf.compare(0, 4, "\x7f" "ELF") != 0)
        return out;
    const uint64_t shoff = rd32(elf, 32);
    const uint16_t shentsize = rd16(elf, 46), shnum = rd16(elf, 48);
    for (uint16_t i = 0; i < shnum; ++i) {
        const uint64_t sh = shoff + uint64_t(i) * shentsize;
        if (rd32(elf, sh + 4) != 2) continue;  // SHT_SYMTAB
        const uint64_t off = rd32(elf, sh + 16), size = rd32(elf, sh + 20);
        const uint32_t link = rd32(elf, sh + 24);
        const uint64_t strsh = shoff + uint64_t(link) * shentsize;
        const uint64_t stroff = rd32(elf, strsh + 16), strsize = rd32(elf, strsh + 20);
        if (off + size > elf.size() || stroff + strsize > elf.size()) return out;
        for (uint64_t s = off; s + 16 <= off + size; s += 16) {
            const uint32_t name = rd32(elf, s);
            if (name >= strsize) continue;
            const char* n = elf.data() + stroff + name;
            const size_t len = strnlen(n, size_t(strsize - name));
            if (len) out[std::string(n, len)] = rd32(elf, s + 4);
        }
    }
    return out;
}
