/* Guest code sites that the title configuration and mods change without
   didezoiling anything: draw-distance clamp sites (a bound on the value one
   instruction reads) and mod immediates (a selector picks the immediate of
   one instruction). Compiled code and plugins call these; start-up fills the
   tables once, mod activation sets the selectors. Emulation thread only. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PSXDrawDistanceClampSite {
    uint32_t address;   /* stored masked to 29 bits */
    uint32_t expected;  /* the instruction word that must be at address */
    uint32_t reg;       /* 1..31: the register the instruction reads */
    int32_t max;        /* the largest value reg may supply there */
} PSXDrawDistanceClampSite;

typedef struct PSXModImmediateSite {
    uint32_t address;  /* stored masked to 29 bits */
    uint32_t expected;
    uint32_t group;    /* selector group 0..63 */
    uint32_t count;    /* alternatives 1..15 */
    uint16_t values[16];  /* values[k] is used for selector k + 1 */
} PSXModImmediateSite;

#define PSX_DRAW_DISTANCE_CLAMP_CAP 256
#define PSX_MOD_IMMEDIATE_CAP 4096
#define PSX_MOD_IMMEDIATE_GROUPS 64

/* 1 while the clamp switch is on and at least one site exists. */
extern int g_psx_draw_distance_clamp_live;

/* Both setters return the number of sites kept: a null table or a negative
   count keeps none, a longer table is cut (with a message) to the cap. */
int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite* sites, int count);
int psx_draw_distance_clamp_site_count(void);
/* The site at pc whose expected word is instruction, else null. */
const PSXDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t pc, uint32_t instruction);
/* Sets the clamp switch; returns 1 when any site exists. */
int psx_mod_set_draw_distance_clamp(int on);
int psx_mod_draw_distance_clamp_enabled(void);

int psx_mod_immediate_set_sites(const PSXModImmediateSite* sites, int count);
int psx_mod_immediate_site_count(void);
/* 1 when the selector was stored and sites exist. Refused (0): a group above
   63, a selector above 15, outside activation, or a non-zero selector in an
   online session (which also makes the session invalid). */
int psx_mod_set_immediate_selector(uint32_t group, uint32_t selector);
uint32_t psx_mod_immediate_selector(uint32_t group);
/* Mod activation: reset, begin the session, bracket the plugins, then ask
   whether the session is still valid. */
void psx_mod_immediate_reset(void);
void psx_mod_immediate_begin_session(int online);
void psx_mod_immediate_begin_activation(void);
void psx_mod_immediate_end_activation(void);
int psx_mod_immediate_session_valid(void);

#ifdef __cplusplus
}
#endif
