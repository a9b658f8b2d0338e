/* What a plugin reads of its package's selection while it runs: option values
   and resource paths of the committed plan, the HD texture-pack switch, and
   the option-changed callback. Exported under plain names. Emulation thread
   only. */
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Told of a live change of one of the plugin's options (the new value is
   already readable); non-zero accepts it, 0 refuses. */
typedef int (*PsxModOptionChangedFn)(const char* option, const char* value);

/* Empties the buffer; 1 with the NUL-terminated value when a plan is active
   and the option has a non-empty value that fits with its NUL; else 0 (also
   for a null argument or a size of 0). */
int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* buffer,
                         unsigned size);
/* As psx_mod_option_value for the package and feature of the plugin being
   called; 0 when none is. */
int psx_mod_current_option_value(const char* option_id, char* buffer, int size);
/* Empties the buffer; 1 with the UTF-8 path of the current plugin's resource
   of that name when it fits; else 0. */
int psx_mod_current_resource_path(const char* resource_name, char* buffer, unsigned size);
/* Null and 0 in both outputs; 1 with the bytes the current plugin's resource
   of that id holds in memory (owned by the plan, valid while it stays). */
int psx_mod_current_resource_bytes(const char* resource_id, const void** data, size_t* size);
/* Configures the HD texture pack from the current plugin's resource; 1 when
   the session is configured. */
int psx_mod_set_hd_texture_pack(const char* resource_name, int replacements, int dumping);
/* 0 for a null or empty id or a null callback; else stores it (replacing an
   earlier one) and returns 1. */
int psx_mod_register_option_changed_plugin(const char* id, PsxModOptionChangedFn callback);
/* 1 when a plan plugin of the feature registered an option-changed callback. */
int psx_mod_option_live_capable(const char* package_id, const char* feature_id);
/* 1 when the feature has plan plugins and every one of them is host-only. */
int psx_mod_option_live_host_only(const char* package_id, const char* feature_id);
/* 1 when the saved selection enables the feature. */
int psx_mod_feature_selected(const char* package_id, const char* feature_id);
/* 1 when a plugin of the committed plan belongs to the feature. */
int psx_mod_feature_active(const char* package_id, const char* feature_id);

#ifdef __cplusplus
}
#endif
