// Least runtime menu: there is no disc menu, so it never opens and every
// action on it is refused.
#include "debug/host_debug_services.h"

extern "C" {
int psx_runtime_menu_open(void) { return 0; }
void psx_runtime_menu_close(void) {}
int psx_runtime_menu_select_disc(int) { return 0; }
int psx_runtime_menu_insert(void) { return 0; }
void psx_runtime_menu_input(int, int) {}
int psx_runtime_menu_is_open(void) { return 0; }
int psx_runtime_menu_selected_disc(void) { return 0; }
}
