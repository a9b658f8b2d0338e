// The archive reader: crafted archives against its refusals, hand-made
// DEFLATE streams against the decoder's limits, and zlib's own streams
// decoded to the same bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "mods/packages/mod_packages.h"
#include "mods/packages/mod_zip.h"
#include "mods/packages/zip_builder.h"
#include "support/config_fixtures.h"

namespace {

using namespace KestrixV4;
using kxtest::zip::Archive;
using kxtest::zip::Item;
namespace fs = std::filesystem;

// DEFLATE bits, least significant first; Huffman codes go most significant
// bit first.
class BitWriter {
public:
    BitWriter& bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) put((value >> i) & 1);
        return *this;
    }
    BitWriter& code(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) put((value >> i) & 1);
        return *this;
    }
    BitWriter& align() {
        while (used_ != 0) put(0);
        return *this;
    }
    BitWriter& byte(uint8_t b) { return bits(b, 8); }
    std::string done() {
        std::string out = out_;
        if (used_) out.push_back(char(cur_));
        return out;
    }

private:
    void put(uint32_t bit) {
        cur_ |= uint8_t(bit << used_);
        if (++used_ == 8) {
            out_.push_back(char(cur_));
            cur_ = 0;
            used_ = 0;
        }
    }
    std::string out_;
    uint8_t cur_ = 0;
    int used_ = 0;
};

// Fixed-code symbols.
BitWriter& fixed_literal(BitWriter& w, uint32_t symbol) {
    if (symbol < 144) return w.code(0x30 + symbol, 8);
    if (symbol < 256) return w.code(0x190 + symbol - 144, 9);
    if (symbol < 280) return w.code(symbol - 256, 7);
    return w.code(0xC0 + symbol - 280, 8);
}

// One dynamic block decoding to a single zero byte, whose distance code
// has the given length for its one symbol (0: no distance code at all).
std::string dynamic_single_zero(uint32_t distance_length) {
    BitWriter w;
    w.bits(1, 1).bits(2, 2);
    w.bits(0, 5).bits(0, 5).bits(14, 4);  // 257 literal lengths, 1 distance length, 18 code-length lengths
    // Code-length code: symbols 0, 1 and 18 of length 2 (codes 00, 01, 10).
    const uint8_t order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    for (uint8_t s : order) w.bits(s == 0 || s == 1 || s == 18 ? 2 : 0, 3);
    // Literal 0 and end-of-block of length 1, 255 zeros between them.
    w.code(1, 2);
    w.code(2, 2).bits(127, 7);  // 138 zeros
    w.code(2, 2).bits(106, 7);  // 117 zeros
    w.code(1, 2);
    w.code(distance_length ? 1 : 0, 2);
    // Literal 0 is code 0, end-of-block code 1.
    w.code(0, 1).code(1, 1);
    return w.done();
}

std::string inflate_or_fail(const std::string& stream, size_t expected) {
    std::string out = "junk";
    if (!inflate_deflate(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), expected, out)) {
        EXPECT_TRUE(out.empty());
        return "<failed>";
    }
    return out;
}

TEST(ModZipInflate, HandMadeStreams) {
    auto stored = [](const std::string& data, bool final_block, uint16_t nlen_xor = 0) {
        BitWriter w;
        w.bits(final_block ? 1 : 0, 1).bits(0, 2).align();
        const uint16_t len = uint16_t(data.size());
        w.bits(len, 16).bits(uint16_t(~len) ^ nlen_xor, 16);
        for (char c : data) w.byte(uint8_t(c));
        return w.done();
    };
    auto fixed = [](std::initializer_list<std::pair<uint32_t, uint32_t>> symbols) {
        // Pairs of (symbol, extra bits); a length symbol is followed by a
        // distance symbol pair tagged with 1000 + code.
        BitWriter w;
        w.bits(1, 1).bits(1, 2);
        for (auto [symbol, extra] : symbols) {
            if (symbol >= 1000) {
                w.code(symbol - 1000, 5);
            } else {
                fixed_literal(w, symbol);
            }
            (void)extra;
        }
        fixed_literal(w, 256);
        return w.done();
    };
    struct Case {
        const char* what;
        std::string stream;
        size_t expected;
        std::string out;
    };
    const Case cases[] = {
        {"length 258 at distance 1 repeats one literal", fixed({{'a', 0}, {285, 0}, {1000, 0}}), 259,
         std::string(259, 'a')},
        {"bytes after the final block are ignored", stored("hello", true) + "trailing junk", 5, "hello"},
        {"stored blocks chain until the final one", stored("ab", false) + stored("cd", true), 4, "abcd"},
        {"an empty stream of an empty file", stored("", true), 0, ""},
        {"output shorter than declared", stored("hello", true), 6, "<failed>"},
        {"NLEN not the complement of LEN", stored("hello", true, 1), 5, "<failed>"},
        {"stored bytes past the declared size", stored("hello", true), 4, "<failed>"},
        {"stored length past the input", stored("hello", true).substr(0, 7), 5, "<failed>"},
        {"distance before the start", fixed({{'a', 0}, {257, 0}, {1001, 0}}), 4, "<failed>"},
        {"length past the declared size", fixed({{'a', 0}, {285, 0}, {1000, 0}}), 258, "<failed>"},
        {"literal past the declared size", fixed({{'a', 0}}), 0, "<failed>"},
        {"stream ends before its final block", stored("ab", false), 2, "<failed>"},
        {"block type 3", BitWriter().bits(1, 1).bits(3, 2).done(), 0, "<failed>"},
        {"length symbol 286", fixed({{'a', 0}, {286, 0}, {1000, 0}}), 10, "<failed>"},
        {"distance symbol 30", fixed({{'a', 0}, {257, 0}, {1030, 0}}), 4, "<failed>"},
        {"dynamic block with a distance code", dynamic_single_zero(1), 1, std::string(1, '\0')},
        {"dynamic block whose distance lengths are all zero", dynamic_single_zero(0), 1, "<failed>"},
        {"no input at all", "", 0, "<failed>"},
    };
    for (const Case& c : cases) EXPECT_EQ(inflate_or_fail(c.stream, c.expected), c.out) << c.what;
}

std::string text_like(size_t size, uint32_t seed) {
    static const char* words[] = {"the ",   "mod ",     "package ", "archive ", "version ", "feature ",
                                  "disc ",  "overlay ", "patch\n",  "= ",       "\"1.0.0\"\n", "[[target]]\n"};
    std::mt19937 rng(seed);
    std::string out;
    while (out.size() < size) out += words[rng() % 12];
    out.resize(size);
    return out;
}

TEST(ModZipInflate, DecodesWhatZlibWrites) {
    std::mt19937 rng(7);
    std::string noise(70000, '\0');
    for (char& c : noise) c = char(rng());
    const std::pair<const char*, std::string> inputs[] = {
        {"empty", ""},
        {"text", text_like(300000, 1)},
        {"noise", noise},
        {"one long run", std::string(100000, 'z')},
        {"text then noise", text_like(40000, 2) + noise.substr(0, 40000)},
    };
    const std::pair<const char*, int> strategies[] = {{"default", Z_DEFAULT_STRATEGY},
                                                      {"fixed", Z_FIXED},
                                                      {"huffman only", Z_HUFFMAN_ONLY},
                                                      {"filtered", Z_FILTERED},
                                                      {"rle", Z_RLE}};
    for (const auto& [name, data] : inputs) {
        for (int level = 0; level <= 9; ++level) {
            const std::string stream = kxtest::zip::raw_deflate(data, level);
            EXPECT_TRUE(inflate_or_fail(stream, data.size()) == data) << name << " level " << level;
        }
        for (const auto& [label, strategy] : strategies) {
            const std::string stream = kxtest::zip::raw_deflate(data, 6, strategy);
            EXPECT_TRUE(inflate_or_fail(stream, data.size()) == data) << name << " " << label;
            // One byte short of the stream's end always fails.
            if (!stream.empty()) {
                EXPECT_EQ(inflate_or_fail(stream.substr(0, stream.size() - 1), data.size()), "<failed>")
                    << name << " " << label;
            }
        }
    }
}

TEST(ModZipHuffman, BuildsOnlyUsableCodes) {
    struct Case {
        const char* what;
        std::vector<uint8_t> lengths;
        bool ok;
        std::vector<uint16_t> symbols;
    };
    const Case cases[] = {
        {"ordered by length, then symbol", {3, 3, 3, 3, 3, 2, 4, 4}, true, {5, 0, 1, 2, 3, 4, 6, 7}},
        {"an incomplete code", {0, 1, 0}, true, {1}},
        {"unused symbols are left out", {2, 0, 2, 0, 2, 2}, true, {0, 2, 4, 5}},
        {"every length zero", {0, 0, 0}, false, {}},
        {"an empty list", {}, false, {}},
        {"a length above 15", {1, 16}, false, {}},
        {"over-subscribed", {1, 1, 1}, false, {}},
        {"over-subscribed at a deeper length", {1, 2, 3, 3, 3}, false, {}},
    };
    for (const Case& c : cases) {
        DeflateHuffman code;
        EXPECT_EQ(build_huffman(c.lengths, code), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(code.symbols, c.symbols) << c.what;
        }
    }
}

// The first failure of reading an archive file whole: the file, its
// directory, then each file entry in order. "" when all of it reads.
std::string first_failure(const fs::path& path, std::vector<ZipEntry>* entries_out = nullptr) {
    std::string bytes, error;
    if (!read_file(path, bytes, &error)) return error;
    std::vector<ZipEntry> entries;
    if (!read_zip_directory(bytes, entries, &error)) return error;
    for (const ZipEntry& entry : entries) {
        if (entry.directory) continue;
        std::string data;
        if (!read_zip_entry(bytes, entry, data, &error)) return error;
        if (data.size() != entry.uncompressed_size) return "size mismatch";
    }
    if (entries_out) *entries_out = entries;
    return "";
}

TEST(ModZipReader, CraftedArchives) {
    const std::string text = text_like(5000, 3);
    auto one = [](Item item) { return Archive({std::move(item)}).bytes(); };
    auto commented = [](size_t comment_bytes) {
        Archive a;
        a.comment.assign(comment_bytes, 'c');
        return a.bytes();
    };
    auto entries = [](uint16_t count) {
        Archive a;
        a.count = count;
        return a.bytes();
    };
    auto directory_past_end = [] {
        Archive a({Item("a.txt", "abc")});
        // Wraps to a small number if summed in 32 bits.
        a.directory_offset = 0xFFFFFFF0u;
        a.directory_size = 0x20;
        return a.bytes();
    };
    auto truncated_name = [] {
        std::string bytes = Archive({Item("a.txt", "abc")}).bytes();
        // The directory's only record claims a name longer than the rest.
        const size_t record = bytes.size() - 22 - 46 - 5;
        bytes[record + 28] = char(0xFF);
        return bytes;
    };
    auto payload_past_end = [] {
        std::string bytes = Archive({Item("a.txt", "abc", 0)}).bytes();
        const size_t record = bytes.size() - 22 - 46 - 5;
        bytes[record + 20] = char(0xFF);  // compressed size 0xFFFF
        bytes[record + 21] = char(0xFF);
        return bytes;
    };
    const uint32_t mib200 = 200u << 20;
    // The ratio depends on how well zlib packs the zeros.
    const std::string zeros = one(Item("zeros.bin", std::string(20u << 20, '\0')));
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;
        uint64_t sparse_size = 0;
    };
    const Case cases[] = {
        {"one byte over the size limit", "", "archive is too large", kModReadFileMaxBytes + 1},
        {"21 bytes", std::string(21, '\0'), "not a ZIP archive"},
        {"22 bytes, no entries", Archive{}.bytes(), ""},
        {"end record before a 65535-byte comment", commented(65535), ""},
        {"end record beyond a 65535-byte comment", commented(65536), "ZIP end record is missing"},
        {"no end record", std::string(100, 'x'), "ZIP end record is missing"},
        {"4097 entries", entries(4097), "ZIP central directory is invalid"},
        {"directory offset plus size past the end", directory_past_end(), "ZIP central directory is invalid"},
        {"record signature missing", entries(1), "ZIP entry record is invalid"},
        {"encrypted, with method 12", one(Item("a.txt", "abc", 12).with_flags(1)),
         "encrypted ZIP entries are not supported"},
        {"method 12", one(Item("a.txt", "abc", 12)), "ZIP compression method is not supported"},
        {"name past the end", truncated_name(), "ZIP entry name is truncated"},
        {"unsafe directory last",
         Archive({Item("ok.txt", "fine"), Item("..\\", "", 0)}).bytes(), "unsafe ZIP path: ../"},
        {"absolute name", one(Item("/etc/passwd", "x")), "unsafe ZIP path: /etc/passwd"},
        {"name with a NUL byte", one(Item(std::string("a.txt\0.png", 10), "x")),
         "unsafe ZIP path: " + std::string("a.txt\0.png", 10)},
        {"empty name", one(Item("", "x")), "unsafe ZIP path: "},
        {"a second manifest.toml", Archive({Item("manifest.toml", "id = 1"), Item("manifest.toml", "id = 2")}).bytes(),
         "duplicate ZIP entry: manifest.toml"},
        {"one name spelt two ways", Archive({Item("a/b.txt", "x"), Item("a/./b.txt", "y")}).bytes(),
         "duplicate ZIP entry: a/./b.txt"},
        {"a folder and a file of one name", Archive({Item("a/", "", 0), Item("a", "y")}).bytes(),
         "duplicate ZIP entry: a"},
        {"a symbolic link", one(Item("link", "/etc/passwd", 0).with_unix_mode(0120777)),
         "ZIP entry is a symbolic link: link"},
        {"a link made on macOS", one(Item("link", "/etc/passwd", 0).made_on(19, 0120755u << 16)),
         "ZIP entry is a symbolic link: link"},
        {"a link made on an unnamed host", one(Item("link", "/etc/passwd", 0).made_on(30, 0120755u << 16)),
         "ZIP entry is a symbolic link: link"},
        {"a Windows reparse point", one(Item("link", "C:\\x", 0).made_on(10, 0x420)),
         "ZIP entry is a symbolic link: link"},
        {"a Unix regular file", one(Item("file", "data", 0).with_unix_mode(0100644)), ""},
        {"a Windows archived file", one(Item("file", "data", 0).made_on(10, 0x20)), ""},
        {"a macOS regular file", one(Item("file", "data", 0).made_on(19, 0100644u << 16)), ""},
        {"20 MiB of zeros in a few KiB", zeros,
         "ZIP archive expands " + std::to_string((20u << 20) / zeros.size()) +
             " times its size; refused as a decompression bomb"},
        {"a high ratio under the floor", one(Item("zeros.bin", std::string(4u << 20, '\0'))), ""},
        {"two entries of 200 MiB",
         Archive({Item("a").with_size(mib200), Item("b").with_size(mib200)}).bytes(),
         "expanded archive exceeds the size limit"},
        {"local header out of place", one(Item("a.txt", "abc").with_local_offset(7)), "ZIP local entry is invalid"},
        {"local header past the end", one(Item("a.txt", "abc").with_local_offset(0xFFFFFFF0u)),
         "ZIP local entry is invalid"},
        {"payload past the end", payload_past_end(),
         "ZIP entry payload is invalid"},
        {"stored with two sizes", one(Item("a.txt", "abc", 0).with_size(4)), "stored ZIP entry has inconsistent size"},
        {"stream that does not inflate", one(Item("d/a.txt", "abc").with_payload(std::string("\xff\xff", 2))),
         "cannot inflate ZIP entry: d/a.txt"},
        {"deflated, bad checksum", one(Item("a.txt", text).with_crc(1234)), "ZIP entry checksum failed: a.txt"},
        {"stored, bad checksum", one(Item("s.txt", "abc", 0).with_crc(1234)), "ZIP entry checksum failed: s.txt"},
    };
    kxtest::TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        const fs::path path = dir.write("case" + std::to_string(n++) + ".zip", c.bytes);
        if (c.sparse_size) fs::resize_file(path, c.sparse_size);
        EXPECT_EQ(first_failure(path), c.error) << c.what;
        fs::remove(path);
    }
}

TEST(ModZipReader, NamesAndDirectories) {
    const std::string text = text_like(20000, 4);
    Archive a({Item("a\\b.txt", "stored bytes", 0), Item("sub\\", "", 0), Item("deep/er/c.txt", text),
               Item("empty.bin", "", 8)});
    kxtest::TempDir dir;
    std::vector<ZipEntry> entries;
    ASSERT_EQ(first_failure(dir.write("a.zip", a.bytes()), &entries), "");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "a/b.txt");
    EXPECT_FALSE(entries[0].directory);
    EXPECT_EQ(entries[1].name, "sub/");
    EXPECT_TRUE(entries[1].directory);
    EXPECT_EQ(entries[2].method, 8);
    EXPECT_EQ(entries[2].uncompressed_size, text.size());

    std::string bytes = a.bytes(), data, error;
    ASSERT_TRUE(read_zip_entry(bytes, entries[2], data, &error)) << error;
    EXPECT_TRUE(data == text);
}

}  // namespace
