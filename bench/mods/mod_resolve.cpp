// The launcher resolves the selection again after every change: a resolve of
// ten packages with 2,000 writes between them, and the conflict checks alone
// over 5,000 writes.
#include <benchmark/benchmark.h>

#include "mods/mod_package_manager.h"
#include "mods/packages/mod_plan.h"

namespace {

using namespace KestrixV4;

ModOption integer_option(const std::string& id) {
    ModOption o;
    o.feature = "main";
    o.id = id;
    o.type = ModOptionType::integer;
    o.default_value = "3";
    o.max = 1000;
    return o;
}

// 200 writes per package, on addresses of their own, in the three kinds a
// manifest has: literal, option-encoded and sparse.
ModPackage make_package(int index) {
    ModPackage p;
    p.format_version = 13;
    p.id = "bench." + std::to_string(index);
    p.version = "1.0.0";
    p.targets = {{"*", "", ""}};
    ModFeature main;
    main.id = "main";
    main.default_enabled = true;
    p.features = {main};
    p.options = {integer_option("level"), integer_option("speed")};
    if (index > 0) p.dependencies = {{"bench." + std::to_string(index - 1), "*"}};
    for (int i = 0; i < 200; ++i) {
        ModPatch patch;
        patch.feature = "main";
        patch.offset = 0x80010000 + (index * 200 + i) * 16;
        patch.expected = {0x00, 0x00, 0x08, 0x3c, 0x00, 0x00, 0x08, 0x35};
        patch.order = (i * 7) % 13;
        if (i % 3 == 0) {
            patch.replace = {0x01, 0x00, 0x08, 0x3c, 0x02, 0x00, 0x08, 0x35};
        } else if (i % 3 == 1) {
            patch.replace_from_option = "level";
            patch.replace_from_encoding = ModValueEncoding::u16le;
        } else {
            ModPatchField field;
            field.offset = 0;
            field.option = "speed";
            field.encoding = ModValueEncoding::mips_lui_ori_u32;
            field.addend = 70000;
            patch.fields = {field};
            patch.conditions = {{"level", "3"}};
        }
        p.patches.push_back(std::move(patch));
    }
    return p;
}

void BM_ResolveTenPackages(benchmark::State& state) {
    ModPackageManager manager("/nonexistent-mods-root");
    for (int i = 0; i < 10; ++i) {
        ModPackage p = make_package(i);
        manager.catalog[p.id][p.version] = std::move(p);
    }
    size_t writes = 0;
    for (auto _ : state) {
        ModResolution plan = manager.resolve("SLUS-00001", std::string(64, 'e'), std::string(64, 'd'), false);
        if (!plan.ok) state.SkipWithError(plan.errors.front().c_str());
        writes = plan.writes.size();
        benchmark::DoNotOptimize(plan.fingerprint);
    }
    state.counters["writes"] = double(writes);
}
BENCHMARK(BM_ResolveTenPackages)->Unit(benchmark::kMillisecond);

// 5,000 writes in plan order, every tenth overlapping its neighbour with
// agreeing bytes, so most comparisons find a candidate and pass it.
void BM_ConflictChecks5000(benchmark::State& state) {
    ModResolution source;
    for (int i = 0; i < 5000; ++i) {
        ModResolution::Write w;
        w.target = i % 2 ? ModPatchTarget::disc_user : ModPatchTarget::main_exe;
        w.address = 0x80010000u + uint64_t(i / 2) * 8 - (i % 10 == 0 ? 4 : 0);
        w.expected = {0, 0, 0, 0, 0, 0, 0, 0};
        if (i % 10 == 0)
            w.fields = {{4, {1, 1}}};
        else
            w.replace = {1, 1, 0, 0, 0, 0, 0, 0};
        w.package = "bench." + std::to_string(i % 10);
        w.feature = "main";
        source.writes.push_back(std::move(w));
    }
    for (auto _ : state) {
        state.PauseTiming();
        ModResolution plan = source;
        state.ResumeTiming();
        check_plan_conflicts(plan);
        benchmark::DoNotOptimize(plan.writes.data());
    }
}
BENCHMARK(BM_ConflictChecks5000)->Unit(benchmark::kMillisecond);

}  // namespace
