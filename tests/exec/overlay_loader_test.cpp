// Overlay libraries as the loader meets them: cache trees with fixture
// libraries and manifests made from fixture RAM, scans, loads and their
// refusals, dispatch with its miss reasons, the tier hold and the
// diagnostics. The fixture libraries (tests/exec/fixtures/overlay_fixture.c)
// run host code doing the guest functions' work.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/checksum.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "core/code_pages.h"
#include "core/dirty_ram.h"
#include "core/frame_counter.h"
#include "core/exec_services.h"
#include "core/memory.h"
#include "core/overlay_report.h"
#include "exec/abi/machine_entry.h"
#include "exec/abi/psx_abi.h"
#include "exec/bios_backend.h"
#include "exec/bios_interp.h"
#include "devices/dma_trace.h"
#include "exec/overlay_autocapture.h"
#include "exec/overlay_autocompile.h"
#include "exec/overlay_cache.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_dispatch.h"
#include "exec/overlay_internal.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_shutdown.h"
#include "support/config_fixtures.h"
#include "support/elf_symbols.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"
#include "exec/exec_test_helpers.h"
#include "exec/mips_encode.h"

// Recorders the fixture libraries find by name.
extern "C" {
int kx_overlay_init_calls = 0;
int kx_overlay_flush_calls = 0;
int kx_overlay_phase_seen = 0;
}

namespace fs = std::filesystem;
using kxtest::TempDir;

namespace overlay_loader_test {
namespace {

using namespace kxtest::mips;

constexpr uint32_t SW_A0_A1 = 0xACA40000u;
constexpr uint32_t BEQL = 0x50000001u;
constexpr uint32_t kAdd = 0x80100000u;
constexpr uint32_t kStore = 0x80100010u;
constexpr uint32_t kConfigHash = 0x12345678u;
constexpr const char* kGame = "GAME";

std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

std::string fixture(const std::string& variant) {
    return std::string(KX_OVERLAY_FIXTURE_DIR) + "/" + variant + ".so";
}

using kxtest::ram_crc;

// A manifest function line and its range, the CRC taken from RAM now.
std::string fn(uint32_t entry, uint32_t start, uint32_t len) {
    char b[96];
    std::snprintf(b, sizeof b, "F %08X %08X\nR %08X %X\n", entry, ram_crc(start, len), start, len);
    return b;
}
std::string fn(uint32_t entry, uint32_t len) { return fn(entry, entry | 0x80000000u, len); }

class OverlayLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const std::string bios = kx_write_temp_image(kx_synthetic_bios(9), "kx-overlay-bios");
        psx_mod_set_main_ram_8mb(0);
        ASSERT_EQ(memory_init(bios.c_str()), 0);
        dirty_ram_reset_for_boot();
        g_overlay_region_floor = 0x98000u;
        overlay_loader_reset_for_tests();
        kx_overlay_init_calls = kx_overlay_flush_calls = kx_overlay_phase_seen = 0;
        cpu_ = kx_guest_cpu();
        code(kAdd, {JR_RA, ADDU_V0_A0_A1});
        code(kStore, {JR_RA, SW_A0_A1});
    }
    void TearDown() override {
        overlay_loader_reset_for_tests();
        dirty_ram_reset_for_boot();
        g_overlay_region_floor = 0x98000u;
    }

    void code(uint32_t at, const std::vector<uint32_t>& words) {
        for (size_t i = 0; i < words.size(); ++i) psx_write_word(at + 4 * uint32_t(i), words[i]);
    }

    fs::path tier(const std::string& t = "gcc") const {
        char last[64];
        std::snprintf(last, sizeof last, "cg19_68ad6057_gc%08x_f0", kConfigHash);
        return root_.path() / kGame / t / overlay_loader_arch_abi() / last;
    }

    // Copies a fixture variant into folder under name, its manifest beside.
    fs::path lib(const fs::path& folder, const std::string& name, const std::string& manifest,
                 const std::string& variant = "overlay_ok") {
        fs::create_directories(folder);
        const fs::path p = folder / name;
        fs::copy_file(fixture(variant), p, fs::copy_options::overwrite_existing);
        std::ofstream(fs::path(p).replace_extension(".ranges"), std::ios::binary) << manifest;
        return p;
    }

    void init() { overlay_loader_init(root_.path().c_str(), kGame, kConfigHash); }

    // The above-kernel miss counter of reason after one dispatch of pc.
    int dispatch_reason(uint32_t pc) {
        uint64_t before[13], after[13], kb[13], ka[13];
        overlay_loader_get_miss_reasons(before, kb);
        const int ran = overlay_loader_dispatch(&cpu_, pc);
        overlay_loader_get_miss_reasons(after, ka);
        if (ran) return -1;
        for (int r = 0; r < 13; ++r)
            if (after[r] != before[r] || ka[r] != kb[r]) return r;
        return -2;
    }

    TempDir root_;
    CPUState cpu_{};
};

// --- names, folders and manifests ----------------------------------------------

TEST(OverlayCacheNames, LibraryNamesAndFolderSegments) {
    struct Case {
        const char* name;
        int ok;
        uint32_t region, key;
    } names[] = {
        {"0000A000_80012345.so", 1, 0xA000u, 0x80012345u},
        {"0000a000_80012345_DEADBEEF.so", 1, 0xA000u, 0x80012345u},
        {"0000A000-80012345.so", 0, 0, 0},
        {"0000A000_800123456.so", 0, 0, 0},  // 21 characters
        {"0000A000_80012345_DEADBEEG.so", 0, 0, 0},
        {"0000A000_80012345.SO", 0, 0, 0},
        {"0000A000_80012345.ranges", 0, 0, 0},
    };
    for (const Case& c : names) {
        uint32_t region = 0, key = 0;
        EXPECT_EQ(psx_overlay_cache_name_parse(c.name, &region, &key), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(region, c.region) << c.name;
            EXPECT_EQ(key, c.key) << c.name;
        }
    }
    struct Seg {
        const char* path;
        uint32_t seg;
    } segs[] = {
        {"/c/seg-kuseg/0000A000_80012345.so", 0},
        {"/c/SEG-KUSEG/0000A000_80012345.so", 0},
        {"/c/seg-kseg1/0000A000_80012345.so", 0xA0000000u},
        {"/c/seg-kseg0/0000A000_80012345.so", 0x80000000u},
        {"0000A000_80012345.so", 0x80000000u},
    };
    for (const Seg& s : segs) EXPECT_EQ(ovl::cache_seg_from_path(s.path), s.seg) << s.path;
}

TEST_F(OverlayLoaderTest, ManifestFormat) {
    const std::string base = "F 80100000 0\nR 80100000 8\n";
    struct Case {
        const char* what;
        std::string text;
        int count;  // 0: invalid
        int provenance = 0;
        int has_pair = 0;
    } cases[] = {
        {"one function", base, 1},
        {"comments, blanks and a carriage return", "# c\n\n  F 80100000 0 \r\nR 80100000 8\n", 1},
        {"an R line before the first F is ignored", "R 80100000 8\n" + base, 1},
        {"a last line without a newline", "F 80100000 0\nR 80100000 8", 1},
        {"a line of 159 characters", std::string(159, '#') + "\n" + base, 1},
        {"a line of 160 characters", std::string(160, '#') + "\n" + base, 0},
        {"129 characters before a carriage return", std::string(129, '#') + "\r\n" + base, 0},
        {"S after F", base + "S 80000000\n", 0},
        {"two P lines", "P 1\nP 2\n" + base, 0},
        {"an R length of 0", base + "R 80100100 0\n", 0},
        {"an entry outside its ranges", "F 80100000 0\nR 80100100 8\nF 80100200 0\nR 80100200 8\n", 0},
        {"a kuseg range start written as 00012000", "S 00000000\nF 00012000 0\nR 00012000 8\n", 0},
        {"an entry outside the segment", "F 00100000 0\nR 80100000 8\n", 0},
        {"the same entry twice", base + base, 0},
        {"a number of nine digits", "F 080100000 0\nR 80100000 8\n", 0},
        {"a byte above 0x7F", "# \xC3\xA9\n" + base, 0},
        {"a malformed keyword line", "F 80100000\n" + base, 0},
        {"provenance hosted", "# kestrix overlay provenance hosted-v1\n" + base, 1, 1},
        {"provenance orphan with a carriage return", "# kestrix overlay provenance orphan-v1\r\n" + base, 1, 2},
        {"two provenance lines", "# kestrix overlay provenance hosted-v1\n# kestrix overlay provenance hosted-v1\n" +
                                     base, 1, -1},
        {"a pair line", "P 1234ABCD\n" + base, 1, 0, 1},
    };
    for (const Case& c : cases) {
        const fs::path p = root_.write("m.ranges", c.text);
        int count = -1, has_pair = -1, prov = -9;
        uint64_t pair = 99;
        uint32_t seg = 1;
        ovl::OverlayManifestRecord* recs = ovl::parse_manifest(p.c_str(), &count, &pair, &has_pair, &prov, &seg);
        EXPECT_EQ(recs != nullptr, c.count > 0) << c.what;
        if (recs) {
            EXPECT_EQ(count, c.count) << c.what;
            EXPECT_EQ(prov, c.provenance) << c.what;
            EXPECT_EQ(has_pair, c.has_pair) << c.what;
            if (c.has_pair) {
                EXPECT_EQ(pair, 0x1234ABCDu) << c.what;
            }
            EXPECT_EQ(recs[0].count, 1) << c.what;
        }
        std::free(recs);
    }
}

TEST_F(OverlayLoaderTest, RecordsMatchRamOnlyWithSafeDelaySlots) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;  // at 0x80100400
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        bool match;
    } cases[] = {
        {"a plain function", {JR_RA, ADDU_V0_A0_A1}, {{0x80100400u, 8}}, true},
        {"JR in a JR's delay slot", {JR_RA, JR_RA}, {{0x80100400u, 8}}, false},
        {"any BEQL", {NOP, BEQL, NOP, JR_RA, NOP}, {{0x80100400u, 20}}, false},
        {"a delay slot in another range of the record", {JR_RA, NOP}, {{0x80100400u, 4}, {0x80100404u, 4}}, true},
        {"a delay slot outside the record", {ADDU_V0_A0_A1, JR_RA}, {{0x80100400u, 8}}, false},
    };
    for (const Case& c : cases) {
        code(0x80100400u, c.words);
        ovl::OverlayManifestRecord r{};
        r.entry = 0x80100400u;
        r.valid = 1;
        uint32_t crc = 0xFFFFFFFFu;
        for (const auto& [start, len] : c.ranges) {
            r.start[r.count] = start;
            r.len[r.count++] = len;
            crc = crc32_update(crc, g_psx_ram + (start & g_psx_ram_mask & 0x1FFFFFFFu), len);
        }
        r.crc = ~crc;
        EXPECT_EQ(ovl::man_structurally_valid(r), 1) << c.what;
        EXPECT_EQ(ovl::record_matches_ram(r, nullptr) != 0, c.match) << c.what;
        r.crc ^= 1;
        EXPECT_EQ(ovl::record_matches_ram(r, nullptr), 0) << c.what;
    }
}

TEST_F(OverlayLoaderTest, ScanIndexesTheTierFolderAndItsSegmentFolders) {
    code(0x80012340u, {JR_RA, ADDU_V0_A0_A1});
    lib(tier(), "80100000_00000001.so", fn(kAdd, 8));
    lib(tier() / "seg-kuseg", "00012340_00000001.so", "S 00000000\n" + fn(0x00012340u, 0x80012340u, 8));
    lib(tier("tcc") / "seg-kseg1", "80100000_00000002.so", "S A0000000\n" + fn(0xA0100000u, 0x80100000u, 8));
    // A manifest that names another segment than its folder stays out.
    lib(tier() / "seg-kuseg", "00012340_00000002.so", fn(kAdd, 8));
    init();
    char folder[ovl::kPathSize];
    ovl::tier_folder("gcc", folder, sizeof folder);
    EXPECT_TRUE(std::string(folder).ends_with("/GAME/gcc/linux-x86_64/cg19_68ad6057_gc12345678_f0")) << folder;
    ASSERT_EQ(ovl::g_ci_count, 4);
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 3);
    for (int i = 0; i < ovl::g_ci_count; ++i) {
        const ovl::OverlayCacheEntry& e = ovl::g_ci[i];
        const std::string path = e.path;
        if (path.ends_with("00012340_00000002.so")) {
            EXPECT_EQ(e.manifest_ok, 0);
            continue;
        }
        EXPECT_EQ(e.segment, path.find("seg-kuseg") != std::string::npos   ? 0u
                             : path.find("seg-kseg1") != std::string::npos ? 0xA0000000u
                                                                             : 0x80000000u)
            << path;
        EXPECT_EQ(e.tier, path.find("/tcc/") != std::string::npos ? 1 : 2) << path;
        EXPECT_EQ(e.indexed, 1) << path;
    }
    EXPECT_EQ(overlay_loader_is_candidate(kAdd), 1);
    EXPECT_EQ(overlay_loader_is_candidate(0x00012340u), 1);
    EXPECT_EQ(overlay_loader_is_candidate(0x80100004u), 0);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x80100000u, 1), 1);
    psx_write_word(kAdd + 4, NOP);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x80100000u, 1), 0);
}

TEST_F(OverlayLoaderTest, AbiPreflightDropsStaleLibrariesFromTheIndexOnly) {
    const fs::path stale = lib(tier(), "80100000_00000001.so", fn(kAdd, 8), "overlay_abi36");
    lib(tier("tcc"), "80100000_00000002.so", fn(kAdd, 8));
    init();
    ASSERT_EQ(ovl::g_ci_count, 1);
    EXPECT_TRUE(std::string(ovl::g_ci[0].path).ends_with("80100000_00000002.so"));
    EXPECT_TRUE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(tier() / ".abi_00000025.ok"));
    EXPECT_TRUE(fs::exists(tier("tcc") / ".abi_00000025.ok"));
    EXPECT_EQ(overlay_loader_abi_rejected(), 1u);
    const std::string expected = "ABI/flavor mismatch: runtime=0x25 dll=0x24; ABI tag 0x25 only; without pathname "
                                 "deletion: " + stale.string();
    EXPECT_EQ(std::string(overlay_loader_stale_cache_msg()), expected.substr(0, 255));
    overlay_loader_rescan();  // no marker: the folder is checked again
    EXPECT_EQ(overlay_loader_abi_rejected(), 2u);
    EXPECT_EQ(ovl::g_ci_count, 1);
}

TEST_F(OverlayLoaderTest, LibrariesUnderAnotherTagAreReportedAsAHashMismatch) {
    lib(tier().parent_path() / "cg19_68ad6057_gc00000000_f0", "80100000_00000001.so", fn(kAdd, 8));
    init();
    EXPECT_EQ(ovl::g_ci_count, 0);
    EXPECT_EQ(std::string(overlay_loader_stale_cache_msg()),
              std::string("*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/cg19_68ad6057_gc12345678_f0 but "
                          "shards exist under gcc/cg19_68ad6057_gc00000000_f0. The autocompile is writing to a "
                          "DIFFERENT codegen/config hash than this runtime reads -> ALL overlays run INTERPRETED "
                          "(slow). Fix overlay_autocompile_cmd's --didezoiler/--runtime-include to match THIS "
                          "build's framework.")
                  .substr(0, 255));
}

// --- loading ------------------------------------------------------------------

TEST_F(OverlayLoaderTest, LoadsAndRefusals) {
    const std::string two = fn(kAdd, 8) + fn(kStore, 8);
    struct Case {
        const char* what;
        const char* variant;
        std::string manifest;  // empty: none
        int result;
        std::string message;  // %s: the library path, %m: the manifest path
    } cases[] = {
        {"a good library", "overlay_ok", two, 2, "loaded %s -> 2 manifest candidates"},
        {"a pair line but no pair export", "overlay_ok", "P 1234ABCD\n" + two, 0,
         "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
        {"a pair export but no pair line", "overlay_pair", two, 0,
         "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
        {"another pair id", "overlay_pair", "P 1234ABCE\n" + two, 0,
         "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
        {"a missing function", "overlay_no_store", two, 0,
         "manifest/export mismatch in %s: missing func_80100010 -- rejecting whole DLL"},
        {"no flush export", "overlay_no_flush", two, 0, "no ABI-v11 cycle flush export in %s"},
        {"no overlay_init", "overlay_no_init", two, 0, "no overlay_init in %s"},
        {"ABI 36", "overlay_abi36", two, 0,
         "ABI/flavor mismatch: dll=0x24 runtime=0x25 — rejecting without pathname deletion: %s"},
        {"no manifest", "overlay_ok", "", 0, "no/empty manifest %m — DLL left to interpreter"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path p = lib(root_.path() / "loose", "8010" + hex8(n++).substr(4) + "_00000001.so", c.manifest,
                               c.variant);
        if (c.manifest.empty()) fs::remove(fs::path(p).replace_extension(".ranges"));
        const int inits = kx_overlay_init_calls;
        EXPECT_EQ(ovl::load_one_dll(p.c_str(), nullptr), c.result) << c.what;
        EXPECT_EQ(kx_overlay_init_calls - inits, c.result > 0 ? 1 : 0) << c.what;
        std::string want = c.message;
        if (auto at = want.find("%s"); at != std::string::npos) want.replace(at, 2, p.string());
        if (auto at = want.find("%m"); at != std::string::npos)
            want.replace(at, 2, fs::path(p).replace_extension(".ranges").string());
        EXPECT_EQ(std::string(overlay_loader_last_msg()), want.substr(0, 255)) << c.what;
    }
    EXPECT_EQ(overlay_loader_abi_rejected(), 1u);
    int valid = 0, cands = 0, loaded = 0;
    overlay_loader_get_reload_debug(&valid, nullptr, &cands, &loaded, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(valid, 2);
    EXPECT_EQ(cands, 2);
    EXPECT_EQ(loaded, 1);
}

TEST_F(OverlayLoaderTest, ADuplicatePairIsReusedWithoutItsInit) {
    const std::string m = "P 1234ABCD\n" + fn(kAdd, 8);
    const fs::path a = lib(root_.path() / "gcc", "80100000_00000001.so", m, "overlay_pair");
    const fs::path b = lib(root_.path() / "gcc", "80100000_00000002.so", m, "overlay_pair");
    EXPECT_EQ(ovl::load_one_dll(a.c_str(), nullptr), 1);
    EXPECT_EQ(ovl::load_one_dll(b.c_str(), nullptr), -1);
    EXPECT_EQ(kx_overlay_init_calls, 1);
    EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "validated duplicate overlay pair in " + b.string() + " -- reusing canonical candidate bundle");
    EXPECT_EQ(ovl::g_loaded_path_count, 2);
    EXPECT_EQ(ovl::g_cand_count, 1);
    // Provenance -1 (two provenance lines) is never a duplicate.
    const std::string bad = "# kestrix overlay provenance hosted-v1\n# kestrix overlay provenance hosted-v1\n" + m;
    const fs::path c = lib(root_.path() / "gcc", "80100000_00000003.so", bad, "overlay_pair");
    const fs::path d = lib(root_.path() / "gcc", "80100000_00000004.so", bad, "overlay_pair");
    EXPECT_EQ(ovl::load_one_dll(c.c_str(), nullptr), 1);
    EXPECT_EQ(ovl::load_one_dll(d.c_str(), nullptr), 1);
}

TEST_F(OverlayLoaderTest, ALibraryThatCannotFitIsSuppressedBeforeItOpens) {
    std::string m;
    for (uint32_t i = 0; i < 9; ++i) {
        code(0x80030000u + 16 * i, {JR_RA, ADDU_V0_A0_A1});
        m += fn(0x80030000u + 16 * i, 8);
    }
    m += fn(kAdd, 8);
    lib(tier(), "80030000_00000001.so", m);
    init();
    ASSERT_EQ(ovl::g_ci_count, 1);
    ovl::g_cand_count = 32760;
    EXPECT_EQ(ovl::load_one_dll(ovl::g_ci[0].path, nullptr), 0);
    EXPECT_EQ(kx_overlay_init_calls, 0);
    EXPECT_EQ(ovl::g_ci[0].suppressed, 1);
    EXPECT_EQ(overlay_loader_candidate_overflow(), 10u);
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              std::string("*** CANDIDATE TABLE SHORTFALL (32768): suppressing ") + ovl::g_ci[0].path +
                  " (10 manifest candidates, 8 slots remain); native coverage is falling back to the interpreter");
    ovl::g_cand_count = 0;
}

TEST_F(OverlayLoaderTest, RegionLoadsPreferGccThenTheNewerFile) {
    struct Case {
        const char* what;
        const char* tier_a;
        const char* tier_b;
        int age_a, age_b;  // seconds before now
        char winner;
    } cases[] = {
        {"gcc over a newer tcc", "gcc", "tcc", 100, 0, 'a'},
        {"tcc under gcc either way round", "tcc", "gcc", 0, 100, 'b'},
        {"the newer of two gcc files", "gcc", "gcc", 100, 0, 'b'},
        {"the newer of two gcc files, other order", "gcc", "gcc", 0, 100, 'a'},
    };
    for (const Case& c : cases) {
        overlay_loader_reset_for_tests();
        fs::remove_all(root_.path() / kGame);
        const fs::path a = lib(tier(c.tier_a), "80100000_00000001.so", fn(kAdd, 8));
        const fs::path b = lib(tier(c.tier_b), "80100000_00000002.so", fn(kAdd, 8));
        for (auto [p, age] : {std::pair{a, c.age_a}, std::pair{b, c.age_b}}) {
            utimbuf t{};
            t.actime = t.modtime = time(nullptr) - age;
            utime(p.c_str(), &t);
        }
        init();
        cpu_.gpr[4] = 2;
        cpu_.gpr[5] = 3;
        EXPECT_EQ(overlay_loader_dispatch(&cpu_, kAdd), 1) << c.what;
        EXPECT_EQ(cpu_.gpr[2], 5u) << c.what;
        EXPECT_EQ(std::string(overlay_loader_last_msg()),
                  "loaded " + (c.winner == 'a' ? a : b).string() + " -> 1 manifest candidates")
            << c.what;
    }
}

TEST_F(OverlayLoaderTest, ResidentShardsLoadAtInitAndEveryRescan) {
    auto resident = [&](const fs::path& p) {
        std::ofstream(fs::path(p).replace_extension(".resident")) << "kestrix bios resident shard v1\n";
    };
    resident(lib(tier(), "80100000_00000001.so", fn(kAdd, 8)));
    init();
    EXPECT_EQ(std::string(overlay_loader_last_msg()), "preloaded 1 exact-guarded BIOS resident shard(s), 1 candidates");
    EXPECT_EQ(overlay_loader_registered_count(), 1u);
    resident(lib(tier(), "80100010_00000001.so", fn(kStore, 8)));
    overlay_loader_rescan();
    EXPECT_EQ(ovl::g_dll_count, 2);
    EXPECT_EQ(overlay_loader_registered_count(), 2u);
}

TEST_F(OverlayLoaderTest, PublicationTakesOnlyLibraryNamesUnderTheCacheRoot) {
    init();
    TempDir elsewhere;
    const fs::path outside = lib(elsewhere.path(), "80100000_00000001.so", fn(kAdd, 8));
    const fs::path badname = lib(root_.path() / "pub", "add.so", fn(kAdd, 8));
    const fs::path good = lib(root_.path() / "pub", "80100000_00000001.so", fn(kAdd, 8));
    EXPECT_EQ(overlay_loader_prepare_published(outside.c_str()), nullptr);
    EXPECT_EQ(overlay_loader_prepare_published(badname.c_str()), nullptr);
    EXPECT_EQ(overlay_loader_prepare_published(""), nullptr);
    const fs::path dotted = root_.path() / "pub" / ".." / "pub" / "80100000_00000001.so";
    OverlayPublishedHandle* h = overlay_loader_prepare_published(dotted.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(h), 1);
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "loaded " + fs::canonical(good).string() + " -> 1 manifest candidates");
    h = overlay_loader_prepare_published(good.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(h), 0);  // already loaded
    overlay_loader_discard_prepared(overlay_loader_prepare_published(good.c_str()));
    overlay_loader_discard_prepared(nullptr);
}

// --- dispatch -----------------------------------------------------------------

TEST_F(OverlayLoaderTest, DispatchAndItsMissReasons) {
    code(0x80012340u, {JR_RA, ADDU_V0_A0_A1});
    lib(tier(), "80100000_00000001.so", fn(kAdd, 8) + fn(kStore, 8));
    const fs::path kuseg =
        lib(tier() / "seg-kuseg", "00012340_00000001.so", "S 00000000\n" + fn(0x00012340u, 0x80012340u, 8));
    std::ofstream(fs::path(kuseg).replace_extension(".resident")) << "kestrix bios resident shard v1";
    init();

    // No library: a miss, then a cached miss until code is written.
    EXPECT_EQ(dispatch_reason(0x80100300u), 1);
    EXPECT_EQ(dispatch_reason(0x80100300u), 0);
    overlay_loader_note_code_write();
    EXPECT_EQ(dispatch_reason(0x80100300u), 1);
    EXPECT_EQ(dispatch_reason(0xC0100000u), 3);

    // Native execution off: the candidate would have run.
    overlay_loader_set_native_exec(0);
    EXPECT_EQ(dispatch_reason(kAdd), 5);
    EXPECT_EQ(overlay_loader_get_native_exec(), 0);
    char ring[512];
    overlay_loader_dump_native_ring(ring, sizeof ring);
    EXPECT_EQ(nlohmann::json::parse(ring)["would_run"], 1) << ring;
    overlay_loader_set_native_exec(1);
    cpu_.gpr[4] = 40;
    cpu_.gpr[5] = 2;
    EXPECT_EQ(dispatch_reason(kAdd), -1);
    EXPECT_EQ(cpu_.gpr[2], 42u);
    EXPECT_EQ(cpu_.pc, 0u);
    EXPECT_EQ(g_overlay_flush_pending_cycles, nullptr);
    EXPECT_GE(kx_overlay_flush_calls, 1);

    // The blocklist holds physical addresses.
    EXPECT_EQ(overlay_loader_native_block_add(0x80012340u), 1u);
    EXPECT_EQ(overlay_loader_native_block_add(0x00012340u), 1u);
    EXPECT_EQ(dispatch_reason(0x00012340u), 5);
    EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
    overlay_loader_native_block_clear();
    EXPECT_EQ(dispatch_reason(0x00012340u), -1);
    EXPECT_EQ(overlay_loader_segment_native(), 1u);

    // RAM overwritten, then restored byte for byte: valid after one reload.
    psx_write_word(kAdd + 4, NOP);
    EXPECT_EQ(dispatch_reason(kAdd), 2);
    psx_write_word(kAdd + 4, ADDU_V0_A0_A1);
    int reloads = 0;
    EXPECT_EQ(dispatch_reason(kAdd), -1);
    overlay_loader_get_counters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, &reloads);
    EXPECT_EQ(reloads, 1);

    // A store into the running function's own range blacklists it for good.
    cpu_.gpr[4] = 0x1234u;
    cpu_.gpr[5] = kStore + 4;
    EXPECT_EQ(dispatch_reason(kStore), -1);
    EXPECT_EQ(std::string(overlay_loader_last_msg()), "blacklist self-mod entry 0x00100010 (write 0x00100014)");
    EXPECT_EQ(dispatch_reason(kStore), 2);
    psx_write_word(kStore + 4, SW_A0_A1);
    EXPECT_EQ(dispatch_reason(kStore), 2);
}

TEST_F(OverlayLoaderTest, TheNinthLoadOnACleanModifiedTextPageIsNotAttempted) {
    for (uint32_t i = 0; i < 9; ++i) {
        const uint32_t entry = 0x80030000u + 16 * i;
        code(entry, {JR_RA, ADDU_V0_A0_A1});
        lib(tier(), "80030000_0000000" + std::to_string(i) + ".so", fn(entry, 8));
    }
    g_dirty_ram_text_diff_bits[0x30 >> 5] |= 1u << (0x30 & 31);
    psx_full_store_pages_refresh();
    init();
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(dispatch_reason(0x80030000u + 16 * i), -1) << i;
    EXPECT_EQ(dispatch_reason(0x80030080u), 10);
    uint64_t loads = 0, at_limit = 0;
    uint32_t limit = 0;
    overlay_loader_get_modified_text(&loads, nullptr, nullptr, nullptr);
    overlay_loader_get_modified_text_loads(nullptr, &at_limit, &limit);
    EXPECT_EQ(loads, 8u);
    EXPECT_EQ(at_limit, 1u);
    EXPECT_EQ(limit, 8u);
}

// --- tier hold ----------------------------------------------------------------

TEST_F(OverlayLoaderTest, TierHoldKeepsNativeOffUntilTheLastRelease) {
    init();
    struct Step {
        std::function<void()> act;
        int native;
    };
    for (int before : {1, 0}) {
        overlay_loader_set_native_exec(before);
        const Step steps[] = {
            {[] { EXPECT_EQ(overlay_loader_tier_hold(0), 1); }, 0},
            {[] { EXPECT_EQ(overlay_loader_tier_hold(1), 1); }, 0},
            {[] { overlay_loader_tier_release(0); }, 0},
            {[] { overlay_loader_tier_release(0); }, 0},  // not held: nothing
            {[] { overlay_loader_tier_release(1); }, before},
        };
        for (const Step& s : steps) {
            s.act();
            EXPECT_EQ(overlay_loader_get_native_exec(), s.native);
        }
    }
    EXPECT_EQ(overlay_loader_tier_hold(2), 0);

    OverlayTierWitness w{};
    ASSERT_EQ(overlay_loader_tier_hold(0), 1);
    overlay_loader_set_native_exec(1);
    EXPECT_EQ(overlay_loader_get_native_exec(), 0);
    EXPECT_EQ(overlay_loads_allowed(), 0);
    EXPECT_EQ(overlay_loader_load_frozen(), 1);
    EXPECT_EQ(dispatch_reason(kAdd), 5);
    overlay_loader_tier_witness(&w);
    EXPECT_EQ(w.blocked_flag_changes, 1u);
    EXPECT_EQ(w.blocked_admissions, 1u);
    EXPECT_EQ(w.blocked_dispatches, 1u);
    EXPECT_EQ(w.violations, 0u);
    ++ovl::g_dll_count;  // a load that skipped the admission test
    overlay_loader_tier_witness(&w);
    EXPECT_EQ(w.violations, 4u);
    --ovl::g_dll_count;
    overlay_loader_tier_release(0);
    EXPECT_EQ(overlay_loader_load_frozen(), 0);
}

TEST_F(OverlayLoaderTest, TheWitnessIsJsonWithACheckedMeasurement) {
    struct Case {
        std::string id;
        std::string measurement;
    } cases[] = {
        {"run-1.2:a_b", "run-1.2:a_b"},
        {std::string(96, 'x'), std::string(96, 'x')},
        {std::string(97, 'x'), ""},
        {"with space", ""},
    };
    for (const Case& c : cases) {
        setenv("PSX_TIER_WITNESS_ID", c.id.c_str(), 1);
        char buf[2048];
        const int n = overlay_loader_tier_witness_json(buf, sizeof buf);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(buf).rfind("{\"schema\":\"overlay-tier-witness-v1\",", 0), 0u) << buf;
        const auto j = nlohmann::json::parse(buf);
        EXPECT_EQ(j["measurement"], c.measurement);
        EXPECT_EQ(j["holders"]["replay"], 0);
        char small[64] = "x";
        EXPECT_EQ(overlay_loader_tier_witness_json(small, sizeof small), 0);
        EXPECT_EQ(small[0], 0);
    }
    unsetenv("PSX_TIER_WITNESS_ID");
}

// --- diagnostics ----------------------------------------------------------------

TEST_F(OverlayLoaderTest, GettersTakeNullOutputsAndCutTexts) {
    overlay_loader_get_status(nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr,
                              nullptr);
    overlay_loader_get_counters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    overlay_loader_get_reload_debug(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    overlay_loader_get_miss_reasons(nullptr, nullptr);
    overlay_loader_get_kernel_window_dispatch(nullptr, nullptr);
    overlay_loader_get_modified_text(nullptr, nullptr, nullptr, nullptr);
    overlay_loader_get_modified_text_loads(nullptr, nullptr, nullptr);
    overlay_loader_get_rehash_counts(nullptr, nullptr);
    overlay_loader_get_load_timing(nullptr, nullptr, nullptr);
    overlay_loader_take_hot_native(nullptr, nullptr);
    overlay_loader_resident_shard(0, nullptr, nullptr);
    overlay_loader_tier_witness(nullptr);

    init();
    int active = 0;
    char rootbuf[8], gamebuf[3];
    overlay_loader_get_status(&active, nullptr, nullptr, rootbuf, sizeof rootbuf, gamebuf, sizeof gamebuf, nullptr,
                              0, nullptr, nullptr, nullptr);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(std::string(rootbuf), root_.path().string().substr(0, 7));
    EXPECT_EQ(std::string(gamebuf), "GA");

    // The resident CRC is the loader's last one at any pc.
    ovl::g_last_crc = 0x1234ABCDu;
    int flag = 7;
    EXPECT_EQ(psx_overlay_resident_crc_at(0x80010000u, &flag), 0x1234ABCDu);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(psx_overlay_resident_crc_at(0, nullptr), 0x1234ABCDu);
}

TEST_F(OverlayLoaderTest, DumpsStayInsideTheirBufferAndParse) {
    lib(tier(), "80100000_00000001.so", fn(kAdd, 8) + fn(kStore, 8));
    init();
    char buf[100];
    EXPECT_EQ(overlay_loader_dump_candidates(buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "[]");
    EXPECT_EQ(overlay_loader_dispatch(&cpu_, kAdd), 1);
    cpu_.gpr[5] = 0x80150000u;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(overlay_loader_dispatch(&cpu_, kStore), 1);

    struct Dump {
        const char* what;
        std::function<int(char*, int)> fn;
        int empty;  // length of the empty form
    } dumps[] = {
        {"native ring", overlay_loader_dump_native_ring, 0},
        {"candidates", overlay_loader_dump_candidates, 2},
        {"candidates at", [](char* b, int n) { return overlay_loader_dump_candidates_at(kAdd, b, n); }, 2},
        {"lazy at", [](char* b, int n) { return overlay_loader_dump_lazy_at(kAdd, b, n); }, 0},
    };
    char big[4096];
    for (const Dump& d : dumps) {
        const int full = d.fn(big, sizeof big);
        ASSERT_GT(full, 0) << d.what;
        EXPECT_TRUE(nlohmann::json::accept(big)) << d.what << ": " << big;
        const int empty = d.empty ? d.empty : int(std::string(big).find('[')) + 3;
        for (int size = 1; size <= full + 1; ++size) {
            std::vector<char> b(size_t(size) + 8, '#');
            const int n = d.fn(b.data(), size);
            for (size_t k = size_t(size); k < b.size(); ++k) ASSERT_EQ(b[k], '#') << d.what << " size " << size;
            ASSERT_LT(n, size) << d.what;
            if (size > empty) {
                ASSERT_GT(n, 0) << d.what << " size " << size;
                EXPECT_TRUE(nlohmann::json::accept(b.data())) << d.what << " size " << size << ": "
                                                                        << b.data();
            }
        }
    }
    const auto ring = nlohmann::json::parse((overlay_loader_dump_native_ring(big, sizeof big), big));
    EXPECT_EQ(ring["recent"].size(), 4u);
    EXPECT_EQ(ring["recent"][0]["addr"], "0x00100010");
    const auto lazy = nlohmann::json::parse((overlay_loader_dump_lazy_at(kAdd, big, sizeof big), big));
    EXPECT_EQ(lazy["entries"][0]["file"], "80100000_00000001.so");
    EXPECT_EQ(lazy["entries"][0]["loaded"], 1);
    EXPECT_EQ(lazy["entries"][0]["match"], 1);
}

TEST_F(OverlayLoaderTest, AnEmptyRingAndHotCountsThatReset) {
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    lib(tier(), "80100000_00000001.so", fn(kAdd, 8));
    init();
    unsetenv("PSX_RUNTIME_PERF_DIAG");
    char buf[512];
    overlay_loader_dump_native_ring(buf, sizeof buf);
    EXPECT_EQ(nlohmann::json::parse(buf)["recent"].size(), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(overlay_loader_dispatch(&cpu_, kAdd), 1);
    uint32_t entry = 0;
    uint64_t count = 0;
    overlay_loader_take_hot_native(&entry, &count);
    EXPECT_EQ(entry, 0x00100000u);
    EXPECT_EQ(count, 3u);
    overlay_loader_take_hot_native(&entry, &count);
    EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace overlay_loader_test

// --- end to end -------------------------------------------------------------------

namespace overlay_loader_test {
namespace {

// The guest program overlay_copy run through the interpreting BIOS module:
// it copies mix() above the overlay floor and calls it twice.
class OverlayEndToEnd : public ::testing::Test {
protected:
    struct Outcome {
        CPUState cpu;
        std::vector<uint8_t> ram;
    };

    static const std::vector<uint8_t>& bios() {
        static const std::vector<uint8_t> bytes = kx_synthetic_bios(13);
        return bytes;
    }

    void SetUp() override { frame_at_start_ = s_frame_count; }
    void TearDown() override {
        overlay_loader_reset_for_tests();
        psx_bios_registry_reset_for_tests();
        psx_bios_catchall_reset_for_tests();
        psx_bios_catchall_set_enabled(1);
        // A later test's drive reads would otherwise be stamped at the frame
        // this one moved to, and look recent when this test runs again.
        s_frame_count = frame_at_start_;
    }
    uint64_t frame_at_start_ = 0;

    // Boots a fresh machine with the program loaded; false on a set-up failure.
    bool boot(CPUState& cpu) {
        static const std::string path = kx_write_temp_image(bios(), "kx-overlay-e2e-bios");
        psx_bios_registry_reset_for_tests();
        psx_bios_catchall_reset_for_tests();
        psx_bios_catchall_set_enabled(1);
        psx_mod_set_main_ram_8mb(0);
        if (memory_init(path.c_str()) != 0) return false;
        dirty_ram_reset_for_boot();
        psx_cycles_reset_for_boot();
        interrupts_init();
        psx_exceptions_reset();
        if (!psx_bios_interp_set_image(bios().data(), bios().size())) return false;
        cpu = kx_guest_cpu();
        std::string error;
        uint32_t entry = 0;
        ::testing::internal::CaptureStdout();
        const bool ok = kx_guest_use_interpreter_backend(error) &&
                        kx_guest_load_exe(std::string(KX_GUEST_DIR) + "/overlay_copy.exe", cpu, entry, error);
        ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok) << error;
        return ok;
    }

    Outcome run(CPUState& cpu) {
        constexpr uint32_t kReturn = 0x80020000u;
        cpu.gpr[31] = kReturn;
        psx_dispatch_call(&cpu, symbols_.at("main"), kReturn);
        Outcome o{cpu, std::vector<uint8_t>(g_psx_ram, g_psx_ram + g_psx_ram_size)};
        return o;
    }

    std::map<std::string, uint32_t> symbols_ = kx_elf_symbols(std::string(KX_GUEST_DIR) + "/overlay_copy.elf");
    TempDir root_;
};

TEST_F(OverlayEndToEnd, ACopiedFunctionRunsInterpretedOrNativeWithTheSameResult) {
    ASSERT_TRUE(symbols_.count("main") && symbols_.count("mix_src") && symbols_.count("mix_src_end"));
    const uint32_t src = symbols_.at("mix_src");
    const uint32_t len = symbols_.at("mix_src_end") - src;

    CPUState cpu{};
    ASSERT_TRUE(boot(cpu));
    overlay_loader_reset_for_tests();
    overlay_loader_init(root_.path().c_str(), kGame, kConfigHash);
    const Outcome interpreted = run(cpu);
    EXPECT_EQ(interpreted.cpu.gpr[2], 22u + 67u);
    uint64_t native = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    EXPECT_EQ(native, 0u);

    ASSERT_TRUE(boot(cpu));
    overlay_loader_reset_for_tests();
    kx_overlay_init_calls = kx_overlay_flush_calls = kx_overlay_phase_seen = 0;
    char manifest[96];
    std::snprintf(manifest, sizeof manifest, "F 80100100 %08X\nR 80100100 %X\n", ram_crc(src, len), len);
    char last[64];
    std::snprintf(last, sizeof last, "cg19_68ad6057_gc%08x_f0", kConfigHash);
    const fs::path folder = root_.path() / kGame / "gcc" / overlay_loader_arch_abi() / last;
    fs::create_directories(folder);
    fs::copy_file(fixture("overlay_ok"), folder / "80100000_00000001.so");
    std::ofstream(folder / "80100000_00000001.ranges") << manifest;
    overlay_loader_init(root_.path().c_str(), kGame, kConfigHash);
    const Outcome with_library = run(cpu);
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    EXPECT_EQ(native, 2u);
    EXPECT_EQ(kx_overlay_init_calls, 1);
    EXPECT_GE(kx_overlay_flush_calls, 2);
    EXPECT_EQ(kx_overlay_phase_seen, 2);

    for (int r = 0; r < 32; ++r) EXPECT_EQ(with_library.cpu.gpr[r], interpreted.cpu.gpr[r]) << "r" << r;
    EXPECT_EQ(with_library.cpu.hi, interpreted.cpu.hi);
    EXPECT_EQ(with_library.cpu.lo, interpreted.cpu.lo);
    ASSERT_EQ(with_library.ram.size(), interpreted.ram.size());
    EXPECT_TRUE(with_library.ram == interpreted.ram);
    const uint32_t results = symbols_.at("results") & 0x1FFFFFFFu;
    uint32_t first = 0, second = 0;
    std::memcpy(&first, with_library.ram.data() + results, 4);
    std::memcpy(&second, with_library.ram.data() + results + 4, 4);
    EXPECT_EQ(first, 22u);
    EXPECT_EQ(second, 67u);

    // With native runs switched off the library stays loaded, but the calls
    // run interpreted.
    ASSERT_TRUE(boot(cpu));
    overlay_loader_reset_for_tests();
    overlay_loader_init(root_.path().c_str(), kGame, kConfigHash);
    overlay_loader_set_native_exec(0);
    const Outcome switched_off = run(cpu);
    overlay_loader_set_native_exec(1);
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    EXPECT_EQ(native, 0u);
    for (int r = 0; r < 32; ++r) EXPECT_EQ(switched_off.cpu.gpr[r], interpreted.cpu.gpr[r]) << "r" << r;
    EXPECT_TRUE(switched_off.ram == interpreted.ram);
}

// The whole loop: the function arrives through the CD-ROM DMA hooks and runs
// interpreted; autocapture writes a capture; a stand-in compile command run
// through /bin/sh -c builds the C fixture that mirrors it into the cache with
// a manifest from the captured bytes; the poll rescans and the next call runs
// natively.
TEST_F(OverlayEndToEnd, CapturedCodeIsCompiledInTheBackgroundAndRunsNatively) {
    const uint32_t src = symbols_.at("mix_src");
    const uint32_t len = symbols_.at("mix_src_end") - src;
    CPUState cpu{};
    ASSERT_TRUE(boot(cpu));
    overlay_loader_reset_for_tests();
    overlay_capture_reset_for_tests();
    autocompile_reset_for_tests();
    const fs::path captures = root_.path() / "captures" / "overlay_captures.json";
    fs::create_directories(captures.parent_path());
    ASSERT_EQ(overlay_capture_set_path(captures.c_str()), 1);
    overlay_capture_set_enabled(1);
    overlay_autocapture_set_enabled(1);
    fntrace_set_game_started(1);
    overlay_loader_init(root_.path().c_str(), kGame, kConfigHash);

    std::vector<uint8_t> code(len);
    for (uint32_t i = 0; i < len; ++i) code[i] = psx_read_byte(src + i);
    ASSERT_EQ(dma_host_cdrom_write(0x80100100u, code.data(), len, 16), 1);
    EXPECT_EQ(overlay_capture_count(), 1);

    const Outcome interpreted = run(cpu);
    EXPECT_EQ(interpreted.cpu.gpr[2], 22u + 67u);
    uint64_t native = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    EXPECT_EQ(native, 0u);

    // The compile step: the function's bytes from the capture (page 0x80100000,
    // offset 0x100), their CRC from gzip's trailer, the fixture built with cc.
    const std::string fixture_src = std::string(KX_FIXTURE_DIR) + "/../exec/fixtures/overlay_fixture.c";
    const std::string include = std::string(KX_FIXTURE_DIR) + "/../../src";
    char tier[64];
    std::snprintf(tier, sizeof tier, "cg19_68ad6057_gc%08x_f0", kConfigHash);
    const std::string command =
        "set -e; out=\"$PSX_OVERLAY_CACHE_DIR/" + std::string(kGame) + "/gcc/$PSX_OVERLAY_ARCH_ABI/" + tier +
        "\"; mkdir -p \"$out\"; "
        "b64=$(awk '/\"load_addr\": \"0x80100000\"/{f=1} f && /bytes_b64/{print; exit}' \"$PSX_OVERLAY_CAPTURES\" "
        "| sed 's/.*\"bytes_b64\": \"//; s/\",$//'); "
        "crc=$(printf '%s' \"$b64\" | base64 -d | tail -c +257 | head -c " +
        std::to_string(len) +
        " | gzip -c | tail -c 8 | od -An -tx4 -N4 | tr -d ' ' | tr a-f A-F); "
        "cc -std=c11 -shared -fPIC -O1 -I'" + include + "' '" + fixture_src + "' -o \"$out/80100000_00000001.tmp\"; "
        "printf 'F 80100100 %s\\nR 80100100 " +
        [&] {
            char t[16];
            std::snprintf(t, sizeof t, "%X", len);
            return std::string(t);
        }() +
        "\\n' \"$crc\" > \"$out/80100000_00000001.ranges\"; "
        "mv \"$out/80100000_00000001.tmp\" \"$out/80100000_00000001.so\"; "
        "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'";
    autocompile_set_cache_paths(root_.path().c_str(), captures.c_str());
    ::testing::internal::CaptureStdout();
    autocompile_configure(command.c_str(), root_.path().c_str());
    ::testing::internal::GetCapturedStdout();

    // Autocapture samples, writes the capture and hands it to the provider.
    g_dirty_window_dispatches += 200;
    s_frame_count += 1000;
    overlay_autocapture_tick();
    int state = 0;
    for (int i = 0; i < 2500 && state != 2; ++i) {
        overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(state, 2) << "no capture was written";
    overlay_autocapture_tick();
    ASSERT_TRUE(fs::exists(captures));
    std::stringstream text;
    text << std::ifstream(captures).rdbuf();
    EXPECT_NE(text.str().find("\"load_addr\": \"0x80100000\""), std::string::npos);
    ASSERT_EQ(autocompile_busy(), 1) << "no compile was started";
    const CodeProvider* provider = code_provider_active();
    for (int i = 0; i < 3000 && autocompile_busy(); ++i) {
        provider->poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(autocompile_busy(), 0);
    char status[4096];
    autocompile_status_json(status, sizeof status);
    const nlohmann::json s = nlohmann::json::parse(status);
    ASSERT_EQ(s["fails"], 0) << status;
    EXPECT_EQ(s["rescans"], 1);
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 1);  // the rescan indexed the new library

    const Outcome compiled = run(cpu);
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    EXPECT_EQ(native, 2u);
    EXPECT_EQ(compiled.cpu.gpr[2], 22u + 67u);

    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    overlay_capture_reset_for_tests();
    autocompile_reset_for_tests();
    fntrace_set_game_started(0);
}

}  // namespace
}  // namespace overlay_loader_test
