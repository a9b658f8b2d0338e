// Fuzz target for the PS-X EXE reader: the buffer form, the file form (which
// reads the header first and then only the declared program), the analysis
// guard and the text-size bound a title may set.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/ps1_exe.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kxfuzz::MemFile file("main.exe");
    std::string error;
    const std::vector<uint8_t> bytes(data, data + size);
    auto exe = Kestrix::PS1ExeParser::parse_buffer(bytes, error);
    auto from_file = Kestrix::PS1ExeParser::parse_file(file.fill(data, size), error);
    // Both forms read the same bytes and must agree.
    if (exe.has_value() != from_file.has_value()) __builtin_trap();
    if (!exe) return 0;
    if (exe->text.size() != from_file->text.size()) __builtin_trap();
    (void)exe->validate(error);
    (void)Kestrix::decode_analysis_guard_bytes(exe->header, exe->header.text_size());
    // A bound taken from the input's tail, as a title's text_size would be.
    const uint32_t bound = size >= 4 ? uint32_t(data[size - 4]) | uint32_t(data[size - 3]) << 8 |
                                           uint32_t(data[size - 2]) << 16 | uint32_t(data[size - 1]) << 24
                                     : 0;
    const size_t before = exe->text.size();
    if (Kestrix::apply_static_analysis_bound(*exe, bound, error) && exe->text.size() > before) __builtin_trap();
    return 0;
}
