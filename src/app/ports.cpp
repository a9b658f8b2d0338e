#include "app/ports.h"

void app_install_ports() {
    install_net_state_ports();
}
