#include <gtest/gtest.h>

#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolTip>
#include <QTreeView>
#include <QUrl>

#include "firmware_chooser.h"
#include "status_picture_button.h"
#include "window_fixture.h"

namespace parvo::qt::test {
namespace {

struct ControlState {
    const char* name;
    QString text;
    QRect geometry;  // pixels, from the template's dialog units
    bool hidden;
    bool enabled;
};

TEST(MainWindow, ControlsAfterInitialisationMatchTheTemplate) {
    WindowFixture f;
    f.disks.disks = {StickDisk("5001")};
    ASSERT_TRUE(f.window->Initialise());
    f.window->show();

    const ControlState controls[] = {
        {"fileNameEdit", "", {63, 13, 417, 23}, false, true},
        {"browseButton", "Browse", {503, 13, 75, 23}, false, true},
        {"updateButton", "Update F/W", {413, 67, 165, 120}, false, false},
        {"statusPicture", "Button6", {12, 68, 390, 121}, false, true},
        {"progressBar", "", {11, 203, 565, 23}, false, true},
        {"spareBrowseButton", "Browse", {158, 41, 75, 22}, true, false},
        {"spareFileEdit", "", {63, 41, 92, 22}, true, false},
        {"pictureFrame", "", {11, 67, 392, 123}, false, true},
        {"logEdit", "", {11, 239, 400, 218}, false, false},
        {"testButton", "TEST", {504, 239, 75, 23}, false, false},
        {"clearButton", "Clear", {503, 275, 75, 22}, false, false},
    };
    // The disabled button says why: the stick is there, the file is not.
    EXPECT_EQ(f.Control<QPushButton>("updateButton")->toolTip(),
              "Choose a firmware file (*.binx) with Browse first.");
    for (const ControlState& c : controls) {
        SCOPED_TRACE(c.name);
        QWidget* widget = f.Control<QWidget>(c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), c.geometry);
        EXPECT_EQ(widget->isHidden(), c.hidden);
        EXPECT_EQ(widget->isEnabled(), c.enabled);
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            EXPECT_EQ(button->text(), c.text);
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            EXPECT_EQ(edit->text(), c.text);
            EXPECT_TRUE(edit->isReadOnly());
        }
    }
    EXPECT_EQ(f.Control<QLabel>("fileLabel")->text(), "F/W file:");
    EXPECT_EQ(f.Control<QLabel>("statusLabel")->text(), "Status");
    EXPECT_EQ(f.window->windowTitle(), "Varnel Parvo Update_R010");
    EXPECT_EQ(f.Control<StatusPictureButton>("statusPicture")->pictureId(), PICTURE_IDLE);
    const auto* bar = f.Control<QProgressBar>("progressBar");
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 7);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(f.window->windowFlags() & Qt::WindowMaximizeButtonHint, 0);

    // The visible area holds the file row, the picture, Update F/W and the progress bar,
    // and nothing of the log, TEST and Clear.
    EXPECT_EQ(f.window->size(), QSize(589, 236));
    EXPECT_EQ(f.window->minimumSize(), f.window->maximumSize());
    EXPECT_EQ(f.window->pos(), QPoint(0, 0));
    const QRect client = f.window->rect();
    for (const char* name :
         {"fileNameEdit", "browseButton", "updateButton", "pictureFrame", "progressBar"}) {
        EXPECT_TRUE(client.contains(f.Control<QWidget>(name)->geometry())) << name;
    }
    for (const char* name : {"logEdit", "testButton", "clearButton"}) {
        EXPECT_FALSE(client.intersects(f.Control<QWidget>(name)->geometry())) << name;
    }
}

TEST(MainWindow, TabOrderFollowsTheTemplate) {
    WindowFixture f;
    f.window->Initialise();
    std::vector<QString> order;
    QWidget* widget = f.Control<QWidget>("fileNameEdit");
    // The chain of tab stops, whether enabled and shown or not.
    for (int i = 0; i < 9; widget = widget->nextInFocusChain()) {
        if ((widget->focusPolicy() & Qt::TabFocus) != 0) {
            order.push_back(widget->objectName());
            ++i;
        }
    }
    EXPECT_EQ(order, (std::vector<QString>{"fileNameEdit", "browseButton", "updateButton",
                                           "statusPicture", "spareBrowseButton", "spareFileEdit",
                                           "logEdit", "testButton", "clearButton"}));
}

TEST(MainWindow, WithoutAllImagesKeepsTheTemplateSizeAndNoTimer) {
    WindowFixture f;
    f.resources.results.erase(138);
    WithModal([&] { f.window->Initialise(); },
              [](QWidget* box) {
                  EXPECT_EQ(box->findChild<QLabel*>("qt_msgbox_label")->text(), "findresource");
                  box->close();
              });
    EXPECT_EQ(f.window->size(), QSize(587, 465));
    for (const char* name : {"logEdit", "testButton", "clearButton"}) {
        EXPECT_TRUE(f.Control<QWidget>(name)->isEnabled()) << name;
    }
    int handled = 0;
    QObject::connect(f.window.get(), &MainWindow::handlerFinished, [&] { ++handled; });
    f.window->SetTickInterval(std::chrono::milliseconds(5));
    QTest::qWait(50);
    EXPECT_EQ(handled, 0);
}

TEST(MainWindow, LogViewAppendsAndKeepsTheLastLineInView) {
    WindowFixture f;
    f.window->Initialise();
    f.window->show();
    auto* log = f.Control<QPlainTextEdit>("logEdit");
    f.dialog->ClearLog();
    for (int i = 0; i < 200; ++i) {
        f.dialog->AppendLog("line " + std::to_string(i));
    }
    f.dialog->AppendLog("");
    f.dialog->AppendLog("\r");
    f.dialog->AppendLog("last");
    const QStringList lines = log->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 204);  // the text ends with a line end
    EXPECT_EQ(lines[0], "line 0");
    EXPECT_EQ(lines[199], "line 199");
    EXPECT_EQ(lines.mid(200), (QStringList{"", "", "last", ""}));
    EXPECT_GT(log->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());

    f.dialog->ClearLog();
    f.dialog->AppendLog("after");
    EXPECT_EQ(log->toPlainText(), "after\n");
}

TEST(MainWindow, BrowseOffersImageFilesInAnyLetterCase) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const char* name : {"a.binx", "B.BINX", "c.Binx", "d.bin", "e.binx.txt"}) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    WindowFixture f;
    f.window->SetChooserDirectory(folder.path());
    f.window->Initialise();
    f.window->show();

    QStringList shown;
    WithModal([&] { f.Control<QPushButton>("browseButton")->click(); },
              [&](QWidget* modal) {
                  auto* chooser = qobject_cast<QFileDialog*>(modal);
                  auto* model = modal->findChild<QFileSystemModel*>();
                  if (chooser == nullptr || model == nullptr) {
                      ADD_FAILURE() << "no file chooser";
                      modal->close();
                      return;
                  }
                  EXPECT_EQ(chooser->nameFilters(),
                            (QStringList{"Image file(*.BINX)", "All files(*.*)"}));
                  EXPECT_EQ(chooser->selectedNameFilter(), "Image file(*.BINX)");
                  EXPECT_EQ(chooser->defaultSuffix(), "binx");
                  EXPECT_EQ(chooser->findChild<QLineEdit*>("fileNameEdit")->text(), "*.binx");
                  // The files the image entry lists, once the folder has been read.
                  const QModelIndex root = model->index(folder.path());
                  EXPECT_TRUE(QTest::qWaitFor([&] { return model->rowCount(root) >= 3; }, 2000));
                  for (int row = 0; row < model->rowCount(root); ++row) {
                      shown << model->index(row, 0, root).data().toString();
                  }
                  shown.sort();
                  // Open the capitalised file; with a wrong listing, cancel rather than meet
                  // the chooser's own warning box.
                  // The name goes into the field as the operator types it: selectFile()
                  // leaves a focused field alone while the filtered list catches up, and
                  // the field's "*.binx" would then meet that warning box.
                  if (shown.contains("B.BINX")) {
                      chooser->findChild<QLineEdit*>("fileNameEdit")->setText("B.BINX");
                      static_cast<QDialog*>(chooser)->accept();  // as the Open button does
                  } else {
                      chooser->reject();
                  }
              });
    EXPECT_EQ(shown, (QStringList{"B.BINX", "a.binx", "c.Binx"}));
    EXPECT_EQ(f.Control<QLineEdit>("fileNameEdit")->text(), folder.filePath("B.BINX"));
    EXPECT_TRUE(f.dialog->state.fileSelected);
}

// Qt's own chooser, where the desktop offers none: within the screen whatever size it had
// last, with the user's own places beside the files and columns as wide as their text.
TEST(FirmwareChooser, QtsOwnFitsTheScreenAndListsThePlaces) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(".config")));
    for (const char* folder : {".config", "Fetched", "samples", "bench/fw", "gone"}) {
        ASSERT_TRUE(QDir(home.path()).mkpath(folder));
    }
    {
        QFile dirs(home.filePath(".config/user-dirs.dirs"));
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    }
    // The desktop's recently used files: a firmware file in bench/fw, one in a folder since
    // removed, and a file that is no firmware.
    const QString recent = home.filePath("recently-used.xbel");
    {
        QFile xbel(recent);
        ASSERT_TRUE(xbel.open(QIODevice::WriteOnly));
        xbel.write(("<?xml version=\"1.0\"?>\n<xbel version=\"1.0\">\n"
                    "<bookmark href=\"" +
                    QUrl::fromLocalFile(home.filePath("bench/fw/new.BINX")).toString() +
                    "\" modified=\"2026-01-02T00:00:00Z\"/>\n"
                    "<bookmark href=\"" +
                    QUrl::fromLocalFile(home.filePath("old/x.binx")).toString() +
                    "\" modified=\"2026-01-03T00:00:00Z\"/>\n"
                    "<bookmark href=\"" +
                    QUrl::fromLocalFile(home.filePath("gone/notes.txt")).toString() +
                    "\" modified=\"2026-01-04T00:00:00Z\"/>\n</xbel>\n")
                       .toUtf8());
    }
    const QList<QUrl> places = ChooserPlaces(home.filePath("samples"), recent);
    qputenv("HOME", oldHome);
    qputenv("XDG_CONFIG_HOME", oldConfig);
    EXPECT_EQ(places, (QList<QUrl>{QUrl::fromLocalFile(home.path()),
                                   QUrl::fromLocalFile(home.filePath("Fetched")),
                                   QUrl::fromLocalFile(home.filePath("samples")),
                                   QUrl::fromLocalFile(home.filePath("bench/fw"))}));

    QFileDialog chooser;
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.resize(2400, 1800);  // as a scale of 2 leaves it
    const QRect screen(0, 0, 1280, 720);
    FitQtChooser(chooser, screen, places);
    EXPECT_LE(chooser.width(), screen.width());
    EXPECT_LE(chooser.height(), screen.height());
    EXPECT_EQ(chooser.sidebarUrls(), places);
    auto* details = chooser.findChild<QTreeView*>("treeView");
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->header()->sectionResizeMode(0), QHeaderView::Stretch);
    for (int column = 1; column < details->header()->count(); ++column) {
        EXPECT_EQ(details->header()->sectionResizeMode(column), QHeaderView::ResizeToContents)
            << column;
    }
}

TEST(MainWindow, PostedUpdateRunsAfterTheHandlerWhileTheButtonIsDisabled) {
    WindowFixture f;
    f.window->Initialise();
    f.window->show();
    ASSERT_FALSE(f.Control<QPushButton>("updateButton")->isEnabled());
    f.dialog->ClearLog();
    f.dialog->AppendLog("before");

    f.window->PostUpdateCommand();
    EXPECT_EQ(f.dialog->LogText(), "before\r\n");  // queued, not run at once
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.dialog->LogText() != "before\r\n"; }, 1000));
    // No file was chosen: the Update command empties the log and fails at once.
    EXPECT_EQ(f.dialog->LogText(), "Error opening input file.\r\nUpdat FW.... FAIL !!\r\n");
    EXPECT_EQ(f.Control<StatusPictureButton>("statusPicture")->pictureId(), PICTURE_FAIL);
}

TEST(MainWindow, ProgressAboveSevenShowsFull) {
    WindowFixture f;
    f.window->Initialise();
    auto* bar = f.Control<QProgressBar>("progressBar");
    std::vector<int> shown;
    for (int i = 0; i < 9; ++i) {
        f.dialog->StepProgress();
        shown.push_back(bar->value());
    }
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 7, 7}));
    f.dialog->ResetProgress();
    EXPECT_EQ(bar->value(), 0);
}

TEST(MainWindow, EscapeAndTheCloseBoxEndTheDialog) {
    for (const bool viaEscape : {true, false}) {
        SCOPED_TRACE(viaEscape ? "Escape" : "close box");
        WindowFixture f;
        f.window->Initialise();
        f.window->show();
        if (viaEscape) {
            QTest::keyClick(f.window.get(), Qt::Key_Escape);
        } else {
            f.window->close();
        }
        EXPECT_FALSE(f.window->isVisible());
        EXPECT_EQ(f.window->result(), QDialog::Rejected);
    }
}

// By keyboard: no button ever looks like the one Enter presses unless Enter presses it; a
// focused Browse takes Enter, the picture shows that it has the focus, and Enter there
// ends the dialog as the framework's OK did.
TEST(MainWindow, EnterPressesTheFocusedButtonAndNoneLooksDefault) {
    WindowFixture f;
    int chooserRuns = 0;
    f.window->SetFileChooser([&] {
        ++chooserRuns;
        return std::optional<std::string>();
    });
    f.window->Initialise();
    f.window->show();
    f.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
    const auto defaults = [&] {
        QStringList names;
        for (const QPushButton* button : f.window->findChildren<QPushButton*>()) {
            if (button->isDefault()) {
                names << button->objectName();
            }
        }
        return names;
    };
    auto* picture = f.Control<StatusPictureButton>("statusPicture");
    const QImage unfocused = picture->grab().toImage();

    ASSERT_TRUE(f.Control<QLineEdit>("fileNameEdit")->hasFocus());
    EXPECT_EQ(defaults(), QStringList());
    QTest::keyClick(f.window.get(), Qt::Key_Tab);
    ASSERT_TRUE(f.Control<QPushButton>("browseButton")->hasFocus());
    QTest::keyClick(f.window.get(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return chooserRuns == 1; }, 1000));
    EXPECT_TRUE(f.window->isVisible());
    EXPECT_EQ(defaults(), QStringList());

    // Update F/W is disabled: the picture is next.
    QTest::keyClick(f.window.get(), Qt::Key_Tab);
    ASSERT_TRUE(picture->hasFocus());
    EXPECT_EQ(defaults(), QStringList());
    EXPECT_NE(picture->grab().toImage(), unfocused) << "the focus is seen on the picture";
    QTest::keyClick(f.window.get(), Qt::Key_Return);
    EXPECT_EQ(chooserRuns, 1);
    EXPECT_FALSE(f.window->isVisible());
    EXPECT_EQ(f.window->result(), QDialog::Accepted);
}

// Qt shows a copy of a tooltip: one on screen follows the hint, or goes when it empties.
TEST(MainWindow, TheUpdateTipOnScreenFollowsTheHint) {
    WindowFixture f;
    f.window->Initialise();
    f.window->show();
    auto* update = f.Control<QPushButton>("updateButton");
    f.window->ShowUpdateButtonHint("The update goes on by itself once the stick has restarted.");
    QToolTip::showText(update->mapToGlobal(update->rect().center()), update->toolTip(), update,
                       update->rect());
    ASSERT_TRUE(QToolTip::isVisible());
    f.window->ShowUpdateButtonHint("An update is under way: do not unplug the stick.");
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), "An update is under way: do not unplug the stick.");
    f.window->ShowUpdateButtonHint("");
    EXPECT_EQ(update->toolTip(), "");
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 1000));
}

// Update F/W pressed by keyboard is disabled under the operator's finger: the focus goes
// back to Browse once Browse may be used again, not on to the picture, where the next
// Enter would end the tool.
TEST(MainWindow, TheFocusOfADisabledUpdateGoesBackToBrowse) {
    WindowFixture f;
    int chooserRuns = 0;
    f.window->SetFileChooser([&] {
        ++chooserRuns;
        return std::optional<std::string>();
    });
    f.window->Initialise();
    f.window->show();
    f.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
    auto* update = f.Control<QPushButton>("updateButton");
    f.window->EnableUpdateButton(true);
    update->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(update->hasFocus());
    f.window->ShowUpdateUnderWay(true);  // Browse is held during the run
    f.window->EnableUpdateButton(false);
    EXPECT_FALSE(f.Control<QPushButton>("browseButton")->hasFocus());
    f.window->ShowUpdateUnderWay(false);
    EXPECT_TRUE(f.Control<QPushButton>("browseButton")->hasFocus());
    QTest::keyClick(f.window.get(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return chooserRuns == 1; }, 1000));
    EXPECT_TRUE(f.window->isVisible()) << "Enter opens the chooser, it does not end the tool";
}

}  // namespace
}  // namespace parvo::qt::test
