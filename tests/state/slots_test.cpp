// Slots on a booted machine: the file names (root, BIOS token, disc scope), the legacy migration
// and its marker, requests and their refusals, the poll's safe-resume rule with its SAVE FAILED
// after 2000 ms, saves and loads with their outcome (status JSON, flags, lines), what a load does
// to the devices and the clocks, a refused load that leaves the machine as it was, and the PSTH
// thumbnail of the displayed picture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/cpu_state.h"
#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "devices/cdrom.h"
#include "devices/spu.h"
#include "disc/crc32.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "harness/guest_harness.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "state_test_util.h"

namespace {

using namespace state_test;
using path = fs::path;

constexpr uint32_t kBios = 0x0BADF00D, kEntry = 0x80010000;

// One CPU for the whole file. Each test that polls or takes a state calls boot() first, so it does
// not depend on what the test before it left in here.
CPUState s_cpu;

// A fresh folder as the working directory for the test; back to the old one at the end.
struct InFolder {
    path dir, old;
    explicit InFolder(const std::string& name) {
        // Both paths are worked out before the working directory changes, because fs::absolute
        // resolves against the current one. The process id in the name keeps test processes
        // running side by side out of each other's folder.
        old = fs::current_path();
        dir = fs::absolute("state-scratch") / (name + "-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
    }
    ~InFolder() {
        // Step out of the folder before deleting it. The error_code overload is used because a
        // destructor must not throw.
        fs::current_path(old);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Brings up a machine that can be saved. The slots are reset here, so savestate_configure has to
// come after this call. The loop fills 4 KiB from RAM offset 0x10000, which is where kEntry
// points, with i * 13 cut to a byte: offset 0x10010 gets 16 * 13 = 208. The pc and the return
// address both lie inside that filled block.
void boot() {
    savestate_reset_for_tests();
    boot_state_warm_buffers();  // a load waits for it: have it done before the first
    boot_state_warm_buffers_wait();
    guest_harness_boot(&s_cpu, kEntry);
    for (uint32_t i = 0; i < 0x1000; ++i) memory_get_ram_ptr()[0x10000 + i] = uint8_t(i * 13);
    s_cpu.pc = 0x80010100;
    s_cpu.r[31] = 0x80010200;
}

// Turns a refusal (not configured, or a slot out of range) into an empty string, so tests can
// compare names directly.
std::string slot_path(int slot) {
    char p[600];
    return savestate_slot_path(slot, p, sizeof p) ? p : "";
}

std::string status() {
    char j[256];
    EXPECT_EQ(savestate_status_json(j, sizeof j), 1);
    return j;
}

// A state of this machine with its pc set, as the poll would write it.
std::vector<uint8_t> state_at(uint32_t pc) {
    // The pc is changed on a copy, so s_cpu keeps its own. The buffer comes back owned by the
    // caller and is released with std::free once its bytes are in the vector.
    CPUState copy = s_cpu;
    copy.pc = pc;
    uint8_t* b = nullptr;
    size_t n = 0;
    EXPECT_EQ(boot_state_save_buffer(&copy, kBios, kEntry, &b, &n), 1);
    std::vector<uint8_t> v(b, b + n);
    std::free(b);
    return v;
}

// A fingerprint of the whole guest RAM, taken before and after a poll to tell whether a load
// touched it.
uint32_t ram_crc() { return crc32_compute(memory_get_ram_ptr(), kRamSize); }

// Reconfigures the same module several times and reads back the name each setup gives. The name
// holds the entry in hex and the slot as two decimal digits.
TEST(StateSlots, FileNamesFollowRootTokenAndDisc) {
    InFolder in("slots-names");
    savestate_reset_for_tests();
    EXPECT_EQ(slot_path(0), "") << "not configured";
    savestate_configure("", kBios, kEntry, "openbios", 0);
    // With an empty root the BIOS token adds no folder: the file lies in the working directory
    // even though "openbios" was given.
    EXPECT_EQ(slot_path(0), "state_80010000_slot00.pst");
    EXPECT_EQ(slot_path(11), "state_80010000_slot11.pst");
    // Slots run from 0 to 11, so 12 and -1 are the nearest values outside on either side.
    EXPECT_EQ(slot_path(12), "");
    EXPECT_EQ(slot_path(-1), "");
    // The trailing slash is dropped, both from the file names and from savestate_root_dir, and
    // configuring creates the BIOS folder before anything is saved.
    savestate_configure("saves/", kBios, kEntry, "openbios", 0);
    EXPECT_EQ(slot_path(0), "saves/openbios/state_80010000_slot00.pst");
    EXPECT_STREQ(savestate_root_dir(), "saves");
    EXPECT_STREQ(savestate_bios_token(), "openbios");
    EXPECT_TRUE(fs::is_directory("saves/openbios"));
    // The scope is set ahead of configure. Scope 2 puts "_disc2" before the slot part, and scope 0
    // below takes it out again so that it does not leak into later names.
    savestate_set_disc_scope(2);
    savestate_configure("saves", kBios, kEntry, "scph1001", 0);
    EXPECT_EQ(slot_path(3), "saves/scph1001/state_80010000_disc2_slot03.pst");
    savestate_set_disc_scope(0);
    savestate_configure("plain", kBios, 0x80020000, "", 0);
    EXPECT_EQ(slot_path(1), "plain/state_80020000_slot01.pst");
    uint32_t bios = 0, entry = 0;
    savestate_get_integrity(&bios, &entry);
    EXPECT_EQ(bios, kBios);
    EXPECT_EQ(entry, 0x80020000u);
}

// Legacy files lie directly in the root. The word sum in a file's header decides its folder: a
// match with the last argument of configure sends it to openbios, a different one to scph1001. A
// marker file then stops later scans.
TEST(StateSlots, LegacyStatesMoveIntoTheirBiosFolderOnce) {
    InFolder in("slots-legacy");
    savestate_reset_for_tests();
    fs::create_directories("saves");
    constexpr uint32_t kWordsum = 0x5EED5EED;
    // Builds just enough of a state for the migration to sort it: magic, version and BIOS value at
    // offsets 0, 4 and 8, the rest of the 36 bytes zero.
    auto header = [](uint32_t bios) {
        std::vector<uint8_t> b(36);
        put_le32(&b[0], kBootStateMagic);
        put_le32(&b[4], kBootStateVersion);
        put_le32(&b[8], bios);
        return b;
    };
    write_bytes("saves/state_1234_slot05.pst", header(kWordsum));        // OpenBIOS
    write_bytes("saves/state_80010000_slot00.pst", header(0x1111));      // another BIOS
    write_bytes("saves/state_ab_slot01.pst", {1, 2, 3});                 // too short to tell
    write_bytes("saves/state_123456789_slot00.pst", header(kWordsum));   // nine digits: not legacy
    write_bytes("saves/state_80010000_disc2_slot00.pst", header(kWordsum));  // disc token: not legacy
    fs::create_directories("saves/scph1001");
    // The three-byte file above has no header to read and is headed for scph1001 as well. This
    // file already has its name there, so the move is skipped and the older one is not
    // overwritten.
    write_bytes("saves/scph1001/state_ab_slot01.pst", {9});              // a name already taken
    testing::internal::CaptureStdout();
    savestate_configure("saves", kBios, kEntry, "openbios", kWordsum);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists("saves/openbios/state_1234_slot05.pst"));
    EXPECT_TRUE(fs::exists("saves/scph1001/state_80010000_slot00.pst"));
    EXPECT_TRUE(fs::exists("saves/state_ab_slot01.pst")) << "skipped: the target exists";
    EXPECT_TRUE(fs::exists("saves/state_123456789_slot00.pst"));
    EXPECT_TRUE(fs::exists("saves/state_80010000_disc2_slot00.pst"));
    const std::vector<uint8_t> marker = read_bytes("saves/.pst_bios_isolated");
    // Two moved are slot05 of 1234 and slot00 of 80010000; one skipped is the name already taken.
    // The nine-digit and disc-token files count in neither number, since their names do not
    // qualify.
    EXPECT_EQ(std::string(marker.begin(), marker.end()), "kestrovan-pst-bios-isolated-v1\nmoved=2\nskipped=1\n");
    EXPECT_NE(out.find("kestrovan: savestate BIOS isolate — migrated 2 legacy .pst (skipped 1) under saves\n"),
              std::string::npos)
        << out;
    // With the marker in place the root is not scanned again.
    write_bytes("saves/state_99_slot02.pst", header(kWordsum));
    // The new file has a header that would have been moved on the first pass, so its staying in
    // the root shows that the marker is what stops the scan.
    testing::internal::CaptureStdout();
    savestate_configure("saves", kBios, kEntry, "openbios", kWordsum);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(fs::exists("saves/state_99_slot02.pst"));
    // Files without a disc token are named when the game has several discs.
    write_bytes("saves/openbios/state_80010000_slot07.pst", header(kWordsum));
    // The two files counted are slot07 written just above and state_1234_slot05, which the first
    // configure moved into this folder. They are only reported, not renamed.
    savestate_set_disc_scope(1);
    testing::internal::CaptureStdout();
    savestate_configure("saves", kBios, kEntry, "openbios", kWordsum);
    const std::string note = testing::internal::GetCapturedStdout();
    savestate_set_disc_scope(0);
    EXPECT_NE(note.find("kestrovan: 2 savestate(s) in saves/openbios predate per-disc naming"), std::string::npos)
        << note;
}

// Works on the queue alone: no poll runs here, so an accepted request stays pending and the
// generation stays 0 throughout.
TEST(StateSlots, RequestsAndTheirRefusals) {
    InFolder in("slots-requests");
    savestate_reset_for_tests();
    stderr_capture_begin();
    EXPECT_EQ(savestate_request_save(0), 0);
    EXPECT_EQ(savestate_request_load_blob_protocol(reinterpret_cast<const uint8_t*>("x"), 1), 0);
    std::string err = stderr_capture_end();
    EXPECT_NE(err.find("savestate: not configured\n"), std::string::npos) << err;
    EXPECT_NE(err.find("savestate: load_blob — not configured\n"), std::string::npos) << err;
    savestate_configure("", kBios, kEntry, "", 0);
    // The status is a run of JSON members without the enclosing braces. Before the first request
    // it shows a save on slot -1 with nothing pending.
    EXPECT_EQ(status(), R"("generation":0,"pending":0,"last_ok":0,"last_op":"save","last_slot":-1)");
    EXPECT_EQ(savestate_request_save(12), 0);
    EXPECT_EQ(savestate_request_load(-1), 0);
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(savestate_request_load(3), 1);
    EXPECT_EQ(status(), R"("generation":0,"pending":1,"last_ok":0,"last_op":"load","last_slot":3)");
    // A save is accepted while a load is still queued. The status names the latest request, and
    // pending is a yes or no, not a count of two.
    EXPECT_EQ(savestate_request_save(4), 1);
    EXPECT_EQ(status(), R"("generation":0,"pending":1,"last_ok":0,"last_op":"save","last_slot":4)");
    EXPECT_EQ(savestate_pending(), 1);
    // The reset drops both queued requests; otherwise the pending check after the blob load would
    // pass without the blob.
    savestate_reset_for_tests();
    savestate_configure("", kBios, kEntry, "", 0);
    const uint8_t blob[4] = {1, 2, 3, 4};
    EXPECT_EQ(savestate_request_load_blob_protocol(blob, 0), 0);
    EXPECT_EQ(savestate_request_load_blob_protocol(blob, 4), 1);
    EXPECT_EQ(savestate_pending(), 1) << "a blob load is pending right after it is queued";
    EXPECT_EQ(status(), R"("generation":0,"pending":0,"last_ok":0,"last_op":"save","last_slot":-1)")
        << "a blob load leaves the status alone";
    // Without the HLE scheduler a load cannot resume the guest.
    savestate_reset_for_tests();
    savestate_configure("", kBios, kEntry, "", 0);
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    // The reset follows both the setting and the unsetting of the variable, so that the scheduler
    // goes by the new value and later tests get the default back.
    psx_scheduler_reset_for_tests();
    stderr_capture_begin();
    EXPECT_EQ(savestate_request_load(0), 0);
    EXPECT_EQ(savestate_request_load_blob_protocol(blob, 4), 0);
    err = stderr_capture_end();
    unsetenv("PSX_HLE_SCHEDULER");
    psx_scheduler_reset_for_tests();
    EXPECT_NE(err.find("savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load "
                       "states.\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("savestate: load_blob requires the HLE scheduler\n"), std::string::npos) << err;
}

// Follows one save from request to file: the request only queues it, the poll takes the state at
// the given resume PC, and the wait lets the writing finish before the results are looked at.
TEST(StateSlots, SaveWritesTheSlotAndItsThumbnailThenReports) {
    InFolder in("slots-save");
    boot();
    savestate_configure("saves", kBios, kEntry, "openbios", 0);
    ASSERT_EQ(savestate_request_save(2), 1);
    stderr_capture_begin();
    savestate_poll(&s_cpu, 0x80010100);
    // The wait comes before the capture ends, so that lines printed when the write completes are
    // caught in err too.
    savestate_wait_writes();
    const std::string err = stderr_capture_end();
    EXPECT_NE(err.find("savestate: SAVED slot 2 @ pc=0x80010100 -> saves/openbios/state_80010000_slot02.pst\n"),
              std::string::npos)
        << err;
    // Messages for the player count slots from 1, so slot 2 is shown as 3, while the log line
    // above keeps the internal number.
    EXPECT_NE(err.find("kestrovan: osd: Saved slot 3\n"), std::string::npos) << err;
    EXPECT_EQ(status(), R"("generation":1,"pending":0,"last_ok":1,"last_op":"save","last_slot":2)");
    EXPECT_EQ(savestate_last_save_pc(), 0x80010100u);
    EXPECT_EQ(savestate_take_save_failed(), 0);
    EXPECT_EQ(savestate_slot_exists(2), 1);
    EXPECT_EQ(savestate_slot_exists(3), 0);
    // The slot's time is its file's, read back exactly: the one the save gave it, then one set
    // in the past (never compared with the clock, which would hold only while the test is quick).
    const char* slot2 = "saves/openbios/state_80010000_slot02.pst";
    std::time_t when = 0;
    struct stat st{};
    ASSERT_EQ(::stat(slot2, &st), 0);
    EXPECT_EQ(savestate_slot_mtime(2, &when), 1);
    EXPECT_EQ(when, st.st_mtime);
    // Whole seconds with zero nanoseconds, so the value read back as time_t loses nothing.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, slot2, past, 0), 0);
    EXPECT_EQ(savestate_slot_mtime(2, &when), 1);
    EXPECT_EQ(when, std::time_t(1000000000));
    char reason[128];
    EXPECT_EQ(savestate_slot_compatible(2, reason, sizeof reason), 1) << reason;
    EXPECT_EQ(savestate_slot_compatible(3, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "missing");
    // The file is the state of this machine with the resume PC: the same bytes a direct save gives.
    uint8_t* file = nullptr;
    size_t len = 0;
    ASSERT_EQ(savestate_read_slot(2, &file, &len), 1);
    // Nothing has run on the machine since the poll, so a state built now must match the file byte
    // for byte. Advancing the clock or writing RAM between the save and this line would break the
    // comparison.
    const std::vector<uint8_t> want = state_at(0x80010100);
    EXPECT_EQ(std::vector<uint8_t>(file, file + len), want);
    std::free(file);
    EXPECT_TRUE(fs::exists("saves/openbios/state_80010000_slot02.thumb"));
    // A state from another BIOS is not compatible, and says why.
    savestate_configure("saves", 0x12345678, kEntry, "openbios", 0);
    EXPECT_EQ(savestate_slot_compatible(2, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "bios=0BADF00D(want 12345678)");
}

// Makes the write fail by a file size limit and checks that the file already in the slot survives,
// with the failure reported in the log, the flag and the status.
TEST(StateSlots, SaveThatCannotBeWrittenKeepsTheOldSlotFile) {
    InFolder in("slots-fsize");
    boot();
    savestate_configure("", kBios, kEntry, "", 0);
    write_bytes("state_80010000_slot01.pst", {'o', 'l', 'd'});
    // Exceeding the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write return EFBIG instead, the "File too large" in the message below.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit tiny = old;
    // Only the soft limit is lowered, since a process may raise that again up to its hard limit
    // without privileges. It takes effect after the old slot file is in place and is lifted right
    // after the capture.
    tiny.rlim_cur = 4096;
    ASSERT_EQ(savestate_request_save(1), 1);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    stderr_capture_begin();
    savestate_poll(&s_cpu, 0x80010100);
    savestate_wait_writes();
    const std::string err = stderr_capture_end();
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_NE(err.find("savestate: write_slot('state_80010000_slot01.pst') failed: File too large (the previous file "
                       "is kept)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("savestate: SAVE FAILED slot 1 @ pc=0x80010100 -> state_80010000_slot01.pst\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("kestrovan: osd: Save failed slot 2\n"), std::string::npos) << err;
    EXPECT_EQ(read_bytes("state_80010000_slot01.pst"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    // Taking the flag clears it, so one failure is seen by one caller only: the second call gives
    // 0.
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_EQ(savestate_take_save_failed(), 0);
    EXPECT_EQ(savestate_last_save_pc(), 0u);
    // The generation counts finished operations, not successes: this failed save moves it from 0
    // to 1.
    EXPECT_EQ(status(), R"("generation":1,"pending":0,"last_ok":0,"last_op":"save","last_slot":1)");
}

// The wait's clock, moved by the test: the outcome of each poll is set by the time the test says
// has passed, never by how long the machine took between two polls.
uint64_t s_defer_clock_ms = 0;
// A plain function over a global, since the hook takes a function and the test has to move the
// time between polls.
uint64_t defer_clock() { return s_defer_clock_ms; }

// Walks a save through its whole wait: deferred at the first poll, still waiting one millisecond
// short of the limit, failed at the limit. A load queued behind it must not run until the save is
// settled.
TEST(StateSlots, SaveWithoutASafeResumePcWaitsThenFailsOnce) {
    InFolder in("slots-defer");
    s_defer_clock_ms = 5000;
    savestate_set_clock_for_tests(defer_clock);
    // Puts the real clock back on every way out, including the early return of a failed ASSERT.
    struct Restore {
        ~Restore() { savestate_set_clock_for_tests(nullptr); }
    } restore;
    boot();
    savestate_configure("", kBios, kEntry, "", 0);
    // Only the return address is a usable candidate, and the check gave no resume PC.
    psx_irq_clear_resume_latches();
    // boot() left a usable pc here. With it zeroed and the hint 0, the return address 0x80010200
    // is the one nonzero value in the deferral line, and it is not enough for a save.
    s_cpu.pc = 0;
    ASSERT_EQ(savestate_request_save(0), 1);
    ASSERT_EQ(savestate_request_load(5), 1);  // waits behind the deferred save
    stderr_capture_begin();
    savestate_poll(&s_cpu, 0);
    // The first poll starts the wait at 5000. With a limit of 2000 ms the clock now reads 6999, so
    // 1999 have passed; the single millisecond added further down makes it 2000 and the save
    // fails.
    s_defer_clock_ms += kSaveStateDeferMs - 1;  // the last moment it still waits
    savestate_poll(&s_cpu, 0);
    std::string err = stderr_capture_end();
    EXPECT_NE(err.find("savestate: deferring slot 0 — no safe resume PC (hint=0x00000000 cpu=0x00000000 "
                       "compiled=0x00000000 last=0x00000000 sticky=0x00000000 ra=0x80010200 safe=1 site=0)\n"),
              std::string::npos)
        << err;
    // Searches again from one character past the first hit, so the second poll must not have
    // repeated the line.
    EXPECT_EQ(err.find("deferring", err.find("deferring") + 1), std::string::npos) << "said once";
    EXPECT_EQ(err.find("LOAD"), std::string::npos) << "the load waits for the save";
    EXPECT_EQ(savestate_pending(), 1);
    EXPECT_EQ(status(), R"("generation":0,"pending":1,"last_ok":0,"last_op":"load","last_slot":5)");
    s_defer_clock_ms += 1;
    stderr_capture_begin();
    // The second poll is there to show that the failure is not reported again.
    savestate_poll(&s_cpu, 0);
    savestate_poll(&s_cpu, 0);
    err = stderr_capture_end();
    const size_t failed = err.find("savestate: SAVE FAILED slot 0 — no safe resume PC (hint=0x00000000");
    EXPECT_NE(failed, std::string::npos) << err;
    EXPECT_EQ(err.find("SAVE FAILED", err.find("SAVE FAILED") + 1), std::string::npos) << "reported once";
    EXPECT_NE(err.find("kestrovan: osd: Save failed slot 1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("savestate: LOAD FAILED slot 5 state_80010000_slot05.pst\n"), failed) << "then the load ran";
    EXPECT_FALSE(fs::exists("state_80010000_slot00.pst"));
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_EQ(savestate_take_load_failed(), 1);
    // Generation 2 is the failed save plus the failed load. The last operation is the load, which
    // finished after the save.
    EXPECT_EQ(status(), R"("generation":2,"pending":0,"last_ok":0,"last_op":"load","last_slot":5)");
    // With the CPU's own pc as the candidate the save goes ahead without a hint.
    s_cpu.pc = 0x80010120;
    // A hint of 0 no longer defers the save, because the CPU now has a pc of its own to fall back
    // on.
    ASSERT_EQ(savestate_request_save(0), 1);
    stderr_capture_begin();
    savestate_poll(&s_cpu, 0);
    savestate_wait_writes();
    err = stderr_capture_end();
    EXPECT_NE(err.find("savestate: slot 0 resume_pc was 0 — using fallback pc=0x80010120\n"), std::string::npos) << err;
    EXPECT_NE(err.find("savestate: SAVED slot 0 @ pc=0x80010120"), std::string::npos) << err;
}

// Takes a state, disturbs what a load has to put back, then loads it through a request and a poll.
// The fields changed in between are chosen so that leaving any one of them alone would show up in
// a check below.
TEST(StateSlots, LoadRestoresAndResynchronisesTheMachine) {
    InFolder in("slots-load");
    boot();
    savestate_configure("", kBios, kEntry, "", 0);
    // Moves the clock on from its boot value, so that the saved count differs from a freshly reset
    // one.
    psx_advance_cycles(300000);
    const std::vector<uint8_t> state = state_at(0x80010100);
    const uint32_t saved_ram = ram_crc();
    const uint64_t saved_cycles = psx_cycle_count;
    ASSERT_EQ(savestate_write_slot(4, state.data(), state.size()), 1);
    // The machine moves on: RAM, clock, the CPU's pipeline, CD audio input.
    memory_get_ram_ptr()[0x10010] ^= 0xFF;
    psx_advance_cycles(777);
    // Leftovers of instructions in flight. They belong to the code that was running before the
    // load and must not delay or alter the first instructions of the restored program.
    s_cpu.reg_delay[3] = 2;
    s_cpu.pending_load_reg = 5;
    s_cpu.muldiv_ready = 1;
    const StereoFrame frames[8] = {};
    spu_cd_audio_push(frames, 8);
    ASSERT_EQ(savestate_request_load(4), 1);
    stderr_capture_begin();
    // The hint differs from the pc in the state. A load ignores it and resumes at 0x80010100, the
    // saved one.
    savestate_poll(&s_cpu, 0x80010300);
    const std::string err = stderr_capture_end();
    EXPECT_NE(err.find("savestate: LOADED slot 4 -> resuming pc=0x80010100 (boot="), std::string::npos) << err;
    EXPECT_NE(err.find("kestrovan: osd: Loaded slot 5\n"), std::string::npos) << err;
    EXPECT_EQ(ram_crc(), saved_ram);
    EXPECT_EQ(psx_cycle_count, saved_cycles);
    EXPECT_EQ(s_cpu.pc, 0x80010100u);
    // Cycles and the CPU's pipeline resynchronised, the CD-ROM boosted, the CD audio ring empty.
    for (uint8_t d : s_cpu.reg_delay) EXPECT_EQ(d, 0);
    // Registers are numbered 0 to 31, so 32 stands for no pending load.
    EXPECT_EQ(s_cpu.pending_load_reg, 32);
    // Ready times are set to the restored clock, so neither unit is busy. A time kept from before
    // the load could lie 777 cycles ahead of the clock that was put back.
    EXPECT_EQ(s_cpu.muldiv_ready, saved_cycles);
    EXPECT_EQ(s_cpu.gte_ready, saved_cycles);
    // Zero is not later than any clock value, so the next service check is due at once and works
    // from the restored devices.
    EXPECT_EQ(psx_next_service_cycle, 0u);
    EXPECT_EQ(psx_get_in_exception(), 0u);
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
    SpuDebugInfo spu{};
    spu_debug_info(&spu);
    EXPECT_EQ(spu.cd_fill, 0u);
    EXPECT_EQ(spu.cd_pushed, 0u);
    EXPECT_EQ(savestate_take_load_completed(), 1);
    EXPECT_EQ(savestate_take_load_completed(), 0);
    // The generation is 1 although a slot file was also written: savestate_write_slot is a direct
    // write, not a requested operation.
    EXPECT_EQ(status(), R"("generation":1,"pending":0,"last_ok":1,"last_op":"load","last_slot":4)");
}

// A load queued while the BIOS boots (start-up's PSX_LOAD_SLOT) runs once the game's entry has been
// dispatched: the game start has happened by then, and stays so after the load.
TEST(StateSlots, LoadQueuedDuringTheBootWaitsForTheGameStart) {
    InFolder in("slots-game-start");
    boot();
    savestate_configure("", kBios, kEntry, "", 0);
    const std::vector<uint8_t> state = state_at(0x80010100);
    const uint32_t saved_ram = ram_crc();
    ASSERT_EQ(savestate_write_slot(2, state.data(), state.size()), 1);
    memory_get_ram_ptr()[0x10010] ^= 0xFF;
    // Naming the game's entry is what makes the load wait. The other load tests do not set it, and
    // their loads run at the first poll.
    fntrace_set_game_range(kEntry);
    ASSERT_EQ(savestate_request_load(2), 1);
    stderr_capture_begin();
    for (int i = 0; i < 3; ++i) savestate_poll(&s_cpu, 0x80010300);
    std::string err = stderr_capture_end();
    // The whole output is compared, so three polls must give exactly one line, and no load
    // message.
    EXPECT_EQ(err, "savestate: slot 2 load waits for the game to start\n");
    EXPECT_NE(ram_crc(), saved_ram);
    EXPECT_EQ(savestate_pending(), 1);
    EXPECT_EQ(status(), R"("generation":0,"pending":1,"last_ok":0,"last_op":"load","last_slot":2)");
    // 0xA0010000 and 0x80010000 are the uncached and cached views of the same physical address
    // 0x00010000, so the dispatch counts as reaching kEntry.
    fntrace_maybe_mark_game_started(&s_cpu, 0xA0010000);  // the entry, in another segment
    ASSERT_EQ(fntrace_is_game_started(), 1);
    stderr_capture_begin();
    savestate_poll(&s_cpu, 0x80010300);
    err = stderr_capture_end();
    EXPECT_NE(err.find("savestate: LOADED slot 2 -> resuming pc=0x80010100"), std::string::npos) << err;
    EXPECT_EQ(ram_crc(), saved_ram);
    EXPECT_EQ(fntrace_is_game_started(), 1);
    EXPECT_EQ(savestate_pending(), 0);
    // Once started, a load runs at the first poll.
    ASSERT_EQ(savestate_request_load(2), 1);
    stderr_capture_begin();
    savestate_poll(&s_cpu, 0x80010300);
    err = stderr_capture_end();
    EXPECT_EQ(err.find("waits"), std::string::npos) << err;
    EXPECT_NE(err.find("savestate: LOADED slot 2"), std::string::npos) << err;
    // Takes back the range set above, so that it does not carry over into the tests that follow.
    fntrace_set_game_range(0);
}

// Each case fails at a different stage: the contents are damaged, the contents are good but the
// resume pc is not usable, or there is no file. In each, RAM and pc must be untouched afterwards.
TEST(StateSlots, RefusedLoadsLeaveTheMachineAsItWas) {
    InFolder in("slots-refused");
    boot();
    savestate_configure("", kBios, kEntry, "", 0);
    std::vector<uint8_t> good = state_at(0x80010100);
    std::vector<uint8_t> damaged = good;
    // One flipped bit in the middle leaves the length and the start of the file as they were, so
    // the damage has to be found in the body. Writing the slot does not check the contents, which
    // is why the write below succeeds.
    damaged[damaged.size() / 2] ^= 0x40;
    ASSERT_EQ(savestate_write_slot(0, damaged.data(), damaged.size()), 1);
    const std::vector<uint8_t> bad_pc = state_at(0x80000080);
    ASSERT_EQ(savestate_write_slot(1, bad_pc.data(), bad_pc.size()), 1);
    // RAM is changed after the states were taken. The state in slot 1 holds good RAM, so a load
    // that copied it before rejecting the pc would bring the old byte back and change the
    // checksum.
    memory_get_ram_ptr()[0x10010] ^= 0xFF;
    const uint32_t ram = ram_crc();
    const uint32_t pc = s_cpu.pc;
    struct Case {
        const char* name;
        int slot;
        const char* line;
        const char* osd;
    };
    const Case cases[] = {
        {"damaged", 0, "savestate: LOAD FAILED slot 0 state_80010000_slot00.pst\n", "Load failed slot 1"},
        {"resume at the RAM vector", 1, "savestate: LOAD FAILED slot 1 — resume pc=0x80000080 (null/undispatchable)\n",
         "Load failed slot 2"},
        {"missing", 2, "savestate: LOAD FAILED slot 2 state_80010000_slot02.pst\n", "Load failed slot 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(savestate_request_load(c.slot), 1);
        stderr_capture_begin();
        savestate_poll(&s_cpu, 0x80010300);
        const std::string err = stderr_capture_end();
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_NE(err.find(c.osd), std::string::npos) << err;
        EXPECT_EQ(ram_crc(), ram);
        EXPECT_EQ(s_cpu.pc, pc);
        // Taking the flag here also clears it, so each round has to raise it anew.
        EXPECT_EQ(savestate_take_load_failed(), 1);
    }
    // A state handed in memory that fails its checks is a failed load of slot 0.
    ASSERT_EQ(savestate_request_load_blob_protocol(damaged.data(), damaged.size()), 1);
    stderr_capture_begin();
    savestate_poll(&s_cpu, 0x80010300);
    const std::string err = stderr_capture_end();
    EXPECT_NE(err.find("savestate: LOAD FAILED blob (" + std::to_string(damaged.size()) + " bytes, entry=80010000)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("kestrovan: osd: Load failed slot 1\n"), std::string::npos) << err;
    EXPECT_EQ(ram_crc(), ram);
    EXPECT_EQ(savestate_pending(), 0);
}

// Draws a pattern into VRAM, captures it and compares sample pixels with what the display code
// gives for the matching screen position, both through the reader and in the raw file.
TEST(StateSlots, ThumbnailIsTheDisplayedPictureInPsth) {
    InFolder in("slots-thumb");
    boot();
    savestate_configure("", kBios, kEntry, "", 0);
    gpu_write_gp1(0x08000001);  // 320 x 240, 15-bit
    gpu_write_gp1(0x05000000);
    // The horizontal range runs from 0x260 = 608 to 0xC60 = 3168 in video clocks; at 8 clocks per
    // pixel in this mode, that makes 2560 / 8 = 320 pixels.
    gpu_write_gp1(0x06C60260);
    gpu_write_gp1(0x07046C10);
    gpu_write_gp1(0x03000000);  // display on
    uint16_t* vram = gpu_get_vram();
    // Red follows x, green follows y and blue mixes both, so sampling a wrong place tends to show.
    // Within the 320 x 240 picture red reaches 31 and green 29, and both fit their five bits.
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) vram[y * 1024 + x] = uint16_t((x / 10) | ((y / 8) << 5) | ((x ^ y) & 31) << 10);
    ASSERT_EQ(savestate_capture_thumb(6), 1);
    const std::vector<uint8_t> f = read_bytes("state_80010000_slot06.thumb");
    // A 12-byte header and 128 * 96 pixels of 4 bytes: 12 + 49152 = 49164.
    ASSERT_EQ(f.size(), 12u + 128 * 96 * 4);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "PSTH");
    EXPECT_EQ(le32(&f[4]), 128u);
    EXPECT_EQ(le32(&f[8]), 96u);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.width, 320);
    ASSERT_EQ(info.height, 240);
    std::vector<uint32_t> px(128 * 96);
    ASSERT_EQ(savestate_read_thumb(6, px.data(), 128, 96), 1);
    for (auto [c, r] : {std::pair{0, 0}, {127, 95}, {64, 48}, {17, 80}, {100, 3}}) {
        // Thumbnail positions map to the screen by integer division: column 17 gives 17 * 320 /
        // 128 = 42 and row 80 gives 80 * 240 / 96 = 200. The alpha byte is forced to opaque.
        const uint32_t want = gpu_display_pixel_argb(&info, c * 320 / 128, r * 240 / 96) | 0xFF000000u;
        EXPECT_EQ(px[size_t(r * 128 + c)], want) << c << "," << r;
        EXPECT_EQ(le32(&f[12 + 4 * size_t(r * 128 + c)]), want);
    }
    // A disabled display gives black; a buffer of the wrong size is refused without reading.
    gpu_write_gp1(0x03000001);
    // This overwrites the thumbnail of slot 6 on disk, but f still holds the bytes of the first
    // capture, which the short file below is cut from.
    ASSERT_EQ(savestate_capture_thumb(6), 1);
    ASSERT_EQ(savestate_read_thumb(6, px.data(), 128, 96), 1);
    EXPECT_EQ(px[5000], 0xFF000000u);
    EXPECT_EQ(savestate_read_thumb(6, px.data(), 64, 48), 0);
    EXPECT_EQ(savestate_read_thumb(7, px.data(), 128, 96), 0);
    // One pixel is missing at the end, while the header still announces 128 x 96, so the size on
    // disk has to be checked too.
    write_bytes("state_80010000_slot08.thumb", std::vector<uint8_t>(f.begin(), f.end() - 4));
    EXPECT_EQ(savestate_read_thumb(8, px.data(), 128, 96), 0) << "a short file";
}

}  // namespace
