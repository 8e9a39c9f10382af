#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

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
    // The picture after every tick from the PASS on.
    std::vector<int> picturesAfterPass;
    QObject::connect(f.ticks, &QTimer::timeout, [&] {
        if (!picturesAfterPass.empty() || f.window->dialog().state.resultHoldTicks == 3) {
            picturesAfterPass.push_back(picture->pictureId());
        }
    });

    QTest::mouseClick(f.window->findChild<QPushButton*>("browseButton"), Qt::LeftButton);
    EXPECT_EQ(f.window->findChild<QLineEdit*>("fileNameEdit")->text(),
              "/samples/parvo-100.2.0.0.binx");
    ASSERT_TRUE(QTest::qWaitFor([&] { return update->isEnabled(); }, 2000));
    QTest::mouseClick(update, Qt::LeftButton);  // hands over to the OTA code
    ASSERT_TRUE(QTest::qWaitFor([&] { return picturesAfterPass.size() >= 5; }, 5000))
        << f.window->dialog().LogText();

    EXPECT_EQ(picturesAfterPass, (std::vector<int>{137, 137, 137, 135, 135}));
    EXPECT_EQ(bar->value(), 0);
    ASSERT_GE(paintsAtStep.size(), 8u);
    for (std::size_t i = 1; i < paintsAtStep.size(); ++i) {
        EXPECT_GT(paintsAtStep[i], paintsAtStep[i - 1]) << "step " << i;
    }
    const std::string& log = f.window->dialog().LogText();
    EXPECT_EQ(log.rfind("Run Code at OTA \r\n", 0), 0u) << log;
    EXPECT_TRUE(log.ends_with("PASS.\r\nUpdat FW.... PASS !!\r\n")) << log;
    // The view shows the core's log line for line.
    QString shown = QString::fromStdString(log);
    shown.replace("\r\n", "\n");
    EXPECT_EQ(f.window->findChild<QPlainTextEdit*>("logEdit")->toPlainText(), shown);

    ASSERT_TRUE(f.platform.stick().Ef64().header.has_value());
    EXPECT_EQ((*f.platform.stick().Ef64().header)[11], 100);
    EXPECT_EQ((*f.platform.stick().Ef64().header)[12], 2);
    EXPECT_TRUE(f.platform.violations().empty());
    EXPECT_EQ(f.platform.openHandles(), 0);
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
            EXPECT_TRUE(
                QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 2000));
        },
        [&](QWidget* box) {
            boxText = box->findChild<QLabel*>("qt_msgbox_label")->text();
            const auto counter =
                QObject::connect(f.ticks, &QTimer::timeout, [&] { ++ticksWhileOpen; });
            EXPECT_TRUE(QTest::qWaitFor([&] { return ticksWhileOpen >= 3; }, 2000));
            QObject::disconnect(counter);
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        });
    EXPECT_EQ(boxText, "Firmware file(Binx) is not supported,\r\nPlease select another file.");
    EXPECT_GE(ticksWhileOpen, 3);
    EXPECT_EQ(f.window->findChild<QLineEdit*>("fileNameEdit")->text(), "");
    EXPECT_FALSE(f.window->findChild<QPushButton*>("updateButton")->isEnabled());
    EXPECT_FALSE(f.window->dialog().state.fileSelected);
}

}  // namespace
}  // namespace parvo::qt::test
