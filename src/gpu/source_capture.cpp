// Capture files of verification runs, written from the CPU-boundary hook:
// CPU, clock and DMA rows at every frame return, RAM page hashes and images,
// per-instruction rows inside a cycle window, device histories and an exit
// survey. Every probe is off unless its PSX_* switch is exactly "1"; every
// file goes to PSX_INPUT_ROUTE_CAPTURE_DIR and is created exclusively, so a
// second run into the same folder stops instead of mixing two runs. Any
// failure ends the run without a message. Emulation thread only.
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/device_regs.h"
#include "core/exceptions.h"
#include "core/exec_services.h"
#include "core/memory.h"
#include "devices/dma_trace.h"
#include "devices/mdec.h"
#include "devices/sio_diag.h"
#include "devices/sio_snapshot.h"
#include "devices/spu_events.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_icache.h"
#include "exec/precise_slice.h"
#include "gpu/source_gpu_service.h"
#include "base/env_switches.h"

namespace {

constexpr uint32_t kRamImageBytes = 2097152;
constexpr uint32_t kPageBytes = 4096;
constexpr uint32_t kDefaultMax = 20000;
constexpr uint64_t kWindowSpan = 1000000;
constexpr uint32_t kWindowRows = 500000;
constexpr uint64_t kHistoryCadence = 4096;
constexpr size_t kMaxSnapshots = 64;

// Ends the run; capture failures carry no message.
[[noreturn]] void stop() {
  std::fflush(nullptr);
  std::exit(3);
}

bool switch_on(const char* name) { return base_env_on(name); }

FILE* create(const char* name, const char* mode) {
  const char* dir = base_env("PSX_INPUT_ROUTE_CAPTURE_DIR");
  if (!dir || !dir[0]) stop();
  char path[4096];
  const int n = std::snprintf(path, sizeof path, "%s/%s", dir, name);
  if (n < 0 || size_t(n) >= sizeof path) stop();
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) stop();
  FILE* f = ::fdopen(fd, mode);
  if (!f) {
    ::close(fd);
    stop();
  }
  return f;
}

void flush(FILE* f) {
  if (std::fflush(f) != 0 || std::ferror(f)) stop();
}

uint32_t capacity() { return switch_on("PSX_SOURCE_OBSERVER_CAPACITY_V1") ? 4000000 : 1000000; }

// Unset: the default; otherwise decimal digits, 1 to the capacity.
uint32_t parse_max(const char* name) {
  const char* v = base_env(name);
  if (!v) return kDefaultMax;
  const uint32_t cap = capacity();
  uint64_t n = 0;
  if (!v[0]) stop();
  for (const char* p = v; *p; ++p) {
    if (*p < '0' || *p > '9') stop();
    n = n * 10 + uint32_t(*p - '0');
    if (n > cap) stop();
  }
  if (n == 0) stop();
  return uint32_t(n);
}

bool parse_window(uint64_t* start, uint64_t* end) {
  const char* v = base_env("PSX_SOURCE_CPU_BOUNDARY_WINDOW");
  unsigned long long a = 0, b = 0;
  if (!v || std::sscanf(v, "%llu,%llu", &a, &b) != 2) return false;
  *start = a;
  *end = b;
  return true;
}

uint64_t fnv1a64(const uint8_t* p, size_t n) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

struct Probes {
  bool decided = false;
  bool cpu_on = false, ram_on = false, survey_on = false;
  uint32_t cpu_max = 0, ram_max = 0;
  uint32_t snapshots[kMaxSnapshots];
  size_t snapshot_count = 0;
  uint32_t last_return = 0;
  FILE *cpu_return = nullptr, *cpu_extended = nullptr, *gpu_clock = nullptr, *dma_boundary = nullptr,
       *cpu_pipeline = nullptr, *mdec = nullptr, *ram_pages = nullptr;
  // History probe.
  int history = -1;
  uint64_t next_history = 0;
  uint64_t dma_cursor = 0;
  FILE *cd_history = nullptr, *spu_boundary = nullptr, *dma_history = nullptr;
  // Boundary window.
  bool window_parsed = false;
  uint64_t window_start = 0, window_end = 0;
  uint32_t window_rows = 0;
  FILE* window = nullptr;
  // Survey.
  uint64_t boundaries = 0, queue_nonzero = 0, words_nonzero = 0, words_total = 0, budget_nonzero = 0;
  uint64_t source_irq_slot_nonzero = 0, s_defer_switch_nonzero = 0, pad_ack = 0, memcard = 0;
};
Probes s;

void parse_snapshots() {
  const char* v = base_env("PSX_SOURCE_RAM_SNAPSHOT_FRAMES");
  if (!v || !v[0]) return;
  const char* p = v;
  for (;;) {
    if (*p < '0' || *p > '9') stop();
    uint64_t n = 0;
    while (*p >= '0' && *p <= '9') {
      n = n * 10 + uint32_t(*p++ - '0');
      if (n > s.ram_max) stop();
    }
    if (n == 0 || s.snapshot_count == kMaxSnapshots) stop();
    for (size_t i = 0; i < s.snapshot_count; ++i)
      if (s.snapshots[i] == n) stop();
    s.snapshots[s.snapshot_count++] = uint32_t(n);
    if (*p == 0) return;
    if (*p != ',') stop();
    ++p;
  }
}

void decide() {
  if (s.decided) return;
  s.decided = true;
  s.cpu_on = switch_on("PSX_SOURCE_CPU_RETURN_PROBE");
  if (s.cpu_on) s.cpu_max = parse_max("PSX_SOURCE_CPU_MAX_FRAMES");
  s.ram_on = switch_on("PSX_SOURCE_RAM_PAGE_PROBE");
  if (s.ram_on) {
    s.ram_max = parse_max("PSX_SOURCE_RAM_MAX_FRAMES");
    parse_snapshots();
  }
  s.survey_on = switch_on("PSX_E_SURVEY");
}

void history_probe(uint32_t R) {
  if (s.history < 0) s.history = switch_on("PSX_SOURCE_DEVICE_HISTORY_PROBE") ? 1 : 0;
  if (!s.history) return;
  if (!s.cd_history) {
    s.cd_history = create("cd-history.tsv", "w");
    std::fputs("return\tseq\tcycle\tkind\taddr\tval\tpc\ti_stat\tindex\tirq_enable\tirq_flag\tpending_cmd\tpending_delay\n",
               s.cd_history);
    s.spu_boundary = create("spu-boundary.tsv", "w");
    std::fputs("return\tctrl\tcapture_pos\tirq_flag\n", s.spu_boundary);
    s.dma_history = create("dma-history.tsv", "w");
    std::fputs("return\tseq\tcycle\tkind\tchannel\twords\taddr\tval\tmask\tmadr\tbcr\tchcr\tdpcr\tdicr_before\t"
               "dicr_after\ti_stat_before\ti_stat_after\tfunc\tstore_pc\n",
               s.dma_history);
  }
  const DmaTraceEntry* ring = nullptr;
  const uint64_t count = dma_debug_get_trace(&ring);
  if (count < s.dma_cursor || count - s.dma_cursor > DMA_TRACE_RING) stop();
  for (; s.dma_cursor < count; ++s.dma_cursor) {
    const DmaTraceEntry& e = ring[s.dma_cursor % DMA_TRACE_RING];
    if (e.seq != s.dma_cursor) stop();
    std::fprintf(s.dma_history,
                 "%u\t%llu\t%llu\t%c\t%u\t%u\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t"
                 "%08X\n",
                 R, (unsigned long long)e.seq, (unsigned long long)e.cycle, char(e.kind), e.ch, e.words, e.address,
                 e.value, e.mask, e.madr, e.bcr, e.chcr, e.dpcr, e.dicr_before, e.dicr_after, e.i_stat_before,
                 e.i_stat_after, e.func, e.pc);
  }
  flush(s.dma_history);
  SpuGlobalState spu{};
  spu_get_global_state(&spu);
  std::fprintf(s.spu_boundary, "%u\t%04X\t%u\t%u\n", R, unsigned(spu.ctrl), spu.capture_pos, unsigned(spu.irq_flag));
  flush(s.cd_history);
  flush(s.spu_boundary);
}

void write_regs(FILE* f, const CPUState* cpu, bool delayed) {
  for (uint32_t j = 0; j < 32; ++j) {
    uint32_t v = cpu->gpr[j];
    if (delayed && j && cpu->load_delay_armed == 1 && cpu->load_delay_reg == j) v = cpu->load_delay_value;
    std::fprintf(f, "\t%08X", v);
  }
}

void write_mdec_record(uint32_t R) {
  if (!s.mdec) s.mdec = create("mdec-boundary.bin", "wb");
  const uint32_t size = mdec_snapshot_bytes();
  if (size == 0) stop();
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(size);
  } catch (...) {
    stop();
  }
  mdec_snapshot_write(bytes.data());
  uint8_t head[8];
  for (int i = 0; i < 4; ++i) head[i] = uint8_t(R >> (8 * i)), head[4 + i] = uint8_t(size >> (8 * i));
  if (std::fwrite(head, 1, 8, s.mdec) != 8 || std::fwrite(bytes.data(), 1, size, s.mdec) != size) stop();
  flush(s.mdec);
}

void open_return_files() {
  s.cpu_return = create("cpu-return.tsv", "w");
  std::fputs("frame\tpc\tcycle\tsr\tcause\tepc", s.cpu_return);
  for (unsigned j = 0; j < 32; ++j) std::fprintf(s.cpu_return, "\tr%u", j);
  std::fputc('\n', s.cpu_return);
  s.cpu_extended = create("cpu-extended.tsv", "w");
  std::fputs("frame\thi\tlo\n", s.cpu_extended);
  s.gpu_clock = create("gpu-clock.tsv", "w");
  std::fputs("frame\tservice_cycle\tgpu_due\tdma_due\tframe_request\traster_cycle\tfraction\tremaining\tline_phase\t"
             "scanline\tlines\tfield\tmode\tstart\tend\tblank\ty_start\ty_offset\treadout_y\treadout_field\tbudget\t"
             "phase\tqueued\tdisplay_mode\tdma_direction\n",
             s.gpu_clock);
  s.dma_boundary = create("dma-boundary.tsv", "w");
  std::fputs("frame\tcycle\tdpcr\tdicr\tchannel\tmadr\tbcr\tchcr\tactive\tremaining_words\tcycles_accum\n",
             s.dma_boundary);
  s.cpu_pipeline = create("cpu-pipeline.tsv", "w");
  std::fputs("frame\tread_fudge\tld_absorb\tld_which\tread_absorb_which\tread_absorb_hex\n", s.cpu_pipeline);
}

}  // namespace

void source_capture_cpu_return(const CPUState* cpu, uint32_t pc, uint32_t R, uint64_t cycle) {
  decide();
  if (!s.cpu_on) return;
  s.last_return = R;
  history_probe(R);
  if (R < 1 || R > s.cpu_max) stop();
  if (!s.cpu_return) open_return_files();
  static const CPUState kNone{};
  if (!cpu) cpu = &kNone;
  std::fprintf(s.cpu_extended, "%u\t%08X\t%08X\n", R, cpu->hi, cpu->lo);
  std::fprintf(s.cpu_pipeline, "%u\t%u\t%u\t%u\t%u\t", R, cpu->read_fudge, cpu->ld_absorb, cpu->ld_which,
               cpu->read_absorb_which);
  for (uint8_t b : cpu->read_absorb) std::fprintf(s.cpu_pipeline, "%02X", b);
  std::fputc('\n', s.cpu_pipeline);
  uint64_t ws = 0, we = 0;
  if (parse_window(&ws, &we) && ws <= cycle && cycle <= we) write_mdec_record(R);
  DmaDebugState d{};
  dma_debug_get_state(&d);
  for (unsigned ch = 0; ch < 7; ++ch) {
    const DmaDebugChannel& c = d.ch[ch];
    std::fprintf(s.dma_boundary, "%u\t%llu\t%08X\t%08X\t%u\t%08X\t%08X\t%08X\t%u\t%u\t%u\n", R,
                 (unsigned long long)cycle, d.dpcr, d.dicr, ch, c.madr, c.bcr, c.chcr, c.active, c.remaining_words,
                 c.cycles_accum);
  }
  SourceGpuClock k{};
  SourceGpuServiceState st{};
  source_gpu_runtime_copy_return(&k, &st);
  const SourceGpuRaster& r = k.raster;
  std::fprintf(s.gpu_clock,
               "%u\t%llu\t%llu\t%llu\t%llu\t%llu\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%d\t%u\t%u\t%u\t"
               "%u\n",
               R, (unsigned long long)k.service_cycle, (unsigned long long)k.gpu_due, (unsigned long long)k.dma_due,
               (unsigned long long)k.frame_request, (unsigned long long)r.raster_cycle, r.fraction, r.remaining,
               r.line_phase, r.scanline, r.lines, r.field, r.mode, r.start, r.end, r.blank, r.y_start, r.y_offset,
               r.readout_y, r.readout_field, st.budget, st.phase, st.queued, st.display_mode, st.dma_direction);
  std::fprintf(s.cpu_return, "%u\t%08X\t%llu\t%08X\t%08X\t%08X", R, pc, (unsigned long long)cycle, cpu->cop0[12],
               cpu->cop0[13], cpu->cop0[14]);
  write_regs(s.cpu_return, cpu, true);
  std::fputc('\n', s.cpu_return);
  for (FILE* f : {s.cpu_extended, s.cpu_pipeline, s.dma_boundary, s.gpu_clock, s.cpu_return}) flush(f);
}

void source_capture_ram_pages(uint32_t R, uint64_t cycle) {
  decide();
  if (!s.ram_on) return;
  const uint8_t* ram = memory_get_ram_ptr();
  const char* dir = base_env("PSX_INPUT_ROUTE_CAPTURE_DIR");
  if (R < 1 || R > s.ram_max || !ram || g_psx_ram_size < kRamImageBytes || !dir || !dir[0]) stop();
  if (!s.ram_pages) {
    s.ram_pages = create("ram-pages.tsv", "w");
    std::fputs("# psx-ram-pages-v1 page_bytes=4096 ram_bytes=2097152 hash=fnv1a64\nframe\tcycle", s.ram_pages);
    for (uint32_t a = 0; a < kRamImageBytes; a += kPageBytes) std::fprintf(s.ram_pages, "\t%06X", a);
    std::fputc('\n', s.ram_pages);
  }
  std::fprintf(s.ram_pages, "%u\t%llu", R, (unsigned long long)cycle);
  for (uint32_t a = 0; a < kRamImageBytes; a += kPageBytes)
    std::fprintf(s.ram_pages, "\t%016llX", (unsigned long long)fnv1a64(ram + a, kPageBytes));
  std::fputc('\n', s.ram_pages);
  flush(s.ram_pages);
  for (size_t i = 0; i < s.snapshot_count; ++i) {
    if (s.snapshots[i] != R) continue;
    char name[64];
    std::snprintf(name, sizeof name, "ram-frame-%06u.bin", R);
    FILE* f = create(name, "wb");
    if (std::fwrite(ram, 1, kRamImageBytes, f) != kRamImageBytes || std::fclose(f) != 0) stop();
  }
}

void source_capture_survey_count() {
  decide();
  if (!s.survey_on) return;
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(e_survey_report);
  }
  SourceGpuServiceState st{};
  source_gpu_runtime_copy(nullptr, &st);
  ++s.boundaries;
  s.words_total += st.queued;
  if (st.queued) ++s.queue_nonzero;
  for (uint32_t i = 0; i < st.queued && i < 32; ++i) s.words_nonzero += st.fifo[i] != 0;
  if (st.budget) ++s.budget_nonzero;
  if (interrupts_source_irq_slot_live()) ++s.source_irq_slot_nonzero;
  if (psx_defer_switch_pending()) ++s.s_defer_switch_nonzero;
  int pad = 0, card = 0;
  sio_source_fsm_live(&pad, &card);
  s.pad_ack += pad != 0;
  s.memcard += card != 0;
}

void e_survey_report() {
  if (!s.survey_on) return;
  std::fprintf(stderr, "[e-survey] boundaries=%llu queue_nonzero=%llu words_nonzero=%llu words_total=%llu budget_nonzero=%llu\n",
               (unsigned long long)s.boundaries, (unsigned long long)s.queue_nonzero,
               (unsigned long long)s.words_nonzero, (unsigned long long)s.words_total,
               (unsigned long long)s.budget_nonzero);
  // No reference DMA machine runs, so no source transfer is ever live.
  std::fprintf(stderr, "[e-survey] source-dma live: upload=%llu ll=%llu spu=%llu (of %llu boundaries)\n", 0ull, 0ull,
               0ull, (unsigned long long)s.boundaries);
  std::fprintf(stderr, "[e-survey] IRQ_TIMING transient: source_irq_slot_nonzero=%llu s_defer_switch_nonzero=%llu (of %llu)\n",
               (unsigned long long)s.source_irq_slot_nonzero, (unsigned long long)s.s_defer_switch_nonzero,
               (unsigned long long)s.boundaries);
  std::fprintf(stderr, "[e-survey] source-sio fsm live: pad_ack=%llu memcard=%llu (of %llu boundaries)\n",
               (unsigned long long)s.pad_ack, (unsigned long long)s.memcard, (unsigned long long)s.boundaries);
  uint32_t sizes[5] = {};
  sio_source_survey_sizes(sizes);
  std::fprintf(stderr, "[e-survey] source-sio sizes: pads=%u memcard=%u fsm_pace=%u unemitted_scalars=%u mc_slots=%u\n",
               sizes[0], sizes[1], sizes[2], sizes[3], sizes[4]);
}

void source_capture_boundary(const CPUState* cpu, uint32_t pc, uint64_t cycle) {
  if (cycle >= s.next_history) {
    s.next_history = cycle + kHistoryCadence;
    history_probe(s.cpu_on ? s.last_return + 1 : 1);
  }
  if (!s.window_parsed) {
    s.window_parsed = true;
    if (base_env("PSX_SOURCE_CPU_BOUNDARY_WINDOW")) {
      if (!parse_window(&s.window_start, &s.window_end) || s.window_end <= s.window_start ||
          s.window_end - s.window_start > kWindowSpan)
        stop();
    }
  }
  if (s.window_end == 0 || cycle < s.window_start) return;
  if (cycle > s.window_end) {
    if (s.window && std::fclose(s.window) != 0) stop();
    s.window = nullptr;
    s.window_end = 0;
    return;
  }
  if (!s.window) {
    s.window = create("cpu-boundary.tsv", "w");
    std::fputs("pc\tcycle\tcache_tag\tcache_active\tsr\tcause\tepc", s.window);
    for (unsigned j = 0; j < 32; ++j) std::fprintf(s.window, "\tr%u", j);
    std::fputs("\tread_fudge\tld_absorb\tld_which\tread_absorb_which\tdma_read_wait\tprecise\tdirty\t"
               "interpreter_boundary\ti_stat\ti_mask\tslice_pc\tslice_deadline\tslice_bound\tslice_cycle\tslice_takes\n",
               s.window);
  }
  if (++s.window_rows > kWindowRows) stop();
  static const CPUState kNone{};
  if (!cpu) cpu = &kNone;
  std::fprintf(s.window, "%08X\t%llu\t%08X\t%d\t%08X\t%08X\t%08X", pc, (unsigned long long)cycle,
               g_psx_icache_tv[(pc >> 2) & 1023], g_psx_icache_active, cpu->cop0[12], cpu->cop0[13], cpu->cop0[14]);
  write_regs(s.window, cpu, false);
  std::fprintf(s.window, "\t%u\t%u\t%u\t%u\t%u\t%d\t%d\t%d\t%08X\t%08X\t%08X\t%u\t%u\t%llu\t%llu\n", cpu->read_fudge,
               cpu->ld_absorb, cpu->ld_which, cpu->read_absorb_which, dma_cpu_read_penalty(), g_precise_mode, 0, g_interp_boundary_in_progress,
               i_stat, i_mask, g_slice_probe_pc, g_slice_probe_deadline, g_slice_probe_bound,
               (unsigned long long)g_slice_probe_cycle, (unsigned long long)g_slice_irq_taken);
}
