#pragma once
#include <cstdint>

// The last 65,536 machine events (interrupt delivery and gating, I_STAT changes, DMA, scheduled
// device events), each stamped with the guest cycle, code context and interrupt registers.
enum EventRingKind : uint16_t {
    EVENT_NONE = 0,
    EVENT_IRQ_DELIVER = 1,   // aux = resume PC
    EVENT_IRQ_GATE = 2,      // detail = refusal (1 nested, 2 cooldown, 3 IEc clear, 4 masked)
    EVENT_ISTAT_RAISE = 3,   // detail = source
    EVENT_ISTAT_CHANGE = 4,
    EVENT_DMA_KICK = 5,      // detail = channel, aux = CHCR
    EVENT_DMA_DONE = 6,
    EVENT_MODE = 7,
    EVENT_DMA_SCHED = 8,
    EVENT_ENQ = 9,           // detail 16 vblank, 17-19 CD-ROM, 24-26 counters, 28 serial, ch+1 DMA
    EVENT_DEQ = 10,
};

struct EventRingEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t pc;     // last store PC
    uint32_t func;   // guest function running
    uint32_t ovl;    // native shard code running, 0 if none
    uint32_t istat, imask, aux;
    uint16_t kind;
    uint8_t mode;    // 1 compiled, 2 native shard, 3 interpreter
    uint8_t detail;
};
constexpr uint32_t kEventRingSize = 65536;

void event_ring_record(int kind, uint8_t detail);
void event_ring_record_aux(int kind, uint8_t detail, uint32_t aux);
void event_ring_clear();
uint64_t event_ring_total();
// Writes the kept events as a JSON array (null path: "event_ring.json"); -1 when the file cannot
// be opened, else the number written.
long long event_ring_dump_file(const char* path);
// The newest n events (n <= 0: 256) as {"total":N,"events":[...]}; returns the length.
int event_ring_dump_json(char* buf, int size, int n);
const char* event_ring_kind_name(uint32_t kind);
