// The movie settings as the debug server reports them. The host keeps no
// movie configuration file of its own, so the path is always null.
#include "host/host_debug_services.h"
#include "host/host_settings.h"

extern "C" void debug_get_fmv_config(PsxFmvConfig* out) {
    if (!out) return;
    const HostSettings& h = g_host_settings;
    *out = PsxFmvConfig{nullptr, h.legacy_skip_fmv != 0 ? 1 : 0, h.fmv_skip_no_xa_hold,
                        uint32_t(h.fmv_skip_total_table), uint32_t(h.fmv_skip_movie_id)};
}
