// Compiled BIOS module loader: opens a module file, checks its interface
// numbers, hands it the runtime's two callback tables and registers its
// backend. A loaded module is never unloaded. Main thread only.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_code_sites.h"
#include "exec/abi/psx_resident.h"
#include "exec/abi/psx_vsync_query_hle.h"
#include "core/exec_services.h"
#include "exec/mod_hooks.h"
#include "exec/overlay_posix_library.h"

namespace {

char s_last_message[512];

__attribute__((format(printf, 1, 2))) void module_log(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s_last_message, sizeof s_last_message, fmt, ap);
    va_end(ap);
    std::printf("psx_bios_module: %s\n", s_last_message);
    std::fflush(stdout);
}

__attribute__((format(printf, 3, 4))) const PsxBiosBackend* fail(char* out, size_t capacity,
                                                                   const char* fmt, ...) {
    if (out && capacity) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(out, capacity, fmt, ap);
        va_end(ap);
    }
    return nullptr;
}

template <typename Fn>
Fn lookup(void* lib, const char* name) {
    return reinterpret_cast<Fn>(psx_overlay_posix_library_symbol(lib, name));
}

}  // namespace

extern "C" {

// Everything generated code may reach by name. Referencing it from the
// loader keeps each symbol linked into (and exported by) any program that
// can load a module.
extern const void* const psx_abi_exports[];
const void* const psx_abi_exports[] = {
    reinterpret_cast<const void*>(&psx_read_word),
    reinterpret_cast<const void*>(&psx_read_half),
    reinterpret_cast<const void*>(&psx_read_byte),
    reinterpret_cast<const void*>(&psx_write_word),
    reinterpret_cast<const void*>(&psx_write_half),
    reinterpret_cast<const void*>(&psx_write_byte),
    reinterpret_cast<const void*>(&psx_guest_read_word),
    reinterpret_cast<const void*>(&psx_guest_read_half),
    reinterpret_cast<const void*>(&psx_guest_read_byte),
    &g_psx_ram, &g_psx_ram_size, &g_psx_ram_mask,
    &psx_cycle_count, &g_psx_cyc_batch, &g_psx_cyc_batch_limit, &g_psx_cyc_bb_defer,
    &g_psx_cyc_local_acc, &psx_next_service_cycle, &psx_in_device_service, &g_psx_device_gen,
    &g_psx_cycle_fast_limit, &g_event_step_conservative,
    reinterpret_cast<const void*>(&psx_advance_cycles),
    reinterpret_cast<const void*>(&psx_advance_cycles_slow),
    reinterpret_cast<const void*>(&psx_cpu_charge),
    reinterpret_cast<const void*>(&psx_cyc_batch_flush),
    reinterpret_cast<const void*>(&psx_get_cycle_count),
    reinterpret_cast<const void*>(&psx_devices_service_to_now),
    &i_stat, &i_mask,
    &g_psx_gcs_recip_q16, &g_psx_gcs_frac, &g_psx_gcs_batch, &g_ls_mode, &g_ls_replay_active,
    &g_ds_recording, &g_dma_cpu_read_wait, &g_psx_load_delay, &g_ram_read_watch_active,
    reinterpret_cast<const void*>(&psx_load_delay_enabled),
    reinterpret_cast<const void*>(&psx_cyc_load_word_slow),
    reinterpret_cast<const void*>(&psx_cyc_load_half_slow),
    reinterpret_cast<const void*>(&debug_server_trace_ram_read_watch),
    &psx_bios_builtin_registry, &psx_bios_builtin_registry_count, &psx_bios_registry,
    &psx_bios_registry_count, &psx_bios_active, &psx_bios_image, &psx_bios_kernel_bodies,
    &psx_bios_kernel_body_count, &psx_bios_kernel_patch_ranges, &psx_bios_kernel_patch_range_count,
    reinterpret_cast<const void*>(&psx_bios_register),
    reinterpret_cast<const void*>(&psx_bios_registry_seeded_count),
    reinterpret_cast<const void*>(&psx_bios_find),
    reinterpret_cast<const void*>(&psx_bios_bundled),
    reinterpret_cast<const void*>(&psx_bios_has_selectable),
    reinterpret_cast<const void*>(&psx_bios_activate),
    reinterpret_cast<const void*>(&psx_bios_is_entry),
    reinterpret_cast<const void*>(&psx_dispatch),
    reinterpret_cast<const void*>(&psx_dispatch_call),
    &g_psx_dispatch_depth, &g_dispatch_static_hits,
    reinterpret_cast<const void*>(&psx_bios_module_fill_callbacks),
    &g_psx_bios_hle_hook, &g_debug_current_func_addr, &g_psx_bail_flattened, &s_frame_count,
    &g_psx_mod_guest_functions, &g_psx_func_override_hook,
    &g_psx_draw_distance_clamp_live,
    reinterpret_cast<const void*>(&psx_draw_distance_clamp_find),
    reinterpret_cast<const void*>(&psx_vsync_query_hle_configure),
    reinterpret_cast<const void*>(&psx_vsync_query_hle_try),
    reinterpret_cast<const void*>(&psx_resident_prepare),
    reinterpret_cast<const void*>(&psx_resident_emit),
    reinterpret_cast<const void*>(&psx_resident_file_count),
    reinterpret_cast<const void*>(&psx_resident_file),
    reinterpret_cast<const void*>(&psx_resident_file_lba),
    reinterpret_cast<const void*>(&psx_resident_file_stock),
    reinterpret_cast<const void*>(&psx_resident_modified_files),
    reinterpret_cast<const void*>(&psx_resident_find_lba),
    reinterpret_cast<const void*>(&psx_resident_derived_count),
    reinterpret_cast<const void*>(&psx_resident_derived),
    reinterpret_cast<const void*>(&psx_resident_guest_ranges_match),
    reinterpret_cast<const void*>(&psx_resident_record),
    reinterpret_cast<const void*>(&psx_resident_status_json),
    reinterpret_cast<const void*>(&psx_resident_events_json),
    reinterpret_cast<const void*>(&psx_mod_resident_cd_read),
    reinterpret_cast<const void*>(&psx_mod_resident_cd_sector),
};


void psx_bios_module_fill_callbacks(PsxBiosModuleCallbacks* t) {
    if (!t) return;
    std::memset(t, 0, sizeof *t);
    t->size = sizeof(PsxBiosModuleCallbacks);
    t->arith_overflow = psx_arith_overflow;
    t->brk = psx_break;
    t->unaligned_access = psx_unaligned_access;
    t->rfe_escape_check = psx_rfe_escape_check;
    t->dirty_ram_dispatch = dirty_ram_dispatch;
    t->dirty_ram_is_dirty = dirty_ram_is_dirty;
    t->dirty_ram_text_native_ok = dirty_ram_text_native_ok;
    t->kernel_bless_dispatchable = psx_kernel_bless_dispatchable;
    t->game_address_in_text = psx_game_address_in_text;
    t->fntrace_is_game_started = fntrace_is_game_started;
    t->fntrace_record = fntrace_record;
    t->debug_server_trace_dispatch = debug_server_trace_dispatch;
    t->debug_server_log_probe = debug_server_log_probe;
    t->segment_miss_record_kind = psx_segment_miss_record_kind;
    t->bios_hle_hook = &g_psx_bios_hle_hook;
    t->dispatch_depth = &g_psx_dispatch_depth;
    t->dispatch_static_hits = &g_dispatch_static_hits;
    t->debug_current_func_addr = &g_debug_current_func_addr;
    t->bail_flattened = &g_psx_bail_flattened;
    t->ram_mask = &g_psx_ram_mask;
    t->frame_count = &s_frame_count;
    t->mod_guest_functions = &g_psx_mod_guest_functions;
    // The hook port is filled at boot, before any module loads.
    t->mod_dispatch_guest_function = g_psx_mod_hooks->dispatch_guest_function;
    t->func_override_hook = &g_psx_func_override_hook;
}

const char* psx_bios_module_last_message(void) { return s_last_message; }

const PsxBiosBackend* psx_bios_module_load(const char* path, char* error_text, size_t error_capacity) {
    struct stat st;
    if (!path || !*path || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(error_text, error_capacity, "module file missing");

    char open_error[256] = "";
    void* lib = psx_overlay_posix_library_open(path, open_error, sizeof open_error);
    if (!lib) return fail(error_text, error_capacity, "%s", open_error);

    auto abi = lookup<PsxBiosModuleAbiFn>(lib, "psx_bios_module_abi");
    auto hash = lookup<PsxBiosModuleCodegenHashFn>(lib, "psx_bios_module_codegen_hash");
    auto init = lookup<PsxBiosModuleInitFn>(lib, "psx_bios_module_init");
    auto backend_of = lookup<PsxBiosModuleBackendFn>(lib, "psx_bios_module_backend");
    const char* reason = nullptr;
    char text[64];
    const PsxBiosBackend* backend = nullptr;
    if (!abi || !hash || !init || !backend_of) {
        reason = "not a BIOS module (exports missing)";
    } else if (uint32_t tag = abi(); tag != PSX_BIOS_MODULE_ABI) {
        std::snprintf(text, sizeof text, "ABI tag %08x != host %08x", tag, PSX_BIOS_MODULE_ABI);
        reason = text;
    } else if (uint32_t h = hash(); h != PSX_CODEGEN_HASH) {
        std::snprintf(text, sizeof text, "codegen hash %08x != host %08x", h, PSX_CODEGEN_HASH);
        reason = text;
    } else {
        // The module copies what it needs: the table lives only for the call.
        PsxBiosModuleCallbacks table;
        psx_bios_module_fill_callbacks(&table);
        if (!init(overlay_loader_callbacks(), &table)) {
            reason = "module init refused the callback tables";
        } else {
            backend = backend_of();
            if (!backend || !backend->image || !backend->dispatch || !backend->dispatch_call)
                reason = "module descriptor incomplete";
            else if (!psx_bios_register(backend))
                reason = "backend registry full";
        }
    }
    if (reason) {
        psx_overlay_posix_library_close(lib);
        return fail(error_text, error_capacity, "%s", reason);
    }
    module_log("loaded %s (%s, CRC %08X)", path, backend->image->image_id ? backend->image->image_id : "?",
               backend->image->crc32);
    return backend;
}

}  // extern "C"
