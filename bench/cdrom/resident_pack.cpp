// Resident packs: read bytes_per_second of BM_LoadPackVerify against
// BM_Sha256Alone over the same bytes (verification should cost no more than
// hashing), and the time of psx_resident_prepare for a 300 MB request, first
// (disc read, hash, cache write) and cached (verify). KX_BENCH_RESIDENT_MB
// changes the request's size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cdrom/mod_disc_files.h"
#include "mods/mod_machine_hooks.h"
#include "cdrom/resident_pack.h"
#include "core/cdrom_regs.h"
#include "core/checksum.h"
#include "exec/abi/psx_resident.h"
#include "support/disc_images.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFiles = 10;

uint32_t request_bytes() {
    const char* mb = std::getenv("KX_BENCH_RESIDENT_MB");
    const long n = mb ? std::strtol(mb, nullptr, 10) : 300;
    return static_cast<uint32_t>(n > 0 && n <= 1500 ? n : 300) * 1000000u;
}

// A mounted disc of ten files that together make the request, and a cache
// folder; both live in one temp folder for the program's life.
struct Setup {
    kxtest::TempDir dir;
    std::vector<std::string> names;
    std::vector<PSXResidentFileSpec> files;
    PSXResidentSpec spec{};
    uint64_t bytes = 0;

    Setup() {
        kxtest::IsoBuilder builder;
        const uint32_t per_file = request_bytes() / kFiles;
        for (uint32_t f = 0; f < kFiles; ++f) {
            std::vector<uint8_t> data(per_file);
            uint32_t x = f + 1;
            for (uint8_t& b : data) {
                x = x * 1103515245u + 12345u;
                b = static_cast<uint8_t>(x >> 16);
            }
            names.push_back("F" + std::to_string(f) + ".BIN");
            builder.add_file(names.back(), std::move(data));
            bytes += per_file;
        }
        {
            const kxtest::IsoImage image = builder.build();
            kxtest::write_raw_image(dir / "d.bin", image.user);
        }
        kxtest::write_text(dir / "d.cue", "FILE d.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
        cdrom_init((dir / "d.cue").c_str());
        ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        ::unsetenv("PSX_RESIDENT_CACHE");
        KestrixV4::mod_runtime_set_test_fingerprint("bench-plan");
        for (const std::string& n : names) files.push_back({n.c_str(), 0, nullptr});
        spec.struct_size = sizeof spec;
        spec.title = "Bench";
        spec.format = "bench";
        spec.files = files.data();
        spec.file_count = kFiles;
    }

    fs::path pack_path() const {
        for (const auto& e : fs::recursive_directory_iterator(dir / "cache"))
            if (e.path().extension() == ".pack") return e.path();
        return {};
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void ensure_pack(benchmark::State& st) {
    if (!psx_resident_prepare(&setup().spec)) st.SkipWithError("prepare failed");
}

void BM_PrepareFirst(benchmark::State& st) {
    Setup& s = setup();
    for (auto _ : st) {
        st.PauseTiming();
        std::error_code ec;
        fs::remove_all(s.dir / "cache", ec);
        st.ResumeTiming();
        if (!psx_resident_prepare(&s.spec)) st.SkipWithError("prepare failed");
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * s.bytes));
}
BENCHMARK(BM_PrepareFirst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PrepareCached(benchmark::State& st) {
    Setup& s = setup();
    ensure_pack(st);
    for (auto _ : st)
        if (!psx_resident_prepare(&s.spec)) st.SkipWithError("prepare failed");
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * s.bytes));
}
BENCHMARK(BM_PrepareCached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_LoadPackVerify(benchmark::State& st) {
    Setup& s = setup();
    ensure_pack(st);
    const fs::path path = s.pack_path();
    resident::Digest key{};
    std::ifstream in(path, std::ios::binary);
    in.seekg(24);
    in.read(reinterpret_cast<char*>(key.data()), static_cast<std::streamsize>(key.size()));
    uint64_t data = 0;
    for (auto _ : st) {
        auto pack = resident::load_pack(path, kFiles, key);
        if (!pack) st.SkipWithError("load failed");
        data = pack ? pack->data.size() : 0;
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * data));
}
BENCHMARK(BM_LoadPackVerify)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256Alone(benchmark::State& st) {
    Setup& s = setup();
    std::vector<uint8_t> bytes(s.bytes, 0x5A);
    uint8_t out[32];
    for (auto _ : st) {
        psx_sha256_compute(bytes.data(), bytes.size(), out);
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * s.bytes));
}
BENCHMARK(BM_Sha256Alone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
