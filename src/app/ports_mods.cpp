// Fills the machine's mod ports with the mod runtime: the plugin hooks on
// guest code, the hook context and guest-memory rules, the GPU's texture-bank
// and VBlank services, and the drive's view of the modified disc; and the
// lobby's match record that netplay mod commits read.
#include "app/ports.h"
#include "cdrom/mod_disc_files.h"
#include "cdrom/mod_disc_view.h"
#include "core/mod_function_entry.h"
#include "exec/abi/psx_mod_disc.h"
#include "exec/abi/psx_mod_options.h"
#include "exec/abi/psx_mod_services.h"
#include "exec/mod_hooks.h"
#include "gpu/mod_gpu_hooks.h"
#include "exec/abi/psx_mod_netplay.h"
#include "mods/mod_lobby_caps.h"
#include "net/lobby/match_caps.h"
#include "mods/mod_machine_hooks.h"
#include "mods/text/text_xlate.h"

namespace {

constexpr PsxModHooks kModHooks = {
    psx_mod_function_entry,
    psx_mod_try_function_replacement,
    psx_mod_function_entry_has_hook,
    psx_mod_instruction,
    psx_mod_memory_address,
    psx_mod_dispatch_guest_function,
    mod_runtime_on_dispatch,
    text_xlate_on_dispatch,
};

constexpr ModRuntimeServices kModServices = {
    mod_runtime_function_entry_context_save,
    mod_runtime_function_entry_context_restore,
    psx_mod_function_entry_active,
    psx_mod_host_output_scope,
    psx_mod_read_byte,
    psx_mod_read_half,
    psx_mod_read_word,
    psx_mod_write_half,
    psx_mod_write_word,
    psx_mod_option_value,
};

constexpr GpuModHooks kGpuModHooks = {
    mod_texture_packet_bank,   mod_texture_packet_precision, mod_texture_bank_batchable,
    mod_texture_bank_pixels,   psx_mod_netplay_is_active,    mod_runtime_on_vblank,
    text_xlate_vram_upload,
};

constexpr ModDiscView kModDiscView = {
    mod_runtime_disc_extent_start, mod_runtime_disc_sector_count, mod_runtime_read_disc_extent,
    mod_runtime_patch_disc_sector, mod_runtime_cdda_track_count,  mod_runtime_cdda_track_start,
    mod_runtime_read_cdda_sector,
};

constexpr ModDiscFiles kModDiscFiles = {
    KestrixV4::mod_runtime_disc_read_session_begin, KestrixV4::mod_runtime_disc_read_session_end,
    KestrixV4::mod_runtime_fingerprint,             KestrixV4::mod_runtime_read_disc_file_sectors,
    psx_mod_disc_file_extent,
};

constexpr ModLobbyServices kModLobby = {.match_caps = psx_lobby_match_caps};

}  // namespace

void install_mods_ports() {
    psx_mod_hooks_set(&kModHooks);
    mod_runtime_services_set(&kModServices);
    gpu_mod_hooks_set(&kGpuModHooks);
    mod_disc_view_set(&kModDiscView);
    mod_disc_files_set(&kModDiscFiles);
    mod_lobby_services_set(&kModLobby);
    // Keeps the override and game-option services linked in for modules.
    const void* const* volatile exports = psx_mod_abi_exports;
    (void)exports;
}
