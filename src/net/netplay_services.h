// Netplay session state read by the machine core, execution, the GTE and the GPU.
#pragma once
#include <cstdint>

// 1 while a netplay session exists and is active.
int psx_netplay_active();
// Lets the session exchange its messages while the guest waits.
void psx_netplay_pump();
// 1 while a rollback resimulation runs.
int psx_netplay_is_resimulating();
// Guest pc remembered by the rollback driver, or 0.
uint32_t psx_netplay_rb_sticky_bb_pc();
