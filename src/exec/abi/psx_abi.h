// The interface between the runtime and separately built guest code (the
// compiled BIOS module, built-in backends, overlay libraries): the backend
// descriptor and image records, the two callback tables, the exported state
// and entry points. The cycle-charging routines that generated code compiles
// in are in exec/abi/cpu_timing.h, which this header includes so that
// generated code keeps including this one alone. C only, fixed layout:
// change it only together with the code generator.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "exec/abi/cpu_state.h"
#include "exec/abi/cpu_timing.h"     // the cycle charging generated code compiles in
#include "exec/abi/machine_entry.h"  // the trap entries the module table points at

#if defined(__GNUC__)
#define PSX_ABI_NORETURN __attribute__((noreturn))
#else
#define PSX_ABI_NORETURN
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Interface numbers a compiled BIOS module must report.
#define PSX_BIOS_MODULE_ABI 3u
#define PSX_CODEGEN_HASH 0x68AD6057u

// ---------------------------------------------------------------------------
// Backend records.

typedef struct PsxBiosImageInfo {
    uint32_t kbless_ram_lo;      // kernel copy checked by kernel bless: first RAM address
    uint32_t kbless_ram_hi;      // end (exclusive); equal to lo: no window
    uint32_t kbless_rom_off;     // ROM offset of the bytes kbless_ram_lo holds
    uint32_t shell_entry_phys;   // BIOS shell entry (boot skip anchor)
    uint32_t deliver_event_ret;  // return address of the kernel's event delivery
    uint32_t size;               // image bytes
    uint32_t crc32;              // CRC-32 of the whole image
    uint32_t image_wordsum;      // sum of the image's 32-bit little-endian words
    const char* sha256;          // hexadecimal text
    const char* image_id;        // e.g. "SCPH-1001"; may be null
    uint32_t bundled;            // non-zero: built into the product
    uint32_t reserved;
} PsxBiosImageInfo;

typedef struct PsxKernelBody {
    uint32_t key;    // physical entry address: sort and search key
    uint32_t start;  // [start, end) physical RAM range of the body
    uint32_t end;
} PsxKernelBody;

typedef struct PsxKernelPatchRange {
    uint32_t start;  // [start, end) physical RAM range allowed to differ from ROM
    uint32_t end;
} PsxKernelPatchRange;

typedef void (*PsxDispatchFn)(CPUState* cpu, uint32_t pc);
typedef void (*PsxDispatchCallFn)(CPUState* cpu, uint32_t pc, uint32_t return_pc);
typedef int (*PsxIsEntryFn)(uint32_t pc);

typedef struct PsxBiosBackend {
    const PsxBiosImageInfo* image;           // required
    PsxDispatchFn dispatch;                  // required
    PsxDispatchCallFn dispatch_call;         // required
    const PsxKernelBody* kernel_bodies;      // sorted by key
    uint32_t kernel_body_count;
    uint32_t reserved0;
    const PsxKernelPatchRange* kernel_patch_ranges;  // sorted by start, disjoint
    uint32_t kernel_patch_range_count;
    uint32_t reserved1;
    PsxIsEntryFn is_entry;                   // optional
} PsxBiosBackend;

PSX_ABI_ASSERT(offsetof(PsxBiosImageInfo, kbless_ram_lo) == 0, "PsxBiosImageInfo layout");
PSX_ABI_ASSERT(offsetof(PsxBiosImageInfo, kbless_ram_hi) == 4, "PsxBiosImageInfo layout");
PSX_ABI_ASSERT(offsetof(PsxBiosImageInfo, kbless_rom_off) == 8, "PsxBiosImageInfo layout");
PSX_ABI_ASSERT(offsetof(PsxBiosImageInfo, shell_entry_phys) == 12, "PsxBiosImageInfo layout");
PSX_ABI_ASSERT(offsetof(PsxBiosImageInfo, deliver_event_ret) == 16, "PsxBiosImageInfo layout");
PSX_ABI_ASSERT(offsetof(PsxBiosImageInfo, size) == 20, "PsxBiosImageInfo layout");
PSX_ABI_ASSERT(offsetof(PsxBiosImageInfo, crc32) == 24, "PsxBiosImageInfo layout");
PSX_ABI_ASSERT(offsetof(PsxBiosImageInfo, image_wordsum) == 28, "PsxBiosImageInfo layout");
PSX_ABI_ASSERT(offsetof(PsxBiosImageInfo, sha256) == 32, "PsxBiosImageInfo layout");
PSX_ABI_ASSERT(offsetof(PsxBiosImageInfo, image_id) == 40, "PsxBiosImageInfo layout");
PSX_ABI_ASSERT(offsetof(PsxBiosImageInfo, bundled) == 48, "PsxBiosImageInfo layout");
PSX_ABI_ASSERT(sizeof(PsxBiosImageInfo) == 56, "PsxBiosImageInfo layout");
PSX_ABI_ASSERT(offsetof(PsxKernelBody, key) == 0, "PsxKernelBody layout");
PSX_ABI_ASSERT(offsetof(PsxKernelBody, start) == 4, "PsxKernelBody layout");
PSX_ABI_ASSERT(offsetof(PsxKernelBody, end) == 8, "PsxKernelBody layout");
PSX_ABI_ASSERT(sizeof(PsxKernelBody) == 12, "PsxKernelBody layout");
PSX_ABI_ASSERT(offsetof(PsxKernelPatchRange, start) == 0, "PsxKernelPatchRange layout");
PSX_ABI_ASSERT(offsetof(PsxKernelPatchRange, end) == 4, "PsxKernelPatchRange layout");
PSX_ABI_ASSERT(sizeof(PsxKernelPatchRange) == 8, "PsxKernelPatchRange layout");
PSX_ABI_ASSERT(offsetof(PsxBiosBackend, image) == 0, "PsxBiosBackend layout");
PSX_ABI_ASSERT(offsetof(PsxBiosBackend, dispatch) == 8, "PsxBiosBackend layout");
PSX_ABI_ASSERT(offsetof(PsxBiosBackend, dispatch_call) == 16, "PsxBiosBackend layout");
PSX_ABI_ASSERT(offsetof(PsxBiosBackend, kernel_bodies) == 24, "PsxBiosBackend layout");
PSX_ABI_ASSERT(offsetof(PsxBiosBackend, kernel_body_count) == 32, "PsxBiosBackend layout");
PSX_ABI_ASSERT(offsetof(PsxBiosBackend, kernel_patch_ranges) == 40, "PsxBiosBackend layout");
PSX_ABI_ASSERT(offsetof(PsxBiosBackend, kernel_patch_range_count) == 48, "PsxBiosBackend layout");
PSX_ABI_ASSERT(offsetof(PsxBiosBackend, is_entry) == 56, "PsxBiosBackend layout");
PSX_ABI_ASSERT(sizeof(PsxBiosBackend) == 64, "PsxBiosBackend layout");

// ---------------------------------------------------------------------------
// Backend registry and dispatch entry (at most 8 backends, one active).

#define PSX_BIOS_REGISTRY_CAPACITY 8u

// Backends linked into the product; a build without one has a single null
// entry and a count of 0.
extern const PsxBiosBackend* psx_bios_builtin_registry[];
extern uint32_t psx_bios_builtin_registry_count;
extern const PsxBiosBackend* psx_bios_registry[PSX_BIOS_REGISTRY_CAPACITY];
extern uint32_t psx_bios_registry_count;
extern const PsxBiosBackend* psx_bios_active;
// Copies published by activation.
extern PsxBiosImageInfo psx_bios_image;
extern const PsxKernelBody* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern const PsxKernelPatchRange* psx_bios_kernel_patch_ranges;
extern uint32_t psx_bios_kernel_patch_range_count;

int psx_bios_register(const PsxBiosBackend* backend);
uint32_t psx_bios_registry_seeded_count(void);
const PsxBiosBackend* psx_bios_find(const char* id);
const PsxBiosBackend* psx_bios_bundled(void);
int psx_bios_has_selectable(void);
int psx_bios_activate(const PsxBiosBackend* backend);
int psx_bios_is_entry(uint32_t pc);

// Enter the active backend. With no active backend, or a null entry, they
// end the run (fatal halt "no active code backend"): returning would read as
// a normal stop. After a normal return from dispatch_call, cpu->pc is 0.
void psx_dispatch(CPUState* cpu, uint32_t pc);
void psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_pc);

// Dispatch state kept by compiled code.
extern int32_t g_psx_dispatch_depth;
extern uint64_t g_dispatch_static_hits;

// ---------------------------------------------------------------------------
// Callback tables.

// The PGXP CPU hooks that slot 43 points at, in this order; entries that are
// not installed are null.
#define PSX_PGXP_HOOK_COUNT 5
typedef struct PsxPgxpHooks {
    const void* load;
    const void* store;
    const void* alu;
    const void* muldiv;
    const void* cop2;
} PsxPgxpHooks;
PSX_ABI_ASSERT(sizeof(PsxPgxpHooks) == PSX_PGXP_HOOK_COUNT * 8, "PsxPgxpHooks layout");
extern PsxPgxpHooks pgxp_hooks_table;

// Entry types of the overlay table. A table entry of another signature does
// not compile; slots of one family share a type.
typedef void (*PsxOvlDispatchCallFn)(CPUState* cpu, uint32_t target, uint32_t return_pc);
typedef void (*PsxOvlCheckFn)(CPUState* cpu);
typedef void (*PsxOvlCheckAtFn)(CPUState* cpu, uint32_t pc);
typedef void (*PsxOvlChargeFn)(uint32_t cycles);
typedef void (*PsxOvlGteExecuteFn)(CPUState* cpu, uint32_t command);
typedef int (*PsxOvlSyscallFn)(CPUState* cpu);
typedef void (*PsxOvlUnknownDispatchFn)(CPUState* cpu, uint32_t target, uint32_t code);
typedef void (*PsxOvlEscapeFn)(void);
typedef uint32_t (*PsxOvlWsBoundFn)(uint32_t x);
typedef int32_t (*PsxOvlWsMarginFn)(void);
typedef void (*PsxOvlWsSpriteTagFn)(CPUState* cpu);
typedef uint32_t (*PsxOvlWsBackdropValueFn)(uint32_t bound, int right, uint32_t count);
typedef void (*PsxOvlBadEntryFn)(CPUState* cpu, uint32_t pc, int32_t value);
typedef uint32_t (*PsxOvlCycLoadFn)(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t source_mask);
typedef uint32_t (*PsxOvlLwc2ReadFn)(CPUState* cpu, uint32_t address);
typedef void (*PsxOvlFetchFn)(CPUState* cpu, uint32_t pc);
typedef void (*PsxOvlMuldivSetFn)(CPUState* cpu, uint32_t latency);
typedef void (*PsxOvlStallFn)(CPUState* cpu);
typedef uint32_t (*PsxOvlMultLatencySFn)(int32_t operand);
typedef uint32_t (*PsxOvlMultLatencyUFn)(uint32_t operand);
typedef void (*PsxOvlGteReadTimingFn)(CPUState* cpu, uint32_t rt);
typedef int (*PsxOvlSliceBlockFn)(CPUState* cpu, uint32_t pc, uint32_t count, int force);
typedef uint32_t (*PsxOvlGteReadFn)(CPUState* cpu, uint32_t index);
typedef void (*PsxOvlGteWriteFn)(CPUState* cpu, uint32_t index, uint32_t value);
typedef void (*PsxOvlGteStoreWordFn)(uint32_t address, uint32_t reg);
typedef uint32_t (*PsxOvlWsCullKeepFn)(uint32_t vanilla, uint32_t result);
typedef int (*PsxOvlWsAspectConeFn)(uint32_t pc, int vanilla, uint32_t object, int32_t x, int32_t z,
                                    int32_t y);
typedef int32_t (*PsxOvlWsAngleWidenFn)(int32_t angle);
typedef int (*PsxOvlQueryFn)(void);
typedef int (*PsxOvlModFunctionFn)(CPUState* cpu, uint32_t pc);
typedef int (*PsxOvlWsMaskedRejectFn)(uint32_t flag, uint32_t mask);
typedef int (*PsxOvlWsNclipBranchFn)(uint32_t pc, uint32_t word, uint32_t value, int taken);
typedef int32_t (*PsxOvlWsCullScaleFn)(int32_t operand, int32_t half_extent);
typedef int (*PsxOvlNclipSignFn)(int32_t mac0, uint32_t site);
typedef void (*PsxOvlModInstructionFn)(CPUState* cpu, uint32_t pc, uint32_t word);
typedef uint32_t (*PsxOvlModMemoryAddressFn)(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);
typedef uint32_t (*PsxOvlModImmediateSelectFn)(uint32_t group);
typedef int (*PsxOvlStepBoundaryEnabledFn)(int force);
typedef int (*PsxOvlGameBreakFn)(CPUState* cpu, uint32_t code, uint32_t pc, int no_vector);
typedef void (*PsxOvlLatchBltzFn)(uint32_t pc, int taken);

// Runtime table handed to every overlay library and, first, to the module:
// 59 slots of 8 bytes, each a function or the address of a runtime variable.
#define PSX_OVERLAY_CALLBACK_SLOTS 59
typedef struct PsxOverlayCallbacks {
    PsxOvlDispatchCallFn dispatch_call_probed;
    PsxOvlCheckFn ci_wrapper;
    PsxOvlCheckAtFn ci_at_wrapper;
    PsxOvlChargeFn cpu_charge;
    PsxOvlGteExecuteFn gte_execute;
    PsxOvlSyscallFn syscall_trap;
    PsxOvlUnknownDispatchFn unknown_dispatch;
    const void* reserved_null;  // always null
    PsxOvlEscapeFn restore_state_escape;
    int32_t* call_bail;
    int32_t* bail_first;
    int32_t* bail_resolved;
    PsxOvlWsBoundFn ws_backdrop_x;
    PsxOvlWsMarginFn ws_x_margin;
    PsxOvlWsSpriteTagFn ws_sprite_tag;
    PsxOvlWsBackdropValueFn ws_backdrop_value;
    PsxOvlBadEntryFn native_bad_entry;
    PsxOvlCycLoadFn cyc_load_word_slow;
    PsxOvlCycLoadFn cyc_load_half_slow;
    PsxOvlCycLoadFn cyc_load_byte;
    PsxOvlLwc2ReadFn cyc_lwc2_read;
    PsxOvlFetchFn icache_fetch;
    PsxOvlMuldivSetFn muldiv_set;
    PsxOvlStallFn muldiv_stall;
    PsxOvlMultLatencySFn mult_latency_s;
    PsxOvlMultLatencyUFn mult_latency_u;
    PsxOvlStallFn gte_stall;
    PsxOvlGteReadTimingFn gte_read;
    PsxOvlSliceBlockFn slice_block;
    PsxOvlGteReadFn gte_read_data;
    PsxOvlGteReadFn gte_read_ctrl;
    PsxOvlGteWriteFn gte_write_data;
    PsxOvlGteWriteFn gte_write_ctrl;
    PsxOvlEscapeFn rfe_mark_escape;
    PsxOvlWsBoundFn ws_player_x_bound;
    PsxOvlGteStoreWordFn gte_precision_store_word;
    PsxOvlWsBoundFn ws_depth_bound;
    PsxOvlWsBoundFn ws_plane_nx;
    PsxOvlWsBoundFn ws_xclip_bound;
    PsxOvlWsCullKeepFn ws_cull_keep_result;
    PsxOvlWsAspectConeFn ws_aspect_cone_result;
    PsxOvlWsAngleWidenFn ws_angle_widen;
    PsxOvlQueryFn game_text_native_ok;
    PsxPgxpHooks* pgxp_hooks;
    PsxOvlWsBoundFn ws_screen_x_bound;
    PsxOvlModFunctionFn mod_function_entry;
    uint32_t* debug_last_store_pc;
    PsxOvlWsMaskedRejectFn ws_masked_reject;
    PsxOvlWsNclipBranchFn ws_nclip_branch;
    PsxOvlWsCullScaleFn ws_cull_scale;
    PsxOvlNclipSignFn gte_nclip_exact_sign;
    PsxOvlModInstructionFn mod_instruction;
    PsxOvlModMemoryAddressFn mod_memory_address;
    PsxOvlModImmediateSelectFn mod_immediate_select;
    PsxOvlModFunctionFn mod_try_function_replacement;
    PsxOvlStepBoundaryEnabledFn step_boundary_enabled;
    PsxOvlFetchFn step_boundary_fn;
    PsxOvlGameBreakFn game_break;
    PsxOvlLatchBltzFn gpu_latch_bltz;
} PsxOverlayCallbacks;
PSX_ABI_ASSERT(sizeof(PsxOverlayCallbacks) == PSX_OVERLAY_CALLBACK_SLOTS * 8, "PsxOverlayCallbacks layout");

// Slot numbers; generated code indexes the table by them.
enum PsxOverlaySlot {
    PSX_OVL_DISPATCH_CALL_PROBED = 0,
    PSX_OVL_CI_WRAPPER = 1,
    PSX_OVL_CI_AT_WRAPPER = 2,
    PSX_OVL_CPU_CHARGE = 3,
    PSX_OVL_GTE_EXECUTE = 4,
    PSX_OVL_SYSCALL = 5,
    PSX_OVL_UNKNOWN_DISPATCH = 6,
    PSX_OVL_RESERVED_NULL = 7,
    PSX_OVL_RESTORE_STATE_ESCAPE = 8,
    PSX_OVL_CALL_BAIL = 9,
    PSX_OVL_BAIL_FIRST = 10,
    PSX_OVL_BAIL_RESOLVED = 11,
    PSX_OVL_WS_BACKDROP_X = 12,
    PSX_OVL_WS_X_MARGIN = 13,
    PSX_OVL_WS_SPRITE_TAG = 14,
    PSX_OVL_WS_BACKDROP_VALUE = 15,
    PSX_OVL_NATIVE_BAD_ENTRY = 16,
    PSX_OVL_CYC_LOAD_WORD_SLOW = 17,
    PSX_OVL_CYC_LOAD_HALF_SLOW = 18,
    PSX_OVL_CYC_LOAD_BYTE = 19,
    PSX_OVL_CYC_LWC2_READ = 20,
    PSX_OVL_ICACHE_FETCH = 21,
    PSX_OVL_MULDIV_SET = 22,
    PSX_OVL_MULDIV_STALL = 23,
    PSX_OVL_MULT_LATENCY_S = 24,
    PSX_OVL_MULT_LATENCY_U = 25,
    PSX_OVL_GTE_STALL = 26,
    PSX_OVL_GTE_READ = 27,
    PSX_OVL_SLICE_BLOCK = 28,
    PSX_OVL_GTE_READ_DATA = 29,
    PSX_OVL_GTE_READ_CTRL = 30,
    PSX_OVL_GTE_WRITE_DATA = 31,
    PSX_OVL_GTE_WRITE_CTRL = 32,
    PSX_OVL_RFE_MARK_ESCAPE = 33,
    PSX_OVL_WS_PLAYER_X_BOUND = 34,
    PSX_OVL_GTE_PRECISION_STORE_WORD = 35,
    PSX_OVL_WS_DEPTH_BOUND = 36,
    PSX_OVL_WS_PLANE_NX = 37,
    PSX_OVL_WS_XCLIP_BOUND = 38,
    PSX_OVL_WS_CULL_KEEP_RESULT = 39,
    PSX_OVL_WS_ASPECT_CONE_RESULT = 40,
    PSX_OVL_WS_ANGLE_WIDEN = 41,
    PSX_OVL_GAME_TEXT_NATIVE_OK = 42,
    PSX_OVL_PGXP_HOOKS = 43,
    PSX_OVL_WS_SCREEN_X_BOUND = 44,
    PSX_OVL_MOD_FUNCTION_ENTRY = 45,
    PSX_OVL_DEBUG_LAST_STORE_PC = 46,
    PSX_OVL_WS_MASKED_REJECT = 47,
    PSX_OVL_WS_NCLIP_BRANCH = 48,
    PSX_OVL_WS_CULL_SCALE = 49,
    PSX_OVL_GTE_NCLIP_EXACT_SIGN = 50,
    PSX_OVL_MOD_INSTRUCTION = 51,
    PSX_OVL_MOD_MEMORY_ADDRESS = 52,
    PSX_OVL_MOD_IMMEDIATE_SELECT = 53,
    PSX_OVL_MOD_TRY_FUNCTION_REPLACEMENT = 54,
    PSX_OVL_STEP_BOUNDARY_ENABLED = 55,
    PSX_OVL_STEP_BOUNDARY_FN = 56,
    PSX_OVL_GAME_BREAK = 57,
    PSX_OVL_GPU_LATCH_BLTZ = 58,
    PSX_OVL_SLOT_COUNT = 59
};
PSX_ABI_ASSERT(PSX_OVL_SLOT_COUNT == PSX_OVERLAY_CALLBACK_SLOTS, "PsxOverlayCallbacks slots");
#define PSX_OVL_SLOT(field, n) \
    PSX_ABI_ASSERT(offsetof(PsxOverlayCallbacks, field) == (n) * 8, "PsxOverlayCallbacks layout")
PSX_OVL_SLOT(dispatch_call_probed, PSX_OVL_DISPATCH_CALL_PROBED);
PSX_OVL_SLOT(ci_wrapper, PSX_OVL_CI_WRAPPER);
PSX_OVL_SLOT(ci_at_wrapper, PSX_OVL_CI_AT_WRAPPER);
PSX_OVL_SLOT(cpu_charge, PSX_OVL_CPU_CHARGE);
PSX_OVL_SLOT(gte_execute, PSX_OVL_GTE_EXECUTE);
PSX_OVL_SLOT(syscall_trap, PSX_OVL_SYSCALL);
PSX_OVL_SLOT(unknown_dispatch, PSX_OVL_UNKNOWN_DISPATCH);
PSX_OVL_SLOT(reserved_null, PSX_OVL_RESERVED_NULL);
PSX_OVL_SLOT(restore_state_escape, PSX_OVL_RESTORE_STATE_ESCAPE);
PSX_OVL_SLOT(call_bail, PSX_OVL_CALL_BAIL);
PSX_OVL_SLOT(bail_first, PSX_OVL_BAIL_FIRST);
PSX_OVL_SLOT(bail_resolved, PSX_OVL_BAIL_RESOLVED);
PSX_OVL_SLOT(ws_backdrop_x, PSX_OVL_WS_BACKDROP_X);
PSX_OVL_SLOT(ws_x_margin, PSX_OVL_WS_X_MARGIN);
PSX_OVL_SLOT(ws_sprite_tag, PSX_OVL_WS_SPRITE_TAG);
PSX_OVL_SLOT(ws_backdrop_value, PSX_OVL_WS_BACKDROP_VALUE);
PSX_OVL_SLOT(native_bad_entry, PSX_OVL_NATIVE_BAD_ENTRY);
PSX_OVL_SLOT(cyc_load_word_slow, PSX_OVL_CYC_LOAD_WORD_SLOW);
PSX_OVL_SLOT(cyc_load_half_slow, PSX_OVL_CYC_LOAD_HALF_SLOW);
PSX_OVL_SLOT(cyc_load_byte, PSX_OVL_CYC_LOAD_BYTE);
PSX_OVL_SLOT(cyc_lwc2_read, PSX_OVL_CYC_LWC2_READ);
PSX_OVL_SLOT(icache_fetch, PSX_OVL_ICACHE_FETCH);
PSX_OVL_SLOT(muldiv_set, PSX_OVL_MULDIV_SET);
PSX_OVL_SLOT(muldiv_stall, PSX_OVL_MULDIV_STALL);
PSX_OVL_SLOT(mult_latency_s, PSX_OVL_MULT_LATENCY_S);
PSX_OVL_SLOT(mult_latency_u, PSX_OVL_MULT_LATENCY_U);
PSX_OVL_SLOT(gte_stall, PSX_OVL_GTE_STALL);
PSX_OVL_SLOT(gte_read, PSX_OVL_GTE_READ);
PSX_OVL_SLOT(slice_block, PSX_OVL_SLICE_BLOCK);
PSX_OVL_SLOT(gte_read_data, PSX_OVL_GTE_READ_DATA);
PSX_OVL_SLOT(gte_read_ctrl, PSX_OVL_GTE_READ_CTRL);
PSX_OVL_SLOT(gte_write_data, PSX_OVL_GTE_WRITE_DATA);
PSX_OVL_SLOT(gte_write_ctrl, PSX_OVL_GTE_WRITE_CTRL);
PSX_OVL_SLOT(rfe_mark_escape, PSX_OVL_RFE_MARK_ESCAPE);
PSX_OVL_SLOT(ws_player_x_bound, PSX_OVL_WS_PLAYER_X_BOUND);
PSX_OVL_SLOT(gte_precision_store_word, PSX_OVL_GTE_PRECISION_STORE_WORD);
PSX_OVL_SLOT(ws_depth_bound, PSX_OVL_WS_DEPTH_BOUND);
PSX_OVL_SLOT(ws_plane_nx, PSX_OVL_WS_PLANE_NX);
PSX_OVL_SLOT(ws_xclip_bound, PSX_OVL_WS_XCLIP_BOUND);
PSX_OVL_SLOT(ws_cull_keep_result, PSX_OVL_WS_CULL_KEEP_RESULT);
PSX_OVL_SLOT(ws_aspect_cone_result, PSX_OVL_WS_ASPECT_CONE_RESULT);
PSX_OVL_SLOT(ws_angle_widen, PSX_OVL_WS_ANGLE_WIDEN);
PSX_OVL_SLOT(game_text_native_ok, PSX_OVL_GAME_TEXT_NATIVE_OK);
PSX_OVL_SLOT(pgxp_hooks, PSX_OVL_PGXP_HOOKS);
PSX_OVL_SLOT(ws_screen_x_bound, PSX_OVL_WS_SCREEN_X_BOUND);
PSX_OVL_SLOT(mod_function_entry, PSX_OVL_MOD_FUNCTION_ENTRY);
PSX_OVL_SLOT(debug_last_store_pc, PSX_OVL_DEBUG_LAST_STORE_PC);
PSX_OVL_SLOT(ws_masked_reject, PSX_OVL_WS_MASKED_REJECT);
PSX_OVL_SLOT(ws_nclip_branch, PSX_OVL_WS_NCLIP_BRANCH);
PSX_OVL_SLOT(ws_cull_scale, PSX_OVL_WS_CULL_SCALE);
PSX_OVL_SLOT(gte_nclip_exact_sign, PSX_OVL_GTE_NCLIP_EXACT_SIGN);
PSX_OVL_SLOT(mod_instruction, PSX_OVL_MOD_INSTRUCTION);
PSX_OVL_SLOT(mod_memory_address, PSX_OVL_MOD_MEMORY_ADDRESS);
PSX_OVL_SLOT(mod_immediate_select, PSX_OVL_MOD_IMMEDIATE_SELECT);
PSX_OVL_SLOT(mod_try_function_replacement, PSX_OVL_MOD_TRY_FUNCTION_REPLACEMENT);
PSX_OVL_SLOT(step_boundary_enabled, PSX_OVL_STEP_BOUNDARY_ENABLED);
PSX_OVL_SLOT(step_boundary_fn, PSX_OVL_STEP_BOUNDARY_FN);
PSX_OVL_SLOT(game_break, PSX_OVL_GAME_BREAK);
PSX_OVL_SLOT(gpu_latch_bltz, PSX_OVL_GPU_LATCH_BLTZ);
#undef PSX_OVL_SLOT

// Interface numbers of overlay libraries and the table's own entries.
#define PSX_OVERLAY_ABI_TAG 37
#define PSX_OVERLAY_CODEGEN_VER 19
int32_t overlay_loader_abi_tag(void);
int32_t overlay_loader_codegen_ver(void);
uint32_t overlay_loader_codegen_hash(void);
// Platform of this build: "linux-x86_64", "linux-arm64", "macos-arm64", ...
const char* overlay_loader_arch_abi(void);

void overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t return_pc);
void overlay_ci_wrapper(CPUState* cpu);
void overlay_ci_at_wrapper(CPUState* cpu, uint32_t pc);
void overlay_cpu_charge(uint32_t cycles);
extern int g_native_bad_entry;
extern int g_idle_note_suppress;
void psx_native_bad_entry(CPUState* cpu, uint32_t pc, int32_t value);
void overlay_loader_bad_entry_stats(uint32_t* pc, int32_t* value, uint64_t* count);
int psx_game_text_native_ok(void);

typedef int (*PsxBiosHleHookFn)(CPUState* cpu, uint32_t vector);
typedef int (*PsxFuncOverrideHookFn)(CPUState* cpu, uint32_t pc);

// Module table: 25 slots of 8 bytes. Slot 0 holds the table's size (200) in
// its low 32 bits so a module can tell how many slots the runtime provides.
typedef struct PsxBiosModuleCallbacks {
    uint64_t size;
    void (*arith_overflow)(CPUState* cpu);
    void (*brk)(CPUState* cpu, uint32_t code, uint32_t pc);
    void (*unaligned_access)(CPUState* cpu, uint32_t address, uint32_t pc);
    int (*rfe_escape_check)(CPUState* cpu);
    int (*dirty_ram_dispatch)(CPUState* cpu, uint32_t target, uint32_t return_pc);
    int (*dirty_ram_is_dirty)(uint32_t address);
    int (*dirty_ram_text_native_ok)(uint32_t phys);
    int (*kernel_bless_dispatchable)(uint32_t phys);
    int (*game_address_in_text)(uint32_t address);
    int (*fntrace_is_game_started)(void);
    void (*fntrace_record)(CPUState* cpu, uint32_t pc);
    void (*debug_server_trace_dispatch)(void);
    void (*debug_server_log_probe)(void);
    void (*segment_miss_record_kind)(uint32_t pc, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                     uint32_t e);
    PsxBiosHleHookFn* bios_hle_hook;
    int32_t* dispatch_depth;
    uint64_t* dispatch_static_hits;
    uint32_t* debug_current_func_addr;
    uint64_t* bail_flattened;
    uint32_t* ram_mask;
    uint64_t* frame_count;
    int32_t* mod_guest_functions;
    int (*mod_dispatch_guest_function)(CPUState* cpu, uint32_t pc);
    PsxFuncOverrideHookFn* func_override_hook;
} PsxBiosModuleCallbacks;

#define PSX_MODULE_SLOT(field, n) \
    PSX_ABI_ASSERT(offsetof(PsxBiosModuleCallbacks, field) == (n) * 8, "PsxBiosModuleCallbacks layout")
PSX_MODULE_SLOT(size, 0);
PSX_MODULE_SLOT(arith_overflow, 1);
PSX_MODULE_SLOT(brk, 2);
PSX_MODULE_SLOT(unaligned_access, 3);
PSX_MODULE_SLOT(rfe_escape_check, 4);
PSX_MODULE_SLOT(dirty_ram_dispatch, 5);
PSX_MODULE_SLOT(dirty_ram_is_dirty, 6);
PSX_MODULE_SLOT(dirty_ram_text_native_ok, 7);
PSX_MODULE_SLOT(kernel_bless_dispatchable, 8);
PSX_MODULE_SLOT(game_address_in_text, 9);
PSX_MODULE_SLOT(fntrace_is_game_started, 10);
PSX_MODULE_SLOT(fntrace_record, 11);
PSX_MODULE_SLOT(debug_server_trace_dispatch, 12);
PSX_MODULE_SLOT(debug_server_log_probe, 13);
PSX_MODULE_SLOT(segment_miss_record_kind, 14);
PSX_MODULE_SLOT(bios_hle_hook, 15);
PSX_MODULE_SLOT(dispatch_depth, 16);
PSX_MODULE_SLOT(dispatch_static_hits, 17);
PSX_MODULE_SLOT(debug_current_func_addr, 18);
PSX_MODULE_SLOT(bail_flattened, 19);
PSX_MODULE_SLOT(ram_mask, 20);
PSX_MODULE_SLOT(frame_count, 21);
PSX_MODULE_SLOT(mod_guest_functions, 22);
PSX_MODULE_SLOT(mod_dispatch_guest_function, 23);
PSX_MODULE_SLOT(func_override_hook, 24);
PSX_ABI_ASSERT(sizeof(PsxBiosModuleCallbacks) == 200, "PsxBiosModuleCallbacks layout");
#undef PSX_MODULE_SLOT

// What the module table points at.
int dirty_ram_dispatch(CPUState* cpu, uint32_t target, uint32_t return_pc);
int dirty_ram_is_dirty(uint32_t address);
int dirty_ram_text_native_ok(uint32_t phys);
int psx_kernel_bless_dispatchable(uint32_t phys);
int psx_game_address_in_text(uint32_t address);
int fntrace_is_game_started(void);
void fntrace_record(CPUState* cpu, uint32_t pc);
void debug_server_trace_dispatch(void);
void debug_server_log_probe(void);
void psx_segment_miss_record_kind(uint32_t pc, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                  uint32_t e);
extern PsxBiosHleHookFn g_psx_bios_hle_hook;
extern uint32_t g_debug_current_func_addr;
extern uint64_t g_psx_bail_flattened;
extern uint64_t s_frame_count;
// The mod runtime's hook flags, which generated code tests before calling
// in: function-entry hooks (plugins' and the title's netplay hooks), native
// guest functions, instruction and memory-address hooks, and the override
// dispatch (null while no override exists).
extern int32_t g_psx_mod_function_entry_hooks;
extern int32_t g_psx_mod_guest_functions;
extern int32_t g_psx_mod_instruction_hooks;
int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t pc);
extern PsxFuncOverrideHookFn g_psx_func_override_hook;

// ---------------------------------------------------------------------------
// Compiled BIOS module: exports it provides, and the runtime's loader.

typedef uint32_t (*PsxBiosModuleAbiFn)(void);
typedef uint32_t (*PsxBiosModuleCodegenHashFn)(void);
typedef int (*PsxBiosModuleInitFn)(const PsxOverlayCallbacks* overlay_table,
                                   const PsxBiosModuleCallbacks* module_table);
typedef const PsxBiosBackend* (*PsxBiosModuleBackendFn)(void);

// Opens, checks, initialises and registers (does not activate) a module.
// On failure returns null and writes the reason into error_text (truncated
// to error_capacity - 1 bytes and terminated).
const PsxBiosBackend* psx_bios_module_load(const char* path, char* error_text, size_t error_capacity);
// The module table exactly as the loader builds it (for built-in backends).
void psx_bios_module_fill_callbacks(PsxBiosModuleCallbacks* table);
// Text of the last module log line; empty before the first.
const char* psx_bios_module_last_message(void);

// ---------------------------------------------------------------------------
// Lockstep verifier and data shards (their switches, g_ls_mode,
// g_ls_replay_active and g_ds_recording, are with the cycle charging).

extern int g_ls_dirty_observe;        // while non-zero no new block recording starts
// Lockstep verifier entries: at each basic-block leader (pc physical), at
// function entry and at exit (handled non-zero when the function completed).
void ls_at_leader(uint32_t pc, CPUState* cpu);
void ls_func_enter(uint32_t addr, CPUState* cpu);
void ls_func_exit(uint32_t addr, CPUState* cpu, int handled);
// Data shards around a candidate function: enter returns 1 when a recorded
// call was applied (pc is then the caller's ra), 0 to run the function.
int psx_datashard_enter(CPUState* cpu, uint32_t key);
void psx_datashard_ret(CPUState* cpu);


#ifdef __cplusplus
}
#endif