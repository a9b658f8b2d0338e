// PS-X EXE reader: the 2,048-byte header, the program text behind it, and
// the analysis guard the toolkit records in the header's zero-filled tail.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Kestrix {

// Byte image of the header. Multi-byte fields are little-endian on disc and
// are read through the accessors, so the record is only ever a byte copy.
struct PS1ExeHeader {
    static constexpr size_t kSize = 2048;
    std::array<uint8_t, kSize> bytes{};

    uint32_t word(size_t offset) const {
        return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 |
               uint32_t(bytes[offset + 2]) << 16 | uint32_t(bytes[offset + 3]) << 24;
    }
    void set_word(size_t offset, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[offset + i] = uint8_t(v >> (8 * i));
    }

    uint32_t entry_pc() const { return word(0x10); }
    uint32_t load_address() const { return word(0x18); }
    uint32_t text_size() const { return word(0x1C); }
    uint32_t bss_start() const { return word(0x28); }
    uint32_t bss_size() const { return word(0x2C); }
    uint32_t stack_base() const { return word(0x30); }
    uint32_t guard_word() const { return word(0x7E8); }
};

// Where the toolkit records the analysis guard.
inline constexpr size_t kAnalysisGuardMarkerOffset = 0x7E0;
inline constexpr size_t kAnalysisGuardCountOffset = 0x7E8;
inline constexpr char kAnalysisGuardMarker[8] = {'K', 'S', 'T', 'X', 'G', 'R', 'D', '1'};

// Smallest file or buffer accepted: the header and one instruction word.
inline constexpr uint64_t kPS1ExeMinimumSize = 2052;

struct PS1Executable {
    PS1ExeHeader header;
    std::vector<uint8_t> text;
    uint32_t analysis_guard_bytes = 0;

    // Header check plus the image check (text length, BSS placement).
    bool validate(std::string& error) const;
};

class PS1ExeParser {
public:
    // Reads the header first and then only the program it declares, so a
    // huge or mislabelled file never gets loaded whole.
    static std::optional<PS1Executable> parse_file(const std::filesystem::path& path,
                                                   std::string& error);
    static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t>& data,
                                                     std::string& error);
    // May succeed with an entry-point warning left in `error`.
    static bool validate_header(const PS1ExeHeader& header, std::string& error);
};

// Guard byte count recorded by the toolkit, or 0 when absent or unusable.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t text_size);

// Checks the title's text-size bound against the executable and, when the
// bound is a page-aligned cut below the text size, shortens the executable.
// A failure leaves the executable unchanged.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t bound, std::string& error);

}  // namespace Kestrix
