#pragma once

// The real window over the core's in-test platform: a stick the fakes answer for, the
// four images, a file chooser that returns what the test says, and helpers that run an
// action while a modal box or menu is open.

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/orlimb_isp_dlg.h"
#include "fake_platform.h"
#include "main_window.h"
#include "ports/diagnostics.h"

namespace parvo::qt::test {

inline parvo::DiskRecord StickDisk(const std::string& productId) {
    return {"/dev/sg-stick", "USBSTOR\\DiskVarnel__Parvo___1.00",
            "USB\\VID_0A81&PID_" + productId + "\\PARVO0000001", "1-1"};
}

struct WindowFixture {
    parvo::test::FakeDisks disks;
    parvo::test::FakeDevices devices;
    parvo::test::FakeResources resources;
    parvo::test::FakeFiles files;
    std::vector<std::uint8_t> image134 = std::vector<std::uint8_t>(256);
    std::vector<std::uint8_t> image138 = std::vector<std::uint8_t>(768);
    std::vector<std::uint8_t> image156 = std::vector<std::uint8_t>(66048);
    std::vector<std::uint8_t> image161 = std::vector<std::uint8_t>(768);
    NullDiagnostics diagnostics;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<COrlimbISPDlg> dialog;  // destroyed before the window it shows itself on

    WindowFixture() {
        resources.results = {{134, {ResourceLookup::Loaded, image134}},
                             {138, {ResourceLookup::Loaded, image138}},
                             {156, {ResourceLookup::Loaded, image156}},
                             {161, {ResourceLookup::Loaded, image161}}};
        window = std::make_unique<MainWindow>();
        dialog = std::make_unique<COrlimbISPDlg>(
            Ports{disks, devices, resources, files, *window, diagnostics});
        window->Attach(*dialog);
    }

    template <typename T>
    T* Control(const char* name) const {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
};

// Runs `action` on the modal widget (box or dialog) that `trigger` opens, from inside
// that widget's own loop. Fails the test when none opens.
inline void WithModal(const std::function<void()>& trigger,
                      const std::function<void(QWidget*)>& action) {
    bool seen = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && !seen) {
            seen = true;
            poll.stop();
            action(modal);
        }
    });
    poll.start();
    trigger();
    EXPECT_TRUE(seen) << "no modal window opened";
}

}  // namespace parvo::qt::test
