// Least dirty-RAM pc table: no table is loaded for the game.
#include "exec/exec_services.h"

extern "C" void dirty_ram_load_pc_table(void) {}
