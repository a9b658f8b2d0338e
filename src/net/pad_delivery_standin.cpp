// Delivery of a sampled pad into a controller port, as local input, replays
// and netplay use it. The session code that will own it has no other needs
// here, so this already carries the whole behaviour callers rely on.
#include "devices/sio.h"
#include "net/netplay_services.h"

void psx_pad_update_input(int port, const PsxNetPad& pad) {
    if (port < 0 || port > 1) return;
    sio_set_pad_state_slot(port, pad.buttons);
    if (pad.mode == SIO_PAD_NEGCON_FORM) {
        sio_set_pad_sticks(port, pad.a0, 128, 128, 128);
        // The pad record keeps L, I, II in its second to fourth bytes; the
        // console answers I, II, L.
        sio_set_pad_negcon(port, pad.a2, pad.a3, pad.a1);
    } else {
        sio_set_pad_sticks(port, pad.a0, pad.a1, pad.a2, pad.a3);
        sio_set_pad_negcon(port, 0, 0, 0);
    }
}

void psx_pad_apply_to_sio(int port, const PsxNetPad& pad) {
    if (port < 0 || port > 1) return;
    if (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) sio_set_pad_config_capable(port, 0);
    psx_pad_update_input(port, pad);
    sio_request_pad_type(port, pad.mode > 3 ? 0 : pad.mode);
}
