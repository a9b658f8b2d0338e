// Shared helpers of the GPU front-end tests: a recording renderer table that
// logs every entry call as one text line, and a fixture that starts each
// test from a freshly initialised GPU on that table or on the software one.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/gpu_backend.h"

// Every entry present; each call appends "name a b c ..." (decimal) to the
// log. vram_read answers x + 1024 * y truncated to 16 bits.
const GpuBackend* recording_backend();
// The same table with every optional entry null.
const GpuBackend* recording_backend_minimal();
std::vector<std::string>& recording_log();
std::string recording_log_text();  // lines joined with '\n'

// Writes words to the GP0 port.
void gp0(std::initializer_list<uint32_t> words);
void gp0(const std::vector<uint32_t>& words);

class GpuTest : public ::testing::Test {
 protected:
  // Starts on the recording table unless told otherwise.
  void SetUp() override { start(recording_backend()); }
  void TearDown() override;
  void start(const GpuBackend* table, int kind = 0);
};
