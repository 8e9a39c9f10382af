#pragma once

// The real window over the simulated machine: a stick in application code holding
// firmware 100.1.0.0 and the stand-in OTA code, files kept in memory, fast ticks, and
// the platform's device changes delivered after each handler as the demo delivers them.

#include <QTimer>
#include <memory>

#include "app/orlimb_isp_dlg.h"
#include "binx_maker.h"
#include "embedded_resource_store.h"
#include "fake_platform.h"
#include "main_window.h"
#include "parvo_images.h"
#include "qt_diagnostics.h"
#include "simulated_platform.h"

namespace parvo::qt::test {

struct SimWindowFixture {
    sim::SimulatedPlatform platform;
    EmbeddedResourceStore resources{parvo_images_table()};
    parvo::test::FakeFiles files;
    // As the programs have it: each record also handed on as its line, here into
    // `diagnosticLines`.
    QtDiagnostics diagnostics;
    std::string diagnosticLines;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<COrlimbISPDlg> dialog;  // destroyed before the window it shows itself on
    QTimer* ticks = nullptr;

    explicit SimWindowFixture(sim::StickCode code = sim::StickCode::Application) {
        sim::SimulatedStick& stick = platform.AddStick(code);
        stick.SetEf64Firmware({{100, 1, 0, 0}, {1, 0, 0, 0}, "PARVO FLASH FW"});
        stick.SetEf32Firmware(sim::StandInOtaSpec());
        platform.TakeDeviceEvents();
        diagnostics.SetKeeper(
            [this](std::string_view line) { diagnosticLines.append(line).append("\n"); });
        window = std::make_unique<MainWindow>();
        dialog = std::make_unique<COrlimbISPDlg>(
            Ports{platform, platform, resources, files, *window, diagnostics});
        window->Attach(*dialog);
        window->SetTickInterval(std::chrono::milliseconds(10));
        ticks = window->findChild<QTimer*>("supervisionTimer");
        QObject::connect(
            window.get(), &MainWindow::handlerFinished, window.get(),
            [this] {
                for (const unsigned event : platform.TakeDeviceEvents()) {
                    window->DeliverDeviceChange(event);
                }
            },
            Qt::QueuedConnection);
    }

    // Browse picks this file.
    void ChooseFile(const std::string& path, std::vector<std::uint8_t> bytes) {
        files.files[path] = std::move(bytes);
        window->SetFileChooser([path] { return std::optional<std::string>(path); });
    }
};

}  // namespace parvo::qt::test
