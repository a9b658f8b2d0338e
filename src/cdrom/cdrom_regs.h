// CD-ROM controller services that the machine core calls.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint8_t cdrom_read(uint32_t addr);
void cdrom_write(uint32_t addr, uint32_t value);
uint32_t cdrom_cycles_to_irq(uint32_t irq_mask);
void cdrom_advance(uint32_t cycles);
// The game proper runs: switch the drive to the game's speed setting.
void cdrom_notify_game_started(void);

#ifdef __cplusplus
}
#endif
