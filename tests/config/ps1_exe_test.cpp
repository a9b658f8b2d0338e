#include "config/ps1_exe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "support/config_fixtures.h"

using Kestrix::PS1Executable;
using Kestrix::PS1ExeParser;
using kxtest::ExeSpec;
using kxtest::make_exe;

namespace {

struct ParseCase {
    const char* name;
    std::function<std::vector<uint8_t>()> bytes;
    bool ok;
    // The error string afterwards: the failure, or a warning left on success.
    std::string error;
    // Text expected within standard error ("" = nothing may be printed).
    std::string stderr_has;
};

std::vector<uint8_t> exe(std::function<void(ExeSpec&)> tweak) {
    ExeSpec s;
    tweak(s);
    return make_exe(s);
}

const std::vector<ParseCase>& parse_cases() {
    static const std::vector<ParseCase> cases = {
        {"smallest image", [] { return exe([](ExeSpec& s) { s.text_size = 4; }); }, true, "", ""},
        {"too small", [] { return std::vector<uint8_t>(2051, 0); }, false,
         "{kind} too small: 2051 bytes (minimum 2052 bytes)", ""},
        {"wrong magic letter", [] { return exe([](ExeSpec& s) { s.magic = "PS-X EXF"; }); }, false,
         "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'", ""},
        {"magic cut at zero byte", [] { return exe([](ExeSpec& s) { s.magic = "PS"; }); }, false,
         "Invalid magic identifier. Expected 'PS-X EXE', got 'PS'", ""},
        {"load address outside RAM", [] { return exe([](ExeSpec& s) { s.load = s.entry = 0x1F000000; }); }, false,
         "Invalid load address 0x1F000000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
         ""},
        {"load address in KSEG2", [] { return exe([](ExeSpec& s) { s.load = s.entry = 0xC0010000; }); }, false,
         "Invalid load address 0xC0010000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
         ""},
        {"KSEG1 image", [] { return exe([](ExeSpec& s) { s.load = s.entry = 0xA0010000; }); }, true, "", ""},
        {"zero text size", [] { return exe([](ExeSpec& s) { s.text_size = 0; s.payload = 4; }); }, false,
         "Invalid file size: 0 bytes", ""},
        {"text larger than RAM", [] { return exe([](ExeSpec& s) { s.text_size = 0x800001; s.payload = 4; }); },
         false, "Suspicious file size: 8388609 bytes (> 8 MiB main-RAM window)", ""},
        {"load region overflows", [] { return exe([](ExeSpec& s) {
             s.load = s.entry = 0x807FF000; s.text_size = 0x2000; }); },
         false, "Load region overflows RAM: 0x807FF000-0x80801000 (beyond 0x80800000)", ""},
        {"entry outside RAM", [] { return exe([](ExeSpec& s) { s.entry = 0x1F000000; }); }, false,
         "Invalid entry point 0x1F000000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", ""},
        {"entry past the text warns", [] { return exe([](ExeSpec& s) {
             s.entry = 0x80020000; s.text_size = 0x1000; }); },
         true,
         "Warning: Entry point 0x80020000 is outside loaded range [0x80010000, 0x80011000). This may indicate "
         "overlay-based loading.",
         ""},
        {"entry in another segment", [] { return exe([](ExeSpec& s) { s.entry = 0xA0010000; }); }, false,
         "Entry point 0xA0010000 (KSEG1) and load address 0x80010000 (KSEG0) are in different segments; an image "
         "has one link segment",
         ""},
        {"trailing bytes", [] { return exe([](ExeSpec& s) { s.text_size = 0x800; s.payload = 0x800 + 100; }); },
         true, "",
         "kestrix: PS-X EXE is 4196 bytes on disc; header declares 4096 (2048 + 2048). Using the header-declared "
         "program length and ignoring 100 trailing bytes.\n"},
        {"shorter than declared", [] { return exe([](ExeSpec& s) { s.text_size = 0x1000; s.payload = 4; }); },
         false, "File size mismatch: header specifies 6144 bytes total (2048 + 4096), got 2052", ""},
        {"declared 8 MiB, file small", [] { return exe([](ExeSpec& s) {
             s.load = s.entry = 0x80000000; s.text_size = 0x800000; s.payload = 10; }); },
         false, "File size mismatch: header specifies 8390656 bytes total (2048 + 8388608), got 2058", ""},
        {"BSS after the text", [] { return exe([](ExeSpec& s) { s.bss_start = 0x80010800; s.bss_size = 0x100; }); },
         true, "", ""},
        {"BSS in zero tail of the text", [] { return exe([](ExeSpec& s) {
             s.bss_start = 0x80010700; s.bss_size = 0x200; }); },
         true, "", ""},
        {"BSS over non-zero text", [] {
             auto b = exe([](ExeSpec& s) { s.bss_start = 0x80010700; s.bss_size = 0x200; });
             b[2048 + 0x7FF] = 1;
             return b; },
         false, "BSS section [0x80010700, 0x80010900) overlaps non-zero code/data [0x80010000, 0x80010800)", ""},
        {"BSS before the code", [] { return exe([](ExeSpec& s) { s.bss_start = 0x8000F000; s.bss_size = 0x10; }); },
         false, "BSS section [0x8000F000, 0x8000F010) begins before code [0x80010000, 0x80010800)", ""},
        {"BSS compared physically", [] { return exe([](ExeSpec& s) { s.bss_start = 0x00010800; s.bss_size = 4; }); },
         true, "", ""},
    };
    return cases;
}

std::string expand(std::string text, const char* kind) {
    auto at = text.find("{kind}");
    if (at != std::string::npos) text.replace(at, 6, kind);
    return text;
}

void check_result(const ParseCase& c, const std::optional<PS1Executable>& got, const std::string& error,
                  const std::string& err_out, const char* kind) {
    SCOPED_TRACE(std::string(c.name) + " via " + kind);
    EXPECT_EQ(got.has_value(), c.ok);
    EXPECT_EQ(error, expand(c.error, kind));
    if (c.stderr_has.empty())
        EXPECT_EQ(err_out, "");
    else
        EXPECT_NE(err_out.find(c.stderr_has), std::string::npos) << err_out;
    if (got) {
        // Only the declared program is kept, whatever follows it.
        EXPECT_EQ(got->text.size(), got->header.text_size());
    }
}

TEST(PS1ExeParserTest, BufferAndFileAgreeOnEveryCase) {
    kxtest::TempDir dir;
    for (const auto& c : parse_cases()) {
        const std::vector<uint8_t> bytes = c.bytes();
        std::string error;
        testing::internal::CaptureStderr();
        auto got = PS1ExeParser::parse_buffer(bytes, error);
        std::string err_out = testing::internal::GetCapturedStderr();
        check_result(c, got, error, err_out, "Buffer");

        const auto file = dir.write(std::string(c.name) + ".exe", bytes);
        error.clear();
        testing::internal::CaptureStderr();
        got = PS1ExeParser::parse_file(file, error);
        err_out = testing::internal::GetCapturedStderr();
        check_result(c, got, error, err_out, "File");
    }
}

TEST(PS1ExeParserTest, SuccessKeepsCallerErrorText) {
    std::string error = "earlier";
    ASSERT_TRUE(PS1ExeParser::parse_buffer(make_exe({}), error));
    EXPECT_EQ(error, "earlier");
}

TEST(PS1ExeParserTest, ParsedFieldsAndText) {
    ExeSpec s;
    s.load = 0x80020000;
    s.entry = 0x80020010;
    s.text_size = 8;
    s.stack = 0x801FFF00;
    auto bytes = make_exe(s);
    bytes[2048] = 0xAA;
    bytes[2055] = 0x55;
    std::string error;
    auto got = PS1ExeParser::parse_buffer(bytes, error);
    ASSERT_TRUE(got) << error;
    EXPECT_EQ(got->header.load_address(), 0x80020000u);
    EXPECT_EQ(got->header.entry_pc(), 0x80020010u);
    EXPECT_EQ(got->header.stack_base(), 0x801FFF00u);
    EXPECT_EQ(got->text, (std::vector<uint8_t>{0xAA, 0, 0, 0, 0, 0, 0, 0x55}));
    EXPECT_EQ(got->analysis_guard_bytes, 0u);
}

TEST(PS1ExeParserTest, MissingFile) {
    kxtest::TempDir dir;
    std::string error;
    EXPECT_FALSE(PS1ExeParser::parse_file(dir.path() / "none.exe", error));
    EXPECT_EQ(error, "Failed to open file: " + (dir.path() / "none.exe").string());
}

// A huge file with a small declared program: only the program is read, and
// the size printed is the file's.
TEST(PS1ExeParserTest, HugeFileReadsOnlyTheDeclaredProgram) {
    kxtest::TempDir dir;
    const auto path = dir.write("big.exe", make_exe({}));
    const off_t big = off_t(3) << 30;
    {
        int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        if (::ftruncate(fd, big) != 0) {
            ::close(fd);
            GTEST_SKIP() << "cannot make a sparse 3 GiB file here";
        }
        ::close(fd);
    }
    std::string error;
    testing::internal::CaptureStderr();
    auto got = PS1ExeParser::parse_file(path, error);
    const std::string err_out = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got) << error;
    EXPECT_EQ(got->text.size(), 0x800u);
    EXPECT_NE(err_out.find("PS-X EXE is 3221225472 bytes on disc"), std::string::npos) << err_out;
}

TEST(PS1ExeParserTest, AnalysisGuardBytes) {
    struct Case {
        bool marker;
        uint32_t count;
        uint32_t text_size;
        uint32_t expected;
    };
    const Case cases[] = {
        {true, 8, 12, 8},      {true, 6, 12, 0},        {true, 8, 11, 0},    {true, 4100, 0x2000, 0},
        {true, 4096, 4100, 4096}, {true, 4096, 4099, 0}, {true, 0, 12, 0},   {false, 8, 12, 0},
    };
    for (const auto& c : cases) {
        ExeSpec s;
        s.guard = c.marker;
        s.guard_bytes = c.count;
        auto bytes = make_exe(s);
        if (!c.marker) kxtest::put32(bytes, 0x7E8, c.count);
        Kestrix::PS1ExeHeader h;
        std::memcpy(h.bytes.data(), bytes.data(), 2048);
        EXPECT_EQ(Kestrix::decode_analysis_guard_bytes(h, c.text_size), c.expected)
            << "marker " << c.marker << " count " << c.count << " size " << c.text_size;
    }
}

TEST(PS1ExeParserTest, ParseRecordsGuardBytes) {
    ExeSpec s;
    s.text_size = 0x1000;
    s.guard = true;
    s.guard_bytes = 16;
    std::string error;
    auto got = PS1ExeParser::parse_buffer(make_exe(s), error);
    ASSERT_TRUE(got) << error;
    EXPECT_EQ(got->analysis_guard_bytes, 16u);
}

TEST(PS1ExeParserTest, StaticAnalysisBound) {
    struct Case {
        const char* name;
        uint32_t load, entry, text_size, bound;
        bool ok;
        std::string error;
        uint32_t size_after;
        size_t drop_text = 0;  // make the text shorter than the header says
    };
    const Case cases[] = {
        {"zero", 0x80010000, 0x80010000, 0x3000, 0, false, "game.text_size must be nonzero", 0x3000},
        {"unaligned", 0x80010000, 0x80010000, 0x3000, 0x2002, false,
         "game.text_size 0x2002 is not instruction-aligned", 0x3000},
        {"past RAM", 0x807FD000, 0x807FD000, 0x3000, 0x4000, false, "game.text_size 0x4000 extends past PS1 RAM",
         0x3000},
        {"entry cut off", 0x80010000, 0x80012000, 0x3000, 0x2000, false,
         "game.text_size 0x2000 excludes entry_pc 0x80012000", 0x3000},
        {"entry below load", 0x80010000, 0x8000F000, 0x3000, 0x3000, false,
         "game.text_size 0x3000 excludes entry_pc 0x8000F000", 0x3000},
        {"page-rounded reservation", 0x80010000, 0x80010000, 0x2804, 0x3000, true, "", 0x2804},
        {"beyond the reservation", 0x80010000, 0x80010000, 0x2804, 0x4000, false,
         "game.text_size 0x4000 exceeds PS-X EXE size 0x2804 and is not its canonical page-rounded reservation",
         0x2804},
        {"equal", 0x80010000, 0x80010000, 0x2804, 0x2804, true, "", 0x2804},
        {"page cut", 0x80010000, 0x80010000, 0x3000, 0x2000, true, "", 0x2000},
        {"unaligned cut", 0x80010000, 0x80010000, 0x3000, 0x2800, false,
         "truncated game.text_size 0x2800 must be 4 KiB page-aligned", 0x3000},
        {"payload mismatch", 0x80010000, 0x80010000, 0x3000, 0x2000, false,
         "cannot apply analysis bound: EXE payload is 12284 bytes, header is 12288", 0x3000, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExeSpec s;
        s.load = c.load;
        s.entry = c.entry;
        s.text_size = c.text_size;
        s.guard = true;
        s.guard_bytes = 8;
        auto bytes = make_exe(s);
        PS1Executable exe;
        std::memcpy(exe.header.bytes.data(), bytes.data(), 2048);
        exe.text.assign(bytes.begin() + 2048, bytes.end() - c.drop_text);
        exe.analysis_guard_bytes = 8;
        const size_t text_before = exe.text.size();
        std::string error;
        EXPECT_EQ(Kestrix::apply_static_analysis_bound(exe, c.bound, error), c.ok);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(exe.header.text_size(), c.size_after);
        if (c.ok && c.bound < c.text_size) {
            EXPECT_EQ(exe.text.size(), c.bound);
            EXPECT_EQ(exe.analysis_guard_bytes, 0u);
        } else {
            EXPECT_EQ(exe.text.size(), text_before);
            EXPECT_EQ(exe.analysis_guard_bytes, 8u);
        }
    }
}

uint32_t read_le32(const std::vector<uint8_t>& b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

// The guest program the build makes is read back with the layout its linker
// script and ELF give it.
TEST(PS1ExeParserTest, ReadsTheBuiltGuestProgram) {
    const std::filesystem::path exe_path = KX_GUEST_DIR "/hello.exe";
    const std::filesystem::path elf_path = KX_GUEST_DIR "/hello.elf";
    std::string error;
    auto got = PS1ExeParser::parse_file(exe_path, error);
    ASSERT_TRUE(got) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(got->header.load_address(), 0x80010000u);
    EXPECT_EQ(got->header.stack_base(), 0x801FFFF0u);

    std::ifstream elf_in(elf_path, std::ios::binary);
    ASSERT_TRUE(elf_in) << elf_path;
    std::vector<uint8_t> elf((std::istreambuf_iterator<char>(elf_in)), {});
    ASSERT_GE(elf.size(), 0x1Cu);
    EXPECT_EQ(got->header.entry_pc(), read_le32(elf, 0x18));  // ELF e_entry

    const uint64_t file_size = std::filesystem::file_size(exe_path);
    EXPECT_EQ(got->header.text_size(), file_size - 2048);
    EXPECT_EQ(got->header.text_size() % 2048, 0u);
    EXPECT_GT(got->header.text_size(), 0u);
    EXPECT_EQ(got->text.size(), got->header.text_size());
    // The program starts at its entry: the first word there is code, not zero fill.
    const uint32_t entry_off = got->header.entry_pc() - got->header.load_address();
    ASSERT_LT(entry_off + 3, got->text.size());
    EXPECT_NE(read_le32(got->text, entry_off), 0u);
}

}  // namespace
