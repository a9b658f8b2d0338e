// The table of environment switches and the one place the environment is
// read. A switch someone adds gets its row here, under the area that reads
// it; the env_switches test finds reads of names without a row.
#include "base/env_switches.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// name, type, what holds when unset ("" nothing; "settings" or "title": what
// settings.toml or game.toml say; "built-in": the reader's own constant),
// meaning, area that reads it (the first, when several do).
constexpr EnvSwitch kEnvSwitches[] = {
    // app
    {"GAMESCOPE_WAYLAND_DISPLAY", EnvType::text, "", "set under gamescope; counts towards Steam game mode", "app"},
    {"KESTRIX_BIOS_DIR", EnvType::path, "", "a folder searched for BIOS images before the data folder", "app"},
    {"KESTRIX_BUILD_DIR", EnvType::path, "", "the setup host's build folder when the title names no variable of its own", "app"},
    {"KESTRIX_DIAGNOSTIC", EnvType::flag, "", "the setup host runs in diagnostic mode (as --diagnostic)", "app"},
    {"KESTRIX_FORCE_SETUP", EnvType::flag, "", "the setup host regenerates and rebuilds instead of forwarding", "app"},
    {"KESTRIX_NO_FORWARD", EnvType::flag, "", "the setup host does not forward to a built product", "app"},
    {"KESTRIX_PROJECT_ROOT", EnvType::path, "", "the setup host's project root when the title names no variable of its own", "app"},
    {"KESTRIX_TOOLCHAIN_DIR", EnvType::path, "", "a toolchain folder, looked at after NORVANE_TOOLCHAIN_DIR", "app"},
    {"KESTRIX_TOOLCHAIN_READONLY", EnvType::flag, "", "the setup host never installs or updates the toolchain cache", "app"},
    {"NORVANE_DATA_HOME", EnvType::path, "", "the toolchain data folder; its toolchains/cmake-clang-v1 is searched", "app"},
    {"NORVANE_PYTHON", EnvType::path, "", "the Python interpreter the toolkit runs under", "app"},
    {"NORVANE_TOOLCHAIN_CACHE", EnvType::path, "", "the toolchain cache folder", "app"},
    {"NORVANE_TOOLCHAIN_DIR", EnvType::path, "", "the toolchain folder, looked at first", "app"},
    {"NORVANE_TOOLCHAIN_MIN_VERSION", EnvType::text, "", "the lowest toolchain version the setup host accepts", "app"},
    {"NORVANE_TOOLCHAIN_SKIP_UPDATE", EnvType::text, "", "read and ignored: toolchain updates are never run here", "app"},
    {"PATH", EnvType::text, "", "the program search path: toolchain probes and the sign-in browser", "app"},
    {"PSX_AA_MODE", EnvType::text, "", "anti-aliasing mode of the renderer, over the settings", "app"},
    {"PSX_ACCURATE_BLENDING", EnvType::flag, "", "accurate blending in the GL renderer, over the settings", "app"},
    {"PSX_ANISO", EnvType::number, "settings", "anisotropic filtering level, over the settings", "app"},
    {"PSX_BIOS_HLE", EnvType::flag, "0", "high-level BIOS: boot without running the BIOS ROM's start-up", "app"},
    {"PSX_BIOS_HLE_KEEP_INTRO", EnvType::flag, "0", "with the high-level BIOS, still show the BIOS intro", "app"},
    {"PSX_DIAGNOSTIC_REPLAY", EnvType::flag, "", "a diagnostic replay run: savestates may not cross discs", "app"},
    {"PSX_DYNRES", EnvType::flag, "settings", "dynamic internal resolution, over the settings", "app"},
    {"PSX_DYNRES_MIN", EnvType::text, "settings", "lowest internal resolution dynamic resolution may pick", "app"},
    {"PSX_EXIT_HALT", EnvType::flag, "", "when the top-level dispatch returns, halt for inspection instead of ending", "app"},
    {"PSX_FMV_CHROMA", EnvType::flag, "settings", "movie chroma smoothing, over the settings", "app"},
    {"PSX_FMV_CROP", EnvType::flag, "settings", "crop movies to their picture, over the settings", "app"},
    {"PSX_FRAME_GEN", EnvType::flag, "settings", "frame generation, over the settings", "app"},
    {"PSX_FRAME_GEN_METHOD", EnvType::text, "settings", "frame generation method: reprojection or redraw, over the settings", "app"},
    {"PSX_FRAME_INTERPOLATION", EnvType::flag, "settings", "frame interpolation, over the settings", "app"},
    {"PSX_FRAME_INTERPOLATION_FPS", EnvType::number, "settings", "frame interpolation target rate, over the settings", "app"},
    {"PSX_GAME_MODE", EnvType::text, "", "game mode choice, over the detection from the desktop session", "app"},
    {"PSX_GCS_BATCH", EnvType::flag_one_first, "title", "batched guest cycle scaling; starting with 1 is on, over game.toml", "app"},
    {"PSX_GL_FORCE_CPU_PRESENT", EnvType::flag, "0", "present from the CPU-side VRAM instead of the GL copy", "app"},
    {"PSX_GL_TEXWIN_BATCH", EnvType::flag, "title", "batch texture-window draws in the GL renderer", "app"},
    {"PSX_GPU_DMA_MODEL", EnvType::text, "", "reference GPU DMA model ('octoshock-2.2.2-bounded-quad'); needs the NTSC raster field model", "app"},
    {"PSX_GPU_DRAW_TIMING", EnvType::flag, "settings", "GPU draw-time model, over the title's timing", "app"},
    {"PSX_GTE_FOV_SCALE", EnvType::number, "settings", "GTE field-of-view scale, over the settings", "app"},
    {"PSX_GUEST_CYCLE_SCALE", EnvType::number, "title", "guest cycle scale, over game.toml", "app"},
    {"PSX_HEADLESS", EnvType::flag, "", "run without a window, launcher or audio", "app"},
    {"PSX_HIDDEN_WINDOW", EnvType::flag, "", "create the game window hidden", "app"},
    {"PSX_IDLE_SKIP", EnvType::flag_one_first, "title", "idle-loop skipping; starting with 1 is on, over game.toml", "app"},
    {"PSX_IDLE_SKIP_EXT", EnvType::flag_one_first, "title", "extended idle-loop skipping; starting with 1 is on, over game.toml", "app"},
    {"PSX_INPUT_ROUTE_FIELD_MODEL", EnvType::text, "", "reference raster field model ('octoshock-2.2.2-ntsc-raster') of input-route runs", "app"},
    {"PSX_INTERNAL_RESOLUTION", EnvType::number, "settings", "internal resolution scale, over the settings", "app"},
    {"PSX_LOAD_SLOT", EnvType::number, "", "savestate slot to load once the game runs; a fresh relaunch clears it", "app"},
    {"PSX_LOW_LATENCY_INPUT", EnvType::flag, "settings", "low-latency input sampling, over the settings", "app"},
    {"PSX_NO_LAUNCHER", EnvType::flag, "", "set to any text: boot the game directly, without the launcher", "app"},
    {"PSX_OVERLAY_REGION_FLOOR", EnvType::number, "title", "lowest guest address overlays may cover, over game.toml", "app"},
    {"PSX_PGXP_COLOR", EnvType::flag, "settings", "PGXP colour precision, over the settings", "app"},
    {"PSX_PGXP_DEPTH", EnvType::flag, "settings", "PGXP depth buffer, over the settings", "app"},
    {"PSX_PGXP_DEPTH_THRESHOLD", EnvType::number, "settings", "PGXP depth test threshold", "app"},
    {"PSX_PGXP_SEAM", EnvType::number, "settings", "PGXP seam closing, over the settings", "app"},
    {"PSX_PRESENT_THREAD", EnvType::flag, "settings", "swap on a present thread, over the settings", "app"},
    {"PSX_PRESENT_THREAD_SLOTS", EnvType::number, "3", "frames the present thread may hold", "app"},
    {"PSX_RENDER_THREAD", EnvType::flag, "settings", "run GL work on a render thread, over the settings", "app"},
    {"PSX_RENDER_THREAD_FRAMES", EnvType::number, "2", "frames the render thread may run behind", "app"},
    {"PSX_REPLAY_FILE", EnvType::path, "", "replay to play (as --replay)", "app"},
    {"PSX_SCANLINES", EnvType::flag, "settings", "scanline effect, over the settings", "app"},
    {"PSX_SCANLINE_STRENGTH", EnvType::number, "settings", "scanline strength, over the settings", "app"},
    {"PSX_SMOOTH_60FPS", EnvType::flag, "settings", "smooth 60 fps pacing, over the settings", "app"},
    {"PSX_SUPERSAMPLE", EnvType::number, "settings", "supersampling factor 1.0 to 4.0, over the settings", "app"},
    {"PSX_TAS_RESUME_DISC_RELOCATION", EnvType::flag, "", "a resumed recording asks to relocate the discs; always refused here", "app"},
    {"PSX_TEXTURE_FILTER", EnvType::number, "settings", "texture filter mode, over the settings", "app"},
    {"PSX_TEXTURE_LOD", EnvType::number, "settings", "texture LOD mode, over the settings", "app"},
    {"PSX_VSYNC", EnvType::number, "settings", "vsync mode, over the settings", "app"},
    {"PYTHON", EnvType::path, "", "a Python interpreter for the toolkit when NORVANE_PYTHON is unset", "app"},
    {"SteamGamepadUI", EnvType::text, "", "set by Steam's gamepad UI; counts towards Steam game mode", "app"},
    {"TOOLCHAIN_DIR", EnvType::path, "", "a toolchain folder, looked at after NORVANE_ and KESTRIX_TOOLCHAIN_DIR", "app"},
    {"XDG_CURRENT_DESKTOP", EnvType::text, "", "the desktop session's name; gamescope counts towards Steam game mode", "app"},
    {"ZEB_TOOLCHAIN_DIR", EnvType::path, "", "a toolchain folder, looked at last", "app"},
    // base
    {"APPIMAGE", EnvType::path, "", "the AppImage file the program runs from, set by the AppImage runtime", "base"},
    {"HOME", EnvType::path, "", "the user's home folder: data, cache and picker start folders fall back to it", "base"},
    {"PSX_STEREO_SHED", EnvType::flag, "built-in", "stereo render passes may be shed when a frame runs late; 0 off", "base"},
    {"PSX_STEREO_SHED_HYSTERESIS", EnvType::number, "0.5", "share of the budget a frame must come under before shedding stops (0.5-1)", "base"},
    {"PSX_STEREO_SHED_MAX_STREAK", EnvType::number, "built-in", "most frames shed in a row (1-240)", "base"},
    {"PSX_STEREO_SHED_PROBE_MS", EnvType::number, "10", "time between probes of the full stereo pass while shedding (10-5000 ms)", "base"},
    {"XDG_DATA_HOME", EnvType::path, "~/.local/share", "the user's data folder", "base"},
    // cdrom
    {"PSX_CD_CDDA_MODEL", EnvType::text, "", "'octoshock-2.3': reference CD audio model; needs the source clock tape", "cdrom"},
    {"PSX_CD_COLD_STATUS_MODEL", EnvType::text, "default", "reference status of a drive that has not spun up: default or octoshock-2.2.2", "cdrom"},
    {"PSX_CD_DMA_MODEL", EnvType::text, "", "'octoshock-2.2.2': reference CD-ROM DMA model (verification runs with a route)", "cdrom"},
    {"PSX_CD_DMA_TRACE", EnvType::flag, "0", "trace CD-ROM DMA words (read once)", "cdrom"},
    {"PSX_CD_DRIVE_MODEL", EnvType::text, "", "reference drive model; needs the source clock tape", "cdrom"},
    {"PSX_CD_EXPLICIT_SEEK_MODEL", EnvType::text, "default", "reference timing of explicit seeks: default or octoshock-2.2.2", "cdrom"},
    {"PSX_CD_FIRMWARE_MODEL", EnvType::text, "default", "reference drive firmware answers: default or octoshock-2.2.2", "cdrom"},
    {"PSX_CD_INIT_DRAW_ORDER", EnvType::text, "", "reference order of drive start-up and first draw ('jitter-first', ...); needs the drive model", "cdrom"},
    {"PSX_CD_READ_START_MODEL", EnvType::text, "", "'octoshock-2.2.2-pipeline': reference timing of a read's first sector", "cdrom"},
    {"PSX_CD_SOURCE_CLOCK_TAPE", EnvType::path, "", "drive clock tape that sector timings are taken from", "cdrom"},
    {"PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", EnvType::path, "", "continuation of the drive clock tape", "cdrom"},
    {"PSX_CD_TOC_SEEK_MODEL", EnvType::text, "default", "reference timing of TOC reads and seeks: default or octoshock-2.2.2", "cdrom"},
    {"PSX_CD_TRAY_MODEL", EnvType::text, "", "'octoshock-2.10': reference tray model, with the matching drive model", "cdrom"},
    {"PSX_CD_XA_EOF_MODEL", EnvType::text, "default", "reference handling of XA end-of-file sectors: default or octoshock-2.2.2", "cdrom"},
    {"PSX_RB_CD_BISECT", EnvType::text, "0", "log CD-ROM reads for a rollback bisect: on unless 0; \"first-last\" names the ticks (read once)", "cdrom"},
    {"PSX_RESIDENT_CACHE", EnvType::path, "", "folder of resident pack files, instead of the cache folder", "cdrom"},
    {"XDG_CACHE_HOME", EnvType::path, "~/.cache", "the user's cache folder: resident packs and the mod cache", "cdrom"},
    // core
    {"PSX_CRITICAL_SECTION_MODEL", EnvType::text, "", "'exception': critical sections enter through a guest exception", "core"},
    {"PSX_DEFER_SWITCH", EnvType::flag_not_zero, "on", "0: guest thread switches are not deferred to the next interrupt check", "core"},
    {"PSX_EVENT_STEP_CONSERVATIVE", EnvType::flag, "0", "1 steps the scheduler one device event at a time", "core"},
    {"PSX_EXC_CLEAR_RESUME_LATCH", EnvType::number, "1", "whether exception delivery clears the resume latch", "core"},
    {"PSX_EXIT_AFTER_MS", EnvType::number, "", "end the run after this many milliseconds", "core"},
    {"PSX_FAIL_FAST_UNKNOWN_DISPATCH", EnvType::flag, "on", "0: a dispatch to an unknown address is interpreted instead of halting", "core"},
    {"PSX_FIBER_STACK_KB", EnvType::number, "1024", "stack size of guest thread fibers in KiB", "core"},
    {"PSX_GCP_PERIOD", EnvType::number, "built-in", "guest cycle profile sampling period in cycles", "core"},
    {"PSX_GPU_STATUS_MODEL", EnvType::text, "", "reference GPU status model; needs the NTSC raster clock", "core"},
    {"PSX_HLE_SCHEDULER", EnvType::flag, "title", "high-level guest kernel scheduler; 0 off, anything else on", "core"},
    {"PSX_ICACHE", EnvType::flag, "on", "0 turns off the instruction cache model", "core"},
    {"PSX_KELD_CARD_EVCB_PROTECT", EnvType::flag, "0", "1 protects the memory card event control blocks from stray writes", "core"},
    {"PSX_LOAD_DELAY", EnvType::flag_not_zero, "on", "0 turns off the load delay slot model", "core"},
    {"PSX_MMIO_WAIT", EnvType::flag_not_zero, "on", "0 turns off device register wait states", "core"},
    {"PSX_POLL_PROOF", EnvType::number, "0", "above 0: log proof of status-poll loops", "core"},
    {"PSX_SAME_THREAD_RESTORE", EnvType::number, "", "policy for restoring the interrupted guest thread itself", "core"},
    {"PSX_SPU_SAMPLE_EVENTS", EnvType::flag, "on", "0: the SPU gets no sample events in the device scheduler", "core"},
    {"PSX_SYSCALL_MODEL", EnvType::text, "", "'guest-exception': syscalls enter through a guest exception", "core"},
    {"PSX_TIMER1_MODEL", EnvType::text, "", "reference root counter 1 model; needs an input route and the NTSC raster clock", "core"},
    {"PSX_TIMER2_MODEL", EnvType::text, "", "reference root counter 2 model; needs an input route", "core"},
    // debug
    {"PSX_CYC_WATCH", EnvType::text, "", "'anchor-end' guest PCs of the cycle watch armed at boot", "debug"},
    {"PSX_CYC_WATCH_N", EnvType::number, "16", "hits the cycle watch records", "debug"},
    {"PSX_DEBUG_FMV_QUIET", EnvType::flag, "on", "0 keeps debug log lines during movies", "debug"},
    {"PSX_DEBUG_INITIAL_PAD_TYPE", EnvType::number, "", "pad type plugged at start: 0, 1 or 2", "debug"},
    {"PSX_DEBUG_SERVER", EnvType::flag, "", "1 starts the debug server, 0 keeps it off whatever else asks", "debug"},
    {"PSX_DEVTRACE", EnvType::flag, "", "record the device event trace", "debug"},
    {"PSX_DISPLAY_RING", EnvType::flag, "auto", "display history ring: 0 off, else on; unset lets the run decide", "debug"},
    {"PSX_FNTRACE_ARM", EnvType::text, "", "function trace armed when the debug server listens", "debug"},
    {"PSX_FN_FILTER", EnvType::text, "", "guest address range the function trace keeps", "debug"},
    {"PSX_PARITY_TCB", EnvType::number, "0xA000E35C", "thread control block the parity trace watches", "debug"},
    {"PSX_PARITY_TRACE", EnvType::flag, "", "record the parity trace", "debug"},
    {"PSX_PARITY_TRIGGER", EnvType::number, "0x800CD3F8", "guest PC that starts the parity trace", "debug"},
    {"PSX_PARITY_WATCH", EnvType::text, "", "addresses the parity trace watches", "debug"},
    {"PSX_PC_PROBE", EnvType::text, "", "list of guest PCs to probe", "debug"},
    {"PSX_READ_WATCH", EnvType::text, "", "guest address range whose reads are traced", "debug"},
    {"PSX_RECORD_FRAME", EnvType::number, "", "frame from which diagnostic records are kept", "debug"},
    {"PSX_WTRACE_BOOT_RANGES", EnvType::text, "", "extra address ranges for the write ring from start", "debug"},
    {"PSX_ZO_INTRO_PROBE", EnvType::flag, "", "probe the title's intro PCs; 0 off", "debug"},
    // devices
    {"PSX_AUDIO_SHADOW", EnvType::flag, "settings", "run the shadow SPU beside the real one; 1, o, t or y is on", "devices"},
    {"PSX_INPUT_ROUTE_CARD_MODEL", EnvType::text, "", "reference memory card protocol model (nymashock-1.29.0, -1.32.1 or -2.8)", "devices"},
    {"PSX_INPUT_ROUTE_DMA_MODEL", EnvType::text, "", "reference OTC DMA model (verification runs with a route)", "devices"},
    {"PSX_INPUT_ROUTE_MODE_MODEL", EnvType::text, "", "reference analog mode button model (nymashock-1.29.0 or octoshock-2.4.2)", "devices"},
    {"PSX_INPUT_ROUTE_PAD_ACK_MODEL", EnvType::text, "", "reference pad ACK timing model (octoshock-2.2.2-digital, nymashock-1.29.0-dualshock)", "devices"},
    {"PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", EnvType::text, "", "reference pad command model ('pin-f')", "devices"},
    {"PSX_MDEC_SOURCE_MODEL", EnvType::text, "", "reference MDEC timing model by profile name; an unknown name refuses the start", "devices"},
    {"PSX_SIO_PAD_SYNC_RX", EnvType::flag, "0", "1: pad bytes are received in step with the transfer", "devices"},
    {"PSX_SPU_KEYOFF_MODEL", EnvType::text, "", "'octoshock-1.11.9': reference SPU key-off model", "devices"},
    // exec
    {"PSX_DIRTY_ENTRY_POLL", EnvType::flag, "on", "0: no interrupt poll at dirty-RAM entries", "exec"},
    {"PSX_FNTRACE_ALL", EnvType::flag, "0", "trace every function dispatch", "exec"},
    {"PSX_FORCE_INTERP", EnvType::flag, "", "interpret all guest code above the first 64 KiB (read once)", "exec"},
    {"PSX_FRAME_TRACE", EnvType::flag, "0", "write the per-frame trace", "exec"},
    {"PSX_FRAME_TRACE_CAP", EnvType::number, "built-in", "frames the frame trace keeps (64 at least)", "exec"},
    {"PSX_KERNEL_BLESS", EnvType::flag, "on", "0 turns off the kernel page checks", "exec"},
    {"PSX_KERNEL_BLESS_PARANOID", EnvType::flag, "0", "1: check kernel pages on every kernel dispatch", "exec"},
    {"PSX_KERNEL_BLESS_SOURCE_DIAG", EnvType::flag, "0", "1: kernel page checks stay on beside the reference GPU service (diagnostic)", "exec"},
    {"PSX_KERNEL_PATCH_RANGES", EnvType::flag, "on", "0 drops the known kernel patch ranges", "exec"},
    {"PSX_NATIVE_BLOCK", EnvType::text, "", "guest addresses, separated by commas or spaces, whose blocks run natively", "exec"},
    {"PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN", EnvType::flag, "", "overlay compiles may use a toolchain whose headers do not match the code generator", "exec"},
    {"PSX_OVERLAY_AUTOCOMPILE_CMD", EnvType::text, "", "command that compiles captured overlays, over the configured one", "exec"},
    {"PSX_OVERLAY_AUTOCOMPILE_CWD", EnvType::path, "", "working folder of the overlay compile command", "exec"},
    {"PSX_OVERLAY_AUTOCOMPILE_OFF", EnvType::flag, "", "no background overlay compiles", "exec"},
    {"PSX_OVERLAY_BACKEND", EnvType::text, "", "overlay compiler: gcc or tcc", "exec"},
    {"PSX_OVERLAY_CACHE_INVENTORY", EnvType::flag, "", "list the overlay cache's libraries at start", "exec"},
    {"PSX_OVERLAY_CAPTURES", EnvType::text, "", "overlay capture setting; a settings file beside the project may also give it", "exec"},
    {"PSX_OVERLAY_CAPTURE_ROOT", EnvType::path, "", "folder that overlay captures are written under", "exec"},
    {"PSX_OVERLAY_DIFF", EnvType::flag, "", "compare native overlay runs against the interpreter from boot", "exec"},
    {"PSX_OVERLAY_DIFF_ADDR", EnvType::number, "", "restrict the overlay comparison to this guest address", "exec"},
    {"PSX_OVERLAY_FP_LOG", EnvType::flag, "0", "log overlay function pointer calls", "exec"},
    {"PSX_OVERLAY_IRQ_BUDGET", EnvType::number, "", "native overlays check interrupts every this many guest cycles", "exec"},
    {"PSX_OVERLAY_IRQ_DEFER_CDROM", EnvType::flag, "", "defer CD-ROM interrupts inside overlays", "exec"},
    {"PSX_OVERLAY_IRQ_NO_CDROM", EnvType::flag, "", "no CD-ROM interrupts inside overlays", "exec"},
    {"PSX_OVERLAY_IRQ_POST_PUMP", EnvType::flag, "", "serve interrupts when a native overlay dispatch returns", "exec"},
    {"PSX_OVERLAY_IRQ_RATELIMIT", EnvType::number, "", "native overlays check interrupts every this many calls", "exec"},
    {"PSX_OVERLAY_IRQ_SUPPRESS", EnvType::flag, "", "no interrupt checks inside native overlays", "exec"},
    {"PSX_OVERLAY_MODTEXT_LOAD_LIMIT", EnvType::number, "8", "overlay loads per modified text range, 1 to 255", "exec"},
    {"PSX_OVERLAY_NATIVE_OFF", EnvType::flag, "", "native overlay execution off from boot", "exec"},
    {"PSX_OVERLAY_UNIT_DEFER", EnvType::flag, "on", "0 or n: overlay units load at once", "exec"},
    {"PSX_OVERLAY_UNIT_IRQ_DEFER", EnvType::flag, "0", "1 or y defers interrupts inside overlay units", "exec"},
    {"PSX_PRECISE_ALWAYS", EnvType::flag, "0", "1: run every slice precisely", "exec"},
    {"PSX_PRECISE_MARGIN", EnvType::number, "0", "cycles before an interrupt where precise slices begin", "exec"},
    {"PSX_PRECISE_SLICE", EnvType::flag, "0", "1: run precise slices around interrupts", "exec"},
    {"PSX_RECURSION_LIMIT", EnvType::number, "256", "deepest dirty-RAM dispatch recursion (32 at least)", "exec"},
    {"PSX_RUNTIME_PERF_DIAG", EnvType::flag, "", "collect runtime performance counters", "exec"},
    {"PSX_SHELLWIN_INTERP", EnvType::flag, "", "interpret the shell window code (read once)", "exec"},
    {"PSX_SLICE_BOUND", EnvType::text, "", "how precise slices are bounded: 'icache' or 'nosteal'", "exec"},
    {"PSX_SLICE_GPU_DEADLINE", EnvType::text, "", "'phase': precise slices end at the GPU's phase", "exec"},
    {"PSX_SLICE_IRQ_HANDOFF", EnvType::flag, "", "1: precise slices hand interrupts to the check; unset follows PSX_SLICE_GPU_DEADLINE", "exec"},
    {"PSX_SLICE_SLOT_TAKE", EnvType::flag, "0", "1: precise slices take the scheduler slot", "exec"},
    {"PSX_TIER_WITNESS_ID", EnvType::text, "", "witness id (up to 96 of A-Z a-z 0-9 - . : _) recorded with overlay tier decisions", "exec"},
    {"PSX_XPROBE_FRAME_TRIP", EnvType::number, "0", "frame at which the dirty-RAM execution probe trips", "exec"},
    {"PSX_XPROBE_STK_KB", EnvType::number, "0", "stack the dirty-RAM execution probe records, in KiB", "exec"},
    {"PSX_XPROBE_WARMUP", EnvType::number, "0", "frames before the dirty-RAM execution probe starts", "exec"},
    {"PSX_XPROBE_WATCH", EnvType::text, "", "guest addresses the dirty-RAM execution probe watches", "exec"},
    {"SD_WATCH_PC", EnvType::text, "", "guest PC the interpreter watches, in hex digits without 0x", "exec"},
    // gpu
    {"PSX_E_SURVEY", EnvType::flag_one, "", "record the source survey of input-route runs", "gpu"},
    {"PSX_GEOMETRY_CORRECTION", EnvType::flag, "settings", "PGXP geometry correction; empty or 0 off", "gpu"},
    {"PSX_INPUT_ROUTE_CAPTURE_DIR", EnvType::path, "", "folder that input-route captures and states go to", "gpu"},
    {"PSX_NET_VRAM_DIRTY_VERIFY", EnvType::flag, "", "check VRAM dirty rows against a full compare (read once)", "gpu"},
    {"PSX_PERSPECTIVE_TEXTURING", EnvType::flag, "settings", "PGXP perspective texturing; empty or 0 off", "gpu"},
    {"PSX_PGXP_CPU_MODE", EnvType::flag, "settings", "PGXP CPU mode; empty or 0 off", "gpu"},
    {"PSX_PGXP_CULLING", EnvType::flag, "settings", "PGXP culling; empty or 0 off", "gpu"},
    {"PSX_POLLHACK_VBLANK", EnvType::flag, "0", "1 raises VBlank for games that poll GPU status", "gpu"},
    {"PSX_SCREEN", EnvType::text, "", "screen colour model by name, over the settings", "gpu"},
    {"PSX_SOURCE_CPU_BOUNDARY_WINDOW", EnvType::text, "", "'first,last' frame window of the CPU boundary capture", "gpu"},
    {"PSX_SOURCE_CPU_MAX_FRAMES", EnvType::number, "", "frames the CPU return probe records", "gpu"},
    {"PSX_SOURCE_CPU_RETURN_PROBE", EnvType::flag_one, "", "record the CPU return probe", "gpu"},
    {"PSX_SOURCE_DEVICE_HISTORY_PROBE", EnvType::flag_one, "", "record device history", "gpu"},
    {"PSX_SOURCE_OBSERVER_CAPACITY_V1", EnvType::flag_one, "", "the source observer keeps 4,000,000 records rather than 1,000,000", "gpu"},
    {"PSX_SOURCE_RAM_MAX_FRAMES", EnvType::number, "", "frames the RAM page probe records", "gpu"},
    {"PSX_SOURCE_RAM_PAGE_PROBE", EnvType::flag_one, "", "record the RAM page probe", "gpu"},
    {"PSX_SOURCE_RAM_SNAPSHOT_FRAMES", EnvType::text, "", "comma-separated frames at which RAM snapshots are written", "gpu"},
    {"PSX_TAS_SAVE_STATE_AT", EnvType::text, "", "comma-separated frames at which an input-route run saves a state", "gpu"},
    {"PSX_TAS_SAVE_STATE_PATH", EnvType::path, "", "file the input-route state is saved to", "gpu"},
    {"PSX_WS_FORCE_2D", EnvType::flag, "0", "1: widescreen treats every draw as 2D", "gpu"},
    // host
    {"KESTRIX_AUDIO_LEGACY", EnvType::flag, "0", "use the older audio output path", "host"},
    {"PSX_BENCH_WINDOW", EnvType::text, "", "'start:end' frames measured by the runtime performance report", "host"},
    {"PSX_DEV_INPUT", EnvType::flag, "0", "1, true, yes or on: any input device may drive the pads", "host"},
    {"PSX_DITHERING", EnvType::number, "settings", "dithering mode, over the settings", "host"},
    {"PSX_DYNRES_FORCE", EnvType::number, "0", "above 0: dynamic resolution held at this scale", "host"},
    {"PSX_DYNRES_TRACE", EnvType::path, "", "file the dynamic resolution trace is written to", "host"},
    {"PSX_EXCLUSIVE_REFRESH_HZ", EnvType::number, "", "refresh rate for exclusive fullscreen (30-1000)", "host"},
    {"PSX_FAST_FORWARD_SPEED", EnvType::text, "", "fast-forward speed multiplier; max or 0 runs unpaced", "host"},
    {"PSX_FPS_TELEMETRY", EnvType::flag, "", "print frame-rate telemetry", "host"},
    {"PSX_FRAME_BLEND", EnvType::flag, "0", "1 blends consecutive frames", "host"},
    {"PSX_FRAME_REPORT_MS", EnvType::number, "", "interval of the frame report in milliseconds", "host"},
    {"PSX_HOLD_PADS", EnvType::text, "", "'a,b': button words (hex, active low) held on ports 1 and 2", "host"},
    {"PSX_HOST_REFRESH_HZ", EnvType::number, "probed", "host display refresh rate, instead of the probed one", "host"},
    {"PSX_HOST_REFRESH_MAX_HZ", EnvType::number, "probed", "highest host refresh rate pacing assumes", "host"},
    {"PSX_INPUT_ROUTE_FILE", EnvType::path, "", "scripted input route to play on the controller ports", "host"},
    {"PSX_INPUT_ROUTE_RECORD", EnvType::path, "", "record the controller ports into an input route file", "host"},
    {"PSX_NETPLAY_TIMING", EnvType::flag, "", "print netplay frame timing", "host"},
    {"PSX_NET_FMV_PRESENT_DIV", EnvType::number, "2", "in netplay, movies present every Nth frame (1-8)", "host"},
    {"PSX_OPENXR_READY_FILE", EnvType::path, "", "file a ready receipt is written to once the game runs", "host"},
    {"PSX_POST_LOAD_PROBE", EnvType::flag_one, "", "1: sample the CD-ROM and present state for 300 frames after a savestate load", "host"},
    {"PSX_PRESENT_IMAGE_RING", EnvType::flag, "on", "0 turns off the ring of presented images", "host"},
    {"PSX_REPLAY_EXIT_AT_END", EnvType::flag_one, "", "exactly 1: end the run when the replay ends", "host"},
    {"PSX_REPLAY_FAST", EnvType::flag_one, "", "exactly 1: play the replay unpaced", "host"},
    {"PSX_REPLAY_FRAME_TIMES", EnvType::path, "", "file the replay's frame times are written to", "host"},
    {"PSX_REPLAY_RECORD_AT", EnvType::number, "", "frame at which replay recording starts", "host"},
    {"PSX_REPLAY_RECORD_BOOT", EnvType::flag_one, "", "exactly 1: record a replay from boot", "host"},
    {"PSX_REPLAY_RECORD_FILE", EnvType::path, "", "replay file to record", "host"},
    {"PSX_REPLAY_RECORD_FRAMES", EnvType::number, "", "frames to record", "host"},
    {"PSX_REPLAY_TEST_INPUT_SEED", EnvType::number, "", "seed of generated test input while recording", "host"},
    {"PSX_REPLAY_VERDICT", EnvType::path, "", "file the replay verdict is written to", "host"},
    {"PSX_RUMBLE_TRACE", EnvType::flag, "", "drive rumble output in headless runs too, for its trace", "host"},
    {"PSX_RUNTIME_PERF_DIAG_MS", EnvType::number, "", "interval of runtime performance reports", "host"},
    {"PSX_TRUST_DRIVER_VSYNC", EnvType::flag, "", "trust the driver's vsync for pacing, also under WSL", "host"},
    {"WSL_DISTRO_NAME", EnvType::text, "", "set under WSL: the driver's vsync is not trusted", "host"},
    {"WSL_INTEROP", EnvType::text, "", "set under WSL: the driver's vsync is not trusted", "host"},
    // launcher
    {"DIDEZO_APPIMAGE_PATH", EnvType::path, "", "the AppImage's path, where pickers start", "launcher"},
    {"DIDEZO_DISC_HINT", EnvType::path, "", "disc image the disc picker starts at", "launcher"},
    {"DIDEZO_NETPLAY_LAUNCH", EnvType::path, "", "netplay launch record the launcher starts from; cleared once read", "launcher"},
    {"DIDEZO_UI_PICKER_SELFTEST", EnvType::flag, "0", "print the native file picker's availability and end (self-test)", "launcher"},
    {"KESTRIX_KEYBOARD_PROFILES_DIR", EnvType::path, "", "folder of keyboard profiles", "launcher"},
    {"LNG_BOOT_TIMING", EnvType::flag_not_zero, "0", "older name of PSX_LAUNCHER_BOOT_TIMING, read when that is unset", "launcher"},
    {"LNG_FORCE_SCALE", EnvType::number, "", "launcher UI scale (above 1, up to 4), instead of the display's", "launcher"},
    {"LNG_FORCE_USABLE_BOUNDS", EnvType::text, "", "'WxH' usable display bounds, instead of the display's", "launcher"},
    {"LNG_NAV_ALWAYS", EnvType::flag, "", "1: always show the navigation cursor", "launcher"},
    {"LNG_SCRIPT", EnvType::path, "", "launcher test script", "launcher"},
    {"LNG_SMOKE_FRAMES", EnvType::number, "0", "frames a launcher smoke run draws before it ends", "launcher"},
    {"LNG_TEST_HIDDEN", EnvType::flag, "", "with LNG_SCRIPT, keep the launcher window hidden", "launcher"},
    {"LNG_TRACE_KEYS", EnvType::flag, "0", "log the launcher's key events", "launcher"},
    {"PSX_LAUNCHER_BOOT_TIMING", EnvType::flag_not_zero, "0", "log launcher start-up timing", "launcher"},
    {"PSX_LAUNCHER_SCRIPT", EnvType::path, "", "launcher test script, drawn in a stand-in window", "launcher"},
    {"PSX_OVERLAY", EnvType::flag, "on", "0 keeps the in-game menu overlay off", "launcher"},
    // mods
    {"KESTRIX_XDELTA3", EnvType::path, "", "xdelta3 decoder for derived discs", "mods"},
    {"PSX_GAME_FILTER_OFFLINE_PROBE", EnvType::text, "", "exactly \"1\" logs the game filter's offline probe (read once)", "mods"},
    {"PSX_LANG", EnvType::text, "settings", "language of text translation, over the settings", "mods"},
    {"PSX_XLATE_ALLOW_NUL", EnvType::flag, "0", "1: translations may contain NUL bytes", "mods"},
    {"PSX_XLATE_CAPTURE", EnvType::flag, "settings", "capture untranslated text: 1 on, 0 off", "mods"},
    {"PSX_XLATE_LE", EnvType::flag, "0", "1: translated text is encoded little-endian", "mods"},
    // net
    {"PSX_NETPLAY", EnvType::flag_not_zero, "", "start netplay", "net"},
    {"PSX_NETPLAY_NO_OVERLAY_PIN", EnvType::flag, "0", "1: overlays are not pinned during netplay", "net"},
    {"PSX_NET_ADMIT_STALL_MS", EnvType::number, "built-in", "admission wait after which a stall is reported", "net"},
    {"PSX_NET_ALLOW_STUN_ONLY", EnvType::flag_not_zero, "0", "allow ICE with STUN and no TURN server", "net"},
    {"PSX_NET_BIND", EnvType::text, "", "local address to bind", "net"},
    {"PSX_NET_CATCHUP_CAP", EnvType::number, "", "most frames a netplay catch-up may run", "net"},
    {"PSX_NET_DELAY", EnvType::number, "", "input delay in frames", "net"},
    {"PSX_NET_DELAY_SYNC_DIAG", EnvType::flag, "", "log input delay synchronisation; unset follows PSX_NET_STARVATION_DIAG (read once)", "net"},
    {"PSX_NET_DIAG", EnvType::flag, "0", "netplay diagnostics", "net"},
    {"PSX_NET_DIAG_HZ", EnvType::number, "2", "rate of netplay diagnostic lines per second", "net"},
    {"PSX_NET_FORCE_TURN", EnvType::flag_not_zero, "", "relay all traffic through TURN", "net"},
    {"PSX_NET_GUEST_MEMCARD", EnvType::flag_not_zero, "", "guests use their own memory cards", "net"},
    {"PSX_NET_HOST_SPECTATES", EnvType::flag_not_zero, "", "the host watches instead of playing", "net"},
    {"PSX_NET_INPUT_PLAYER", EnvType::number, "", "controller port the local player feeds", "net"},
    {"PSX_NET_LIVENESS_MS", EnvType::number, "built-in", "time without traffic before a peer counts as gone (read once)", "net"},
    {"PSX_NET_LOBBY_TRACE", EnvType::flag, "", "log LAN lobby datagrams and netplay launch records (read at each use)", "net"},
    {"PSX_NET_LOBBY_URL", EnvType::text, "built-in", "lobby server URL", "net"},
    {"PSX_NET_LOCAL_VIEW_SHED", EnvType::flag, "on", "0: local split views are never shed (read once)", "net"},
    {"PSX_NET_MODE", EnvType::text, "", "netplay mode: rollback (rb) or delay (delay-sync)", "net"},
    {"PSX_NET_PEER", EnvType::text, "", "peer address", "net"},
    {"PSX_NET_PREDICTION", EnvType::number, "", "rollback prediction frames", "net"},
    {"PSX_NET_SESSION_ID", EnvType::number, "", "session id", "net"},
    {"PSX_NET_SLOT", EnvType::number, "", "local player slot", "net"},
    {"PSX_NET_SLOTS", EnvType::number, "", "number of player slots", "net"},
    {"PSX_NET_STARVATION_DIAG", EnvType::flag, "", "log input starvation", "net"},
    {"PSX_NET_STARVATION_ENTER_FRAMES", EnvType::number, "4", "starved frames before starvation is entered", "net"},
    {"PSX_NET_STARVATION_EXIT_FRAMES", EnvType::number, "3", "fed frames before starvation ends", "net"},
    {"PSX_NET_STARVATION_EXIT_HR_LEAD", EnvType::number, "0", "extra lead over the delay before starvation ends", "net"},
    {"PSX_NET_STARVATION_RECOVERY_BURST", EnvType::number, "0", "frames run at once when starvation ends", "net"},
    {"PSX_NET_STUN_HOST", EnvType::text, "", "STUN server", "net"},
    {"PSX_NET_STUN_PORT", EnvType::number, "3478", "STUN server port", "net"},
    {"PSX_NET_TEST_INPUT_FROM", EnvType::number, "", "frame from which test input is generated", "net"},
    {"PSX_NET_TEST_INPUT_HOLD", EnvType::flag, "0", "1 holds each generated test input", "net"},
    {"PSX_NET_TEST_INPUT_SEED", EnvType::number, "", "seed of generated test input", "net"},
    {"PSX_NET_TRANSPORT", EnvType::text, "", "netplay transport: ice or lan", "net"},
    {"PSX_NET_TURN_HOST", EnvType::text, "", "TURN server", "net"},
    {"PSX_NET_TURN_PASS", EnvType::text, "", "TURN password", "net"},
    {"PSX_NET_TURN_PORT", EnvType::number, "3478", "TURN server port", "net"},
    {"PSX_NET_TURN_USER", EnvType::text, "", "TURN user name", "net"},
    {"PSX_RB_PAD_LOG", EnvType::flag_one, "0", "1: log rollback pad frames", "net"},
    {"PSX_RB_PAD_TRACE", EnvType::flag_one, "0", "1: trace rollback pad frames", "net"},
    {"PSX_RB_CD_BISECT_ARM", EnvType::number, "48", "ticks the CD bisect logs after a media flush, 1..4095 (read once)", "net"},
    {"PSX_RB_CHAIN_SUPPRESS_TICKS", EnvType::number, "48", "ticks after an ownership exit to live before a new chain may open, 0..256 (0: none)", "net"},
    {"PSX_RB_CHAIN_SUPPRESS_MS", EnvType::number, "800", "ms after an ownership exit to live before a new chain may open, 0..5000 (0: none)", "net"},
    {"PSX_RB_SELFCHECK", EnvType::flag, "0", "determinism self-check: rewinds and replays windows offline (read once)", "net"},
    {"PSX_RB_SELFCHECK_INTERVAL", EnvType::number, "600", "frames between self-check windows, 120..1000000", "net"},
    {"PSX_RB_SELFCHECK_SPAN", EnvType::number, "32", "frames per self-check window, 4..120", "net"},
    {"PSX_RB_SELFCHECK_FAULT", EnvType::flag, "0", "1: the self-check injects a fault to prove it catches one", "net"},
    {"PSX_RB_SELFCHECK_PRIME", EnvType::number, "1", "uncompared replays before the counted ones, 0..4", "net"},
    {"PSX_RB_SELFCHECK_MASH", EnvType::flag, "0", "1: the self-check mashes the pad while recording", "net"},
    {"PSX_RB_SELFCHECK_MASH_RATE", EnvType::number, "75", "percent of mashing decisions that press buttons, 1..100", "net"},
    {"PSX_RB_SELFCHECK_MASH_SEED", EnvType::number, "12648430", "seed of the self-check's mashing", "net"},
    {"PSX_START_BISECT", EnvType::flag_one, "0", "exactly 1: log every Start sample on its way to the pad (read once)", "net"},
    {"PSX_START_BISECT_NO_CATCHUP", EnvType::flag_one, "0", "1: no catch-up budget at match start", "net"},
    {"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT", EnvType::flag_one, "0", "1: the admission spin skips the controller update", "net"},
    {"PSX_START_BISECT_NO_REPLAY_PRODUCE", EnvType::flag_one, "0", "1: no local tip is produced during replays", "net"},
    {"PSX_START_BISECT_NO_TIPHOLD_CAPTURE", EnvType::flag_one, "0", "1: the tip hold does not refresh its capture", "net"},
    {"PSX_START_BISECT_SPIN", EnvType::flag_one, "0", "1: the admission spin logs its samples", "net"},
    {"PSX_START_CONSUMER", EnvType::flag_one, "0", "1 turns on the netplay start consumer", "net"},
    {"RNET_CHAT_FILTER", EnvType::flag, "on", "0, f or n turns the lobby chat word filter off", "net"},
    {"RNET_HOST_ICE_BIND", EnvType::text, "", "local address the host's ICE agent binds", "net"},
    {"RNET_HOST_ICE_NO_STUN", EnvType::flag, "0", "1: the host's ICE agent uses no STUN server", "net"},
    {"RNET_HOST_RELAY_ENDPOINT", EnvType::text, "", "relay endpoint of the host, instead of the router's", "net"},
    {"RNET_HOST_RELAY_NO_ROUTER", EnvType::flag_one_first, "0", "1: no port mapping on the router", "net"},
    {"RNET_ICE_NO_RELAY_FALLBACK", EnvType::flag, "0", "no fallback to a TURN relay when ICE stalls", "net"},
    {"RNET_ICE_RELAY_DEAD_MS", EnvType::number, "6000", "time before a silent relay counts as dead (2000-30000)", "net"},
    {"RNET_ICE_RELAY_FALLBACK_MS", EnvType::number, "5000", "ICE stall before falling back to a relay (2000-60000)", "net"},
    {"RNET_ICE_RELAY_PRIVATE_MS", EnvType::number, "2500", "private-address wait before the relay (1000-30000)", "net"},
    {"RNET_SIM_JITTER_MS", EnvType::number, "0", "simulated jitter", "net"},
    {"RNET_SIM_LATENCY_MS", EnvType::number, "0", "simulated latency", "net"},
    {"RNET_SIM_LOSS_PCT", EnvType::number, "0", "simulated packet loss in percent", "net"},
    {"RNET_SIM_SEED", EnvType::number, "", "seed of the network simulation's randomness", "net"},
    // net: rollback pacing (the RBE_ name is read before the PSX_ one) and snapshots
    {"RBE_RB_ZERO_DELAY", EnvType::flag, "0", "1: rollback consumes inputs with zero delay (read once)", "net"},
    {"PSX_RB_ZERO_DELAY", EnvType::flag, "0", "RBE_RB_ZERO_DELAY under its older name", "net"},
    {"RBE_RB_GAP1_INVENT", EnvType::flag, "1", "0: a one-tick gap is never invented early (read once)", "net"},
    {"PSX_RB_GAP1_INVENT", EnvType::flag, "1", "RBE_RB_GAP1_INVENT under its older name", "net"},
    {"RBE_RB_GAP1_GRACE_MS", EnvType::number, "", "fixed grace of a one-tick gap, 0-40 ms (read once)", "net"},
    {"PSX_RB_GAP1_GRACE_MS", EnvType::number, "", "RBE_RB_GAP1_GRACE_MS under its older name", "net"},
    {"RBE_RB_INVENT_GRACE_MS", EnvType::number, "8", "least wait before a missing input is invented, 0-200 ms (read once)", "net"},
    {"PSX_RB_INVENT_GRACE_MS", EnvType::number, "8", "RBE_RB_INVENT_GRACE_MS under its older name", "net"},
    {"RBE_RB_TIMESYNC", EnvType::flag, "1", "0: no timesync pacing of wire ticks (read once)", "net"},
    {"PSX_RB_TIMESYNC", EnvType::flag, "1", "RBE_RB_TIMESYNC under its older name", "net"},
    {"RBE_RB_AUTO_DELAY", EnvType::flag, "1", "0: the host never proposes an input delay from arrivals (read once)", "net"},
    {"PSX_RB_AUTO_DELAY", EnvType::flag, "1", "RBE_RB_AUTO_DELAY under its older name", "net"},
    {"RBE_RB_ADAPT_DELAY", EnvType::flag, "1", "0: prediction-cap freezes never bump the input delay (read once)", "net"},
    {"PSX_RB_ADAPT_DELAY", EnvType::flag, "1", "RBE_RB_ADAPT_DELAY under its older name", "net"},
    {"RBE_CROSS_OS_PACING_DIAG", EnvType::flag, "", "exactly 1: the cross-platform pacing line (read once)", "net"},
    {"PSX_NETPLAY_CROSS_OS_PACING_DIAG", EnvType::flag, "", "RBE_CROSS_OS_PACING_DIAG under its older name", "net"},
    {"PSX_NET_SNAP_INTERVAL", EnvType::number, "16", "ticks between rollback snapshots, 1-32 (read once)", "net"},
    {"PSX_NET_SNAP_DENSE", EnvType::number, "8", "ticks behind the tip snapped every tick, 0-24 (read once)", "net"},
    {"PSX_NET_FMV_MEDIA_KF", EnvType::flag, "1", "0: no media keyframes while a movie plays (read once)", "net"},
    {"PSX_NET_FMV_SNAP_INTERVAL", EnvType::number, "2", "ticks between snapshots while a movie plays, 1-16; 4 without media keyframes (read once)", "net"},
    {"PSX_RB_SPU_PARTS", EnvType::flag, "", "exactly 1: each live digest line is followed by the SPU part digests (read once)", "net"},
    {"PSX_RB_HC_SILENT", EnvType::flag, "1", "0 stops hash-confirmed button mispredictions from being promoted without a rollback (read once)", "net"},
    {"PSX_RB_SPU_DIG_REGS_ONLY", EnvType::flag_one, "", "exactly 1: the SPU digests cover its registers only (read once)", "net"},
    {"PSX_RB_SNAP_AUDIT", EnvType::path, "", "folder for the rollback snapshot audit file (read once)", "net"},
    {"PSX_RB_DET_SELFTEST", EnvType::number, "0", "every Nth tick, force a rollback a few ticks back to test determinism (read once)", "net"},
    {"PSX_RB_CHAIN_MIN_AHEAD", EnvType::number, "6", "confirmed ticks past a verified tip, 1-64, before the next span chains on; default the input delay - 1 when above 6", "net"},
    {"PSX_RB_CHAIN_MAX_HOPS", EnvType::number, "2", "spans one ownership chain may open, 0-64 (0 no limit); 1 while media plays", "net"},
    {"PSX_RB_CHAIN_MAX_TICKS", EnvType::number, "48", "ticks one ownership chain may cover, 1-512; 8 while media plays", "net"},
    // render
    {"PSX_BLOOM", EnvType::number, "settings", "bloom strength (0-2), over the settings", "render"},
    {"PSX_DYNRES_GPU_TIMER", EnvType::flag, "on", "0: dynamic resolution does not time GL frames with GPU timer queries", "render"},
    {"PSX_DYNRES_TIMING", EnvType::flag, "0", "log dynamic resolution timing", "render"},
    {"PSX_FG_MAX_UNPLACED", EnvType::number, "0.02", "share of the view that unplaced objects may cover before frame generation skips a frame", "render"},
    {"PSX_FMV_HD_DIR", EnvType::path, "", "folder of the HD movie pack", "render"},
    {"PSX_FMV_HD_LEGACY", EnvType::flag_one, "0", "1 accepts the older HD movie pack layout", "render"},
    {"PSX_FRAME_GEN_FORCE", EnvType::flag, "0", "1: frame generation runs whatever the pacing says", "render"},
    {"PSX_GL_CAP_CACHE", EnvType::flag, "on", "0 turns off the GL capability cache", "render"},
    {"PSX_GL_HIRES_WINDOW", EnvType::text, "", "its first character picks how a scale past the GPU's limit is handled", "render"},
    {"PSX_GL_INTERP_DIAG", EnvType::flag, "0", "log GL frame interpolation decisions", "render"},
    {"PSX_GL_MAX_DIM", EnvType::number, "GPU limit", "largest GL texture size used, below the GPU's limit", "render"},
    {"PSX_GL_PBO_UPLOAD", EnvType::flag, "on", "0: VRAM uploads do not go through pixel buffer objects", "render"},
    {"PSX_GL_PERF", EnvType::flag, "on", "0 turns off GL timing in the frame trace", "render"},
    {"PSX_GL_PRESENT_PROBE", EnvType::flag, "0", "1 records GL present probes", "render"},
    {"PSX_GL_SAMPLER_UNITS_ONCE", EnvType::flag, "on", "0 binds sampler units on every draw instead of once", "render"},
    {"PSX_GL_VRAM_BUDGET_MB", EnvType::number, "", "GPU memory budget for the high-resolution VRAM copies", "render"},
    {"PSX_GL_WIDE_QUEUE", EnvType::flag, "on", "0 turns off queueing of wide draws", "render"},
    {"PSX_GL_WIDE_STENCIL_FULL", EnvType::flag, "0", "1 stencils the whole wide surface", "render"},
    {"PSX_HD_GL_CACHE_MIB", EnvType::number, "built-in", "GL cache budget for HD textures in MiB", "render"},
    {"PSX_PGXP_DEPTH_NEAR", EnvType::number, "built-in", "near limit of PGXP depth", "render"},
    {"PSX_PGXP_DEPTH_TOL", EnvType::number, "built-in", "PGXP depth tolerance (0-0.5)", "render"},
    {"PSX_PGXP_SEAM_PX", EnvType::number, "built-in", "PGXP seam closing width in pixels", "render"},
    {"PSX_PGXP_TRI_LOG", EnvType::path, "", "file PGXP triangles are logged to", "render"},
    {"PSX_POST_SHADER", EnvType::path, "settings", "post-effect preset file, over the settings", "render"},
    {"PSX_PRESENT_SHOT_BURST", EnvType::number, "0", "presents a screenshot burst may capture", "render"},
    {"PSX_PRESENT_SHOT_GENERATED", EnvType::flag, "0", "screenshots wait for a generated frame", "render"},
    {"PSX_PRESENT_TIMING", EnvType::flag, "0", "1 logs present timing", "render"},
    {"PSX_RENDER_PASS_BUDGET", EnvType::number, "built-in", "render pass budget in percent of a frame", "render"},
    {"PSX_RENDER_PASS_REFUSE", EnvType::flag, "0", "render passes are refused by the backend (debug)", "render"},
    {"PSX_RENDER_PASS_VERIFY", EnvType::flag, "0", "verify that render passes leave the machine as they found it", "render"},
    {"PSX_RENDER_PASS_WATCHDOG", EnvType::number, "built-in", "guest cycles a render pass may run (1000-7999999)", "render"},
    {"PSX_RENDER_THREAD_PUBLISH", EnvType::number, "32", "ring records between publishes to the render thread (1-4096)", "render"},
    {"PSX_RP_DEBUG", EnvType::number, "0", "reprojection debug view", "render"},
    {"PSX_RP_NOPREV", EnvType::flag, "0", "reproject without the previous frame", "render"},
    {"PSX_STEREO_BASELINE", EnvType::flag, "on", "0 refuses the stereo baseline render pass", "render"},
    {"PSX_STEREO_SHED_BUDGET_MS", EnvType::number, "", "frame time in ms (0-1000) over which stereo passes are shed", "render"},
    {"PSX_VR_DESKTOP_MIRROR", EnvType::text, "on", "how VR output is mirrored to the desktop window; 0 off", "render"},
    // state
    {"PSX_REWIND", EnvType::flag, "settings", "rewind ring: 0 off, else on (read once)", "state"},
    {"PSX_SAVESTATE_DIR", EnvType::path, "", "folder of save slots", "state"},
};

}  // namespace

const char* base_env(const char* name) { return name ? std::getenv(name) : nullptr; }

bool base_env_on(const char* name, bool unset) {
    const char* v = base_env(name);
    if (!v) return unset;
    const EnvSwitch* row = base_env_switch(name);
    if (row && row->type == EnvType::flag_one) return std::strcmp(v, "1") == 0;
    if (row && row->type == EnvType::flag_not_zero) return v[0] ? v[0] != '0' : unset;
    if (row && row->type == EnvType::flag_one_first) return v[0] == '1';
    if (!v[0]) return false;
    const char c = char(std::tolower(static_cast<unsigned char>(v[0])));
    if (c == '0' || c == 'n' || c == 'f') return false;
    return !(c == 'o' && std::tolower(static_cast<unsigned char>(v[1])) == 'f');
}

bool base_env_is_set(const char* name) { return base_env(name) != nullptr; }

namespace {

bool only_spaces(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    return *p == 0;
}

}  // namespace

std::optional<long long> base_env_int(const char* name, long long lo, long long hi) {
    const char* v = base_env(name);
    if (!v) return std::nullopt;
    while (*v == ' ' || *v == '\t') ++v;
    const bool negative = *v == '-';
    if (*v == '-' || *v == '+') ++v;
    const bool hex = v[0] == '0' && (v[1] == 'x' || v[1] == 'X');
    const char* digits = hex ? v + 2 : v;
    // strtoull would take a second sign or spaces; the text may not.
    if (!(hex ? std::isxdigit(static_cast<unsigned char>(*digits)) : std::isdigit(static_cast<unsigned char>(*digits))))
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long magnitude = std::strtoull(digits, &end, hex ? 16 : 10);
    if (errno == ERANGE || !only_spaces(end)) return std::nullopt;
    if (magnitude > static_cast<unsigned long long>(LLONG_MAX) + (negative ? 1u : 0u)) return std::nullopt;
    const long long n = negative ? static_cast<long long>(0ull - magnitude) : static_cast<long long>(magnitude);
    if (n < lo || n > hi) return std::nullopt;
    return n;
}

std::optional<double> base_env_real(const char* name, double lo, double hi) {
    const char* v = base_env(name);
    if (!v || !v[0]) return std::nullopt;
    char* end = nullptr;
    const double n = std::strtod(v, &end);
    if (end == v || !only_spaces(end) || !(n >= lo && n <= hi)) return std::nullopt;
    return n;
}

const EnvSwitch* base_env_switches(std::size_t* count) {
    if (count) *count = sizeof kEnvSwitches / sizeof kEnvSwitches[0];
    return kEnvSwitches;
}

const EnvSwitch* base_env_switch(const char* name) {
    if (!name) return nullptr;
    for (const EnvSwitch& s : kEnvSwitches)
        if (std::strcmp(s.name, name) == 0) return &s;
    return nullptr;
}
