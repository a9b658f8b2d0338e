// Fuzz target for the netplay datagram decoder: a peer's bytes. The first
// byte's bit 0 asks for the checksum to be rewritten over the rest first, so
// that mutations reach the checks behind it; the rest is the frame, copied
// into a buffer of exactly its size. An accepted frame must keep every count
// within its table and every text terminated.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/transport/rnet_proto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::vector<uint8_t> frame(data + 1, data + size);
    if ((data[0] & 1) && frame.size() >= 4) {
        const uint32_t sum = rnet_proto_checksum(frame.data(), frame.size() - 4);
        for (int i = 0; i < 4; ++i) frame[frame.size() - 4 + size_t(i)] = uint8_t(sum >> (8 * i));
    }
    static rnet_msg m;
    if (rnet_proto_decode(frame.data(), frame.size(), kRnetMagic, &m) != 0) return 0;
    if (m.entry_count > kRnetMaxInputEntries || m.chunk_length > kRnetMaxChunk || m.row_count > kRnetMaxSealRows)
        __builtin_trap();
    if (m.ack_count != 0 && (m.ack_count < 3 || m.ack_count > kRnetMaxAcks)) __builtin_trap();
    for (int i = 0; i < m.entry_count; ++i)
        if (m.entries[i].length > kRnetInputBytes) __builtin_trap();
    if (!std::memchr(m.modset_text, 0, sizeof m.modset_text) || !std::memchr(m.ack_text, 0, sizeof m.ack_text))
        __builtin_trap();
    if (frame.size() < kRnetMinFrame) __builtin_trap();
    return 0;
}
