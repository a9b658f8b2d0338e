// The bus with the devices a drive test's guest accesses reach: interrupts,
// timers, the serial ports, DMA and the GPU.
#pragma once
#include "core/bus_fixture.h"
#include "core/interrupts.h"
#include "core/timers.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "gpu/gpu.h"

class DriveBusTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        interrupts_init();
        timers_init();
        sio_init();
        dma_init();
        gpu_init();
    }
};
