// State saves at frame returns: the manifest text, the listed returns, the
// files of one save, deferral to a resumable boundary and the refusal to
// touch a save whose manifest exists. Saves run in child processes (their
// request state lives for a run); files go to temporary folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/checksum.h"
#include "core/dirty_ram.h"
#include "core/exec_services.h"
#include "core/memory.h"
#include "devices/memcard.h"
#include "gpu/source_gpu_service.h"
#include "source_gpu_test_util.h"
#include "support/config_fixtures.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TasStateManifest sample_record() {
  TasStateManifest r{};
  r.frame = 7;
  r.input_consumed = 12;
  r.cycle = 123456789;
  r.ram_digest = 0xABCDEF0123456789ull;
  r.bios_checksum = 1;
  r.entry_pc = 2;
  r.state_bytes = 4096;
  std::snprintf(r.config_digest, 65, "%064d", 1);
  std::snprintf(r.exe_sha256, 65, "%064d", 2);
  std::snprintf(r.route_sha256, 65, "%064d", 3);
  std::snprintf(r.card1_sha256, 65, "%064d", 4);
  r.disc_number = 1;
  return r;
}

TEST(SourceTasStateio, ManifestTextEscapesThePathAndIsCreatedOnce) {
  kxtest::TempDir dir;
  const fs::path json = dir.path() / "m.json";
  const TasStateManifest r = sample_record();
  ASSERT_EQ(source_tas_stateio_manifest_write(json.c_str(), &r, "a\tb\"c\\d", "ff"), 1);
  const std::string z(64, '0');
  const std::string want = "{\n"
                           "  \"schema\": \"psx-tas-stateio-v3\",\n"
                           "  \"frame\": 7,\n"
                           "  \"requested_frame\": 7,\n"
                           "  \"input_consumed\": 12,\n"
                           "  \"cycle\": 123456789,\n"
                           "  \"ram_digest\": \"ABCDEF0123456789\",\n"
                           "  \"bios_checksum\": 1,\n"
                           "  \"entry_pc\": 2,\n"
                           "  \"state_path\": \"a\\u0009b\\\"c\\\\d\",\n"
                           "  \"state_sha256\": \"ff\",\n"
                           "  \"state_bytes\": 4096,\n"
                           "  \"config_digest\": \"" + z.substr(1) + "1\",\n"
                           "  \"exe_sha256\": \"" + z.substr(1) + "2\",\n"
                           "  \"route_sha256\": \"" + z.substr(1) + "3\",\n"
                           "  \"compatibility\": \"psx-tas-v16-memory-control\",\n"
                           "  \"card1_sha256\": \"" + z.substr(1) + "4\",\n"
                           "  \"card2_sha256\": \"none\",\n"
                           "  \"input_observer_sha256\": \"none\",\n"
                           "  \"disc_number\": 1\n"
                           "}\n";
  EXPECT_EQ(slurp(json), want);
  // Never overwritten; missing arguments refused.
  EXPECT_EQ(source_tas_stateio_manifest_write(json.c_str(), &r, "x", "ff"), 0);
  EXPECT_EQ(slurp(json), want);
  EXPECT_EQ(source_tas_stateio_manifest_write((dir.path() / "n.json").c_str(), nullptr, "x", "ff"), 0);
  EXPECT_EQ(source_tas_stateio_manifest_write((dir.path() / "n.json").c_str(), &r, nullptr, "ff"), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "n.json"));
}

struct SaveRun {
  fs::path dir;
  const char* at;
  const char* path = nullptr;  // PSX_TAS_SAVE_STATE_PATH
};

// Written by the test's own process: a child ends with _Exit, which would
// leave a file it wrote behind.
const std::string& stateio_bios() {
  static const std::string bios = kx_write_temp_image(kx_synthetic_bios(9), "kx-stateio-bios");
  return bios;
}

// A machine with a card in slot 1, an input route file and the service.
void save_machine(const SaveRun& run) {
  if (memory_init(stateio_bios().c_str()) != 0) std::_Exit(4);
  const fs::path cards = run.dir / "cards";
  fs::create_directories(cards);
  const std::string card1 = (cards / "one.mcd").string();
  const MemcardSlotConfig slots{card1.c_str(), 1, nullptr, 0};
  memcard_init_slots(cards.c_str(), &slots);
  const std::string route = (run.dir / "route.txt").string();
  std::ofstream(route) << "route\n";
  setenv("PSX_INPUT_ROUTE_FILE", route.c_str(), 1);
  setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", run.dir.c_str(), 1);
  setenv("PSX_TAS_SAVE_STATE_AT", run.at, 1);
  if (run.path) setenv("PSX_TAS_SAVE_STATE_PATH", run.path, 1);
  kxtest::start_service();
}

template <class F>
void in_save_process(const SaveRun& run, F body, const char* pattern = "") {
  stateio_bios();
  EXPECT_EXIT(
      {
        save_machine(run);
        CPUState cpu = kx_guest_cpu();
        body(cpu);
        std::fflush(nullptr);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), pattern);
}

void resumable(bool on) {
  if (on) dirty_ram_checkpoint_enter(0x80010000u, 0, 0, 0);
  else dirty_ram_checkpoint_consume();
}

TEST(SourceTasStateio, ListedReturnWritesStateCardAndManifest) {
  kxtest::TempDir dir;
  in_save_process({dir.path(), "1,3"}, [](CPUState& cpu) {
    resumable(true);
    tas_stateio_save(&cpu, 2, 200);
    tas_stateio_save(&cpu, 3, 300);
  }, "\\[tas-stateio\\] saved return 3 cycle 300 RAM [0-9A-F]{16} -> .*tas-state-000003\\.pst");
  const fs::path state = dir.path() / "tas-state-000003.pst";
  ASSERT_TRUE(fs::exists(state));
  EXPECT_FALSE(fs::exists(dir.path() / "tas-state-000002.pst"));
  EXPECT_FALSE(fs::exists(dir.path() / "tas-state-000003.pst.tmp"));
  const fs::path card1 = dir.path() / "tas-state-000003.pst.card1.mcd";
  ASSERT_EQ(fs::file_size(card1), 131072u);
  EXPECT_FALSE(fs::exists(dir.path() / "tas-state-000003.pst.card2.mcd"));
  EXPECT_FALSE(fs::exists(dir.path() / "tas-state-000003.pst.input-observer"));
  const std::string json = slurp(dir.path() / "tas-state-000003.pst.json");
  const std::string card = slurp(card1);
  uint8_t digest[32];
  psx_sha256_compute(card.data(), card.size(), digest);
  for (const std::string& want :
       {std::string("\"schema\": \"psx-tas-stateio-v3\""), std::string("\"compatibility\": \"psx-tas-v16-memory-control\""),
        std::string("\"frame\": 3,"), std::string("\"requested_frame\": 3,"), std::string("\"cycle\": 300,"),
        std::string("\"card1_sha256\": \"") + psx_sha256_hex(digest) + "\"", std::string("\"card2_sha256\": \"none\""),
        std::string("\"state_bytes\": ") + std::to_string(fs::file_size(state)) + ","})
    EXPECT_NE(json.find(want), std::string::npos) << want << "\n" << json;
}

TEST(SourceTasStateio, UnresumableReturnIsSavedAtTheNextResumableOne) {
  kxtest::TempDir dir;
  in_save_process({dir.path(), "2"}, [](CPUState& cpu) {
    resumable(false);
    tas_stateio_save(&cpu, 2, 200);
    tas_stateio_save(&cpu, 3, 300);
    resumable(true);
    tas_stateio_save(&cpu, 4, 400);
  }, "return 2 has no represented instruction continuation; capture deferred to the next return\n"
     "\\[tas-stateio\\] return 3 has no represented instruction continuation");
  EXPECT_FALSE(fs::exists(dir.path() / "tas-state-000002.pst"));
  const std::string json = slurp(dir.path() / "tas-state-000004.pst.json");
  EXPECT_NE(json.find("\"frame\": 4,"), std::string::npos);
  EXPECT_NE(json.find("\"requested_frame\": 2,"), std::string::npos);
}

TEST(SourceTasStateio, ExistingManifestRefusesTheSaveBeforeAnythingIsWritten) {
  kxtest::TempDir dir;
  const fs::path state = dir.path() / "fixed.pst";
  std::ofstream(dir.path() / "fixed.pst.json") << "earlier\n";
  std::ofstream(state) << "earlier state\n";
  const std::string path = state.string();
  in_save_process({dir.path(), "3", path.c_str()}, [](CPUState& cpu) {
    resumable(true);
    tas_stateio_save(&cpu, 3, 300);
  }, "\\[tas-stateio\\] save manifest failed at return 3");
  EXPECT_EQ(slurp(state), "earlier state\n");
  EXPECT_FALSE(fs::exists(dir.path() / "fixed.pst.card1.mcd"));
}

TEST(SourceTasStateio, ListMatchesUpToItsFirstFault) {
  const struct {
    const char* list;
    uint32_t frame;
    bool match;
  } cases[] = {
      {"3", 3, true},   {"1,3", 3, true}, {"3x,4", 3, true}, {"3x,4", 4, false}, {"1;3", 3, false},
      {"1,", 1, true},  {",3", 3, false}, {"0", 0, false},   {"5", 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " at " + std::to_string(c.frame));
    kxtest::TempDir dir;
    // An unresumable boundary shows a match by its deferral line alone.
    in_save_process({dir.path(), c.list}, [&c](CPUState& cpu) {
      resumable(false);
      tas_stateio_save(&cpu, c.frame, 10);
    }, c.match ? "capture deferred" : "^$");
  }
}

}  // namespace
