// The command table: one row per name, looked up row by row with an exact comparison.
#include "debug/debug_server_cmds.h"
#include "debug/debug_server_internal.h"

#define DBG_ROW(name) {#name, handle_##name}
#define DBG_ALIAS(name, handler) {#name, handle_##handler}

// Write, MMIO and register traces.
DBG_CMD(sreg_trace_dump);
DBG_CMD(sreg_trace_find);
DBG_CMD(sreg_trace_stats);
DBG_CMD(sreg_trace_clear);
DBG_CMD(wtrace_add);
DBG_CMD(wtrace_del);
DBG_CMD(wtrace_disarm_all);
DBG_CMD(wtrace_clear);
DBG_CMD(wtrace_ranges);
DBG_CMD(wtrace_dump);
DBG_CMD(wtrace_stats);
DBG_CMD(wtrace_boot_dump);
DBG_CMD(wtrace_boot_summary);
DBG_CMD(wtrace_boot_stats);
DBG_CMD(wtrace_boot_clear);
DBG_CMD(wtrace_all_dump);
DBG_CMD(wtrace_all_stats);
DBG_CMD(wtrace_all_reset);
DBG_CMD(wtrace_trans_dump);
DBG_CMD(wtrace_trans_stats);
DBG_CMD(wtrace_trans_reset);
DBG_CMD(call_focus_dump);
DBG_CMD(call_focus_stats);
DBG_CMD(call_focus_reset);
DBG_CMD(wtrace_range);
DBG_CMD(mmio_dump);
DBG_CMD(mmio_clear);
DBG_CMD(capture_freeze);
DBG_CMD(rtrace_dump);
DBG_CMD(rtrace_clear);
DBG_CMD(rtrace_arm);
DBG_CMD(rtrace_ranges);
DBG_CMD(rtrace_stats);
// Thread, restore and interrupt-context traces.
DBG_CMD(restore_trace);
DBG_CMD(restore_trace_window);
DBG_CMD(restore_trace_clear);
DBG_CMD(thread_trace);
DBG_CMD(thread_trace_clear);
DBG_CMD(thread_ctx_ring);
DBG_CMD(irqctx_ring);
DBG_CMD(sp_ring);
DBG_CMD(disp_ring);
DBG_CMD(d44_ring);
// Session, input and frame.
DBG_CMD(ping);
DBG_CMD(frame);
DBG_CMD(frame_fingerprint);
DBG_CMD(record_frame);
DBG_CMD(record_frame_dump);
DBG_CMD(record_reads_dump);
DBG_CMD(set_input);
DBG_CMD(press);
DBG_CMD(pad_status);
DBG_CMD(clear_input);
DBG_CMD(input_route_clear);
DBG_CMD(input_route_append);
DBG_CMD(input_route_start);
DBG_CMD(input_route_stop);
DBG_CMD(input_route_status);
DBG_CMD(turbo);
DBG_CMD(turbo_state);
DBG_CMD(pause);
DBG_CMD(continue);
DBG_CMD(step);
DBG_CMD(run_to_frame);
DBG_CMD(history);
DBG_CMD(get_frame);
DBG_CMD(frame_range);
DBG_CMD(frame_timeseries);
DBG_CMD(first_failure);
DBG_CMD(read_frame_ram);
DBG_CMD(set_snapshot);
DBG_CMD(get_snapshots);
DBG_CMD(quit);
// Memory, registers and probes.
DBG_CMD(get_registers);
DBG_CMD(read_ram);
DBG_CMD(write_ram);
DBG_CMD(mem_words);
DBG_CMD(synth_recurse);
DBG_CMD(watch);
DBG_CMD(unwatch);
DBG_CMD(cyc_watch);
DBG_CMD(cyc_watch_dump);
DBG_CMD(cyc_watch_clear);
DBG_CMD(dirty_break_range);
DBG_CMD(dirty_break_clear);
DBG_CMD(dirty_break_state);

const DebugCommand g_debug_commands[] = {
    DBG_ROW(sreg_trace_dump),
    DBG_ROW(sreg_trace_find),
    DBG_ROW(sreg_trace_stats),
    DBG_ROW(sreg_trace_clear),
    DBG_ALIAS(wtrace_arm, wtrace_add),
    DBG_ALIAS(wtrace_disarm, wtrace_del),
    DBG_ROW(wtrace_disarm_all),
    DBG_ALIAS(wtrace_reset, wtrace_clear),
    DBG_ROW(wtrace_ranges),
    DBG_ROW(wtrace_dump),
    DBG_ROW(wtrace_stats),
    DBG_ROW(wtrace_boot_dump),
    DBG_ROW(wtrace_boot_summary),
    DBG_ROW(wtrace_boot_stats),
    DBG_ALIAS(wtrace_boot_reset, wtrace_boot_clear),
    DBG_ROW(wtrace_all_dump),
    DBG_ROW(wtrace_all_stats),
    DBG_ROW(wtrace_all_reset),
    DBG_ROW(wtrace_trans_dump),
    DBG_ROW(wtrace_trans_stats),
    DBG_ROW(wtrace_trans_reset),
    DBG_ROW(call_focus_dump),
    DBG_ROW(call_focus_stats),
    DBG_ROW(call_focus_reset),
    DBG_ROW(wtrace_range),
    DBG_ROW(wtrace_add),
    DBG_ROW(wtrace_del),
    DBG_ROW(wtrace_clear),
    DBG_ROW(mmio_dump),
    DBG_ROW(mmio_clear),
    DBG_ROW(capture_freeze),
    DBG_ROW(rtrace_dump),
    DBG_ROW(rtrace_clear),
    DBG_ROW(rtrace_arm),
    DBG_ROW(rtrace_ranges),
    DBG_ROW(rtrace_stats),
    DBG_ROW(restore_trace),
    DBG_ROW(restore_trace_window),
    DBG_ROW(restore_trace_clear),
    DBG_ROW(thread_trace),
    DBG_ROW(thread_trace_clear),
    DBG_ROW(thread_ctx_ring),
    DBG_ROW(d44_ring),
    DBG_ROW(irqctx_ring),
    DBG_ROW(sp_ring),
    DBG_ROW(disp_ring),
    DBG_ROW(ping),
    DBG_ROW(frame),
    DBG_ROW(frame_fingerprint),
    DBG_ROW(record_frame),
    DBG_ROW(record_frame_dump),
    DBG_ROW(record_reads_dump),
    DBG_ROW(set_input),
    DBG_ROW(press),
    DBG_ROW(pad_status),
    DBG_ROW(clear_input),
    DBG_ROW(input_route_clear),
    DBG_ROW(input_route_append),
    DBG_ROW(input_route_start),
    DBG_ROW(input_route_stop),
    DBG_ROW(input_route_status),
    DBG_ROW(turbo),
    DBG_ROW(turbo_state),
    DBG_ROW(pause),
    DBG_ROW(continue),
    DBG_ROW(step),
    DBG_ROW(run_to_frame),
    DBG_ROW(history),
    DBG_ROW(get_frame),
    DBG_ROW(frame_range),
    DBG_ROW(frame_timeseries),
    DBG_ROW(first_failure),
    DBG_ROW(read_frame_ram),
    DBG_ROW(set_snapshot),
    DBG_ROW(get_snapshots),
    DBG_ROW(quit),
    DBG_ROW(get_registers),
    DBG_ROW(read_ram),
    DBG_ALIAS(dump_ram, read_ram),
    DBG_ROW(write_ram),
    DBG_ROW(mem_words),
    DBG_ROW(synth_recurse),
    DBG_ROW(watch),
    DBG_ROW(unwatch),
    DBG_ROW(cyc_watch),
    DBG_ROW(cyc_watch_dump),
    DBG_ROW(cyc_watch_clear),
    DBG_ROW(dirty_break_range),
    DBG_ROW(dirty_break_clear),
    DBG_ROW(dirty_break_state),
    {nullptr, nullptr},
};
