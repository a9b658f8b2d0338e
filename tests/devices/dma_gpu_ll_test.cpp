// GPU linked-list walker, its start on channel 2, the CPU hold, stops and
// restarts, and the host draw windows.
#include <cstring>
#include <map>

#include "core/debug_hooks.h"
#include "core/gpu_timeline.h"
#include "core/mmio.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "gpu/gpu_vram.h"
#include "dma_test_util.h"
#include "exec/abi/psx_mod_gpu.h"

using namespace dma_test;

namespace {

constexpr uint32_t kCh2Irq = 0x00840000u;       // channel 2 enable + master

// --- The walker on its own, over a word map --------------------------------------

struct Mem {
    std::map<uint32_t, uint32_t> words;
    std::vector<Gp0Word> emitted;
    std::vector<uint32_t> begun;  // node addresses with a payload count
    bool accept = true;
    int completes = 0, error = -1;
};

uint32_t mem_read(void* ctx, uint32_t a) {
    auto& m = static_cast<Mem*>(ctx)->words;
    auto it = m.find(a);
    return it == m.end() ? 0 : it->second;
}
bool mem_begin(void* ctx, uint32_t a, uint32_t) {
    static_cast<Mem*>(ctx)->begun.push_back(a);
    return static_cast<Mem*>(ctx)->accept;
}
void mem_emit(void* ctx, uint32_t a, uint32_t w) { static_cast<Mem*>(ctx)->emitted.push_back({a, w}); }
void mem_complete(void* ctx, int error) {
    ++static_cast<Mem*>(ctx)->completes;
    static_cast<Mem*>(ctx)->error = error;
}
const GpuLinkedListOps kMemOps = {nullptr, mem_read, nullptr, mem_begin, mem_emit, mem_complete};

struct Node {
    uint32_t addr, next;
    std::vector<uint32_t> payload;
};

void lay_out(std::map<uint32_t, uint32_t>& m, const std::vector<Node>& nodes) {
    for (const Node& n : nodes) {
        m[n.addr] = (uint32_t(n.payload.size()) << 24) | n.next;
        for (size_t i = 0; i < n.payload.size(); ++i) m[n.addr + 4 + 4 * uint32_t(i)] = n.payload[i];
    }
}

std::vector<Gp0Word> expected_stream(const std::vector<Node>& nodes) {
    std::vector<Gp0Word> out;
    for (const Node& n : nodes)
        for (size_t i = 0; i < n.payload.size(); ++i) out.push_back({n.addr + 4 + 4 * uint32_t(i), n.payload[i]});
    return out;
}

TEST(GpuLinkedListWalker, CostsOneCyclePerWordRead) {
    struct Case {
        const char* name;
        std::vector<Node> nodes;
        uint32_t cycles, words, node_rank;
    } cases[] = {
        {"single end node", {{0x100, 0xFFFFFF, {}}}, 1, 1, 0},
        {"one node of three words", {{0x100, 0xFFFFFF, {1, 2, 3}}}, 4, 4, 0xFFFFFFFFu},
        {"two nodes of three words", {{0x100, 0x200, {1, 2, 3}}, {0x200, 0xFFFFFF, {4, 5, 6}}}, 8, 8, 0xFFFFFFFFu},
        {"empty nodes around a payload",
         {{0x100, 0x300, {}}, {0x300, 0x200, {7, 8}}, {0x200, 0xFFFFFF, {}}},
         5,
         5,
         1},
        {"next with bit 23 set is an address", {{0x100, 0x800000, {9}}, {0x800000, 0xFFFFFF, {10}}}, 4, 4, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t budget : {1u, 3u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(budget);
            Mem m;
            lay_out(m.words, c.nodes);
            GpuLinkedListWalker w;
            dma_gpu_ll_start(&w, c.nodes[0].addr, 0x40000);
            EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), 1u);
            uint32_t spent = 0;
            while (w.active && spent < 1000) {
                const uint32_t step = std::min(budget, dma_gpu_ll_cycles_to_event(&w));
                dma_gpu_ll_advance(&w, step, &kMemOps, &m);
                spent += step;
            }
            if (budget != 0xFFFFFFFFu) {
                EXPECT_EQ(spent, c.cycles);
            }
            EXPECT_FALSE(w.active);
            EXPECT_EQ(m.completes, 1);
            EXPECT_EQ(m.error, 0);
            EXPECT_EQ(w.words, c.words);
            EXPECT_EQ(w.nodes, uint32_t(c.nodes.size()));
            EXPECT_EQ(w.node_rank, c.node_rank);
            EXPECT_EQ(m.emitted, expected_stream(c.nodes));
            EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), kNoEvent);
        }
    }
}

TEST(GpuLinkedListWalker, RefusedNodesAndBadStates) {
    Mem m;
    lay_out(m.words, {{0x100, 0xFFFFFF, {1, 2}}});
    m.accept = false;
    GpuLinkedListWalker w;
    dma_gpu_ll_start(&w, 0x100, 0x40000);
    dma_gpu_ll_advance(&w, 2, &kMemOps, &m);
    EXPECT_TRUE(w.active) << "a refused node still costs its words";
    dma_gpu_ll_advance(&w, 1, &kMemOps, &m);
    EXPECT_FALSE(w.active);
    EXPECT_TRUE(m.emitted.empty());
    EXPECT_EQ(m.begun, std::vector<uint32_t>{0x100});

    // Nothing runs without ops, read_word or budget.
    dma_gpu_ll_start(&w, 0x100, 0x40000);
    GpuLinkedListOps no_read = kMemOps;
    no_read.read_word = nullptr;
    dma_gpu_ll_advance(&w, 10, nullptr, &m);
    dma_gpu_ll_advance(&w, 10, &no_read, &m);
    dma_gpu_ll_advance(&w, 0, &kMemOps, &m);
    EXPECT_EQ(w.words, 0u);

    w.state = 9;
    m.completes = 0;
    dma_gpu_ll_advance(&w, 5, &kMemOps, &m);
    EXPECT_FALSE(w.active);
    EXPECT_EQ(w.error, 1);
    EXPECT_EQ(m.error, 1);
    EXPECT_EQ(m.completes, 1);

    dma_gpu_ll_start(&w, 0x100, 0x40000);
    dma_gpu_ll_cancel(&w);
    EXPECT_FALSE(w.active);
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), kNoEvent);
}

TEST(GpuLinkedListWalker, HostDrawNodeScan) {
    struct Case {
        const char* name;
        std::vector<uint32_t> payload;
        bool ok;
    } cases[] = {
        {"empty", {}, true},
        {"environment commands", {0xE1000000, 0xE2000000, 0xE3000000, 0xE4000000, 0xE5000000, 0xE6000000}, true},
        {"flat triangle", {0x20000000, 0, 0, 0}, true},
        {"flat quad", {0x28000000, 0, 0, 0, 0}, true},
        {"textured triangle", {0x24000000, 0, 0, 0, 0, 0, 0}, true},
        {"gouraud textured quad", {0x3C000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"gouraud triangle then env", {0x30000000, 0, 0, 0, 0, 0, 0xE1000000}, true},
        {"polygon cut short", {0x28000000, 0, 0, 0}, false},
        {"fill rectangle", {0x02000000, 0, 0}, false},
        {"texture window is not E7", {0xE7000000}, false},
        {"line", {0x40000000, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dma_ll_host_draw_node_ok(reinterpret_cast<const uint8_t*>(c.payload.data()),
                                           uint32_t(c.payload.size())),
                  c.ok);
    }
}

// --- Channel 2 in linked-list mode ----------------------------------------------------

class DmaLinkedListTest : public DmaTest {
protected:
    void SetUp() override {
        DmaTest::SetUp();
        psx_devices_service_to_now();
    }
    void lay(const std::vector<Node>& nodes) {
        std::map<uint32_t, uint32_t> m;
        lay_out(m, nodes);
        for (auto [a, v] : m) put(a & (g_psx_ram_size - 1), v);
    }
    static DmaLlStats stats() {
        DmaLlStats s;
        dma_debug_get_ll_stats(&s);
        return s;
    }
    const std::vector<Node> kList = {
        {0x10000, 0x10100, {0xE1000123, 0xE2000456}},
        {0x10100, 0x10200, {}},
        {0x10200, 0xFFFFFF, {0x20FF0000, 0x00100010, 0x00200020}},
    };
};

TEST_F(DmaLinkedListTest, WalkHoldsTheCpuUntilTheListEnds) {
    lay(kList);
    w(kDicr, kCh2Irq);
    const uint64_t t0 = psx_cycle_count;
    start(2, 0x10000, 0, kLinkedList);
    EXPECT_EQ(psx_cycle_count - t0, 8u) << "3 headers and 5 payload words";
    EXPECT_EQ(fake().gp0, expected_stream(kList));
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(r(reg(2, kMadr)), 0x00FFFFFFu);
    EXPECT_TRUE(irq3());
    EXPECT_EQ(dma_gpu_linked_list_active(), 0);
    DmaLlStats s = stats();
    EXPECT_EQ(s.starts, 1u);
    EXPECT_EQ(s.completes, 1u);
    EXPECT_EQ(s.nodes_last, 3u);
    EXPECT_EQ(s.words_last, 8u);
    EXPECT_EQ(s.cycles_last, 8u);
    DmaHoldTotals h;
    const DmaHoldRecord* ring = nullptr;
    ASSERT_EQ(dma_debug_get_gpu_hold(&h, &ring), 1u);
    EXPECT_EQ(ring[0].held_cycles, 8u);
    EXPECT_EQ(ring[0].words, 8u);
    EXPECT_EQ(ring[0].still_active, 0);
    EXPECT_EQ(ring[0].madr, 0x00FFFFFFu);
}

// While the CPU is held the walker steps alone between other devices' events;
// a device whose event falls inside the walk must find the walk exactly where
// one step a cycle leaves it, and the walk must still end on its own cycle.
struct EventProbe {
    uint64_t start = 0, event_at = 0;
    uint32_t words_at_event = 0xFFFFFFFFu;
    bool fired = false;
};
EventProbe s_probe;
uint32_t probe_query() {
    if (s_probe.fired) return 0xFFFFFFFFu;
    return uint32_t(s_probe.event_at - psx_cycle_count);
}
void probe_advance(uint32_t) {
    if (s_probe.fired || psx_cycle_count < s_probe.event_at) return;
    EXPECT_EQ(psx_cycle_count, s_probe.event_at) << "the event's cycle was passed over";
    s_probe.fired = true;
    s_probe.words_at_event = dma_debug_walker()->words;
}

// Lists shaped like ordering tables: runs of empty nodes, a one-word node,
// and an empty node at the end, which the held walk may take in longer steps.
TEST_F(DmaLinkedListTest, DeviceEventsInsideAHeldWalkSeeItCycleExact) {
    const std::vector<Node> table = {
        {0x10000, 0x10010, {}},
        {0x10010, 0x10020, {}},
        {0x10020, 0x10030, {0xE1000123}},
        {0x10030, 0x10040, {}},
        {0x10040, 0x10100, {0x20FF0000, 0x00100010, 0x00200020, 0x00300030}},
        {0x10100, 0x10110, {}},
        {0x10110, 0x10120, {}},
        {0x10120, 0xFFFFFF, {}},
    };
    const std::vector<Node> ends_on_words = {
        {0x10000, 0x10010, {}},
        {0x10010, 0x10020, {}},
        {0x10020, 0xFFFFFF, {0xE1000456}},
    };
    // A command over two nodes, and one that ends the list.
    const std::vector<Node> split = {
        {0x10000, 0x10010, {}},
        {0x10010, 0x10020, {0x20FF0000, 0x00100010}},
        {0x10020, 0x10030, {0x00200020, 0x00300030, 0x02000000}},
        {0x10030, 0xFFFFFF, {0x00000000, 0x00100010}},
    };
    const std::vector<Node> fill_ends = {
        {0x10000, 0x10010, {}},
        {0x10010, 0xFFFFFF, {0x02000000, 0x00000000, 0x00100010}},
    };
    struct Case {
        const char* name;
        const std::vector<Node>& list;
        uint32_t cycles;
        bool gpu_ends;  // the GPU's own ends without draw time: its queue always has room
    } cases[] = {
        {"three nodes", kList, 8, false},
        {"ordering table", table, 13, false},
        {"ordering table, GPU ends", table, 13, true},
        {"ends on a one-word node", ends_on_words, 4, false},
        {"ends on a one-word node, GPU ends", ends_on_words, 4, true},
        {"split commands", split, 11, false},
        {"split commands, GPU ends", split, 11, true},
        {"a whole command ends the list, GPU ends", fill_ends, 5, true},
    };
    for (const Case& c : cases) {
        std::map<uint32_t, uint32_t> words;
        lay_out(words, c.list);
        // The cycle each word comes on, one cycle at a time.
        std::vector<uint64_t> word_cycles;
        {
            Mem m;
            m.words = words;
            GpuLinkedListWalker alone;
            dma_gpu_ll_start(&alone, c.list[0].addr, 0x40000);
            for (uint64_t k = 1; alone.active && k <= c.cycles; ++k) {
                dma_gpu_ll_advance(&alone, 1, &kMemOps, &m);
                word_cycles.resize(m.emitted.size(), k);
            }
        }
        for (uint32_t at = 1; at <= c.cycles; ++at) {
            SCOPED_TRACE(testing::Message() << c.name << ", event at " << at);
            reset();
            fake() = Fake{};
            lay(c.list);
            if (c.gpu_ends) {
                gpu_set_draw_timing(0);
                gpu_init();
                dma_set_device_ends(nullptr);
            }
            psx_devices_service_to_now();
            // The same walk one cycle at a time on its own.
            Mem m;
            m.words = words;
            GpuLinkedListWalker alone;
            dma_gpu_ll_start(&alone, c.list[0].addr, 0x40000);
            for (uint32_t k = 0; k < at; ++k) dma_gpu_ll_advance(&alone, 1, &kMemOps, &m);

            s_probe = EventProbe{};
            s_probe.start = psx_cycle_count;
            s_probe.event_at = psx_cycle_count + at;
            psx_scheduler_set_test_device(probe_query, probe_advance);
            psx_devices_service_to_now();
            const uint64_t gp0_before = g_gpu_counters.gp0_words;
            start(2, c.list[0].addr, 0, kLinkedList);
            psx_scheduler_set_test_device(nullptr, nullptr);
            const uint64_t gp0_words = g_gpu_counters.gp0_words - gp0_before;
            dma_set_device_ends(fake_ends());
            EXPECT_TRUE(s_probe.fired);
            EXPECT_EQ(s_probe.words_at_event, alone.words);
            EXPECT_EQ(psx_cycle_count - s_probe.start, c.cycles);
            if (c.gpu_ends) EXPECT_EQ(gp0_words, expected_stream(c.list).size());
            else EXPECT_EQ(fake().gp0, expected_stream(c.list));
            if (!c.gpu_ends) {
                std::vector<uint64_t> seen;
                for (uint64_t t : fake().gp0_cycles) seen.push_back(t - s_probe.start);
                EXPECT_EQ(seen, word_cycles);
            }
            EXPECT_FALSE(busy(2));
        }
    }
}

// With the GPU's own ends and no draw time, a held walk takes a command's
// words up to its last in one step, and a whole command in plain RAM at
// once: each command must still act on the cycle one step a cycle gives it
// (the GPU timeline notes fills and drawing areas with their cycle), and
// leave the GPU, VRAM and the walk as those steps do, wherever it lies among
// empty nodes and nodes.
TEST_F(DmaLinkedListTest, HeldWalkActsOnEachCommandOnItsCycle) {
    struct Case {
        const char* name;
        std::vector<Node> list;
    } cases[] = {
        {"commands among nodes",
         {
             {0x10000, 0x10010, {}},
             {0x10010, 0x10020, {0x02102030, 0x00000000, 0x00100010, 0xE3001000}},
             {0x10020, 0x10030, {}},
             {0x10030, 0x10040, {0xE3000400, 0x02405060}},
             {0x10040, 0x10050, {0x00100010, 0x00200020, 0xE3000800}},
             {0x10050, 0x10060, {0xE3000C00, 0x02708090, 0x00400040}},
             {0x10060, 0x10070, {0x00100010}},
             {0x10070, 0xFFFFFF, {0x02102030, 0x00300030, 0x00100010}},
         }},
        {"one-word commands, a polygon and fills, each whole in its node",
         {
             {0x10000, 0x10010, {}},
             {0x10010, 0x10020, {}},
             {0x10020, 0x10100, {0xE3000000, 0xE4040100, 0xE5000000, 0xE1000200, 0xE6000000}},
             {0x10100, 0x10200,
              {0x3C102030, 0x00050005, 0x00001122, 0x00304050, 0x00250005, 0x00003344, 0x00506070,
               0x00050025, 0x00005566, 0x00708090, 0x00250025, 0x00007788}},
             {0x10200, 0x10300, {0x02405060, 0x00100010, 0x00200020, 0xE3000400, 0x02708090, 0x00300030,
                                 0x00100010}},
             {0x10300, 0x10310, {}},
             {0x10310, 0x10320, {0xE3000800, 0x02708090, 0x00300030, 0x00100010}},
             {0x10320, 0xFFFFFF, {}},
         }},
        {"a command that fills its node, and one that ends the list",
         {
             {0x10000, 0x10010, {0x02102030, 0x00000000, 0x00100010}},
             {0x10010, 0xFFFFFF, {0xE3000400, 0x02405060, 0x00100010, 0x00200020}},
         }},
        {"a node that wraps at the end of RAM",
         {
             {0x1FFFF0, 0x10000, {0xE3000400, 0xE3000800, 0x02405060, 0x00100010, 0x00200020}},
             {0x10000, 0xFFFFFF, {}},
         }},
        {"a VRAM write, a polyline and a command over two nodes between whole ones",
         {
             {0x10000, 0x10100, {0xE3000400, 0xA0000000, 0x00100020, 0x00020002, 0x11112222, 0x33334444}},
             {0x10100, 0x10200, {0xE3000800, 0x48102030, 0x00100010, 0x00200040, 0x55555555, 0x02405060}},
             {0x10200, 0x10300, {0x00100010, 0x00200020, 0xE3000C00}},
             {0x10300, 0xFFFFFF, {0x02708090, 0x00300030, 0x00100010, 0xE3001000}},
         }},
    };
    struct Note {
        uint64_t cycle;
        uint32_t a;
        int32_t b;
        uint8_t kind;
        bool operator==(const Note&) const = default;
    };
    struct Outcome {
        std::vector<Note> notes;
        uint64_t cycles;
        uint32_t madr, state, collected, needed, next_source, cmd_source;
        uint32_t buf[16];
        GpuCounters counters;
        GpuLinkedListWalker walker;
        DmaLlStats stats;
        std::vector<uint16_t> vram;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&](bool per_cycle) {
            reset();
            lay(c.list);
            gpu_set_draw_timing(0);
            gpu_init();
            std::memset(&g_gpu_counters, 0, sizeof g_gpu_counters);
            dma_set_device_ends(nullptr);
            g_event_step_conservative = per_cycle;
            psx_devices_service_to_now();
            gpu_timeline_reset_for_test();
            const uint64_t t0 = psx_cycle_count;
            start(2, c.list[0].addr, 0, kLinkedList);
            for (int guard = 0; busy(2) && guard < 1000; ++guard) {
                psx_advance_cycles(1);
                psx_devices_service_to_now();
            }
            g_event_step_conservative = 0;
            dma_set_device_ends(fake_ends());
            const GpuState& s = g_gpu;
            Outcome o{{}, psx_cycle_count - t0, r(reg(2, kMadr)), s.gp0_state, s.gp0_words_collected,
                      s.gp0_words_needed, s.gp0_next_source_addr, s.gp0_cmd_source_addr, {}, g_gpu_counters,
                      *dma_debug_walker(), stats(), {}};
            std::memcpy(o.buf, s.gp0_cmd_buf, sizeof o.buf);
            GpuTimelineEntry e;
            for (uint64_t i = 0; gpu_timeline_get(i, &e); ++i) o.notes.push_back({e.cycle - t0, e.a, e.b, e.kind});
            const uint16_t* v = gpu_get_vram();
            o.vram.assign(v, v + GPU_VRAM_WIDTH * 64);
            return o;
        };
        const Outcome stepped = run(true), held = run(false);
        ASSERT_FALSE(busy(2));
        ASSERT_GE(stepped.notes.size(), 4u) << "start, a fill or drawing area, end";
        EXPECT_EQ(held.notes, stepped.notes);
        EXPECT_EQ(held.cycles, stepped.cycles);
        EXPECT_EQ(held.madr, stepped.madr);
        EXPECT_EQ(held.state, stepped.state);
        EXPECT_EQ(held.collected, stepped.collected);
        EXPECT_EQ(held.needed, stepped.needed);
        EXPECT_EQ(held.next_source, stepped.next_source);
        EXPECT_EQ(held.cmd_source, stepped.cmd_source);
        EXPECT_EQ(0, std::memcmp(held.buf, stepped.buf, sizeof held.buf));
        EXPECT_EQ(0, std::memcmp(&held.counters, &stepped.counters, sizeof held.counters));
        EXPECT_EQ(0, std::memcmp(&held.walker, &stepped.walker, sizeof held.walker));
        EXPECT_EQ(held.stats.nodes_last, stepped.stats.nodes_last);
        EXPECT_EQ(held.stats.words_last, stepped.stats.words_last);
        EXPECT_EQ(held.stats.cycles_last, stepped.stats.cycles_last);
        EXPECT_TRUE(held.vram == stepped.vram) << "VRAM differs";
    }
}

// Parameter and pixel words the GPU takes alike at any cycle go in one step
// of a span, whether the CPU is held or the scheduler runs the walk.
TEST_F(DmaLinkedListTest, SilentWordsInASpanLeaveTheGpuAsCycleStepsDo) {
    const std::vector<Node> list = {
        {0x10000, 0x10100, {0xE3000000u, 0xE407FFFFu, 0x02102030u, 0x00000000u, 0x01000100u}},
        {0x10100, 0x10200,
         {0x20405060u, 0x00100010u, 0x00100040u, 0x00400030u, 0x38102030u, 0x00000000u, 0x00304050u, 0x00000020u,
          0x00506070u, 0x00200000u, 0x00708090u, 0x00200020u}},
        {0x10200, 0x10300, {0xA0000000u, 0x00000100u, 0x00020004u, 1, 2, 3, 4}},
        {0x10300, 0xFFFFFF, {0x02102030u, 0x00100010u, 0x00080008u}},
    };
    const std::vector<size_t> pinned = {0, 1, 2, 4, 5, 8, 9, 16, 17, 19, 23, 24, 26};
    auto run = [&](bool per_cycle) {
        reset();
        lay(list);
        return feed_gpu(per_cycle, [] { start(2, 0x10000, 0, kLinkedList); });
    };
    const GpuFeed stepped = run(true);
    ASSERT_EQ(stepped.cycles.size(), 27u);
    ASSERT_GT(stepped.cycles.back(), 27u + 4u) << "the walk waits for the GPU's draw time";
    expect_same_feed(stepped, run(false), pinned);
}

// With the GPU's own ends and its draw time on, a walk the CPU waits on still
// waits for the GPU's draw time between commands, as cycle steps do: the
// list's last word and the transfer's end come on the same cycles.
TEST_F(DmaLinkedListTest, HeldWalkWithTheGpusOwnEndsWaitsForItsDrawTime) {
    const std::vector<Node> list = {
        {0x10000, 0x10100, {0xE3000000u, 0xE407FFFFu, 0x02102030u, 0x00000000u, 0x01000100u}},
        {0x10100, 0xFFFFFF, {0x02102030u, 0x00100010u, 0x00800080u, 0x20405060u, 0x00100010u, 0x00100040u,
                             0x00400030u}},
    };
    struct End {
        uint64_t done, busy_until;
        uint64_t words;
    };
    auto run = [&](bool per_cycle) {
        reset();
        lay(list);
        gpu_set_draw_timing(1);
        gpu_init();
        dma_set_device_ends(nullptr);
        g_event_step_conservative = per_cycle;
        psx_devices_service_to_now();
        const uint64_t t0 = psx_cycle_count, words0 = g_gpu_counters.gp0_words;
        start(2, 0x10000, 0, kLinkedList);
        for (int guard = 0; busy(2) && guard < 100000; ++guard) {
            psx_advance_cycles(1);
            psx_devices_service_to_now();
        }
        g_event_step_conservative = 0;
        const End e{psx_cycle_count - t0, g_gpu_timing.draw_busy_until - t0, g_gpu_counters.gp0_words - words0};
        dma_set_device_ends(fake_ends());
        gpu_set_draw_timing(0);
        return e;
    };
    const End stepped = run(true), held = run(false);
    ASSERT_EQ(stepped.words, 12u);
    ASSERT_GT(stepped.done, 12u + 40u) << "the walk waits for the first fill's draw time";
    EXPECT_EQ(held.words, stepped.words);
    EXPECT_EQ(held.done, stepped.done);
    EXPECT_EQ(held.busy_until, stepped.busy_until);
}

// With the GPU's own ends, a walk hands a command's parameter words over in
// runs: the GPU must be left as by the same words written one at a time,
// including a command gathered across two nodes and one-word nodes between.
TEST_F(DmaLinkedListTest, GatherRunsLeaveTheGpuAsWordByWordWrites) {
    const std::vector<Node> list = {
        {0x10000, 0x10100, {0xE3000000u, 0xE407FFFFu, 0x02102030u, 0x00000000u, 0x01000100u}},
        {0x10100, 0x10200,
         {0x38102030u, 0x00000000u, 0x00304050u, 0x00000020u, 0x00506070u, 0x00200000u, 0x00708090u, 0x00200020u,
          0x3C102030u, 0x00050005u, 0x00001122u, 0x00304050u}},
        {0x10200, 0x10280, {0x00250005u, 0x00003344u}},
        {0x10280, 0x10300, {0x00506070u}},
        {0x10300, 0x10400, {0x00050025u, 0x00005566u, 0x00708090u, 0x00250025u, 0x00007788u}},
        {0x10400, 0xFFFFFF, {0x20405060u, 0x00100010u, 0x00100040u}},
    };
    struct Seen {
        uint32_t state, collected, needed, source;
        uint32_t buf[16];
        uint64_t words, draws;
    };
    auto seen = [] {
        const GpuState& s = g_gpu;
        Seen r{s.gp0_state, s.gp0_words_collected, s.gp0_words_needed, s.gp0_next_source_addr, {},
               g_gpu_counters.gp0_words, g_gpu_counters.gp0_draw};
        std::memcpy(r.buf, s.gp0_cmd_buf, sizeof r.buf);
        return r;
    };
    auto prime = [] {
        gpu_set_draw_timing(0);
        gpu_init();
        g_gpu_counters.gp0_words = g_gpu_counters.gp0_draw = 0;
    };
    prime();
    for (const Node& n : list)
        for (size_t i = 0; i < n.payload.size(); ++i) {
            gpu_set_gp0_source(n.addr + 4 + 4 * uint32_t(i));
            gpu_write_gp0(n.payload[i]);
        }
    const Seen one = seen();

    prime();
    reset();
    lay(list);
    dma_set_device_ends(nullptr);
    start(2, 0x10000, 0, kLinkedList);
    for (int guard = 0; busy(2) && guard < 1000; ++guard) {
        psx_advance_cycles(50);
        psx_devices_service_to_now();
    }
    const Seen runs = seen();
    dma_set_device_ends(fake_ends());

    EXPECT_FALSE(busy(2));
    EXPECT_EQ(runs.state, one.state) << "the last command is left half gathered";
    EXPECT_EQ(runs.collected, one.collected);
    EXPECT_EQ(runs.needed, one.needed);
    EXPECT_EQ(runs.source, one.source);
    EXPECT_EQ(0, std::memcmp(runs.buf, one.buf, sizeof runs.buf));
    EXPECT_EQ(runs.words, one.words);
    EXPECT_EQ(runs.draws, one.draws);
}

TEST_F(DmaLinkedListTest, ListShapes) {
    struct Case {
        const char* name;
        std::vector<Node> nodes;
        uint32_t madr;
        std::vector<Gp0Word> stream;
    } cases[] = {
        {"single end node", {{0x2000, 0xFFFFFF, {}}}, 0x2000, {}},
        {"next of 0x800000 outside the arena continues at RAM 0",
         {{0x2000, 0x800000, {0xE1000001}}, {0x0, 0xFFFFFF, {0xE1000002}}},
         0x2000,
         {{0x2004, 0xE1000001}, {0x4, 0xE1000002}}},
        {"madr mirror folds into RAM", {{0x3000, 0xFFFFFF, {0xE3000003}}}, 0x203000, {{0x3004, 0xE3000003}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        fake() = Fake{};
        lay(c.nodes);
        start(2, c.madr, 0, kLinkedList);
        EXPECT_EQ(fake().gp0, c.stream);
        EXPECT_FALSE(busy(2));
        EXPECT_EQ(r(reg(2, kMadr)), 0x00FFFFFFu);
    }
}

TEST_F(DmaLinkedListTest, StartInTheArenaWindowWithoutAnArenaIsABusError) {
    w(kDicr, kCh2Irq);
    start(2, 0x00900000, 0, kLinkedList | 0x10000000u);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(r(reg(2, kChcr)) & 0x11000000u, 0u);
    EXPECT_EQ(r(kDicr), 0x80848000u);
    EXPECT_TRUE(irq3());
    EXPECT_EQ(stats().starts, 0u);
    EXPECT_TRUE(fake().gp0.empty());
}

TEST_F(DmaLinkedListTest, RenderPassDrawsTheWholeListWithinTheStart) {
    lay(kList);
    g_psx_render_pass_active = 1;
    psx_store_watch_refresh();
    const uint64_t t0 = psx_cycle_count;
    start(2, 0x10000, 0, kLinkedList);
    EXPECT_EQ(fake().gp0, expected_stream(kList));
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(psx_cycle_count, t0) << "no guest time passes";
}

TEST_F(DmaLinkedListTest, EndlessListsAreBounded) {
    lay({{0x4000, 0x4000, {}}});  // a node that links to itself
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass ? "render pass" : "CPU hold");
        reset();
        g_psx_render_pass_active = pass;
        psx_store_watch_refresh();
        start(2, 0x4000, 0, kLinkedList);
        const GpuLinkedListWalker* walker = dma_debug_walker();
        EXPECT_TRUE(walker->active) << "the walk goes on in guest time";
        EXPECT_GE(walker->nodes, 0x80000u);
        EXPECT_LT(walker->nodes, 0x90000u);
        EXPECT_TRUE(busy(2));
        g_psx_render_pass_active = 0;
        psx_store_watch_refresh();
        w(reg(2, kChcr), 0);
        EXPECT_FALSE(busy(2));
        EXPECT_FALSE(walker->active);
        EXPECT_EQ(stats().cancels, 1u);
    }
}

TEST_F(DmaLinkedListTest, FullGpuQueueHandsTheWalkToTheScheduler) {
    lay(kList);
    fake().queue_space = false;
    fake().queue_event = 50;
    start(2, 0x10000, 0, kLinkedList);
    EXPECT_TRUE(busy(2));
    EXPECT_TRUE(fake().gp0.empty());
    const GpuLinkedListWalker* walker = dma_debug_walker();
    EXPECT_EQ(walker->state, GPU_LL_PAYLOAD);
    EXPECT_EQ(dma_cycles_to_internal_event(), 50u);
    dma_advance(100);
    EXPECT_TRUE(fake().gp0.empty());
    // Polls of CHCR during the walk are counted.
    r(reg(2, kChcr));
    r(reg(2, kChcr));
    fake().queue_space = true;
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    dma_advance(3);
    EXPECT_EQ(fake().gp0.size(), 2u);
    dma_advance(100);
    EXPECT_EQ(fake().gp0, expected_stream(kList));
    EXPECT_FALSE(busy(2));
    DmaLlStats s = stats();
    EXPECT_EQ(s.reads_total, 2u);
    EXPECT_EQ(s.reads_in_walk, 2u);
}

TEST_F(DmaLinkedListTest, StopFinishesTheNodeAndLeavesMadrAtTheNext) {
    lay(kList);
    fake().queue_space = false;
    fake().queue_event = 10;
    start(2, 0x10000, 0, kLinkedList);
    ASSERT_EQ(dma_debug_walker()->state, GPU_LL_PAYLOAD);
    fake().queue_space = true;
    w(reg(2, kChcr), kLinkedList & ~0x01000000u);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(r(reg(2, kMadr)), 0x10100u) << "the next node";
    EXPECT_EQ(fake().gp0, (std::vector<Gp0Word>{{0x10004, 0xE1000123}, {0x10008, 0xE2000456}}));
    DmaLlStats s = stats();
    EXPECT_EQ(s.cancels, 1u);
    EXPECT_EQ(s.cancel_ring[0].words, 3u);
    // Starting again at madr draws the rest of the list.
    w(reg(2, kChcr), kLinkedList);
    EXPECT_EQ(fake().gp0, expected_stream(kList));
    EXPECT_FALSE(busy(2));
}

TEST_F(DmaLinkedListTest, RestartAfterAStopThatCouldNotWait) {
    struct Case {
        const char* name;
        uint32_t restart_madr;
        uint64_t starts, cancels;
        std::vector<Gp0Word> stream;
    } cases[] = {
        {"same node resumes", 0x10000, 1, 0, {}},
        {"another list cancels and starts it", 0x20000, 2, 1, {{0x20004, 0xE5000005}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        fake() = Fake{};
        lay(kList);
        lay({{0x20000, 0xFFFFFF, {0xE5000005}}});
        fake().queue_space = false;  // and the GPU reports no event
        start(2, 0x10000, 0, kLinkedList);
        w(reg(2, kChcr), kLinkedList & ~0x01000000u);
        EXPECT_FALSE(busy(2));
        EXPECT_EQ(r(reg(2, kMadr)), 0x10000u) << "madr names the current node";
        ASSERT_TRUE(dma_debug_walker()->active);
        fake().queue_space = true;
        w(reg(2, kMadr), c.restart_madr);
        w(reg(2, kChcr), kLinkedList);
        EXPECT_FALSE(busy(2));
        EXPECT_EQ(stats().starts, c.starts);
        EXPECT_EQ(stats().cancels, c.cancels);
        EXPECT_EQ(fake().gp0, c.stream.empty() ? expected_stream(kList) : c.stream);
    }
}

TEST_F(DmaLinkedListTest, SecondStartDuringAWalkIsDropped) {
    lay(kList);
    fake().queue_space = false;
    fake().queue_event = 10;
    start(2, 0x10000, 0, kLinkedList);
    w(reg(2, kMadr), 0x20000);
    w(reg(2, kChcr), kLinkedList);
    EXPECT_EQ(stats().starts, 1u);
    EXPECT_EQ(stats().starts_dropped, 1u);
    fake().queue_space = true;
    dma_advance(100);
    EXPECT_EQ(fake().gp0, expected_stream(kList));
}

// A poll's further reads of a CHCR counted at once note what the same reads
// one by one do: channel 2's in and out of a walk, another channel's, and a
// traced read, which is never counted at once.
TEST_F(DmaLinkedListTest, ChcrReadsCountedAtOnceNoteAsTheReadsOneByOne) {
    struct Case {
        const char* name;
        int ch;
        bool walking, traced, counted;
    } cases[] = {
        {"channel 2 in a walk", 2, true, false, true},
        {"channel 2, no walk", 2, false, false, true},
        {"channel 6 in a walk", 6, true, false, true},
        {"channel 0", 0, false, false, true},
        {"traced", 2, true, true, false},
    };
    constexpr uint64_t kMore = 7;
    DebugHooks hooks = *g_debug_hooks;
    hooks.trace_mmio_read = [](uint32_t, uint32_t, int) {};
    debug_hooks_set(&hooks);
    struct Notes {
        uint64_t mmio, reads_total, reads_in_walk;
        uint32_t polls;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&](bool at_once, int* counted) {
            reset();
            fake() = Fake{};
            lay(kList);
            fake().queue_space = false;
            fake().queue_event = 10;
            if (c.walking) start(2, 0x10000, 0, kLinkedList);
            const uint32_t addr = reg(c.ch, kChcr);
            g_debug_mmio_trace = c.traced;
            const uint64_t n0 = g_mmio_access_count;
            const MmioQuietRead reader = mmio_quiet_reader(addr, 4);
            EXPECT_EQ(reader(addr), r(addr));
            *counted = at_once && mmio_quiet_reads_again(reader, kMore);
            if (!*counted)
                for (uint64_t i = 0; i < kMore; ++i) reader(addr);
            const uint64_t mmio = g_mmio_access_count - n0;
            g_debug_mmio_trace = 0;
            // A stop records the walk's polls.
            fake().queue_space = true;
            if (c.walking) w(reg(2, kChcr), kLinkedList & ~0x01000000u);
            const DmaLlStats s = stats();
            return Notes{mmio, s.reads_total, s.reads_in_walk, s.cancel_ring[0].polls};
        };
        int counted = 0, unused = 0;
        const Notes want = run(false, &unused), got = run(true, &counted);
        EXPECT_EQ(counted, c.counted ? 1 : 0);
        EXPECT_EQ(got.mmio, want.mmio);
        EXPECT_EQ(got.reads_total, want.reads_total);
        EXPECT_EQ(got.reads_in_walk, want.reads_in_walk);
        EXPECT_EQ(got.polls, want.polls);
        if (c.ch == 2 && c.walking) EXPECT_EQ(want.polls, 1 + kMore + 1);
    }
    debug_hooks_set(nullptr);
}

TEST(HostGpuDrawRange, Checks) {
    struct Case {
        const char* name;
        int index;
        uint32_t addr, size;
        int result;
    } cases[] = {
        {"index 2", 2, 0x00800000, 0x100, 0},
        {"negative index", -1, 0x00800000, 0, 0},
        {"size 0 clears", 0, 0x00800000, 0, 1},
        {"size 0 clears window 1", 1, 0x80812345, 0, 1},
        {"kseg2 address", 0, 0xC0800000, 0, 0},
        {"unaligned", 0, 0x00800002, 0x100, 0},
        {"unaligned size", 0, 0x00800000, 0x102, 0},
        {"outside the arena", 0, 0x00010000, 0x100, 0},
        {"arena not in use", 1, 0x00800000, 0x100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(psx_mod_set_host_gpu_draw_range(c.index, c.addr, c.size), c.result);
    }
    uint64_t nodes = 1, words = 1;
    dma_debug_host_draw(&nodes, &words);
    EXPECT_EQ(nodes, 0u);
    EXPECT_EQ(words, 0u);
}

}  // namespace
