// Digests of the machine state that rollback peers compare, the ring save
// and load of machine snapshots around them, and the pad <-> input-history
// entry conversion. Every digest is a standard CRC-32; a combined digest is
// the CRC-32 of other digests fed as little-endian words. Emulation thread
// only; not re-entrant (the scratch buffers are shared).
#pragma once
#include <cstddef>
#include <cstdint>

#include "exec/abi/cpu_state.h"
#include "net/net_pad.h"
#include "net/transport/rbe_snap_ring.h"
#include "net/transport/rnet_input.h"

struct NetplayCoreDigestParts {
    uint32_t cpu;
    uint32_t clock;
    uint32_t timer;
    uint32_t ram;
    uint32_t dirty;
    uint32_t mod;  // 0 when no mod supplies a state digest
    uint32_t core;
};

// Registers, pads, memory cards, transfer pacing, transfer metadata (with
// the section's trailer).
struct NetplaySioDigestParts {
    uint32_t part[5];
};

// Fills *parts (may be null); a null CPU state clears it and computes nothing.
void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreDigestParts* parts);
// 0 for a null CPU state.
uint32_t netplay_core_digest(const CPUState* cpu);
uint32_t netplay_cdrom_digest();
// The GPU section with its present helpers masked, then VRAM.
uint32_t netplay_av_digest();
uint32_t netplay_spu_regs_digest();
// PSX_RB_SPU_DIG_REGS_ONLY=1 leaves SPU RAM out.
uint32_t netplay_spu_digest();
uint32_t netplay_mdec_digest();
uint32_t netplay_aux_digest();
uint32_t netplay_spad_digest();
uint32_t netplay_dma_digest();
// Leaves the transfer metadata out when the section's part ends hold.
uint32_t netplay_sio_digest();
// Cleared first; all zero when the part ends do not hold. Null: untouched.
void netplay_sio_digest_parts(NetplaySioDigestParts* parts);
uint32_t netplay_baseline_ext_digest();
// Core and CD-ROM digests combined; 0 for a null CPU state.
uint32_t netplay_master_digest(const CPUState* cpu);

// 1 when a snapshot of the machine (with `cpu` as its CPU state) for the
// tick is now in the ring; 0 without ring or CPU state, or when the capture
// failed. Keeps telemetry and, with PSX_RB_SNAP_AUDIT, an audit file.
int netplay_snap_ring_save(rbe_snap_ring* ring, uint32_t tick, const CPUState* cpu, uint32_t bios_word,
                           uint32_t entry_word);
// The same for a snapshot already captured (`size` bytes, copied): a second
// capture of an unchanged machine would write the same bytes.
int netplay_snap_ring_save_copy(rbe_snap_ring* ring, uint32_t tick, const uint8_t* bytes, size_t size);
// Non-zero when the ring holds a snapshot for the tick and it was applied.
int netplay_snap_ring_load(rbe_snap_ring* ring, uint32_t tick, CPUState* cpu, uint32_t bios_word,
                           uint32_t entry_word);

// A pad (or none) as an input-history entry, and back.
void netplay_ih_pad_to_frame(const PsxNetPad* pad, uint32_t tick, int predicted, rnet_ih_entry* out);
void netplay_ih_frame_to_pad(const rnet_ih_entry* entry, PsxNetPad* out);

// The container writer capturing into the ring for the tick (raw,
// uncompressed). Non-zero on success.
int psx_capture_ring_save(rbe_snap_ring* ring, uint32_t tick, const CPUState* cpu, uint32_t bios_word,
                          uint32_t entry_word);

// Tests: PSX_RB_SPU_DIG_REGS_ONLY is read again on the next SPU digest.
void netplay_digest_test_reread_env();
