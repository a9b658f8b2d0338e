// The chat filter over the longest line it takes (1,024 code points) with the
// shipped word list, as every received chat line passes it on the lobby's
// thread. Read the time per line; code points/s is the scan's pace.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "net/transport/account/rnet_chat_filter.h"

namespace chat_filter_bench {

// Ordinary chat with a few masked words, stretched and accented letters and
// some Cyrillic: 1,024 code points.
std::string full_line() {
    const std::string piece = "gg wp, that was a shiiit round! caf\xC3\xA9 \xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ";
    std::string line;
    int code_points = 0;
    while (code_points < 1024) {
        for (size_t i = 0; i < piece.size() && code_points < 1024;) {
            const unsigned char c = static_cast<unsigned char>(piece[i]);
            const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            line.append(piece, i, n);
            i += n;
            code_points++;
        }
    }
    return line;
}

void BM_ChatFilterFullLine(benchmark::State& state) {
    const std::string line = full_line();
    char buffer[4096];
    int spans = 0;
    for (auto _ : state) {
        std::memcpy(buffer, line.c_str(), line.size() + 1);
        spans = rnet_chat_filter_apply(buffer, sizeof buffer);
        benchmark::DoNotOptimize(buffer);
    }
    if (spans == 0) state.SkipWithError("the line should have masked words");
    state.SetItemsProcessed(int64_t(state.iterations()) * 1024);
}
BENCHMARK(BM_ChatFilterFullLine);

}  // namespace chat_filter_bench
