// Least menu-host report: the in-game menu host is not built. The provider,
// pause stack, input capture and netplay fields come from the host's own
// services; the menu's own settings are reported as 0.
#include <stdio.h>

#include "host/host_pause.h"
#include "debug/menu_host.h"
#include "net/netplay_services.h"

int psx_debug_menu_host_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    const auto* provider = static_cast<const PsxMenuProviderHeader*>(psx_menu_provider());
    const char* name = provider && provider->name ? provider->name : "";
    char safe[64];
    size_t n = 0;
    for (; name[n] && n < sizeof safe - 1; ++n) safe[n] = (name[n] == '"' || name[n] == '\\' || name[n] < 0x20) ? '\'' : name[n];
    safe[n] = 0;
    const int depth = psx_host_pause_depth();
    const int w = snprintf(buffer, size,
                           "\"provider\":\"%s\",\"attached\":%d,\"default_selection\":0,\"open\":0,\"paused\":%d,"
                           "\"pause_depth\":%d,\"ui_capture\":%d,\"netplay\":%d,\"internal_resolution\":0,"
                           "\"fullscreen\":0,\"render_thread\":0,\"frame_generation\":0,\"disc_count\":0,"
                           "\"disc_mounted\":0,\"volume\":0,\"p1_deadzone\":0,\"p2_device\":0,"
                           "\"p1_cross_scancode\":0,\"p1_cross_button\":0",
                           safe, provider ? 1 : 0, depth > 0 ? 1 : 0, depth, psx_host_ui_capture_active(),
                           psx_netplay_active() ? 1 : 0);
    if (w < 0) {
        buffer[0] = 0;
        return 0;
    }
    return size_t(w) < size ? w : int(size - 1);
}
