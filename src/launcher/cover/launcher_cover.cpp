#include "launcher/cover/launcher_cover.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/file_util.h"
#include "config/player_settings.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/rom_patch.h"
#include "launcher/screens/launcher_assets.h"
#include "launcher/screens/launcher_game_panel.h"
#include "launcher/screens/launcher_screens.h"

extern char** environ;

const char* g_launcher_cover_curl = "/usr/bin/curl";

namespace {

constexpr size_t kUrlMax = 160;
constexpr size_t kDestinationMax = 1024;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool read_file(const char* path, std::string& out, size_t max) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    out.clear();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out.append(buf, n);
        if (out.size() > max) break;
    }
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The frame size of a baseline, extended or progressive JPEG.
bool jpeg_size(const uint8_t* d, size_t n, int* w, int* h) {
    size_t pos = 2;
    for (int markers = 0; markers < 4096; ++markers) {
        if (pos + 2 > n || d[pos] != 0xFF) return false;
        const uint8_t code = d[pos + 1];
        if (code == 0xFF) {
            pos += 1;
            continue;
        }
        if (code == 0x00 || code == 0xD8 || code == 0xD9 || code == 0xDA) return false;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (pos + 4 > n) return false;
        const uint32_t len = be16(d + pos + 2);
        if (len < 2 || pos + 2 + len > n) return false;
        const uint8_t* seg = d + pos + 4;
        if (code == 0xC0 || code == 0xC1 || code == 0xC2) {
            if (len < 8) return false;
            const uint32_t comps = seg[5];
            if (comps < 1 || comps > 4 || len != 8 + 3 * comps) return false;
            *h = int(be16(seg + 1));
            *w = int(be16(seg + 3));
            return true;
        }
        if ((code >= 0xC3 && code <= 0xCF) && code != 0xC4 && code != 0xC8 && code != 0xCC) return false;
        pos += 2 + len;
    }
    return false;
}

// The part file replaces the target only through a rename; a target in the
// way is removed once and the rename tried again.
bool replace_with(const std::string& part, const char* path) {
    if (std::rename(part.c_str(), path) == 0) return true;
    std::remove(path);
    if (std::rename(part.c_str(), path) == 0) return true;
    std::remove(part.c_str());
    return false;
}

bool write_whole(const char* path, const std::vector<uint8_t>& bytes) {
    if (!path || !*path || std::strlen(path) >= 1100) return false;
    return base_write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
void put32be(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

// --- Job -----------------------------------------------------------------------

struct CoverJob {
    char serials[4][16] = {};
    int serial_count = 0;
    std::string destination;
    LauncherCoverFetcher fetcher = nullptr;
    void* context = nullptr;
    char found[16] = {};
    int result = 0;
    int state = 0;
    int finished = 0;
};
std::mutex s_job_mutex;
CoverJob s_job;

void job_worker() {
    // Nothing else writes the request fields while the state is running.
    const char* texts[4];
    for (int i = 0; i < s_job.serial_count; ++i) texts[i] = s_job.serials[i];
    char found[16] = "";
    const int result = launcher_cover_fetch_sync(texts, s_job.serial_count, s_job.destination.c_str(), s_job.fetcher,
                                                 s_job.context, found);
    std::lock_guard<std::mutex> lock(s_job_mutex);
    s_job.result = result;
    std::memcpy(s_job.found, found, sizeof found);
    s_job.state = 2;
    s_job.finished = 1;
}

}  // namespace

extern "C" {

int launcher_cover_serial(const char* text, char* out) {
    if (out) out[0] = '\0';
    if (!text) return 0;
    const char* p = text;
    char letters[4];
    for (int i = 0; i < 4; ++i, ++p) {
        if (!is_alpha(*p)) return 0;
        letters[i] = upper(*p);
    }
    if (*p == '_' || *p == '-') ++p;
    char digits[5];
    for (int i = 0; i < 5; ++i, ++p) {
        if (!is_digit(*p)) return 0;
        digits[i] = *p;
        if (i == 2 && p[1] == '.') ++p;
    }
    if (*p) return 0;
    if (out) std::snprintf(out, 11, "%.4s-%.5s", letters, digits);
    return 1;
}

namespace {

constexpr char kDefaultEndpoint[] = "https://raw.githubusercontent.com/xlenore/psx-covers";
std::mutex s_endpoint_mu;
std::string s_endpoint = kDefaultEndpoint;

}  // namespace

const char* launcher_cover_default_endpoint(void) { return kDefaultEndpoint; }

const char* launcher_cover_endpoint(void) {
    std::lock_guard<std::mutex> lock(s_endpoint_mu);
    // The text stays valid: it changes only when settings are applied, on the
    // launcher's thread, never while a caller holds it across a frame.
    return s_endpoint.c_str();
}

int launcher_cover_set_endpoint(const char* base) {
    const bool reset = !base || !*base;
    const KestrixV4::PlayerSettingSpec* row = KestrixV4::player_setting_named("launcher.cover_server");
    if (!reset && (!row || !KestrixV4::player_setting_valid(*row, base))) return 0;
    std::lock_guard<std::mutex> lock(s_endpoint_mu);
    s_endpoint = reset ? kDefaultEndpoint : base;
    return 1;
}

int launcher_cover_url(const char* text, char* buffer, size_t size) {
    if (buffer && size) buffer[0] = '\0';
    char serial[11];
    if (!buffer || !launcher_cover_serial(text, serial)) return 0;
    std::string url;
    {
        std::lock_guard<std::mutex> lock(s_endpoint_mu);
        url = s_endpoint + "/main/covers/default/" + serial + ".jpg";
    }
    if (url.size() >= kUrlMax || url.size() >= size) return 0;
    std::memcpy(buffer, url.c_str(), url.size() + 1);
    return 1;
}

int launcher_cover_check_file(const char* path, int* width, int* height) {
    if (width) *width = 0;
    if (height) *height = 0;
    std::string data;
    if (!path || !*path || !read_file(path, data, 8388608)) return 0;
    if (data.size() < 1024 || data.size() > 8388608) return 0;
    const auto* d = reinterpret_cast<const uint8_t*>(data.data());
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    int w = 0, h = 0;
    if (std::memcmp(d, kPng, 8) == 0) {
        if (be32(d + 8) != 13 || std::memcmp(d + 12, "IHDR", 4) != 0) return 0;
        const uint32_t pw = be32(d + 16), ph = be32(d + 20);
        if (pw > 65535 || ph > 65535) return 0;
        w = int(pw), h = int(ph);
    } else if (d[0] == 0xFF && d[1] == 0xD8) {
        if (!jpeg_size(d, data.size(), &w, &h)) return 0;
    } else {
        return 0;
    }
    if (w < 64 || w > 4096 || h < 64 || h > 4096) return 0;
    if (width) *width = w;
    if (height) *height = h;
    return 1;
}

int launcher_cover_tool_available(void) {
    struct stat st {};
    return g_launcher_cover_curl && ::stat(g_launcher_cover_curl, &st) == 0 && S_ISREG(st.st_mode) &&
                   ::access(g_launcher_cover_curl, X_OK) == 0
               ? 1
               : 0;
}

int launcher_cover_fetch_curl(void*, const char* url, const char* destination) {
    if (!launcher_cover_tool_available()) return 3;
    static const char kScheme[] = "https://";
    if (!url || std::strncmp(url, kScheme, 8) != 0 || !url[8] || std::strlen(url) >= kUrlMax) return 2;
    // Only a plain address reaches curl: no query, no globbing, no options.
    for (const char* p = url + 8; *p; ++p)
        if (!is_alpha(*p) && !is_digit(*p) && !std::strchr("-./_", *p)) return 2;
    if (!destination || !*destination || std::strlen(destination) >= 1040) return 2;

    const std::string code = std::string(destination) + ".code";
    std::remove(destination);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, code.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // "-q" first: no curlrc can switch off the certificate check ("insecure")
    // or add options; HTTPS only, redirects included.
    const char* argv[] = {"curl", "-q", "-s", "-S", "-L", "--max-time", "20", "--proto", "=https", "--proto-redir",
                          "=https", "-o", destination, "-w", "%{http_code}", url, nullptr};
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, g_launcher_cover_curl, &fa, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    bool ran_ok = false;
    if (spawned == 0) {
        int status = 0;
        pid_t done = 0;
        for (int polls = 0; polls < 600; ++polls) {
            done = ::waitpid(pid, &status, WNOHANG);
            if (done != 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (done == 0) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        } else if (done == pid) {
            ran_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    char buf[9] = "";
    size_t got = 0;
    if (FILE* f = std::fopen(code.c_str(), "rb")) {
        got = std::fread(buf, 1, 8, f);
        std::fclose(f);
    }
    std::remove(code.c_str());
    if (got < 3 || !is_digit(buf[0]) || !is_digit(buf[1]) || !is_digit(buf[2]) || (got > 3 && is_digit(buf[3]))) {
        std::remove(destination);
        return 2;
    }
    const int http = (buf[0] - '0') * 100 + (buf[1] - '0') * 10 + (buf[2] - '0');
    if (ran_ok && http == 200) return 0;
    std::remove(destination);
    return ran_ok && http == 404 ? 1 : 2;
}

int launcher_cover_fetch_sync(const char* const* serials, int count, const char* destination,
                              LauncherCoverFetcher fetcher, void* context, char* found) {
    if (found) found[0] = '\0';
    if (!destination || !*destination || std::strlen(destination) > kDestinationMax) return 8;
    if (!serials || count <= 0) return 6;
    if (!fetcher) fetcher = launcher_cover_fetch_curl;
    const std::string part = std::string(destination) + ".part";
    std::vector<std::string> seen;
    int attempts = 0;
    bool bad_picture = false, failed = false, no_tool = false;
    for (int i = 0; i < count; ++i) {
        char serial[11], url[kUrlMax];
        if (!serials[i] || !launcher_cover_serial(serials[i], serial)) continue;
        if (std::find(seen.begin(), seen.end(), serial) != seen.end()) continue;
        seen.emplace_back(serial);
        if (!launcher_cover_url(serial, url, sizeof url)) continue;
        std::remove(part.c_str());
        const int r = fetcher(context, url, part.c_str());
        ++attempts;
        if (r == 0) {
            if (launcher_cover_check_file(part.c_str(), nullptr, nullptr)) {
                if (!replace_with(part, destination)) return 8;
                if (found) std::snprintf(found, 16, "%s", serial);
                return 2;
            }
            bad_picture = true;
        } else if (r == 3) {
            no_tool = true;
        } else if (r != 1) {
            failed = true;
        }
        std::remove(part.c_str());
        if (no_tool) break;
    }
    if (attempts == 0) return 6;
    if (bad_picture) return 5;
    if (failed) return 4;
    if (no_tool) return 7;
    return 3;
}

int launcher_cover_job_start(const char* const* serials, int count, const char* destination,
                             LauncherCoverFetcher fetcher, void* context) {
    if (!destination || !*destination || std::strlen(destination) > kDestinationMax) return 0;
    {
        std::lock_guard<std::mutex> lock(s_job_mutex);
        if (s_job.state == 1) return 0;
        s_job.serial_count = 0;
        for (int i = 0; serials && i < count && s_job.serial_count < 4; ++i) {
            char serial[11];
            if (!serials[i] || !launcher_cover_serial(serials[i], serial)) continue;
            bool dup = false;
            for (int k = 0; k < s_job.serial_count; ++k) dup = dup || std::strcmp(s_job.serials[k], serial) == 0;
            if (!dup) std::snprintf(s_job.serials[s_job.serial_count++], 16, "%s", serial);
        }
        s_job.destination = destination;
        s_job.fetcher = fetcher;
        s_job.context = context;
        s_job.found[0] = '\0';
        s_job.result = 1;
        s_job.state = 1;
        s_job.finished = 0;
    }
    try {
        std::thread(job_worker).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(s_job_mutex);
        s_job.state = 0;
        return 0;
    }
    return 1;
}

int launcher_cover_job_poll(char* found) {
    if (found) found[0] = '\0';
    std::lock_guard<std::mutex> lock(s_job_mutex);
    if (s_job.state != 2) return s_job.state;
    if (found) std::memcpy(found, s_job.found, sizeof s_job.found);
    return s_job.result;
}

int launcher_cover_job_take_finished(void) {
    std::lock_guard<std::mutex> lock(s_job_mutex);
    const int f = s_job.finished;
    s_job.finished = 0;
    return f;
}

const char* launcher_cover_state_text(int result) {
    switch (result) {
    case 1: return "Fetching the cover...";
    case 2: return "Cover saved.";
    case 3: return "No cover for this disc at the source.";
    case 4: return "The cover could not be fetched (no network?).";
    case 5: return "The file that came back is not a picture.";
    case 6: return "This disc has no serial to look up.";
    case 7: return "This system has no curl to fetch the cover with.";
    case 8: return "The cover could not be saved in the game folder.";
    default: return "";
    }
}

// --- Icon ----------------------------------------------------------------------

void launcher_icon_square(const uint8_t* rgba, int width, int height, int side, int pixel_art, uint8_t* out) {
    if (!out || side <= 0) return;
    std::memset(out, 0, size_t(side) * size_t(side) * 4);
    if (!rgba || width <= 0 || height <= 0) return;
    int fw, fh;
    if (width < height) {
        fw = int((int64_t(side) * width + height / 2) / height), fh = side;
    } else {
        fw = side, fh = int((int64_t(side) * height + width / 2) / width);
    }
    fw = std::max(fw, 1), fh = std::max(fh, 1);
    const int ox = (side - fw) / 2, oy = (side - fh) / 2;
    auto dst = [&](int x, int y) { return out + (size_t(oy + y) * size_t(side) + size_t(ox + x)) * 4; };
    auto src = [&](int x, int y) { return rgba + (size_t(y) * size_t(width) + size_t(x)) * 4; };
    auto store = [](uint8_t* d, const double c[3], double wa, double w) {
        if (w <= 0 || wa <= 0) return;  // already transparent black
        for (int k = 0; k < 3; ++k) d[k] = uint8_t(std::clamp(c[k] / wa + 0.5, 0.0, 255.0));
        d[3] = uint8_t(std::clamp(wa / w + 0.5, 0.0, 255.0));
    };

    if (pixel_art) {
        for (int y = 0; y < fh; ++y) {
            const int sy = int(int64_t(height) * (2 * y + 1) / (2 * int64_t(fh)));
            for (int x = 0; x < fw; ++x) {
                const int sx = int(int64_t(width) * (2 * x + 1) / (2 * int64_t(fw)));
                std::memcpy(dst(x, y), src(std::min(sx, width - 1), std::min(sy, height - 1)), 4);
            }
        }
        return;
    }
    if (fw < width || fh < height) {
        // Area average; the horizontal spans and weights are the same for every row.
        std::vector<int> xs0(size_t(fw) + 1), xs1(size_t(fw) + 1);
        std::vector<std::vector<double>> wx(static_cast<size_t>(fw));
        for (int x = 0; x < fw; ++x) {
            const double a = double(width) * x / fw, b = double(width) * (x + 1) / fw;
            const int s0 = int(std::floor(a)), s1 = std::min(width, int(std::ceil(b)));
            xs0[size_t(x)] = s0, xs1[size_t(x)] = s1;
            for (int s = s0; s < s1; ++s) wx[size_t(x)].push_back(std::min(double(s + 1), b) - std::max(double(s), a));
        }
        std::vector<double> acc(size_t(fw) * 5);
        for (int y = 0; y < fh; ++y) {
            std::fill(acc.begin(), acc.end(), 0.0);
            const double a = double(height) * y / fh, b = double(height) * (y + 1) / fh;
            const int t0 = int(std::floor(a)), t1 = std::min(height, int(std::ceil(b)));
            for (int t = t0; t < t1; ++t) {
                const double wy = std::min(double(t + 1), b) - std::max(double(t), a);
                if (wy <= 0) continue;
                const uint8_t* row = src(0, t);
                for (int x = 0; x < fw; ++x) {
                    // The row's sums first; its weight applies once.
                    const double* w = wx[size_t(x)].data();
                    double r0 = 0, r1 = 0, r2 = 0, ra = 0, rw = 0;
                    for (int s = xs0[size_t(x)], i = 0; s < xs1[size_t(x)]; ++s, ++i) {
                        const uint8_t* p = row + size_t(s) * 4;
                        const double wa = w[i] * p[3];
                        r0 += wa * p[0], r1 += wa * p[1], r2 += wa * p[2], ra += wa, rw += w[i];
                    }
                    double* c = &acc[size_t(x) * 5];
                    c[0] += wy * r0, c[1] += wy * r1, c[2] += wy * r2, c[3] += wy * ra, c[4] += wy * rw;
                }
            }
            for (int x = 0; x < fw; ++x) store(dst(x, y), &acc[size_t(x) * 5], acc[size_t(x) * 5 + 3], acc[size_t(x) * 5 + 4]);
        }
        return;
    }
    for (int y = 0; y < fh; ++y) {
        const double sy = std::clamp((y + 0.5) * height / fh - 0.5, 0.0, double(height - 1));
        const int y0 = int(sy), y1 = std::min(y0 + 1, height - 1);
        const double fy = sy - y0;
        for (int x = 0; x < fw; ++x) {
            const double sx = std::clamp((x + 0.5) * width / fw - 0.5, 0.0, double(width - 1));
            const int x0 = int(sx), x1 = std::min(x0 + 1, width - 1);
            const double fx = sx - x0;
            const struct {
                int x, y;
                double w;
            } taps[4] = {{x0, y0, (1 - fx) * (1 - fy)}, {x1, y0, fx * (1 - fy)}, {x0, y1, (1 - fx) * fy}, {x1, y1, fx * fy}};
            double c[3] = {0, 0, 0}, wa = 0, w = 0;
            for (const auto& t : taps) {
                const uint8_t* p = src(t.x, t.y);
                const double a = t.w * p[3];
                c[0] += a * p[0], c[1] += a * p[1], c[2] += a * p[2], wa += a, w += t.w;
            }
            store(dst(x, y), c, wa, w);
        }
    }
}

int launcher_icon_write_ico(const char* path, const uint8_t* rgba, int width, int height, int pixel_art) {
    if (!path || !rgba || width <= 0 || height <= 0) return 0;
    static const int kSides[4] = {16, 32, 48, 256};
    std::vector<uint8_t> f;
    f.reserve(285478);
    put16(f, 0), put16(f, 1), put16(f, 4);
    uint32_t offset = 6 + 4 * 16;
    for (const int side : kSides) {
        const uint32_t mask_row = 4 * uint32_t((side + 31) / 32);
        const uint32_t size = 40 + uint32_t(side * side * 4) + uint32_t(side) * mask_row;
        f.push_back(uint8_t(side == 256 ? 0 : side));
        f.push_back(uint8_t(side == 256 ? 0 : side));
        f.push_back(0), f.push_back(0);
        put16(f, 1), put16(f, 32), put32(f, size), put32(f, offset);
        offset += size;
    }
    std::vector<uint8_t> px;
    for (const int side : kSides) {
        px.assign(size_t(side) * size_t(side) * 4, 0);
        launcher_icon_square(rgba, width, height, side, pixel_art, px.data());
        const uint32_t mask_row = 4 * uint32_t((side + 31) / 32);
        put32(f, 40), put32(f, uint32_t(side)), put32(f, uint32_t(2 * side)), put16(f, 1), put16(f, 32), put32(f, 0);
        put32(f, uint32_t(side * side * 4) + uint32_t(side) * mask_row);
        for (int i = 0; i < 4; ++i) put32(f, 0);
        for (int y = side - 1; y >= 0; --y)
            for (int x = 0; x < side; ++x) {
                const uint8_t* p = &px[(size_t(y) * size_t(side) + size_t(x)) * 4];
                f.push_back(p[2]), f.push_back(p[1]), f.push_back(p[0]), f.push_back(p[3]);
            }
        for (int y = side - 1; y >= 0; --y) {
            std::vector<uint8_t> row(mask_row, 0);
            for (int x = 0; x < side; ++x)
                if (px[(size_t(y) * size_t(side) + size_t(x)) * 4 + 3] == 0) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
            f.insert(f.end(), row.begin(), row.end());
        }
    }
    return write_whole(path, f) ? 1 : 0;
}

int launcher_icon_write_png(const char* path, const uint8_t* rgba, int width, int height, int side, int pixel_art) {
    if (!path || !rgba || width <= 0 || height <= 0 || side < 1 || side > 1024) return 0;
    std::vector<uint8_t> px(size_t(side) * size_t(side) * 4);
    launcher_icon_square(rgba, width, height, side, pixel_art, px.data());
    std::vector<uint8_t> raw;
    raw.reserve(size_t(side) * (size_t(side) * 4 + 1));
    for (int y = 0; y < side; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), px.begin() + ptrdiff_t(size_t(y) * size_t(side) * 4),
                   px.begin() + ptrdiff_t(size_t(y + 1) * size_t(side) * 4));
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        z.push_back(at + n == raw.size() ? 1 : 0);
        put16(z, uint32_t(n)), put16(z, uint32_t(~n & 0xFFFF));
        z.insert(z.end(), raw.begin() + ptrdiff_t(at), raw.begin() + ptrdiff_t(at + n));
        at += n;
    } while (at < raw.size());
    uint32_t s1 = 1, s2 = 0;
    for (const uint8_t b : raw) s1 = (s1 + b) % 65521, s2 = (s2 + s1) % 65521;
    put32be(z, s2 << 16 | s1);

    std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto chunk = [&f](const char* type, const std::vector<uint8_t>& data) {
        put32be(f, uint32_t(data.size()));
        const size_t start = f.size();
        f.insert(f.end(), type, type + 4);
        f.insert(f.end(), data.begin(), data.end());
        put32be(f, didezoui_crc32_compute(f.data() + start, f.size() - start));
    };
    std::vector<uint8_t> ihdr;
    put32be(ihdr, uint32_t(side)), put32be(ihdr, uint32_t(side));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
    return write_whole(path, f) ? 1 : 0;
}

int launcher_icon_from_memcard(const char* card_path, const char* const* serials, int count, uint8_t* rgba,
                               int* block) {
    if (block) *block = 0;
    std::string file;
    if (!card_path || !*card_path || !serials || count <= 0 || !rgba || !read_file(card_path, file, 134976))
        return 0;
    if (file.size() != 131072 && file.size() != 131136 && file.size() != 134976) return 0;
    const auto* card = reinterpret_cast<const uint8_t*>(file.data()) + (file.size() - 131072);
    if (card[0] != 'M' || card[1] != 'C') return 0;
    auto reduce = [](const char* s, size_t n, std::string& out) {
        out.clear();
        for (size_t i = 0; i < n && s[i]; ++i) {
            if (!is_alpha(s[i]) && !is_digit(s[i])) continue;
            if (out.size() == 15) return false;
            out.push_back(upper(s[i]));
        }
        return true;
    };
    std::vector<std::string> wanted;
    for (int i = 0; i < count; ++i) {
        std::string w;
        if (serials[i] && reduce(serials[i], std::strlen(serials[i]), w) && !w.empty()) wanted.push_back(w);
    }
    for (int frame = 1; frame <= 15; ++frame) {
        const uint8_t* dir = card + 128 * frame;
        const uint32_t state = uint32_t(dir[0]) | uint32_t(dir[1]) << 8 | uint32_t(dir[2]) << 16 | uint32_t(dir[3]) << 24;
        if (state != 0x51) continue;
        bool named = true;
        for (int i = 10; i < 22; ++i) named = named && dir[i] != 0;
        if (!named) continue;
        std::string code;
        reduce(reinterpret_cast<const char*>(dir + 12), 10, code);
        if (std::find(wanted.begin(), wanted.end(), code) == wanted.end()) continue;
        const uint8_t* save = card + 8192 * frame;
        if (save[0] != 'S' || save[1] != 'C' || save[2] < 0x11 || save[2] > 0x13) continue;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const uint8_t b = save[128 + y * 8 + x / 2];
                const int idx = x % 2 ? b >> 4 : b & 15;
                const uint32_t c = uint32_t(save[96 + 2 * idx]) | uint32_t(save[97 + 2 * idx]) << 8;
                uint8_t* p = rgba + (y * 16 + x) * 4;
                if (c == 0) {
                    std::memset(p, 0, 4);
                    continue;
                }
                const uint32_t ch[3] = {c & 31, (c >> 5) & 31, (c >> 10) & 31};
                for (int k = 0; k < 3; ++k) p[k] = uint8_t(ch[k] << 3 | ch[k] >> 2);
                p[3] = 255;
            }
        if (block) *block = frame;
        return 1;
    }
    return 0;
}

}  // extern "C"

void icon_write(LauncherModel* m, const uint8_t* rgba, int width, int height, bool pixel_art) {
    const std::string ico = user_file(m, "launcher-icon.ico");
    const bool ok = launcher_icon_write_ico(ico.c_str(), rgba, width, height, pixel_art ? 1 : 0) != 0;
    launcher_icon_write_png(user_file(m, "launcher-icon.png").c_str(), rgba, width, height, 256, pixel_art ? 1 : 0);
    char text[160];
    if (ok) std::snprintf(text, sizeof text, "%s %s", launcher_i18n_text("Icon saved in the game folder:"), "launcher-icon.ico");
    else std::snprintf(text, sizeof text, "%s", launcher_i18n_text("The icon could not be saved in the game folder."));
    game_toast(text);
}

void cover_show(LauncherModel* m) {
    static std::string s_cover_path;
    s_cover_path = user_file(m, "launcher-cover.jpg");
    if (!launcher_cover_check_file(s_cover_path.c_str(), nullptr, nullptr)) return;
    LauncherTexture t = launcher_texture_load(s_cover_path.c_str());
    if (!t.name || t.width < 1 || t.height < 1) return;
    LauncherTexture& box = launcher_textures().boxart;
    launcher_texture_free(&box);
    box = t;
}
