// kx-psxexe: packs a statically linked little-endian MIPS ELF into a PS-X EXE.
// The loadable segments are laid out contiguously from the lowest address;
// gaps are zero-filled and the text size is rounded up to 2048 bytes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

uint32_t rd32(const std::vector<uint8_t>& b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
           uint32_t(b[off + 3]) << 24;
}
uint16_t rd16(const std::vector<uint8_t>& b, size_t off) {
    return uint16_t(b[off] | b[off + 1] << 8);
}
void wr32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; i++) b[off + i] = uint8_t(v >> (8 * i));
}

int fail(const std::string& msg) {
    std::fprintf(stderr, "kx-psxexe: %s\n", msg.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s input.elf output.exe [stack-address]\n", argv[0]);
        return 2;
    }
    uint32_t stack = argc > 3 ? uint32_t(std::stoul(argv[3], nullptr, 0)) : 0x801FFFF0u;
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return fail(std::string("cannot open ") + argv[1]);
    std::vector<uint8_t> elf((std::istreambuf_iterator<char>(in)), {});
    if (elf.size() < 52 || std::memcmp(elf.data(), "\x7f" "ELF", 4) != 0)
        return fail("not an ELF file");
    if (elf[4] != 1 || elf[5] != 1 || rd16(elf, 18) != 8)
        return fail("not a 32-bit little-endian MIPS ELF");

    uint32_t entry = rd32(elf, 24);
    uint32_t phoff = rd32(elf, 28);
    uint16_t phentsize = rd16(elf, 42), phnum = rd16(elf, 44);
    struct Seg { uint32_t vaddr, off, filesz; };
    std::vector<Seg> segs;
    uint32_t lo = UINT32_MAX, hi = 0;
    for (uint16_t i = 0; i < phnum; i++) {
        uint64_t p = uint64_t(phoff) + uint64_t(i) * phentsize;
        if (p + 32 > elf.size()) return fail("truncated program header");
        if (rd32(elf, p) != 1 /* PT_LOAD */) continue;
        Seg s{rd32(elf, p + 8), rd32(elf, p + 4), rd32(elf, p + 16)};
        if (s.filesz == 0) continue;
        if (uint64_t(s.off) + s.filesz > elf.size()) return fail("segment outside the file");
        segs.push_back(s);
        lo = std::min(lo, s.vaddr);
        hi = std::max(hi, s.vaddr + s.filesz);
    }
    if (segs.empty()) return fail("no loadable segment");
    uint32_t size = (hi - lo + 2047u) & ~2047u;
    if (size > 0x200000u) return fail("program larger than 2 MiB of RAM");

    std::vector<uint8_t> out(2048 + size, 0);
    std::memcpy(out.data(), "PS-X EXE", 8);
    wr32(out, 0x10, entry);
    wr32(out, 0x18, lo);
    wr32(out, 0x1C, size);
    wr32(out, 0x30, stack);
    const char* marker = "Sony Computer Entertainment Inc. for North America area";
    std::memcpy(out.data() + 0x4C, marker, std::strlen(marker));
    for (const Seg& s : segs)
        std::memcpy(out.data() + 2048 + (s.vaddr - lo), elf.data() + s.off, s.filesz);

    std::ofstream o(argv[2], std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    if (!o) return fail(std::string("cannot write ") + argv[2]);
    return 0;
}
