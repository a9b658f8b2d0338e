// Capture files written at frame returns and boundaries of verification
// runs. Switches are read once per process, so every case runs in a child
// process of its own; the files go to a temporary folder that the parent
// reads afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "gpu/source_gpu_service.h"
#include "source_gpu_test_util.h"
#include "support/config_fixtures.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"

namespace {

namespace fs = std::filesystem;

constexpr int kStopped = 3;  // how a capture failure ends the run here

struct Env {
  const char* name;
  const char* value;
};

// Runs body in a child with the capture folder and the variables set and
// expects the exit status.
// Written by the test's own process: a child ends with _Exit, which would
// leave a file it wrote behind.
const std::string& capture_bios() {
  static const std::string bios = kx_write_temp_image(kx_synthetic_bios(7), "kx-capture-bios");
  return bios;
}

template <class F>
void in_capture_process(const fs::path& dir, std::vector<Env> env, int status, F body) {
  const std::string& bios = capture_bios();
  EXPECT_EXIT(
      {
        if (memory_init(bios.c_str()) != 0) std::_Exit(4);
        setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", dir.c_str(), 1);
        for (const Env& e : env) setenv(e.name, e.value, 1);
        kxtest::start_service();
        body();
        std::fflush(nullptr);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(status), "");
}

std::vector<std::string> lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string field(const std::string& line, size_t index) {
  std::stringstream ss(line);
  std::string f;
  for (size_t i = 0; i <= index && std::getline(ss, f, '\t');) ++i;
  return f;
}

CPUState cpu_with_pending_load() {
  CPUState cpu = kx_guest_cpu();
  cpu.gpr[5] = 0x99;
  cpu.load_delay_reg = 5;
  cpu.load_delay_value = 0x1234;
  cpu.load_delay_armed = 1;
  return cpu;
}

TEST(SourceCapture, ReturnProbeIsOnOnlyForExactlyOne) {
  for (const char* value : {"1 ", "11", "0", ""}) {
    SCOPED_TRACE(std::string("PSX_SOURCE_CPU_RETURN_PROBE=\"") + value + "\"");
    kxtest::TempDir dir;
    in_capture_process(dir.path(), {{"PSX_SOURCE_CPU_RETURN_PROBE", value}}, 0, [] {
      CPUState cpu = kx_guest_cpu();
      source_capture_cpu_return(&cpu, 0x80010000u, 1, 100);
    });
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

TEST(SourceCapture, MaximumEndsTheRunAfterTheHistoryRowsOfTheReturnBeyondIt) {
  kxtest::TempDir dir;
  in_capture_process(dir.path(),
                     {{"PSX_SOURCE_CPU_RETURN_PROBE", "1"},
                      {"PSX_SOURCE_CPU_MAX_FRAMES", "3"},
                      {"PSX_SOURCE_DEVICE_HISTORY_PROBE", "1"}},
                     kStopped, [] {
                       CPUState cpu = cpu_with_pending_load();
                       for (uint32_t r = 1; r <= 4; ++r) source_capture_cpu_return(&cpu, 0x80010000u, r, 1000 * r);
                     });
  const auto ret = lines(dir.path() / "cpu-return.tsv");
  ASSERT_EQ(ret.size(), 4u);  // header and returns 1 to 3
  EXPECT_EQ(field(ret[3], 0), "3");
  EXPECT_EQ(lines(dir.path() / "cpu-extended.tsv").size(), 4u);
  EXPECT_EQ(lines(dir.path() / "gpu-clock.tsv").size(), 4u);
  EXPECT_EQ(lines(dir.path() / "dma-boundary.tsv").size(), 1u + 3 * 7);
  EXPECT_EQ(lines(dir.path() / "cpu-pipeline.tsv").size(), 4u);
  const auto spu = lines(dir.path() / "spu-boundary.tsv");
  ASSERT_EQ(spu.size(), 5u);
  EXPECT_EQ(field(spu[4], 0), "4");
}

TEST(SourceCapture, MaximumsOutsideOneToTheCapacityEndTheRun) {
  const struct {
    const char* value;
    const char* capacity_v1;
    int status;
  } cases[] = {
      {"0", "0", kStopped},        {"", "0", kStopped},      {"1000001", "0", kStopped},
      {"1000001", "1", 0},         {"12a", "0", kStopped},   {"1000000", "0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " with capacity switch " + c.capacity_v1);
    kxtest::TempDir dir;
    in_capture_process(dir.path(),
                       {{"PSX_SOURCE_CPU_RETURN_PROBE", "1"},
                        {"PSX_SOURCE_CPU_MAX_FRAMES", c.value},
                        {"PSX_SOURCE_OBSERVER_CAPACITY_V1", c.capacity_v1}},
                       c.status, [] {
                         CPUState cpu = kx_guest_cpu();
                         source_capture_cpu_return(&cpu, 0x80010000u, 1, 10);
                       });
  }
}

TEST(SourceCapture, RamSnapshotListsAreCheckedAndWritten) {
  for (const char* bad : {"5,5", "5,", ",5", "5;7", "0"}) {
    SCOPED_TRACE(bad);
    kxtest::TempDir dir;
    in_capture_process(dir.path(), {{"PSX_SOURCE_RAM_PAGE_PROBE", "1"}, {"PSX_SOURCE_RAM_SNAPSHOT_FRAMES", bad}},
                       kStopped, [] { source_capture_ram_pages(1, 10); });
  }
  kxtest::TempDir dir;
  in_capture_process(dir.path(), {{"PSX_SOURCE_RAM_PAGE_PROBE", "1"}, {"PSX_SOURCE_RAM_SNAPSHOT_FRAMES", "5,7"}}, 0,
                     [] {
                       for (uint32_t r = 1; r <= 8; ++r) source_capture_ram_pages(r, 100 * r);
                     });
  EXPECT_EQ(fs::file_size(dir.path() / "ram-frame-000005.bin"), 2097152u);
  EXPECT_EQ(fs::file_size(dir.path() / "ram-frame-000007.bin"), 2097152u);
  EXPECT_FALSE(fs::exists(dir.path() / "ram-frame-000006.bin"));
  const auto pages = lines(dir.path() / "ram-pages.tsv");
  ASSERT_EQ(pages.size(), 2u + 8);
  EXPECT_EQ(field(pages[1], 513), "1FF000");
}

TEST(SourceCapture, WindowRecordsItsBoundariesAndClosesAfterItsEnd) {
  for (const char* bad : {"100,100", "0,1000001", "200,100", "100"}) {
    SCOPED_TRACE(bad);
    kxtest::TempDir dir;
    in_capture_process(dir.path(), {{"PSX_SOURCE_CPU_BOUNDARY_WINDOW", bad}}, kStopped, [] {
      CPUState cpu = kx_guest_cpu();
      source_capture_boundary(&cpu, 0x80010000u, 0);
    });
  }
  kxtest::TempDir dir;
  in_capture_process(dir.path(), {{"PSX_SOURCE_CPU_BOUNDARY_WINDOW", "100,200"}}, 0, [&dir] {
    CPUState cpu = cpu_with_pending_load();
    for (uint64_t c : {50, 100, 150, 200, 201}) source_capture_boundary(&cpu, 0x80010000u, c);
    // Closed at the first boundary after the window: complete on disk now.
    EXPECT_EQ(lines(dir.path() / "cpu-boundary.tsv").size(), 4u);
    source_capture_boundary(&cpu, 0x80010000u, 202);
  });
  const auto rows = lines(dir.path() / "cpu-boundary.tsv");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(field(rows[1], 1), "100");
  EXPECT_EQ(field(rows[3], 1), "200");
  // The window shows registers as they are: r5 before its pending load.
  EXPECT_EQ(field(rows[0], 7 + 5), "r5");
  EXPECT_EQ(field(rows[1], 7 + 5), "00000099");
}

TEST(SourceCapture, PendingLoadShowsInTheReturnRows) {
  kxtest::TempDir dir;
  in_capture_process(dir.path(), {{"PSX_SOURCE_CPU_RETURN_PROBE", "1"}}, 0, [] {
    CPUState cpu = cpu_with_pending_load();
    source_capture_cpu_return(&cpu, 0x80010000u, 1, 10);
  });
  const auto rows = lines(dir.path() / "cpu-return.tsv");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(field(rows[0], 6 + 5), "r5");
  EXPECT_EQ(field(rows[1], 6 + 5), "00001234");
}

TEST(SourceCapture, SecondRunIntoTheSameFolderStopsAtItsFirstFile) {
  kxtest::TempDir dir;
  auto run = [] {
    CPUState cpu = kx_guest_cpu();
    source_capture_cpu_return(&cpu, 0x80010000u, 1, 10);
  };
  in_capture_process(dir.path(), {{"PSX_SOURCE_CPU_RETURN_PROBE", "1"}}, 0, run);
  const auto first = lines(dir.path() / "cpu-return.tsv");
  in_capture_process(dir.path(), {{"PSX_SOURCE_CPU_RETURN_PROBE", "1"}}, kStopped, run);
  EXPECT_EQ(lines(dir.path() / "cpu-return.tsv"), first);
}

}  // namespace
