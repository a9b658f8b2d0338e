// A valid resident pack of three files, two blobs and one derived entry, as
// the pack writer leaves it: the seed of the pack fuzz target and its corpus.
#pragma once
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cdrom/resident_pack.h"

namespace kxfuzz {

// Writes the pack at `scratch` (removed again) and returns its bytes.
inline std::vector<uint8_t> resident_pack_seed(const std::string& scratch) {
    PSXResidentPack pack;
    PSXResidentSink sink;
    sink.pack = &pack;
    const std::vector<uint8_t> a(4096, 0x11), b(2048, 0x22);
    const uint32_t ba = resident::add_blob(sink, a.data(), uint32_t(a.size()), nullptr, nullptr);
    const uint32_t bb = resident::add_blob(sink, b.data(), uint32_t(b.size()), nullptr, nullptr);
    pack.files = {{24, 4000, 4096, 1, ba}, {40, 2048, 2048, 0, bb}, {30, 100, 2048, 0, bb}};
    resident::ResidentDerived d{};
    d.file = 1;
    d.tag = 7;
    d.blob = bb;
    pack.derived.push_back(d);
    resident::Digest key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i * 7 + 1);
    std::string error;
    if (!resident::write_pack(pack, key, scratch, &error)) __builtin_trap();
    std::ifstream in(scratch, std::ios::binary);
    std::vector<uint8_t> out{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    std::remove(scratch.c_str());
    return out;
}

}  // namespace kxfuzz
