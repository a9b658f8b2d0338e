// PGXP switches, the once-per-boot session decision, suppression and
// projective scopes, statistics and the diagnostic rings. Emulation thread only.
#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_session.h"
#include "gpu/gte_enhance.h"
#include "gpu/pgxp_internal.h"
#include "base/env_switches.h"

namespace {

struct ModRequest {
  int requested, cpu_mode, culling;
};
struct SessionCorrections {
  uint8_t requested;
  int geometry, texture;
};
ModRequest s_mod = {};
SessionCorrections s_session = {};

PgxpStoreRecord* s_store_ring = nullptr;
uint64_t s_store_total = 0;
const uint64_t* s_first_source = nullptr;
const uint32_t* s_second_source = nullptr;

constexpr uint32_t kTriangleRingCapacity = 65536;
PgxpTriangleDetail* s_tri_ring = nullptr;
uint64_t s_tri_total = 0;

int flag(int on) { return on != 0 ? 1 : 0; }

// -1 unset; otherwise on unless empty or starting with "0".
int env_switch(const char* name) {
  if (!base_env_is_set(name)) return -1;
  return base_env_on(name) ? 1 : 0;
}

}  // namespace

// --- Switches --------------------------------------------------------------------

void pgxp_set_enabled(int on) {
  on = flag(on);
  bool allocated = false;
  if (on) {
    if (!s_store_ring) {
      pgxp_store_ring_reserve();
      allocated = s_store_ring != nullptr;
    }
    if (!g_pgxp.mem) {
      if (pgxp_memory_shadow_reserve())
        allocated = true;
      else
        on = 0;
    }
  }
  if (!allocated && g_pgxp.enabled == on) return;
  g_pgxp.enabled = on;
  pgxp_invalidate_all();
  g_pgxp.active = on && g_pgxp.suppress_depth == 0;
  pgxp_hooks_install(on);
}

int pgxp_enabled() { return g_pgxp.enabled; }
extern "C" int pgxp_active(void) { return g_pgxp.active; }
void pgxp_set_cpu_mode(int on) { g_pgxp.cpu_mode = flag(on); }
int pgxp_cpu_mode() { return g_pgxp.cpu_mode; }
void pgxp_set_position_fallback(int on) { g_pgxp.position_fallback = flag(on); }
int pgxp_position_fallback() { return g_pgxp.position_fallback; }
void pgxp_set_preserve_projection(int on) { g_pgxp.preserve_projection = flag(on); }
int pgxp_preserve_projection() { return g_pgxp.preserve_projection; }
void pgxp_set_culling(int on) { g_pgxp.culling = flag(on); }
int pgxp_culling() { return g_pgxp.culling; }
void pgxp_set_tolerance(float value) { g_pgxp.tolerance = value; }
float pgxp_tolerance() { return g_pgxp.tolerance; }

void pgxp_set_projection_tracking(int on) {
  on = flag(on);
  if (on == g_pgxp.projection_tracking) return;
  g_pgxp.projection_tracking = on;
  pgxp_invalidate_all();
}
int pgxp_projection_tracking() { return g_pgxp.projection_tracking; }

// --- Scopes ----------------------------------------------------------------------

void pgxp_suppress_begin() {
  ++g_pgxp.suppress_depth;
  g_pgxp.active = 0;
}

void pgxp_suppress_end() {
  if (g_pgxp.suppress_depth <= 0) return;
  if (--g_pgxp.suppress_depth > 0) return;
  if (g_pgxp.pending) {
    g_pgxp.pending = 0;
    pgxp_advance_generation();
  }
  g_pgxp.active = g_pgxp.enabled;
}

int pgxp_projective_scope_begin(PgxpProjectiveScope* scope) {
  if (!scope || scope->open) return 0;
  scope->saved_enabled = g_pgxp.enabled;
  scope->saved_cpu_mode = g_pgxp.cpu_mode;
  if (!g_pgxp.enabled) {
    pgxp_set_enabled(1);
    if (!g_pgxp.enabled) {
      g_pgxp.cpu_mode = scope->saved_cpu_mode;
      return 0;
    }
  }
  g_pgxp.cpu_mode = 1;
  scope->open = 1;
  return 1;
}

void pgxp_projective_scope_end(PgxpProjectiveScope* scope) {
  if (!scope || !scope->open) return;
  g_pgxp.cpu_mode = scope->saved_cpu_mode;
  if (!scope->saved_enabled && g_pgxp.enabled) pgxp_set_enabled(0);
  scope->open = 0;
}

// --- Mod and session requests ------------------------------------------------------

void pgxp_mod_request(int on, int cpu_mode, int culling) {
  s_mod.requested = flag(on);
  s_mod.cpu_mode = on ? flag(cpu_mode) : 0;
  s_mod.culling = on ? flag(culling) : 0;
}

int pgxp_mod_requested(int* cpu_mode, int* culling) {
  if (cpu_mode) *cpu_mode = s_mod.cpu_mode;
  if (culling) *culling = s_mod.culling;
  return s_mod.requested;
}

int pgxp_mod_request_take(int* cpu_mode, int* culling) {
  const int requested = pgxp_mod_requested(cpu_mode, culling);
  s_mod = ModRequest{};
  return requested;
}

void psx_pgxp_session_request_corrections(int geometry, int texture) {
  s_session = SessionCorrections{1, flag(geometry), flag(texture)};
}

void psx_pgxp_session_reset() {
  s_mod = ModRequest{};
  s_session.requested = 0;
}

PgxpSessionArm psx_pgxp_session_arm(const PgxpSessionConfig* config, PgxpSessionDecision* decision) {
  PgxpSessionConfig c{};
  if (config) c = *config;
  const int env_geometry = env_switch("PSX_GEOMETRY_CORRECTION");
  const int env_texture = env_switch("PSX_PERSPECTIVE_TEXTURING");
  const int env_cpu = env_switch("PSX_PGXP_CPU_MODE");
  const int env_culling = env_switch("PSX_PGXP_CULLING");

  int mod_cpu = 0, mod_culling = 0;
  const int mod = flag(pgxp_mod_request_take(&mod_cpu, &mod_culling));
  const SessionCorrections session = s_session;
  s_session.requested = 0;
  const int mod_session = mod && session.requested;

  const int geometry_request = mod_session ? session.geometry : mod;
  const int texture_request = mod_session ? session.texture : mod;
  const bool settings_count = !c.mod_only && !mod_session;

  PgxpSessionArm arm{};
  if (env_geometry >= 0)
    arm.geometry = env_geometry;
  else if (c.geometry_explicit)
    arm.geometry = flag(c.geometry_correction);
  else
    arm.geometry = geometry_request || (c.geometry_correction && settings_count);
  if (env_texture >= 0)
    arm.texture = env_texture;
  else if (c.texture_explicit)
    arm.texture = flag(c.texture_correction);
  else
    arm.texture = texture_request || (c.texture_correction && settings_count);
  if (env_cpu >= 0)
    arm.cpu_mode = env_cpu;
  else
    arm.cpu_mode = (mod && mod_cpu) || (c.cpu_mode && !c.mod_only);
  if (c.netplay || !arm.geometry)
    arm.culling = 0;
  else if (env_culling >= 0)
    arm.culling = env_culling;
  else
    arm.culling = mod && mod_culling;

  pgxp_set_tolerance(c.tolerance_set ? c.tolerance : 0.5f);
  pgxp_set_position_fallback(c.position_fallback_set ? c.position_fallback : 1);
  pgxp_set_preserve_projection(c.preserve_projection);
  pgxp_set_culling(arm.culling);
  gte_geometry_correction_set(arm.geometry);
  gpu_texture_correction_set(arm.texture);
  pgxp_set_cpu_mode(arm.cpu_mode);

  if (decision) {
    *decision = PgxpSessionDecision{c.geometry_correction,
                                    c.texture_correction,
                                    c.cpu_mode,
                                    env_geometry,
                                    env_texture,
                                    env_cpu,
                                    env_culling,
                                    mod,
                                    mod_cpu,
                                    mod_culling,
                                    c.mod_only,
                                    c.netplay,
                                    c.geometry_explicit,
                                    c.texture_explicit,
                                    session.requested,
                                    session.geometry,
                                    session.texture};
  }
  return arm;
}

// --- Statistics and rings ------------------------------------------------------------

void pgxp_get_stats(PgxpStats* out) {
  if (out) *out = g_pgxp.stats;
}

void pgxp_note_rect_bypass(int kind) {
  if (kind)
    ++g_pgxp.stats.rect_bypass;
  else
    ++g_pgxp.stats.rect_partial;
}

void pgxp_note_nclip(int disagree, int corrected) {
  if (disagree) ++g_pgxp.stats.nclip_disagree;
  if (corrected) ++g_pgxp.stats.nclip_corrected;
}

void pgxp_note_triangle(int resolved) {
  if (resolved >= 3)
    ++g_pgxp.stats.tri_precise;
  else if (resolved <= 0)
    ++g_pgxp.stats.tri_native;
  else
    ++g_pgxp.stats.tri_mixed;
}

void pgxp_note_triangle_detail(const PgxpTriangleDetail* detail) {
  if (!detail) return;
  if (!s_tri_ring) {
    s_tri_ring = static_cast<PgxpTriangleDetail*>(std::calloc(kTriangleRingCapacity, sizeof(PgxpTriangleDetail)));
    if (!s_tri_ring) return;
  }
  PgxpTriangleDetail& slot = s_tri_ring[s_tri_total & (kTriangleRingCapacity - 1)];
  slot = *detail;
  slot.sequence = s_tri_total;
  slot.pass = g_pgxp.checkpoint_depth > 0 ? 1 : 0;
  ++s_tri_total;
}

uint64_t pgxp_tri_ring(const PgxpTriangleDetail** ring, uint32_t* capacity) {
  if (ring) *ring = s_tri_ring;
  if (capacity) *capacity = s_tri_ring ? kTriangleRingCapacity : 0;
  return s_tri_total;
}

void pgxp_store_ring_reserve() {
  if (!s_store_ring)
    s_store_ring = static_cast<PgxpStoreRecord*>(std::calloc(kPgxpStoreRingCapacity, sizeof(PgxpStoreRecord)));
}

void pgxp_store_ring_note(uint32_t address, uint32_t value, uint8_t kind, uint8_t reg, const PGXPValue* source,
                          const PGXPValue& destination) {
  if (!s_store_ring) return;
  PgxpStoreRecord& r = s_store_ring[s_store_total & (kPgxpStoreRingCapacity - 1)];
  r.sequence = s_store_total++;
  r.first_source = s_first_source ? uint32_t(*s_first_source) : 0;
  r.second_source = s_second_source ? *s_second_source : 0;
  r.address = address;
  r.value = value;
  r.kind = kind;
  r.reg = reg;
  const bool live = source && pgxp_current(*source);
  r.source_live = live ? 1 : 0;
  r.zero = 0;
  r.source_flags = live ? source->flags : 0;
  const bool dest_live = pgxp_current(destination);
  r.destination_flags = dest_live ? destination.flags : 0;
  r.destination_x = destination.x;
  r.destination_y = destination.y;
}

uint64_t pgxp_store_ring(const PgxpStoreRecord** ring, uint32_t* capacity) {
  if (ring) *ring = s_store_ring;
  if (capacity) *capacity = s_store_ring ? kPgxpStoreRingCapacity : 0;
  return s_store_ring ? s_store_total : 0;
}

void pgxp_set_trace_sources(const uint64_t* first, const uint32_t* second) {
  s_first_source = first;
  s_second_source = second;
}

void pgxp_session_test_reset() {
  std::free(s_store_ring);
  std::free(s_tri_ring);
  s_store_ring = nullptr;
  s_tri_ring = nullptr;
  s_store_total = s_tri_total = 0;
  s_mod = ModRequest{};
  s_session = SessionCorrections{};
}
