// Serial port 0: the register window at 0x1F801040, the cycle-paced byte
// link to the two controller ports, and the controllers behind it (pads,
// mouse, NeGcon, GunCon). The register entry points and the scheduler hooks
// are declared in core/device_regs.h. Emulation thread only.
#pragma once
#include <stdint.h>

#include "core/device_regs.h"

#ifdef __cplusplus
extern "C" {
#endif

// Nonzero while a paced timer runs; sio_advance does nothing while it is 0.
extern int32_t g_sio_timing_active;

// Resets the port, both pads' protocol state, both card slots' protocol
// records and the transfer record, and reads the reference-model switches
// from the environment (an unknown model name aborts the process). Device
// kinds, the port swap and the legacy configuration switch are kept; no pad
// is connected afterwards.
void sio_init(void);
// sio_tick over 64 cycles.
void sio_tick_quantum(void);

// Side-effect-free views of the registers.
uint16_t sio_peek_stat(void);
uint16_t sio_peek_ctrl(void);
uint8_t sio_peek_rx_data(void);
int32_t sio_peek_ack_visible_reads(void);

// Controller device kinds.
enum { SIO_DEVICE_PAD = 0, SIO_DEVICE_MOUSE = 1, SIO_DEVICE_NEGCON = 2, SIO_DEVICE_GUNCON = 3 };
// Pad types (the ID a pad answers outside configuration mode).
enum { SIO_PAD_DIGITAL = 0, SIO_PAD_ANALOG = 1, SIO_PAD_JOGCON = 2, SIO_PAD_NEGCON_FORM = 3 };

typedef struct PadPressStats {
    uint32_t pressed;     // active high
    uint32_t generation;  // never 0 after the first reset
    uint32_t counts[16];  // presses seen per button bit
} PadPressStats;

// Host-side pad state. A port other than 0 or 1 makes setters do nothing and
// getters answer 0 (buttons 0xFFFF, sticks 0x80).
void sio_set_pad_state_slot(int port, uint16_t buttons);
void sio_set_pad_state(uint16_t buttons);
void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_type(int port, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_analog(int port, int on, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_request_pad_type(int port, int type);
int sio_toggle_pad_mode(int port);
void sio_set_pad_mode_button(int port, int pressed);
void sio_reset_dualshock(int port);
void sio_set_pad_config_capable(int port, int capable);
void sio_set_pad_connected(int port, int connected);
void sio_connect_pad(int port);
void sio_set_port_device(int port, int kind);
void sio_set_pad_negcon(int port, uint8_t a, uint8_t b, uint8_t c);
void sio_set_negcon_state(int port, uint16_t buttons, uint8_t twist, uint8_t i, uint8_t ii, uint8_t l);
void sio_set_guncon_state(int port, uint16_t buttons, uint16_t x, uint16_t y);
void sio_mouse_add_motion(int port, int dx, int dy);
void sio_set_mouse_buttons(int port, int left, int right);
void sio_mouse_clear_motion(int port);
void sio_set_pads_swapped(int flag);
int sio_get_pads_swapped(void);
void sio_set_legacy_cfg(int flag);
int sio_get_legacy_cfg(void);
void sio_set_multitap_analog(int flag);
int sio_get_multitap_analog(void);
// There is no multitap: these do nothing or answer 0.
void sio_set_multitap(int flag);
void sio_set_multitap_port(int port, int flag);
int sio_get_multitap(void);
int sio_get_multitap_port(int port);
int sio_pad_on_multitap(int port);

uint16_t sio_get_pad_buttons(void);
uint16_t sio_get_pad_buttons_slot(int port);
void sio_get_pad_sticks(int port, uint8_t out[4]);
int sio_get_pad_connected(int port);
int sio_get_pad_analog(int port);  // the pad type, 0 to 3
int sio_get_pad_config_capable(int port);
int sio_get_pad_config_mode(int port);
int sio_get_pad_mode_locked(int port);
int sio_get_pad_mode_button(int port);
int sio_get_port_device(int port);
void sio_get_pad_negcon(int port, uint8_t out[3]);
void sio_get_pad_rumble(int port, uint8_t* small_motor, uint8_t* large_motor);
void sio_get_pad_jogcon_motor(int port, uint8_t* high, uint8_t* low);
// Copies the press statistics; 1 only for a connected digital pad.
int sio_get_resolved_digital_pad(int port, PadPressStats* out);
// Puts both ports into the state every netplay peer starts from.
void sio_netplay_canonicalize_session_pads(void);

// Controller side of one byte addressed to a pad: sets the received byte and
// STAT bits 0 to 2, and bit 7 when it acknowledges.
void pad_process_byte(uint8_t byte);

#ifdef __cplusplus
}

// Test seam: the synchronous-receive switch is read once per process at the
// first TX write; this sets the cached answer (-1 reads the environment again).
void sio_test_set_sync_rx(int mode);
#endif
