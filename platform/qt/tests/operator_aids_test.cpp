// What the operator and the support desk get beyond the dialog's template: the session's
// whole log, the question before closing during an update, and accessible names.
#include <gtest/gtest.h>

#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <QAccessible>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QUrl>

#include "activity_log_viewer.h"
#include "plain_text.h"
#include "status_picture_button.h"
#include "window_fixture.h"

namespace parvo::qt::test {
namespace {

// Opens the window's context menu, notes its items ("-" for a separator, "(off)" after a
// disabled one) and chooses `item`, or closes the menu when it is empty.
QStringList ChooseFromContextMenu(MainWindow& window, const QString& item) {
    QStringList items;
    // The timer is armed before the event is sent because the menu runs its own event loop, so
    // sendEvent returns only after the menu closes. The 20 ms shot fires inside that loop, and
    // `items` is filled before it is returned. The ASSERT_NE only leaves the lambda, not the test.
    QTimer::singleShot(20, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            items << (action->isSeparator()
                          ? QStringLiteral("-")
                          : action->text() + (action->isEnabled() ? "" : " (off)"));
            // If two items share the text, the last one is chosen.
            if (!action->isSeparator() && action->text() == item) {
                chosen = action;
            }
        }
        if (chosen != nullptr) {
            menu->setActiveAction(chosen);
            // Return on the active action triggers it as an operator's key press would.
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            menu->close();
        }
    });
    // A mouse-reason context event at (100, 100) in the window, with the matching global position.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(100, 100),
                            window.mapToGlobal(QPoint(100, 100)));
    QApplication::sendEvent(&window, &event);
    return items;
}

// Takes the URLs the desktop would be asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> opened;
  public slots:
    // Registered below as the handler for "file" URLs, so Open is called in place of the desktop.
    void Open(const QUrl& url) { opened << url; }
};

TEST(ActivityLog, TheMenuShowsTheWholeSessionAndSavesItAsKept) {
    WindowFixture f;
    std::string kept;
    QTemporaryDir folder;
    // The kept log is given as an appender, a reader of the whole text and the folder it lives in.
    f.window->SetKeptLog(
        {[&](std::string_view line) { kept.append(line); }, [&] { return kept; }, folder.path()});
    f.window->Initialise();
    f.window->show();
    kept.clear();  // what initialisation logged is not this test's
    f.dialog->ClearLog();
    f.dialog->AppendLog("Run Code at OTA ");
    f.dialog->AppendLog("Updat FW.... FAIL !!");
    // ClearLog empties the window's view, but `kept` keeps everything appended before it.
    f.dialog->ClearLog();  // the next press empties the window's log, not the session's
    f.dialog->AppendLog("\r");
    f.dialog->AppendLog("Open USB device failed.");
    // Each AppendLog adds the line plus "\r\n" to the kept text, so the lone "\r" becomes
    // "\r\r\n".
    const std::string whole =
        "Run Code at OTA \r\nUpdat FW.... FAIL !!\r\n\r\r\nOpen USB device failed.\r\n";
    EXPECT_EQ(kept, whole);
    // The window shows the "\r" line as an empty line, followed only by what came after the
    // ClearLog.
    EXPECT_EQ(f.Control<QPlainTextEdit>("logEdit")->toPlainText(), "\nOpen USB device failed.\n");

    QTemporaryDir saveTo;
    const QString saved = saveTo.filePath("support.log");
    QString shown;
    QStringList items;
    WithModal(
        [&] {
            // The menu item opens the viewer modally; WithModal gets control while it is open.
            items = ChooseFromContextMenu(*f.window, QString::fromUtf8("Show activity log\u2026"));
        },
        [&](QWidget* modal) {
            auto* viewer = qobject_cast<ActivityLogViewer*>(modal);
            ASSERT_NE(viewer, nullptr);
            EXPECT_EQ(viewer->windowTitle(), "Activity log");
            auto* text = viewer->findChild<QPlainTextEdit*>("activityLogText");
            shown = text->toPlainText();
            EXPECT_TRUE(text->isReadOnly());
            // The save chooser is swapped for one that returns a fixed path, so no file dialog
            // appears.
            viewer->SetSaveChooser([&] { return saved; });
            viewer->findChild<QPushButton*>("saveLogButton")->click();
            viewer->close();
        });
    // Even with a kept log, Update history and Save problem report stay disabled in this fixture.
    EXPECT_EQ(items, (QStringList{"About Ostrel Group ParvoPro Tools_64P_R010", "-", "Help", "-",
                                  QString::fromUtf8("Show activity log\u2026"), "Open log folder",
                                  QString::fromUtf8("Update history\u2026 (off)"),
                                  QString::fromUtf8("Save problem report\u2026 (off)")}));
    // The viewer turns "\r\n" into line ends and shows "\r\r\n" as a blank line.
    EXPECT_EQ(shown, "Run Code at OTA \nUpdat FW.... FAIL !!\n\nOpen USB device failed.\n");
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Unlike the viewer, the saved file keeps the CRLF and "\r" bytes as appended.
    EXPECT_EQ(file.readAll().toStdString(), whole) << "saved byte for byte as kept";

    UrlCatcher catcher;
    // The handler is removed straight after the menu choice, so later tests reach the real desktop
    // handler.
    QDesktopServices::setUrlHandler("file", &catcher, "Open");
    ChooseFromContextMenu(*f.window, "Open log folder");
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(folder.path())});
}

TEST(ActivityLog, WithoutAKeptLogItsItemsAreOff) {
    WindowFixture f;
    f.window->Initialise();
    f.window->show();
    // mid(3) skips the About item, its separator and Help, leaving the log items, which are all
    // off without a kept log.
    EXPECT_EQ(ChooseFromContextMenu(*f.window, QString()).mid(3),
              (QStringList{"-", QString::fromUtf8("Show activity log\u2026 (off)"),
                           "Open log folder (off)", QString::fromUtf8("Update history\u2026 (off)"),
                           QString::fromUtf8("Save problem report\u2026 (off)")}));
}

TEST(CloseDuringAnUpdate, AsksFirstAndKeepsTheWindowUnlessTheOperatorInsists) {
    for (const bool viaEscape : {true, false}) {
        SCOPED_TRACE(viaEscape ? "Escape" : "close box or system menu");
        WindowFixture f;
        f.window->Initialise();
        f.window->show();
        const auto close = [&] {
            if (viaEscape) {
                QTest::keyClick(f.window.get(), Qt::Key_Escape);
            } else {
                f.window->close();
            }
        };
        // While an update is under way the cursor is busy, and both ways of closing ask first.
        f.window->ShowUpdateUnderWay(true);
        EXPECT_EQ(f.window->cursor().shape(), Qt::BusyCursor);

        QString question;
        WithModal(close, [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            question = box->text();
            // Escape in the question box cancels the close, so the window must still be visible
            // afterwards.
            QTest::keyClick(box, Qt::Key_Escape);  // Esc keeps updating
        });
        EXPECT_EQ(question,
                  "An update is under way. Closing now leaves the stick without its application "
                  "firmware until the tool runs again.");
        EXPECT_TRUE(f.window->isVisible());

        WithModal(close, [](QWidget* modal) {
            // Only the button named closeAnywayButton goes on with the close, which ends as a
            // rejection.
            modal->findChild<QPushButton*>("closeAnywayButton")->click();
        });
        EXPECT_FALSE(f.window->isVisible());
        EXPECT_EQ(f.window->result(), QDialog::Rejected);
    }

    // Once the result is in, closing is as it always was: at once.
    WindowFixture f;
    f.window->Initialise();
    f.window->show();
    f.window->ShowUpdateUnderWay(true);
    f.window->ShowUpdateUnderWay(false);
    // ShowUpdateUnderWay(false) restores the arrow cursor and drops the question, so this Escape
    // closes at once.
    EXPECT_EQ(f.window->cursor().shape(), Qt::ArrowCursor);
    QTest::keyClick(f.window.get(), Qt::Key_Escape);
    EXPECT_FALSE(f.window->isVisible());
}

TEST(Boxes, ShowTextFromOutsideAsPlainText) {
    // A volume label or a file name that Qt would take for markup.
    const char* label = "The stick's volume at /media/u/<a href=\"http://x\">PARVO</a> is in use.";
    WindowFixture f;
    f.window->Initialise();
    f.window->show();
    WithModal([&] { f.window->ShowMessageBox(label); },
              [&](QWidget* box) {
                  auto* text = box->findChild<QLabel*>("qt_msgbox_label");
                  ASSERT_NE(text, nullptr);
                  // Plain-text format makes Qt show the markup-like label literally instead of as
                  // a link.
                  EXPECT_EQ(text->textFormat(), Qt::PlainText);
                  EXPECT_EQ(text->text(), QString::fromUtf8(label));
                  box->close();
              });
    // Rendering the tooltip as HTML must give back the original text; a name with nothing to
    // escape passes through unchanged.
    const QString tip = PlainToolTip(QStringLiteral("<b>new</b>.binx"));
    QTextDocument shown;
    shown.setHtml(tip);
    EXPECT_EQ(shown.toPlainText(), "<b>new</b>.binx");
    EXPECT_EQ(PlainToolTip(QStringLiteral("a.binx")), "a.binx");
}

// A global, because QAccessible takes a plain function pointer that cannot capture; it is null
// outside the test, so stray events are ignored.
std::vector<QString>* announced = nullptr;

// Keeps only the name changes of the status picture, reading the new name through its accessible
// interface.
void RecordNameChanges(QAccessibleEvent* event) {
    if (event->type() == QAccessible::NameChanged && announced != nullptr &&
        event->object() != nullptr && event->object()->objectName() == "statusPicture") {
        announced->push_back(event->accessibleInterface()->text(QAccessible::Name));
    }
}

TEST(Accessibility, ControlsAreNamedAndTheStatusPictureAnnouncesItsChanges) {
    WindowFixture f;
    f.window->Initialise();
    f.window->show();
    const struct {
        const char* control;
        QString name;
        QString description;
    } expected[] = {
        {"statusPicture", "Status: idle", "The result of the last update"},
        {"updateButton", "Update F/W",
         "Writes the chosen firmware file to the stick. It is enabled once a stick and a "
         "firmware file are ready; its tooltip says what is missing."},
        {"fileNameEdit", "F/W file",
         "The firmware file (*.binx) to write to the stick, chosen with Browse."},
        {"progressBar", "Update progress", ""},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.control);
        QAccessibleInterface* accessible =
            QAccessible::queryAccessibleInterface(f.Control<QWidget>(e.control));
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), e.name);
        EXPECT_EQ(accessible->text(QAccessible::Description), e.description);
    }

    std::vector<QString> names;
    announced = &names;
    // Events flow only while an assistive technology listens, as a screen reader would.
    QPlatformAccessibility* platform =
        QGuiApplicationPrivate::platformIntegration()->accessibility();
    ASSERT_NE(platform, nullptr);
    // The platform's accessibility is switched on so that update events are delivered to the
    // handler.
    platform->setActive(true);
    const QAccessible::UpdateHandler previous =
        QAccessible::installUpdateHandler(RecordNameChanges);
    // PASS and IDLE are each set twice in a row; only the first of each pair is expected to
    // announce.
    for (const Picture picture :
         {PICTURE_PASS, PICTURE_PASS, PICTURE_IDLE, PICTURE_IDLE, PICTURE_FAIL}) {
        f.dialog->SetStatusPicture(picture);
    }
    // The previous handler is restored and accessibility is switched off before the check, so an
    // assertion failure leaves no handler pointing at this test's vector.
    QAccessible::installUpdateHandler(previous);
    platform->setActive(false);
    announced = nullptr;
    // Each change once: the core shows idle again at every tick.
    EXPECT_EQ(names, (std::vector<QString>{"Status: PASS", "Status: idle", "Status: FAIL"}));
}

}  // namespace
}  // namespace parvo::qt::test

#include "operator_aids_test.moc"
