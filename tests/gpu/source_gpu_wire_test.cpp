// Savestate sections 27 (rasters) and 28 (service) and the "SGR1" block of
// the GPU snapshot: round trips, and every broken rule refused with nothing
// changed. Each case runs in a child process with the service started.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/gpu_services.h"
#include "core/pst_io.h"
#include "gpu/source_gpu.h"
#include "core/memory.h"
#include "devices/sio.h"
#include "source_gpu_test_util.h"
#include "state/savestate.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"

namespace {

using kxtest::in_service_process;
using kxtest::put32;
using kxtest::put64;
using kxtest::raster_wire;
using kxtest::service_wire;

// Some history: a queued command, a moved raster and a display mode.
void busy_service() {
  source_gpu_runtime_gp1(0x08000024u);
  source_gpu_runtime_gp1(0x05000C00u);
  source_gpu_runtime_gp0(0xE4000000u | (511u << 10) | 1023u);
  for (uint32_t w : {0x28000000u, 0u, 0x0000000Au, 0x000A0000u}) source_gpu_runtime_gp0(w);
  kxtest::set_cycle(5000);
  source_gpu_runtime_advance();
  source_gpu_runtime_gp0(0x02000000u);
}

std::vector<uint8_t> snapshot_block() {
  std::vector<uint8_t> b(source_gpu_runtime_snapshot_bytes());
  PstWriter w = pst_writer(b.data(), b.size());
  EXPECT_EQ(source_gpu_runtime_snapshot_write(&w), 1);
  return b;
}

TEST(SourceGpuWire, SectionsAndBlockRoundTrip) {
  in_service_process([] {
    busy_service();
    EXPECT_EQ(source_gpu_raster_wire_bytes(), 160u);
    EXPECT_EQ(source_gpu_service_wire_bytes(), 384u);
    ASSERT_EQ(source_gpu_runtime_snapshot_bytes(), 552u);
    const std::vector<uint8_t> raster = raster_wire(), service = service_wire(), block = snapshot_block();
    EXPECT_EQ(std::memcmp(block.data(), "SGR1", 4), 0);
    EXPECT_EQ(std::memcmp(block.data() + 8, service.data(), 384), 0);
    EXPECT_EQ(std::memcmp(block.data() + 392, raster.data(), 160), 0);

    kxtest::set_cycle(90000);
    source_gpu_runtime_advance();
    ASSERT_NE(service_wire(), service);
    ASSERT_EQ(source_gpu_raster_wire_read(raster.data(), 160), 1);
    ASSERT_EQ(source_gpu_service_wire_read(service.data(), 384), 1);
    EXPECT_EQ(raster_wire(), raster);
    EXPECT_EQ(service_wire(), service);

    source_gpu_runtime_advance();
    ASSERT_EQ(source_gpu_runtime_snapshot_read(block.data(), 552, 0), 1);
    ASSERT_NE(snapshot_block(), block);  // a check alone changes nothing
    ASSERT_EQ(source_gpu_runtime_snapshot_read(block.data(), 552, 1), 1);
    EXPECT_EQ(snapshot_block(), block);
    // The return copies follow a load.
    SourceGpuClock ret{};
    source_gpu_runtime_copy_return(&ret, nullptr);
    EXPECT_EQ(ret.service_cycle, kxtest::clock_now().service_cycle);
  });
}

struct Broken {
  const char* name;
  size_t at;
  uint64_t value;
  int width;  // 4 or 8
};

// busy_service leaves the service at cycle 5,000.
TEST(SourceGpuWire, ServiceSectionRulesRefuseWithNothingChanged) {
  const Broken cases[] = {
      {"queued above 32", 48, 33, 4},
      {"frame_armed above 1", 32, 2, 4},
      {"frame_pending above 1", 36, 2, 4},
      {"gpu_due not after service_cycle", 8, 0, 8},
      {"gpu_due beyond 128 cycles", 8, 5129, 8},
      {"dma_due beyond 128 cycles", 16, 5129, 8},
      {"frame_request after service_cycle", 24, 5001, 8},
      {"last_process_cycle after service_cycle", 60, 5001, 8},
      {"mask above 3", 100, 4, 4},
      {"dma_direction above 3", 108, 4, 4},
      {"interlace_allowed above 1", 112, 2, 4},
      {"skip_parity above 1", 116, 2, 4},
      {"texpage too wide", 92, 0x4000, 4},
      {"texture window too wide", 96, 0x100000, 4},
      {"display_mode above 255", 104, 256, 4},
      {"phase 3", 52, 3, 4},
      {"quad_command above 255", 56, 256, 4},
      {"clip_x1 at 1024", 68, 1024, 4},
      {"clip_y2 at 1024", 80, 1024, 4},
      {"offset below -1024", 84, uint32_t(-1025), 4},
      {"offset above 1023", 88, 1024, 4},
      {"polyline_active above 1", 128, 2, 4},
      {"polyline_command above 255", 132, 256, 4},
      {"transfer outside a transfer phase", 192, 1, 4},
      {"dispatch kind above 4", 196, 5, 4},
      {"dispatch count above 12", 200, 13, 4},
      {"dispatch kind without words", 196, 1, 4},
      {"error recorded", 252, 1, 4},
  };
  in_service_process([&cases] {
    busy_service();
    const std::vector<uint8_t> good = service_wire();
    for (const Broken& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<uint8_t> bad = good;
      if (c.width == 8) put64(bad, c.at, c.value);
      else put32(bad, c.at, uint32_t(c.value));
      EXPECT_EQ(source_gpu_service_wire_read(bad.data(), 384), 0);
      EXPECT_EQ(service_wire(), good);
      // The same rules hold for the block.
      std::vector<uint8_t> block = snapshot_block();
      std::memcpy(block.data() + 8, bad.data(), 384);
      EXPECT_EQ(source_gpu_runtime_snapshot_read(block.data(), 552, 1), 0);
    }
    EXPECT_EQ(source_gpu_service_wire_read(good.data(), 383), 0);
  });
}

TEST(SourceGpuWire, RasterSectionRulesRefuseWithNothingChanged) {
  // Offsets inside one 80-byte raster; the second raster repeats them at +80.
  const Broken cases[] = {
      {"remaining 0", 20, 0, 4},
      {"remaining above 3213", 20, 3214, 4},
      {"retrace with more than 200 clocks", 24, 1, 4},
      {"line_phase 2", 24, 2, 4},
      {"phase_change 2", 28, 2, 4},
      {"scanline at lines", 32, 263, 4},
      {"lines 264", 36, 264, 4},
      {"field 2", 40, 2, 4},
      {"mode bit 3", 44, 8, 4},
      {"start above 1023", 48, 1024, 4},
      {"end above 1023", 52, 1024, 4},
      {"blank 2", 56, 2, 4},
      {"y_start above 511", 64, 512, 4},
      {"y_offset above 511", 68, 512, 4},
      {"readout_y above 511", 72, 512, 4},
      {"readout_field 2", 76, 2, 4},
      {"blank after the raster's cycle", 8, uint64_t(1) << 40, 8},
  };
  in_service_process([&cases] {
    busy_service();
    const std::vector<uint8_t> good = raster_wire();
    for (size_t base : {size_t(0), size_t(80)}) {
      for (const Broken& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (base ? " (draw raster)" : " (service raster)"));
        std::vector<uint8_t> bad = good;
        if (c.width == 8) put64(bad, base + c.at, c.value);
        else put32(bad, base + c.at, uint32_t(c.value));
        EXPECT_EQ(source_gpu_raster_wire_read(bad.data(), 160), 0);
        EXPECT_EQ(raster_wire(), good);
      }
    }
  });
}

TEST(SourceGpuWire, FractionInconsistentWithTheCycleIsReportedInWords) {
  in_service_process(
      [] {
        std::vector<uint8_t> bad = raster_wire();
        put64(bad, 0, 3);   // cycle 3 wants fraction 3 * 38,360 mod 65,536 = 49,544
        put32(bad, 16, 5);
        EXPECT_EQ(source_gpu_raster_wire_read(bad.data(), 160), 0);
      },
      "\\[raster-wire\\] refusing raster state: fraction 5 inconsistent with cycle 3 \\(want 49544\\)");
}

TEST(SourceGpuWire, BlockNeedsItsMagicVersionAndConsistentRasters) {
  in_service_process([] {
    busy_service();
    const std::vector<uint8_t> good = snapshot_block();
    struct Case {
      const char* name;
      size_t at;
      uint32_t value;
    } cases[] = {
        {"magic", 0, 0x31524754u},
        {"version", 4, 2},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<uint8_t> bad = good;
      put32(bad, c.at, c.value);
      EXPECT_EQ(source_gpu_runtime_snapshot_read(bad.data(), 552, 0), 0);
    }
    EXPECT_EQ(source_gpu_runtime_snapshot_read(good.data(), 0, 0), 0);
    // The draw raster may not be later than the service's time.
    std::vector<uint8_t> later = good;
    std::vector<uint8_t> draw(later.begin() + 472, later.end());
    const uint64_t cycle = 6000;
    put64(draw, 0, cycle);
    put32(draw, 16, uint32_t((cycle * 38360) & 0xFFFF));
    std::memcpy(later.data() + 472, draw.data(), 80);
    EXPECT_EQ(source_gpu_runtime_snapshot_read(later.data(), 552, 0), 0);
    EXPECT_EQ(snapshot_block(), good);
  });
}

// Whether the container holds a section (header 16 bytes, then id, 0,
// length u64, payload per section).
bool holds_section(const std::vector<uint8_t>& c, uint32_t id) {
  size_t pos = 16;
  while (pos + 16 <= c.size() - 4) {
    const uint32_t sid = uint32_t(c[pos]) | uint32_t(c[pos + 1]) << 8 | uint32_t(c[pos + 2]) << 16 |
                         uint32_t(c[pos + 3]) << 24;
    uint64_t len = 0;
    for (int i = 7; i >= 0; --i) len = len << 8 | c[pos + 8 + i];
    if (sid == id) return true;
    pos += 16 + len;
  }
  return false;
}

TEST(SourceGpuWire, MachineStatesCarrySections27And28WhileTheServiceRuns) {
  // Written here: the child ends with _Exit, which would leave its file behind.
  static const std::string bios = kx_write_temp_image(kx_synthetic_bios(11), "kx-wire-bios");
  in_service_process([] {
    ASSERT_EQ(memory_init(bios.c_str()), 0);
    sio_init();
    busy_service();
    CPUState cpu = kx_guest_cpu();
    std::vector<uint8_t> saved;
    std::string error;
    ASSERT_TRUE(savestate_capture(&cpu, &saved, &error)) << error;
    EXPECT_TRUE(holds_section(saved, kSecSourceRaster));
    EXPECT_TRUE(holds_section(saved, kSecSourceService));
    const std::vector<uint8_t> raster = raster_wire(), service = service_wire();
    kxtest::set_cycle(70000);
    source_gpu_runtime_advance();
    ASSERT_TRUE(savestate_restore(&cpu, saved.data(), saved.size(), &error)) << error;
    EXPECT_EQ(raster_wire(), raster);
    EXPECT_EQ(service_wire(), service);
    SourceGpuClock ret{};
    source_gpu_runtime_copy_return(&ret, nullptr);
    EXPECT_EQ(ret.service_cycle, 5000u);
  });
}

}  // namespace
