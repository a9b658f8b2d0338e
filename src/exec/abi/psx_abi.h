// The interface between the runtime and separately built guest code (the
// compiled BIOS module, built-in backends, overlay libraries): the backend
// descriptor and image records, the two callback tables, the exported state
// and entry points, and the cycle-charging routines that generated code
// compiles in. C only, fixed layout: change it only together with the code
// generator.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "exec/abi/cpu_state.h"
#include "exec/abi/machine_entry.h"  // the trap entries the module table points at

#if defined(__GNUC__)
#define PSX_ABI_NORETURN __attribute__((noreturn))
#define PSX_ABI_LIKELY(x) __builtin_expect(!!(x), 1)
#define PSX_ABI_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define PSX_ABI_COLD static __attribute__((noinline, cold, unused))
#define PSX_ABI_HOT static inline __attribute__((always_inline, unused))
#define PSX_ABI_OUTLINE static __attribute__((noinline, unused))
#else
#define PSX_ABI_NORETURN
#define PSX_ABI_LIKELY(x) (x)
#define PSX_ABI_UNLIKELY(x) (x)
#define PSX_ABI_COLD static inline
#define PSX_ABI_HOT static inline
#define PSX_ABI_OUTLINE static inline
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
// Guest cycle charging. Generated code and every runtime unit that executes
// guest instructions compile in these definitions; all state lives in the
// exported globals below and in CPUState.

extern uint32_t g_psx_gcs_recip_q16;  // 1 / guest cycle scale, 16.16; 0x10000 = no scaling
extern uint32_t g_psx_gcs_frac;       // carried fraction of scaled charges
extern int g_psx_gcs_batch;           // batch charges while a scale other than 1 is in force
extern int g_ls_mode;                 // lockstep verifier: 0 off, 1 recording, 2 replaying
extern int g_ls_replay_active;
extern int g_ls_dirty_observe;        // while non-zero no new block recording starts
// Lockstep verifier entries: at each basic-block leader (pc physical), at
// function entry and at exit (handled non-zero when the function completed).
void ls_at_leader(uint32_t pc, CPUState* cpu);
void ls_func_enter(uint32_t addr, CPUState* cpu);
void ls_func_exit(uint32_t addr, CPUState* cpu, int handled);
extern int g_ds_recording;
// Data shards around a candidate function: enter returns 1 when a recorded
// call was applied (pc is then the caller's ra), 0 to run the function.
int psx_datashard_enter(CPUState* cpu, uint32_t key);
void psx_datashard_ret(CPUState* cpu);
extern uint32_t g_dma_cpu_read_wait;
extern int g_psx_load_delay;          // -1 undecided, else the load-delay model switch
extern int g_ram_read_watch_active;

void psx_devices_service_to_now(void);
int psx_load_delay_enabled(void);
uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t source_mask);
uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t source_mask);
void debug_server_trace_ram_read_watch(uint32_t phys, uint32_t value);

// Adds x to the counter and services devices when due ("charging directly").
static inline void psx_cyc_charge_direct(uint32_t x) {
    if (PSX_ABI_UNLIKELY(g_ls_replay_active | g_event_step_conservative)) {
        psx_advance_cycles_slow(x);
        return;
    }
    psx_cycle_count += x;
    if (!psx_in_device_service &&
        (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
        psx_devices_service_to_now();
}

// Size at which a batch opened now must be folded: the distance to the next
// service point, at most 64; 1 when the deadline has passed.
static inline uint32_t psx_cyc_batch_limit_now(void) {
    uint64_t c = psx_cycle_count, d = psx_next_service_cycle;
    if (d <= c) return 1u;
    return d - c < 64u ? (uint32_t)(d - c) : 64u;
}

// Applies the guest cycle scale; returns the whole cycles due now.
static inline uint32_t psx_cyc_scale(uint32_t n) {
    uint64_t x = (uint64_t)g_psx_gcs_recip_q16 * n + g_psx_gcs_frac;
    g_psx_gcs_frac = (uint32_t)(x & 0xFFFFu);
    x >>= 16;
    return x > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)x;
}

PSX_ABI_COLD void psx_cyc_charge_scaled(uint32_t n) {
    if (!g_psx_gcs_batch) {
        psx_cpu_charge(n);
        return;
    }
    n = psx_cyc_scale(n);
    if (n == 0) return;
    if (g_ls_replay_active | g_event_step_conservative) {
        psx_advance_cycles(n);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += n;
        return;
    }
    uint32_t b = g_psx_cyc_batch, s = b + n;
    if (s < b) {
        psx_advance_cycles(n);
        return;
    }
    uint32_t limit = b ? g_psx_cyc_batch_limit : (g_psx_cyc_batch_limit = psx_cyc_batch_limit_now());
    if (s < limit) g_psx_cyc_batch = s;
    else psx_advance_cycles(n);
}

PSX_ABI_COLD void psx_cyc_charge_cold(uint32_t n) {
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        psx_cyc_charge_scaled(n);
        return;
    }
    if (g_ls_replay_active | g_event_step_conservative) {
        psx_advance_cycles(n);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += n;
        return;
    }
    uint32_t* acc = g_psx_cyc_local_acc;
    if (acc) {
        uint32_t v = *acc + n;
        if (v >= *acc && v < 0x10000000u) {
            *acc = v;
            return;
        }
        uint32_t d = *acc;
        *acc = 0;
        g_psx_cyc_local_acc = 0;
        if (d) psx_advance_cycles(d);  // folds the pending batch first
        g_psx_cyc_local_acc = acc;
        *acc = n;
        return;
    }
    uint32_t b = g_psx_cyc_batch, s = b + n;
    if (s < b) {
        psx_advance_cycles(n);  // old batch to the counter, then n
        return;
    }
    if (g_psx_cyc_bb_defer >= 1) {
        g_psx_cyc_batch = s;
        return;
    }
    if (b == 0) {
        uint32_t limit = psx_cyc_batch_limit_now();
        g_psx_cyc_batch_limit = limit;
        if (n < limit) g_psx_cyc_batch = n;
        else psx_cyc_charge_direct(n);
        return;
    }
    if (s < g_psx_cyc_batch_limit) g_psx_cyc_batch = s;
    else psx_advance_cycles(n);  // clears the batch and charges b + n
}

// Lockstep replay, conservative stepping and the device service send every
// charge past the batch. Rather than test them per charge, whoever sets one
// calls this: a zero limit sends the open batch's next charge to the full
// rules, which test them (and nothing opens a batch while one is set).
static inline void psx_cyc_batch_reroute(void) {
    if (g_ls_replay_active | g_event_step_conservative | psx_in_device_service) g_psx_cyc_batch_limit = 0;
}

// The per-instruction charge: with a batch open under its limit it is one
// addition and one comparison (plus a test of the scale and of generated
// code's own accumulator, which generated code may set itself); everything
// else takes the full rules in psx_cyc_charge_cold.
PSX_ABI_HOT void psx_cyc_charge(uint32_t n) {
    uint32_t b = g_psx_cyc_batch, s = b + n;
    if (PSX_ABI_LIKELY(s < g_psx_cyc_batch_limit && b != 0 && s >= b &&
                       g_psx_gcs_recip_q16 == 0x10000u && !g_psx_cyc_local_acc)) {
        g_psx_cyc_batch = s;
        return;
    }
    psx_cyc_charge_cold(n);
}

// A load's access takes two more cycles when no load was pending, that is
// when the slot it retires (read_fudge) is 32.
static inline uint32_t psx_cyc_no_pending_extra(uint32_t slot) { return (slot >> 4) & 2u; }

// Start of a load's timing: the instruction's base cycle, the source
// registers' dependencies and the retirement of the pending load.
static inline void psx_cyc_load_begin(CPUState* cpu, uint32_t rt, uint32_t source_mask) {
    // Indexes are clamped to the 33 entries; in a consistent state they
    // never exceed 32.
    uint8_t* absorb = cpu->read_absorb;
    uint32_t which = cpu->read_absorb_which;
    if (which > 32) which = 32;
    if (absorb[which]) --absorb[which];
    else psx_cyc_charge(1);
    for (uint32_t m = source_mask & ~1u; m; m &= m - 1) absorb[__builtin_ctz(m)] = 0;
    uint32_t w = cpu->ld_which;
    if (w == rt) w = 0;
    if (w > 32) w = 32;
    absorb[w] = (uint8_t)cpu->ld_absorb;
    cpu->read_fudge = (uint8_t)w;
    which |= w & 31;
    absorb[which > 32 ? 32 : which] = 0;
    cpu->read_absorb_which = 0;
    cpu->ld_which = 32;
}

// The access of a load with the given latency: two more cycles when no load
// was pending. The new load becomes pending only after the charge, so a
// device service run by it sees none.
static inline void psx_cyc_load_access(CPUState* cpu, uint32_t rt, uint32_t latency) {
    cpu->ld_absorb = latency;
    psx_cyc_charge(latency + psx_cyc_no_pending_extra(cpu->read_fudge));
    cpu->ld_which = (uint8_t)rt;
}

// Load-delay timing of one load into rt from main RAM (latency 5), step by
// step: the base cycle's charge, then the access's.
static inline void psx_cyc_load_timing_steps(CPUState* cpu, uint32_t rt, uint32_t source_mask) {
    psx_cyc_load_begin(cpu, rt, source_mask);
    psx_cyc_load_access(cpu, rt, 5u);
}

// The state changes of that timing, for a caller that has worked out the
// charges itself: base is 1 when the base cycle is charged (entry `which`
// is 0), w the retired slot (ld_which, or 0 when it equals rt). The caller
// has checked that read_absorb_which is below 32; ld_which is at most 32
// in every consistent state (every writer stores a register, 0-31, or 32,
// and a state file with a larger value is refused).
PSX_ABI_HOT void psx_cyc_load_timing_commit(CPUState* cpu, uint32_t rt, uint32_t source_mask, uint32_t which,
                                              uint32_t w, uint32_t base) {
    uint8_t* absorb = cpu->read_absorb;
    uint32_t ld_absorb = cpu->ld_absorb;
    if (!base) --absorb[which];
    for (uint32_t m = source_mask & ~1u; m; m &= m - 1) absorb[__builtin_ctz(m)] = 0;
    absorb[w] = (uint8_t)ld_absorb;
    absorb[(which | w) & 31u] = 0;
    cpu->read_fudge = (uint8_t)w;
    cpu->read_absorb_which = 0;
    cpu->ld_which = (uint8_t)rt;
    cpu->ld_absorb = 5u;
}

// The state changes of that timing in the usual case, a load after a load:
// entry 0 is consumed (read_absorb_which 0) and a register is pending
// (w below 32). The retired slot ends at 0 and read_absorb_which stays 0,
// so the full commit's other stores change nothing.
PSX_ABI_HOT void psx_cyc_load_timing_commit0(CPUState* cpu, uint32_t rt, uint32_t source_mask, uint32_t w,
                                             uint32_t base) {
    uint8_t* absorb = cpu->read_absorb;
    if (!base) --absorb[0];
    for (uint32_t m = source_mask & ~1u; m; m &= m - 1) absorb[__builtin_ctz(m)] = 0;
    absorb[w] = 0;
    cpu->read_fudge = (uint8_t)w;
    cpu->ld_which = (uint8_t)rt;
    cpu->ld_absorb = 5u;
}

// Whether none of the full charging rules' other cases applies: scale,
// local accumulator, replay, conservative stepping, device service, block
// deferral.
static inline int psx_cyc_load_timing_plain(void) {
    return g_psx_gcs_recip_q16 == 0x10000u && !g_psx_cyc_local_acc &&
           !(g_ls_replay_active | g_event_step_conservative | psx_in_device_service) && g_psx_cyc_bb_defer < 1;
}

// The access's charge folding a batch of b1 cycles into the counter, as
// psx_advance_cycles does with b1 below a limit of at most 64 (no
// overflow). The new load is pending only after the charge, so a device
// service run by it sees none.
static inline void psx_cyc_load_timing_fold(CPUState* cpu, uint32_t rt, uint32_t b1, uint32_t access) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    cpu->ld_which = 32;
    psx_cyc_charge_direct(b1 + access);
    cpu->ld_which = (uint8_t)rt;
}

// Whether a batch is open and n more cycles keep it below its limit with
// no scale or local accumulator in the way; s is then the new batch.
PSX_ABI_HOT int psx_cyc_batch_fits(uint32_t n, uint32_t* s) {
    // b != 0, no overflow and b + n below the limit, in one comparison.
    uint64_t t = (uint64_t)(uint32_t)(g_psx_cyc_batch - 1u) + (n + 1u);
    *s = (uint32_t)t;
    return t < g_psx_cyc_batch_limit && g_psx_gcs_recip_q16 == 0x10000u && !g_psx_cyc_local_acc;
}

// Load-delay timing at the batch's edge, when psx_cyc_load_timing_plain
// holds: two outcomes are known beforehand. With no batch open, both
// charges open one and stay in it when their sum is below the new limit;
// with a batch open that the base cycle still fits but the access does
// not, the access's charge folds the batch into the counter. Returns 0
// when neither applies. usual: the case of psx_cyc_load_timing_commit0.
PSX_ABI_HOT int psx_cyc_load_timing_edge(CPUState* cpu, uint32_t rt, uint32_t source_mask, uint32_t which,
                                         uint32_t w, uint32_t base, uint32_t access, int usual) {
    uint32_t b = g_psx_cyc_batch, b1 = b + base, limit = g_psx_cyc_batch_limit;
    if (b == 0) {
        limit = psx_cyc_batch_limit_now();
        if (base + access >= limit) return 0;
    } else if (b1 < b || b1 >= limit || b1 + access < limit) {
        return 0;
    }
    if (usual) psx_cyc_load_timing_commit0(cpu, rt, source_mask, w, base);
    else psx_cyc_load_timing_commit(cpu, rt, source_mask, which, w, base);
    if (b == 0) {
        g_psx_cyc_batch_limit = limit;
        g_psx_cyc_batch = base + access;
    } else {
        psx_cyc_load_timing_fold(cpu, rt, b1, access);
    }
    return 1;
}

// Load-delay timing off the inline path: the batch's edge, else step by step.
PSX_ABI_OUTLINE void psx_cyc_load_timing_slow(CPUState* cpu, uint32_t rt, uint32_t source_mask) {
    uint32_t which = cpu->read_absorb_which, w = cpu->ld_which;
    if (which < 32u && psx_cyc_load_timing_plain()) {
        if (w == rt) w = 0;
        uint32_t base = cpu->read_absorb[which] == 0;
        if (psx_cyc_load_timing_edge(cpu, rt, source_mask, which, w, base, 5u + psx_cyc_no_pending_extra(w), 0))
            return;
    }
    psx_cyc_load_timing_steps(cpu, rt, source_mask);
}

// psx_cyc_load_timing_slow in the usual case, with w and base worked out.
PSX_ABI_OUTLINE void psx_cyc_load_timing_slow0(CPUState* cpu, uint32_t rt, uint32_t source_mask, uint32_t w,
                                               uint32_t base) {
    if (psx_cyc_load_timing_plain() && psx_cyc_load_timing_edge(cpu, rt, source_mask, 0, w, base, 5u, 1)) return;
    psx_cyc_load_timing_steps(cpu, rt, source_mask);
}

// Load-delay timing of one load into rt from main RAM. While a batch is
// open and both charges fit it, neither can run a device service or reach
// the counter, so the order of the steps cannot be observed: the state
// changes and the batch grows by the sum (base cycle + 5, + 2 when no
// load was pending) at once. Everything else, including read_absorb_which
// at 32 or more (entry 32, as after start-up until the first load or
// cache miss), takes psx_cyc_load_timing_slow.
static inline void psx_cyc_load_timing(CPUState* cpu, uint32_t rt, uint32_t source_mask) {
    uint32_t which = cpu->read_absorb_which, w = cpu->ld_which, s;
    if (PSX_ABI_LIKELY((which | (w >> 5)) == 0)) {
        uint32_t base = cpu->read_absorb[0] == 0;
        if (w == rt) w = 0;
        if (PSX_ABI_LIKELY(psx_cyc_batch_fits(5u + base, &s))) {
            psx_cyc_load_timing_commit0(cpu, rt, source_mask, w, base);
            g_psx_cyc_batch = s;
            return;
        }
        psx_cyc_load_timing_slow0(cpu, rt, source_mask, w, base);
        return;
    }
    if (which < 32u) {
        uint32_t base = cpu->read_absorb[which] == 0;
        if (w == rt) w = 0;
        if (PSX_ABI_LIKELY(psx_cyc_batch_fits(5u + psx_cyc_no_pending_extra(w) + base, &s))) {
            psx_cyc_load_timing_commit(cpu, rt, source_mask, which, w, base);
            g_psx_cyc_batch = s;
            return;
        }
    }
    psx_cyc_load_timing_slow(cpu, rt, source_mask);
}

// Whether loads may take the main-RAM fast path at all (no DMA read wait,
// lockstep mode or recording)...
static inline int psx_cyc_load_switches_ok(void) { return !g_dma_cpu_read_wait && !g_ls_mode && !g_ds_recording; }

// ...and whether a load at address may (main RAM, not through KSEG2).
static inline int psx_cyc_load_address_ok(uint32_t address) {
    return address < 0xC0000000u && (address & 0x1FFFFFFFu) < 0x800000u;
}
static inline int psx_cyc_load_fast_ok(uint32_t address) {
    return psx_cyc_load_address_ok(address) && psx_cyc_load_switches_ok();
}

// The load-delay model's charge for a fast RAM load (the switch is read once).
static inline void psx_cyc_load_delay_charge(CPUState* cpu, uint32_t rt, uint32_t source_mask) {
    int model = g_psx_load_delay;
    if (PSX_ABI_LIKELY(model > 0)) psx_cyc_load_timing(cpu, rt, source_mask);
    else if (PSX_ABI_UNLIKELY(model < 0) && psx_load_delay_enabled()) psx_cyc_load_timing_slow(cpu, rt, source_mask);
}

PSX_ABI_HOT uint32_t psx_cyc_load_word(CPUState* cpu, uint32_t address, uint32_t rt,
                                         uint32_t source_mask) {
    if (PSX_ABI_UNLIKELY(!psx_cyc_load_fast_ok(address)))
        return psx_cyc_load_word_slow(cpu, address, rt, source_mask);
    psx_cyc_load_delay_charge(cpu, rt, source_mask);
    uint32_t p = address & 0x1FFFFFFFu & g_psx_ram_mask;
    uint32_t v;
    __builtin_memcpy(&v, g_psx_ram + p, 4);
    if (PSX_ABI_UNLIKELY(g_ram_read_watch_active)) debug_server_trace_ram_read_watch(p, v);
    return v;
}

// Returns the halfword zero-extended (the caller sign-extends for LH).
static inline uint32_t psx_cyc_load_half(CPUState* cpu, uint32_t address, uint32_t rt,
                                         uint32_t source_mask) {
    if (PSX_ABI_UNLIKELY(!psx_cyc_load_fast_ok(address)))
        return psx_cyc_load_half_slow(cpu, address, rt, source_mask);
    psx_cyc_load_delay_charge(cpu, rt, source_mask);
    uint32_t p = address & 0x1FFFFFFFu & g_psx_ram_mask;
    uint16_t v;
    __builtin_memcpy(&v, g_psx_ram + p, 2);
    if (PSX_ABI_UNLIKELY(g_ram_read_watch_active)) debug_server_trace_ram_read_watch(p, v);
    return v;
}

#ifdef __cplusplus
}
#endif
