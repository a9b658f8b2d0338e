#include "config/ps1_exe.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "base/log.h"

namespace Kestrix {
namespace {

constexpr uint32_t kRamWindow = 0x800000;

// Segment number from the top three address bits; 0, 4 and 5 reach main RAM.
uint32_t segment_of(uint32_t addr) { return addr >> 29; }

bool in_main_ram(uint32_t addr) {
    const uint32_t seg = segment_of(addr);
    return (addr & 0x1F800000u) == 0 && (seg == 0 || seg == 4 || seg == 5);
}

const char* segment_name(uint32_t addr) {
    switch (segment_of(addr)) {
        case 0: return "KUSEG";
        case 4: return "KSEG0";
        case 5: return "KSEG1";
        default: return "?";
    }
}

// The header's magic as text: at most eight characters, ending at a zero byte.
std::string magic_text(const PS1ExeHeader& h) {
    std::string s;
    for (size_t i = 0; i < 8 && h.bytes[i] != 0; ++i) s.push_back(char(h.bytes[i]));
    return s;
}

// Steps shared by the file and buffer readers once the header has passed:
// `available` is how many bytes the source holds in total, `text` the bytes
// after the header (at least the declared length when the sizes agree).
std::optional<PS1Executable> assemble(const PS1ExeHeader& header, uint64_t available,
                                      const uint8_t* text, std::string& error) {
    const uint64_t n = header.text_size();
    const uint64_t declared = PS1ExeHeader::kSize + n;
    if (available < declared) {
        error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                            declared, n, available);
        return std::nullopt;
    }
    if (available > declared) {
        base_logf("kestrix: PS-X EXE is %llu bytes on disc; header declares %llu (2048 + %llu). "
                  "Using the header-declared program length and ignoring %llu trailing bytes.\n",
                  (unsigned long long)available, (unsigned long long)declared,
                  (unsigned long long)n, (unsigned long long)(available - declared));
    }
    PS1Executable exe;
    exe.header = header;
    exe.text.assign(text, text + n);
    exe.analysis_guard_bytes = decode_analysis_guard_bytes(header, uint32_t(n));
    if (!exe.validate(error)) return std::nullopt;
    return exe;
}

}  // namespace

bool PS1ExeParser::validate_header(const PS1ExeHeader& h, std::string& error) {
    if (std::memcmp(h.bytes.data(), "PS-X EXE", 8) != 0) {
        error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{:.8s}'", magic_text(h));
        return false;
    }
    const uint32_t a = h.load_address();
    const uint32_t n = h.text_size();
    const uint32_t e = h.entry_pc();
    if (!in_main_ram(a)) {
        error = fmt::format("Invalid load address 0x{:08X}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
                            "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF", a);
        return false;
    }
    if (n == 0) {
        error = "Invalid file size: 0 bytes";
        return false;
    }
    if (n > kRamWindow) {
        error = fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", n);
        return false;
    }
    if (uint64_t(a & 0x7FFFFFu) + n > kRamWindow) {
        error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", a,
                            uint32_t(a + n), (a & 0xE0000000u) | kRamWindow);
        return false;
    }
    if (!in_main_ram(e)) {
        error = fmt::format("Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", e);
        return false;
    }
    if (segment_of(e) == segment_of(a)) {
        // Rule 5 keeps A + N inside the segment, so 32 bits cannot wrap here.
        if (e < a || e >= a + n) {
            error = fmt::format("Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). "
                                "This may indicate overlay-based loading.", e, a, a + n);
        }
        return true;
    }
    error = fmt::format("Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different segments; "
                        "an image has one link segment", e, segment_name(e), a, segment_name(a));
    return false;
}

bool PS1Executable::validate(std::string& error) const {
    if (!PS1ExeParser::validate_header(header, error)) return false;
    const uint32_t n = header.text_size();
    if (text.size() != n) {
        error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", n, text.size());
        return false;
    }
    const uint32_t z = header.bss_size();
    if (z == 0) return true;
    const uint32_t a = header.load_address();
    const uint32_t s = header.bss_start();
    const uint64_t s_phys = s & 0x1FFFFFFFu;
    const uint64_t code_start = a & 0x1FFFFFFFu;
    const uint64_t code_end = code_start + n;
    if (s_phys >= code_end) return true;
    if (s_phys < code_start) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})",
                            s, uint32_t(s + z), a, a + n);
        return false;
    }
    for (uint64_t i = s_phys - code_start; i < n; ++i) {
        if (text[i] != 0) {
            error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
                                s, uint32_t(s + z), a, a + n);
            return false;
        }
    }
    return true;
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t>& data, std::string& error) {
    const uint64_t size = data.size();
    if (size < kPS1ExeMinimumSize) {
        error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", size);
        return std::nullopt;
    }
    PS1ExeHeader header;
    std::memcpy(header.bytes.data(), data.data(), PS1ExeHeader::kSize);
    if (!validate_header(header, error)) return std::nullopt;
    return assemble(header, size, data.data() + PS1ExeHeader::kSize, error);
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = fmt::format("Failed to open file: {}", path.string());
        return std::nullopt;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    const uint64_t size = end < 0 ? 0 : uint64_t(end);
    if (end < 0 || size < kPS1ExeMinimumSize) {
        error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", size);
        return std::nullopt;
    }
    in.seekg(0, std::ios::beg);
    PS1ExeHeader header;
    if (!in.read(reinterpret_cast<char*>(header.bytes.data()), PS1ExeHeader::kSize)) {
        error = "Failed to read file";
        return std::nullopt;
    }
    // The header check bounds the declared text by the 8 MiB RAM window, so
    // at most that much is ever read, whatever the file's size.
    if (!validate_header(header, error)) return std::nullopt;
    const uint64_t n = header.text_size();
    std::vector<uint8_t> text;
    if (size >= PS1ExeHeader::kSize + n) {
        text.resize(n);
        if (!in.read(reinterpret_cast<char*>(text.data()), std::streamsize(n))) {
            error = "Failed to read file";
            return std::nullopt;
        }
    }
    return assemble(header, size, text.data(), error);
}

uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t text_size) {
    if (std::memcmp(header.bytes.data() + kAnalysisGuardMarkerOffset, kAnalysisGuardMarker, 8) != 0) return 0;
    const uint32_t g = header.word(kAnalysisGuardCountOffset);
    if (g < 1 || g > 4096 || g % 4 != 0) return 0;
    if (uint64_t(g) + 4 > text_size) return 0;
    return g;
}

bool apply_static_analysis_bound(PS1Executable& exe, uint32_t bound, std::string& error) {
    const uint32_t a = exe.header.load_address();
    const uint32_t e = exe.header.entry_pc();
    const uint32_t n = exe.header.text_size();
    const uint64_t b = bound;
    if (b == 0) {
        error = "game.text_size must be nonzero";
        return false;
    }
    if (b % 4 != 0) {
        error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", bound);
        return false;
    }
    if (uint64_t(a & 0x1FFFFFFFu) + b > kRamWindow) {
        error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", bound);
        return false;
    }
    if (e < a || uint64_t(e) >= uint64_t(a) + std::min<uint64_t>(b, n)) {
        error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", bound, e);
        return false;
    }
    if (b > n) {
        const uint64_t reservation = (uint64_t(n) + 0xFFF) & ~uint64_t(0xFFF);
        if (b == reservation) return true;
        error = fmt::format("game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical "
                            "page-rounded reservation", bound, n);
        return false;
    }
    if (b == n) return true;
    if (b % 0x1000 != 0) {
        error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", bound);
        return false;
    }
    if (exe.text.size() != n) {
        error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}", exe.text.size(), n);
        return false;
    }
    exe.header.set_word(0x1C, bound);
    exe.text.resize(bound);
    exe.analysis_guard_bytes = 0;
    return true;
}

}  // namespace Kestrix
