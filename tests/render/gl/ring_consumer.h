// A consumer thread of the render command ring for tests: it executes
// published records as the render thread will and keeps what it saw.
#pragma once
#include "render/gl/gl_ring.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

struct SeenRecord {
    int op, mode;
    uint32_t payload_bytes, seq;
    std::vector<uint8_t> payload;
};

class RingConsumer {
public:
    // Starts the ring without the render thread; this thread starts only with
    // run().
    bool start(uint64_t bytes, int max_frames = 8) {
        kxgl::RenderRingConfig cfg{bytes, max_frames, &RingConsumer::exec, &RingConsumer::ctx, this, nullptr};
        return kxgl::rt_start_manual(cfg) == 1;
    }
    void run() {
        stop_ = false;
        thread_ = std::thread([this] {
            while (!stop_.load())
                if (!kxgl::rt_consume(64)) kxgl::rt_consumer_wait(1000000);
        });
    }
    void halt() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    ~RingConsumer() {
        halt();
        kxgl::rt_stop();
    }
    std::vector<SeenRecord> take() {
        std::lock_guard<std::mutex> lock(mu_);
        return std::exchange(seen_, {});
    }
    // Without keeping payloads (large uploads).
    bool keep_payloads = true;

private:
    static void exec(void* user, const kxgl::RingRecordHeader* h, const uint8_t* p) {
        auto* self = static_cast<RingConsumer*>(user);
        SeenRecord r{h->op, h->mode, h->payload, h->seq, {}};
        if (self->keep_payloads) r.payload.assign(p, p + h->payload);
        std::lock_guard<std::mutex> lock(self->mu_);
        self->seen_.push_back(std::move(r));
    }
    static void ctx(void*, int) {}
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<SeenRecord> seen_;
};
