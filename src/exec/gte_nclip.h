// NCLIP facing decisions: the last two NCLIP records, exact signs from
// precise vertices, and per-function and per-site statistics.
#pragma once
#include <cstdint>

int gte_nclip_exact_sign(int32_t mac0, uint32_t site);
int gte_nclip_zero_positive(int32_t mac0, uint32_t site);
int gte_nclip_native_wide_sign(int32_t mac0, int* sign);
int gte_nclip_native_wide_previous_sign(int32_t mac0, int* sign);
void gte_nclip_exact_set_enabled(int on);
int gte_nclip_exact_enabled();
void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);

// Statistics record: {key, count, disagreements or corrected, saturated or
// unmatched, last frame}.
struct GteNclipStat {
  uint32_t key, count, a, b, last_frame;
};
int gte_nclip_func_stats(GteNclipStat* records, int max);
int gte_nclip_site_stats(GteNclipStat* records, int max);
void gte_nclip_stats_reset();
// Updates that found no free record, per table.
uint32_t gte_nclip_func_overflow();
uint32_t gte_nclip_site_overflow();

// Every register write and every command start clears the zero decision.
void gte_nclip_clear_zero_decision();
// Invalidations: both records lose their validity and the zero decision.
void gte_nclip_clear_flags();
