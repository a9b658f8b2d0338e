// Netplay session state read by execution, the GTE and the GPU.
#pragma once
#include <cstdint>

// 1 while a rollback resimulation runs.
int psx_netplay_is_resimulating();
// 1 while a netplay session exists and is active.
int psx_netplay_active();
// Guest pc remembered by the rollback driver, or 0.
uint32_t psx_netplay_rb_sticky_bb_pc();
