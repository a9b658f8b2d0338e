#include "app/ports.h"

void app_install_ports() {
    install_render_ports();
}
