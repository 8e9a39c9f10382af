#include <gtest/gtest.h>

#include <algorithm>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolTip>

#include "activity_log_viewer.h"
#include "sim_window_fixture.h"
#include "status_picture_button.h"
#include "window_fixture.h"

namespace parvo::qt::test {
namespace {

// Counts paint events of one widget.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::Paint;
        return false;
    }
};

TEST(UpdateThroughWindow, ApplicationStickIsUpdatedThroughItsRestartToPass) {
    SimWindowFixture f;
    f.ChooseFile("/samples/parvo-100.2.0.0.binx", sim::MakeBinx({{100, 2, 0, 0}}));
    ASSERT_TRUE(f.window->Initialise());
    f.window->show();
    auto* picture = f.window->findChild<StatusPictureButton*>("statusPicture");
    auto* bar = f.window->findChild<QProgressBar*>("progressBar");
    auto* update = f.window->findChild<QPushButton*>("updateButton");

    // The bar is painted at every step although the sequence lets no event through.
    PaintCounter paints(bar);
    std::vector<int> paintsAtStep;
    QObject::connect(bar, &QProgressBar::valueChanged,
                     [&](int) { paintsAtStep.push_back(paints.count); });
    // Picture and hold count after every handler from the PASS on, repeats left out
    // (device changes come between the ticks).
    std::vector<std::pair<int, int>> afterPass;
    QObject::connect(f.window.get(), &MainWindow::handlerFinished, [&] {
        const std::pair<int, int> now(picture->pictureId(), f.dialog->state.resultHoldTicks);
        if ((afterPass.empty() && now == std::pair(137, 3)) ||
            (!afterPass.empty() && afterPass.back() != now)) {
            afterPass.push_back(now);
        }
    });

    // The busy cursor after each handler, changes only: on from the press, through the
    // restart and the countdown, off at the PASS.
    // Browse is off over the same span: the file checked at the press is the one written.
    std::vector<bool> busy;
    int browseAgainstBusy = 0;
    auto* browse = f.window->findChild<QPushButton*>("browseButton");
    QObject::connect(f.window.get(), &MainWindow::handlerFinished, [&] {
        const bool now = f.window->cursor().shape() == Qt::BusyCursor;
        if (busy.empty() || busy.back() != now) {
            busy.push_back(now);
        }
        browseAgainstBusy += browse->isEnabled() == now ? 1 : 0;
    });

    // The operator reads the button's tip during the countdown and leaves it on screen;
    // what it says at the PASS is noted.
    const QString goesOn = "The update goes on by itself once the stick has restarted.";
    bool tipShown = false;
    QString tipAtPass;
    QString shownTipAtPass;
    QObject::connect(f.window.get(), &MainWindow::handlerFinished, [&] {
        if (!tipShown && update->toolTip() == goesOn) {
            tipShown = true;
            QToolTip::showText(update->mapToGlobal(update->rect().center()), update->toolTip(),
                               update, update->rect());
        }
        if (tipAtPass.isNull() && picture->pictureId() == PICTURE_PASS) {
            tipAtPass = update->toolTip();
            shownTipAtPass = QToolTip::isVisible() ? QToolTip::text() : QString();
        }
    });

    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_EQ(f.window->findChild<QLineEdit*>("fileNameEdit")->text(),
              "/samples/parvo-100.2.0.0.binx");
    ASSERT_TRUE(QTest::qWaitFor([&] { return update->isEnabled(); }, 2000));
    QTest::mouseClick(update, Qt::LeftButton);  // hands over to the OTA code
    ASSERT_TRUE(QTest::qWaitFor([&] { return afterPass.size() >= 5; }, 5000))
        << f.dialog->LogText();

    // PASS for three ticks, the idle picture at the fourth.
    EXPECT_EQ(afterPass,
              (std::vector<std::pair<int, int>>{{137, 3}, {137, 2}, {137, 1}, {137, 0}, {135, 0}}));
    EXPECT_EQ(busy, (std::vector<bool>{false, true, false}));
    ASSERT_TRUE(tipShown);
    const QString hintAfterPass =
        "The stick restarts into its new firmware and is found again by itself.";
    EXPECT_EQ(tipAtPass, hintAfterPass);
    // Hidden by the focus moving on, or showing the new hint: never the countdown's.
    EXPECT_TRUE(shownTipAtPass.isEmpty() || shownTipAtPass == hintAfterPass)
        << shownTipAtPass.toStdString();
    QToolTip::hideText();
    EXPECT_EQ(browseAgainstBusy, 0);
    EXPECT_EQ(bar->value(), 0);
    ASSERT_GE(paintsAtStep.size(), 3u);
    for (std::size_t i = 1; i < paintsAtStep.size(); ++i) {
        EXPECT_GT(paintsAtStep[i], paintsAtStep[i - 1]) << "step " << i;
    }
    const std::string& log = f.dialog->LogText();
    EXPECT_EQ(log.rfind("Run Code at OTA \r\n", 0), 0u) << log;
    // The run ends in PASS; the detections after the stick's restart follow.
    EXPECT_NE(log.find("Jump to EFlash 64*8\r\nPASS.\r\nUpdat FW.... PASS !!\r\n"),
              std::string::npos)
        << log;
    // The view shows the core's log line for line; a lone "\r" shows as nothing.
    QString shown = QString::fromStdString(log);
    shown.replace("\r\n", "\n");
    shown.remove('\r');
    EXPECT_EQ(f.window->findChild<QPlainTextEdit*>("logEdit")->toPlainText(), shown);

    ASSERT_TRUE(f.platform.stick().Ef64().header.has_value());
    EXPECT_EQ((*f.platform.stick().Ef64().header)[11], 100);
    EXPECT_EQ((*f.platform.stick().Ef64().header)[12], 2);
    EXPECT_TRUE(f.platform.violations().empty());
    EXPECT_EQ(f.platform.openHandles(), 0);
}

// The log says only "SendSCSICommand FAIL : >0x0<"; the viewer shows why beside it, and
// saves the log alone or the log with the reasons.
TEST(UpdateThroughWindow, TheLogViewerShowsWhyAnUpdateFailed) {
    SimWindowFixture f(sim::StickCode::Ota);
    f.platform.InjectFault("ERASE_EF64_MAIN", sim::FaultKind::FailAlways);
    f.ChooseFile("/samples/parvo-100.2.0.0.binx", sim::MakeBinx({{100, 2, 0, 0}}));
    std::string kept;
    f.window->SetKeptLog({[&](std::string_view line) { kept.append(line); }, [&] { return kept; },
                          QString(), [&] { return f.diagnosticLines; }});
    ASSERT_TRUE(f.window->Initialise());
    f.window->show();
    auto* update = f.window->findChild<QPushButton*>("updateButton");
    QTest::mouseClick(f.window->findChild<QPushButton*>("browseButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return update->isEnabled(); }, 2000));
    QTest::mouseClick(update, Qt::LeftButton);
    ASSERT_EQ(f.dialog->state.statusPicture, PICTURE_FAIL) << f.dialog->LogText();
    ASSERT_NE(kept.find("SendSCSICommand FAIL : >0x0<\r\nSendSCSICommand FAIL : >0x0<\r\n"
                        "SendSCSICommand FAIL : >0x0<\r\n"),
              std::string::npos)
        << kept;

    QTemporaryDir folder;
    const QString logAlone = folder.filePath("alone.log");
    const QString logAndReasons = folder.filePath("both.log");
    QString shownLog;
    QString shownReasons;
    WithModal([&] { f.window->ShowActivityLog(); },
              [&](QWidget* modal) {
                  auto* viewer = qobject_cast<ActivityLogViewer*>(modal);
                  ASSERT_NE(viewer, nullptr);
                  shownLog = viewer->findChild<QPlainTextEdit*>("activityLogText")->toPlainText();
                  shownReasons =
                      viewer->findChild<QPlainTextEdit*>("diagnosticsText")->toPlainText();
                  QString next = logAlone;
                  viewer->SetSaveChooser([&] { return next; });
                  viewer->findChild<QPushButton*>("saveLogButton")->click();
                  next = logAndReasons;
                  viewer->findChild<QPushButton*>("saveLogWithDiagnosticsButton")->click();
                  viewer->close();
              });
    QString keptAsLines = QString::fromStdString(kept);
    keptAsLines.replace("\r\n", "\n");
    keptAsLines.remove('\r');
    EXPECT_EQ(shownLog, keptAsLines) << "the log's own text as it is";
    // One reason a failed attempt, naming the command and what the host said.
    EXPECT_EQ(shownReasons.count("ISP_CMD_ERASE_EF64_MAIN"), 3) << shownReasons.toStdString();
    EXPECT_EQ(shownReasons.count("host status 0x07 (DID_ERROR)"), 3) << shownReasons.toStdString();

    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("?");
    };
    EXPECT_EQ(read(logAlone), kept) << "the log alone, byte for byte as kept";
    const std::string both = read(logAndReasons);
    ASSERT_EQ(both.substr(0, kept.size()), kept) << "the log first, as kept";
    const std::string reasons = both.substr(kept.size());
    EXPECT_EQ(reasons.rfind("\r\nDiagnostics of this session:\r\n", 0), 0u) << reasons;
    std::size_t reasonLines = 0;
    for (std::size_t at = reasons.find("DID_ERROR)\r\n"); at != std::string::npos;
         at = reasons.find("DID_ERROR)\r\n", at + 1)) {
        ++reasonLines;
    }
    EXPECT_EQ(reasonLines, 3u) << reasons;
    EXPECT_EQ(reasons.find('\n', reasons.size() - 1), reasons.size() - 1);
    EXPECT_EQ(std::count(reasons.begin(), reasons.end(), '\n'),
              std::count(reasons.begin(), reasons.end(), '\r'))
        << "one kind of line end";
}

TEST(UpdateThroughWindow, RefusedFileBoxLetsTicksRun) {
    SimWindowFixture f;
    f.ChooseFile("/samples/parvo-unsupported-99.binx", sim::MakeBinx({{99, 2, 0, 0}}));
    f.window->Initialise();
    f.window->show();

    int ticksWhileOpen = 0;
    QString boxText;
    WithModal(
        [&] {
            QTest::mouseClick(f.window->findChild<QPushButton*>("browseButton"), Qt::LeftButton);
            // The box opens at a tick and is dismissed from inside its own loop.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !boxText.isEmpty(); }, 2000));
        },
        [&](QWidget* box) {
            boxText = box->findChild<QLabel*>("qt_msgbox_label")->text();
            // Ticks handled by the core, not merely fired by the timer.
            const auto counter = QObject::connect(f.window.get(), &MainWindow::handlerFinished,
                                                  [&] { ++ticksWhileOpen; });
            EXPECT_TRUE(QTest::qWaitFor([&] { return ticksWhileOpen >= 3; }, 2000));
            QObject::disconnect(counter);
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        });
    EXPECT_EQ(boxText, "Firmware file(Binx) is not supported,\r\nPlease select another file.");
    EXPECT_GE(ticksWhileOpen, 3);
    EXPECT_EQ(f.window->findChild<QLineEdit*>("fileNameEdit")->text(), "");
    EXPECT_FALSE(f.window->findChild<QPushButton*>("updateButton")->isEnabled());
    EXPECT_FALSE(f.dialog->state.fileSelected);
}

}  // namespace
}  // namespace parvo::qt::test
