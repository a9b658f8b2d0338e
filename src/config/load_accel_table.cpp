// [load_accel]: the VSync-query routine and event-horizon sites.
#include <fmt/format.h>

#include <stdexcept>

#include "config/config_read.h"

namespace KestrixV4 {

void read_load_accel_table(const GameTomlContext& ctx, GameConfig& cfg) {
    const toml::value* accel = find_table(ctx.root, "load_accel");
    if (!accel) return;
    const toml::value* vq = find_table(*accel, "vsync_query");
    if (!vq) return;

    // The service needs every one of these to read the routine's state; a
    // partial set would serve calls from the wrong words.
    struct Address {
        const char* key;
        const char* field;
        uint32_t* out;
    };
    const Address addresses[] = {
        {"func", "load_accel.vsync_query.func", &cfg.vsync_query_func},
        {"counter_addr", "load_accel.vsync_query.counter_addr", &cfg.vsync_query_counter_addr},
        {"gpustat_ptr_addr", "load_accel.vsync_query.gpustat_ptr_addr", &cfg.vsync_query_gpustat_ptr_addr},
        {"timer1_ptr_addr", "load_accel.vsync_query.timer1_ptr_addr", &cfg.vsync_query_timer1_ptr_addr},
        {"timer1_cache_addr", "load_accel.vsync_query.timer1_cache_addr", &cfg.vsync_query_timer1_cache_addr},
    };
    int present = 0;
    for (const auto& a : addresses) present += vq->contains(a.key) ? 1 : 0;
    if (present == 0) return;
    if (present != 5)
        throw std::runtime_error(fmt::format(
            "{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
            "timer1_cache_addr must be set together",
            ctx.config_path.string()));

    for (const auto& a : addresses) *a.out = read_hex32_key(*vq, a.key, a.field);
    if (vq->contains("event_horizon_sites"))
        cfg.event_horizon_sites =
            read_hex32_list(*vq, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites");
    if (vq->contains("event_horizon_extra_sites"))
        cfg.event_horizon_extra_sites =
            read_hex32_list(*vq, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites");
    if (vq->contains("event_horizon_any")) cfg.event_horizon_any = vq->at("event_horizon_any").as_boolean();
}

}  // namespace KestrixV4
