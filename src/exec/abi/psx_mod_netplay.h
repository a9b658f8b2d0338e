/* Title netplay profiles: the record title code registers to say how the
   title is played over netplay, and the questions start-up, the launcher, the
   lobby, the netplay session and the mod runtime ask of the current one.
   Exported under plain names. Emulation thread (and the launcher's thread
   before the game runs). */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Owned by the title code that registers it: the runtime keeps the pointer
   for the rest of the process. Texts are null when not given; flags are 0 or
   non-zero. */
typedef struct PSXModNetplayProfile {
    const char* id;      /* also the simulation plugin the commit needs */
    const char* version; /* under 64 characters; peers must share it */
    uint32_t rollback_supported;
    uint32_t savestates_supported;
    uint32_t netplay_boot_fixed;
    uint32_t aspect_modes; /* bit 0: 4:3, bit 1: 16:9, bit 2: 21:9 */
    const char* renderer_plugin;
    uint64_t (*state_digest)(void);
    uint32_t requires_texture_banks;
    const char* settings_package;
    const char* settings_feature;
    const char* renderer_option;
    const char* renderer_value;
    const char* loading_package;
    const char* loading_feature;
    const char* loading_plugin;
    uint32_t not_default;
    uint32_t min_players;
    uint32_t max_players; /* at most 8; 0 unspecified */
    const char* player_option;
} PSXModNetplayProfile;

typedef const PSXModNetplayProfile* (*PsxModNetplayProfileSelector)(void);
typedef int (*PsxModNetplayPlayerCountSelector)(void);

/* 1 registered (or the same record again), 0 refused. At most 8 profiles. */
int psx_mod_register_netplay_profile(const PSXModNetplayProfile* profile);
uint32_t psx_mod_netplay_profile_count(void);
/* In registration order; null past the end. */
const PSXModNetplayProfile* psx_mod_netplay_profile_at(uint32_t index);
/* Null clears. The mod runtime installs both when it opens a catalogue. */
void psx_mod_netplay_set_profile_selector(PsxModNetplayProfileSelector selector);
void psx_mod_netplay_set_player_count_selector(PsxModNetplayPlayerCountSelector selector);

/* The current profile after asking the selector (unless title netplay is
   active), or null. */
const PSXModNetplayProfile* psx_mod_netplay_profile(void);
/* The player-count selector's answer, else the profile's max_players; 0
   without a profile. */
int psx_mod_netplay_player_count(void);
const char* psx_mod_netplay_version(void);
int psx_mod_netplay_rollback_supported(void);
/* 0 only while title netplay runs under a profile that forbids save states. */
int psx_mod_netplay_savestates_supported(void);
/* Title netplay can only be switched on while a profile is current. */
void psx_mod_netplay_set_active(int on);
int psx_mod_netplay_is_active(void);
/* The base mixed with the profile's version, aspect mode and loading mode;
   the base itself without a profile. */
uint32_t psx_mod_netplay_session_id(uint32_t base);
/* "" clears; else 64 hex digits (kept in lower case) while the current
   profile has a settings package or a loading plugin. 1 stored, 0 refused. */
int psx_mod_netplay_set_options_identity(const char* identity);
/* The identity of the agreed content: without a profile the plan
   fingerprint itself (empty or 64 hex digits, lower-cased), else a SHA-256
   over it and the profile's fields. 1 with the text in `out`, 0 refused. */
int psx_mod_netplay_content_identity(const char* plan_fingerprint, char out[65]);
/* 1 selected; 0 for a mode above 2, no profile or a mode it does not allow. */
int psx_mod_netplay_set_aspect(uint32_t mode);
/* 0 4:3, 1 16:9, 2 21:9. */
int psx_mod_netplay_aspect(void);
int psx_mod_netplay_has_state_digest(void);
uint64_t psx_mod_netplay_state_digest(void);
int psx_mod_netplay_requires_texture_banks(void);
/* 1 when the profile allows the renderer (0 software, 1 OpenGL, 2 Vulkan). */
int psx_mod_netplay_renderer_allowed(int renderer);
/* 1 when the pair is the current profile's loading package and feature. */
int psx_mod_netplay_loading_feature(const char* package_id, const char* feature_id);
/* 1 while the title loads from resident assets, 0 with its disc loader. */
void psx_mod_netplay_set_loading(int on);
int psx_mod_netplay_loading(void);

#ifdef __cplusplus
}
#endif
