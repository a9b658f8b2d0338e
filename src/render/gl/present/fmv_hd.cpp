// HD movie replacement. The pack is read on the first 24-bit present; the
// matching runs on the presenting thread, decoding on six SDL workers that
// share one mutex and condition variable with it.
#include "render/gl/present/fmv_hd.h"

#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_mutex.h>
#include <SDL3/SDL_thread.h>
#include <SDL3/SDL_timer.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "base/env_switches.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


namespace {

constexpr int kMaxMovies = 16;
constexpr int kSlots = 32;
constexpr int kWorkers = 6;
constexpr int kQueueAhead = 27;
constexpr uint64_t kFileLimit = 64ull << 20;
constexpr uint64_t kDecodeBudget = 256ull << 20;
constexpr int kMaxDim = 8192;
constexpr double kGuestHz = 33868800.0;
constexpr uint32_t kNoDist = UINT32_MAX;

struct Movie {
    std::string dir;
    uint8_t header[64];
    int version;
    uint32_t n, fpw, fph, r, rate_num, rate_den, crop_w, crop_h, ref_w, ref_h;
    int32_t crop_x, crop_y, lba_first, lba_last;
    std::vector<uint8_t> fp;
    std::vector<uint32_t> stamps;
    int dy;
};

enum SlotState : int { kEmpty = 0, kQueued = 1, kDecoded = 2, kFailed = 3, kDecoding = 4 };

struct Slot {
    int movie = -1, number = -1, state = kEmpty;
    uint8_t* pixels = nullptr;
    int w = 0, h = 0;
    uint64_t stamp = 0, bytes = 0;
};

struct Module {
    bool started = false;
    std::atomic<bool> enabled{false};
    std::vector<Movie> movies;
    uint64_t fp_bytes = 0;
    SDL_Mutex* mutex = nullptr;
    SDL_Condition* cond = nullptr;
    SDL_Thread* workers[kWorkers] = {};
    // The decoders start with the first frame asked for: a pack whose movies
    // never match what the game shows costs no threads.
    bool workers_started = false;
    bool stop = false;
    Slot slots[kSlots];
    uint64_t use_counter = 0, budget_used = 0;
    std::vector<uint8_t> copy;
    int delivered_movie = -1, delivered_number = -1;
    uint64_t generation = 0;
    // Tracking (presenting thread only).
    int cur_movie = -1, cur_frame = -1;
    uint64_t match_start = 0;
    bool have_prev = false;
    FmvHdQuery prev{};
    int last_w = 0, last_h = 0;
    uint32_t best_dist = kNoDist;
    int best_frame = -1;
};

Module m;
std::atomic<uint64_t> s_queries{0}, s_hd_frames{0}, s_misses{0}, s_files_opened{0};
FmvHdDecodeFn s_decoder = nullptr;

uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A whole file of at most limit bytes; false when it cannot be read or is larger.
bool read_file(const std::string& path, uint64_t limit, std::vector<uint8_t>* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    s_files_opened.fetch_add(1, std::memory_order_relaxed);
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && uint64_t(size) <= limit && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        out->resize(size_t(size));
        ok = size == 0 || std::fread(out->data(), 1, size_t(size), f) == size_t(size);
    }
    std::fclose(f);
    return ok;
}

bool legacy_allowed() { return base_env_on("PSX_FMV_HD_LEGACY"); }

// The index's header fields into mv; 0 when a rule fails.
int parse_index(const uint8_t* d, size_t size, int legacy_ok, uint64_t budget_left, Movie* mv) {
    if (size < 56) return 0;
    int version = 0;
    if (std::memcmp(d, "FMVHD003", 8) == 0) version = 3;
    else if (std::memcmp(d, "FMVHD002", 8) == 0 && legacy_ok) version = 2;
    else return 0;
    const size_t head = version == 3 ? 64 : 56;
    if (size < head) return 0;
    Movie t{};
    t.version = version;
    t.n = rd32(d + 8), t.fpw = rd32(d + 12), t.fph = rd32(d + 16), t.r = rd32(d + 20);
    t.rate_num = rd32(d + 24), t.rate_den = rd32(d + 28), t.crop_w = rd32(d + 32), t.crop_h = rd32(d + 36);
    t.ref_w = rd32(d + 40), t.ref_h = rd32(d + 44);
    t.crop_x = int32_t(rd32(d + 48)), t.crop_y = int32_t(rd32(d + 52));
    if (version == 3) t.lba_first = int32_t(rd32(d + 56)), t.lba_last = int32_t(rd32(d + 60));
    if (t.n == 0 || t.fpw < 1 || t.fpw > 64 || t.fph < 1 || t.fph > 64) return 0;
    if (t.r < 1 || t.r > (1u << 30) - 1) return 0;
    if (t.crop_w > 8192 || t.crop_h > 8192 || t.ref_w > 8192 || t.ref_h > 8192) return 0;
    if (t.crop_x < -1 || t.crop_x > 8192 || t.crop_y < -1 || t.crop_y > 8192) return 0;
    if (version == 3 && (t.lba_first < 0 || t.lba_last < t.lba_first)) return 0;
    if (uint64_t(t.n) * t.r > 2147483615ull) return 0;
    const uint64_t body = uint64_t(t.n) * t.fpw * t.fph + (version == 3 ? uint64_t(t.n) * 4 : 0);
    if (body > kFileLimit - head || body > budget_left) return 0;
    if (uint64_t(size) < head + body) return 0;
    const uint8_t* st = d + head + uint64_t(t.n) * t.fpw * t.fph;
    if (version == 3) {
        for (uint32_t j = 0; j < t.n; ++j) {
            const uint32_t s = rd32(st + 4 * uint64_t(j));
            if (s > (1u << 30) || (j > 0 && s <= rd32(st + 4 * uint64_t(j - 1)))) return 0;
        }
    }
    if (mv) {
        *mv = std::move(t);
        std::memset(mv->header, 0, sizeof mv->header);
        std::memcpy(mv->header, d, head);
        const uint8_t* fp = d + head;
        mv->fp.assign(fp, fp + uint64_t(mv->n) * mv->fpw * mv->fph);
        if (version == 3) {
            mv->stamps.resize(mv->n);
            for (uint32_t j = 0; j < mv->n; ++j) mv->stamps[j] = rd32(st + 4 * uint64_t(j));
        }
    }
    return 1;
}

void load_movie(const std::string& pack, const char* name) {
    if (int(m.movies.size()) >= kMaxMovies) return;
    const std::string dir = pack + "/" + name;
    if (dir.size() >= 1024) return;
    std::vector<uint8_t> bytes;
    if (!read_file(dir + "/index.bin", kFileLimit, &bytes)) return;
    Movie mv{};
    if (!parse_index(bytes.data(), bytes.size(), legacy_allowed() ? 1 : 0, kFileLimit - m.fp_bytes, &mv)) return;
    mv.dir = dir;
    mv.dy = 0;
    m.fp_bytes += mv.fp.size() + mv.stamps.size() * 4;
    m.movies.push_back(std::move(mv));
}

std::string pack_folder(bool* off) {
    *off = false;
    const char* env = base_env("PSX_FMV_HD_DIR");
    if (env && *env) {
        if (std::strcmp(env, "0") == 0) *off = true;
        return env;
    }
    const char* base = SDL_GetBasePath();
    return std::string(base ? base : "") + "fmv_hd";
}

// Frees the slot's image and returns its bytes to the budget (under the lock).
void slot_release(Slot& s) {
    std::free(s.pixels);
    s.pixels = nullptr;
    m.budget_used -= std::min(m.budget_used, s.bytes);
    s.bytes = 0;
    s.w = s.h = 0;
}

Slot* slot_for(int movie, int number, bool create) {
    for (Slot& s : m.slots)
        if (s.movie == movie && s.number == number) {
            s.stamp = ++m.use_counter;
            return &s;
        }
    if (!create) return nullptr;
    Slot* pick = nullptr;
    for (Slot& s : m.slots) {
        if (s.state == kQueued || s.state == kDecoding) continue;
        if (!pick || s.stamp < pick->stamp) pick = &s;
    }
    if (!pick) return nullptr;
    slot_release(*pick);
    pick->movie = movie, pick->number = number, pick->state = kQueued;
    pick->stamp = ++m.use_counter;
    SDL_SignalCondition(m.cond);
    return pick;
}

uint8_t* stb_decode(const uint8_t* bytes, size_t size, int* w, int* h) {
    int comp = 0;
    return stbi_load_from_memory(bytes, int(size), w, h, &comp, 4);
}

int worker_main(void*) {
    std::vector<uint8_t> file;
    SDL_LockMutex(m.mutex);
    for (;;) {
        Slot* job = nullptr;
        while (!m.stop) {
            for (Slot& s : m.slots)
                if (s.state == kQueued) {
                    job = &s;
                    break;
                }
            if (job) break;
            SDL_WaitCondition(m.cond, m.mutex);
        }
        if (m.stop) break;
        job->state = kDecoding;
        const int movie = job->movie, number = job->number;
        const std::string dir = m.movies[size_t(movie)].dir;
        SDL_UnlockMutex(m.mutex);

        char name[32];
        std::snprintf(name, sizeof name, "/frames/%06d.jpg", number);
        bool ok = read_file(dir + name, kFileLimit, &file);
        if (!ok) {
            std::snprintf(name, sizeof name, "/frames/%06d.png", number);
            ok = read_file(dir + name, kFileLimit, &file);
        }
        int hw = 0, hh = 0, comp = 0;
        ok = ok && !file.empty() && stbi_info_from_memory(file.data(), int(file.size()), &hw, &hh, &comp) && hw >= 1 &&
             hh >= 1 && hw <= kMaxDim && hh <= kMaxDim;
        const uint64_t bytes = ok ? uint64_t(hw) * uint64_t(hh) * 4 : 0;
        SDL_LockMutex(m.mutex);
        bool reserved = false;
        if (ok && m.budget_used + bytes <= kDecodeBudget) {
            m.budget_used += bytes;
            reserved = true;
        }
        SDL_UnlockMutex(m.mutex);

        uint8_t* px = nullptr;
        if (reserved) {
            int dw = 0, dh = 0;
            px = (s_decoder ? s_decoder : stb_decode)(file.data(), file.size(), &dw, &dh);
            if (px && (dw != hw || dh != hh)) {
                std::free(px);
                px = nullptr;
            }
            // The present uploads B, G, R, A: swap once here, off the presenting thread.
            for (uint64_t i = 0; px && i < bytes; i += 4) std::swap(px[i], px[i + 2]);
        }

        SDL_LockMutex(m.mutex);
        const bool current = !m.stop && job->movie == movie && job->number == number && job->state == kDecoding;
        if (current && px) {
            job->pixels = px, job->w = hw, job->h = hh, job->bytes = bytes;
            job->state = kDecoded;
        } else {
            std::free(px);
            if (reserved) m.budget_used -= std::min(m.budget_used, bytes);
            if (current) job->state = kFailed;
        }
    }
    SDL_UnlockMutex(m.mutex);
    return 0;
}

void start() {
    m.started = true;
    bool off = false;
    const std::string pack = pack_folder(&off);
    if (off || pack.size() >= 1024) return;
    std::vector<uint8_t> list;
    if (!read_file(pack + "/liste.txt", kFileLimit, &list)) return;
    struct Ctx {
        const std::string* pack;
    } ctx{&pack};
    fmv_hd_parse_list(reinterpret_cast<const char*>(list.data()), list.size(),
                      [](void* u, const char* name) { load_movie(*static_cast<Ctx*>(u)->pack, name); }, &ctx);
    if (m.movies.empty()) return;
    m.mutex = SDL_CreateMutex();
    m.cond = SDL_CreateCondition();
    if (!m.mutex || !m.cond) {
        gpu_fmv_hd_shutdown();
        m.started = true;
        return;
    }
    for (Slot& s : m.slots) s = Slot{};
    m.stop = false;
    m.enabled = true;
}

// False when a decoder could not be started; the pack is then off until the
// next shutdown, as when its lock could not be made.
bool start_workers() {
    m.workers_started = true;
    for (int i = 0; i < kWorkers; ++i) {
        m.workers[i] = SDL_CreateThread(worker_main, "psx-fmv-hd", nullptr);
        if (!m.workers[i]) {
            gpu_fmv_hd_shutdown();
            m.started = true;
            return false;
        }
    }
    return true;
}

void reset_tracking() {
    m.cur_movie = m.cur_frame = -1;
    m.match_start = 0;
    m.delivered_movie = m.delivered_number = -1;
}

// Sum of absolute differences of n bytes.
uint32_t sad(const uint8_t* a, const uint8_t* b, size_t n) {
    uint32_t s = 0;
    size_t i = 0;
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16)
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
    s = uint32_t(_mm_cvtsi128_si32(acc)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
#endif
    for (; i < n; ++i) s += uint32_t(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
    return s;
}

// The presented frame's fingerprint for a movie at offset d; false when the
// area does not fit.
bool frame_fingerprint(const Movie& mv, const uint8_t* px, int width, int height, int v, int d, uint8_t* out) {
    const int64_t rh = mv.ref_h ? int64_t(mv.ref_h) : height;
    int64_t ch = int64_t(height) * mv.crop_h / rh;
    if (ch <= 0 || ch >= height) ch = height;
    const int64_t rw = mv.ref_w ? int64_t(mv.ref_w) : v;
    int64_t cw = int64_t(v) * mv.crop_w / rw;
    if (cw <= 0 || cw >= v) cw = v;
    int64_t x0 = mv.crop_x == -1 ? (v - cw) / 2 : int64_t(v) * mv.crop_x / rw;
    if (x0 + cw > v) x0 = v - cw;
    // A crop height of 0 is the whole height, so a centred crop starts at the top.
    const int64_t crop_h_ref = mv.crop_h ? int64_t(mv.crop_h) : rh;
    const int64_t yr = mv.crop_y == -1 ? (rh - crop_h_ref) / 2 : mv.crop_y;
    const int64_t y0 = int64_t(height) * (yr + mv.dy + d) / rh;
    if (y0 < 0 || y0 + ch > height) return false;
    const int64_t fw = mv.fpw, fh = mv.fph;
    for (int64_t r = 0; r < fh; ++r) {
        const int64_t ya = y0 + ch * r / fh, yb = y0 + ch * (r + 1) / fh;
        for (int64_t c = 0; c < fw; ++c) {
            const int64_t xa = x0 + cw * c / fw, xb = x0 + cw * (c + 1) / fw;
            uint64_t sum = 0, count = 0;
            for (int64_t y = ya; y < yb; ++y) {
                const uint8_t* row = px + (size_t(y) * size_t(width) + size_t(xa)) * 4;
                for (int64_t x = xa; x < xb; ++x, row += 4) sum += (29u * row[0] + 150u * row[1] + 77u * row[2]) >> 8;
                count += uint64_t(xb - xa);
            }
            out[r * fw + c] = count ? uint8_t(sum / count) : 0;
        }
    }
    return true;
}

bool frame_candidate(const Movie& mv, uint32_t j, int32_t delivered) {
    if (mv.version != 3) return true;
    if (int64_t(delivered) < int64_t(mv.stamps[j])) return false;
    return j + 1 == mv.n || int64_t(delivered) < int64_t(mv.stamps[j + 1]);
}

struct Match {
    int movie = -1, frame = -1;
    uint32_t dist = kNoDist;
};

// One pass over the movies; tracked >= 0 limits it to that movie and a
// window around frame f.
Match search_pass(const uint8_t* px, int width, int height, int v, const FmvHdQuery& q, int tracked, int f,
                  uint32_t threshold) {
    static const int kFull[] = {0, -8, 8, -16, 16, -4, 4};
    static const int kTrack[] = {0};
    const int* offsets = tracked >= 0 ? kTrack : kFull;
    const int n_offsets = tracked >= 0 ? 1 : 7;
    uint8_t fp[64 * 64];
    int32_t fp_key[10] = {};
    bool fp_ok = false;
    Match res;
    for (int mi = 0; mi < int(m.movies.size()); ++mi) {
        if (tracked >= 0 && mi != tracked) continue;
        Movie& mv = m.movies[size_t(mi)];
        if (mv.version == 3 && (q.stream_lba < mv.lba_first || q.stream_lba > mv.lba_last)) continue;
        uint32_t lo = 0, hi = mv.n - 1;
        if (tracked >= 0) {
            lo = uint32_t(std::max(0, f - 3));
            hi = uint32_t(std::min<int64_t>(int64_t(f) + 16, int64_t(mv.n) - 1));
        }
        const size_t cells = size_t(mv.fpw) * mv.fph;
        uint32_t best = kNoDist;
        int best_frame = -1, best_off = 0;
        for (int oi = 0; oi < n_offsets; ++oi) {
            if (oi > 0 && (best <= 4 || best > 27)) break;
            const int d = offsets[oi];
            // Movies of one pack mostly share their fingerprint geometry: the
            // frame's fingerprint is computed once for each geometry.
            const int32_t key[10] = {int32_t(mv.fpw), int32_t(mv.fph), int32_t(mv.crop_w), int32_t(mv.crop_h),
                                     int32_t(mv.ref_w), int32_t(mv.ref_h), mv.crop_x, mv.crop_y, mv.dy + d, 1};
            if (std::memcmp(key, fp_key, sizeof key) != 0) {
                std::memcpy(fp_key, key, sizeof key);
                fp_ok = frame_fingerprint(mv, px, width, height, v, d, fp);
            }
            if (!fp_ok) continue;
            for (uint32_t j = lo; j <= hi; ++j) {
                if (!frame_candidate(mv, j, q.delivered_lba)) continue;
                const uint32_t dist = sad(fp, mv.fp.data() + size_t(j) * cells, cells) / uint32_t(cells);
                if (dist < best) best = dist, best_frame = int(j), best_off = d;
            }
        }
        if (best < m.best_dist) m.best_dist = best, m.best_frame = best_frame;
        if (best_frame >= 0 && best <= threshold && best < res.dist) {
            mv.dy += best_off;
            res = Match{mi, best_frame, best};
        }
    }
    return res;
}

void queue_ahead(int movie, int k) {
    const Movie& mv = m.movies[size_t(movie)];
    const int64_t total = int64_t(mv.n) * mv.r;
    if (k >= total) return;
    const int64_t last = std::min<int64_t>(int64_t(k) + kQueueAhead, total - 1);
    for (int64_t i = k; i <= last; ++i) slot_for(movie, int(i), true);
}

}  // namespace

int fmv_hd_parse_list(const char* text, size_t size, void (*accept)(void*, const char*), void* user) {
    int count = 0;
    size_t i = 0;
    std::string line;
    while (i < size) {
        size_t e = i;
        while (e < size && text[e] != '\n' && text[e] != '\r') ++e;
        line.assign(text + i, e - i);
        i = e + 1;
        if (line.empty() || line[0] == '#' || line == "." || line == "..") continue;
        if (line.find_first_of("/\\:") != std::string::npos || line.find('\0') != std::string::npos) continue;
        ++count;
        if (accept) accept(user, line.c_str());
    }
    return count;
}

int fmv_hd_check_index(const uint8_t* data, size_t size, int legacy_ok, uint64_t budget_left) {
    if (!data || size > kFileLimit) return 0;
    return parse_index(data, size, legacy_ok, budget_left, nullptr);
}

bool gpu_fmv_hd_lookup(const uint32_t* pixels32, int width, int height, int visible_width, const FmvHdQuery* query,
                       FmvHdFrame* out) {
    if (!m.started) start();
    const uint8_t* pixels = reinterpret_cast<const uint8_t*>(pixels32);
    if (!out || width < 1 || width > 16384 || height < 1 || height > 16384 || !pixels || !m.enabled) return false;
    const FmvHdQuery q = query ? *query : FmvHdQuery{};
    bool serial_changed = false;
    if (m.have_prev) {
        serial_changed = q.decode_serial != m.prev.decode_serial;
        if (q.epoch != m.prev.epoch || q.stream_generation != m.prev.stream_generation ||
            q.guest_cycle < m.prev.guest_cycle || q.host_frame < m.prev.host_frame)
            reset_tracking();
    }
    m.prev = q;
    m.have_prev = true;
    s_queries.fetch_add(1, std::memory_order_relaxed);
    m.last_w = width, m.last_h = height;
    const int v = visible_width >= 1 && visible_width < width ? visible_width : width;
    m.best_dist = kNoDist;
    m.best_frame = -1;
    Match hit;
    if (!m.movies.empty() && m.cur_movie >= 0)
        hit = search_pass(pixels, width, height, v, q, m.cur_movie, m.cur_frame, 14);
    if (!m.movies.empty() && hit.movie < 0) hit = search_pass(pixels, width, height, v, q, -1, 0, 9);
    if (hit.movie < 0) {
        s_misses.fetch_add(1, std::memory_order_relaxed);
        reset_tracking();
        return false;
    }
    if (hit.movie != m.cur_movie || hit.frame != m.cur_frame || serial_changed) {
        m.cur_movie = hit.movie, m.cur_frame = hit.frame;
        m.match_start = q.guest_cycle;
        m.delivered_movie = m.delivered_number = -1;
    }
    const Movie& mv = m.movies[size_t(hit.movie)];
    const int64_t R = mv.r;
    int64_t s = 0;
    if (R > 1 && mv.rate_num != 0) {
        const double x = double(q.guest_cycle - m.match_start) / kGuestHz * double(mv.rate_num) /
                         double(std::max<uint32_t>(mv.rate_den, 1)) * double(R);
        s = x >= double(R) ? R - 1 : x > 0 ? int64_t(x) : 0;
    }
    const int64_t k = int64_t(hit.frame) * R + s;

    if (!m.workers_started && !start_workers()) return false;
    SDL_LockMutex(m.mutex);
    queue_ahead(hit.movie, int(std::min<int64_t>(k, INT_MAX)));
    // The newest decoded image from k back to k - 2R: asked of the 32 slots
    // rather than number by number, since R may be up to 2^30.
    Slot* found = nullptr;
    const int64_t oldest = std::max<int64_t>(0, k - 2 * R);
    for (Slot& sl : m.slots)
        if (sl.movie == hit.movie && sl.state == kDecoded && sl.number <= k && sl.number >= oldest &&
            (!found || sl.number > found->number))
            found = &sl;
    if (found) found->stamp = ++m.use_counter;
    if (!found) {
        SDL_UnlockMutex(m.mutex);
        return false;
    }
    if (!(found->movie == m.delivered_movie && found->number == m.delivered_number && !m.copy.empty())) {
        const size_t need = size_t(found->w) * size_t(found->h) * 4;
        if (m.copy.size() < need) {
            try {
                m.copy.resize(need);
            } catch (...) {
                SDL_UnlockMutex(m.mutex);
                return false;
            }
        }
        std::memcpy(m.copy.data(), found->pixels, need);
        m.delivered_movie = found->movie, m.delivered_number = found->number;
        ++m.generation;
        out->w = found->w, out->h = found->h;
    } else {
        out->w = found->w, out->h = found->h;
    }
    out->pixels = reinterpret_cast<const uint32_t*>(m.copy.data());
    out->generation = m.generation;
    s_hd_frames.fetch_add(1, std::memory_order_relaxed);
    SDL_UnlockMutex(m.mutex);
    return true;
}

void gpu_fmv_hd_reset_tracking() {
    if (!m.mutex) return reset_tracking();
    SDL_LockMutex(m.mutex);
    reset_tracking();
    SDL_UnlockMutex(m.mutex);
}

void gpu_fmv_hd_shutdown() {
    m.enabled = false;
    if (m.mutex) {
        SDL_LockMutex(m.mutex);
        m.stop = true;
        SDL_BroadcastCondition(m.cond);
        SDL_UnlockMutex(m.mutex);
    }
    for (SDL_Thread*& t : m.workers) {
        if (t) SDL_WaitThread(t, nullptr);
        t = nullptr;
    }
    m.workers_started = false;
    for (Slot& s : m.slots) {
        std::free(s.pixels);
        s = Slot{};
    }
    m.movies.clear();
    m.fp_bytes = 0;
    std::vector<uint8_t>().swap(m.copy);
    if (m.cond) SDL_DestroyCondition(m.cond);
    if (m.mutex) SDL_DestroyMutex(m.mutex);
    m.cond = nullptr;
    m.mutex = nullptr;
    m.started = false;
    m.stop = false;
    m.use_counter = m.budget_used = 0;
    reset_tracking();
    m.have_prev = false;
    m.prev = FmvHdQuery{};
    m.last_w = m.last_h = 0;
    m.best_dist = kNoDist;
    m.best_frame = -1;
}

void gpu_fmv_hd_stats(uint64_t* hd_frames, uint64_t* queries, uint64_t* misses) {
    if (hd_frames) *hd_frames = s_hd_frames.load();
    if (queries) *queries = s_queries.load();
    if (misses) *misses = s_misses.load();
}

int gpu_fmv_hd_debug_json(char* buffer, size_t size) {
    const int dy = m.cur_movie >= 0 && m.cur_movie < int(m.movies.size()) ? m.movies[size_t(m.cur_movie)].dy : 0;
    char tmp[1];
    return std::snprintf(buffer && size ? buffer : tmp, buffer && size ? size : 1,
                         "\"init\":%d,\"enabled\":%d,\"movies\":%d,\"queries\":%llu,\"hd_frames\":%llu,"
                         "\"misses\":%llu,\"last_src\":[%d,%d],\"last_best_dist\":%u,\"last_best_frame\":%d,"
                         "\"cur_src\":%d,\"dy\":%d,\"guest_cycle\":%llu,\"epoch\":%llu,\"stream_generation\":%llu,"
                         "\"stream_lba\":%d,\"delivered_lba\":%d,\"decode_serial\":%u",
                         m.started ? 1 : 0, m.enabled ? 1 : 0, int(m.movies.size()),
                         (unsigned long long)s_queries.load(), (unsigned long long)s_hd_frames.load(),
                         (unsigned long long)s_misses.load(), m.last_w, m.last_h, m.best_dist, m.best_frame,
                         m.cur_frame, dy, (unsigned long long)m.prev.guest_cycle, (unsigned long long)m.prev.epoch,
                         (unsigned long long)m.prev.stream_generation, m.prev.stream_lba, m.prev.delivered_lba,
                         m.prev.decode_serial);
}

void gpu_fmv_hd_set_decoder_for_test(FmvHdDecodeFn fn) { s_decoder = fn; }

int gpu_fmv_hd_wait_idle_for_test(int timeout_ms) {
    const uint64_t end = SDL_GetTicks() + uint64_t(std::max(timeout_ms, 0));
    for (;;) {
        bool busy = false;
        if (m.mutex) {
            SDL_LockMutex(m.mutex);
            for (const Slot& s : m.slots) busy = busy || s.state == kQueued || s.state == kDecoding;
            SDL_UnlockMutex(m.mutex);
        }
        if (!busy) return 1;
        if (SDL_GetTicks() >= end) return 0;
        SDL_Delay(1);
    }
}

int gpu_fmv_hd_movie_count() { return int(m.movies.size()); }
uint64_t gpu_fmv_hd_files_opened() { return s_files_opened.load(); }
