/*
 * Measures two core hot paths: appending to an activity log that already holds none or 100000
 * lines, and one SCSI command with a 64 KiB data-out phase through a device that accepts it at
 * once.
 */
#include <benchmark/benchmark.h>

#include "device/send_scsi_command.h"
#include "fake_platform.h"

namespace parvo {
namespace {

class NullControls : public test::FakeControls {
  public:
    // Dropping the appended text keeps the front end's cost out, leaving only the core's append.
    void LogAppended(std::string_view) override {}
};

void AppendToLog(benchmark::State& bench, int existingLines) {
    test::FakeDialog f;
    NullControls controls;
    COrlimbISPDlg dlg(Ports{f.disks, f.devices, f.resources, f.files, controls, f.diagnostics});
    for (int i = 0; i < existingLines; ++i) {
        dlg.AppendLog("Device EF64 FW, Tag: 1.2.3.4,  Version: 100.1.2.3 ");
    }
    // The log keeps growing while measured: a million more lines at most.
    for (auto _ : bench) {
        dlg.AppendLog("Program EF64K*8 Main Memory");
    }
}
BENCHMARK_CAPTURE(AppendToLog, empty_log, 0);
// Comparing the two runs shows whether an append's cost depends on the log's length.
BENCHMARK_CAPTURE(AppendToLog, log_of_100000_lines, 100000);

// Core cost of one command with a 64 KiB data phase over a device that answers at once.
class InstantDevice : public DeviceIo {
  public:
    OpenRefusalWords RefusalWords() const override { return test::kLinuxRefusalWords; }
    int Open(std::string_view, OpenAccess, OpenFailure&) override { return 1; }
    // Every request succeeds at once; DoNotOptimize keeps the data pointer from being optimised
    // away.
    TransportOutcome Submit(int, const ScsiRequest& r) override {
        benchmark::DoNotOptimize(r.data);
        return TransportOutcome::Good();
    }
    void Close(int) override {}
};

void SendOneCommand(benchmark::State& bench) {
    test::FakeDialog f;
    InstantDevice device;
    COrlimbISPDlg dlg(Ports{f.disks, device, f.resources, f.files, f.controls, f.diagnostics});
    DeviceHandle handle = OpenDevice(device, "/dev/stick", OpenAccess::Claim);
    // Only the first two bytes are set; the rest of the 16-byte block is zero.
    const std::uint8_t cdb[16] = {0xFF, 0x5A};
    for (auto _ : bench) {
        benchmark::DoNotOptimize(SendSCSICommand(16, cdb, dlg, handle,
                                                 dlg.state.transferBuffer.data(), 65536, DATA_OUT));
    }
}
BENCHMARK(SendOneCommand);

}  // namespace
}  // namespace parvo
