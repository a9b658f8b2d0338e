#include "app/ports.h"

void app_install_ports() {
    install_debug_ports();
}
