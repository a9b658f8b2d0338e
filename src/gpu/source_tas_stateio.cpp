// State saves at chosen frame returns of verification runs: the machine, the
// raw images of the inserted cards and a JSON manifest tying the state to its
// moment and origin. Runs inside the CPU-boundary hook; every failure prints
// its line and abandons this save only. Emulation thread only.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/checksum.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/state_services.h"
#include "devices/memcard.h"
#include "gpu/source_gpu_service.h"
#include "base/env_switches.h"

namespace {

constexpr uint32_t kCardBytes = 131072;
constexpr uint32_t kRamDigestBytes = 2097152;

uint32_t s_deferred = 0;
uint8_t s_card[kCardBytes];

// The listed return numbers: a position without a number, or a number not
// followed by a comma and a further character, ends the scan.
bool listed(uint32_t R) {
  const char* v = base_env("PSX_TAS_SAVE_STATE_AT");
  if (!v || !v[0] || R == 0) return false;
  const char* p = v;
  for (;;) {
    if (*p < '0' || *p > '9') return false;
    uint64_t n = 0;
    while (*p >= '0' && *p <= '9') {
      n = n * 10 + uint32_t(*p++ - '0');
      if (n > 0xFFFFFFFFull) n = 0x100000000ull;
    }
    if (n == R) return true;
    if (p[0] != ',' || p[1] == 0) return false;
    ++p;
  }
}

void hex_digest(const uint8_t digest[32], char out[65]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[64] = 0;
}

uint64_t fnv1a64(const uint8_t* p, size_t n) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

bool hash_file(const char* path, char out[65], uint64_t* bytes) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  static uint8_t chunk[65536];
  uint64_t total = 0;
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    psx_sha256_update(&ctx, chunk, n);
    total += n;
  }
  std::fclose(f);
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  hex_digest(digest, out);
  *bytes = total;
  return true;
}

const char* or_none(const char* text) { return text[0] ? text : "none"; }

// Which step of a card failed; the caller prints it.
enum CardResult { kCardOk, kCardCapture, kCardWrite };
CardResult save_card(int slot, const char* state_path, char out[65]) {
  if (!memcard_is_present(slot)) {
    std::strcpy(out, "none");
    return kCardOk;
  }
  char card[4160], tmp[4200];
  if (memcard_export_raw(slot, s_card) != 0) return kCardCapture;
  int n = std::snprintf(card, sizeof card, "%s.card%d.mcd", state_path, slot + 1);
  if (n < 0 || size_t(n) >= sizeof card) return kCardCapture;
  n = std::snprintf(tmp, sizeof tmp, "%s.tmp", card);
  if (n < 0 || size_t(n) >= sizeof tmp) return kCardCapture;
  FILE* f = std::fopen(tmp, "wb");
  if (!f) return kCardCapture;
  const bool wrote = std::fwrite(s_card, 1, kCardBytes, f) == kCardBytes;
  const bool closed = std::fclose(f) == 0;
  if (!wrote || !closed || !g_psx_state_hooks->boot_state_replace_file(tmp, card)) {
    std::remove(tmp);
    return kCardWrite;
  }
  uint8_t digest[32];
  psx_sha256_compute(s_card, kCardBytes, digest);
  hex_digest(digest, out);
  return kCardOk;
}

}  // namespace


// Escapes the state path for a JSON string.
static std::string json_escape(const char* text) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += char(*p);
    } else if (*p < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", *p);
      out += buf;
    } else {
      out += char(*p);
    }
  }
  return out;
}

int source_tas_stateio_manifest_write(const char* path, const TasStateManifest* r, const char* state_path,
                                      const char* state_sha256) {
  if (!path || !r || !state_path || std::strlen(state_path) > 4096) return 0;
  const std::string escaped = json_escape(state_path);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return 0;
  FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    ::close(fd);
    return 0;
  }
  const int n = std::fprintf(
      f,
      "{\n  \"schema\": \"psx-tas-stateio-v3\",\n  \"frame\": %u,\n  \"requested_frame\": %u,\n"
      "  \"input_consumed\": %u,\n  \"cycle\": %llu,\n  \"ram_digest\": \"%016llX\",\n  \"bios_checksum\": %u,\n"
      "  \"entry_pc\": %u,\n  \"state_path\": \"%s\",\n  \"state_sha256\": \"%s\",\n  \"state_bytes\": %llu,\n"
      "  \"config_digest\": \"%s\",\n  \"exe_sha256\": \"%s\",\n  \"route_sha256\": \"%s\",\n"
      "  \"compatibility\": \"psx-tas-v16-memory-control\",\n  \"card1_sha256\": \"%s\",\n  \"card2_sha256\": \"%s\",\n"
      "  \"input_observer_sha256\": \"%s\",\n  \"disc_number\": %u\n}\n",
      r->frame, r->requested_frame ? r->requested_frame : r->frame, r->input_consumed, (unsigned long long)r->cycle,
      (unsigned long long)r->ram_digest, r->bios_checksum, r->entry_pc, escaped.c_str(), state_sha256 ? state_sha256 : "",
      (unsigned long long)r->state_bytes, r->config_digest, r->exe_sha256, r->route_sha256, or_none(r->card1_sha256),
      or_none(r->card2_sha256), or_none(r->input_observer_sha256), r->disc_number);
  const bool closed = std::fclose(f) == 0;
  return n > 0 && closed ? 1 : 0;
}

void tas_stateio_save(const CPUState* cpu, uint32_t R, uint64_t cycle) {
  if (!listed(R) && !s_deferred) return;
  if (dirty_ram_checkpoint_pc(0) == 0) {
    if (!s_deferred) s_deferred = R;
    std::fprintf(stderr,
                 "[tas-stateio] return %u has no represented instruction continuation; capture deferred to the next "
                 "return\n",
                 R);
    return;
  }
  const uint32_t requested = s_deferred ? s_deferred : R;
  s_deferred = 0;

  char path[4096];
  const char* given = base_env("PSX_TAS_SAVE_STATE_PATH");
  const char* dir = base_env("PSX_INPUT_ROUTE_CAPTURE_DIR");
  if (given && given[0]) {
    if (std::strlen(given) >= sizeof path) given = nullptr;
    else std::strcpy(path, given);
  }
  if (!given || !given[0]) {
    const int n = dir && dir[0] ? std::snprintf(path, sizeof path, "%s/tas-state-%06u.pst", dir, R) : -1;
    if (n < 0 || size_t(n) >= sizeof path) {
      std::fprintf(stderr, "[tas-stateio] save refused: no state path or capture dir at return %u\n", R);
      return;
    }
  }
  // The manifest is never overwritten; checking it first keeps an earlier
  // save's state and cards from being replaced under its manifest.
  char manifest[4160];
  const int mn = std::snprintf(manifest, sizeof manifest, "%s.json", path);
  if (mn < 0 || size_t(mn) >= sizeof manifest || ::access(manifest, F_OK) == 0) {
    std::fprintf(stderr, "[tas-stateio] save manifest failed at return %u\n", R);
    return;
  }

  TasStateManifest rec{};
  g_psx_state_hooks->get_integrity(&rec.bios_checksum, &rec.entry_pc);
  if (!g_psx_state_hooks->boot_state_save(cpu, rec.bios_checksum, rec.entry_pc, path)) {
    std::fprintf(stderr, "[tas-stateio] save failed at return %u\n", R);
    return;
  }
  char state_sha[65];
  if (!hash_file(path, state_sha, &rec.state_bytes)) {
    std::fprintf(stderr, "[tas-stateio] save wrote no readable state at return %u\n", R);
    return;
  }
  rec.frame = R;
  rec.requested_frame = requested;
  rec.cycle = cycle;
  rec.input_consumed = g_psx_state_hooks->input_route_consumed();
  const uint8_t* ram = memory_get_ram_ptr();
  rec.ram_digest = ram && g_psx_ram_size >= kRamDigestBytes ? fnv1a64(ram, kRamDigestBytes) : 0;
  g_psx_state_hooks->config_digest_hex(rec.config_digest);
  if (!g_psx_state_hooks->exe_sha256(rec.exe_sha256)) {
    std::fprintf(stderr, "[tas-stateio] save refused: cannot hash the runtime binary\n");
    return;
  }
  if (!g_psx_state_hooks->route_sha256(rec.route_sha256)) {
    std::fprintf(stderr, "[tas-stateio] save refused: cannot hash the input route\n");
    return;
  }
  char* card_fields[2] = {rec.card1_sha256, rec.card2_sha256};
  for (int slot = 0; slot < 2; ++slot) {
    const CardResult c = save_card(slot, path, card_fields[slot]);
    if (c == kCardCapture) {
      std::fprintf(stderr, "[tas-stateio] save refused: cannot capture card %d at return %u\n", slot + 1, R);
      return;
    }
    if (c == kCardWrite) {
      std::fprintf(stderr, "[tas-stateio] save refused: cannot write card %d at return %u\n", slot + 1, R);
      return;
    }
  }
  rec.disc_number = uint32_t(g_psx_state_hooks->disc_scope());
  if (g_psx_state_hooks->input_route_checkpoint_active()) {
    char observer[4200];
    const int n = std::snprintf(observer, sizeof observer, "%s.input-observer", path);
    if (n < 0 || size_t(n) >= sizeof observer ||
        !g_psx_state_hooks->input_route_checkpoint_save(observer, rec.input_consumed, R, rec.input_observer_sha256)) {
      std::fprintf(stderr, "[tas-stateio] save refused: full actual input/audit checkpoint unavailable at return %u\n",
                   R);
      return;
    }
  }
  if (!source_tas_stateio_manifest_write(manifest, &rec, path, state_sha)) {
    std::fprintf(stderr, "[tas-stateio] save manifest failed at return %u\n", R);
    return;
  }
  std::fprintf(stderr, "[tas-stateio] saved return %u cycle %llu RAM %016llX -> %s\n", R, (unsigned long long)cycle,
               (unsigned long long)rec.ram_digest, path);
}
