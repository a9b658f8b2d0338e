// Runs a fuzz target without libFuzzer. Given a folder (the target's seed
// corpus), it runs every input in it and then mutations of them - byte
// flips, truncations, splices of two inputs, inserted and overwritten runs,
// pseudo-random from a fixed seed, so a failure repeats - up to
// KX_FUZZ_RUNS inputs in all (3000 by default). Given files, it runs each
// once. With neither, it runs pseudo-random inputs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

uint64_t s_x = 0x9E3779B97F4A7C15ull;
uint64_t next() {
    s_x ^= s_x << 13;
    s_x ^= s_x >> 7;
    s_x ^= s_x << 17;
    return s_x;
}
size_t below(size_t n) { return n ? size_t(next() % n) : 0; }

bool read_file(const std::string& path, Bytes& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

void run(const Bytes& b) { LLVMFuzzerTestOneInput(b.data(), b.size()); }

// One to four edits of one kind or another; the first byte (which most
// targets read as a selector) is changed less often than the rest.
Bytes mutate(const std::vector<Bytes>& corpus) {
    Bytes b = corpus[below(corpus.size())];
    const int edits = 1 + int(below(4));
    for (int e = 0; e < edits; ++e) {
        switch (below(7)) {
            case 0:
            case 1:  // flip bits
                if (!b.empty()) {
                    const size_t at = b.size() > 1 && below(4) ? 1 + below(b.size() - 1) : below(b.size());
                    b[at] ^= uint8_t(1u << below(8));
                }
                break;
            case 2:  // set a byte to an interesting value
                if (!b.empty()) {
                    static const uint8_t values[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0x20, 0x0A, 0x22, 0x5B};
                    b[below(b.size())] = values[below(sizeof values)];
                }
                break;
            case 3:  // truncate
                b.resize(below(b.size() + 1));
                break;
            case 4: {  // splice: the head of this one, the tail of another
                const Bytes& other = corpus[below(corpus.size())];
                const size_t cut = below(b.size() + 1);
                const size_t from = below(other.size() + 1);
                b.resize(cut);
                b.insert(b.end(), other.begin() + std::ptrdiff_t(from), other.end());
                break;
            }
            case 5: {  // insert a short run of random bytes
                const size_t at = below(b.size() + 1);
                Bytes run(1 + below(16));
                for (auto& c : run) c = uint8_t(next());
                b.insert(b.begin() + std::ptrdiff_t(at), run.begin(), run.end());
                break;
            }
            default:  // overwrite a run with one of the input's own bytes
                if (!b.empty()) {
                    const size_t at = below(b.size());
                    const size_t len = std::min(b.size() - at, 1 + below(32));
                    std::fill_n(b.begin() + std::ptrdiff_t(at), len, b[below(b.size())]);
                }
                break;
        }
    }
    return b;
}

int run_corpus(const std::string& folder, long runs) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.is_regular_file()) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    std::vector<Bytes> corpus;
    for (const std::string& n : names) {
        Bytes b;
        if (!read_file(n, b)) {
            std::fprintf(stderr, "cannot read %s\n", n.c_str());
            return 1;
        }
        run(b);
        corpus.push_back(std::move(b));
    }
    if (corpus.empty()) {
        std::fprintf(stderr, "no inputs in %s\n", folder.c_str());
        return 1;
    }
    for (long r = long(corpus.size()); r < runs; ++r) run(mutate(corpus));
    return 0;
}

int run_random(long runs) {
    // Lengths near the ones the snapshot readers accept, and small ones.
    static const size_t lengths[] = {0, 1, 3, 5, 9, 13, 64, 3332, 3333, 6476, 6477, 5433, 8577, 4000};
    Bytes data;
    for (long r = 0; r < runs; ++r) {
        size_t len = lengths[next() % (sizeof(lengths) / sizeof(lengths[0]))] + 1;
        if (next() % 4 == 0) len = 1 + next() % 64;
        data.resize(len);
        for (auto& b : data) b = uint8_t(next());
        run(data);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* runs_env = std::getenv("KX_FUZZ_RUNS");
    const long runs = runs_env ? std::strtol(runs_env, nullptr, 10) : 3000;
    if (argc == 2 && std::filesystem::is_directory(argv[1])) return run_corpus(argv[1], runs);
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            Bytes b;
            if (!read_file(argv[i], b)) {
                std::fprintf(stderr, "cannot open %s\n", argv[i]);
                return 1;
            }
            run(b);
        }
        return 0;
    }
    return run_random(runs);
}
