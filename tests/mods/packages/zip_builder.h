// Package archives built in memory for the archive reader's and installer's
// tests and the fuzz seeds: raw DEFLATE streams from zlib, and ZIP files
// whose every field a case can bend.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kxtest::zip {

// `data` as one raw DEFLATE stream (no zlib header) at a level and strategy.
inline std::string raw_deflate(const std::string& data, int level = 6, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    return out;
}

struct Item {
    Item(std::string entry_name, std::string entry_data = "", uint16_t entry_method = 8)
        : name(std::move(entry_name)), data(std::move(entry_data)), method(entry_method) {}
    // What the headers would say instead of the honest values.
    Item& with_flags(uint16_t v) { flags = v; return *this; }
    Item& with_payload(std::string v) { payload = std::move(v); return *this; }
    Item& with_crc(uint32_t v) { crc = v; return *this; }
    Item& with_size(uint32_t v) { uncompressed_size = v; return *this; }
    Item& with_local_offset(uint32_t v) { local_offset = v; return *this; }
    // Made on Unix, with this st_mode in the external attributes.
    Item& with_unix_mode(uint32_t mode) { return made_on(3, mode << 16); }
    // Made on `host` ("version made by" high byte) with these attributes.
    Item& made_on(uint16_t host, uint32_t attributes) {
        made_by = uint16_t(host << 8 | 20);
        external = attributes;
        return *this;
    }

    std::string name;
    std::string data;
    // 0 stored, 8 deflate; anything else is written as it stands.
    uint16_t method = 8;
    uint16_t flags = 0;
    std::optional<std::string> payload;
    std::optional<uint32_t> crc;
    std::optional<uint32_t> uncompressed_size;
    std::optional<uint32_t> local_offset;
    uint16_t made_by = 20;
    uint32_t external = 0;
};

inline void put16(std::string& b, uint32_t v) {
    b.push_back(char(v & 0xFF));
    b.push_back(char((v >> 8) & 0xFF));
}
inline void put32(std::string& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

struct Archive {
    Archive(std::vector<Item> entries = {}) : items(std::move(entries)) {}

    std::vector<Item> items;
    std::string comment;
    std::optional<uint16_t> count;
    std::optional<uint32_t> directory_offset;
    std::optional<uint32_t> directory_size;

    std::string bytes() const {
        std::string out;
        std::vector<uint32_t> offsets;
        std::vector<std::string> payloads;
        for (const Item& item : items) {
            offsets.push_back(uint32_t(out.size()));
            payloads.push_back(item.payload ? *item.payload
                               : item.method == 8 ? raw_deflate(item.data)
                                                  : item.data);
            put32(out, 0x04034b50u);
            put16(out, 20);
            put16(out, item.flags);
            put16(out, item.method);
            put32(out, 0);
            put32(out, 0);  // the reader takes CRC and sizes from the directory
            put32(out, 0);
            put32(out, 0);
            put16(out, uint32_t(item.name.size()));
            put16(out, 0);
            out += item.name;
            out += payloads.back();
        }
        const uint32_t directory = uint32_t(out.size());
        for (size_t i = 0; i < items.size(); ++i) {
            const Item& item = items[i];
            put32(out, 0x02014b50u);
            put16(out, item.made_by);
            put16(out, 20);
            put16(out, item.flags);
            put16(out, item.method);
            put32(out, 0);
            put32(out, item.crc ? *item.crc : uint32_t(crc32(0, reinterpret_cast<const Bytef*>(item.data.data()),
                                                             uInt(item.data.size()))));
            put32(out, uint32_t(payloads[i].size()));
            put32(out, item.uncompressed_size ? *item.uncompressed_size : uint32_t(item.data.size()));
            put16(out, uint32_t(item.name.size()));
            put16(out, 0);
            put16(out, 0);
            put16(out, 0);
            put16(out, 0);
            put32(out, item.external);
            put32(out, item.local_offset ? *item.local_offset : offsets[i]);
            out += item.name;
        }
        const uint32_t size = uint32_t(out.size()) - directory;
        put32(out, 0x06054b50u);
        put16(out, 0);
        put16(out, 0);
        put16(out, count ? *count : uint32_t(items.size()));
        put16(out, count ? *count : uint32_t(items.size()));
        put32(out, directory_size ? *directory_size : size);
        put32(out, directory_offset ? *directory_offset : directory);
        put16(out, uint32_t(comment.size() & 0xFFFF));
        out += comment;
        return out;
    }
};

}  // namespace kxtest::zip
