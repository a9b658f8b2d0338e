#include "support/disc_images.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "support/child_env.h"

namespace fs = std::filesystem;

namespace kxtest {
namespace {

uint8_t bcd(uint32_t v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); }

void put_header(std::vector<uint8_t>& s, uint32_t lba, uint8_t mode) {
    s[0] = 0x00;
    for (int i = 1; i <= 10; ++i) s[i] = 0xFF;
    s[11] = 0x00;
    const uint32_t f = lba + 150;
    s[12] = bcd(f / 4500);
    s[13] = bcd((f / 75) % 60);
    s[14] = bcd(f % 75);
    s[15] = mode;
}

}  // namespace

std::vector<uint8_t> user_data(uint32_t tag) {
    std::vector<uint8_t> d(2048);
    d[0] = static_cast<uint8_t>(tag);
    d[1] = static_cast<uint8_t>(tag >> 8);
    d[2] = static_cast<uint8_t>(tag >> 16);
    d[3] = static_cast<uint8_t>(tag >> 24);
    for (std::size_t i = 4; i < d.size(); ++i) d[i] = static_cast<uint8_t>(tag * 31 + i * 7);
    return d;
}

std::vector<uint8_t> raw_mode2_sector(uint32_t lba, uint32_t tag) {
    std::vector<uint8_t> s(2352, 0);
    put_header(s, lba, 2);
    // Subheader (file, channel, submode data, coding), written twice.
    const uint8_t sub[4] = {0, 0, 0x08, 0};
    for (int i = 0; i < 4; ++i) s[16 + i] = s[20 + i] = sub[i];
    const std::vector<uint8_t> d = user_data(tag);
    std::copy(d.begin(), d.end(), s.begin() + 24);
    return s;
}

std::vector<uint8_t> raw_mode1_sector(uint32_t lba, uint32_t tag) {
    std::vector<uint8_t> s(2352, 0);
    put_header(s, lba, 1);
    const std::vector<uint8_t> d = user_data(tag);
    std::copy(d.begin(), d.end(), s.begin() + 16);
    return s;
}

std::vector<uint8_t> audio_sector(uint32_t tag) {
    std::vector<uint8_t> s(2352);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(tag * 13 + i * 3 + (i >> 4));
    return s;
}

std::vector<uint8_t> volume_descriptor(const std::string& volume_id, uint32_t root_lba,
                                       uint32_t root_size) {
    std::vector<uint8_t> d(2048, 0);
    d[0] = 1;
    std::copy_n("CD001", 5, d.begin() + 1);
    d[6] = 1;
    for (int i = 40; i < 72; ++i) d[i] = ' ';
    for (std::size_t i = 0; i < volume_id.size() && i < 32; ++i) d[40 + i] = volume_id[i];
    for (int i = 0; i < 4; ++i) {
        d[158 + i] = static_cast<uint8_t>(root_lba >> (8 * i));
        d[166 + i] = static_cast<uint8_t>(root_size >> (8 * i));
    }
    return d;
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_raw_data_file(const fs::path& path, uint32_t file, uint32_t count, bool with_pvd) {
    std::vector<uint8_t> all;
    all.reserve(std::size_t{count} * 2352);
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> s = raw_mode2_sector(i, sector_tag(file, i));
        if (with_pvd && i == 16) {
            const std::vector<uint8_t> pvd = volume_descriptor("KX TEST DISC", 22, 2048);
            std::copy(pvd.begin(), pvd.end(), s.begin() + 24);
        }
        all.insert(all.end(), s.begin(), s.end());
    }
    write_bytes(path, all);
}

void write_cooked_file(const fs::path& path, uint32_t file, uint32_t count, bool with_pvd) {
    std::vector<uint8_t> all;
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> d = user_data(sector_tag(file, i));
        if (with_pvd && i == 16) d = volume_descriptor("KX TEST DISC", 22, 2048);
        all.insert(all.end(), d.begin(), d.end());
    }
    write_bytes(path, all);
}

void write_audio_file(const fs::path& path, uint32_t file, uint32_t count) {
    std::vector<uint8_t> all;
    for (uint32_t i = 0; i < count; ++i) {
        const std::vector<uint8_t> s = audio_sector(sector_tag(file, i));
        all.insert(all.end(), s.begin(), s.end());
    }
    write_bytes(path, all);
}

std::string find_program(const std::string& name) {
    const char* env_path = std::getenv("PATH");
    std::string paths = env_path ? env_path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= paths.size()) {
        std::size_t end = paths.find(':', start);
        if (end == std::string::npos) end = paths.size();
        const fs::path candidate = fs::path(paths.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return {};
}

bool run_program(const std::string& exe, const std::vector<std::string>& args) {
    if (exe.empty()) return false;
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ChildEnv child;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), child.envp());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string find_chdman() { return find_program("chdman"); }

bool run_chdman(const std::vector<std::string>& args) { return run_program(find_chdman(), args); }

namespace {

void put_both16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
    at[2] = static_cast<uint8_t>(v >> 8);
    at[3] = static_cast<uint8_t>(v);
}

void put_both32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(v >> (8 * i));
        at[7 - i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

uint32_t sectors_for(std::size_t bytes) { return static_cast<uint32_t>((bytes + 2047) / 2048); }

}  // namespace

std::vector<uint8_t> directory_record(const std::string& identifier, uint32_t lba, uint32_t size,
                                      bool directory) {
    const std::size_t id = identifier.size();
    std::vector<uint8_t> r(33 + id + ((33 + id) % 2), 0);
    r[0] = static_cast<uint8_t>(r.size());
    put_both32(&r[2], lba);
    put_both32(&r[10], size);
    r[18] = 99;  // 1999-01-01
    r[19] = 1;
    r[20] = 1;
    r[25] = directory ? 0x02 : 0x00;
    put_both16(&r[28], 1);
    r[32] = static_cast<uint8_t>(id);
    std::memcpy(&r[33], identifier.data(), id);
    return r;
}

struct IsoBuilder::Node {
    std::string name;  // as stored, without ";1"
    std::string path;  // as added
    bool directory = false;
    std::vector<uint8_t> data;
    std::vector<std::shared_ptr<Node>> children;
    Node* parent = nullptr;
    uint32_t lba = 0;
    uint32_t size = 0;

    std::string identifier() const { return directory ? name : name + ";1"; }
};

IsoBuilder::IsoBuilder(std::string volume_id)
    : volume_id_(std::move(volume_id)), root_(std::make_shared<Node>()) {
    root_->directory = true;
}

IsoBuilder::Node& IsoBuilder::node_for(const std::string& path, bool directory) {
    Node* at = root_.get();
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        const bool last = end == std::string::npos;
        if (last) end = path.size();
        const std::string part = path.substr(start, end - start);
        const bool want_dir = !last || directory;
        Node* next = nullptr;
        for (auto& c : at->children) {
            if (c->name == part) next = c.get();
        }
        if (!next) {
            auto n = std::make_shared<Node>();
            n->name = part;
            n->path = path.substr(0, end);
            n->directory = want_dir;
            n->parent = at;
            next = n.get();
            at->children.push_back(std::move(n));
            std::sort(at->children.begin(), at->children.end(),
                      [](const auto& a, const auto& b) { return a->name < b->name; });
        }
        at = next;
        start = end + 1;
    }
    return *at;
}

IsoBuilder& IsoBuilder::add_file(const std::string& path, std::vector<uint8_t> data) {
    node_for(path, false).data = std::move(data);
    return *this;
}

IsoBuilder& IsoBuilder::add_text(const std::string& path, const std::string& text) {
    return add_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

IsoBuilder& IsoBuilder::add_directory(const std::string& path) {
    node_for(path, true);
    return *this;
}

IsoBuilder& IsoBuilder::pad_to(uint32_t sectors) {
    pad_to_ = sectors;
    return *this;
}

IsoImage IsoBuilder::build() const {
    // Directories breadth first, root first; then the files in the same order.
    std::vector<Node*> dirs;
    std::vector<Node*> files;
    std::deque<Node*> queue{root_.get()};
    while (!queue.empty()) {
        Node* n = queue.front();
        queue.pop_front();
        if (!n->directory) {
            files.push_back(n);
            continue;
        }
        dirs.push_back(n);
        for (auto& c : n->children) queue.push_back(c.get());
    }
    // Records of one directory, packed so that none crosses a sector.
    auto pack = [](const Node& dir, const std::function<void(std::size_t, const std::vector<uint8_t>&)>& put) {
        std::size_t pos = 0;
        auto place = [&](const std::vector<uint8_t>& r) {
            if (pos % 2048 + r.size() > 2048) pos = (pos / 2048 + 1) * 2048;
            put(pos, r);
            pos += r.size();
        };
        const Node& parent = dir.parent ? *dir.parent : dir;
        place(directory_record(std::string(1, '\0'), dir.lba, dir.size, true));
        place(directory_record(std::string(1, '\1'), parent.lba, parent.size, true));
        for (const auto& c : dir.children) place(directory_record(c->identifier(), c->lba, c->size, c->directory));
        return pos;
    };
    uint32_t next = 18;
    for (Node* d : dirs) {
        const std::size_t bytes = pack(*d, [](std::size_t, const std::vector<uint8_t>&) {});
        d->size = sectors_for(bytes) * 2048;
        d->lba = next;
        next += d->size / 2048;
    }
    for (Node* f : files) {
        f->size = static_cast<uint32_t>(f->data.size());
        f->lba = next;
        next += sectors_for(f->data.size());
    }
    const uint32_t total = std::max(next, pad_to_);

    IsoImage image;
    image.user.assign(std::size_t{total} * 2048, 0);
    image.root_lba = root_->lba;
    image.root_size = root_->size;
    std::vector<uint8_t> pvd = volume_descriptor(volume_id_, root_->lba, root_->size);
    put_both32(&pvd[80], total);
    put_both16(&pvd[120], 1);
    put_both16(&pvd[124], 1);
    put_both16(&pvd[128], 2048);
    const std::vector<uint8_t> root_record = directory_record(std::string(1, '\0'), root_->lba, root_->size, true);
    std::copy(root_record.begin(), root_record.end(), pvd.begin() + 156);
    std::copy(pvd.begin(), pvd.end(), image.sector(16));
    uint8_t* term = image.sector(17);
    term[0] = 255;
    std::memcpy(term + 1, "CD001", 5);
    term[6] = 1;
    for (Node* d : dirs) {
        uint8_t* base = image.sector(d->lba);
        pack(*d, [&](std::size_t pos, const std::vector<uint8_t>& r) { std::memcpy(base + pos, r.data(), r.size()); });
        if (d != root_.get()) {
            image.lba[d->path] = d->lba;
            image.size[d->path] = d->size;
        }
    }
    for (Node* f : files) {
        if (!f->data.empty()) std::memcpy(image.sector(f->lba), f->data.data(), f->data.size());
        image.lba[f->path] = f->lba;
        image.size[f->path] = f->size;
    }
    return image;
}

std::vector<uint8_t> raw_mode2_from_user(uint32_t lba, const uint8_t* user2048) {
    std::vector<uint8_t> s = raw_mode2_sector(lba, 0);
    std::memcpy(s.data() + 24, user2048, 2048);
    return s;
}

void write_raw_image(const fs::path& path, const std::vector<uint8_t>& user, int mode) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const uint32_t count = static_cast<uint32_t>(user.size() / 2048);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* data = user.data() + std::size_t{i} * 2048;
        std::vector<uint8_t> s;
        if (mode == 1) {
            s = raw_mode1_sector(i, 0);
            std::memcpy(s.data() + 16, data, 2048);
        } else {
            s = raw_mode2_from_user(i, data);
        }
        out.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> psx_exe(uint32_t body_bytes, uint32_t tag) {
    std::vector<uint8_t> exe(2048 + std::size_t{body_bytes}, 0);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    auto put32 = [&](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) exe[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(0x10, 0x80010000u);
    put32(0x18, 0x80010000u);
    put32(0x1C, body_bytes);
    put32(0x30, 0x801FFFF0u);
    static const char kMarker[] = "Sony Computer Entertainment Inc. for North America area";
    std::memcpy(exe.data() + 0x4C, kMarker, sizeof kMarker - 1);
    for (std::size_t i = 2048; i < exe.size(); ++i)
        exe[i] = static_cast<uint8_t>(tag * 17 + i * 5 + (i >> 11));
    return exe;
}

}  // namespace kxtest
