// The reference-timed GPU service fed with words and cycles. The service can
// start only once per process, at cycle 0, so every case that needs it runs
// in a child process of its own (a death test) and reports through its exit
// status; the parent never starts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/gpu_services.h"
#include "exec/abi/cpu_state.h"
#include "devices/dma.h"
#include "exec/abi/psx_icache.h"
#include "gpu/source_gpu.h"
#include "source_gpu_test_util.h"

namespace {

using kxtest::in_service_process;
using kxtest::set_cycle;
using kxtest::state;
using kxtest::clock_now;

constexpr uint32_t kClipFull = 0xE4000000u | (511u << 10) | 1023u;  // drawing area to 1023, 511

TEST(SourceGpuServiceOff, EntryPointsAnswerNeutrally) {
  ASSERT_EQ(source_gpu_runtime_active(), 0);
  EXPECT_EQ(source_gpu_runtime_ready(), -2);
  EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 0xFFFFFFFFu);
  EXPECT_EQ(source_gpu_runtime_cycles_to_slice_deadline(), 0xFFFFFFFFu);
  EXPECT_EQ(source_gpu_runtime_status_bits(), 0u);
  EXPECT_EQ(source_gpu_runtime_gp0(0xE1000000u), 0);
  EXPECT_EQ(source_gpu_runtime_gp1(0x08000008u), 0);
  EXPECT_EQ(source_gpu_runtime_set_frame_returns(3), 0);
  EXPECT_EQ(source_gpu_service_perturb("service_budget"), 0);
  // Only an empty service block loads while the service is off.
  EXPECT_EQ(source_gpu_runtime_snapshot_bytes(), 0u);
  std::vector<uint8_t> block(552);
  EXPECT_EQ(source_gpu_runtime_snapshot_read(block.data(), 0, 1), 1);
  EXPECT_EQ(source_gpu_runtime_snapshot_read(block.data(), 552, 0), 0);
  EXPECT_EQ(source_gpu_runtime_snapshot_read(block.data(), 4, 0), 0);
}

struct InitRefusal {
  const char* name;
  std::function<void()> before;
};

TEST(SourceGpuServiceInit, RefusedUnlessColdAndWithoutBoundaryOwner) {
  const InitRefusal cases[] = {
      {"second init", [] { source_gpu_runtime_init(); }},
      {"non-zero cycle", [] { psx_cycle_count = 7; }},
      {"boundary callback installed",
       [] { g_psx_cpu_step_boundary_callback = [](CPUState*, uint32_t, uint64_t) {}; }},
  };
  for (const InitRefusal& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          kxtest::reset_core_time();
          c.before();
          source_gpu_runtime_init();
          std::exit(0);
        },
        ::testing::ExitedWithCode(2), "\\[source-gpu-service\\] cold initialization/CPU owner required at [0-9]+");
  }
}

TEST(SourceGpuService, IdleBudgetIsCappedAt256) {
  in_service_process([] {
    set_cycle(200);
    source_gpu_runtime_advance();
    EXPECT_EQ(state().budget, 256);
    // A budget raised above the cap by a test hook stays until spent.
    EXPECT_EQ(source_gpu_service_perturb("service_budget"), 1);
    set_cycle(400);
    source_gpu_runtime_advance();
    EXPECT_EQ(state().budget, 257);
  });
}

TEST(SourceGpuService, QueuedClipWordTakesEffectAtTheHeadAtNoCost) {
  in_service_process([] {
    struct Seen {
      uint32_t word;
      int32_t budget;
      uint64_t at;
    };
    static std::vector<Seen> seen;
    source_gpu_runtime_set_dispatch_sink([](SourceGpuDispatch* d) {
      const SourceGpuServiceState s = state();
      seen.push_back({d->words[0], s.budget, s.last_process_cycle});
      return 0;
    });
    source_gpu_service_perturb("service_budget_debt");
    // A full-screen fill waits for the budget; the clip word queues behind it.
    for (uint32_t w : {0x02000000u, 0x00000000u, 0x01FF03FFu, 0xE3000000u | (7u << 10) | 5u})
      source_gpu_runtime_gp0(w);
    EXPECT_EQ(state().queued, 4u);
    set_cycle(600000);
    source_gpu_runtime_advance();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].word >> 24, 0x02u);
    EXPECT_EQ(seen[1].word >> 24, 0xE3u);
    // The fill left the budget deeply negative; the clip word still took
    // effect at the next event, paying nothing beyond the refill.
    EXPECT_LT(seen[1].budget, 0);
    EXPECT_EQ(int64_t(seen[1].budget), int64_t(seen[0].budget) + 2 * int64_t(seen[1].at - seen[0].at));
    EXPECT_EQ(state().clip_x1, 5);
    EXPECT_EQ(state().clip_y1, 7);
  });
}

// A CPU store into a full queue holds the CPU until the GPU has drawn enough
// to take the word, as the console's bus does; a writer inside a device's
// own service cannot wait and ends the run.
TEST(SourceGpuService, SeventeenthCountedWordWaitsForRoom) {
  in_service_process([] {
    source_gpu_runtime_gp0(kClipFull);
    // A full-screen fill leaves the budget deep in debt; four polygons of
    // four words wait behind it and fill the queue.
    for (uint32_t w : {0x02000000u, 0x00000000u, 0x01FF03FFu}) source_gpu_runtime_gp0(w);
    const int32_t debt = state().budget;
    ASSERT_LT(debt, -60000);
    for (int i = 0; i < 16; ++i) source_gpu_runtime_gp0(0x20000000u);
    EXPECT_EQ(state().queued, 16u);
    EXPECT_EQ(psx_get_cycle_count(), 0u);
    source_gpu_runtime_gp0(0x20000000u);
    EXPECT_EQ(state().error, 0u);
    // The debt was paid off at two units a cycle before the first polygon
    // could leave the queue.
    EXPECT_GE(psx_get_cycle_count(), uint64_t(-int64_t(debt)) / 2);
    EXPECT_LE(state().queued, 16u);
  });
  EXPECT_EXIT(
      {
        kxtest::start_service();
        source_gpu_service_perturb("service_budget_debt");
        for (int i = 0; i < 16; ++i) source_gpu_runtime_gp0(0x20000000u);  // polygons count in full
        psx_in_device_service = 1;
        source_gpu_runtime_gp0(0x20000000u);
        std::exit(0);
      },
      ::testing::ExitedWithCode(2),
      "rejected incoming GP0=20000000 error=2\n\\[source-gpu-service\\] unsupported GP0 word at 0");
}

TEST(SourceGpuService, UnsupportedCommandByteEndsTheRun) {
  EXPECT_EXIT(
      {
        kxtest::start_service();
        source_gpu_runtime_gp0(0xE7000000u);
        std::exit(0);
      },
      ::testing::ExitedWithCode(2), "rejected incoming GP0=E7000000 error=1");
}

TEST(SourceGpuService, QuadIsChargedInTwoParts) {
  in_service_process([] {
    static std::vector<uint32_t> kinds;
    source_gpu_runtime_set_dispatch_sink([](SourceGpuDispatch* d) {
      kinds.push_back(d->kind * 100 + d->count);
      return 0;
    });
    source_gpu_runtime_gp0(kClipFull);
    // Flat quad (0,0) (10,0) (0,10) (10,10): 84 + 55 for the first
    // triangle, 46 + 45 for the second.
    for (uint32_t w : {0x28000000u, 0x00000000u, 0x0000000Au, 0x000A0000u}) source_gpu_runtime_gp0(w);
    EXPECT_EQ(state().budget, -139);
    EXPECT_EQ(state().phase, 2u);
    EXPECT_EQ(state().triangles_started, 1u);
    source_gpu_runtime_gp0(0x000A000Au);
    // The second half waits while the budget is negative.
    EXPECT_EQ(state().phase, 2u);
    EXPECT_EQ(state().quad_halves, 0u);
    set_cycle(128);
    source_gpu_runtime_advance();
    EXPECT_EQ(state().phase, 0u);
    EXPECT_EQ(state().quad_halves, 1u);
    EXPECT_EQ(state().budget, -139 + 256 - 91);
    EXPECT_EQ(kinds, (std::vector<uint32_t>{101, 204, 305}));
  });
}

constexpr uint32_t kDpcr = 0x1F8010F0u;

TEST(SourceGpuService, DmaRegisterWriteServesUpToNowBeforeTheRegisterChanges) {
  in_service_process([] {
    static uint32_t dpcr_seen = 0;
    source_gpu_runtime_set_dispatch_sink([](SourceGpuDispatch* d) {
      if (d->kind == 3) dpcr_seen = dma_get_dpcr();
      return 0;
    });
    source_gpu_runtime_gp0(kClipFull);
    // The quad's second half (91) waits on the first half's debt (139).
    for (uint32_t w : {0x28000000u, 0x00000000u, 0x0000000Au, 0x000A0000u, 0x000A000Au}) source_gpu_runtime_gp0(w);
    ASSERT_EQ(state().phase, 2u);
    const uint32_t before = dma_get_dpcr();
    const uint32_t lane = ~before & 0x0000FF00u;
    set_cycle(100);  // before the first periodic event
    dma_write_masked(kDpcr, lane, 0x0000FF00u);
    EXPECT_EQ(clock_now().service_cycle, 100u);
    EXPECT_EQ(state().last_process_cycle, 100u);
    EXPECT_EQ(state().quad_halves, 1u);
    EXPECT_EQ(state().budget, -139 + 200 - 91);
    // The service saw the register as it was before the write.
    EXPECT_EQ(dpcr_seen, before);
    EXPECT_EQ(dma_get_dpcr(), (before & ~0x0000FF00u) | lane);
  });
}

TEST(SourceGpuService, DmaRegisterWriteBeforeTheServiceTimeEndsTheRun) {
  EXPECT_EXIT(
      {
        kxtest::start_service();
        set_cycle(500);
        source_gpu_runtime_advance();
        set_cycle(400);
        dma_write(kDpcr, 0);
        std::exit(0);
      },
      ::testing::ExitedWithCode(2), "\\[source-gpu-service\\] invalid DMA write time at 400");
}

TEST(SourceGpuService, PolylineTerminatorAtTheHeadKeepsTheWordsBehindIt) {
  in_service_process([] {
    source_gpu_runtime_gp0(kClipFull);
    for (uint32_t w : {0x48FFFFFFu, 0x00000000u, 0x0000000Au}) source_gpu_runtime_gp0(w);
    EXPECT_EQ(state().polyline_active, 1u);
    EXPECT_EQ(state().budget, -(18 + 2 * 10));
    for (uint32_t w : {0x55555555u, 0xE1000123u, 0x00140014u}) source_gpu_runtime_gp0(w);
    EXPECT_EQ(state().queued, 3u);
    set_cycle(128);
    source_gpu_runtime_advance();
    EXPECT_EQ(state().polyline_active, 0u);
    EXPECT_EQ(state().queued, 2u);
    set_cycle(256);
    source_gpu_runtime_advance();
    EXPECT_EQ(state().texpage, 0x123u);
  });
}

TEST(SourceGpuService, TriangleWiderThan1023CostsOnlyItsFixedPart) {
  in_service_process([] {
    source_gpu_runtime_gp0(kClipFull);
    // Gouraud triangle from x = -512 to 512: 84 + 288.
    for (uint32_t w : {0x30000000u, 0x00000600u, 0x00000000u, 0x00000200u, 0x00000000u, 0x00100000u})
      source_gpu_runtime_gp0(w);
    EXPECT_EQ(state().budget, -(84 + 288));
  });
}

TEST(SourceGpuService, DisplayModeWithThePalBitIsKeptAndGp1_09ChangesNothing) {
  in_service_process([] {
    const std::vector<uint8_t> before = kxtest::service_wire();
    source_gpu_runtime_gp1(0x09000001u);
    EXPECT_EQ(kxtest::service_wire(), before);
    // The raster keeps its NTSC timing; GPUSTAT's copy of the mode has the bit.
    source_gpu_runtime_gp1(0x08000009u);
    EXPECT_EQ(state().display_mode, 0x09u);
    EXPECT_EQ(clock_now().raster.mode, 0x01u);
    EXPECT_EQ(state().error, 0u);
  });
}

TEST(SourceGpuService, CyclesToEventIsOneWhenOverdueAndZeroWhileAReturnIsPending) {
  in_service_process([] {
    EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 128u);
    set_cycle(100);
    EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 28u);
    set_cycle(500);  // not yet served
    EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 1u);
    uint64_t c = 500;
    while (!clock_now().frame_pending && c < 3000000) {
      c += 1000;
      set_cycle(c);
      source_gpu_runtime_advance();
    }
    ASSERT_EQ(clock_now().frame_pending, 1u);
    EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 0u);
    EXPECT_EQ(source_gpu_runtime_cycles_to_slice_deadline(), 0u);
  });
}

// The device scheduler stops at the clock events only while they have work,
// and a pending frame return, which only the CPU boundary takes, does not
// make it stop sooner.
TEST(SourceGpuService, SchedulerStopsAtClockEventsOnlyWhileWorkIsLeft) {
  in_service_process([] {
    EXPECT_EQ(source_gpu_runtime_cycles_to_service(), 0xFFFFFFFFu);
    uint64_t c = 0;
    while (!clock_now().frame_pending && c < 3000000) {
      c += 1000;
      set_cycle(c);
      source_gpu_runtime_advance();
    }
    ASSERT_EQ(clock_now().frame_pending, 1u);
    EXPECT_EQ(source_gpu_runtime_cycles_to_service(), 0xFFFFFFFFu);
    // A 64x64 fill leaves drawing time owed.
    for (uint32_t w : {0x02000000u, 0x00000000u, 0x00400040u}) source_gpu_runtime_gp0(w);
    ASSERT_LT(state().budget, 0);
    const SourceGpuClock k = clock_now();
    EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 0u);
    // The clock events before the time is made up take nothing: the
    // scheduler first stops where the budget is back to 0 (two a cycle).
    const SourceGpuServiceState s = state();
    const uint64_t made_up = s.last_process_cycle + (uint64_t(-int64_t(s.budget)) + 1) / 2;
    EXPECT_GT(made_up, std::min(k.gpu_due, k.dma_due));
    EXPECT_EQ(source_gpu_runtime_cycles_to_service(), made_up - c);
    // Once the time is drawn, quiet again.
    set_cycle(c + 1000);
    source_gpu_runtime_advance();
    EXPECT_GE(state().budget, 0);
    EXPECT_EQ(source_gpu_runtime_cycles_to_service(), 0xFFFFFFFFu);
  });
}

// Only a transfer on channel 2 keeps the idle service's clock events in the
// scheduler's way. DPCR enables no channel, so a start bit stays up without
// a transfer running.
TEST(SourceGpuService, OnlyAGpuChannelTransferStopsTheSchedulerAtIdleClockEvents) {
  struct Case {
    const char* channel;
    uint32_t chcr;
    bool stops;
  };
  for (const Case& c : {Case{"MDEC in", 0x1F801088u, false}, Case{"MDEC out", 0x1F801098u, false},
                        Case{"SPU", 0x1F8010C8u, false}, Case{"OTC", 0x1F8010E8u, false},
                        Case{"GPU", 0x1F8010A8u, true}}) {
    SCOPED_TRACE(c.channel);
    in_service_process([&c] {
      dma_write(kDpcr, 0);
      dma_write(c.chcr, 0x01000201u);
      ASSERT_NE(dma_channels_busy_mask(), 0u);
      const SourceGpuClock k = clock_now();
      const uint32_t stop = uint32_t(std::min(k.gpu_due, k.dma_due) - psx_get_cycle_count());
      EXPECT_EQ(source_gpu_runtime_cycles_to_service(), c.stops ? stop : 0xFFFFFFFFu);
    });
  }
}

TEST(SourceGpuService, SliceDeadlineIsTheLinePhaseEndOrTheNextEventWhenInterruptsWait) {
  in_service_process([] {
    // 3,212 clocks at 103,896/65,536 clocks per cycle end at cycle 2,027.
    EXPECT_EQ(source_gpu_runtime_cycles_to_slice_deadline(), 2027u);
    i_mask = 0x2;
    EXPECT_EQ(source_gpu_runtime_cycles_to_slice_deadline(), 128u);
    i_mask = 0x1;
    EXPECT_EQ(source_gpu_runtime_cycles_to_slice_deadline(), 2027u);
  });
}

struct StatusCase {
  const char* name;
  uint32_t phase, queued, head, polyline, transfer;
  int32_t budget;
  uint32_t dma_direction;
  int ready;
  uint32_t bits;
};

TEST(SourceGpuService, StatusBitsAndReadinessFollowPhaseQueueAndHead) {
  const StatusCase cases[] = {
      {"idle", 0, 0, 0, 0, 0, 0, 0, 1, 0x14000000u},
      {"idle in debt", 0, 0, 0, 0, 0, -1, 0, 1, 0x10000000u},
      {"VRAM to CPU direction", 0, 0, 0, 0, 0, 0, 2, 1, 0x16000000u},
      {"upload, queue empty", 4, 0, 0, 0, 5, 0, 0, 1, 0x10000000u},
      {"upload, word queued", 4, 1, 0x12345678u, 0, 5, 0, 0, 0, 0},
      {"read back", 8, 0, 0, 0, 5, 0, 0, 1, 0x18000000u},
      {"second triangle due", 2, 0, 0, 0, 0, 0, 0, 0, 0},
      {"polyline open", 0, 0, 0, 1, 0, 0, 0, 0, 0x04000000u},
      {"upload command, one word", 0, 1, 0xA0000000u, 0, 0, 0, 0, 1, 0x10000000u},
      {"upload command, two words", 0, 2, 0xA0000000u, 0, 0, 0, 0, 0, 0},
      {"texpage, one word", 0, 1, 0xE1000000u, 0, 0, 0, 0, 1, 0x10000000u},
      {"variable rectangle, two words", 0, 2, 0x60000000u, 0, 0, 0, 0, 1, 0x10000000u},
      {"variable rectangle, three words", 0, 3, 0x60000000u, 0, 0, 0, 0, 0, 0},
      {"textured 1x1 rectangle, two words", 0, 2, 0x6C000000u, 0, 0, 0, 0, 1, 0x10000000u},
      {"textured 1x1 rectangle, three words", 0, 3, 0x6C000000u, 0, 0, 0, 0, 0, 0},
      {"polygon head", 0, 1, 0x20000000u, 0, 0, 0, 0, 0, 0},
      {"line head", 0, 1, 0x40000000u, 0, 0, 0, 0, 0, 0},
      {"nop head", 0, 1, 0x00000000u, 0, 0, 0, 0, 0, 0},
      {"fill, two words", 0, 2, 0x02000000u, 0, 0, 0, 0, 1, 0x10000000u},
      {"fill, three words", 0, 3, 0x02000000u, 0, 0, 0, 0, 0, 0},
  };
  in_service_process([&cases] {
    for (const StatusCase& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<uint8_t> wire = kxtest::service_wire();
      kxtest::put32(wire, 44, uint32_t(c.budget));
      kxtest::put32(wire, 48, c.queued);
      kxtest::put32(wire, 52, c.phase);
      kxtest::put32(wire, 108, c.dma_direction);
      kxtest::put32(wire, 128, c.polyline);
      kxtest::put32(wire, 192, c.transfer);
      kxtest::put32(wire, 256, c.head);
      ASSERT_EQ(source_gpu_service_wire_read(wire.data(), uint32_t(wire.size())), 1);
      EXPECT_EQ(source_gpu_runtime_ready(), c.ready);
      EXPECT_EQ(source_gpu_runtime_status_bits(), c.bits);
    }
  });
}

}  // namespace
