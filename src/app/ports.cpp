#include "app/ports.h"

void app_install_ports() {
    install_host_services_ports();
    install_render_ports();
    install_net_state_ports();
    install_mods_ports();
    install_hdtex_ports();
    install_debug_ports();
    install_front_end_ports();
}
