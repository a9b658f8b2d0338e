// DEFLATE decoding of package archives: MB/s of output (bytes_per_second)
// over 64 MiB of text-like data that zlib compressed at its default level.
// Target: at least 30 MB/s, codes being decoded one bit at a time.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>

#include "mods/packages/mod_zip.h"

namespace {

constexpr size_t kBytes = size_t(64) << 20;

struct Input {
    std::string plain;
    std::string deflated;
};

const Input& input() {
    static const Input in = [] {
        static const char* words[] = {
            "the ",     "package ", "feature ", "option ",  "texture ", "overlay ", "version ", "disc ",
            "patch ",   "enabled ", "default ", "choice ",  "label ",   "when ",    "offset ",  "replace ",
            "a ",       "of ",      "to ",      "and ",     "in ",      "is ",      "for ",     "with ",
            "game ",    "menu ",    "screen ",  "player ",  "sound ",   "music ",   "speed ",   "frame ",
            "= ",       "\"",       "\n",       "[[",       "]]\n",     ", ",       ". ",       "# "};
        Input made;
        std::mt19937 rng(12345);
        made.plain.reserve(kBytes + 64);
        while (made.plain.size() < kBytes) {
            const uint32_t r = rng();
            if (r % 11 == 0) made.plain += std::to_string(r % 4096) + " ";
            else made.plain += words[r % (sizeof words / sizeof words[0])];
        }
        made.plain.resize(kBytes);
        z_stream z{};
        deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        made.deflated.resize(deflateBound(&z, uLong(kBytes)));
        z.next_in = reinterpret_cast<Bytef*>(made.plain.data());
        z.avail_in = uInt(kBytes);
        z.next_out = reinterpret_cast<Bytef*>(made.deflated.data());
        z.avail_out = uInt(made.deflated.size());
        deflate(&z, Z_FINISH);
        made.deflated.resize(z.total_out);
        deflateEnd(&z);
        return made;
    }();
    return in;
}

void BM_Inflate_Text64MiB(benchmark::State& st) {
    const Input& in = input();
    std::string out;
    for (auto _ : st) {
        const bool ok = KestrixV4::inflate_deflate(reinterpret_cast<const uint8_t*>(in.deflated.data()),
                                                   in.deflated.size(), kBytes, out);
        if (!ok || out != in.plain) st.SkipWithError("decoded bytes differ");
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_Inflate_Text64MiB)->Unit(benchmark::kMillisecond);

}  // namespace
