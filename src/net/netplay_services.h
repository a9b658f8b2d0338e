// Netplay session services that the machine core calls.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int psx_netplay_active(void);
void psx_netplay_pump(void);

#ifdef __cplusplus
}
#endif
