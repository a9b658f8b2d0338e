#include "app/ports.h"

void app_install_ports() {
    install_front_end_ports();
}
