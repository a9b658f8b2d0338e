// Disc identification with and without the CRC-32 pass: a 650 MB raw image
// behind a cue sheet, and a CHD. The raw image is written sparse after its
// file system (the pass reads it through the page cache like any other
// file), so setting it up costs no disk time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_chdman.h"
#include "cdrom/disc_identity.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kBigBytes = 650ull << 20;
constexpr uint32_t kBigSectors = static_cast<uint32_t>(kBigBytes / 2352);
constexpr uint32_t kChdSectors = 20000;  // about 47 MB

void put_both32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(v >> (8 * i));
        at[7 - i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void put_record(uint8_t* at, const char* id, std::size_t n, uint32_t lba, uint32_t size, bool dir) {
    at[0] = static_cast<uint8_t>(33 + n + (n % 2 == 0 ? 1 : 0));
    put_both32(at + 2, lba);
    put_both32(at + 10, size);
    at[25] = dir ? 2 : 0;
    at[32] = static_cast<uint8_t>(n);
    std::memcpy(at + 33, id, n);
}

// Sectors 0-19 of a raw Mode 2 disc: descriptor, root with SYSTEM.CNF.
void write_head(std::ofstream& out) {
    static const char kCnf[] = "BOOT = cdrom:\\SLUS_012.34;1\r\nTCB = 4\r\nEVENT = 10\r\n";
    for (uint32_t lba = 0; lba < 20; ++lba) {
        uint8_t s[2352] = {};
        std::memset(s + 1, 0xFF, 10);
        s[15] = 2;
        uint8_t* u = s + 24;
        if (lba == 16) {
            u[0] = 1;
            std::memcpy(u + 1, "CD001", 5);
            u[6] = 1;
            std::memset(u + 40, ' ', 32);
            std::memcpy(u + 40, "BENCH DISC", 10);
            put_record(u + 156, "\0", 1, 18, 2048, true);
        } else if (lba == 18) {
            put_record(u, "SYSTEM.CNF;1", 12, 19, sizeof kCnf - 1, false);
        } else if (lba == 19) {
            std::memcpy(u, kCnf, sizeof kCnf - 1);
        }
        out.write(reinterpret_cast<const char*>(s), sizeof s);
    }
}

struct Images {
    fs::path dir;
    std::string cue;
    std::string chd;  // empty when chdman is missing

    Images() {
        dir = fs::temp_directory_path() / ("kx-bench-ident-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        auto make = [&](const std::string& stem, uint64_t sectors) {
            {
                std::ofstream bin(dir / (stem + ".bin"), std::ios::binary);
                write_head(bin);
            }
            fs::resize_file(dir / (stem + ".bin"), sectors * 2352);
            std::ofstream(dir / (stem + ".cue"))
                << "FILE \"" << stem << ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
            return (dir / (stem + ".cue")).string();
        };
        cue = make("big", kBigSectors);
        const std::string small = make("small", kChdSectors);
        const std::string out = (dir / "small.chd").string();
        if (kx_bench_run_chdman({"createcd", "-i", small, "-o", out, "-f"})) chd = out;
    }
    ~Images() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Images& images() {
    static Images im;
    return im;
}

void identify(benchmark::State& state, const std::string& path, uint64_t bytes) {
    if (path.empty()) {
        state.SkipWithError("chdman (Debian mame-tools) is not installed");
        return;
    }
    const bool crc = state.range(0) != 0;
    for (auto _ : state) {
        KestrixV4::DiscIdentity id = KestrixV4::identify_disc(path, "", 0, false, crc, nullptr);
        if (id.serial != "SLUS-01234" || id.crc_computed != crc) {
            state.SkipWithError("identification failed");
            return;
        }
        benchmark::DoNotOptimize(id);
    }
    if (crc) state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_IdentifyCue650MB(benchmark::State& state) {
    identify(state, images().cue, uint64_t{kBigSectors} * 2352);
}

void BM_IdentifyCHD(benchmark::State& state) {
    identify(state, images().chd, uint64_t{kChdSectors} * 2352);
}

BENCHMARK(BM_IdentifyCue650MB)->Arg(0)->Arg(1)->ArgName("crc")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdentifyCHD)->Arg(0)->Arg(1)->ArgName("crc")->Unit(benchmark::kMillisecond);

}  // namespace
