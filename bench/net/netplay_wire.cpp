// Encoding and decoding of netplay datagrams, done for every datagram on the
// emulation thread. Read the time per frame: decoding the 1,200-byte frame
// (the largest a peer may send) should stay under 2 us; bytes/s is the
// checksum's pace.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "net/transport/rnet_proto.h"

namespace {

constexpr uint32_t kSid = 0x1234;

// 21 entries of 32 bytes: the 820-byte INPUT, the largest.
const std::vector<rnet_input_frame>& full_inputs() {
    static const std::vector<rnet_input_frame> v = [] {
        std::vector<rnet_input_frame> e(21);
        for (size_t i = 0; i < e.size(); ++i) {
            e[i].tick = 1000 + uint32_t(i);
            e[i].length = 32;
            std::memset(e[i].payload, int(i), 32);
            e[i].valid = 1;
        }
        return e;
    }();
    return v;
}

const std::vector<uint8_t>& chunk_data() {
    static const std::vector<uint8_t> d = [] {
        std::vector<uint8_t> v(kRnetMaxChunk);
        for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 31 + 7);
        return v;
    }();
    return d;
}

std::vector<uint8_t> input_frame() {
    std::vector<uint8_t> f(kRnetMaxDatagram);
    f.resize(size_t(rnet_proto_encode_input(f.data(), f.size(), kRnetMagic, kSid, 1, 0, 999, full_inputs().data(),
                                            int(full_inputs().size()))));
    return f;
}

std::vector<uint8_t> chunk_frame(size_t padded_to) {
    std::vector<uint8_t> f(kRnetMaxDatagram);
    const int n = rnet_proto_encode_state_chunk(f.data(), f.size(), kRnetMagic, kSid, 1, 7, 0, chunk_data().data(),
                                                chunk_data().size());
    // Bytes after a STATE_CHUNK's data are ignored: pad it to the limit.
    const size_t len = padded_to > size_t(n) ? padded_to : size_t(n);
    if (len > size_t(n)) {
        std::memset(f.data() + n - 4, 0, len - size_t(n) + 4);
        const uint32_t sum = rnet_proto_checksum(f.data(), len - 4);
        std::memcpy(f.data() + len - 4, &sum, 4);
    }
    f.resize(len);
    return f;
}

void BM_EncodeInput820(benchmark::State& st) {
    std::vector<uint8_t> buf(kRnetMaxDatagram);
    int n = 0;
    for (auto _ : st) {
        n = rnet_proto_encode_input(buf.data(), buf.size(), kRnetMagic, kSid, 1, 0, 999, full_inputs().data(), 21);
        benchmark::DoNotOptimize(buf.data());
    }
    if (n != 820) st.SkipWithError("not 820 bytes");
    st.SetBytesProcessed(int64_t(st.iterations()) * 820);
}
BENCHMARK(BM_EncodeInput820);

void decode(benchmark::State& st, const std::vector<uint8_t>& f) {
    static rnet_msg m;
    int r = 0;
    for (auto _ : st) {
        r |= rnet_proto_decode(f.data(), f.size(), kRnetMagic, &m);
        benchmark::DoNotOptimize(&m);
    }
    if (r != 0) st.SkipWithError("frame refused");
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(f.size()));
}

void BM_DecodeInput820(benchmark::State& st) { decode(st, input_frame()); }
BENCHMARK(BM_DecodeInput820);

void BM_EncodeStateChunkFull(benchmark::State& st) {
    std::vector<uint8_t> buf(kRnetMaxDatagram);
    int n = 0;
    for (auto _ : st) {
        n = rnet_proto_encode_state_chunk(buf.data(), buf.size(), kRnetMagic, kSid, 1, 7, 0, chunk_data().data(),
                                          chunk_data().size());
        benchmark::DoNotOptimize(buf.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * n);
}
BENCHMARK(BM_EncodeStateChunkFull);

void BM_DecodeStateChunkFull(benchmark::State& st) { decode(st, chunk_frame(0)); }
BENCHMARK(BM_DecodeStateChunkFull);

void BM_Decode1200ByteFrame(benchmark::State& st) { decode(st, chunk_frame(kRnetMaxDatagram)); }
BENCHMARK(BM_Decode1200ByteFrame);

}  // namespace
