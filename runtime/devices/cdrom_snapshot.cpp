// CD-ROM snapshot section: 4935 bytes in a fixed order, one field routine for sizing, saving and
// loading. A load is read into a copy of the controller and checked there first, so a damaged
// section changes nothing.
#include <cstring>

#include "core/pst_cursor.h"
#include "core/psx_cycles.h"
#include "devices/cdrom_state.h"

namespace {

// Fields the section stores in another form than the controller keeps them.
struct Derived {
    // Due times travel as distances because the cycle counter may stand elsewhere on load; settle
    // adds them to the current count again.
    int32_t present_due_cycles;   // distance from now, 0 when unset or reached
    // Points into a controller's ring and owns nothing. It must be set before fields runs, as 2340
    // bytes are moved through it.
    uint8_t* slot_data;           // the current sector slot (slot 0 on load)
    int32_t slot_read_pos, slot_has_data, slot_size;
    // Written as zeros by derive; on load the values are read to keep the position and then
    // ignored.
    uint8_t reserved[12];
    uint32_t reserved4, last_frame;
    int32_t pending_due_cycles;
};

// The order and width of these calls are the format, so moving, adding or removing one shifts what
// follows it. Whether a call sizes, saves or loads depends on the cursor alone. The disc pointer,
// volumes, warm routes and counters are not listed, so a load keeps the running controller's own.
void fields(PstCursor& c, CdromState& s, Derived& d) {
    pst_u8(c, s.index_reg, "index");
    pst_u8(c, s.stat_reg, "stat");
    pst_u8(c, s.request_reg, "request");
    pst_u8(c, s.irq_enable, "irq_enable");
    pst_u8(c, s.irq_flag, "irq_flag");
    pst_u32(c, s.intc_latched, "intc_latched");
    pst_u32(c, s.irq_generation, "irq_generation");
    pst_u32(c, s.intc_latched_generation, "intc_latched_generation");
    pst_u32(c, d.present_due_cycles, "present_due");
    pst_bytes(c, s.param_fifo, kFifoBytes, "param_fifo");
    pst_u32(c, s.param_count, "param_count");
    pst_bytes(c, s.response_fifo, kFifoBytes, "response_fifo");
    pst_u32(c, s.response_read, "response_read");
    pst_u32(c, s.response_count, "response_count");
    // One slot of the eight is stored; the sectors waiting in the other slots are not part of the
    // section.
    pst_bytes(c, d.slot_data, kSlotBytes, "slot");
    pst_u32(c, d.slot_read_pos, "slot_read_pos");
    pst_u32(c, d.slot_has_data, "slot_has_data");
    pst_u32(c, d.slot_size, "slot_size");
    pst_bytes(c, s.last_sector_buffer, kSlotBytes, "last_sector");
    pst_u32(c, s.last_sector_lba, "last_lba");
    pst_u32(c, s.last_sector_size, "last_size");
    pst_bytes(c, d.reserved, 12, "reserved");
    pst_u32(c, d.reserved4, "reserved");
    pst_u32(c, d.last_frame, "last_frame");
    pst_u8(c, s.last_sector_mode, "last_mode");
    pst_u8(c, s.last_sector_have_raw, "last_have_raw");
    pst_u8(c, s.last_sector_raw_mode, "last_raw_mode");
    pst_u8(c, s.last_sector_xa_file, "last_file");
    pst_u8(c, s.last_sector_xa_channel, "last_channel");
    pst_u8(c, s.last_sector_xa_submode, "last_submode");
    pst_u8(c, s.last_sector_xa_coding, "last_coding");
    pst_u8(c, s.seek_min, "seek_min");
    pst_u8(c, s.seek_sec, "seek_sec");
    pst_u8(c, s.seek_sect, "seek_sect");
    pst_u32(c, s.setloc_lba, "setloc_lba");
    pst_u32(c, s.setloc_seek_far, "setloc_seek_far");
    pst_u32(c, s.reading, "reading");
    pst_u32(c, s.read_min, "read_min");
    pst_u32(c, s.read_sec, "read_sec");
    pst_u32(c, s.read_sect, "read_sect");
    pst_u8(c, s.mode_reg, "mode");
    pst_u8(c, s.read_cmd, "read_cmd");
    pst_u32(c, s.read_delay, "read_delay");
    pst_u8(c, s.filter_file, "filter_file");
    pst_u8(c, s.filter_channel, "filter_channel");
    pst_u8(c, s.muted, "muted");
    pst_u32(c, s.cdda_playing, "cdda_playing");
    pst_u32(c, s.cdda_track, "cdda_track");
    pst_u32(c, s.cdda_lba, "cdda_lba");
    pst_u32(c, s.cdda_delay, "cdda_delay");
    pst_u32(c, s.cdda_data_end_pending, "cdda_data_end");
    pst_u32(c, s.xa_data_end_pending, "xa_data_end");
    pst_u64(c, s.cdda_sectors_played, "cdda_sectors");
    pst_u32(c, s.xa_hist_l[0], "xa_l0");
    pst_u32(c, s.xa_hist_l[1], "xa_l1");
    pst_u32(c, s.xa_hist_r[0], "xa_r0");
    pst_u32(c, s.xa_hist_r[1], "xa_r1");
    pst_u8(c, s.xa_stream_file, "xa_file");
    pst_u8(c, s.xa_stream_channel, "xa_channel");
    pst_u8(c, s.xa_stream_coding, "xa_coding");
    pst_u32(c, s.xa_stream_active, "xa_active");
    pst_u32(c, s.speed_divisor, "divisor");
    pst_u32(c, s.game_divisor, "game_divisor");
    pst_u32(c, s.instant_rate, "instant_rate");
    pst_u8(c, s.pending.cmd, "pending_cmd");
    pst_u32(c, s.pending.active, "pending_active");
    pst_u32(c, d.pending_due_cycles, "pending_due");
    pst_u32(c, s.pending.stage, "pending_stage");
    pst_u8(c, s.queued.cmd, "queued_cmd");
    pst_bytes(c, s.queued.params, kFifoBytes, "queued_params");
    pst_u32(c, s.queued.count, "queued_count");
    pst_u32(c, s.queued.valid, "queued_valid");
    pst_u8(c, s.pending_dataready, "dataready");
    pst_u8(c, s.pending_dataready_stat, "dataready_stat");
}

Derived derive(CdromState& s) {
    // The mask wraps the index to 0..7, so a ring_read of 9 would select slot 1.
    CdromSectorSlot& slot = s.ring[s.ring_read & (kRingSlots - 1)];
    Derived d{};
    d.present_due_cycles = cd_cycles_until(s.irq_present_due);
    d.slot_data = slot.data;
    d.slot_read_pos = slot.read_pos;
    // Stored for the format; settle rebuilds the slot from its size and read position and does not
    // consult this flag.
    d.slot_has_data = slot.has_data() ? 1 : 0;
    d.slot_size = slot.size;
    d.last_frame = 0;  // host frames differ between machines in the same state
    // An inactive second response may still hold an old due time, so 0 is stored for it.
    d.pending_due_cycles = s.pending.active ? cd_cycles_until(s.pending.due) : 0;
    return d;
}

// Both bounds are inclusive. The 64-bit parameters let signed and unsigned 32-bit fields be
// compared without wrapping.
bool in_range(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// What no writer produces and what would index past a buffer or overflow arithmetic: refused.
bool acceptable(const CdromState& s) {
    // A count of 16 is a full FIFO and still allowed, 17 is refused. The slot size and read
    // position are not tested here because they live in Derived; settle resets them to 0 when they
    // are out of range instead of refusing the load.
    return in_range(s.param_count, 0, kFifoBytes) && in_range(s.response_read, 0, kFifoBytes) &&
           in_range(s.response_count, 0, kFifoBytes) && in_range(s.queued.count, 0, kFifoBytes) &&
           in_range(s.last_sector_size, 0, kSlotBytes) && in_range(s.read_min, 0, 1 << 20) &&
           in_range(s.read_sec, 0, 255) && in_range(s.read_sect, 0, 255) && in_range(s.cdda_track, 0, 99) &&
           in_range(s.cdda_lba, -(1 << 24), 1 << 24) && in_range(s.xa_hist_l[0], -32768, 32767) &&
           in_range(s.xa_hist_l[1], -32768, 32767) && in_range(s.xa_hist_r[0], -32768, 32767) &&
           in_range(s.xa_hist_r[1], -32768, 32767);
}

// The loaded section into a whole controller: ring, due cycles and the lid.
void settle(CdromState& s, const Derived& d) {
    // Taken once so that the due times rebuilt below share one base.
    const uint64_t now = cd_now();
    s.index_reg &= 3;
    s.irq_enable &= 0x1F;
    // Rate 0 would divide by zero in the instant mode; the setter's range applies.
    s.instant_rate = s.instant_rate < 1 ? 1 : s.instant_rate > 4096 ? 4096 : s.instant_rate;
    // The other slots still hold the running controller's sectors from the copy. Size 0 makes
    // has_data false, so their old bytes cannot be taken as loaded data.
    for (int i = 1; i < kRingSlots; ++i) s.ring[i].size = s.ring[i].read_pos = 0;
    // The size is settled before the read position, which is bounded by it. With size 2048,
    // position 2048 is kept as a fully drained slot, while 3000 becomes 0.
    s.ring[0].size = in_range(d.slot_size, 0, kSlotBytes) ? d.slot_size : 0;
    s.ring[0].read_pos = in_range(d.slot_read_pos, 0, s.ring[0].size) ? d.slot_read_pos : 0;
    // The stored sector was loaded into slot 0, so both ring indices and the deferred announcement
    // must name that slot.
    s.ring_read = s.ring_write = 0;
    s.pending_dataready_slot = 0;
    s.pending_present_due = 0;
    s.pending_dataready_seq = -1;
    s.last_sector_frame = d.last_frame;
    s.setloc_pending = 0;
    // Distance 0 becomes 0, which means no presentation is scheduled. A distance of 300 becomes
    // now + 300.
    s.irq_present_due = d.present_due_cycles > 0 ? now + uint64_t(d.present_due_cycles) : 0;
    // Unlike the presentation time, distance 0 with an active response becomes now: it had fallen
    // due but had not run yet, and so stays due.
    s.pending.due = s.pending.active ? now + uint64_t(d.pending_due_cycles > 0 ? d.pending_due_cycles : 0) : 0;
    // read_delay is already a distance and is stored as such; the absolute time is derived from
    // it.
    s.timing_next_due = (s.reading && s.read_delay > 0) ? now + uint64_t(s.read_delay) : 0;
    s.lid_open = 0;
    s.lid_close_due = 0;
    s.lid_shell_latch = 0;
    s.lid_irq_pending = 0;
    // The section has no lid fields, so the lid is inferred from the status byte. With a disc,
    // 0x11 (error and shell open) gives an open lid that closes after kLidCloseCycles; 0x10 alone
    // sets just the latch. Without a disc the lid fields stay cleared.
    if (s.disc) {
        if ((s.stat_reg & (kStatError | kStatShellOpen)) == (kStatError | kStatShellOpen)) {
            s.lid_open = 1;
            s.lid_close_due = now + kLidCloseCycles;
            s.lid_shell_latch = 1;
        } else if (s.stat_reg & kStatShellOpen) {
            s.lid_shell_latch = 1;
        }
    }
}

// Shared by the check and the read, so the two must not overlap.
CdromState s_loading;  // a load is read and checked here before it replaces the controller

}  // namespace

// Runs the field routine with a sizing cursor, so the size follows the field list without a
// constant to maintain.
uint32_t cdrom_snapshot_bytes() {
    return pst_size_of([](PstCursor& c) {
        Derived d = derive(g_cdrom);
        fields(c, g_cdrom, d);
    });
}

void cdrom_snapshot_write(uint8_t* buf) {
    // A null buffer writes nothing. Otherwise the caller must provide at least
    // cdrom_snapshot_bytes() bytes.
    if (!buf) return;
    Derived d = derive(g_cdrom);
    PstCursor c = PstCursor::writer(buf, cdrom_snapshot_bytes());
    fields(c, g_cdrom, d);
}

namespace {

// Reads the section into s_loading (a copy of the controller); true when it may replace it.
bool read_into_copy(const uint8_t* buf, uint32_t len, Derived& d) {
    // The length must match exactly; a longer buffer is refused just like a shorter one.
    if (!buf || len != cdrom_snapshot_bytes()) return false;
    CdromState& s = s_loading;
    // Starting from the live controller fills in the fields the section does not carry, such as
    // the disc pointer.
    s = g_cdrom;
    d = Derived{};
    // Must follow the reset of d and point into the copy; aimed at g_cdrom, a refused load would
    // already have overwritten the live slot.
    d.slot_data = s.ring[0].data;
    PstCursor c = PstCursor::reader(buf, len);
    fields(c, s, d);
    // The range checks see the values as stored, before settle masks or clamps some of them.
    return c.complete() && acceptable(s);
}

}  // namespace

// Overwrites s_loading but leaves g_cdrom as it was.
int cdrom_snapshot_check(const uint8_t* buf, uint32_t len) {
    Derived d;
    return read_into_copy(buf, len, d) ? 1 : 0;
}

// Returns 0 with the controller unchanged when the section is refused. Otherwise the copy is
// settled in full before it is assigned, so g_cdrom never holds a half-loaded state.
int cdrom_snapshot_read(const uint8_t* buf, uint32_t len) {
    Derived d;
    if (!read_into_copy(buf, len, d)) return 0;
    psx_devices_reschedule();
    CdromState& s = s_loading;
    settle(s, d);
    g_cdrom = s;
    return 1;
}
