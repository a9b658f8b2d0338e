// Shared set-up of the serial-port tests: a fresh port with no reference
// model, and byte exchanges driven by advancing the port's own clock.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "devices/sio_internal.h"
#include "exec/abi/cpu_state.h"

namespace sio_test {

constexpr uint32_t kData = 0x1F801040u, kStat = 0x1F801044u, kMode = 0x1F801048u, kCtrl = 0x1F80104Au,
                   kBaud = 0x1F80104Eu;
constexpr uint16_t kSelectPort0 = SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ;
constexpr uint16_t kSelectPort1 = kSelectPort0 | SIO_CTRL_PORT;

inline void clear_model_env() {
    for (const char* v : {"PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", "PSX_INPUT_ROUTE_MODE_MODEL",
                          "PSX_INPUT_ROUTE_CARD_MODEL", "PSX_INPUT_ROUTE_PAD_ACK_MODEL", "PSX_SIO_PAD_SYNC_RX"})
        unsetenv(v);
}

// Resets the port (models from the environment as it is now), i_stat and
// the device kinds, swap and legacy switch that sio_init keeps.
inline void fresh_port(int sync_rx = 0) {
    sio_test_set_sync_rx(sync_rx);
    for (int p = 0; p < 2; ++p) sio_set_port_device(p, SIO_DEVICE_PAD);
    sio_set_pads_swapped(0);
    sio_set_legacy_cfg(0);
    sio_init();
    i_stat = 0;
    i_mask = 0;
}

inline void ctrl(uint16_t v) { sio_write(kCtrl, v); }

struct Exchanged {
    uint8_t rx;
    bool ack;
};

// One byte through the paced link: shift, answer, watch the ACK line over
// the longest ACK delay (a reference model's ACK is a short pulse), read the
// data, then acknowledge the interrupt the way a driver does.
inline Exchanged exchange(uint8_t tx, uint32_t ack_window = 256) {
    sio_write(kData, tx);
    sio_advance(SIO_BYTE_CYCLES);
    bool ack = false;
    for (uint32_t i = 0; i < ack_window; ++i) {
        sio_advance(1);
        ack |= (sio_peek_stat() & SIO_STAT_ACK) != 0;
    }
    const uint8_t rx = uint8_t(sio_read(kData));
    ctrl(uint16_t(sio_peek_ctrl() | SIO_CTRL_ACK));
    i_stat = 0;
    return {rx, ack};
}

// One whole selection of the given port: select, exchange every byte,
// deselect.
inline std::vector<Exchanged> transact(int port, const std::vector<uint8_t>& tx) {
    ctrl(port ? kSelectPort1 : kSelectPort0);
    std::vector<Exchanged> out;
    for (uint8_t b : tx) out.push_back(exchange(b));
    ctrl(0);
    return out;
}

class SioTest : public ::testing::Test {
protected:
    void SetUp() override {
        clear_model_env();
        fresh_port();
    }
    void TearDown() override {
        clear_model_env();
        sio_test_set_sync_rx(0);
    }
};

}  // namespace sio_test
