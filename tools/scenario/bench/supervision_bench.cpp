// Core time of the supervision timer and of detection over the simulated platform.
#include <benchmark/benchmark.h>

#include <sstream>

#include "embedded_resource_store.h"
#include "parvo_images.h"
#include "simulated_platform.h"
#include "world.h"

namespace parvo::scenario {
namespace {

// Controls that show nothing, so that only the core's own work is measured.
class QuietControls : public DialogControls {
  public:
    void LogAppended(std::string_view) override {}
    void LogCleared() override {}
    void ShowStatusPicture(Picture) override {}
    void ShowProgress(int) override {}
    void EnableUpdateButton(bool) override {}
    void ShowUpdateButtonHint(std::string_view) override {}
    void ShowFilePath(std::string_view) override {}
    void ShowUpdateUnderWay(bool) override {}
    void ShowMessageBox(std::string_view) override {}
    void PostUpdateCommand() override {}
    std::optional<std::string> ChooseFirmwareFile() override { return std::nullopt; }
    void ShowAboutDialog() override {}
    void ShowHelpDialog() override {}
    void DefaultSysCommand(unsigned, long) override {}
    void DisableDiagnosticControls() override {}
    void FitWindowToStatusArea() override {}
    void StartSupervisionTimer() override {}
    void CloseDialog() override {}
};

class NoFiles : public FileSystem {
  public:
    std::unique_ptr<BinaryFile> OpenForReading(std::string_view) override { return nullptr; }
};

struct Bench {
    sim::SimulatedPlatform platform;
    EmbeddedResourceStore resources{parvo_images_table()};
    NoFiles files;
    QuietControls controls;
    NullDiagnostics diagnostics;
    COrlimbISPDlg dlg{Ports{platform, platform, resources, files, controls, diagnostics}};
};

// A tick with a ready stick, no file and nothing due: a few comparisons.
void IdleTick(benchmark::State& state) {
    Bench b;
    b.platform.AddStick(sim::StickCode::Protect);
    b.dlg.OnInitDialog();
    b.dlg.state.resultHoldTicks = 0;
    for (auto _ : state) {
        b.dlg.OnTimer(1);
    }
}
BENCHMARK(IdleTick);

// A day of ticks with a stick in mask mode that never answers the identification: a
// probe at six ticks of every eleven, a detection at the eleventh.
void DayWithSilentMaskStick(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto b = std::make_unique<Bench>();
        b->platform.AddStick(sim::StickCode::Mask0210);
        b->platform.InjectFault("IDENTIFY", sim::FaultKind::FailAlways);
        b->dlg.OnInitDialog();
        state.ResumeTiming();
        for (int tick = 0; tick < 86400; ++tick) {
            b->dlg.OnTimer(1);
            if (tick % 1000 == 0) {
                state.PauseTiming();
                b->dlg.ClearLog();  // the log would otherwise grow for a whole day
                state.ResumeTiming();
            }
        }
    }
}
BENCHMARK(DayWithSilentMaskStick)->Unit(benchmark::kMillisecond)->Iterations(1);

// Detection over 64 disks: 62 other USB disks, a non-USB disk and the stick last.
void UsbFoundOver64Disks(benchmark::State& state) {
    Bench b;
    for (int i = 0; i < 62; ++i) {
        b.platform.AddUsbDisk(0x0781, 0x5581, "DISK" + std::to_string(i));
    }
    b.platform.AddOtherDisk();
    b.platform.AddStick(sim::StickCode::Application);
    for (auto _ : state) {
        b.dlg.Detect();
        state.PauseTiming();
        b.dlg.ClearLog();
        state.ResumeTiming();
    }
}
BENCHMARK(UsbFoundOver64Disks)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace parvo::scenario
