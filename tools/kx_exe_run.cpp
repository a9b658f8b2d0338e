// kx-exe-run: runs a PS-X EXE (or a BIOS image, or both) headless through the
// interpreting BIOS module under the guest scheduler, and reports what the
// guest left behind: its console output, registers, memory and picture.
//
// Without a BIOS the program starts as the console's shell would start it
// (text at its load address, BSS cleared, pc, gp, sp and fp from the header)
// and a blank ROM stands at 0xBFC00000. With a BIOS the machine boots from
// reset; an EXE given as well is loaded when the BIOS reaches its shell
// entry, 0x80030000. The DMA controller, the MDEC and the SPU start from
// their power-on state; the SPU renders as the guest reads it.
//
// Exit status: 0 the run ended as asked (the program returned, reached the
// "break 0x3ff" the test runtime parks on at its end, reached the stop PC or
// ran its frames); 1 the guest stopped on any other BREAK, or the run ended
// in a fatal halt; 2 usage errors; 3 unreadable or invalid input files, or output
// files that could not be written.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "app/ports.h"
#include "base/file_util.h"
#include "config/ps1_exe.h"
#include "core/exceptions.h"
#include "core/guest_kernel.h"
#include "core/idle_skip.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "exec/abi/bios_interp_abi.h"
#include "exec/bios_interp.h"
#include <SDL3/SDL.h>
#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "render/gl/gl_backend.h"
#include "gpu/gpu_vram.h"
#include "gpu/source_gpu.h"

namespace {

constexpr uint32_t kShellEntry = 0x80030000u;
constexpr uint32_t kDefaultFrames = 3600;  // a minute of guest time: never hang
// The 20-bit code field of "break 0x3ff", where the test runtime parks.
constexpr uint32_t kExitBreakCode = 0x3FFu << 10;

struct Dump {
    uint32_t addr;
    uint32_t len;
};

struct Options {
    std::string exe_path;
    std::string bios_path;
    uint64_t frames = 0;  // 0: the default limit
    bool frames_set = false;
    uint32_t until = 0;
    bool regs = false;
    std::vector<Dump> dumps;
    std::string png;
    std::string vram_png;
    bool idle_skip = true;
    bool opengl = false;
    int scale = 1;
    bool reference = false;
};

// Run state shared with the watch (the run is single-threaded).
struct Run {
    Options opt;
    Kestrix::PS1Executable exe;
    bool have_exe = false;
    bool exe_pending = false;  // BIOS boot: load at the shell entry
    uint64_t frame_base = 0;
    uint64_t frame_limit = 0;
    const char* stop = "the program returned";
    uint32_t stop_pc = 0;
    uint32_t break_code = 0;
    bool stop_is_break = false;
    bool bad_break = false;
    CPUState cpu{};
};
Run g_run;

void usage(FILE* f) {
    std::fprintf(f,
                 "usage: kx-exe-run [options] [PROGRAM.EXE]\n"
                 "  --bios FILE       BIOS image or test ROM at 0xBFC00000; the machine boots from\n"
                 "                    reset and PROGRAM.EXE (if any) loads at the shell entry\n"
                 "  --frames N        stop after N frames (default %u)\n"
                 "  --until ADDR      stop before the instruction at ADDR\n"
                 "  --regs            print the CPU registers at the end\n"
                 "  --dump ADDR:LEN   print LEN bytes of guest memory from ADDR as words\n"
                 "                    (repeatable)\n"
                 "  --png FILE        write the displayed picture (1x) as PNG; with OpenGL, as it\n"
                 "                    drew it at the effective scale\n"
                 "  --renderer NAME   software (default) or opengl (needs a display)\n"
                 "  --scale N         OpenGL internal scale, 1 to 32 (default 1)\n"
                 "  --reference       draw through the reference-timed GPU and the software\n"
                 "                    rasterizer's reference mode, as the console times and draws\n"
                 "                    each GP0 command (software renderer at 1x only)\n"
                 "  --vram-png FILE   write all of VRAM (1024x512) as PNG\n"
                 "  --no-idle-skip    interpret every iteration of idle loops instead of moving\n"
                 "                    guest time on to the next event\n"
                 "  --help            this text\n"
                 "Guest console lines are printed to standard error as \"tty: ...\".\n",
                 kDefaultFrames);
}

int usage_error(const char* fmt, const char* arg) {
    std::fprintf(stderr, "kx-exe-run: ");
    std::fprintf(stderr, fmt, arg);
    std::fprintf(stderr, "\n");
    usage(stderr);
    return 2;
}

bool parse_u64(const char* text, uint64_t& out) {
    if (!text || !*text || *text == '-') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (errno || !end || *end) return false;
    out = v;
    return true;
}

bool parse_u32(const char* text, uint32_t& out) {
    uint64_t v = 0;
    if (!parse_u64(text, v) || v > 0xFFFFFFFFull) return false;
    out = uint32_t(v);
    return true;
}

int parse_args(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)name;
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return -1;
        } else if (a == "--bios") {
            const char* v = value("--bios");
            if (!v) return usage_error("%s needs a file", "--bios");
            o.bios_path = v;
        } else if (a == "--frames") {
            const char* v = value("--frames");
            if (!parse_u64(v, o.frames) || o.frames == 0)
                return usage_error("--frames needs a positive number, got '%s'", v ? v : "");
            o.frames_set = true;
        } else if (a == "--until") {
            const char* v = value("--until");
            if (!parse_u32(v, o.until) || o.until == 0 || (o.until & 3))
                return usage_error("--until needs a non-zero word address, got '%s'", v ? v : "");
        } else if (a == "--reference") {
            o.reference = true;
        } else if (a == "--no-idle-skip") {
            o.idle_skip = false;
        } else if (a == "--regs") {
            o.regs = true;
        } else if (a == "--dump") {
            const char* v = value("--dump");
            const char* colon = v ? std::strchr(v, ':') : nullptr;
            Dump d{};
            if (!colon) return usage_error("--dump needs ADDR:LEN, got '%s'", v ? v : "");
            const std::string addr(v, colon);
            if (!parse_u32(addr.c_str(), d.addr) || !parse_u32(colon + 1, d.len) || d.len == 0 ||
                d.len > 0x800000u)
                return usage_error("--dump needs ADDR:LEN with LEN 1 to 8 MiB, got '%s'", v);
            o.dumps.push_back(d);
        } else if (a == "--renderer") {
            const char* v = value("--renderer");
            if (v && std::strcmp(v, "opengl") == 0)
                o.opengl = true;
            else if (v && std::strcmp(v, "software") == 0)
                o.opengl = false;
            else
                return usage_error("--renderer needs software or opengl, got '%s'", v ? v : "");
        } else if (a == "--scale") {
            const char* v = value("--scale");
            uint32_t n = 0;
            if (!parse_u32(v, n) || n < 1 || n > 32) return usage_error("--scale needs 1 to 32, got '%s'", v ? v : "");
            o.scale = int(n);
        } else if (a == "--png") {
            const char* v = value("--png");
            if (!v || !*v) return usage_error("%s needs a file", "--png");
            o.png = v;
        } else if (a == "--vram-png") {
            const char* v = value("--vram-png");
            if (!v || !*v) return usage_error("%s needs a file", "--vram-png");
            o.vram_png = v;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option '%s'", a.c_str());
        } else if (o.exe_path.empty()) {
            o.exe_path = a;
        } else {
            return usage_error("more than one program given ('%s')", a.c_str());
        }
    }
    if (o.exe_path.empty() && o.bios_path.empty()) return usage_error("%s", "nothing to run: give a PS-X EXE, --bios FILE, or both");
    if (o.reference && (o.opengl || o.scale != 1))
        return usage_error("%s", "--reference draws with the software renderer at 1x only");
    return 0;
}

// Places the program as the shell does. False with the reason when it does
// not fit the machine's RAM.
bool load_exe(CPUState& cpu, const Kestrix::PS1Executable& exe, std::string& error) {
    const auto& h = exe.header;
    uint8_t* ram = memory_get_ram_ptr();
    const uint64_t ram_size = memory_get_ram_bytes();
    const uint64_t load = h.load_address() & 0x1FFFFFFFu;
    if (load + exe.text.size() > ram_size) {
        error = "program text does not fit the guest RAM";
        return false;
    }
    std::memcpy(ram + load, exe.text.data(), exe.text.size());
    if (h.bss_size()) {
        const uint64_t bss = h.bss_start() & 0x1FFFFFFFu;
        if (bss + h.bss_size() > ram_size) {
            error = "program BSS does not fit the guest RAM";
            return false;
        }
        std::memset(ram + bss, 0, h.bss_size());
    }
    memory_clear_code_page_bookkeeping();
    cpu.gpr[28] = h.word(0x14);
    if (h.stack_base()) {
        cpu.gpr[29] = h.stack_base() + h.word(0x34);
        cpu.gpr[30] = cpu.gpr[29];
    }
    cpu.pc = h.entry_pc();
    return true;
}

[[noreturn]] void stop_run(CPUState* cpu, uint32_t pc, const char* why) {
    g_run.stop = why;
    g_run.stop_pc = pc;
    cpu->pc = pc;
    psx_scheduler_escape(PSX_ESC_STOP, 0);
}

int watch(CPUState* cpu, uint32_t pc, int reason) {
    Run& r = g_run;
    switch (reason) {
    case PSX_INTERP_WATCH_PC:
        if (r.exe_pending && pc == kShellEntry) {
            r.exe_pending = false;
            std::string error;
            if (!load_exe(*cpu, r.exe, error)) {
                std::fprintf(stderr, "kx-exe-run: %s\n", error.c_str());
                std::exit(3);
            }
            psx_interp_set_watch_pc(r.opt.until);
            return 1;
        }
        if (pc == r.opt.until) stop_run(cpu, pc, "the stop PC was reached");
        return 0;
    case PSX_INTERP_WATCH_BREAK: {
        uint32_t word = 0;
        psx_peek_word(pc, &word);
        r.break_code = (word >> 6) & 0xFFFFFu;
        r.stop_is_break = true;
        r.bad_break = r.break_code != kExitBreakCode;
        stop_run(cpu, pc, "the guest executed BREAK");
    }
    default:
        if (interrupts_vblank_raise_count() - r.frame_base >= r.frame_limit)
            stop_run(cpu, pc, "the frames were run");
        return 0;
    }
}

// The frame count is only checked at block entries once the last frame's
// VBlank has been raised: a watch call at every entry before that would cost
// the run as much as a short block does.
void frame_counted() {
    const Run& r = g_run;
    if (interrupts_vblank_raise_count() - r.frame_base >= r.frame_limit) psx_interp_set_watch_blocks(1);
}

// The OpenGL renderer, when asked for: the window is made on the main thread,
// the context on the emulation thread, which draws through it.
SDL_Window* g_gl_window = nullptr;
bool g_gl_ready = false;
std::vector<uint32_t> g_gl_picture;  // ARGB at the effective scale
int g_gl_picture_w = 0, g_gl_picture_h = 0;

bool open_gl_window() {
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        std::fprintf(stderr, "kx-exe-run: OpenGL needs a display: %s\n", SDL_GetError());
        return false;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    g_gl_window = SDL_CreateWindow("kx-exe-run", 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!g_gl_window) std::fprintf(stderr, "kx-exe-run: no OpenGL window: %s\n", SDL_GetError());
    return g_gl_window != nullptr;
}

// Taken while the context is still current on the emulation thread.
void capture_gl_picture() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int s = gr_scale();
    if (info.width <= 0 || info.height <= 0 || info.width > 1024 || info.height > 512) return;
    const int w = info.width * s, h = info.height * s;
    g_gl_picture.assign(size_t(w) * h, 0);
    if (gl_renderer_capture_display_hires(g_gl_picture.data(), w * 4, info.display_x, info.display_y, info.width,
                                          info.height) > 0) {
        g_gl_picture_w = w;
        g_gl_picture_h = h;
    }
}

void run_machine(void*) {
    if (g_gl_window) {
        g_gl_ready = gl_renderer_init_context(g_gl_window) == 1;
        if (!g_gl_ready) return;
    }
    psx_scheduler_run(&g_run.cpu);
    if (g_gl_ready && !g_run.opt.png.empty()) capture_gl_picture();
    if (g_gl_ready) gl_renderer_shutdown();
}

bool write_png(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb) {
    std::string bytes;
    auto sink = [](void* ctx, void* data, int size) {
        static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), size_t(size));
    };
    if (!stbi_write_png_to_func(sink, &bytes, w, h, 3, rgb.data(), w * 3)) return false;
    std::string error;
    if (!base_write_file_atomic(path, bytes, &error)) {
        std::fprintf(stderr, "kx-exe-run: cannot write %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

inline uint8_t expand5(uint32_t c) { return uint8_t((c << 3) | (c >> 2)); }

// The displayed picture at 1x, through the screen colour model.
bool write_display_png(const std::string& path) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.width <= 0 || info.height <= 0 || info.width > 1024 || info.height > 512) {
        std::fprintf(stderr, "kx-exe-run: no displayed picture (%dx%d)\n", info.width, info.height);
        return false;
    }
    const int w = info.width, h = info.height;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* out = &rgb[(size_t(y) * w + x) * 3];
            gpu_display_pixel_rgb(&info, uint32_t(x), uint32_t(y), &out[0], &out[1], &out[2]);
        }
    }
    return write_png(path, w, h, rgb);
}

bool write_gl_png(const std::string& path) {
    if (!g_gl_picture_w) {
        std::fprintf(stderr, "kx-exe-run: no displayed picture from OpenGL\n");
        return false;
    }
    std::vector<uint8_t> rgb(g_gl_picture.size() * 3);
    for (size_t i = 0; i < g_gl_picture.size(); ++i) {
        const uint32_t p = g_gl_picture[i];
        rgb[i * 3] = uint8_t(p >> 16), rgb[i * 3 + 1] = uint8_t(p >> 8), rgb[i * 3 + 2] = uint8_t(p);
    }
    return write_png(path, g_gl_picture_w, g_gl_picture_h, rgb);
}

bool write_vram_png(const std::string& path) {
    std::vector<uint8_t> rgb(size_t(GPU_VRAM_WIDTH) * GPU_VRAM_HEIGHT * 3);
    const uint16_t* v = gpu_get_vram();
    for (size_t i = 0; i < size_t(GPU_VRAM_WIDTH) * GPU_VRAM_HEIGHT; ++i) {
        rgb[i * 3] = expand5(v[i] & 31);
        rgb[i * 3 + 1] = expand5((v[i] >> 5) & 31);
        rgb[i * 3 + 2] = expand5((v[i] >> 10) & 31);
    }
    return write_png(path, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, rgb);
}

void print_regs(const CPUState& c, uint32_t pc) {
    static const char* names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                    "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                    "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    for (int i = 0; i < 32; ++i)
        std::printf("%s=%08X%s", names[i], c.gpr[i], (i % 8) == 7 ? "\n" : " ");
    std::printf("pc=%08X hi=%08X lo=%08X sr=%08X cause=%08X epc=%08X\n", pc, c.hi, c.lo,
                c.cop0[PSX_COP0_SR], c.cop0[PSX_COP0_CAUSE], c.cop0[PSX_COP0_EPC]);
}

void print_dump(const Dump& d) {
    const uint32_t words = (d.len + 3) / 4;
    for (uint32_t i = 0; i < words; ++i) {
        const uint32_t a = d.addr + 4 * i;
        if (i % 4 == 0) std::printf("%08X:", a);
        uint32_t w = 0;
        psx_peek_word(a, &w);
        std::printf(" %08X", w);
        if (i % 4 == 3 || i + 1 == words) std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    app_install_ports();
    Run& r = g_run;
    const int parsed = parse_args(argc, argv, r.opt);
    if (parsed < 0) return 0;
    if (parsed > 0) return parsed;
    const Options& o = r.opt;

    if (!o.exe_path.empty()) {
        std::string error;
        auto exe = Kestrix::PS1ExeParser::parse_file(o.exe_path, error);
        if (!exe || !exe->validate(error)) {
            std::fprintf(stderr, "kx-exe-run: %s: %s\n", o.exe_path.c_str(), error.c_str());
            return 3;
        }
        r.exe = std::move(*exe);
        r.have_exe = true;
    }

    // The ROM: the given image, else a blank one.
    const char* rom_path = o.bios_path.empty() ? nullptr : o.bios_path.c_str();
    if (!o.bios_path.empty()) {
        std::string rom, error;
        if (!base_read_file(o.bios_path, rom, &error, 8u << 20)) {
            std::fprintf(stderr, "kx-exe-run: %s: %s\n", o.bios_path.c_str(), error.c_str());
            return 3;
        }
        if (rom.size() != PSX_BIOS_SIZE) {
            std::fprintf(stderr, "kx-exe-run: %s: %zu bytes, a BIOS image has %u\n", o.bios_path.c_str(),
                         rom.size(), unsigned(PSX_BIOS_SIZE));
            return 3;
        }
    }

    psx_mod_set_main_ram_8mb(0);
    if (memory_init(rom_path) != 0) return 3;
    psx_cycles_reset_for_boot();
    interrupts_init();
    timers_init();
    psx_exceptions_reset();
    g_idle_skip_enabled = o.idle_skip ? 1 : 0;
    gpu_set_power_on_video_mode(0);
    if (o.opengl) {
        if (!open_gl_window()) return 1;
        gr_set_backend(1);
        gr_set_scale(o.scale);
    }
    gpu_init();
    // At cycle 0, before anything owns the CPU boundary: the service's rule.
    if (o.reference) source_gpu_runtime_init();
    dma_init();
    mdec_init();
    spu_init();

    CPUState& cpu = r.cpu;
    cpu.ld_which = 32;
    cpu.read_fudge = 32;
    cpu.read_absorb_which = 32;
    memory_attach_cpu(&cpu);
    cpu.cop0[PSX_COP0_PRID] = 2;
    memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);

    // The image as loaded (a given one has exactly this size).
    psx_bios_interp_set_image(memory_get_bios_ptr(), PSX_BIOS_SIZE);
    const PsxBiosImageInfo* image = psx_bios_interp_image();
    char error[256] = "";
    const PsxBiosBackend* backend = psx_bios_backend_for_image(image->crc32, image->size, error, sizeof error);
    if (!backend || !psx_bios_activate(backend)) {
        std::fprintf(stderr, "kx-exe-run: no code backend: %s\n", error);
        return 1;
    }

    if (o.bios_path.empty()) {
        std::string why;
        if (!load_exe(cpu, r.exe, why)) {
            std::fprintf(stderr, "kx-exe-run: %s: %s\n", o.exe_path.c_str(), why.c_str());
            return 3;
        }
        psx_interp_set_watch_pc(o.until);
    } else {
        cpu.cop0[PSX_COP0_SR] = 0x00400000u;  // BEV: vectors in ROM until the BIOS moves them
        cpu.pc = 0xBFC00000u;
        r.exe_pending = r.have_exe;
        psx_interp_set_watch_pc(r.exe_pending ? kShellEntry : o.until);
    }
    r.frame_base = interrupts_vblank_raise_count();
    r.frame_limit = o.frames_set ? o.frames : kDefaultFrames;
    psx_interp_set_watch(watch);
    psx_interp_set_watch_blocks(r.frame_limit == 0);
    gpu_set_vblank_callback(frame_counted);

    if (!psx_run_on_deep_stack(kPsxEmulationStackBytes, run_machine, nullptr)) {
        std::fprintf(stderr, "kx-exe-run: cannot start the emulation thread\n");
        return 1;
    }
    psx_interp_set_watch(nullptr);
    psx_interp_set_watch_blocks(1);
    gpu_set_vblank_callback(nullptr);
    if (g_gl_window && !g_gl_ready) {
        std::fprintf(stderr, "kx-exe-run: the OpenGL renderer did not start\n");
        return 1;
    }

    const uint64_t frames = interrupts_vblank_raise_count() - r.frame_base;
    std::printf("stop: %s at %08X after %llu frames, %llu cycles\n", r.stop, r.stop_pc,
                (unsigned long long)frames, (unsigned long long)psx_get_cycle_count());
    if (r.stop_is_break) std::printf("break: code %05X\n", r.break_code);
    if (g_idle_skip_count)
        std::printf("idle: %llu skips over %llu cycles\n", (unsigned long long)g_idle_skip_count,
                    (unsigned long long)g_idle_skip_cycles);
    if (o.regs) print_regs(cpu, r.stop_pc);
    for (const Dump& d : o.dumps) print_dump(d);
    std::fflush(stdout);

    int status = r.bad_break ? 1 : 0;
    if (!o.png.empty() && !(g_gl_ready ? write_gl_png(o.png) : write_display_png(o.png))) status = 3;
    if (!o.vram_png.empty() && !write_vram_png(o.vram_png)) status = 3;
    return status;
}
