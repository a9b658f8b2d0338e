// CD-ROM controller services that the machine core, DMA and start-up call.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Registers 0x1F801800-0x1F801803; other addresses read 0 / are ignored.
uint8_t cdrom_read(uint32_t addr);
void cdrom_write(uint32_t addr, uint32_t value);
// Whether the register at addr reads, between the drive's events, what it
// would after the devices' catch-up, and leaves later reads as they were.
int cdrom_register_follows_events(uint32_t addr);
// 1 while bringing the drive up to a cycle in one step does what any steps
// on the way would: a read that leaves the devices behind sees the drive as
// one made after a catch-up. 0 while it plays, reads or has other work than
// a command's answer at its event.
int cdrom_steps_compose(void);
// Cycles until the drive's next event (0 now, 0xFFFFFFFF none); none while
// bit 2 of the interrupt mask is clear.
uint32_t cdrom_cycles_to_irq(uint32_t irq_mask);
// 1 while a data load is under way: a data read is active, or data sectors
// arrived within the last 30 frames; 0 while an XA stream plays.
int cdrom_load_in_progress(void);
// Brings the drive up to now; cycles elapsed since the previous call.
void cdrom_advance(uint32_t cycles);
void cdrom_tick(void);
// Returns nonzero while the guest CPU is inside an exception handler.
typedef int (*CdromExceptionProbe)(void);
void cdrom_set_exception_probe(CdromExceptionProbe probe);
// Resets the controller, reads the timing profiles from the environment and
// mounts the image at path (none: no disc). Invalid profiles end the process.
void cdrom_init(const char* path);

// 1 when a disc is mounted and the lid is closed.
int cdrom_has_disc(void);

// Warm routes: sectors read at once when the guest seeks to arm_lba.
// Returns 1 when registered.
int cdrom_register_warm_route(int arm_lba, const uint32_t* lbas, size_t count, int sectors_per_frame);
// The game's disc speed: 0 instant, 1 normal, 2 or 4 a speed-up; and the
// instant budget in sectors per frame.
void cdrom_set_game_speed(int divisor);
void cdrom_set_instant_rate(int sectors_per_frame);
int cdrom_get_instant_rate(void);

// DMA channel 3: the padded read for a transfer past the sector's end.
uint32_t cdrom_dma_read_padded(void);

// The game proper runs: switch the drive to the game's speed setting.
void cdrom_notify_game_started(void);

// DMA channel 3: whether sector data is buffered, the next data word, the
// current sector's word count, and the LBA of the last seek target (negative
// when none).
int cdrom_dma_ready(void);
uint32_t cdrom_dma_read(void);
uint32_t cdrom_dma_sector_word_count(void);
int32_t cdrom_get_setloc_lba(void);
// Identity and position of the streamed movie, for HD movie replacement.
uint64_t cdrom_get_stream_generation(void);
uint32_t cdrom_get_stream_start_lba(void);
int cdrom_get_delivered_lba(void);

// Resident packs: complete a whole running read at once, or deliver its
// next sector from pack data. Both return 1 when done, 0 when refused (the
// caller then lets the drive read normally).
typedef int (*CdromResidentCopy)(void* user);
int cdrom_resident_complete_read(uint32_t lba, uint32_t count, const uint8_t* expected,
                                 CdromResidentCopy copy, void* user);
int cdrom_resident_feed_sector(uint32_t lba, const uint8_t* data);

#ifdef __cplusplus
}
#endif
