// Runs a fuzz target without libFuzzer: each file named on the command line
// is one input; with no files, a fixed number of pseudo-random inputs (built
// from a fixed seed, so a failure repeats) is run instead.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            std::FILE* f = std::fopen(argv[i], "rb");
            if (!f) {
                std::fprintf(stderr, "cannot open %s\n", argv[i]);
                return 1;
            }
            std::vector<uint8_t> data;
            int c;
            while ((c = std::fgetc(f)) != EOF) data.push_back(uint8_t(c));
            std::fclose(f);
            LLVMFuzzerTestOneInput(data.data(), data.size());
        }
        return 0;
    }
    const char* runs_env = std::getenv("KX_FUZZ_RUNS");
    const long runs = runs_env ? std::strtol(runs_env, nullptr, 10) : 3000;
    uint64_t x = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    // Lengths near the ones the readers accept, and small ones.
    static const size_t lengths[] = {0, 1, 3, 5, 9, 13, 64, 3332, 3333, 6476, 6477, 5433, 8577, 4000};
    std::vector<uint8_t> data;
    for (long r = 0; r < runs; ++r) {
        size_t len = lengths[next() % (sizeof(lengths) / sizeof(lengths[0]))] + 1;
        if (next() % 4 == 0) len = 1 + next() % 64;
        data.resize(len);
        for (auto& b : data) b = uint8_t(next());
        // Mostly sparse edits over valid sections.
        if (data.size() > 3 && next() % 2) {
            data[0] = uint8_t((data[0] & ~3u) | 1);
            for (size_t i = 3; i < data.size(); ++i)
                if (next() % 16) data[i] = 0;
        }
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    return 0;
}
