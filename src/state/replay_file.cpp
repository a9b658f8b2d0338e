// Replay files: the writer and the reader. The reader takes outside bytes:
// every size is checked against the file before it is used, and a damaged
// file is refused whole.
#include "state/replay_file.h"

#include <string.h>
#include <xxhash.h>
#include <zstd.h>

#include <filesystem>

#include "base/byte_order.h"
#include "base/file_util.h"

namespace {

constexpr char kMagic[8] = {'P', 'S', 'X', 'R', 'T', 'I', '3', '\0'};
constexpr uint32_t kVersion = 3;
constexpr uint32_t kRecordBytes = 12;
constexpr size_t kHeaderBytes = 28;
constexpr size_t kEntryHeadBytes = 8;
constexpr uint32_t kMaxThumbSide = 512;
constexpr int kStateLevel = 3;

void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void entry(std::vector<uint8_t>& b, uint32_t tag, const uint8_t* data, size_t n) {
    put32(b, tag);
    put32(b, uint32_t(n));
    b.insert(b.end(), data, data + n);
    while (b.size() % 4) b.push_back(0);
}

// XXH64 of the file with the digest entry's payload taken as zero.
uint64_t file_digest(const uint8_t* data, size_t size, size_t digest_at) {
    XXH3_state_t* st = XXH3_createState();
    XXH3_64bits_reset(st);
    XXH3_64bits_update(st, data, digest_at);
    const uint8_t zero[8] = {};
    XXH3_64bits_update(st, zero, sizeof zero);
    XXH3_64bits_update(st, data + digest_at + 8, size - digest_at - 8);
    const uint64_t h = XXH3_64bits_digest(st);
    XXH3_freeState(st);
    return h;
}

bool fail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

}  // namespace

bool replay_name_valid(const std::string& name) {
    if (name.empty() || name.size() > kReplayMaxNameBytes) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

std::vector<uint8_t> replay_file_encode(const ReplayFile& f) {
    std::vector<uint8_t> ext;
    if (f.power_on) entry(ext, kReplayTagPowerOn, nullptr, 0);
    if (!f.power_on && !f.start_state.empty()) {
        std::vector<uint8_t> z(ZSTD_compressBound(f.start_state.size()) + 4);
        const size_t got = ZSTD_compress(z.data() + 4, z.size() - 4, f.start_state.data(), f.start_state.size(),
                                         kStateLevel);
        z.resize(ZSTD_isError(got) ? 4 : got + 4);
        put_le32(z.data(), uint32_t(f.start_state.size()));
        entry(ext, kReplayTagStartState, z.data(), z.size());
        const uint8_t input[6] = {uint8_t(f.start_buttons), uint8_t(f.start_buttons >> 8), f.start_analog[0],
                                  f.start_analog[1], f.start_analog[2], f.start_analog[3]};
        entry(ext, kReplayTagStartInput, input, sizeof input);
    }
    if (!f.name.empty()) entry(ext, kReplayTagName, reinterpret_cast<const uint8_t*>(f.name.data()), f.name.size());
    if (!f.product.empty())
        entry(ext, kReplayTagProduct, reinterpret_cast<const uint8_t*>(f.product.data()), f.product.size());
    if (f.thumb_w && f.thumb_h && f.thumb.size() == size_t(f.thumb_w) * f.thumb_h) {
        std::vector<uint8_t> t;
        put16(t, f.thumb_w);
        put16(t, f.thumb_h);
        for (uint32_t p : f.thumb) put32(t, p);
        entry(ext, kReplayTagThumb, t.data(), t.size());
    }
    const uint8_t zero[8] = {};
    entry(ext, kReplayTagDigest, zero, sizeof zero);

    std::vector<uint8_t> b(kMagic, kMagic + sizeof kMagic);
    put32(b, kVersion);
    put32(b, kRecordBytes);
    put32(b, uint32_t(f.records.size()));
    put32(b, 0);
    put32(b, uint32_t(ext.size()));
    b.insert(b.end(), ext.begin(), ext.end());
    for (const ReplayRecord& r : f.records) {
        put16(b, r.buttons);
        b.insert(b.end(), r.analog, r.analog + 4);
        put16(b, 0);
        put32(b, r.digest);
    }
    const size_t digest_at = kHeaderBytes + ext.size() - 8;
    const uint64_t h = file_digest(b.data(), b.size(), digest_at);
    put_le32(b.data() + digest_at, uint32_t(h));
    put_le32(b.data() + digest_at + 4, uint32_t(h >> 32));
    return b;
}

bool replay_file_decode(const uint8_t* data, size_t size, ReplayFile* out, std::string* error) {
    if (!out) return fail(error, "nowhere to read the replay into");
    *out = ReplayFile{};
    if (!data || size < kHeaderBytes) return fail(error, "the replay file is truncated");
    if (size > kReplayMaxFileBytes) return fail(error, "the replay file is larger than 64 MiB");
    if (memcmp(data, kMagic, sizeof kMagic) != 0) return fail(error, "not a replay file");
    if (le32(data + 8) != kVersion) return fail(error, "the replay file's version is not 3");
    if (le32(data + 12) != kRecordBytes) return fail(error, "the replay file's records are not 12 bytes");
    const uint32_t count = le32(data + 16);
    if (count > kReplayMaxRecords) return fail(error, "the replay holds more than 1,000,000 frames");
    if (le32(data + 20) != 0) return fail(error, "the replay file's flags are not 0");
    const uint32_t ext_size = le32(data + 24);
    if (ext_size % 4 || ext_size > kReplayMaxExtensionBytes)
        return fail(error, "the replay file's extension area is malformed");
    const uint64_t want = uint64_t(kHeaderBytes) + ext_size + uint64_t(count) * kRecordBytes;
    if (size < want) return fail(error, "the replay file is truncated");
    if (size > want) return fail(error, "the replay file has bytes past its last frame");

    // Find the digest first: nothing is believed before it matches.
    const uint8_t* ext = data + kHeaderBytes;
    size_t digest_at = 0;
    for (size_t pos = 0; pos + kEntryHeadBytes <= ext_size;) {
        const uint32_t tag = le32(ext + pos);
        const uint64_t len = le32(ext + pos + 4);
        const uint64_t padded = (len + 3) & ~uint64_t(3);
        if (pos + kEntryHeadBytes + padded > ext_size) return fail(error, "a replay file entry runs past its area");
        if (tag == kReplayTagDigest && len == 8) digest_at = kHeaderBytes + pos + kEntryHeadBytes;
        pos += kEntryHeadBytes + size_t(padded);
    }
    if (!digest_at) return fail(error, "the replay file has no digest");
    const uint64_t h = file_digest(data, size, digest_at);
    if (le32(data + digest_at) != uint32_t(h) || le32(data + digest_at + 4) != uint32_t(h >> 32))
        return fail(error, "the replay file is damaged (its digest does not match)");

    bool has_state = false, has_input = false;
    for (size_t pos = 0; pos + kEntryHeadBytes <= ext_size;) {
        const uint32_t tag = le32(ext + pos);
        const size_t len = le32(ext + pos + 4);
        const uint8_t* p = ext + pos + kEntryHeadBytes;
        pos += kEntryHeadBytes + ((len + 3) & ~size_t(3));
        switch (tag) {
            case kReplayTagPowerOn: out->power_on = true; break;
            case kReplayTagStartState: {
                if (len < 4) return fail(error, "the replay's start state is truncated");
                const uint32_t raw = le32(p);
                if (raw == 0 || raw > kReplayMaxStateBytes) return fail(error, "the replay's start state is too large");
                const unsigned long long frame = ZSTD_getFrameContentSize(p + 4, len - 4);
                if (frame != raw) return fail(error, "the replay's start state is damaged");
                out->start_state.resize(raw);
                const size_t got = ZSTD_decompress(out->start_state.data(), raw, p + 4, len - 4);
                if (ZSTD_isError(got) || got != raw) return fail(error, "the replay's start state is damaged");
                has_state = true;
                break;
            }
            case kReplayTagStartInput:
                if (len != 6) return fail(error, "the replay's start input is malformed");
                out->start_buttons = le16(p);
                memcpy(out->start_analog, p + 2, 4);
                has_input = true;
                break;
            case kReplayTagName: {
                out->name.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), len));
                if (!replay_name_valid(out->name)) return fail(error, "the replay's name is not 1 to 96 printable bytes");
                break;
            }
            case kReplayTagProduct:
                if (len > kReplayMaxProductBytes) return fail(error, "the replay's identity text is too long");
                out->product.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), len));
                break;
            case kReplayTagThumb: {
                if (len < 4) return fail(error, "the replay's picture is truncated");
                const uint32_t w = le16(p), th = le16(p + 2);
                if (w < 1 || th < 1 || w > kMaxThumbSide || th > kMaxThumbSide || len < 4 + size_t(w) * th * 4)
                    return fail(error, "the replay's picture is malformed");
                out->thumb_w = uint16_t(w);
                out->thumb_h = uint16_t(th);
                out->thumb.resize(size_t(w) * th);
                for (size_t i = 0; i < out->thumb.size(); ++i) out->thumb[i] = le32(p + 4 + 4 * i);
                break;
            }
            default: break;  // entries of other writers
        }
    }
    if (out->power_on == has_state)
        return fail(error, out->power_on ? "the replay names both a power-on start and a start state"
                                         : "the replay has no start");
    if (has_state != has_input) return fail(error, "the replay's start state comes without its input");

    const uint8_t* r = data + kHeaderBytes + ext_size;
    out->records.resize(count);
    for (uint32_t i = 0; i < count; ++i, r += kRecordBytes) {
        ReplayRecord& rec = out->records[i];
        rec.buttons = le16(r);
        memcpy(rec.analog, r + 2, 4);
        if (le16(r + 6) != 0) return fail(error, "a replay frame has flags this version does not know");
        rec.digest = le32(r + 8);
    }
    return true;
}

bool replay_file_read(const std::string& path, ReplayFile* out, std::string* error) {
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) > kReplayMaxFileBytes && !ec)
        return fail(error, "the replay file is larger than 64 MiB");
    std::string bytes;
    std::string why;
    if (!base_read_file(path, bytes, &why, kReplayMaxFileBytes)) {
        if (error) *error = why.empty() ? "the replay file cannot be read" : why;
        return false;
    }
    return replay_file_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out, error);
}

std::string replay_product_value(const std::string& product, const std::string& key) {
    const std::string want = key + "=";
    size_t pos = 0;
    while (pos < product.size()) {
        size_t end = product.find('\n', pos);
        if (end == std::string::npos) end = product.size();
        if (product.compare(pos, want.size(), want) == 0) return product.substr(pos + want.size(), end - pos - want.size());
        pos = end + 1;
    }
    return "";
}
