#include "app/ports.h"

void app_install_ports() {
    install_mods_ports();
    install_hdtex_ports();
}
