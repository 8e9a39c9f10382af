// One whole Update command in core time: a device that answers at once, so that what is
// measured is the tool's own work (log, command blocks, the 64 KiB body read into the
// transfer buffer and handed over in place).
#include <benchmark/benchmark.h>

#include "device/isp_command_set.h"
#include "fake_platform.h"

namespace parvo {
namespace {

class QuietControls : public test::FakeControls {
  public:
    void LogAppended(std::string_view) override {}
    void ShowProgress(int) override {}
    void ShowStatusPicture(Picture) override {}
};

void UpdateCommand(benchmark::State& bench, DeviceMode mode, bool mask0210) {
    test::FakeDialog f;
    QuietControls controls;
    COrlimbISPDlg dlg(Ports{f.disks, f.devices, f.resources, f.files, controls, f.diagnostics});
    static const std::vector<std::uint8_t> ef64Info(768, 1), ef32Info(768, 2),
        ota(kBinxFileSize, 3);
    f.files.files["/fw.binx"] = std::vector<std::uint8_t>(kBinxFileSize, 4);
    dlg.state.fileNameText = "/fw.binx";
    dlg.state.devicePath = "/d/stick";
    dlg.state.ef64InfoImage = ef64Info;
    dlg.state.ef32InfoImage = ef32Info;
    dlg.state.otaImage = ota;
    for (auto _ : bench) {
        dlg.state.deviceMode = mode;
        dlg.state.applicationCode = false;
        dlg.state.mask0210 = mask0210;
        f.devices.requests.clear();
        dlg.OnBnClickedUpdate();
        if (dlg.state.statusPicture != PICTURE_PASS) {
            bench.SkipWithError("the update did not pass");
            break;
        }
        // The bodies leave from the transfer buffer and the OTA image, not from a copy.
        for (const test::RecordedRequest& r : f.devices.requests) {
            if (r.length == kMainMemoryLength && r.data != dlg.state.transferBuffer.data() &&
                r.data != ota.data() + kBinxHeadSize) {
                bench.SkipWithError("a 64 KiB body was sent from a copy");
                return;
            }
        }
    }
}
BENCHMARK_CAPTURE(UpdateCommand, ota_branch, MODE_APP_OTA_CODE, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(UpdateCommand, mask0210_branch, MODE_MASK_CODE, true)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace parvo
