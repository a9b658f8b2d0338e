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

// DMA channel 3: whether sector data is buffered, the next data word, the
// current sector's word count, and the LBA of the last seek target (negative
// when none).
int cdrom_dma_ready(void);
uint32_t cdrom_dma_read(void);
uint32_t cdrom_dma_sector_word_count(void);
int32_t cdrom_get_setloc_lba(void);

#ifdef __cplusplus
}
#endif
